// A sleeper whose every sleep lasts until the wait is stopped: a timer that never runs out by
// itself, for the waits a test needs to end only by a stop (a watchdog after its first check, a
// command that is never answered, renewals that come only at the start).
#pragma once

#include <condition_variable>
#include <mutex>
#include <stop_token>

#include "VantleSupport/Clock.hpp"

namespace vantle::testsupport {

class UntilStoppedSleeper final : public Sleeper {
public:
    bool sleepFor(Duration, std::stop_token stop) override {
        std::mutex mutex;
        std::unique_lock lock(mutex);
        std::condition_variable_any never;
        never.wait(lock, stop, [] { return false; });
        return false;
    }
};

}  // namespace vantle::testsupport
