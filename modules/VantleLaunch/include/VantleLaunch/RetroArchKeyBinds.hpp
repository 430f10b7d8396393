#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "VantleADB/ADBClientProtocol.hpp"
#include "VantleLaunch/RetroArchConfig.hpp"
#include "VantleModels/GameKeys.hpp"

// RetroArch's player 1 keyboard binds as its Android input driver reads them. A key event from
// Android's virtual keyboard (the stream server's injected keys) comes from a keyboard-only device,
// which RetroArch registers as a keyboard: the event's key code is set on its keyboard row, and
// player 1's joypad buttons read that row through each bind's key (`input_player1_a = "x"`) and its
// Android keyboard map. Android's gamepad key codes (KEYCODE_BUTTON_*) are not in that map, so they
// reach no button; the keys the binds name do.
//
// The map changed between releases (input/input_keymaps.c, rarch_key_map_android): up to 1.21 it
// read the left Shift key's code (59) as right Shift and the right one's (60) as left Shift, fixed by
// "Minor Android keymap fixes" (PR #18045, in 1.22.0); before 1.19.0 it read Delete from
// AKEYCODE_DEL (67, Backspace's code) rather than AKEYCODE_FORWARD_DEL (112), changed with "Add
// support for multimedia keys" (PR #16502). A bind of right Shift (Select's default) is thus read
// from another key code on a RetroArch before 1.22.
namespace vantle::RetroArchKeyBinds {

// A RetroArch release as its Android package names it (versionName "1.21.0", a nightly's
// "1.22.0_GIT") or its VERSION network command answers it.
struct Version {
    int major = 0;
    int minor = 0;
    int patch = 0;
    // "1.21.0", "1.21", "v1.22.2_GIT", "1.21.0\n": none for a text that does not start with two
    // numbers joined by a dot.
    static std::optional<Version> parse(std::string_view text);
    std::string text() const;
    auto operator<=>(const Version&) const = default;
};

// The Android key code the Android keyboard map of RetroArch `version` gives the key a bind names: a
// single letter, or one of RetroArch's key names ("enter", "rshift", "up", "num1", …, any case). None
// for "nul", an unknown name, or a key the map lacks (RetroArch then reads no key event as it). An
// unknown version reads as the newest map.
std::optional<std::int32_t> androidKeycode(std::string_view keyName, std::optional<Version> version = std::nullopt);

// Player 1's buttons as the key codes RetroArch `version` reads them from: the binds of `config` (its
// first entry of each `input_player1_<button>`), RetroArch's defaults where it has none or there is
// no configuration (z, a, right Shift, Enter, the arrows, x, s, q, w; no key for L2, R2, L3, R3). The
// guide button has no player bind.
GameKeys playerOne(const RetroArchConfig* config, std::optional<Version> version = std::nullopt);

// The version of RetroArch package `package` installed on the handheld: its versionName as the
// package manager says it (`pm dump`). None when the package is not there, names no version the
// way RetroArch does, or the handheld does not answer.
std::optional<Version> installedVersion(ADBClientProtocol& client, const std::string& package, std::stop_token stop = {});

}  // namespace vantle::RetroArchKeyBinds
