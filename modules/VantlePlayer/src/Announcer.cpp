#include "VantlePlayer/Announcer.hpp"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QWidget>

#include <functional>

namespace vantle {
namespace {

const char* const announcerName = "vantleAnnouncer";

// The window's notification object: a widget of one transparent pixel in the window's corner,
// outside the Tab chain and the pointer's way.
class AnnouncerWidget final : public QWidget {
public:
    explicit AnnouncerWidget(QWidget* window) : QWidget(window) {
        setObjectName(QString::fromLatin1(announcerName));
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAttribute(Qt::WA_NoSystemBackground);
        setFocusPolicy(Qt::NoFocus);
        setGeometry(0, 0, 1, 1);
    }
};

class AnnouncerAccessible final : public QAccessibleWidget {
public:
    explicit AnnouncerAccessible(QWidget* widget) : QAccessibleWidget(widget, QAccessible::Notification) {}
};

QAccessibleInterface* announcerFactory(const QString&, QObject* object) {
    if (!object || !object->isWidgetType() || object->objectName() != QLatin1String(announcerName)) return nullptr;
    if (!dynamic_cast<AnnouncerWidget*>(object)) return nullptr;
    return new AnnouncerAccessible(static_cast<QWidget*>(object));
}

std::function<void(QWidget*, const QString&)>& listener() {
    static std::function<void(QWidget*, const QString&)> heard;
    return heard;
}

}  // namespace

void Announcer::say(QWidget* anywhere, const QString& text) {
    static const bool installed = (QAccessible::installFactory(announcerFactory), true);
    (void)installed;
    QWidget* window = anywhere ? anywhere->window() : nullptr;
    if (!window || text.isEmpty()) return;
    auto* announcer = window->findChild<AnnouncerWidget*>(QString::fromLatin1(announcerName), Qt::FindDirectChildrenOnly);
    if (!announcer) announcer = new AnnouncerWidget(window);
    announcer->setAccessibleName(text);
    announcer->raise();
    if (listener()) listener()(window, text);
    if (!announcer->isVisible()) {
        announcer->show();  // its first showing is spoken, with the name
        return;
    }
    // It stays shown; telling of its showing again is what is spoken, with the new name, once.
    // (Hiding and showing it again would be heard more than once as the window lays out.)
    QAccessibleEvent shown(announcer, QAccessible::ObjectShow);
    QAccessible::updateAccessibility(&shown);
}

void Announcer::listen(std::function<void(QWidget* window, const QString& text)> heard) { listener() = std::move(heard); }

}  // namespace vantle
