// What a display of the simulated handheld shows: the stream server draws it into its video and
// screencap into its pictures, so both show the same thing.
#pragma once

#include "Sim.hpp"

#include <string>

namespace sim {

// The label of a display: the game of its top task (the ROM or data file's name without its
// extension), else the top task's package, else the home screen's package on display 0.
std::string displayLabel(const Json& state, int displayId);

// Whether a display shows a black screen: its top task has `"blackScreen": true` (a game between
// two scenes, an emulator fading out as it closes its content).
bool displayIsBlack(const Json& state, int displayId);

}  // namespace sim
