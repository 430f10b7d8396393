#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "VantleSupport/Preferences.hpp"

// The bindings of keyboard keys to the things a player can do on the handheld while a game streams.
// A binding is a Mac virtual key code (the hardware position of a key, independent of the layout), so
// saved bindings keep their meaning everywhere; LinuxKeyCodes turns the key pressed on this PC into one.
namespace vantle::Keymap {

// The sixteen player actions, in the order every search walks them.
enum class Action {
    dpadUp,
    dpadDown,
    dpadLeft,
    dpadRight,
    buttonA,
    buttonB,
    buttonX,
    buttonY,
    shoulderL,
    shoulderR,
    triggerL,
    triggerR,
    start,
    select,
    back,
    escape,
};

inline constexpr std::array<Action, 16> allActions{
    Action::dpadUp,    Action::dpadDown,  Action::dpadLeft, Action::dpadRight, Action::buttonA,   Action::buttonB,
    Action::buttonX,   Action::buttonY,   Action::shoulderL, Action::shoulderR, Action::triggerL, Action::triggerR,
    Action::start,     Action::select,    Action::back,     Action::escape,
};

// What an action sends: one bit of the gamepad report's buttons, a hat position of the gamepad
// report, an analog trigger of the gamepad report pulled all the way, or an Android key code
// injected as a key event.
struct PadButton {
    std::uint16_t bit = 0;
    bool operator==(const PadButton&) const = default;
};
struct PadTrigger {
    enum class Side { left, right };
    Side side = Side::left;
    bool operator==(const PadTrigger&) const = default;
};
struct Hat {
    std::uint8_t position = 0;
    bool operator==(const Hat&) const = default;
};
struct AndroidKeycode {
    std::int32_t code = 0;
    bool operator==(const AndroidKeycode&) const = default;
};
using Control = std::variant<PadButton, Hat, PadTrigger, AndroidKeycode>;

// The code that means "no key": an action holding it is unbound, and no key event matches it.
inline constexpr std::uint16_t unassigned = 65535;

// The raw value stored and exchanged for an action: the case name.
std::string_view toStoredText(Action action);
std::optional<Action> fromStoredText(std::string_view text);

std::string_view label(Action action);
Control control(Action action);
std::uint16_t defaultMacKeyCode(Action action);
// "vantle.keymap." followed by the action's raw value.
std::string preferenceKey(Action action);

// The effective code of an action: its stored integer when there is one, else its default.
std::uint16_t macKeyCode(Action action, const Preferences& defaults);
// Stores a code for the action; no code removes the entry, so the action returns to its default.
void setMacKeyCode(std::optional<std::uint16_t> code, Action action, Preferences& defaults);
// Stores the "no key" code.
void unassignMacKeyCode(Action action, Preferences& defaults);
// The first action, in declaration order, whose effective code is this key; none for 65535.
std::optional<Action> action(std::uint16_t macKeyCode, const Preferences& defaults);

// The printable name of a key: "Unassigned", a fixed legend, or "key " and the code in decimal.
std::string keyName(std::uint16_t macKeyCode);

}  // namespace vantle::Keymap
