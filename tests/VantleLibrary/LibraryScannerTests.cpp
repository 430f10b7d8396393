// System inference from folder names and extensions, archive member paths and ROM roots.

#include <gtest/gtest.h>

#include "VantleLibrary/LibraryScanner.hpp"

using namespace vantle;

TEST(LibraryScanner, FolderNamesNameSystems) {
    // Ancestors run from the outermost folder to the nearest. A folder that names nothing is
    // passed over: in roms, gba, hacks the last gives no system and gba decides. "GBA Games" gives
    // none because so short a keyword must fill the whole name.
    const std::pair<std::vector<std::string>, std::optional<GameSystem>> cases[] = {
        {{"Game Boy Color"}, GameSystem::gbc},
        {{"Game Boy"}, GameSystem::gb},
        {{"PS2"}, GameSystem::ps2},
        {{"snes"}, GameSystem::snes},
        {{"GBA Games"}, std::nullopt},
        {{"Nintendo DS"}, std::nullopt},
        {{"wiiu"}, std::nullopt},  // a keyword under four letters must be the whole name
        {{"roms", "gba", "hacks"}, GameSystem::gba},
        {{"roms", "megadrive"}, GameSystem::genesis},
        {{"roms", "PlayStation Portable"}, GameSystem::psp},
        {{"Sega Master System"}, GameSystem::mastersystem},
        {{"roms"}, std::nullopt},
    };
    // back() needs at least one folder, so a row with an empty list would need another message
    // here.
    for (const auto& [ancestors, system] : cases)
        EXPECT_EQ(LibraryScanner::systemFromDirectory(ancestors), system) << ancestors.back();
}

TEST(LibraryScanner, ExtensionAndFolderTogetherDecideTheSystem) {
    struct Case {
        const char* file;
        std::vector<std::string> ancestors;
        GameSystem system;
    };
    // A clear extension beats the folder: .gba in snes stays gba. With .bin or .cue the folder
    // decides. For a .zip the inner extension comes before the folder, so Game.gba.zip is gba even
    // in snes, while Game.zip in roms ends as unknown.
    const Case cases[] = {
        {"Game.bin", {"megadrive"}, GameSystem::genesis},
        {"Game.gba", {"snes"}, GameSystem::gba},
        {"Game.zip", {"arcade"}, GameSystem::arcade},
        {"Game.gba.zip", {"anything"}, GameSystem::gba},
        {"Game.gba.zip", {"snes"}, GameSystem::gba},
        {"Game.cue", {"psx"}, GameSystem::ps1},
        {"Game.zip", {"roms"}, GameSystem::unknown},
        {"Game.sfc", {}, GameSystem::snes},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(LibraryScanner::inferSystem(c.file, LibraryScanner::extensionOf(c.file), c.ancestors), c.system)
            << c.file;
    }
}

TEST(LibraryScanner, StatPathIsTheArchiveOfAMember) {
    EXPECT_EQ(LibraryScanner::statPath("/roms/set.zip#game.bin"), "/roms/set.zip");
    EXPECT_EQ(LibraryScanner::statPath("/roms/game.bin"), "/roms/game.bin");
    EXPECT_EQ(LibraryScanner::statPath(""), "");
    // With nothing before the '#', the text after it is returned instead of an empty path.
    EXPECT_EQ(LibraryScanner::statPath("#x"), "x");
}

TEST(LibraryScanner, ROMRootsAndNestedRootsIgnoreLetterCase) {
    const std::vector<RemoteFile> volume{
        {"roms", "/sdcard/roms", true, 0, {}},        {"GAMES", "/sdcard/GAMES", true, 0, {}},
        {"roms.txt", "/sdcard/roms.txt", false, 3, {}}, {"ES-DE", "/sdcard/ES-DE", true, 0, {}},
        {"Music", "/sdcard/Music", true, 0, {}},
    };
    // The results keep the order of the listing, which the index checks below rely on.
    const auto roots = LibraryScanner::romRoots(volume);
    ASSERT_EQ(roots.size(), 2u);
    EXPECT_EQ(roots[0].name, "roms");
    EXPECT_EQ(roots[1].name, "GAMES");
    const auto containers = LibraryScanner::nestedRootContainers(volume);
    ASSERT_EQ(containers.size(), 1u);
    const std::vector<RemoteFile> inside{{"ROMs", "/sdcard/ES-DE/ROMs", true, 0, {}},
                                         {"games", "/sdcard/ES-DE/games", true, 0, {}}};
    const auto nested = LibraryScanner::nestedRomRoots(inside, containers[0]);
    // Inside a container the names are stricter: games counts at the top of a volume but not in
    // ES-DE. With Music, which is no container, the same listing gives nothing.
    ASSERT_EQ(nested.size(), 1u);
    EXPECT_EQ(nested[0].path, "/sdcard/ES-DE/ROMs");
    EXPECT_TRUE(LibraryScanner::nestedRomRoots(inside, volume[4]).empty());
}
