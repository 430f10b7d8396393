#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <stop_token>

#include "VantleSupport/Clock.hpp"

namespace vantle {

// Lets only the last of a burst of submissions through, `delay` after it was made. `submit`
// blocks its calling thread for the delay (call it off the main thread); any number of threads
// may submit and invalidate at once. The counter is held under one lock, never across the sleep.
class Debounce {
public:
    explicit Debounce(Duration delay, Sleeper& sleeper = SystemSleeper::shared()) : delay_(delay), sleeper_(sleeper) {}

    // The value when no newer submission or invalidation came during the delay and `stop` was not
    // triggered; nothing otherwise (a triggered stop ends the wait at once).
    template <typename T>
    std::optional<T> submit(T value, std::stop_token stop = {}) {
        const std::uint64_t mine = next();
        sleeper_.sleepFor(delay_, stop);
        if (stop.stop_requested() || !isLatest(mine)) return std::nullopt;
        return value;
    }

    // Every submission still waiting returns nothing.
    void invalidate() { next(); }

    // The same rule for a thread that must not block (the main thread, waiting on its own timer):
    // `mark` is a submission without the wait, whose number `isLatest` checks once `delay()` has
    // passed. A later mark, submission or invalidation makes it stale.
    std::uint64_t mark() { return next(); }
    bool isLatest(std::uint64_t mine) const {
        std::lock_guard lock(mutex_);
        return generation_ == mine;
    }
    Duration delay() const { return delay_; }

    std::uint64_t generation() const {
        std::lock_guard lock(mutex_);
        return generation_;
    }

private:
    std::uint64_t next() {
        std::lock_guard lock(mutex_);
        return ++generation_;
    }
    const Duration delay_;
    Sleeper& sleeper_;
    mutable std::mutex mutex_;
    std::uint64_t generation_ = 0;
};

}  // namespace vantle
