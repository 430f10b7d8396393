#pragma once

#include "VantleNativeStream/MainThreadScheduler.hpp"

namespace vantle {

// The Qt main thread as a MainThreadScheduler: delayed tasks are single-shot timers, posted tasks
// queued calls on the application object (safe from any thread; once the application is gone they
// neither run nor are destroyed, so what they hold never goes in Qt's clean-up).
class QtMainThreadScheduler final : public MainThreadScheduler {
public:
    std::shared_ptr<Pending> after(Duration delay, std::function<void()> task) override;
    void post(std::function<void()> task) override;
};

}  // namespace vantle
