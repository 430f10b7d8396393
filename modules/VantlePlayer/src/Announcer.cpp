#include "VantlePlayer/Announcer.hpp"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QEvent>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "VantleNativeStream/MainThreadScheduler.hpp"

namespace vantle {
namespace {

const char* const announcerName = "vantleAnnouncer";
const char* const announcementName = "vantleAnnouncement";

MainThreadScheduler*& chosenScheduler() {
    static MainThreadScheduler* scheduler = nullptr;
    return scheduler;
}

std::function<void(QWidget*, const QString&)>& listener() {
    static std::function<void(QWidget*, const QString&)> heard;
    return heard;
}

// A single-shot Qt timer owned by the announcer (it dies with the window).
class TimerPending final : public MainThreadScheduler::Pending {
public:
    explicit TimerPending(QTimer* timer) : timer_(timer) {}
    ~TimerPending() override { cancel(); }
    void cancel() override {
        if (QTimer* timer = timer_.data()) {
            timer->stop();
            timer->deleteLater();
        }
        timer_.clear();
    }

private:
    QPointer<QTimer> timer_;
};

// One of the window's notification objects: a widget of one transparent pixel in the window's
// corner, outside the Tab chain and the pointer's way, named with the words it says.
//
// Each showing of it is spoken, with the name it has when the screen reader asks. So it is shown
// only to say something, its words set first: it is hidden until then, and hidden again with its
// window, so that the window's showing (a window that opens while its first words settle, one
// closed and opened again) never shows it with no words or with words said before.
class AnnouncementWidget final : public QWidget {
public:
    explicit AnnouncementWidget(QWidget* window) : QWidget(window) {
        setObjectName(QString::fromLatin1(announcementName));
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAttribute(Qt::WA_NoSystemBackground);
        setFocusPolicy(Qt::NoFocus);
        setGeometry(0, 0, 1, 1);
        hide();  // not shown with its window
    }

    void speak(const QString& text) {
        setAccessibleName(text);
        raise();
        if (!isVisible()) {
            show();  // its first showing is spoken, with the name
            return;
        }
        // It stays shown; telling of its showing again is what is spoken, with the new name, once.
        // (Hiding and showing it again would be heard more than once as the window lays out.)
        QAccessibleEvent shown(this, QAccessible::ObjectShow);
        QAccessible::updateAccessibility(&shown);
    }

protected:
    bool event(QEvent* event) override {
        // Hidden with its window (not when the window is only minimised): shown again by the next
        // words alone.
        if (event->type() == QEvent::Hide && !event->spontaneous() && !isHidden()) hide();
        return QWidget::event(event);
    }
};

// The window's announcer: it holds the words waiting to be said and says them through the
// window's notification objects in turn. A screen reader asks for a showing's words when it gets
// round to it, which on a loaded machine can be after the next words were said: an object named
// anew at each announcement would then be heard twice with the later words and never with the
// earlier ones. Each object keeps its words while the next ones are said by the others.
class AnnouncerWidget final : public QObject {
public:
    static constexpr int objects = 3;

    explicit AnnouncerWidget(QWidget* window) : QObject(window), window_(window) {
        setObjectName(QString::fromLatin1(announcerName));
    }

    void ask(const QString& text) {
        if (!waiting_) {
            // Words just said, asked for again at once, are the same outcome told twice.
            if (text == said_ && echo_) return;
            waiting_ = true;
            deadline_ = later(Announcer::longestWait, [this] { sayWaiting(); });
        } else if (text == words_) {
            return;  // the same words again: they keep waiting as they were
        }
        words_ = text;
        if (quiet_) quiet_->cancel();
        quiet_ = later(Announcer::settleTime, [this] { sayWaiting(); });
    }

    bool waiting(const QString& text) const { return waiting_ && words_ == text; }

private:
    std::shared_ptr<MainThreadScheduler::Pending> later(std::chrono::milliseconds delay, std::function<void()> task) {
        QPointer<AnnouncerWidget> self(this);
        auto guarded = [self, task = std::move(task)] {
            if (self) task();
        };
        if (MainThreadScheduler* scheduler = chosenScheduler()) return scheduler->after(delay, std::move(guarded));
        auto* timer = new QTimer(this);
        timer->setSingleShot(true);
        QObject::connect(timer, &QTimer::timeout, this, std::move(guarded));
        timer->start(delay);
        return std::make_shared<TimerPending>(timer);
    }

    void sayWaiting() {
        if (!waiting_) return;
        waiting_ = false;
        if (quiet_) quiet_->cancel();
        if (deadline_) deadline_->cancel();
        quiet_.reset();
        deadline_.reset();
        said_ = words_;
        if (echo_) echo_->cancel();
        echo_ = later(Announcer::echoTime, [this] { echo_.reset(); });
        speak(words_);
    }

    void speak(const QString& text) {
        if (!window_) return;
        if (speakers_.size() < objects) speakers_.push_back(new AnnouncementWidget(window_));
        QPointer<AnnouncementWidget>& next = speakers_[said_count_++ % objects];
        if (!next) next = new AnnouncementWidget(window_);
        next->speak(text);
        if (listener()) listener()(window_, text);
    }

    QPointer<QWidget> window_;
    std::vector<QPointer<AnnouncementWidget>> speakers_;  // the notification objects, used in turn
    std::size_t said_count_ = 0;
    bool waiting_ = false;
    QString words_;  // the latest words asked for
    QString said_;   // the words said last
    std::shared_ptr<MainThreadScheduler::Pending> quiet_, deadline_, echo_;
};

class AnnouncerAccessible final : public QAccessibleWidget {
public:
    explicit AnnouncerAccessible(QWidget* widget) : QAccessibleWidget(widget, QAccessible::Notification) {}
};

QAccessibleInterface* announcerFactory(const QString&, QObject* object) {
    if (!object || !object->isWidgetType() || object->objectName() != QLatin1String(announcementName)) return nullptr;
    if (!dynamic_cast<AnnouncementWidget*>(object)) return nullptr;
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
    announcer->ask(text);
}

bool Announcer::waiting(QWidget* anywhere, const QString& text) {
    QWidget* window = anywhere ? anywhere->window() : nullptr;
    if (!window) return false;
    const auto* announcer = window->findChild<AnnouncerWidget*>(QString::fromLatin1(announcerName), Qt::FindDirectChildrenOnly);
    return announcer && announcer->waiting(text);
}

void Announcer::listen(std::function<void(QWidget* window, const QString& text)> heard) { listener() = std::move(heard); }

void Announcer::useScheduler(MainThreadScheduler* scheduler) { chosenScheduler() = scheduler; }

}  // namespace vantle
