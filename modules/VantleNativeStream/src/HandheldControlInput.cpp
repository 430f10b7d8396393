/*
 * Turns analogue trigger, stick and D-pad readings into pressed states; a value exactly on its
 * threshold counts as pressed.
 */
#include "VantleNativeStream/HandheldControlInput.hpp"

namespace vantle::HandheldControlInput {

bool triggerDown(float value) { return value >= triggerEngaged; }

// Compares squared lengths, so direction does not matter and no square root is needed.
bool stickDown(float x, float y) {
    // Each product rounded to single precision on its own, as the thresholds are defined.
    const float xx = x * x;
    const float yy = y * y;
    const float sum = xx + yy;
    const float engagedSquared = stickEngaged * stickEngaged;
    return sum >= engagedSquared;
}

// The axes are tested separately, so a diagonal yields two directions; positive y is up.
std::set<HandheldControl> dpadAxes(float x, float y) {
    std::set<HandheldControl> pressed;
    if (x <= -dpadEngaged) pressed.insert(HandheldControl::dpadLeft);
    if (x >= dpadEngaged) pressed.insert(HandheldControl::dpadRight);
    if (y >= dpadEngaged) pressed.insert(HandheldControl::dpadUp);
    if (y <= -dpadEngaged) pressed.insert(HandheldControl::dpadDown);
    return pressed;
}

}  // namespace vantle::HandheldControlInput
