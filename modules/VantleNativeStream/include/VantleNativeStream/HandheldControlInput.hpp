#pragma once

#include <set>

#include "VantleNativeStream/HandheldControl.hpp"

// The thresholds at which an analog reading of a game controller counts as pressed, shared by the
// controller bridge and the controls pane. Values are in the controller's own scale: triggers 0 to 1,
// sticks and d-pad axes -1 to 1 with up positive.
namespace vantle::HandheldControlInput {

inline constexpr float triggerEngaged = 0.5f;
inline constexpr float stickEngaged = 0.4f;
inline constexpr float dpadEngaged = 0.5f;

// At or above triggerEngaged.
bool triggerDown(float value);
// A deflection whose length is at least stickEngaged (compared squared, in single precision).
bool stickDown(float x, float y);
// The d-pad controls a pair of axes engages: at most one horizontal and one vertical.
std::set<HandheldControl> dpadAxes(float x, float y);

}  // namespace vantle::HandheldControlInput
