#pragma once

#include "Library/LibraryState.hpp"

namespace vantle::app {

// Whether "Play on PC" can start a game on this PC now, and what stands in the way: the one rule the
// Home hero, its More menu and the inspector's play button all follow. A busy session outranks an
// offline handheld as the reason.
struct PlayAvailability {
    enum class Blocker { none, sessionBusy, handheldOffline };

    // `reachable`: whether the game's handheld answers adb (`reachable(library, game)`).
    static PlayAvailability of(const LibraryState& library, bool reachable);
    // The game's handheld is listed by adb as ready: the coordinator's answer when the state carries
    // it, else the handheld's entry in `adbStates`.
    static bool reachable(const LibraryState& library, const Game& game);

    bool enabled() const { return blocker == Blocker::none; }

    Blocker blocker = Blocker::none;
    bool operator==(const PlayAvailability&) const = default;
};

}  // namespace vantle::app
