#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "VantleLaunch/RetroArchConfig.hpp"
#include "VantleModels/GameKeys.hpp"

// RetroArch's player 1 keyboard binds as its Android input driver reads them. A key event from
// Android's virtual keyboard (the stream server's injected keys) comes from a keyboard-only device,
// which RetroArch registers as a keyboard: the event's key code is set on its keyboard row, and
// player 1's joypad buttons read that row through each bind's key (`input_player1_a = "x"`) and its
// Android keyboard map. Android's gamepad key codes (KEYCODE_BUTTON_*) are not in that map, so they
// reach no button; the keys the binds name do.
namespace vantle::RetroArchKeyBinds {

// The Android key code RetroArch's Android keyboard map gives the key a bind names: a single letter,
// or one of RetroArch's key names ("enter", "rshift", "up", "num1", …, any case). None for "nul", an
// unknown name, or a key the map lacks (RetroArch then reads no key event as it).
std::optional<std::int32_t> androidKeycode(std::string_view keyName);

// Player 1's buttons as key codes: the binds of `config` (its first entry of each
// `input_player1_<button>`), RetroArch's defaults where it has none or there is no configuration
// (z, a, right Shift, Enter, the arrows, x, s, q, w; no key for L2, R2, L3, R3). The guide button has
// no player bind.
GameKeys playerOne(const RetroArchConfig* config);

}  // namespace vantle::RetroArchKeyBinds
