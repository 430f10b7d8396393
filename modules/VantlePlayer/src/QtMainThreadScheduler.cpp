#include "VantlePlayer/QtMainThreadScheduler.hpp"

#include <QCoreApplication>
#include <QTimer>
#include <atomic>
#include <chrono>

namespace vantle {

namespace {
struct TimerPending final : MainThreadScheduler::Pending {
    std::atomic<bool> cancelled{false};
    void cancel() override { cancelled = true; }
};
}  // namespace

std::shared_ptr<MainThreadScheduler::Pending> QtMainThreadScheduler::after(Duration delay, std::function<void()> task) {
    auto pending = std::make_shared<TimerPending>();
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(delay);
    QTimer::singleShot(ms, QCoreApplication::instance(), [pending, task = std::move(task)] {
        if (!pending->cancelled) task();
    });
    return pending;
}

void QtMainThreadScheduler::post(std::function<void()> task) {
    QCoreApplication* app = QCoreApplication::instance();
    if (!app) return;
    QMetaObject::invokeMethod(app, std::move(task), Qt::QueuedConnection);
}

}  // namespace vantle
