/*
 * Polls the mDNS service list until an endpoint passes the caller's test, and returns the first
 * match in list order. Without a match it ends in a timeout error or a cancellation.
 */
#include "VantleADB/ADBServing.hpp"

#include "VantleADB/ADBError.hpp"
#include "VantleSupport/Cancellation.hpp"

namespace vantle {

ADBServiceEndpoint ADBServing::waitForEndpoint(double timeoutSeconds, double pollIntervalSeconds,
                                               const EndpointTest& where, std::stop_token stop, const Clock& clock,
                                               Sleeper& sleeper) {
    const auto toDuration = [](double seconds) {
        // Negative seconds count as zero.
        return std::chrono::duration_cast<Duration>(std::chrono::duration<double>(std::max(0.0, seconds)));
    };
    const MonotonicTime deadline = clock.monotonicNow() + toDuration(timeoutSeconds);
    while (true) {
        std::vector<ADBServiceEndpoint> endpoints;
        try {
            endpoints = mdnsServices(stop);
        } catch (...) {
            // A failed poll finds nothing; the next one may succeed.
        }
        for (const auto& endpoint : endpoints)
            if (where(endpoint)) return endpoint;
        // Tested after the poll, so even a zero timeout gets one look at the services.
        if (clock.monotonicNow() >= deadline) throw ADBError::timeout("wait for mdns endpoint", timeoutSeconds);
        // A false return from the sleeper is treated as a cancelled wait.
        if (!sleeper.sleepFor(toDuration(pollIntervalSeconds), stop)) throw CancellationError{};
    }
}

}  // namespace vantle
