#pragma once

#include <cstdint>
#include <set>

#include "VantleNativeStream/Keymap.hpp"
#include "VantleNativeStream/ScrcpyWire.hpp"

// Folds the actions of the keys held on the keyboard into the game controller's last report, giving
// the one report the handheld's virtual gamepad receives.
namespace vantle::GamepadInputMixer {

// Buttons: the controller's bits plus those of the held button actions. Hat: per direction, on when
// the controller's hat has it or its key is held; opposite directions cancel per axis, the other axis
// stays. Analog triggers: all the way while a trigger's key is held, else the controller's. Sticks:
// the controller's, unchanged. `back` and `escape` are ignored.
ScrcpyWire::GamepadReport report(const std::set<Keymap::Action>& keys, const ScrcpyWire::GamepadReport& controller);

// The four directions of a hat position (1 to 8 clockwise from up); none for 0 or any value above 8.
struct HatDirections {
    bool up = false;
    bool down = false;
    bool left = false;
    bool right = false;
    bool operator==(const HatDirections&) const = default;
};
HatDirections directions(std::uint8_t hat);
// The hat position of at most one vertical and one horizontal direction; 0 when neither.
std::uint8_t hatPosition(bool up, bool down, bool left, bool right);

}  // namespace vantle::GamepadInputMixer
