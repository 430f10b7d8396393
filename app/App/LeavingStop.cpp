/*
 * Runs the stop functions in order on a second thread while the caller polls a shared counter
 * until all are done or the time is up. Both sides meet only in Progress, under its mutex. On a
 * timeout the caller sets a flag that keeps further parts from starting, and lets the thread go.
 */
#include "App/LeavingStop.hpp"

#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "VantleSupport/Log.hpp"

namespace vantle::app {
namespace {

constexpr std::string_view tag = "[app] ";

// What the stopping thread and the waiting one share; the stopping thread may outlive the wait.
struct Progress {
    std::mutex mutex;
    std::vector<LeavingPart> parts;
    // Parts finished so far, which is also the index of the part now being stopped.
    std::size_t done = 0;
    bool cutOff = false;  // the time was up: no further part is begun
    std::vector<std::string> failures;
};

}  // namespace

LeavingStop stopBeforeLeaving(std::vector<LeavingPart> parts, Duration bound, const Clock& clock, Sleeper& sleeper) {
    auto progress = std::make_shared<Progress>();
    const std::size_t count = parts.size();
    progress->parts = std::move(parts);
    std::thread stopping([progress, count] {
        for (std::size_t index = 0; index < count; ++index) {
            std::function<void()> stop;
            std::string name;
            {
                // Held only to copy the part out: stop() runs unlocked, so the waiting thread can
                // still read the counter while a part hangs.
                std::lock_guard lock(progress->mutex);
                if (progress->cutOff) return;
                stop = progress->parts[index].stop;
                name = progress->parts[index].name;
            }
            try {
                if (stop) stop();
                logLine(tag, "stopped before leaving: " + name);
            } catch (const std::exception& error) {
                logLine(tag, "stopping " + name + " before leaving failed: " + error.what());
                std::lock_guard lock(progress->mutex);
                progress->failures.push_back(name + ": " + error.what());
            }
            std::lock_guard lock(progress->mutex);
            progress->done = index + 1;
        }
    });
    const auto outcome = waitUntil(
        [&] {
            std::lock_guard lock(progress->mutex);
            return progress->done == count;
        },
        bound, std::chrono::milliseconds(10), clock, sleeper);
    LeavingStop result;
    std::lock_guard lock(progress->mutex);
    for (std::size_t index = 0; index < progress->done; ++index) result.stopped.push_back(progress->parts[index].name);
    result.failures = progress->failures;
    // The last part may finish between the end of the wait and the lock above, so the counter is
    // looked at again. Joining with the mutex held cannot deadlock: once done equals count, the
    // thread takes it no more.
    if (outcome == WaitOutcome::satisfied || progress->done == count) {
        stopping.join();
        return result;
    }
    // With three parts and the second one hanging, done is 1: the first is listed as stopped,
    // parts[1] is named here, and the third never begins, even if the second ends later.
    progress->cutOff = true;
    result.unstopped = progress->parts[progress->done].name;
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(bound).count();
    logLine(tag, *result.unstopped + " did not stop within " + std::to_string(seconds) +
                     " s; the process leaves without waiting for it or stopping what comes after it");
    // Destroying a std::thread that is still joinable would call std::terminate.
    stopping.detach();
    return result;
}

}  // namespace vantle::app
