#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "VantleModels/DeviceOwnership.hpp"
#include "VantleModels/Records.hpp"
#include "VantleSession/SessionState.hpp"
#include "VantleStream/StreamProfile.hpp"

namespace vantle::app {

// Everything the Session menu reads, taken from the coordinator at the moment of building.
struct SessionMenuFacts {
    SessionState state;
    bool armed = false;
    std::vector<Game> games;                  // library order (the selected ones are enough)
    std::set<int64_t> selection;              // ids of the selected games
    std::function<bool(const Game&)> reachable;
    std::optional<DeviceOwnership::Picture> picture;  // the continuity picture, no device selected
    StreamProfile profile = StreamProfile::p1080;
    std::optional<std::string> pillText;      // the coordinator's session pill text
    std::optional<std::string> statusLine;    // the coordinator's own status line, when it gives one
};

// One entry of the Session menu.
struct SessionMenuItem {
    enum class Kind { text, separator, button, choice };
    enum class Action { none, play, quitSession, returnToHandheld, continuity, setProfile, emergencyStop };

    Kind kind = Kind::text;
    std::string title{};
    bool enabled = false;
    std::string shortcut{};  // "Ctrl+Return", "Ctrl+."
    std::string tooltip{};
    Action action = Action::none;
    std::optional<int64_t> gameID{};          // play
    ContinuityCommand command = ContinuityCommand::pickup;
    std::optional<int64_t> deviceID{};        // continuity
    StreamProfile profile = StreamProfile::p1080;  // setProfile
    bool checked = false;                     // the selected stream quality

    bool operator==(const SessionMenuItem&) const = default;
};

// The Session menu's items and their enabled states, worked out afresh from the facts each time
// (the menu keeps nothing of its own).
class SessionMenuModel {
public:
    static std::vector<SessionMenuItem> items(const SessionMenuFacts& facts);
    // The first game of the library, in library order, whose id is selected.
    static std::optional<Game> chosenGame(const SessionMenuFacts& facts);
    // The status line at the top of the menu.
    static std::string statusLine(const SessionMenuFacts& facts);
    // "720p60", "1080p60".
    static std::string profileLabel(StreamProfile profile);
};

}  // namespace vantle::app
