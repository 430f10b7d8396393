#pragma once

// Device identity: what a handheld is called, the line under its name, when a serial read from it
// identifies the physical device, and which stored row a newly seen adb serial belongs to. The
// rules are members of Device (Records.hpp), defined in DeviceIdentity.cpp.

#include <cstdint>
#include <vector>

#include "VantleModels/DeviceManifest.hpp"
#include "VantleModels/Records.hpp"

namespace vantle {

struct DeviceReconcileDecision {
    enum class Kind { adopt, insert };

    Kind kind = Kind::insert;
    // adopt: the row the serial belongs to, the duplicates to merge into it (in order), and
    // whether its stored serial is replaced by the newly seen one.
    int64_t winnerID = 0;
    std::vector<int64_t> mergeIDs{};
    bool repoint = false;

    static DeviceReconcileDecision insert() { return {}; }
    static DeviceReconcileDecision adopt(int64_t winnerID, std::vector<int64_t> mergeIDs, bool repoint) {
        return {Kind::adopt, winnerID, std::move(mergeIDs), repoint};
    }

    bool operator==(const DeviceReconcileDecision&) const = default;
};

}  // namespace vantle
