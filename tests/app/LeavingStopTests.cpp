// The stop before a process leaves without its exit handlers (the display gone): its parts stop in
// order and are said in the log, and a part that does not stop cannot keep the process from leaving.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "../support/LogCapture.hpp"
#include "App/LeavingStop.hpp"

namespace vantle::app {
namespace {

using namespace std::chrono_literals;

// The lines logged while it lives, with a wait for one of them.
class WaitableLog {
public:
    WaitableLog() {
        setLogSink([this](std::string_view line) {
            std::lock_guard lock(mutex_);
            if (line.ends_with('\n')) line.remove_suffix(1);
            lines_.emplace_back(line);
            logged_.notify_all();
        });
    }
    ~WaitableLog() { setLogSink({}); }
    std::vector<std::string> lines() {
        std::lock_guard lock(mutex_);
        return lines_;
    }
    void awaitLine(const std::string& line) {
        std::unique_lock lock(mutex_);
        logged_.wait(lock, [&] { return std::find(lines_.begin(), lines_.end(), line) != lines_.end(); });
    }

private:
    std::mutex mutex_;
    std::condition_variable logged_;
    std::vector<std::string> lines_;
};

// Parts that stop at once, one that fails: each is stopped in its order and said, the failure
// with what it said.
TEST(LeavingStop, EachPartStopsInItsOrderAndIsSaid) {
    testsupport::LogCapture log;
    std::vector<std::string> order;
    std::vector<LeavingPart> parts{
        {"the stream", [&] { order.push_back("the stream"); }},
        {"the sound", [&] {
             order.push_back("the sound");
             throw std::runtime_error("no device");
         }},
        {"the session", [&] { order.push_back("the session"); }},
    };
    // The bound only ends a hung test: every part here returns at once.
    const auto stop = stopBeforeLeaving(parts, 600s, SystemClock::shared(), SystemSleeper::shared());
    EXPECT_EQ(order, (std::vector<std::string>{"the stream", "the sound", "the session"}));
    EXPECT_EQ(stop.stopped, order);
    EXPECT_FALSE(stop.unstopped);
    EXPECT_EQ(stop.failures, (std::vector<std::string>{"the sound: no device"}));
    EXPECT_EQ(log.lines(), (std::vector<std::string>{"[app] stopped before leaving: the stream\n",
                                                     "[app] stopping the sound before leaving failed: no device\n",
                                                     "[app] stopped before leaving: the session\n"}));
}

// A part that does not stop: once the bound has passed, the wait ends without it. The part is
// named, the parts after it are not begun, and the log says the process leaves without them.
TEST(LeavingStop, APartThatDoesNotStopIsNamedOnceTheBoundHasPassedAndThoseAfterItAreNotBegun) {
    WaitableLog log;
    struct Gate {
        std::mutex mutex;
        std::condition_variable changed;
        bool wedged = false;    // the second part has begun
        bool released = false;  // and may end
    };
    auto gate = std::make_shared<Gate>();
    auto thirdBegun = std::make_shared<std::atomic<bool>>(false);
    // The wait's clock moves past the bound only once the second part is under way.
    ManualClock clock;
    struct AfterTheWedge final : Sleeper {
        std::shared_ptr<Gate> gate;
        ManualClock* clock = nullptr;
        bool sleepFor(Duration duration, std::stop_token) override {
            std::unique_lock lock(gate->mutex);
            gate->changed.wait(lock, [&] { return gate->wedged; });
            lock.unlock();
            clock->advance(duration);
            return true;
        }
    } sleeper;
    sleeper.gate = gate;
    sleeper.clock = &clock;
    std::vector<LeavingPart> parts{
        {"the stream", [] {}},
        {"the session", [gate] {
             std::unique_lock lock(gate->mutex);
             gate->wedged = true;
             gate->changed.notify_all();
             gate->changed.wait(lock, [&] { return gate->released; });
         }},
        {"the reader", [thirdBegun] { thirdBegun->store(true); }},
    };
    const auto stop = stopBeforeLeaving(parts, 10s, clock, sleeper);
    EXPECT_EQ(stop.stopped, (std::vector<std::string>{"the stream"}));
    EXPECT_EQ(stop.unstopped, std::optional<std::string>("the session"));
    const auto said = log.lines();
    ASSERT_FALSE(said.empty());
    EXPECT_EQ(said.back(), "[app] the session did not stop within 10 s; the process leaves without waiting for it or "
                           "stopping what comes after it");

    // Let go, the wedged part ends on its own thread, and nothing after it is begun.
    {
        std::lock_guard lock(gate->mutex);
        gate->released = true;
    }
    gate->changed.notify_all();
    log.awaitLine("[app] stopped before leaving: the session");
    EXPECT_FALSE(thirdBegun->load());
}

}  // namespace
}  // namespace vantle::app
