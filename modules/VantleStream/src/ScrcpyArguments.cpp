/*
 * Turns a serial, a stream profile, an input mode and an optional title into the argument list for
 * one scrcpy run.
 */
#include "VantleStream/ScrcpyArguments.hpp"

namespace vantle {

std::vector<std::string> ScrcpyArguments::build(const std::string& serial, StreamProfile profile, InputMode mode,
                                                const std::optional<std::string>& windowTitle) {
    std::vector<std::string> arguments = {
        "-s",          serial,
        "--max-size",  std::to_string(maxSize(profile)),
        "--video-bit-rate", std::string(videoBitRate(profile)),
        "--max-fps",   "60",
        "--turn-screen-off",
        "--mouse=disabled",
    };
    // One input path is switched on and the other off: handheldControls takes the keyboard through
    // the SDK, any other mode takes a UHID gamepad.
    if (mode == InputMode::handheldControls) {
        arguments.insert(arguments.end(), {"--keyboard=sdk", "--gamepad=disabled"});
    } else {
        arguments.insert(arguments.end(), {"--keyboard=disabled", "--gamepad=uhid"});
    }
    arguments.emplace_back("--no-clipboard-autosync");
    if (windowTitle) arguments.insert(arguments.end(), {"--window-title", *windowTitle});
    return arguments;
}

}  // namespace vantle
