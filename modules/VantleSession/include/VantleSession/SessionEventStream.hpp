#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <stop_token>
#include <variant>
#include <vector>

namespace vantle {

// An unbounded, ordered hand-off of values from the session engine to one consumer: every value
// yielded is delivered once, in yield order, however slow the consumer is. Yielding never blocks
// beyond the stream's own short lock and never calls out, so the engine may yield while it holds
// its state lock (which is what keeps phase changes and their events in the same order). The
// stream is never finished.
//
// A stream of variants may also be read one kind at a time (`nextOf`, `drainOf`): the values of that
// kind are taken out, in order, and those of the other kinds stay where they are.
template <class T>
class SessionEventStream {
public:
    void yield(T value) {
        {
            std::lock_guard lock(mutex_);
            values_.push_back(std::move(value));
            ++yielded_;
        }
        ready_.notify_all();
    }

    // How many values have been yielded so far: the last of them is the yielded()-th one a
    // consumer that takes every value receives.
    std::uint64_t yielded() const {
        std::lock_guard lock(mutex_);
        return yielded_;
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

    // The next value of the kind U; none when `stop` is triggered first.
    template <class U>
    std::optional<U> nextOf(std::stop_token stop = {}) {
        std::unique_lock lock(mutex_);
        if (!ready_.wait(lock, stop, [this] { return holdsAny<U>(); })) return std::nullopt;
        return takeOf<U>();
    }

    // Waits at most `limit` for the next value of the kind U.
    template <class U, class Rep, class Period>
    std::optional<U> nextOf(std::chrono::duration<Rep, Period> limit) {
        std::unique_lock lock(mutex_);
        if (!ready_.wait_for(lock, limit, [this] { return holdsAny<U>(); })) return std::nullopt;
        return takeOf<U>();
    }

    // Takes every value of the kind U waiting now, oldest first, without waiting.
    template <class U>
    std::vector<U> drainOf() {
        std::lock_guard lock(mutex_);
        std::vector<U> out;
        std::deque<T> others;
        for (auto& value : values_) {
            if (auto* wanted = std::get_if<U>(&value)) out.push_back(std::move(*wanted));
            else others.push_back(std::move(value));
        }
        values_.swap(others);
        return out;
    }

private:
    T take() {
        T value = std::move(values_.front());
        values_.pop_front();
        return value;
    }

    template <class U>
    bool holdsAny() const {
        return std::any_of(values_.begin(), values_.end(), [](const T& value) { return std::holds_alternative<U>(value); });
    }

    template <class U>
    U takeOf() {
        const auto found =
            std::find_if(values_.begin(), values_.end(), [](const T& value) { return std::holds_alternative<U>(value); });
        U value = std::get<U>(std::move(*found));
        values_.erase(found);
        return value;
    }

    mutable std::mutex mutex_;
    std::condition_variable_any ready_;
    std::deque<T> values_;
    std::uint64_t yielded_ = 0;
};

// The values of one kind of a stream of variants, read as a stream of their own (see
// SessionEventStream::nextOf).
template <class U, class T>
class SessionEventKind {
public:
    explicit SessionEventKind(SessionEventStream<T>& stream) : stream_(stream) {}

    std::optional<U> next(std::stop_token stop = {}) { return stream_.template nextOf<U>(std::move(stop)); }
    template <class Rep, class Period>
    std::optional<U> next(std::chrono::duration<Rep, Period> limit) {
        return stream_.template nextOf<U>(limit);
    }
    std::vector<U> drain() { return stream_.template drainOf<U>(); }

private:
    SessionEventStream<T>& stream_;
};

}  // namespace vantle
