#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "VantleLaunch/LaunchCommand.hpp"
#include "VantleModels/Records.hpp"

namespace vantle {

class ADBClientProtocol;
class RetroArchConfig;

// What the session engine needs to know about one kind of emulator: its package, where its
// configuration lives, how a game is started, whether it runs, how it is asked to quit, where its
// saves may lie and which configuration keys it must have. RetroArchAdapter and
// IntentLaunchAdapter implement it.
class LaunchAdapting {
public:
    virtual ~LaunchAdapting() = default;

    // The emulator's Android package: used for force-stop, pidof and task matching.
    virtual const std::string& packageName() const = 0;
    // Absolute handheld path of the emulator's main configuration file, when this system manages one.
    virtual std::optional<std::string> configPath() const = 0;
    // Where a per-session configuration file may be written, when the emulator takes one.
    virtual std::optional<std::string> sessionConfigPath() const { return std::nullopt; }
    // The activity start that opens the game. Throws LaunchError or HandheldLaunchError.
    virtual LaunchCommand command(const Game& game, const LaunchRecipe& recipe) const = 0;
    // Android key names, sent in order, that ask the emulator to leave its game.
    virtual std::vector<std::string> gracefulExitKeyEvents() const = 0;
    // Whether an Escape press through the stream's virtual keyboard leaves the game.
    virtual bool supportsKeyboardEscapeExit() const { return false; }
    // Whether the emulator runs on the handheld. Throws the handheld's error when that cannot be
    // read (unknown is neither running nor stopped: each caller decides).
    virtual bool isRunning(ADBClientProtocol& client) const = 0;
    // The same question answered from an activity dump and a pidof of the package read together a
    // moment ago (`processFound`: pidof named a process); nothing when this adapter cannot judge
    // from them, and the caller asks isRunning.
    virtual std::optional<bool> isRunningIn(const std::string& /*dump*/, bool /*processFound*/) const {
        return std::nullopt;
    }
    // Asks the emulator to quit cleanly. `host` is the handheld's network address when adb runs
    // over the network. Never fails.
    virtual void requestGracefulExit(ADBClientProtocol& client, const std::optional<std::string>& host) = 0;
    // Handheld paths where the game's save and state files may lie, in order.
    virtual std::vector<std::string> savePathCandidates(const Game& game, const RetroArchConfig* config) const = 0;
    // Configuration keys and values the emulator must have for this system to control it.
    virtual std::vector<std::pair<std::string, std::string>> managedConfigPatch() const = 0;
};

}  // namespace vantle
