#include "VantleNativeStream/MainThreadScheduler.hpp"

#include <atomic>
#include <utility>

namespace vantle {

void MainThreadScheduler::postReportingDrop(std::function<void()> task, std::function<void()> dropped) {
    // Calls `dropped` when it goes without having been told that the task ran.
    struct Watch {
        std::function<void()> dropped;
        std::atomic<bool> ran{false};
        ~Watch() {
            if (!ran && dropped) dropped();
        }
    };
    auto watch = std::make_shared<Watch>();
    watch->dropped = std::move(dropped);
    post([watch, task = std::move(task)] {
        watch->ran = true;
        task();
    });
}

}  // namespace vantle
