/*
 * Builds plain model values in memory for tests: games and devices with fixed fields, times
 * counted in seconds from a default WallTime, and a library state to put them in.
 */
#pragma once

#include <chrono>
#include <string>

#include "Library/LibraryState.hpp"

namespace vantle::testing {

inline WallTime at(int64_t seconds) { return WallTime{} + std::chrono::seconds(seconds); }

inline Game game(int64_t id, const std::string& name, GameSystem system = GameSystem::gba, int64_t deviceID = 1) {
    Game g;
    g.id = id;
    g.displayName = name;
    g.system = system;
    g.deviceID = deviceID;
    g.romPathOrURI = "/storage/roms/" + name;
    return g;
}

// Takes the game by value, so the caller's own stays unplayed; time and status are set together.
inline Game played(Game g, int64_t when) {
    g.lastPlayedAt = at(when);
    g.status = GameStatus::active;
    return g;
}

inline Device device(int64_t id, const std::string& serial, const std::string& name) {
    Device d;
    d.id = id;
    d.serial = serial;
    d.displayName = name;
    return d;
}

// A library with one stored handheld "Pocket" (id 1, serial "SER1") that adb lists as ready.
inline app::LibraryState library() {
    app::LibraryState s;
    // Id 1 is also game()'s default deviceID, so games made without one belong here.
    s.devices = {device(1, "SER1", "Pocket")};
    s.adbStates = {ADBDeviceState{"SER1", ADBDeviceStatus::device}};
    s.recipeName = [](const Game& g) {
        return g.launchRecipeID ? std::string("RetroArch mGBA") : std::string("Handheld player \u00b7 checked on launch");
    };
    return s;
}

}  // namespace vantle::testing
