#pragma once

#include <chrono>

namespace vantle {

// Whether adb's own mDNS list is worth querying in this discovery cycle, or the Bonjour browser's
// list is enough.
struct DiscoveryCoalesce {
    static constexpr double mdnsIdleInterval = 12.0;

    // True when the device list changed since the previous cycle, or the last query is at least
    // 12 s old. A caller that never queried passes a time long past; a last query later than
    // `now` counts as fresh.
    template <class TimePoint>
    static bool shouldQueryMDNS(bool devicesChanged, TimePoint lastQuery, TimePoint now) {
        if (devicesChanged) return true;
        // Compared as "at or before now minus the interval" rather than by subtracting the two:
        // the distance from a clock's earliest time to now does not fit its duration.
        const auto interval = std::chrono::duration_cast<typename TimePoint::duration>(
            std::chrono::duration<double>(mdnsIdleInterval));
        return lastQuery <= now - interval;
    }
};

}  // namespace vantle
