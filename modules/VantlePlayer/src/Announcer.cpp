#include "VantlePlayer/Announcer.hpp"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QWidget>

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

}  // namespace

void Announcer::say(QWidget* anywhere, const QString& text) {
    static const bool installed = (QAccessible::installFactory(announcerFactory), true);
    (void)installed;
    QWidget* window = anywhere ? anywhere->window() : nullptr;
    if (!window || text.isEmpty()) return;
    auto* announcer = window->findChild<AnnouncerWidget*>(QString::fromLatin1(announcerName), Qt::FindDirectChildrenOnly);
    if (!announcer) announcer = new AnnouncerWidget(window);
    // Hidden, named, shown again: the showing is what is spoken, with the new name.
    announcer->hide();
    announcer->setAccessibleName(text);
    announcer->raise();
    announcer->show();
}

}  // namespace vantle
