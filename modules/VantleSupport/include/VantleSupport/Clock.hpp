#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <stop_token>

namespace vantle {

using WallTime = std::chrono::system_clock::time_point;
using MonotonicTime = std::chrono::steady_clock::time_point;
using Duration = std::chrono::steady_clock::duration;

// Where time comes from. Every wait, poll and time-out reads it, so tests can drive time by hand.
class Clock {
public:
    virtual ~Clock() = default;
    virtual WallTime now() const = 0;
    virtual MonotonicTime monotonicNow() const = 0;
};

// How a thread waits. sleepFor returns false when the stop token was triggered before the time ran out.
class Sleeper {
public:
    virtual ~Sleeper() = default;
    virtual bool sleepFor(Duration duration, std::stop_token stop = {}) = 0;
};

class SystemClock final : public Clock {
public:
    WallTime now() const override { return std::chrono::system_clock::now(); }
    MonotonicTime monotonicNow() const override { return std::chrono::steady_clock::now(); }
    static SystemClock& shared();
};

// Sleeps for real, waking early when the stop token is triggered.
class SystemSleeper final : public Sleeper {
public:
    bool sleepFor(Duration duration, std::stop_token stop = {}) override;
    static SystemSleeper& shared();
};

// A clock that moves only when told to. Its sleeper advances it instead of waiting, so a 60-second
// wait runs in microseconds.
class ManualClock final : public Clock, public Sleeper {
public:
    explicit ManualClock(WallTime start = WallTime{std::chrono::seconds{1'700'000'000}});
    WallTime now() const override;
    MonotonicTime monotonicNow() const override;
    bool sleepFor(Duration duration, std::stop_token stop = {}) override;
    void advance(Duration duration);
    // Total time slept through sleepFor.
    Duration slept() const;
    // Called (without the clock's lock) after each sleepFor advanced the clock; lets a test change
    // the world while the code under test waits.
    void onSleep(std::function<void(Duration)> hook);

private:
    mutable std::mutex mutex_;
    WallTime wall_;
    MonotonicTime mono_;
    Duration slept_{};
    std::function<void(Duration)> hook_;
};

enum class WaitOutcome { satisfied, timedOut, cancelled };

// Checks `condition` now and then every `pollInterval` until it holds, `timeout` has passed on
// `clock`, or `stop` is triggered. The condition is always checked once more at the deadline.
WaitOutcome waitUntil(const std::function<bool()>& condition, Duration timeout, Duration pollInterval,
                      const Clock& clock, Sleeper& sleeper, std::stop_token stop = {});

// Seconds since 1970 as a double, and back; the store keeps times this way. NaN reads as 1970 and a
// value beyond the clock's range as its nearest end.
double toSeconds(WallTime time);
WallTime fromSeconds(double seconds);

}  // namespace vantle
