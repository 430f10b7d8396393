#pragma once

#include "VantleSupport/Error.hpp"

#include <stop_token>

namespace vantle {

// A long operation noticed that its caller asked it to stop (its stop token was triggered).
class CancellationError : public Error {
public:
    CancellationError() : Error("The operation was cancelled.") {}
};

// Throws CancellationError when `stop` has been triggered.
inline void throwIfCancelled(const std::stop_token& stop) {
    if (stop.stop_requested()) throw CancellationError();
}

// A stop token that triggers when either of two others does (a worker's own and that of the
// thing it works for). Lives as long as the work that reads its token; not copied or moved.
class EitherStop {
public:
    EitherStop(const std::stop_token& first, const std::stop_token& second)
        : first_(first, Request{&source_}), second_(second, Request{&source_}) {}
    EitherStop(const EitherStop&) = delete;
    EitherStop& operator=(const EitherStop&) = delete;

    std::stop_token token() const { return source_.get_token(); }

private:
    struct Request {
        std::stop_source* source;
        void operator()() const noexcept { source->request_stop(); }
    };
    std::stop_source source_;
    std::stop_callback<Request> first_;
    std::stop_callback<Request> second_;
};

}  // namespace vantle
