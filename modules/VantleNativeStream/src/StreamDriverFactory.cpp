/*
 * Chooses between the scrcpy driver and the built-in one, and throws invalid_argument when the
 * chosen one lacks something it needs.
 */
#include "VantleNativeStream/StreamDriverFactory.hpp"

#include <stdexcept>

#include "VantleStream/ScrcpyEncoderGate.hpp"
#include "VantleStream/ScrcpyManager.hpp"

namespace vantle {

std::shared_ptr<StreamManaging> makeStreamDriver(const StreamDriverSelection& selection,
                                                 const StreamDriverServices& services) {
    // Without an adbPath, the legacy choice falls through to the built-in driver.
    if (selection.legacyScrcpy && selection.adbPath) {
        if (!services.runner) throw std::invalid_argument("the scrcpy stream driver needs a process runner");
        return std::make_shared<ScrcpyManager>(ScrcpyPin::expectedVersion, selection.adbPath, services.runner);
    }
    if (!selection.adb || !services.preferences || !services.surfaces)
        throw std::invalid_argument("the built-in stream driver needs the adb service, preferences and a game window");
    // Edits a copy, as services is const; a chosen server file must go into both the manager's and
    // the sessions' options.
    auto options = services.nativeOptions;
    if (selection.serverFile) {
        options.serverPath = selection.serverFile;
        options.sessionOptions.serverPath = selection.serverFile;
    }
    return NativeStreamManager::create(selection.adb, *services.preferences, services.surfaces, options);
}

}  // namespace vantle
