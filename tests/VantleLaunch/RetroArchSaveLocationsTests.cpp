/*
 * Checks where the adapter looks for a game's saves and save states, given the ROM path, the
 * system, the selected core and an optional configuration. Expected lists are built with small
 * helpers in the order the adapter must produce them, and whole vectors are compared, so a
 * reordered candidate fails just like a missing one. The last test goes one step further and asks
 * a folder-backed client which of the candidate state files exist.
 */
#include <gtest/gtest.h>

#include <string>

#include "TestSupport.hpp"
#include "VantleLaunch/CoreMatrix.hpp"
#include "VantleLaunch/RetroArchAdapter.hpp"
#include "VantleLaunch/RetroArchConfig.hpp"

// Its own namespace: in a unity build this file shares a compilation with the suite's others.
namespace retro_arch_save_locations_tests {

using namespace vantle;

namespace {

Game game(const std::string& rom, GameSystem system = GameSystem::gba) { return testsupport::libraryGame(1, rom, system); }

// Returns a vector though there is only one save name, so that it can be passed to append just
// like statesIn.
std::vector<std::string> saveIn(const std::string& directory, const std::string& name) {
    return {directory + "/" + name + ".srm"};
}

// Follows the adapter's own list of state names, so the expected order changes along with it. The
// size checks below rely on five names: two state roots give 2 x 5 = 10 paths.
std::vector<std::string> statesIn(const std::string& directory, const std::string& name) {
    std::vector<std::string> out;
    for (const auto state : RetroArchAdapter::stateNames) out.push_back(directory + "/" + name + "." + std::string(state));
    return out;
}

void append(std::vector<std::string>& to, const std::vector<std::string>& more) { to.insert(to.end(), more.begin(), more.end()); }

}  // namespace

// A # separates an archive from its entry only when an archive name stands before it.
TEST(RetroArchSaveLocations, ArchiveSplit) {
    using Split = RetroArchAdapter::ArchiveSplit;
    EXPECT_EQ(RetroArchAdapter::archiveSplit("/roms/pack.zip#inner/Zelda.gb"), (Split{"/roms/pack.zip", "inner/Zelda.gb"}));
    EXPECT_EQ(RetroArchAdapter::archiveSplit("/roms/PACK.ZIP#Zelda.gb"), (Split{"/roms/PACK.ZIP", "Zelda.gb"}));
    // No archive extension precedes the #, so it is part of an ordinary file name.
    EXPECT_EQ(RetroArchAdapter::archiveSplit("/roms/a#b.gb"), (Split{"/roms/a#b.gb", std::nullopt}));
    // The first # belongs to the archive's own name; the split falls at the one after .7z.
    EXPECT_EQ(RetroArchAdapter::archiveSplit("/r/x#y.7z#m.gb"), (Split{"/r/x#y.7z", "m.gb"}));
    // An empty entry name counts as no entry, and the trailing # is dropped.
    EXPECT_EQ(RetroArchAdapter::archiveSplit("/roms/set.zip#"), (Split{"/roms/set.zip", std::nullopt}));
}

// A configuration that is present but silent about sorting rules out the content folder and all
// subfolders. Both save roots come first, then both state roots.
TEST(RetroArchSaveLocations, ConfigurationWithoutSortingUsesTheRootsOnly) {
    const RetroArchAdapter adapter;
    const RetroArchConfig config("video_driver = \"gl\"\n");
    std::vector<std::string> expected;
    append(expected, saveIn("/storage/emulated/0/RetroArch/saves", "Metroid"));
    append(expected, saveIn("/sdcard/RetroArch/saves", "Metroid"));
    append(expected, statesIn("/storage/emulated/0/RetroArch/states", "Metroid"));
    append(expected, statesIn("/sdcard/RetroArch/states", "Metroid"));
    EXPECT_EQ(adapter.savePathCandidates(game("/storage/emulated/0/ROMs/gba/Metroid.gba"), &config), expected);
}

// With a null configuration the sorting settings are unknown, so the content folder and the
// possible subfolders are all tried. Within each root the order is the root itself, the ROM's
// folder name (gba), then the core folders.
TEST(RetroArchSaveLocations, WithoutConfigurationEveryPlaceCounts) {
    const RetroArchAdapter adapter;
    const auto folders = CoreMatrix::saveSubdirectoryNames(GameSystem::gba);
    // An empty list would let the core folder loops below pass without checking anything.
    ASSERT_FALSE(folders.empty());
    std::vector<std::string> expected;
    const std::string content = "/storage/emulated/0/ROMs/gba";
    append(expected, saveIn(content, "Metroid"));
    append(expected, statesIn(content, "Metroid"));
    for (const std::string root : {"/storage/emulated/0/RetroArch/saves", "/sdcard/RetroArch/saves"}) {
        append(expected, saveIn(root, "Metroid"));
        append(expected, saveIn(root + "/gba", "Metroid"));
        for (const auto& f : folders) append(expected, saveIn(root + "/" + f, "Metroid"));
    }
    for (const std::string root : {"/storage/emulated/0/RetroArch/states", "/sdcard/RetroArch/states"}) {
        append(expected, statesIn(root, "Metroid"));
        append(expected, statesIn(root + "/gba", "Metroid"));
        for (const auto& f : folders) append(expected, statesIn(root + "/" + f, "Metroid"));
    }
    EXPECT_EQ(adapter.savePathCandidates(game(content + "/Metroid.gba"), nullptr), expected);

    // A selected core narrows the core folders to its own; an unknown core gives none.
    const RetroArchAdapter unknownCore("com.retroarch.aarch64", "nothing_libretro_android.so");
    // The slashes around the name make this match a whole folder, not a part of some other name.
    for (const auto& path : unknownCore.savePathCandidates(game(content + "/Metroid.gba"), nullptr)) {
        for (const auto& f : folders) EXPECT_EQ(path.find("/" + f + "/"), std::string::npos) << path;
    }
}

TEST(RetroArchSaveLocations, ContentPlacesFromTheRomPath) {
    const RetroArchAdapter adapter;
    // Only the save settings mention the content folder, so states stay out of it; "default" sends
    // them to the two usual state roots.
    const RetroArchConfig config(
        "savefiles_in_content_dir = \"true\"\nsort_savefiles_by_content_enable = \"true\"\n"
        "savefile_directory = \"/storage/emulated/0/Saves\"\nsavestate_directory = \"default\"\n");
    // The archive's location decides, not the folder inside it: /roms/pack.zip#inner/Zelda.gb
    // gives the content folder /roms and the sorting subfolder roms, while "inner" appears
    // nowhere. The save name comes from the entry, Zelda, and not from pack.
    const auto paths = adapter.savePathCandidates(game("/roms/pack.zip#inner/Zelda.gb", GameSystem::gb), &config);
    std::vector<std::string> expected = {"/roms/Zelda.srm", "/storage/emulated/0/Saves/Zelda.srm",
                                         "/storage/emulated/0/Saves/roms/Zelda.srm"};
    append(expected, statesIn("/storage/emulated/0/RetroArch/states", "Zelda"));
    append(expected, statesIn("/sdcard/RetroArch/states", "Zelda"));
    EXPECT_EQ(paths, expected);

    // Without an archive the name keeps its #, and only the extension is replaced.
    EXPECT_EQ(adapter.savePathCandidates(game("/roms/a#b.gb", GameSystem::gb), &config).front(), "/roms/a#b.srm");

    // A content URI has no folder of its own: only the roots contribute.
    const auto uri = adapter.savePathCandidates(game("content://media/external/file/77/Mother.gba"), &config);
    EXPECT_EQ(uri.front(), "/storage/emulated/0/Saves/Mother.srm");
    // One save in the configured root plus five states in each of the two default roots; neither
    // the content folder nor a sorting subfolder adds a path.
    EXPECT_EQ(uri.size(), 1u + 10u);

    // A save folder on the computer's side is never a handheld candidate; the states remain.
    const RetroArchConfig mac("savefile_directory = \"/Users/me/saves\"\n");
    const auto filtered = adapter.savePathCandidates(game("/roms/Zelda.gb", GameSystem::gb), &mac);
    for (const auto& p : filtered) EXPECT_EQ(p.find(".srm"), std::string::npos) << p;
    // The unset state directory still yields its two default roots, so rejecting the save folder
    // doesn't affect the states.
    EXPECT_EQ(filtered.size(), 10u);

    // A folder in RetroArch's home folder lies somewhere unknown: it adds nothing, and the default
    // folders do not stand in for it.
    const RetroArchConfig home("savefiles_in_content_dir = \"true\"\nsavefile_directory = \"~/.config/retroarch/saves\"\n"
                               "savestate_directory = \"~/states\"\n");
    // The one remaining path comes from savefiles_in_content_dir, which needs no configured
    // directory.
    EXPECT_EQ(adapter.savePathCandidates(game("/roms/Zelda.gb", GameSystem::gb), &home),
              std::vector<std::string>{"/roms/Zelda.srm"});
}

TEST(RetroArchSaveLocations, OccupiedStateSlots) {
    const RetroArchAdapter adapter;
    const RetroArchConfig config("");
    const Game metroid = game("/storage/emulated/0/ROMs/gba/Metroid.gba");
    // Declared before the client so that the folder is removed only after the client is gone.
    testsupport::TempDir storage;
    testsupport::FolderClient client(storage.path());
    client.put("/sdcard/RetroArch/states/Metroid.state1", "state");
    client.put("/sdcard/RetroArch/states/Metroid.state.auto", "state");
    // A slot counts as occupied when its file exists under either root: Metroid.state1 in the
    // second root marks slot 1, and the automatic state marks none.
    EXPECT_EQ(adapter.stateSlotsPresent(client, metroid, &config, 3), (std::vector<bool>{false, true, false}));
    // The paths of all the slots travel in a single request.
    EXPECT_EQ(client.statRequests, 1);
    // Slot 0's paths are asked first; the automatic state belongs to no slot.
    EXPECT_EQ(client.lastStatPaths.front(), "/storage/emulated/0/RetroArch/states/Metroid.state");
    for (const auto& p : client.lastStatPaths) EXPECT_EQ(p.find("state.auto"), std::string::npos);

    client.failing = true;
    // A failing client reads as empty slots instead of an error, and the result still has one
    // entry for each slot asked for.
    EXPECT_EQ(adapter.stateSlotsPresent(client, metroid, &config, 3), (std::vector<bool>{false, false, false}));
    EXPECT_TRUE(adapter.stateSlotsPresent(client, metroid, &config, 0).empty());
}

}  // namespace retro_arch_save_locations_tests
