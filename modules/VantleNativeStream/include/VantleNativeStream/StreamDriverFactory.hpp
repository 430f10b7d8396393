#pragma once

#include <memory>
#include <optional>
#include <string>

#include "VantleNativeStream/NativeStreamManager.hpp"
#include "VantleStream/StreamManaging.hpp"

namespace vantle {

class ADBServing;
class CommandRunning;
class Preferences;
class PlayerSurfaceFactory;

// Which stream driver a session gets: the facts the coordinator hands to its driver maker.
struct StreamDriverSelection {
    // VANTLE_STREAM_DRIVER is exactly "scrcpy"; the external scrcpy program drives the stream.
    bool legacyScrcpy = false;
    // The adb executable, handed to the scrcpy program.
    std::optional<std::string> adbPath;
    // The host adb service of the built-in driver.
    std::shared_ptr<ADBServing> adb;
    // The stream server file the built-in driver pushes; none: looked up at every check.
    std::optional<std::string> serverFile;
};

// What the built-in driver needs beyond the selection, and the runner of the scrcpy program.
struct StreamDriverServices {
    Preferences* preferences = nullptr;
    std::shared_ptr<PlayerSurfaceFactory> surfaces;
    std::shared_ptr<CommandRunning> runner;
    NativeStreamManager::Options nativeOptions{};
};

// The legacy ScrcpyManager (pinned to ScrcpyPin's version) when the selection asks for it and
// adb's path is known; the built-in NativeStreamManager otherwise. Throws std::invalid_argument
// when the chosen driver lacks what it needs (no runner for the legacy one; no adb service, no
// preferences or no surface factory for the built-in one).
std::shared_ptr<StreamManaging> makeStreamDriver(const StreamDriverSelection& selection,
                                                 const StreamDriverServices& services);

}  // namespace vantle
