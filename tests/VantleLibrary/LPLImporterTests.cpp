// RetroArch playlists: the captured real files in every form, and the reading rules' edge cases.

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "VantleLibrary/LPLImporter.hpp"
#include "VantleLibrary/LibraryError.hpp"

using namespace vantle;

namespace {

// Returns the raw bytes of a captured playlist; binary mode keeps the line endings as captured.
// The check is EXPECT because ASSERT can't be used in a function that returns a value. A missing
// file is reported by name and then yields an empty string.
std::string fixture(const std::string& name) {
    std::ifstream in(std::string(VANTLE_FIXTURES_DIR) + "/real/playlists/" + name, std::ios::binary);
    EXPECT_TRUE(in) << name;
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// The whole message is compared, so a new wording in the importer must be copied here. The bracket
// just after "items" belongs to the message; the one after it closes the raw string.
const std::string parseFailure =
    R"(Playlist parse failed: not a RetroArch playlist (expected an items array or an object with "items"))";

// ADD_FAILURE records without throwing, so a successful parse is not caught below. An exception of
// another type leaves this function and fails the calling test.
void expectParseFailure(const std::string& data) {
    try {
        LPLImporter::parsePlaylist(data);
        ADD_FAILURE() << "parsed: " << data;
    } catch (const LibraryError& error) {
        EXPECT_EQ(error.kind(), LibraryError::Case::playlistParseFailed);
        EXPECT_EQ(std::string(error.what()), parseFailure);
    }
}

}  // namespace

TEST(RealPlaylists, Version15WithArchiveMembersAndScanFields) {
    const auto roms = LPLImporter::roms(fixture("v1.5-macos-scanfields-Nintendo - Game Boy Advance.lpl"),
                                        "Nintendo - Game Boy Advance.lpl");
    ASSERT_EQ(roms.size(), 67u);
    const auto& first = roms.front();
    EXPECT_EQ(first.displayName, "Advance Wars (USA)");
    EXPECT_EQ(first.system, GameSystem::gba);
    // An archive member stays joined to its archive by '#' in one path.
    EXPECT_EQ(first.romPath,
              "/Users/joon/Games/Emulation/Nintendo Game Boy Advance/Advance Wars (USA).zip#Advance Wars (USA).gba");
    EXPECT_EQ(first.crc32, "DBEF116C|crc");
    EXPECT_EQ(first.playlistCorePath, "/Users/joon/Games/Support/RetroArch/cores/mgba_libretro.dylib");
    EXPECT_EQ(first.provenance, Provenance::userProvided);
    EXPECT_FALSE(first.sizeBytes);
    for (const auto& rom : roms) EXPECT_EQ(rom.system, GameSystem::gba) << rom.romPath;
}

TEST(RealPlaylists, Version10WithPlaceholderChecksums) {
    const auto roms = LPLImporter::roms(fixture("v1.0-windows-Nintendo - Game Boy Advance.lpl"),
                                        "Nintendo - Game Boy Advance.lpl");
    ASSERT_EQ(roms.size(), 2u);
    EXPECT_EQ(roms[1].displayName, "Pokemon - Emerald Version (USA, Europe)");
    // A Windows path passes through with its backslashes; they are doubled here just for the C++
    // literal.
    EXPECT_EQ(roms[1].romPath, "D:\\Roms\\GBA\\Pokemon - Emerald Version (USA, Europe).gba");
    // "00000000|crc" is RetroArch's "not computed": no checksum.
    EXPECT_FALSE(roms[1].crc32);
}

TEST(RealPlaylists, HandheldHistoryWithEmptyLabelsAndEmptyDefaultCore) {
    const auto playlist = LPLImporter::parsePlaylist(fixture("v1.2-handheld-extsd-content_history.lpl"));
    // The default core is present but empty: an absent value would not compare equal to "". The
    // old text form below gives no value at all.
    EXPECT_EQ(playlist.defaultCorePath, "");
    const auto roms = LPLImporter::roms(fixture("v1.2-handheld-extsd-content_history.lpl"), "content_history.lpl");
    ASSERT_EQ(roms.size(), 4u);
    EXPECT_EQ(roms[0].displayName, "Super Mario 64");
    EXPECT_EQ(roms[0].system, GameSystem::n64);
    // Unlike the default core, an empty checksum becomes an absent value.
    EXPECT_FALSE(roms[0].crc32);  // ""
    EXPECT_EQ(roms[1].playlistCorePath, "/mnt/extsd/emus/retro/parallel_n64_libretro.so");
    EXPECT_EQ(roms[2].displayName, "Doom1");
    // No database named: the extension alone decides, and ".wad" is a Wii extension.
    EXPECT_EQ(roms[2].system, GameSystem::wii);
    EXPECT_EQ(roms[3].displayName, "Chuckie Egg");
}

TEST(RealPlaylists, OldSixLineText) {
    const auto linux = LPLImporter::parsePlaylist(fixture("old-6line-linux-content_history.lpl"));
    ASSERT_EQ(linux.items.size(), 28u);
    EXPECT_EQ(linux.items[0].path,
              "/home/dolcea/workspace/roms/gba-roms/Legend of Zelda, The - A Link to the Past & Four Swords (Europe) "
              "(En,Fr,De,Es,It).zip");
    EXPECT_EQ(linux.items[0].label, "");
    EXPECT_EQ(linux.items[0].corePath, "/usr/lib/x86_64-linux-gnu/libretro/mgba_libretro.so");
    EXPECT_EQ(linux.items[0].coreName, "mGBA");
    EXPECT_FALSE(linux.defaultCorePath);
    const auto roms = LPLImporter::roms(fixture("old-6line-linux-content_history.lpl"), "content_history.lpl");
    // With an empty label the name comes from the file name: the extension and both bracketed
    // groups, "(Europe)" and "(En,Fr,De,Es,It)", are cut off.
    EXPECT_EQ(roms[0].displayName, "Legend of Zelda, The - A Link to the Past & Four Swords");
    bool sawMember = false;
    for (const auto& rom : roms) sawMember = sawMember || rom.romPath.find('#') != std::string::npos;
    EXPECT_TRUE(sawMember);

    const auto windows = LPLImporter::roms(fixture("old-6line-windows-content_history.lpl"), "content_history.lpl");
    ASSERT_EQ(windows.size(), 1u);
    EXPECT_EQ(windows[0].displayName, "Super Mario Bros");
    EXPECT_EQ(windows[0].playlistCorePath, "D:\\Development\\C++\\RetroArch\\cores\\nestopia_libretro.dll");
    EXPECT_FALSE(windows[0].crc32);
}

TEST(PlaylistNames, NameTheSystem) {
    // Some names contain another one: "Game Boy Advance" begins with "Game Boy", which is a system
    // of its own, and the longer name must win. A history file names no system and gives no value.
    const std::pair<const char*, std::optional<GameSystem>> cases[] = {
        {"Nintendo - Game Boy Advance.lpl", GameSystem::gba},
        {"Nintendo - Game Boy.lpl", GameSystem::gb},
        {"Sony - PlayStation Portable.lpl", GameSystem::psp},
        {"Sony - PlayStation 2.lpl", GameSystem::ps2},
        {"Nintendo - Nintendo DSi.lpl", GameSystem::nds},
        {"Nintendo - Wii.lpl", GameSystem::wii},
        {"Nintendo - Super Nintendo Entertainment System.lpl", GameSystem::snes},
        {"FBNeo - Arcade Games.lpl", GameSystem::arcade},
        {"content_history.lpl", std::nullopt},
    };
    for (const auto& [name, system] : cases) EXPECT_EQ(LPLImporter::system(name), system) << name;
}

TEST(PlaylistEntries, CoresLabelsDiscsAndMembers) {
    const std::string data = R"({"default_core_path": "/data/data/com.retroarch.aarch64/cores/pcsx_rearmed_libretro_android.so",
      "label_display_mode": 0, "items": [
        {"path": "/sdcard/psx/A.cue", "label": "A", "core_path": "DETECT"},
        {"path": "/sdcard/psx/B.chd", "label": "   ", "core_path": ""},
        {"path": "/sdcard/psx/C.pbp", "label": "C", "core_path": "detect", "crc32": null},
        {"path": "  ", "label": "blank"},
        {"path": "/sdcard/psx/README.txt", "label": "readme"}
      ]})";
    const auto psx = LPLImporter::roms(data, "Sony - PlayStation.lpl");
    // Five entries leave three: the path of spaces and the .txt file are dropped without an error.
    ASSERT_EQ(psx.size(), 3u);
    EXPECT_EQ(psx[0].playlistCorePath, "/data/data/com.retroarch.aarch64/cores/pcsx_rearmed_libretro_android.so");
    EXPECT_EQ(psx[1].displayName, "B");  // a label of spaces only falls back to the file name
    EXPECT_EQ(psx[1].playlistCorePath, psx[0].playlistCorePath);
    // The match with "DETECT" is case-sensitive. In lower case the word is taken as a core path,
    // so the default core does not replace it.
    EXPECT_EQ(psx[2].playlistCorePath, "detect");
    EXPECT_FALSE(psx[2].crc32);

    // The named system also filters: .cue, .chd and .pbp entries are dropped under a Game Boy
    // name. Under a history name the extension has to decide alone, and these three then give no
    // entry either.
    EXPECT_TRUE(LPLImporter::roms(data, "Nintendo - Game Boy.lpl").size() == 0u);
    EXPECT_TRUE(LPLImporter::roms(data, "content_history.lpl").empty());

    const auto bare = LPLImporter::roms(R"([{"path": "/roms/A.gba", "core_path": "DETECT"},
                                            {"path": "/roms/pack.zip#Game.gba"}])",
                                        "content_history.lpl");
    ASSERT_EQ(bare.size(), 2u);
    EXPECT_EQ(bare[0].system, GameSystem::gba);
    EXPECT_FALSE(bare[0].playlistCorePath);  // no default core in a bare array
    // The member's extension decides, not .zip: "pack.zip#Game.gba" gives gba and, without a
    // label, the name "Game".
    EXPECT_EQ(bare[1].system, GameSystem::gba);
    EXPECT_EQ(bare[1].romPath, "/roms/pack.zip#Game.gba");
    EXPECT_EQ(bare[1].displayName, "Game");
}

TEST(PlaylistForms, EmptyBrokenAndWrongTypes) {
    EXPECT_TRUE(LPLImporter::parse("[]").empty());
    const auto empty = LPLImporter::parsePlaylist(R"({"items": [], "default_core_path": "/x.so"})");
    EXPECT_TRUE(empty.items.empty());
    EXPECT_EQ(empty.defaultCorePath, "/x.so");
    expectParseFailure("{}");
    // One checksum of the wrong type fails the whole playlist, while the null checksum in the test
    // above counts as absent.
    expectParseFailure(R"({"items": [{"path": "/a.gba", "crc32": 12}]})");
    expectParseFailure(R"({"items": [)");
    expectParseFailure("");
    // Text that is not JSON can still be the old six-line form, but two lines are too few for one
    // entry.
    expectParseFailure("one line\ntwo lines\n");
    // The length 14 is given because a plain literal would end at the NUL and leave just "a". The
    // text has six lines, enough for one old-form entry, and is still refused.
    expectParseFailure(std::string("a\0b\nc\nd\ne\nf\ng\n", 14));
}
