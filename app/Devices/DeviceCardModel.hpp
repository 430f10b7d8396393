#pragma once

#include <optional>
#include <string>
#include <vector>

#include "Devices/DeviceVisuals.hpp"

namespace vantle::app {

// What one device card shows, derived afresh from the handheld and what the coordinator and the
// device link know of it. The card has no state of its own.
struct DeviceCardView {
    struct Facts {
        Device device;
        std::optional<DeviceManifestMatch> match;
        std::optional<ADBDeviceStatus> status;
        std::optional<DeviceVitals> vitals;
        SystemCounts libraryCounts;  // after exclusions; empty without an id
        bool seenOnNetwork = false;
        bool focused = false;
        std::optional<std::string> badge;
        std::optional<std::string> ownershipLine;
        std::optional<std::string> continuitySummary;
    };

    std::string name;
    std::string description;
    bool online = false;
    bool focused = false;
    std::optional<std::string> badge;
    std::vector<std::string> extraLines;  // the ownership line, then the continuity summary
    std::vector<Chip> chips;              // online only
    SystemCounts counts;                  // online only
    std::string connectionText;           // offline only
    Tone connectionDot = Tone::offline;
    bool showsReconnect = false;
    std::string tooltip;            // "Open <name>"
    std::string reconnectLabel;     // "Reconnect <name>"

    static DeviceCardView make(const Facts& facts);
};

}  // namespace vantle::app
