/*
 * Looks up facts about a game system and infers a system from a file extension. The lookups go
 * through gameSystemInfo, which uses the enum value as an index into gameSystemTable; the
 * compile-time check of the table's order is what makes that index land on the right row. The
 * inference is a separate linear search of inferenceTable and does not consult the extensions
 * listed in gameSystemTable, so a new extension may have to be added in both places.
 */
#include "VantleModels/GameSystem.hpp"

#include <utility>

#include "VantleSupport/Text.hpp"

namespace vantle {

namespace {

// Which system an extension is taken for when only the extension is known. Order matters: the
// first row that lists an extension decides it.
constexpr std::pair<std::string_view, GameSystem> inferenceTable[] = {
    {"gb", GameSystem::gb},
    {"gbc", GameSystem::gbc},
    {"gba", GameSystem::gba},
    {"agb", GameSystem::gba},
    {"nes", GameSystem::nes},
    {"fds", GameSystem::nes},
    {"unf", GameSystem::nes},
    {"smc", GameSystem::snes},
    {"sfc", GameSystem::snes},
    {"swc", GameSystem::snes},
    {"fig", GameSystem::snes},
    {"md", GameSystem::genesis},
    {"gen", GameSystem::genesis},
    {"smd", GameSystem::genesis},
    {"68k", GameSystem::genesis},
    {"sms", GameSystem::mastersystem},
    {"gg", GameSystem::gamegear},
    {"n64", GameSystem::n64},
    {"z64", GameSystem::n64},
    {"v64", GameSystem::n64},
    {"gcm", GameSystem::gamecube},
    {"gcz", GameSystem::gamecube},
    {"tgc", GameSystem::gamecube},
    {"wbfs", GameSystem::wii},
    {"wad", GameSystem::wii},
    {"wia", GameSystem::wii},
    {"rvz", GameSystem::gamecube},
    {"nds", GameSystem::nds},
    {"dsi", GameSystem::nds},
    {"3ds", GameSystem::threeds},
    {"cia", GameSystem::threeds},
    {"cci", GameSystem::threeds},
    {"cxi", GameSystem::threeds},
    {"nsp", GameSystem::nintendoSwitch},
    {"xci", GameSystem::nintendoSwitch},
    {"nro", GameSystem::nintendoSwitch},
    {"pbp", GameSystem::ps1},
    {"pce", GameSystem::tg16},
    {"sgx", GameSystem::tg16},
    {"vb", GameSystem::vb},
    {"vboy", GameSystem::vb},
    {"ws", GameSystem::wonderswan},
    {"wsc", GameSystem::wonderswan},
    {"ngp", GameSystem::ngp},
    {"ngc", GameSystem::ngp},
    {"a26", GameSystem::atari2600},
    {"mx1", GameSystem::msx},
    {"mx2", GameSystem::msx},
};
// Update this count together with the rows, so that no row is added or dropped unnoticed.
// Extensions are written in lowercase and without a dot, because inferGameSystem compares them
// with lowercased input.
static_assert(std::size(inferenceTable) == 48);

// Row i must describe the system whose enum value is i. The check runs at compile time, so a
// misplaced row breaks the build instead of handing out another system's data.
constexpr bool tableIsInDeclaredOrder() {
    for (std::size_t i = 0; i < gameSystemTable.size(); ++i) {
        if (static_cast<std::size_t>(gameSystemTable[i].system) != i) return false;
    }
    return true;
}
static_assert(tableIsInDeclaredOrder(), "the system table must list the systems in declared order");

}  // namespace

// The index is not range-checked, so system must be a declared value that has a row in the table.
// The reference points into the constant table and does not expire.
const GameSystemInfo& gameSystemInfo(GameSystem system) {
    return gameSystemTable[static_cast<std::size_t>(system)];
}

std::string_view displayName(GameSystem system) { return gameSystemInfo(system).displayName; }

std::vector<std::string> romExtensions(GameSystem system) {
    std::vector<std::string> extensions;
    for (auto extension : gameSystemInfo(system).romExtensions) {
        // Empty entries in a row carry no extension and are skipped; the rest keep their table
        // order.
        if (!extension.empty()) extensions.emplace_back(extension);
    }
    return extensions;
}

bool acceptsDiscImages(GameSystem system) { return gameSystemInfo(system).acceptsDiscImages; }

std::optional<std::string> virtualDisplaySize(GameSystem system) {
    auto size = gameSystemInfo(system).virtualDisplaySize;
    // An empty text in the table means that the system has no size of its own.
    if (size.empty()) return std::nullopt;
    return std::string(size);
}

double boxArtAspect(GameSystem system) { return gameSystemInfo(system).boxArtAspect; }

// The asset name is derived from the stored text, so changing a stored text also changes the icon
// that is asked for.
std::string iconAssetName(GameSystem system) { return "sys-" + std::string(gameSystemInfo(system).storedText); }

std::string_view symbolName(GameSystem system) { return gameSystemInfo(system).symbolName; }

PlaceholderColors placeholderColors(GameSystem system) { return gameSystemInfo(system).placeholderColors; }

GameSystem inferGameSystem(std::string_view fileExtension) {
    // Case is evened out here, so "SFC" becomes "sfc" and gives snes. An extension in no row gives
    // unknown.
    const std::string lowered = text::lowercased(fileExtension);
    for (const auto& [extension, system] : inferenceTable) {
        if (extension == lowered) return system;
    }
    return GameSystem::unknown;
}

// Sorts by display name, not by enum value, so two systems with equal display names would count as
// one key in an ordered set or map.
bool operator<(GameSystem a, GameSystem b) {
    // UTF-8 byte order is Unicode scalar order.
    return gameSystemInfo(a).displayName < gameSystemInfo(b).displayName;
}

}  // namespace vantle
