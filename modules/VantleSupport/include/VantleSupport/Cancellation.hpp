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

}  // namespace vantle
