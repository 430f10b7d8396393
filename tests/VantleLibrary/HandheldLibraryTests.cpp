// The library work on the simulated handheld: volumes, browsing, folder scans with missing marks,
// playlist pulls, and the whole sync, over real adb command lines and Android's shell.

#include <gtest/gtest.h>

#include <algorithm>

#include "SimulatedHandheld.hpp"
#include "VantleADB/ADBError.hpp"
#include "VantleLibrary/HandheldLibrary.hpp"
#include "VantleLibrary/LibraryError.hpp"

using namespace vantle;
using namespace vantle::librarytest;

namespace {

// Counts matching lines, not occurrences, so a command that holds the needle twice still adds one.
// An empty list gives zero.
std::size_t countContaining(const std::vector<std::string>& lines, const std::string& needle) {
    return static_cast<std::size_t>(
        std::count_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.find(needle) != l.npos; }));
}

// Compares the stored path character by character, so "/sdcard/x" doesn't find a game stored as
// "/storage/emulated/0/x"; the tests rely on this to see which spelling the store kept. The
// pointer leads into the given vector and is valid only while that vector lives unchanged. Null
// when no path matches.
const Game* findGame(const std::vector<Game>& games, const std::string& path) {
    for (const auto& game : games) {
        if (game.romPathOrURI == path) return &game;
    }
    return nullptr;
}

// Builds the JSON by pasting the strings in unescaped, so paths and core must hold no double quote
// or backslash. Every entry gets the same core and checksum and an empty label, which leaves the
// display name to come from the file name.
std::string gbaPlaylist(const std::vector<std::string>& paths, const std::string& core = "DETECT") {
    std::string items;
    for (const auto& path : paths) {
        if (!items.empty()) items += ",";
        items += R"({"path": ")" + path + R"(", "label": "", "core_path": ")" + core + R"(", "crc32": "1A2B3C4D|crc"})";
    }
    return R"({"version": "1.5", "default_core_path": "", "label_display_mode": 0, "items": [)" + items + "]}";
}

}  // namespace

// Puts a HandheldLibrary on top of the simulated device: tests lay out files with put and folder,
// run one library call, then compare the store, the adb command log and the temporary folder with
// what they expect.
class HandheldLibraryTest : public SimulatedHandheld {
protected:
    void SetUp() override {
        // Must come first: client_ and store_ are dereferenced on the next line and come from the
        // base class.
        SimulatedHandheld::SetUp();
        library_ = std::make_unique<HandheldLibrary>(*client_, *store_, SystemClock::shared(), temp_.path());
        // Counts notifications, so a test can tell one change signal from none or several.
        library_->libraryChanged = [this] { ++changes_; };
    }

    // Looks at the folder handed to the library as its working space, so a pulled playlist that
    // wasn't deleted shows up here.
    bool tempEmpty() const { return fs::is_empty(temp_.path()); }

    // Declared before library_ so that it is destroyed after it; the library is given this
    // folder's path and must not outlive the folder.
    TempFolder temp_;
    std::unique_ptr<HandheldLibrary> library_;
    int changes_ = 0;
};

TEST_F(HandheldLibraryTest, VolumesAreInternalStorageThenSDCards) {
    auto volumes = library_->listVolumes();
    ASSERT_EQ(volumes.size(), 1u);
    EXPECT_EQ(volumes[0], (RemoteFile{"Internal Storage", "/sdcard", true, 0, std::nullopt}));

    // The simulated device reports cards from this setting, while the folder call below creates
    // the card's directory tree.
    control({"set", deviceName, "/sdCards", R"(["1234-ABCD"])"});
    folder("/storage/1234-ABCD/roms");
    volumes = library_->listVolumes();
    ASSERT_EQ(volumes.size(), 2u);
    EXPECT_EQ(volumes[0].name, "Internal Storage");
    EXPECT_EQ(volumes[1], (RemoteFile{"SD Card (1234-ABCD)", "/storage/1234-ABCD", true, 0, std::nullopt}));
    // A card gets only the shared RetroArch folder. Internal storage adds the per-package folders,
    // which is where the count of four below comes from.
    EXPECT_EQ(HandheldLibrary::playlistFolders(volumes[1].path),
              std::vector<std::string>{"/storage/1234-ABCD/RetroArch/playlists"});
    const auto internal = HandheldLibrary::playlistFolders("/sdcard");
    EXPECT_EQ(internal.size(), 4u);  // RetroArch/playlists once, and each package's files/playlists
    EXPECT_EQ(internal.front(), "/sdcard/RetroArch/playlists");
}

