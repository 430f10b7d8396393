#include "VantlePlayer/QtMainThreadScheduler.hpp"

#include <QCoreApplication>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <utility>
#include <vector>

namespace vantle {

namespace {
struct QueuedTimerPending final : MainThreadScheduler::Pending {
    std::atomic<bool> cancelled{false};
    void cancel() override { cancelled = true; }
};

// One posted task: it runs once, or it is dropped once.
struct PostedTask {
    std::function<void()> task;
    std::function<void()> dropped;
};

}  // namespace

// The tasks posted and not yet run or dropped.
struct QtMainThreadScheduler::Queue {
    std::mutex mutex;
    std::set<std::shared_ptr<PostedTask>> waiting;

    // Takes the task out of the queue; empty when it ran or was dropped already.
    PostedTask take(const std::shared_ptr<PostedTask>& posted) {
        std::lock_guard lock(mutex);
        if (!waiting.erase(posted)) return {};
        return std::exchange(*posted, {});
    }
};

namespace {

// What Qt's queued call holds. A call Qt drops without running it (the application object ends
// before its event loop turns again) is destroyed in Qt's own clean-up, which holds the lock of the
// posted events while it does: a widget deleted there (a game window that a stream let go last)
// would wait on that lock for ever and the program would never end. So the task of a dropped call
// is put aside, never destroyed (the program is ending and nothing it holds is on screen any
// more), and its waiter is told it was dropped.
class QueuedCall {
public:
    QueuedCall(std::shared_ptr<QtMainThreadScheduler::Queue> queue, std::shared_ptr<PostedTask> posted)
        : queue_(std::move(queue)), posted_(std::move(posted)) {}
    QueuedCall(const QueuedCall&) = delete;
    QueuedCall& operator=(const QueuedCall&) = delete;
    ~QueuedCall() {
        PostedTask unrun = queue_->take(posted_);
        if (unrun.dropped) unrun.dropped();
        if (!unrun.task) return;
        static std::mutex mutex;
        static auto* aside = new std::vector<std::function<void()>>();  // reachable until the end
        std::lock_guard lock(mutex);
        aside->push_back(std::move(unrun.task));
    }
    void run() {
        PostedTask taken = queue_->take(posted_);
        if (taken.task) taken.task();
    }

private:
    std::shared_ptr<QtMainThreadScheduler::Queue> queue_;
    std::shared_ptr<PostedTask> posted_;
};

}  // namespace

QtMainThreadScheduler::QtMainThreadScheduler() : queue_(std::make_shared<Queue>()) {}

QtMainThreadScheduler::~QtMainThreadScheduler() = default;

std::shared_ptr<MainThreadScheduler::Pending> QtMainThreadScheduler::after(Duration delay, std::function<void()> task) {
    auto pending = std::make_shared<QueuedTimerPending>();
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(delay);
    QTimer::singleShot(ms, QCoreApplication::instance(), [pending, task = std::move(task)] {
        if (!pending->cancelled) task();
    });
    return pending;
}

void QtMainThreadScheduler::post(std::function<void()> task) { postReportingDrop(std::move(task), nullptr); }

void QtMainThreadScheduler::postReportingDrop(std::function<void()> task, std::function<void()> dropped) {
    QCoreApplication* app = QCoreApplication::instance();
    if (!app) {
        // No main thread any more: dropped at once, here.
        if (dropped) dropped();
        return;
    }
    auto posted = std::make_shared<PostedTask>(PostedTask{std::move(task), std::move(dropped)});
    {
        std::lock_guard lock(queue_->mutex);
        queue_->waiting.insert(posted);
    }
    auto call = std::make_shared<QueuedCall>(queue_, std::move(posted));
    QMetaObject::invokeMethod(app, [call] { call->run(); }, Qt::QueuedConnection);
}

void QtMainThreadScheduler::dropPending() {
    std::vector<PostedTask> unrun;
    {
        std::lock_guard lock(queue_->mutex);
        for (const auto& posted : queue_->waiting) unrun.push_back(std::exchange(*posted, {}));
        queue_->waiting.clear();
    }
    for (auto& task : unrun) {
        if (task.dropped) task.dropped();
    }
    unrun.clear();  // what the tasks hold goes here, on the main thread
}

}  // namespace vantle
