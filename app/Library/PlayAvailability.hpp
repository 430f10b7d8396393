#pragma once

#include "Library/LibraryState.hpp"

namespace vantle {
class SessionCoordinator;
}

namespace vantle::app {

// Whether "Play on PC" can start a game on this PC now, and what stands in the way: the one rule the
// Home hero, its More menu and the inspector's play button all follow. A busy session outranks an
// offline handheld as the reason; a missing picture library outranks both (it stays until Vantle
// starts again).
struct PlayAvailability {
    enum class Blocker { none, picturesMissing, sessionBusy, handheldOffline };

    // `reachable`: whether the game's handheld answers adb (`reachable(library, game)`).
    static PlayAvailability of(const LibraryState& library, bool reachable);
    // The game's handheld is listed by adb as ready: the coordinator's answer when the state carries
    // it, else the handheld's entry in `adbStates`.
    static bool reachable(const LibraryState& library, const Game& game);

    // Why no game can be played on this PC now, whatever the game: a picture library is missing
    // (the setup issue that says so is raised). None while Play can work.
    static std::optional<std::string> offReason(const SessionCoordinator& coordinator);

    bool enabled() const { return blocker == Blocker::none; }

    Blocker blocker = Blocker::none;
    bool operator==(const PlayAvailability&) const = default;
};

}  // namespace vantle::app
