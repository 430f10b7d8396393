/*
 * Pins the per-system tables (stored text, names, extensions, disc support, display size, box art,
 * colours) and the two functions that work across them, extension inference and ordering. Stored
 * text is matched exactly, while inference ignores letter case. Inference is a table of its own:
 * an extension listed by romExtensions may still infer to unknown or to another system. Comparison
 * goes by display name, which also decides how sorted containers of GameSystem behave.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "VantleModels/GameSystem.hpp"

using namespace vantle;

TEST(GameSystem, StoredTextsParseExactlyAndRoundTrip) {
    ASSERT_EQ(allGameSystems.size(), 30u);
    // Walking the whole list means a new system is covered as soon as it joins allGameSystems; its
    // icon asset must then be named after its stored text, as in "sys-gb".
    for (auto system : allGameSystems) {
        EXPECT_EQ(fromStoredText<GameSystem>(toStoredText(system)), system);
        EXPECT_EQ(iconAssetName(system), "sys-" + std::string(toStoredText(system)));
    }
    EXPECT_EQ(allGameSystems.front(), GameSystem::gb);
    EXPECT_EQ(allGameSystems.back(), GameSystem::unknown);
    EXPECT_EQ(fromStoredText<GameSystem>("nintendoSwitch"), GameSystem::nintendoSwitch);
    // Display names and other capitalisations are refused: "GB" is what gb shows on screen, not
    // what it is stored as.
    for (auto text : {"NintendoSwitch", "GB", "Unknown", "switch", "", " gb"})
        EXPECT_EQ(fromStoredText<GameSystem>(text), std::nullopt) << text;
}

TEST(GameSystem, TableValues) {
    // Expected values for one system. The extensions are compared as a vector, so their order
    // counts as well as their content, and an empty display means that the system has no virtual
    // display size.
    struct Row {
        GameSystem system;
        const char* displayName;
        std::vector<std::string> extensions;
        bool disc;
        std::optional<std::string> display;
        double aspect;
        const char* symbol;
    };
    const Row rows[] = {
        {GameSystem::gb, "GB", {"gb"}, false, "1280x1152", 1.0, "rectangle.portrait"},
        {GameSystem::gbc, "GBC", {"gbc", "gb"}, false, "1280x1152", 1.0, "rectangle.portrait.fill"},
        {GameSystem::gba, "GBA", {"gba", "agb", "bin"}, false, "1440x960", 1.1, "rectangle"},
        {GameSystem::genesis, "Genesis", {"md", "gen", "smd", "bin", "68k"}, false, "1440x1080", 0.7,
         "arcade.stick.console"},
        {GameSystem::gamecube, "GameCube", {"iso", "gcm", "gcz", "ciso", "rvz", "tgc"}, true, "1920x1080", 0.7, "cube"},
        {GameSystem::nds, "DS", {"nds", "dsi"}, false, "1536x1152", 1.15, "rectangle.split.2x1"},
        {GameSystem::threeds, "3DS", {"3ds", "cia", "cci", "cxi"}, false, "1536x1152", 1.15,
         "rectangle.split.2x1.fill"},
        {GameSystem::nintendoSwitch, "Switch", {"nsp", "xci", "nro"}, false, "1920x1080", 0.72, "gamecontroller.fill"},
        {GameSystem::tg16, "TurboGrafx-16", {"pce", "sgx", "cue", "chd"}, true, "1440x1080", 0.72, "tv"},
        {GameSystem::arcade, "Arcade", {"zip"}, false, "1440x1080", 0.72, "arcade.stick.console"},
        {GameSystem::unknown, "Unknown", {}, false, std::nullopt, 0.75, "questionmark.square"},
    };
    for (const auto& row : rows) {
        // The trace adds the system's name to a failure of any check in this pass, since the
        // checks themselves print no row.
        SCOPED_TRACE(row.displayName);
        EXPECT_EQ(displayName(row.system), row.displayName);
        EXPECT_EQ(romExtensions(row.system), row.extensions);
        EXPECT_EQ(acceptsDiscImages(row.system), row.disc);
        EXPECT_EQ(virtualDisplaySize(row.system), row.display);
        EXPECT_DOUBLE_EQ(boxArtAspect(row.system), row.aspect);
        EXPECT_EQ(symbolName(row.system), row.symbol);
    }
    EXPECT_DOUBLE_EQ(defaultBoxArtAspect, boxArtAspect(GameSystem::unknown));

    // std::set sorts with the GameSystem comparison, which goes by display name. Two systems
    // sharing a display name would collapse into one entry here, so the names have to stay
    // distinct.
    std::set<GameSystem> disc;
    std::size_t ownColours = 0;
    // The pair of colours given to systems without an entry of their own. With 30 systems and 11
    // that differ from it, 19 fall back to this pair.
    const PlaceholderColors shared{{0.2, 0.22, 0.28}, {0.12, 0.14, 0.18}};
    for (auto system : allGameSystems) {
        if (acceptsDiscImages(system)) disc.insert(system);
        if (placeholderColors(system) != shared) ++ownColours;
    }
    EXPECT_EQ(disc, (std::set<GameSystem>{GameSystem::segacd, GameSystem::saturn, GameSystem::dreamcast,
                                          GameSystem::gamecube, GameSystem::wii, GameSystem::ps1, GameSystem::ps2,
                                          GameSystem::psp, GameSystem::tg16}));
    EXPECT_EQ(ownColours, 11u);
    EXPECT_EQ(placeholderColors(GameSystem::genesis), (PlaceholderColors{{0.08, 0.14, 0.32}, {0.55, 0.12, 0.14}}));
}

TEST(GameSystem, InfersFromExtensionByTheInferenceTableOnly) {
    // The argument is a bare extension: letter case is ignored ("GBA", "68K", "VBoy"), but a
    // leading dot or a space is not stripped. Container formats shared between systems give
    // unknown; "bin", for example, is in both the GBA and the Genesis row of the table test, so it
    // can't settle on either.
    const std::pair<const char*, GameSystem> cases[] = {
        {"gba", GameSystem::gba},      {"GBA", GameSystem::gba},           {".gba", GameSystem::unknown},
        {"", GameSystem::unknown},     {" gba", GameSystem::unknown},      {"unf", GameSystem::nes},
        {"unif", GameSystem::unknown}, {"gb", GameSystem::gb},             {"gbc", GameSystem::gbc},
        {"bin", GameSystem::unknown},  {"cue", GameSystem::unknown},       {"chd", GameSystem::unknown},
        {"iso", GameSystem::unknown},  {"m3u", GameSystem::unknown},       {"cso", GameSystem::unknown},
        {"zip", GameSystem::unknown},  {"rvz", GameSystem::gamecube},      {"gcz", GameSystem::gamecube},
        {"wbfs", GameSystem::wii},     {"pbp", GameSystem::ps1},           {"cdi", GameSystem::unknown},
        {"mds", GameSystem::unknown},  {"neo", GameSystem::unknown},       {"exe", GameSystem::unknown},
        {"rom", GameSystem::unknown},  {"68K", GameSystem::genesis},       {"NSP", GameSystem::nintendoSwitch},
        {"VBoy", GameSystem::vb},      {"mx2", GameSystem::msx},           {"a26", GameSystem::atari2600},
        {"ngc", GameSystem::ngp},      {"sgx", GameSystem::tg16},          {"cxi", GameSystem::threeds},
    };
    for (const auto& [extension, expected] : cases) EXPECT_EQ(inferGameSystem(extension), expected) << extension;

    // Systems reached only by other means than the extension.
    std::set<GameSystem> inferred;
    // Feeds each system's own extensions back through inference and collects whatever comes out.
    // The result may be a different system: "gb" is listed under gbc but infers gb, and "iso" is
    // listed under gamecube but infers unknown.
    for (auto system : allGameSystems)
        for (const auto& extension : romExtensions(system)) inferred.insert(inferGameSystem(extension));
    for (auto never : {GameSystem::segacd, GameSystem::saturn, GameSystem::dreamcast, GameSystem::ps2, GameSystem::psp,
                       GameSystem::dos, GameSystem::neogeo, GameSystem::arcade})
        EXPECT_FALSE(inferred.contains(never)) << toStoredText(never);
}

TEST(GameSystem, OrdersByDisplayNameInScalarOrder) {
    auto systems = std::vector<GameSystem>(allGameSystems.begin(), allGameSystems.end());
    // Uses the type's own operator <. Characters compare by code value, so digits come before
    // capitals and capitals before small letters: "3DS" leads, and "DS" precedes "Dreamcast"
    // because 'S' (83) is less than 'r' (114).
    std::sort(systems.begin(), systems.end());
    std::vector<std::string> names;
    for (auto system : systems) names.emplace_back(displayName(system));
    EXPECT_EQ(names, (std::vector<std::string>{
                         "3DS", "Arcade", "Atari 2600", "DOS", "DS", "Dreamcast", "GB", "GBA", "GBC", "Game Gear",
                         "GameCube", "Genesis", "MSX", "Master System", "N64", "NES", "Neo Geo", "Neo Geo Pocket",
                         "PS2", "PSP", "PlayStation", "SNES", "Saturn", "Sega CD", "Switch", "TurboGrafx-16",
                         "Unknown", "Virtual Boy", "Wii", "WonderSwan"}));
    // Irreflexive for equal values, as std::sort and std::set require of a strict ordering.
    EXPECT_FALSE(GameSystem::gb < GameSystem::gb);
    EXPECT_TRUE(GameSystem::gb <= GameSystem::gb);
    EXPECT_TRUE(GameSystem::unknown > GameSystem::threeds);
    EXPECT_TRUE(GameSystem::gbc < GameSystem::gamegear);  // "GBC" before "Game Gear"
}
