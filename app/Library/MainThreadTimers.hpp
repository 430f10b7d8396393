#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>

class QObject;

namespace vantle::app {

// One-shot timers on the main thread: the search debounce and the notice pill's dismissal wait.
// Production runs them on Qt's timers; tests advance a manual clock by hand, so "after 3 s" runs in
// microseconds and in a known order.
class MainThreadTimers {
public:
    using Handle = std::uint64_t;
    virtual ~MainThreadTimers() = default;
    // Runs `action` once after `delay` on the main thread, unless cancelled first.
    virtual Handle start(std::chrono::milliseconds delay, std::function<void()> action) = 0;
    // A cancelled or already fired handle is ignored.
    virtual void cancel(Handle handle) = 0;

    // Qt's single-shot timers, owned by `owner` (they die with it).
    static std::unique_ptr<MainThreadTimers> qt(QObject* owner);
};

// Timers that fire only when the test advances them.
class ManualTimers final : public MainThreadTimers {
public:
    Handle start(std::chrono::milliseconds delay, std::function<void()> action) override;
    void cancel(Handle handle) override { pending_.erase(handle); }
    // Moves time forward, firing every timer that falls due, earliest first.
    void advance(std::chrono::milliseconds by);
    std::chrono::milliseconds now() const { return now_; }

private:
    struct Pending {
        std::chrono::milliseconds due;
        std::function<void()> action;
    };
    std::chrono::milliseconds now_{0};
    Handle next_ = 0;
    std::map<Handle, Pending> pending_;
};

}  // namespace vantle::app
