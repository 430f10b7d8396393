/*
 * Implements one timer interface twice, over single-shot QTimers and over a clock that moves only
 * in advance(). Both keep pending work in a map by handle and remove an entry before running its
 * action, so an action can start timers or cancel its own handle.
 */
#include "Library/MainThreadTimers.hpp"

#include <QObject>
#include <QPointer>
#include <QTimer>

namespace vantle::app {
namespace {

class QtTimers final : public MainThreadTimers {
public:
    explicit QtTimers(QObject* owner) : owner_(owner) {}
    ~QtTimers() override {
        // If the owner has already destroyed its child timers, these QPointers are null and the
        // delete does nothing.
        for (auto& [handle, timer] : timers_) delete timer.data();
    }

    Handle start(std::chrono::milliseconds delay, std::function<void()> action) override {
        const Handle handle = ++next_;
        auto* timer = new QTimer(owner_);
        timer->setSingleShot(true);
        timer->setTimerType(Qt::PreciseTimer);
        QObject::connect(timer, &QTimer::timeout, timer, [this, handle, action = std::move(action)] {
            auto it = timers_.find(handle);
            if (it == timers_.end()) return;
            QTimer* fired = it->second.data();
            timers_.erase(it);
            // Deferred because deleting the timer here would destroy this running lambda, and
            // `action` with it.
            if (fired) fired->deleteLater();
            action();
        });
        timers_[handle] = timer;
        timer->start(delay);
        return handle;
    }

    void cancel(Handle handle) override {
        auto it = timers_.find(handle);
        if (it == timers_.end()) return;
        if (QTimer* timer = it->second.data()) {
            timer->stop();
            timer->deleteLater();
        }
        timers_.erase(it);
    }

private:
    QObject* owner_;
    Handle next_ = 0;
    std::map<Handle, QPointer<QTimer>> timers_;
};

}  // namespace

std::unique_ptr<MainThreadTimers> MainThreadTimers::qt(QObject* owner) { return std::make_unique<QtTimers>(owner); }

MainThreadTimers::Handle ManualTimers::start(std::chrono::milliseconds delay, std::function<void()> action) {
    const Handle handle = ++next_;
    pending_[handle] = Pending{now_ + delay, std::move(action)};
    return handle;
}

void ManualTimers::advance(std::chrono::milliseconds by) {
    const auto target = now_ + by;
    for (;;) {
        auto earliest = pending_.end();
        for (auto it = pending_.begin(); it != pending_.end(); ++it) {
            // The strict comparison keeps the lowest handle on a tie, so timers due together fire
            // in start order.
            if (it->second.due <= target && (earliest == pending_.end() || it->second.due < earliest->second.due)) {
                earliest = it;
            }
        }
        if (earliest == pending_.end()) break;
        // Actions see their own due time: in advance(5 s) from 0, a 3 s timer's action that starts
        // a 1 s timer makes it due at 4 s, within this call.
        now_ = earliest->second.due;
        auto action = std::move(earliest->second.action);
        pending_.erase(earliest);
        action();
    }
    now_ = target;
}

}  // namespace vantle::app
