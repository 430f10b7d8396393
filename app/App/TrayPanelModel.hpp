#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "VantleADB/ADBDeviceState.hpp"
#include "VantleModels/Records.hpp"
#include "VantleSession/SessionState.hpp"

namespace vantle::app {

// What the tray panel reads of the coordinator.
struct TrayPanelFacts {
    std::vector<Device> devices;
    std::vector<ADBDeviceState> adbStates;
    std::optional<std::pair<Game, Device>> nowPlaying;  // a game running on a connected handheld
    // Connected handhelds (ids) that have not said yet what they run.
    std::set<int64_t> handheldsBeingChecked;
    SessionState state;
    std::optional<Game> currentGame;
    std::optional<Game> continueGame;
    bool armed = false;
    bool pickupStarting = false;
    std::function<bool(const Game&)> reachable;
    std::function<std::string(const Device&)> resolvedName;
};

// The tray panel's content, derived afresh each time from the facts.
struct TrayPanelView {
    enum class Action { playOnPC, returnToHandheld, playHere };

    std::optional<Device> connectedDevice;  // the device card; none shows the no-device prompt
    std::string header;                     // "Playing on …", "Playing on this PC", "Checking …\u2026"
    std::string title;                      // the shown game, or "No recent game"
    bool hasGame = false;
    Action action = Action::playHere;
    std::string actionTitle;
    bool actionEnabled = false;
    std::string actionHelp;
    std::string accessibleName;
    std::optional<Game> game;               // the game "Play Here" plays
    std::optional<int64_t> pickupDeviceID;  // the handheld "Play on PC" takes the game from

    static TrayPanelView make(const TrayPanelFacts& facts);
};

}  // namespace vantle::app