TEST_F(HandheldLibraryTest, BrowsingListsAFolderAndAMissingOneFails) {
    put("/sdcard/roms/gba/A.gba");
    folder("/sdcard/roms/snes");
    const auto entries = library_->listDirectory("/sdcard/roms");
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_TRUE(entries[0].isDirectory);
    // The error's kind is checked too, which a plain EXPECT_THROW can't do; ADD_FAILURE covers the
    // case where nothing is thrown.
    try {
        library_->listDirectory("/sdcard/nothing here");
        ADD_FAILURE() << "listed a missing folder";
    } catch (const ADBError& error) {
        EXPECT_EQ(error.kind(), ADBError::Case::pathNotFound);
    }
}

TEST_F(HandheldLibraryTest, ScanFindsOneGamePerTitleWithHostileNamesIntact) {
    // Each odd character means something to a shell: quotes end a quoted string, $(...) and
    // backticks run commands, # can start a comment. The name survives only if the path is quoted
    // properly on its way to the device and back.
    const std::string hostile = "/sdcard/roms/snes/Mario's \"World\" $(reboot) `id` #1 (USA).sfc";
    put("/sdcard/roms/gba/Pokemon - Emerald Version (USA, Europe).gba");
    put("/sdcard/roms/gba/README.md");
    put("/sdcard/roms/.hidden/Secret.gba");
    put(hostile);
    // The playlist file names only disc 1, yet disc 2 must not become a game of its own either:
    // the three files count as one title.
    put("/sdcard/roms/psx/Final Fantasy VII (USA).m3u", "Final Fantasy VII (USA) (Disc 1).chd\n");
    put("/sdcard/roms/psx/Final Fantasy VII (USA) (Disc 1).chd");
    put("/sdcard/roms/psx/Final Fantasy VII (USA) (Disc 2).chd");
    // The cue sheet stands for the game and its two track files are dropped, so these three files
    // also give one entry.
    put("/sdcard/roms/psx/Crash Bandicoot (USA).cue");
    put("/sdcard/roms/psx/Crash Bandicoot (USA) (Track 1).bin");
    put("/sdcard/roms/psx/Crash Bandicoot (USA) (Track 2).bin");
    put("/sdcard/roms/gba/Game.cue");  // a disc image where the system takes none
    // This file's folder is four levels below the root and is still read. The folder e in the next
    // line is a fifth level and is never listed, so Deeper.nes stays out.
    put("/sdcard/roms/a/b/c/d/Deep.nes");
    put("/sdcard/roms/a/b/c/d/e/Deeper.nes");
    // Reading the log also empties it, so the count after the scan covers the scan's commands
    // alone.
    adbCalls();

    const auto outcome = library_->scanRomRoot(device_, "/sdcard/roms");
    // Pokemon, Mario, the Final Fantasy playlist, the Crash Bandicoot cue sheet and Deep.nes. The
    // readme, the hidden folder, the discs, the tracks and Game.cue add nothing.
    EXPECT_EQ(outcome.entries, 5);
    EXPECT_TRUE(outcome.failedFolders.empty());
    EXPECT_EQ(changes_, 1);
    // One listing per folder entered: roms, gba, snes, psx, a, a/b, a/b/c, a/b/c/d.
    EXPECT_EQ(countContaining(adbCalls(), "ls -la"), 8u);

    const auto games = store_->games(*device_.id);
    ASSERT_EQ(games.size(), 5u);
    // The scan was asked for /sdcard, but new games are stored under the /storage/emulated/0
    // spelling.
    const std::string base = "/storage/emulated/0/roms";
    const Game* mario = findGame(games, base + "/snes/Mario's \"World\" $(reboot) `id` #1 (USA).sfc");
    ASSERT_TRUE(mario);
    EXPECT_EQ(mario->displayName, "Mario's \"World\" $ `id` #1");  // "(reboot)" is a group like "(USA)"
    EXPECT_EQ(mario->system, GameSystem::snes);
    EXPECT_EQ(mario->directory, base + "/snes");
    const Game* ff7 = findGame(games, base + "/psx/Final Fantasy VII (USA).m3u");
    ASSERT_TRUE(ff7);
    EXPECT_EQ(ff7->system, GameSystem::ps1);
    EXPECT_EQ(ff7->displayName, "Final Fantasy VII");
    ASSERT_TRUE(findGame(games, base + "/psx/Crash Bandicoot (USA).cue"));
    ASSERT_TRUE(findGame(games, base + "/a/b/c/d/Deep.nes"));
    // The store held no games for this device, so all five entries are new ones.
    EXPECT_EQ(outcome.newGameIDs.size(), 5u);
}

