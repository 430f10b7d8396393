#pragma once

#include <algorithm>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "VantleNativeStream/MainThreadScheduler.hpp"

namespace vantle::testing {

// A main thread driven by hand: delayed tasks run when the test advances time past them, posted
// tasks when the test drains the queue. post() may be called from any thread.
class ManualMainThreadScheduler final : public MainThreadScheduler {
public:
    struct Task final : Pending {
        Duration due{};
        std::function<void()> run;
        bool cancelled = false;
        void cancel() override { cancelled = true; }
    };

    std::shared_ptr<Pending> after(Duration delay, std::function<void()> task) override {
        auto pending = std::make_shared<Task>();
        pending->due = now_ + delay;
        pending->run = std::move(task);
        timers_.push_back(pending);
        return pending;
    }

    void post(std::function<void()> task) override {
        std::lock_guard lock(mutex_);
        posted_.push_back(std::move(task));
    }

    // Runs every posted task, in order (tasks posted meanwhile too).
    int drain() {
        int ran = 0;
        for (;;) {
            std::vector<std::function<void()>> batch;
            {
                std::lock_guard lock(mutex_);
                batch.swap(posted_);
            }
            if (batch.empty()) return ran;
            for (auto& task : batch) {
                task();
                ++ran;
            }
        }
    }

    // Moves time forward, running the delayed tasks that fall due, in due order.
    void advance(Duration by) {
        const Duration end = now_ + by;
        for (;;) {
            auto next = std::min_element(timers_.begin(), timers_.end(), [](const auto& a, const auto& b) { return a->due < b->due; });
            if (next == timers_.end() || (*next)->due > end) break;
            auto task = *next;
            timers_.erase(next);
            now_ = task->due;
            if (!task->cancelled) task->run();
        }
        now_ = end;
    }

    int pendingTimers() const {
        return static_cast<int>(std::count_if(timers_.begin(), timers_.end(), [](const auto& t) { return !t->cancelled; }));
    }

private:
    Duration now_{};
    std::vector<std::shared_ptr<Task>> timers_;
    std::mutex mutex_;
    std::vector<std::function<void()>> posted_;
};

}  // namespace vantle::testing
