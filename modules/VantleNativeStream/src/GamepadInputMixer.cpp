/*
 * Merges held keys into a controller's report, so both can drive the same virtual pad. Hat
 * positions are split into four directions, combined, then encoded again, because their numbers
 * cannot simply be joined.
 */
#include "VantleNativeStream/GamepadInputMixer.hpp"

#include <algorithm>
#include <variant>

namespace vantle::GamepadInputMixer {

// Positions run clockwise from 1 for up to 8 for up-left; 0 sets no direction. Position 2 sets
// both up and right.
HatDirections directions(std::uint8_t hat) {
    HatDirections d;
    d.up = hat == 8 || hat == 1 || hat == 2;
    d.right = hat == 2 || hat == 3 || hat == 4;
    d.down = hat == 4 || hat == 5 || hat == 6;
    d.left = hat == 6 || hat == 7 || hat == 8;
    return d;
}

// Opposite directions cancel before encoding: up, down and right together give 3, plain right.
std::uint8_t hatPosition(bool up, bool down, bool left, bool right) {
    if (up && down) up = down = false;
    if (left && right) left = right = false;
    if (up) return right ? 2 : left ? 8 : 1;
    if (down) return right ? 4 : left ? 6 : 5;
    if (right) return 3;
    if (left) return 7;
    return 0;
}

ScrcpyWire::GamepadReport report(const std::set<Keymap::Action>& keys, const ScrcpyWire::GamepadReport& controller) {
    ScrcpyWire::GamepadReport mixed = controller;
    HatDirections hat = directions(controller.hat);
    for (Keymap::Action action : keys) {
        const Keymap::Control control = Keymap::control(action);
        if (const auto* button = std::get_if<Keymap::PadButton>(&control)) {
            mixed.buttons |= button->bit;
        } else if (const auto* trigger = std::get_if<Keymap::PadTrigger>(&control)) {
            // A key pulls its trigger all the way; the controller's own travel is never less.
            auto& travel = trigger->side == Keymap::PadTrigger::Side::left ? mixed.lt : mixed.rt;
            travel = std::max(travel, ScrcpyWire::GamepadReport::triggerMax);
        } else if (const auto* position = std::get_if<Keymap::Hat>(&control)) {
            // Controller hat 1 with a key for hat 3 ends as 2, up-right.
            const HatDirections held = directions(position->position);
            hat.up = hat.up || held.up;
            hat.down = hat.down || held.down;
            hat.left = hat.left || held.left;
            hat.right = hat.right || held.right;
        }
    }
    mixed.hat = hatPosition(hat.up, hat.down, hat.left, hat.right);
    return mixed;
}

}  // namespace vantle::GamepadInputMixer
