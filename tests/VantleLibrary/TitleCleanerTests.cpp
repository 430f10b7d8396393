// Display titles from ROM file names: No-Intro names, archives and archive members, and the
// cleaning rules' own examples.

#include <gtest/gtest.h>

#include "VantleLibrary/TitleCleaner.hpp"

using namespace vantle;

// Some rows look alike but must come out differently. A region or revision tag is dropped while
// "(Disc 1)" stays, and "(Proto).zip" keeps its tag because nothing else would be left.
// "pack.zip#Game.nes" is named after the part behind the hash, yet "Puzzle #1 (USA).gb" keeps its
// hash.
TEST(TitleCleaner, CleansNamesAsAPersonReadsThem) {
    const std::pair<const char*, const char*> cases[] = {
        // No-Intro names
        {"Legend of Zelda, The - A Link to the Past (USA).sfc", "Legend of Zelda, The - A Link to the Past"},
        {"Pokemon - Emerald Version (USA, Europe).gba", "Pokemon - Emerald Version"},
        {"Super Mario Bros. 3 (USA) (Rev 1).nes", "Super Mario Bros. 3"},
        {"Final Fantasy VII (USA) (Disc 1).chd", "Final Fantasy VII (Disc 1)"},
        {"Game.gba.zip", "Game"},
        {"pack.zip#Game.nes", "Game"},
        {"/roms/nes/pack.zip#Game.nes", "Game"},
        {"Dr. Mario (World).nes", "Dr. Mario"},
        {"Puzzle #1 (USA).gb", "Puzzle #1"},
        {"/roms/pack.7z#Game (Europe).sms", "Game"},
        {"Game (USA (Beta 2)) [!].gba", "Game"},
        {"Game [Hack (by x)] (USA).gba", "Game"},
        {"Pokémon - Version Émeraude (France).gba", "Pokémon - Version Émeraude"},
        {"Metal Gear Solid (USA) (Disc 2) (Rev 1).chd", "Metal Gear Solid (Disc 2)"},
        {"Half (open.gba", "Half (open"},
        // the cleaning rules' own examples
        {"Super Mario Bros. (USA) [!].zip", "Super Mario Bros"},
        {"Pokemon - Emerald (USA).gba", "Pokemon - Emerald"},
        {"Sonic_The_Hedgehog.md.zip", "Sonic The Hedgehog"},
        {"(Proto).zip", "(Proto)"},
        {"notes.txt", "notes txt"},
        {"roms/gba/Game.gba", "Game"},
        {"D:\\Roms\\GBA\\Super Mario Bros..zip", "Super Mario Bros"},
        {"Game\t  Name  {Hack}.nes", "Game Name"},
    };
    // EXPECT rather than ASSERT lets the remaining rows run after a failure, and the raw name in
    // the message tells which row it was.
    for (const auto& [name, title] : cases) EXPECT_EQ(TitleCleaner::clean(name), title) << name;
}

TEST(TitleCleaner, StripsEveryROMExtensionAndZip) {
    const auto& set = TitleCleaner::strippedExtensions();
    for (const char* ext : {"zip", "gba", "sfc", "chd", "iso", "cue", "m3u", "md", "bin", "nes"})
        EXPECT_TRUE(set.contains(ext)) << ext;
    EXPECT_FALSE(set.contains("txt"));
    // "/roms/pack.7z#Game (Europe).sms" still cleans to "Game" without 7z in the set, since the
    // archive's part before the hash is dropped whole.
    EXPECT_FALSE(set.contains("7z"));
}