TEST_F(HandheldLibraryTest, RescanMarksGoneGamesMissingInEitherSpelling) {
    put("/sdcard/roms/gba/Kept.gba");
    // Stored earlier: one under each spelling of internal storage, one elsewhere, one already marked.
    const WallTime earlier = fromSeconds(1'600'000'000);
    Game gone{.deviceID = *device_.id, .displayName = "Gone", .system = GameSystem::gba,
              .romPathOrURI = "/storage/emulated/0/roms/gba/Gone.gba", .directory = "/storage/emulated/0/roms/gba"};
    Game alias = gone;
    alias.romPathOrURI = "/sdcard/roms/gba/Alias.gba";
    Game outside = gone;
    outside.romPathOrURI = "/sdcard/other/Outside.gba";
    // The scan will meet this file as /storage/emulated/0/roms/gba/Kept.gba, so it must match
    // across spellings or a fifth game would appear.
    Game kept = gone;
    kept.romPathOrURI = "/sdcard/roms/gba/Kept.gba";  // the same file as the scan finds
    store_->upsertGames({gone, alias, outside, kept});
    store_->markMissing(*device_.id, "/sdcard/roms/gba/Alias.gba", {}, earlier);  // nothing under a file
    // Taken before the scan to compare ids afterwards.
    const auto before = store_->games(*device_.id);

    library_->scanRomRoot(device_, "/sdcard/roms");
    const auto games = store_->games(*device_.id);
    EXPECT_EQ(games.size(), 4u);  // Kept is the stored game, not a second one
    EXPECT_TRUE(findGame(games, "/storage/emulated/0/roms/gba/Gone.gba")->missingSince);
    EXPECT_TRUE(findGame(games, "/sdcard/roms/gba/Alias.gba")->missingSince);
    // Not found by the scan, but outside the scanned root, so its absence from the listing proves
    // nothing.
    EXPECT_FALSE(findGame(games, "/sdcard/other/Outside.gba")->missingSince);
    // The old spelling still finds it: a match under the other spelling doesn't rewrite the stored
    // path.
    const Game* found = findGame(games, "/sdcard/roms/gba/Kept.gba");
    ASSERT_TRUE(found);
    EXPECT_FALSE(found->missingSince);
    // The same id means the row was kept, along with anything else that refers to it.
    EXPECT_EQ(found->id, findGame(before, "/sdcard/roms/gba/Kept.gba")->id);
}

TEST_F(HandheldLibraryTest, ScanOfAMissingRootFailsWithItsText) {
    try {
        library_->scanRomRoot(device_, "/sdcard/none");
        ADD_FAILURE() << "scanned a missing folder";
    } catch (const LibraryError& error) {
        // The text is the scan's own prefix followed by the message of the error beneath it, so
        // the path appears twice.
        EXPECT_EQ(std::string(error.what()), "Scan of /sdcard/none failed: Not found on device: /sdcard/none");
    }
    EXPECT_EQ(changes_, 0);
    // Without an id there is no device to store games under, so the scan is refused even for a
    // plausible path.
    Device unstored{.serial = serial};
    EXPECT_THROW(library_->scanRomRoot(unstored, "/sdcard/roms"), LibraryError);
}

TEST_F(HandheldLibraryTest, PlaylistPullImportsAndLeavesNoTemporaryFile) {
    const std::string path = "/sdcard/RetroArch/playlists/Nintendo - Game Boy Advance.lpl";
    // Both entries name the same core, which sets up the checks below for one shared recipe and
    // one observation.
    put(path, gbaPlaylist({"/storage/emulated/0/roms/gba/A (USA).gba", "/storage/emulated/0/roms/gba/B (USA).gba"},
                          "/data/data/com.retroarch.aarch64/cores/mgba_libretro_android.so"));
    const auto outcome = library_->importRemotePlaylist(device_, path);
    EXPECT_EQ(outcome.entries, 2);
    EXPECT_TRUE(tempEmpty());
    const auto games = store_->games(*device_.id);
    ASSERT_EQ(games.size(), 2u);
    // The label is empty, so the name is taken from the file name, with the "(USA)" group removed.
    EXPECT_EQ(games[0].displayName, "A");
    EXPECT_EQ(games[0].fingerprint, "1A2B3C4D|crc");
    ASSERT_TRUE(games[0].launchRecipeID);
    EXPECT_EQ(games[0].launchRecipeID, games[1].launchRecipeID);
    const auto recipe = store_->recipe(*games[0].launchRecipeID);
    // Only the last part of the core path is kept as the file name.
    EXPECT_EQ(recipe->coreFileName, "mgba_libretro_android.so");
    EXPECT_EQ(recipe->provenance, Provenance::userProvided);
    auto observations = store_->configObservations(*device_.id);
    // One observation for the system, not one per entry.
    ASSERT_EQ(observations.size(), 1u);
    EXPECT_EQ(observations[0].key, "playlist.core.gba");

    // Again: nothing new is written, the observation included.
    const auto written = totalChanges();
    library_->importRemotePlaylist(device_, path);
    EXPECT_EQ(totalChanges(), written);

    // A missing playlist and a folder given as a playlist: errors, and nothing left behind.
    EXPECT_THROW(library_->importRemotePlaylist(device_, "/sdcard/RetroArch/playlists/none.lpl"), ADBError);
    // The folder holds a file, so a pull that copied it would leave content behind for the last
    // check to notice.
    folder("/sdcard/RetroArch/playlists/Folder.lpl");
    put("/sdcard/RetroArch/playlists/Folder.lpl/inner.txt", "x");
    EXPECT_THROW(library_->importRemotePlaylist(device_, "/sdcard/RetroArch/playlists/Folder.lpl"), ADBError);
    EXPECT_TRUE(tempEmpty());
}

TEST_F(HandheldLibraryTest, SyncReadsEveryRootAndPlaylistFolderOnceAndASecondSyncWritesNothing) {
    control({"set", deviceName, "/sdCards", R"(["1234-ABCD"])"});
    folder("/storage/1234-ABCD");
    put("/sdcard/roms/gba/Advance Wars (USA).gba");
    put("/sdcard/roms/gb/Tetris (World).gb");
    put("/sdcard/GAMES/snes/Super Metroid (USA).sfc");
    put("/sdcard/ES-DE/ROMs/nes/Dr. Mario (World).nes");
    put("/sdcard/RetroArch/playlists/Nintendo - Game Boy Advance.lpl",
        gbaPlaylist({"/storage/emulated/0/roms/gba/Advance Wars (USA).gba", "/storage/emulated/0/Other/Golden Sun.gba"}));
    // Ends in .lpl like the others but is RetroArch's history, so it must not be pulled. The text
    // file and the folder named like a playlist are passed over too.
    put("/sdcard/RetroArch/playlists/content_history.lpl", gbaPlaylist({"/storage/emulated/0/x.gba"}));
    put("/sdcard/RetroArch/playlists/notes.txt", "x");
    folder("/sdcard/RetroArch/playlists/Folder.lpl");
    // The upper-case extension must be accepted, and the folder belongs to one RetroArch package
    // instead of the shared location.
    put("/sdcard/Android/data/com.retroarch.aarch64/files/playlists/Nintendo - Game Boy.LPL",
        R"({"items": [{"path": "/storage/emulated/0/roms/gb/Tetris (World).gb", "label": "Tetris",
            "core_path": "/data/data/com.retroarch.aarch64/cores/gambatte_libretro_android.so"}]})");
    adbCalls();

    const auto first = library_->sync(device_);
    const auto& report = first.report;
    // GoogleTest evaluates the streamed message only when the check fails, so front() is never
    // called on an empty list.
    EXPECT_TRUE(report.failures.empty()) << report.failures.front().message;
    EXPECT_EQ(report.outcome(), LibrarySyncReport::Outcome::success);
    EXPECT_EQ(report.completedSteps, 5);  // three roots, two playlists
    EXPECT_EQ(report.playlistsImported, 2);
    // Four files from the scans and three playlist entries. Advance Wars and Tetris are counted
    // twice here because this adds up entries, not distinct games.
    EXPECT_EQ(report.gamesImported, 4 + 3);
    // There are five possible playlist folders, four on internal storage and one on the card. Two
    // exist, which leaves three skipped.
    EXPECT_EQ(report.skipped, 3);  // two packages' folders, the SD card's playlists
    EXPECT_TRUE(tempEmpty());
    const auto calls = adbCalls();
    EXPECT_EQ(countContaining(calls, "pull"), 2u);

    const auto games = store_->games(*device_.id);
    // The four scanned files plus Golden Sun, which only the playlist mentions; no such file was
    // put on the device.
    EXPECT_EQ(games.size(), 5u);  // Advance Wars is one game, found by the scan and the playlist
    EXPECT_EQ(first.newGameIDs.size(), 5u);
    const Game* wars = findGame(games, "/storage/emulated/0/roms/gba/Advance Wars (USA).gba");
    ASSERT_TRUE(wars);
    // Both steps found this game, and the mark from the playlist is the one that stands.
    EXPECT_EQ(wars->provenance, Provenance::userProvided);
    ASSERT_TRUE(findGame(games, "/storage/emulated/0/ES-DE/ROMs/nes/Dr. Mario (World).nes"));
    EXPECT_EQ(findGame(games, "/storage/emulated/0/ES-DE/ROMs/nes/Dr. Mario (World).nes")->displayName, "Dr. Mario");
    const Game* tetris = findGame(games, "/storage/emulated/0/roms/gb/Tetris (World).gb");
    ASSERT_TRUE(tetris);
    EXPECT_TRUE(tetris->launchRecipeID);

    const auto written = totalChanges();
    const auto second = library_->sync(device_);
    // The report describes what was read, so it is the same again even though nothing was new or
    // written.
    EXPECT_EQ(second.report, first.report);
    EXPECT_TRUE(second.newGameIDs.empty());
    EXPECT_EQ(totalChanges(), written);
}

