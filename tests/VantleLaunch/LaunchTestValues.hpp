#pragma once

// Small values the launch tests build again and again.

#include <string>

#include "VantleLaunch/HandheldLaunchError.hpp"
#include "VantleModels/Records.hpp"

namespace vantle::testsupport {

inline Game gameAt(std::string rom, GameSystem system) {
    Game game;
    game.id = 1;
    game.system = system;
    game.romPathOrURI = std::move(rom);
    return game;
}

// The message of the HandheldLaunchError that `f` throws, or "(no error)".
template <typename F>
std::string resolverFailure(F&& f) {
    try {
        f();
    } catch (const HandheldLaunchError& error) {
        return error.message();
    }
    return "(no error)";
}

}  // namespace vantle::testsupport
