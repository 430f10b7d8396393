/*
 * Provides the real clock and sleeper, a hand-driven clock whose sleeps only move its own time,
 * and a polling wait. waitUntil reads time through the given clock and passes it through the given
 * sleeper, so one ManualClock serving as both makes it add no real delay of its own. ManualClock
 * guards its two times, its slept total and its hook with one mutex.
 */
#include "VantleSupport/Clock.hpp"

#include <cmath>

namespace vantle {

SystemClock& SystemClock::shared() {
    static SystemClock clock;
    return clock;
}

SystemSleeper& SystemSleeper::shared() {
    static SystemSleeper sleeper;
    return sleeper;
}

// Gives true when the duration ran out and false when stop was requested, even if the request came
// just as the wait ended.
bool SystemSleeper::sleepFor(Duration duration, std::stop_token stop) {
    if (stop.stop_requested()) return false;
    if (duration <= Duration::zero()) return true;
    std::mutex mutex;
    std::condition_variable_any cv;
    std::unique_lock lock(mutex);
    // wait_for with a stop token returns early (false from the predicate) when stop is requested.
    cv.wait_for(lock, stop, duration, [] { return false; });
    return !stop.stop_requested();
}

ManualClock::ManualClock(WallTime start) : wall_(start), mono_(MonotonicTime{} + std::chrono::hours{24}) {}

WallTime ManualClock::now() const {
    std::lock_guard lock(mutex_);
    return wall_;
}

MonotonicTime ManualClock::monotonicNow() const {
    std::lock_guard lock(mutex_);
    return mono_;
}

void ManualClock::advance(Duration duration) {
    std::lock_guard lock(mutex_);
    wall_ += std::chrono::duration_cast<WallTime::duration>(duration);
    mono_ += duration;
}

bool ManualClock::sleepFor(Duration duration, std::stop_token stop) {
    if (stop.stop_requested()) return false;
    std::function<void(Duration)> hook;
    {
        std::lock_guard lock(mutex_);
        if (duration > Duration::zero()) {
            wall_ += std::chrono::duration_cast<WallTime::duration>(duration);
            mono_ += duration;
            // Time moved by advance() is not added here, so this total holds requested sleeps
            // alone.
            slept_ += duration;
        }
        // Copied so that the hook runs without the mutex held: it may call advance() or now() on
        // this clock without a deadlock.
        hook = hook_;
    }
    if (hook) hook(duration);
    return !stop.stop_requested();
}

Duration ManualClock::slept() const {
    std::lock_guard lock(mutex_);
    return slept_;
}

void ManualClock::onSleep(std::function<void(Duration)> hook) {
    std::lock_guard lock(mutex_);
    hook_ = std::move(hook);
}

WaitOutcome waitUntil(const std::function<bool()>& condition, Duration timeout, Duration pollInterval,
                      const Clock& clock, Sleeper& sleeper, std::stop_token stop) {
    const MonotonicTime deadline = clock.monotonicNow() + timeout;
    if (pollInterval <= Duration::zero()) pollInterval = std::chrono::milliseconds{1};
    while (true) {
        if (stop.stop_requested()) return WaitOutcome::cancelled;
        if (condition()) return WaitOutcome::satisfied;
        const MonotonicTime now = clock.monotonicNow();
        // Tested after the condition, so unless stopped the condition is tried even with a zero
        // timeout, and once more at the deadline: 250 ms polled every 100 ms sleeps 100, 100 and
        // 50.
        if (now >= deadline) return WaitOutcome::timedOut;
        const Duration step = std::min(pollInterval, deadline - now);
        if (!sleeper.sleepFor(step, stop)) return WaitOutcome::cancelled;
    }
}

double toSeconds(WallTime time) {
    return std::chrono::duration<double>(time.time_since_epoch()).count();
}

WallTime fromSeconds(double seconds) {
    if (std::isnan(seconds)) seconds = 0;
    // Beyond what the clock can hold (about the years 1678 to 2262) a time reads as the clock's end.
    const double limit = std::chrono::duration<double>(WallTime::duration::max()).count();
    // Clamped before the cast below, whose integer count would overflow.
    if (seconds >= limit) return WallTime::max();
    if (seconds <= -limit) return WallTime::min();
    return WallTime{std::chrono::duration_cast<WallTime::duration>(std::chrono::duration<double>(seconds))};
}

}  // namespace vantle
