#include "VantlePlayer/QtMainThreadScheduler.hpp"

#include <QCoreApplication>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <mutex>
#include <utility>
#include <vector>

namespace vantle {

namespace {
struct TimerPending final : MainThreadScheduler::Pending {
    std::atomic<bool> cancelled{false};
    void cancel() override { cancelled = true; }
};
// A posted task Qt drops without running it (the application object ends before its event loop
// turns again) is destroyed in Qt's own clean-up, which holds the lock of the posted events while
// it does: a widget deleted there (a game window that a stream let go last) waits on that lock for
// ever and the program never ends. Such a task is put aside, never destroyed: the program is ending
// and nothing it holds is on screen any more.
class PostedTask {
public:
    explicit PostedTask(std::function<void()> task) : task_(std::move(task)) {}
    PostedTask(const PostedTask&) = delete;
    PostedTask& operator=(const PostedTask&) = delete;
    ~PostedTask() {
        if (!task_) return;
        static std::mutex mutex;
        static auto* unrun = new std::vector<std::function<void()>>();  // reachable until the end
        std::lock_guard lock(mutex);
        unrun->push_back(std::move(task_));
    }
    void run() {
        const std::function<void()> task = std::exchange(task_, nullptr);
        task();
    }

private:
    std::function<void()> task_;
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
    auto posted = std::make_shared<PostedTask>(std::move(task));
    QMetaObject::invokeMethod(app, [posted] { posted->run(); }, Qt::QueuedConnection);
}

}  // namespace vantle
