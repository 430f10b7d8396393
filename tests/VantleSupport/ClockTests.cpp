/*
 * Exercises a polling wait that ends as satisfied, timed out or cancelled, and the conversion
 * between seconds and wall time. Most waits pass one ManualClock as both clock and sleeper, so
 * sleeping moves the time being measured and no real time is needed. The cancellation test uses
 * the system clock and a real thread instead.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "VantleSupport/Clock.hpp"

using namespace vantle;
using namespace std::chrono_literals;

TEST(Clock, ManualClockRunsASixtySecondWaitInstantly) {
    ManualClock clock;
    const auto realStart = std::chrono::steady_clock::now();
    int polls = 0;
    // The condition would first hold on call 1001, far beyond the 601 checks that fit, so the
    // deadline ends this wait.
    auto outcome = waitUntil([&] { return ++polls > 1000; }, 60s, 100ms, clock, clock);
    EXPECT_EQ(outcome, WaitOutcome::timedOut);
    EXPECT_EQ(clock.slept(), 60s);
    EXPECT_EQ(polls, 601);  // first check, 600 polls, the last one at the deadline
    // A clock that slept for real would take the whole minute; anything short of that passes.
    EXPECT_LT(std::chrono::steady_clock::now() - realStart, 30s);
}

TEST(Clock, WaitStopsWhenTheConditionHolds) {
    ManualClock clock;
    const auto start = clock.monotonicNow();
    // Checks fall at 0, 1, 2 and 3 s, so a condition due at 2.5 s is noticed at 3 s.
    auto outcome = waitUntil([&] { return clock.monotonicNow() - start >= 2500ms; }, 60s, 1s, clock, clock);
    EXPECT_EQ(outcome, WaitOutcome::satisfied);
    EXPECT_EQ(clock.slept(), 3s);
}

TEST(Clock, LastStepIsClippedToTheDeadline) {
    ManualClock clock;
    // The sleeps are 100, 100 and 50 ms; an unclipped third step would bring the total to 300 ms.
    EXPECT_EQ(waitUntil([] { return false; }, 250ms, 100ms, clock, clock), WaitOutcome::timedOut);
    EXPECT_EQ(clock.slept(), 250ms);
}

TEST(Clock, SleepHookLetsTheWorldChangeDuringAWait) {
    ManualClock clock;
    bool ready = false;
    // The hook runs with the current sleep already counted: the fifth one sees 5 s, and the check
    // after it succeeds.
    clock.onSleep([&](Duration) {
        if (clock.slept() >= 5s) ready = true;
    });
    EXPECT_EQ(waitUntil([&] { return ready; }, 60s, 1s, clock, clock), WaitOutcome::satisfied);
    EXPECT_EQ(clock.slept(), 5s);
}

TEST(Clock, CancellationEndsARealWaitEarly) {
    std::stop_source source;
    // Starts as a value the test does not expect, so a waiter that stored nothing would fail the
    // last check.
    std::atomic<WaitOutcome> outcome{WaitOutcome::satisfied};
    std::thread waiter([&] {
        outcome = waitUntil([] { return false; }, 3600s, 1800s, SystemClock::shared(), SystemSleeper::shared(),
                            source.get_token());
    });
    std::this_thread::sleep_for(20ms);
    source.request_stop();
    waiter.join();  // would hang for an hour if the sleeper ignored the token
    EXPECT_EQ(outcome.load(), WaitOutcome::cancelled);
}

TEST(Clock, AlreadyCancelledWaitDoesNotCheckTheCondition) {
    std::stop_source source;
    source.request_stop();
    ManualClock clock;
    // The lambda assigns and returns true, so a single check would both set the flag and end the
    // wait as satisfied.
    bool checked = false;
    EXPECT_EQ(waitUntil([&] { return checked = true; }, 1s, 1ms, clock, clock, source.get_token()),
              WaitOutcome::cancelled);
    EXPECT_FALSE(checked);
}

TEST(Clock, SecondsRoundTrip) {
    const WallTime t = fromSeconds(1'700'000'123.25);
    EXPECT_DOUBLE_EQ(toSeconds(t), 1'700'000'123.25);
    // NaN is neither below nor above a bound, so it needs its own case; it becomes zero seconds.
    EXPECT_EQ(toSeconds(fromSeconds(std::numeric_limits<double>::quiet_NaN())), 0.0);
    // Out-of-range values must not reach the integer conversion (undefined behaviour).
    EXPECT_EQ(fromSeconds(1e300), WallTime::max());
    EXPECT_EQ(fromSeconds(-std::numeric_limits<double>::infinity()), WallTime::min());
}
