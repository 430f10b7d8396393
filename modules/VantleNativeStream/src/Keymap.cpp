/*
 * Keeps which Mac key drives each action and translates both ways, from an action to its key and
 * from a pressed key to its action. A fixed table gives each action its stored name, label,
 * default key and the control it works. Lookups read the preferences on each call and keep no
 * copy, so a new binding counts at once. An entry has three states: absent means the default key,
 * a key code replaces that default, and the unassigned value means no key.
 */
#include "VantleNativeStream/Keymap.hpp"

#include <cstddef>

#include "VantleNativeStream/ScrcpyWire.hpp"

namespace vantle::Keymap {

namespace {

using Button = ScrcpyWire::GamepadReport::Button;
using HatPosition = ScrcpyWire::GamepadReport::Hat;
using Keycode = ScrcpyWire::ControlMessage::Keycode;

// rawValue is part of the preference key, so changing one leaves the saved binding unread and the
// action goes back to its default.
struct ActionInfo {
    std::string_view rawValue;
    std::string_view label;
    std::uint16_t defaultCode;
    Control control;
};

// In declaration order of Action.
const std::array<ActionInfo, 16> actionTable{{
    {"dpadUp", "D-pad Up", 126, Hat{HatPosition::up}},
    {"dpadDown", "D-pad Down", 125, Hat{HatPosition::down}},
    {"dpadLeft", "D-pad Left", 123, Hat{HatPosition::left}},
    {"dpadRight", "D-pad Right", 124, Hat{HatPosition::right}},
    {"buttonA", "A (confirm)", 7, PadButton{Button::a}},
    {"buttonB", "B (cancel)", 6, PadButton{Button::b}},
    {"buttonX", "X", 1, PadButton{Button::x}},
    {"buttonY", "Y", 0, PadButton{Button::y}},
    {"shoulderL", "Left shoulder", 12, PadButton{Button::l1}},
    {"shoulderR", "Right shoulder", 14, PadButton{Button::r1}},
    {"triggerL", "Left trigger", 15, PadTrigger{PadTrigger::Side::left}},
    {"triggerR", "Right trigger", 17, PadTrigger{PadTrigger::Side::right}},
    {"start", "Start", 36, PadButton{Button::start}},
    {"select", "Select", 49, PadButton{Button::select}},
    {"back", "Android back", 51, AndroidKeycode{Keycode::back}},
    {"escape", "Pause menu", 53, AndroidKeycode{Keycode::escape}},
}};

// The enum value is the row number, so a new action needs its row at the same position in the
// table.
const ActionInfo& info(Action action) { return actionTable[static_cast<std::size_t>(action)]; }

// The stored binding of an action, when there is one that is a key code or the "no key" value.
// Only this file writes the entries, always in range; an integer outside 0…65535 counts as absent,
// as does an entry that does not read as an integer.
std::optional<std::uint16_t> storedCode(Action action, const Preferences& defaults) {
    const auto stored = defaults.integer(preferenceKey(action));
    if (!stored || *stored < 0 || *stored > 65535) return std::nullopt;
    return static_cast<std::uint16_t>(*stored);
}

struct KeyLegend {
    std::uint16_t code;
    std::string_view name;
};

const KeyLegend keyLegends[] = {
    {0, "A"},          {1, "S"},          {2, "D"},          {3, "F"},         {4, "H"},           {5, "G"},
    {6, "Z"},          {7, "X"},          {8, "C"},          {9, "V"},         {11, "B"},          {12, "Q"},
    {13, "W"},         {14, "E"},         {15, "R"},         {16, "Y"},        {17, "T"},          {18, "1"},
    {19, "2"},         {20, "3"},         {21, "4"},         {22, "6"},        {23, "5"},          {24, "="},
    {25, "9"},         {26, "7"},         {27, "-"},         {28, "8"},        {29, "0"},          {30, "]"},
    {31, "O"},         {32, "U"},         {33, "["},         {34, "I"},        {35, "P"},          {37, "L"},
    {38, "J"},         {39, "'"},         {40, "K"},         {41, ";"},        {42, "\\"},         {43, ","},
    {44, "/"},         {45, "N"},         {46, "M"},         {47, "."},        {50, "`"},          {36, "↩ Return"},
    {48, "⇥ Tab"},     {49, "Space"},     {51, "⌫ Delete"},  {53, "⎋ Esc"},    {76, "⌤ Enter"},    {115, "↖ Home"},
    {116, "⇞ PgUp"},   {117, "⌦ FwdDel"}, {119, "↘ End"},    {121, "⇟ PgDn"},  {123, "←"},         {124, "→"},
    {125, "↓"},        {126, "↑"},        {122, "F1"},       {120, "F2"},      {99, "F3"},         {118, "F4"},
    {96, "F5"},        {97, "F6"},        {98, "F7"},        {100, "F8"},      {101, "F9"},        {109, "F10"},
    {103, "F11"},      {111, "F12"},      {105, "F13"},      {107, "F14"},     {113, "F15"},
};

}  // namespace

std::string_view toStoredText(Action action) { return info(action).rawValue; }

std::optional<Action> fromStoredText(std::string_view text) {
    for (Action action : allActions) {
        if (info(action).rawValue == text) return action;
    }
    return std::nullopt;
}

std::string_view label(Action action) { return info(action).label; }
Control control(Action action) { return info(action).control; }
std::uint16_t defaultMacKeyCode(Action action) { return info(action).defaultCode; }

std::string preferenceKey(Action action) { return "vantle.keymap." + std::string(toStoredText(action)); }

// With nothing stored, dpadUp gives 126; with the unassigned value stored it gives that value,
// since value_or() falls back just on an absent entry.
std::uint16_t macKeyCode(Action action, const Preferences& defaults) {
    return storedCode(action, defaults).value_or(defaultMacKeyCode(action));
}

// Without a code the entry is removed, which brings the default back rather than leaving the
// action without a key.
void setMacKeyCode(std::optional<std::uint16_t> code, Action action, Preferences& defaults) {
    if (code) {
        defaults.setInteger(preferenceKey(action), *code);
    } else {
        defaults.remove(preferenceKey(action));
    }
}

// Stores a value instead of removing the entry, because an absent entry would read as the default
// key.
void unassignMacKeyCode(Action action, Preferences& defaults) {
    defaults.setInteger(preferenceKey(action), unassigned);
}

std::optional<Action> action(std::uint16_t macKeyCode, const Preferences& defaults) {
    // Actions without a key read as this same value, so the search would otherwise return the
    // first of them.
    if (macKeyCode == unassigned) return std::nullopt;
    for (Action candidate : allActions) {
        // The Keymap:: prefix is needed because the parameter hides the function of the same name.
        // When two actions share a key, the first in allActions wins.
        if (Keymap::macKeyCode(candidate, defaults) == macKeyCode) return candidate;
    }
    return std::nullopt;
}

std::string keyName(std::uint16_t macKeyCode) {
    if (macKeyCode == unassigned) return "Unassigned";
    // Code 49 gives "Space"; 10 has no row and comes out as "key 10".
    for (const KeyLegend& legend : keyLegends) {
        if (legend.code == macKeyCode) return std::string(legend.name);
    }
    return "key " + std::to_string(macKeyCode);
}

}  // namespace vantle::Keymap
