#pragma once

namespace vantle {

// What the player's pause menu asks of the session engine. `slot` matters only for saveState and
// loadState.
struct PauseMenuAction {
    enum class Kind { saveState, loadState, resume, leaveOnDevice, quit, reset, toggleFastForward, screenshot, resumeHere };

    Kind kind = Kind::resume;
    int slot = 0;

    static PauseMenuAction saveState(int slot) { return {Kind::saveState, slot}; }
    static PauseMenuAction loadState(int slot) { return {Kind::loadState, slot}; }
    static PauseMenuAction of(Kind kind) { return {kind, 0}; }

    bool operator==(const PauseMenuAction&) const = default;
};

}  // namespace vantle
