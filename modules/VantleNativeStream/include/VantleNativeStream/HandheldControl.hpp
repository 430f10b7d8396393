#pragma once

#include <array>
#include <optional>
#include <string_view>

#include "VantleNativeStream/Keymap.hpp"

namespace vantle {

// The sixteen physical controls of a generic handheld, as the controls pane and the handheld
// preview draw them.
enum class HandheldControl {
    triggerL,
    triggerR,
    shoulderL,
    shoulderR,
    leftStick,
    rightStick,
    dpadUp,
    dpadDown,
    dpadLeft,
    dpadRight,
    buttonA,
    buttonB,
    buttonX,
    buttonY,
    start,
    select,
};

inline constexpr std::array<HandheldControl, 16> allHandheldControls{
    HandheldControl::triggerL,  HandheldControl::triggerR,  HandheldControl::shoulderL, HandheldControl::shoulderR,
    HandheldControl::leftStick, HandheldControl::rightStick, HandheldControl::dpadUp,   HandheldControl::dpadDown,
    HandheldControl::dpadLeft,  HandheldControl::dpadRight, HandheldControl::buttonA,   HandheldControl::buttonB,
    HandheldControl::buttonX,   HandheldControl::buttonY,   HandheldControl::start,     HandheldControl::select,
};

// The four d-pad controls: up, down, left, right.
inline constexpr std::array<HandheldControl, 4> dpadDirections{
    HandheldControl::dpadUp, HandheldControl::dpadDown, HandheldControl::dpadLeft, HandheldControl::dpadRight};

// The control of the same name as a key-map action; none for `back` and `escape`.
std::optional<HandheldControl> handheldControl(Keymap::Action action);
// The key-map action of the same name; none for the two sticks.
std::optional<Keymap::Action> keymapAction(HandheldControl control);

std::string_view bindingTitle(HandheldControl control);
std::string_view detectedLabel(HandheldControl control);
std::string_view help(HandheldControl control);

}  // namespace vantle
