#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <stop_token>
#include <vector>

namespace vantle {

// An unbounded, ordered hand-off of values from the session engine to one consumer: every value
// yielded is delivered once, in yield order, however slow the consumer is. Yielding never blocks
// beyond the stream's own short lock and never calls out, so the engine may yield while it holds
// its state lock (which is what keeps phase changes and their events in the same order). The
// stream is never finished.
template <class T>
class SessionEventStream {
public:
    void yield(T value) {
        {
            std::lock_guard lock(mutex_);
            values_.push_back(std::move(value));
        }
        ready_.notify_all();
    }

    // Waits for the next value; none when `stop` is triggered first.
    std::optional<T> next(std::stop_token stop = {}) {
        std::unique_lock lock(mutex_);
        if (!ready_.wait(lock, stop, [this] { return !values_.empty(); })) return std::nullopt;
        return take();
    }

    // Waits at most `limit` for the next value.
    template <class Rep, class Period>
    std::optional<T> next(std::chrono::duration<Rep, Period> limit) {
        std::unique_lock lock(mutex_);
        if (!ready_.wait_for(lock, limit, [this] { return !values_.empty(); })) return std::nullopt;
        return take();
    }

    // Takes every value waiting now, oldest first, without waiting.
    std::vector<T> drain() {
        std::lock_guard lock(mutex_);
        std::vector<T> out(std::make_move_iterator(values_.begin()), std::make_move_iterator(values_.end()));
        values_.clear();
        return out;
    }

private:
    T take() {
        T value = std::move(values_.front());
        values_.pop_front();
        return value;
    }

    std::mutex mutex_;
    std::condition_variable_any ready_;
    std::deque<T> values_;
};

}  // namespace vantle