TEST_F(HandheldLibraryTest, SyncWithNothingToReadSucceedsWithSkipsOnly) {
    const auto result = library_->sync(device_);
    EXPECT_EQ(result.report.outcome(), LibrarySyncReport::Outcome::success);
    EXPECT_EQ(result.report.completedSteps, 0);
    // The four playlist folders of internal storage. Absent ROM roots are not counted as skips.
    EXPECT_EQ(result.report.skipped, 4);

    adbCalls();
    // A device without an id gives an empty report instead of the exception scanRomRoot throws,
    // and the empty log shows it returns before any adb command.
    EXPECT_EQ(library_->sync(Device{.serial = serial}).report, LibrarySyncReport{});
    EXPECT_TRUE(adbCalls().empty());
}

TEST_F(HandheldLibraryTest, SyncOfAVanishedHandheldFailsAtItsVolumeRoot) {
    control({"set", deviceName, "/state", "absent"});
    const auto report = library_->sync(device_).report;
    // One failure for the whole volume, not one for each root and playlist folder that would have
    // been tried on it.
    ASSERT_EQ(report.failures.size(), 1u);
    EXPECT_EQ(report.failures[0].step, LibrarySyncReport::Step::volumeRoot("/sdcard"));
    EXPECT_EQ(report.outcome(), LibrarySyncReport::Outcome::failure);
}

