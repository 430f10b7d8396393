#pragma once

#include <memory>

#include "VantleNativeStream/MainThreadScheduler.hpp"

namespace vantle {

// The Qt main thread as a MainThreadScheduler: delayed tasks are single-shot timers, posted tasks
// queued calls on the application object (safe from any thread). A posted task that the
// application drops unrun (it ends before its event loop turns again) is never run, and what it
// holds is never destroyed inside Qt's clean-up; whoever waits for it is told it was dropped.
class QtMainThreadScheduler final : public MainThreadScheduler {
public:
    QtMainThreadScheduler();
    ~QtMainThreadScheduler() override;
    std::shared_ptr<Pending> after(Duration delay, std::function<void()> task) override;
    void post(std::function<void()> task) override;
    void postReportingDrop(std::function<void()> task, std::function<void()> dropped) override;

    // Main thread. Drops every task posted so far that has not run: each is told it was dropped
    // and what it holds is destroyed here, on the main thread, outside Qt's clean-up. Called when
    // nothing that posts here can reach what those tasks hold any more (the program is ending).
    void dropPending();

    struct Queue;

private:
    std::shared_ptr<Queue> queue_;
};

}  // namespace vantle
