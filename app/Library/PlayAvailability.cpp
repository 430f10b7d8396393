/*
 * Decides whether a game can be played here from a snapshot of the library's state, and finds the
 * words for a missing picture library in the coordinator's issues. The caller works out
 * reachability first and passes it in.
 */
#include "Library/PlayAvailability.hpp"

#include <algorithm>

#include "VantleController/SessionCoordinator.hpp"

namespace vantle::app {

// The checks run from the strongest reason to the weakest, and the first that holds is returned
// alone.
PlayAvailability PlayAvailability::of(const LibraryState& library, bool reachable) {
    if (library.playOff) return {Blocker::picturesMissing};
    if (sessionBusy(library)) return {Blocker::sessionBusy};
    if (!reachable) return {Blocker::handheldOffline};
    return {Blocker::none};
}

std::optional<std::string> PlayAvailability::offReason(const SessionCoordinator& coordinator) {
    for (const auto& issue : coordinator.issues()) {
        if (issue.kind == SetupIssue::Kind::pictureLibraryMissing) return issue.playOffReason();
    }
    return std::nullopt;
}

bool PlayAvailability::reachable(const LibraryState& library, const Game& game) {
    if (library.isReachable) return library.isReachable(game);
    std::optional<Device> device;
    if (library.deviceFor) {
        device = library.deviceFor(game);
    } else {
        for (const auto& d : library.devices) {
            if (d.id && *d.id == game.deviceID) {
                device = d;
                break;
            }
        }
    }
    // A handheld that is not found counts as unreachable.
    if (!device) return false;
    return std::any_of(library.adbStates.begin(), library.adbStates.end(), [&](const ADBDeviceState& s) {
        // The serial must match and the status must be ready; being listed in another state is not
        // enough.
        return s.serial == device->serial && s.status == ADBDeviceStatus::device;
    });
}

}  // namespace vantle::app
