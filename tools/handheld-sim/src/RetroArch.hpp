#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "Sim.hpp"

namespace sim {

// One setting of a RetroArch configuration file as RetroArch reads it: the first entry of the key,
// following `#include` lines where they stand (up to 8 deep); quotes taken off.
std::optional<std::string> retroArchSetting(const fs::path& file, const std::string& key, int depth = 0);
// The running RetroArch task (of `retroarch.package`, else any package named like RetroArch).
const Json* runningRetroArch(const Json& state);
// The configuration the running task read: the file of its CONFIGFILE extra, else its package's own
// retroarch.cfg.
std::string retroArchConfigOf(const Json& task);

// The version of the RetroArch the handheld runs: `retroarch.version`, 1.14.0 when unset. Its VERSION
// network command and its package's versionName say it, and its Android key map is that release's.
std::string retroArchVersion(const Json& state);
// Player 1's joypad buttons (named as in `input_player1_<name>`: "a", "b", "l", "up", …) that a key
// event of this Android key code from a keyboard device sets in RetroArch `version`, with the binds
// of `config` (RetroArch's defaults where unset).
std::vector<std::string> retroArchPlayerOneButtons(const std::string& config, std::int32_t keycode,
                                                   const std::string& version);
// RetroArch's side of a key event from Android's virtual keyboard (the stream server's injected
// keys): while RetroArch runs, the player 1 buttons the event sets are held or let go in
// `retroarch.player1.held`, and each press is counted in `retroarch.player1.presses`.
void retroArchTakeKey(const Device& device, std::int32_t keycode, bool down);

}  // namespace sim
