#pragma once

#include <functional>
#include <memory>

#include "VantleSupport/Clock.hpp"

namespace vantle {

// Where the player's model runs its deferred work: the thread that owns the game window (the Qt main
// thread in the application). The window library hands in the real one; tests run tasks by hand.
class MainThreadScheduler {
public:
    // A pending delayed task. Dropping the handle does not cancel it; cancel() does, and a cancelled
    // task never runs.
    class Pending {
    public:
        virtual ~Pending() = default;
        virtual void cancel() = 0;
    };

    virtual ~MainThreadScheduler() = default;

    // Runs `task` on the main thread after `delay` (measured by the scheduler's clock). Main thread only.
    virtual std::shared_ptr<Pending> after(Duration delay, std::function<void()> task) = 0;
    // Runs `task` on the main thread soon, after the events already queued. Callable from any thread;
    // a task posted after the scheduler is shut down is dropped.
    virtual void post(std::function<void()> task) = 0;
    // As post(), for a task someone waits for: when the main thread drops `task` without running it
    // (it ended first), `dropped` is called instead, on the thread that drops it, so that the
    // waiter learns the task will never run. `dropped` must not block. By default a task counts as
    // dropped once it is destroyed unrun.
    virtual void postReportingDrop(std::function<void()> task, std::function<void()> dropped);
};

}  // namespace vantle
