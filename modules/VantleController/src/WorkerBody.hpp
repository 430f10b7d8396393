// The body every worker thread of the controller runs its work in.
#pragma once

#include <exception>
#include <stop_token>
#include <string>
#include <utility>

#include "VantleSupport/Cancellation.hpp"
#include "VantleSupport/Log.hpp"

namespace vantle {

// Runs `work` on the calling worker thread and keeps whatever it throws on that thread: nothing
// may leave a thread's body (that ends the process), and a worker is cancelled by its owner's
// teardown at any point of its work. Cancellation ends the work quietly; any other error is
// logged with `what`, and the work counts as ended with no result. Returns whether the work ran
// to its end.
template <class Work, class... Args>
bool runWorkerBody(const char* what, Work&& work, Args&&... args) noexcept {
    try {
        std::forward<Work>(work)(std::forward<Args>(args)...);
        return true;
    } catch (const CancellationError&) {
        return false;
    } catch (const std::exception& error) {
        logLine("[worker] ", std::string(what) + " ended by an error: " + error.what());
    } catch (...) {
        logLine("[worker] ", std::string(what) + " ended by an unknown error");
    }
    return false;
}

}  // namespace vantle
