#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "VantleModels/StoredText.hpp"

namespace vantle {

// The game systems the library knows, in declared order. Stored as the case name (stored text).
enum class GameSystem {
    gb,
    gbc,
    gba,
    nes,
    snes,
    genesis,
    mastersystem,
    gamegear,
    segacd,
    saturn,
    dreamcast,
    n64,
    gamecube,
    wii,
    nds,
    threeds,
    nintendoSwitch,
    ps1,
    ps2,
    psp,
    tg16,
    vb,
    wonderswan,
    ngp,
    atari2600,
    msx,
    dos,
    neogeo,
    arcade,
    unknown,
};

// A colour as red, green, blue from 0 to 1.
struct RGBColor {
    double red = 0;
    double green = 0;
    double blue = 0;
    bool operator==(const RGBColor&) const = default;
};

struct PlaceholderColors {
    RGBColor start;
    RGBColor end;
    bool operator==(const PlaceholderColors&) const = default;
};

// One row of the system table: everything the rest of the system knows per game system.
struct GameSystemInfo {
    GameSystem system;
    std::string_view storedText;
    std::string_view displayName;
    std::array<std::string_view, 6> romExtensions;  // in order; unused slots are empty
    bool acceptsDiscImages;
    std::string_view virtualDisplaySize;  // "<width>x<height>"; empty for none
    double boxArtAspect;
    std::string_view symbolName;
    PlaceholderColors placeholderColors;
};

namespace detail {
inline constexpr PlaceholderColors sharedPlaceholder{{0.2, 0.22, 0.28}, {0.12, 0.14, 0.18}};
}

// The one table of game systems, in declared order.
inline constexpr std::array<GameSystemInfo, 30> gameSystemTable{{
    {GameSystem::gb, "gb", "GB", {"gb"}, false, "1280x1152", 1.0, "rectangle.portrait",
     {{0.28, 0.36, 0.16}, {0.18, 0.24, 0.14}}},
    {GameSystem::gbc, "gbc", "GBC", {"gbc", "gb"}, false, "1280x1152", 1.0, "rectangle.portrait.fill",
     {{0.08, 0.36, 0.38}, {0.1, 0.22, 0.3}}},
    {GameSystem::gba, "gba", "GBA", {"gba", "agb", "bin"}, false, "1440x960", 1.1, "rectangle",
     {{0.16, 0.16, 0.42}, {0.22, 0.14, 0.36}}},
    {GameSystem::nes, "nes", "NES", {"nes", "fds", "unf"}, false, "1440x1080", 0.72, "dpad",
     {{0.55, 0.14, 0.16}, {0.36, 0.36, 0.38}}},
    {GameSystem::snes, "snes", "SNES", {"smc", "sfc", "swc", "fig"}, false, "1440x1080", 1.39, "dpad.fill",
     {{0.28, 0.18, 0.42}, {0.38, 0.38, 0.42}}},
    {GameSystem::genesis, "genesis", "Genesis", {"md", "gen", "smd", "bin", "68k"}, false, "1440x1080", 0.7,
     "arcade.stick.console", {{0.08, 0.14, 0.32}, {0.55, 0.12, 0.14}}},
    {GameSystem::mastersystem, "mastersystem", "Master System", {"sms"}, false, "1440x1080", 0.7, "arcade.stick",
     detail::sharedPlaceholder},
    {GameSystem::gamegear, "gamegear", "Game Gear", {"gg"}, false, "1440x1080", 0.72, "ipod",
     detail::sharedPlaceholder},
    {GameSystem::segacd, "segacd", "Sega CD", {"cue", "chd", "iso", "m3u"}, true, "1440x1080", 0.7, "opticaldisc",
     detail::sharedPlaceholder},
    {GameSystem::saturn, "saturn", "Saturn", {"cue", "chd", "iso", "mds"}, true, "1440x1080", 0.72,
     "opticaldisc.fill", detail::sharedPlaceholder},
    {GameSystem::dreamcast, "dreamcast", "Dreamcast", {"cdi", "gdi", "chd", "iso"}, true, "1920x1080", 0.7,
     "arcade.stick.console.fill", detail::sharedPlaceholder},
    {GameSystem::n64, "n64", "N64", {"n64", "z64", "v64"}, false, "1440x1080", 0.7, "gamecontroller",
     detail::sharedPlaceholder},
    {GameSystem::gamecube, "gamecube", "GameCube", {"iso", "gcm", "gcz", "ciso", "rvz", "tgc"}, true, "1920x1080",
     0.7, "cube", {{0.1, 0.22, 0.48}, {0.72, 0.55, 0.12}}},
    {GameSystem::wii, "wii", "Wii", {"iso", "wbfs", "rvz", "gcz", "wad", "wia"}, true, "1920x1080", 0.7,
     "gamecontroller.fill", {{0.12, 0.28, 0.48}, {0.72, 0.72, 0.76}}},
    {GameSystem::nds, "nds", "DS", {"nds", "dsi"}, false, "1536x1152", 1.15, "rectangle.split.2x1",
     detail::sharedPlaceholder},
    {GameSystem::threeds, "threeds", "3DS", {"3ds", "cia", "cci", "cxi"}, false, "1536x1152", 1.15,
     "rectangle.split.2x1.fill", detail::sharedPlaceholder},
    {GameSystem::nintendoSwitch, "nintendoSwitch", "Switch", {"nsp", "xci", "nro"}, false, "1920x1080", 0.72,
     "gamecontroller.fill", detail::sharedPlaceholder},
    {GameSystem::ps1, "ps1", "PlayStation", {"cue", "chd", "pbp", "iso", "m3u"}, true, "1440x1080", 0.7,
     "opticaldisc", detail::sharedPlaceholder},
    {GameSystem::ps2, "ps2", "PS2", {"iso", "chd", "cso", "bin", "gz"}, true, "1920x1080", 0.7, "opticaldisc.fill",
     {{0.08, 0.18, 0.42}, {0.1, 0.1, 0.18}}},
    {GameSystem::psp, "psp", "PSP", {"iso", "cso", "pbp", "chd", "prx"}, true, "1440x1080", 0.7, "ipad",
     {{0.1, 0.18, 0.32}, {0.08, 0.1, 0.16}}},
    {GameSystem::tg16, "tg16", "TurboGrafx-16", {"pce", "sgx", "cue", "chd"}, true, "1440x1080", 0.72, "tv",
     detail::sharedPlaceholder},
    {GameSystem::vb, "vb", "Virtual Boy", {"vb", "vboy"}, false, "1440x1080", 0.72, "eyeglasses",
     detail::sharedPlaceholder},
    {GameSystem::wonderswan, "wonderswan", "WonderSwan", {"ws", "wsc"}, false, "1440x1080", 0.72, "memorychip",
     detail::sharedPlaceholder},
    {GameSystem::ngp, "ngp", "Neo Geo Pocket", {"ngp", "ngc"}, false, "1440x1080", 0.72, "cpu",
     detail::sharedPlaceholder},
    {GameSystem::atari2600, "atari2600", "Atari 2600", {"a26", "bin"}, false, "1440x1080", 0.72, "tv.fill",
     detail::sharedPlaceholder},
    {GameSystem::msx, "msx", "MSX", {"rom", "mx1", "mx2"}, false, "1440x1080", 0.72, "keyboard",
     detail::sharedPlaceholder},
    {GameSystem::dos, "dos", "DOS", {"exe", "com", "bat"}, false, "1440x1080", 0.72, "desktopcomputer",
     detail::sharedPlaceholder},
    {GameSystem::neogeo, "neogeo", "Neo Geo", {"zip", "neo"}, false, "1440x1080", 0.72, "arcade.stick",
     detail::sharedPlaceholder},
    {GameSystem::arcade, "arcade", "Arcade", {"zip"}, false, "1440x1080", 0.72, "arcade.stick.console",
     detail::sharedPlaceholder},
    {GameSystem::unknown, "unknown", "Unknown", {}, false, "", 0.75, "questionmark.square",
     {{0.28, 0.28, 0.3}, {0.18, 0.18, 0.2}}},
}};

template <>
struct StoredTexts<GameSystem> {
    static constexpr auto table = [] {
        std::array<std::pair<GameSystem, std::string_view>, gameSystemTable.size()> pairs{};
        for (std::size_t i = 0; i < gameSystemTable.size(); ++i)
            pairs[i] = {gameSystemTable[i].system, gameSystemTable[i].storedText};
        return pairs;
    }();
};

// The 30 systems in declared order.
inline constexpr auto allGameSystems = allCasesOf<GameSystem>();

// The table row of a system.
const GameSystemInfo& gameSystemInfo(GameSystem system);

std::string_view displayName(GameSystem system);
// Lower-case extensions without the dot, in table order; empty for unknown.
std::vector<std::string> romExtensions(GameSystem system);
bool acceptsDiscImages(GameSystem system);
// "<width>x<height>" of the virtual display made for the system's games; absent for unknown.
std::optional<std::string> virtualDisplaySize(GameSystem system);
// Cover width divided by height.
double boxArtAspect(GameSystem system);
inline constexpr double defaultBoxArtAspect = 0.75;
// "sys-" and the stored text: the name of the system's icon image.
std::string iconAssetName(GameSystem system);
// The fallback glyph drawn when the icon image is missing.
std::string_view symbolName(GameSystem system);
PlaceholderColors placeholderColors(GameSystem system);

// The system a ROM file belongs to, judged from its extension alone (lower-cased, nothing else
// changed: a leading dot or white space makes it unknown). Extensions several systems share are
// inferred only where the inference table names them; everything else is unknown.
GameSystem inferGameSystem(std::string_view fileExtension);

// Systems order by display name, compared by Unicode scalar values (not case-insensitive, not
// the declared order).
bool operator<(GameSystem a, GameSystem b);
inline bool operator>(GameSystem a, GameSystem b) { return b < a; }
inline bool operator<=(GameSystem a, GameSystem b) { return !(b < a); }
inline bool operator>=(GameSystem a, GameSystem b) { return !(a < b); }

}  // namespace vantle