TEST_F(HandheldLibraryTest, AFolderThatCannotBeListedLeavesTheRestOfTheRootAndItsOwnGames) {
    put("/sdcard/roms/gba/Open.gba");
    put("/sdcard/roms/snes/Locked.sfc");
    Game locked{.deviceID = *device_.id, .displayName = "Locked", .system = GameSystem::snes,
                .romPathOrURI = "/storage/emulated/0/roms/snes/Locked.sfc"};
    store_->upsertGames({locked});
    // Takes away the right to list the folder on the host, which the simulated shell then runs
    // into. A process running as root ignores these bits, so the test needs an ordinary user.
    fs::permissions(hostPath("/sdcard/roms/snes"), fs::perms::none);

    const auto report = library_->sync(device_).report;
    // Restored before any ASSERT can leave the test, so that the folder can be read and deleted
    // again afterwards.
    fs::permissions(hostPath("/sdcard/roms/snes"), fs::perms::owner_all);
    EXPECT_EQ(report.outcome(), LibrarySyncReport::Outcome::partial);
    ASSERT_EQ(report.failures.size(), 1u);
    // The failure names the folder that couldn't be read, not the root, whose other folders were
    // still scanned.
    EXPECT_EQ(report.failures[0].step, LibrarySyncReport::Step::scan("/sdcard/roms/snes"));
    // Checks only the start, since the rest is the text of the underlying error.
    EXPECT_EQ(report.failures[0].message.rfind("Scan of /sdcard/roms/snes failed: ", 0), 0u) << report.failures[0].message;
    const auto games = store_->games(*device_.id);
    ASSERT_EQ(games.size(), 2u);
    ASSERT_TRUE(findGame(games, "/storage/emulated/0/roms/gba/Open.gba"));
    // A folder that couldn't be listed says nothing about its files, so its stored games must not
    // be marked missing.
    EXPECT_FALSE(findGame(games, "/storage/emulated/0/roms/snes/Locked.sfc")->missingSince);
}
