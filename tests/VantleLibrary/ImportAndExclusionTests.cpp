// Writing scanned games into a real library database, and engine exclusions changed in memory and
// written in order.

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "VantleLaunch/PlaylistLaunchMapping.hpp"
#include "VantleLibrary/EngineExclusions.hpp"
#include "VantleLibrary/LibraryIndex.hpp"
#include "VantleLibrary/ScannedGameImporter.hpp"
#include "VantleStore/VantleDatabase.hpp"

using namespace vantle;

namespace {

const std::string gbCore = "/data/data/com.retroarch.aarch64/cores/gambatte_libretro_android.so";
// A second core for the same system, so a changed playlist entry leads to a different recipe.
const std::string otherCore = "/data/data/com.retroarch.aarch64/cores/sameboy_libretro_android.so";

// Builds an entry as a playlist would give it: userProvided, with the core path last. A core of
// nullopt stands for an entry that names none.
ScannedROM playlistROM(std::string path, std::optional<std::string> core, GameSystem system = GameSystem::gb) {
    return ScannedROM{"Title", system, std::move(path), std::nullopt, std::nullopt, Provenance::userProvided,
                      std::nullopt, std::move(core)};
}

// GoogleTest makes a new fixture for each test, so each starts with its own in-memory database and
// one stored device whose id the games need.
class Import : public ::testing::Test {
protected:
    void SetUp() override { deviceID = *store->upsertDevice(Device{.serial = "S1", .displayName = "RP5"}).id; }

    std::unique_ptr<VantleDatabase> store = VantleDatabase::inMemory();
    std::int64_t deviceID = 0;
};

}  // namespace

TEST_F(Import, PlaylistCoresGiveOneUserRecipeReusedAcrossEntriesAndImports) {
    // A stored recipe for the same core that was observed, not given by a playlist, is not reused.
    auto observed = *PlaylistLaunchMapping::recipe(gbCore, GameSystem::gb);
    observed.provenance = Provenance::observed;
    store->upsertRecipe(observed);
    // Compared as a difference, because the store already holds at least the observed recipe.
    const auto recipesBefore = store->recipes().size();

    ScannedGameImporter importer(*store);
    const auto result = importer.importROMs(
        {playlistROM("/sdcard/gb/A.gb", gbCore), playlistROM("/sdcard/gb/B.gb", gbCore),
         playlistROM("/sdcard/gb/C.gb", std::nullopt), playlistROM("/sdcard/x/Unknown.xyz", gbCore, GameSystem::unknown),
         playlistROM("NoFolder.gb", std::nullopt)},
        deviceID);
    // Five entries go in and four come out: the one with an unknown system is dropped.
    EXPECT_EQ(result.insertedIDs.size(), 4u);
    // A and B share one new recipe; the observed one didn't stop it from being created.
    EXPECT_EQ(store->recipes().size(), recipesBefore + 1);
    const auto games = store->games(deviceID);
    ASSERT_EQ(games.size(), 4u);
    EXPECT_EQ(games[0].launchRecipeID, games[1].launchRecipeID);
    EXPECT_NE(games[0].launchRecipeID, std::nullopt);
    EXPECT_EQ(games[0].romPathOrURI, "/storage/emulated/0/gb/A.gb");
    EXPECT_EQ(games[0].directory, "/storage/emulated/0/gb");
    EXPECT_FALSE(games[2].launchRecipeID);
    // A path without a slash has no folder part, so the directory is empty instead of the import
    // failing.
    EXPECT_EQ(games[3].directory, "");

    // A later import must find the recipe again in the store, not just within its own list.
    importer.importROMs({playlistROM("/sdcard/gb/A.gb", gbCore)}, deviceID);
    EXPECT_EQ(store->recipes().size(), recipesBefore + 1);
}

TEST_F(Import, PlayedGamesKeepTheirRecipeAndCaseOnlyChangesUpdateTheStoredGame) {
    ScannedGameImporter importer(*store);
    importer.importROMs({playlistROM("/sdcard/gb/A.gb", gbCore), playlistROM("/sdcard/gb/B.gb", gbCore)}, deviceID);
    auto games = store->games(deviceID);
    // A and B came in with the same core, so this is the recipe of both and serves for both
    // comparisons below.
    const auto firstRecipe = games[0].launchRecipeID;
    // Only A gets a play state, and that is the one difference deciding whether its recipe may be
    // replaced.
    store->updateGamePlayState(*games[0].id, fromSeconds(1'700'000'000), GameStatus::started, 60);
    // Both games lie under this folder, so the checks on missingSince below show that the import
    // clears the mark.
    store->markMissing(deviceID, "/storage/emulated/0/gb", {}, fromSeconds(1'700'000'100));

    const auto result = importer.importROMs(
        {playlistROM("/sdcard/gb/A.gb", otherCore), playlistROM("/sdcard/GB/B.gb", otherCore)}, deviceID);
    // Nothing inserted: "/sdcard/GB/B.gb" was matched to the stored "gb/B.gb" although the case
    // differs.
    EXPECT_TRUE(result.insertedIDs.empty());
    games = store->games(deviceID);
    // Returns a copy, and a default Game without an id when the path isn't stored, which is what
    // the check on b.id catches.
    const auto find = [&](const std::string& path) {
        for (const auto& g : games)
            if (g.romPathOrURI == path) return g;
        return Game{};
    };
    const Game a = find("/storage/emulated/0/gb/A.gb");
    EXPECT_EQ(a.launchRecipeID, firstRecipe);  // played: keeps its recipe
    EXPECT_FALSE(a.missingSince);              // found again: no longer missing
    const Game b = find("/storage/emulated/0/GB/B.gb");  // the same game, path rewritten
    ASSERT_TRUE(b.id);
    EXPECT_NE(b.launchRecipeID, firstRecipe);  // unplayed: takes the playlist's new core
    EXPECT_FALSE(b.missingSince);
}

TEST_F(Import, AFolderScanKeepsWhatAPlaylistSaidAndAnEmptyListWritesNothing) {
    ScannedGameImporter importer(*store);
    ScannedROM listed = playlistROM("/storage/emulated/0/gb/Tetris (World).gb", std::nullopt);
    listed.displayName = "Tetris";
    listed.crc32 = "46DF91AD|crc";
    importer.importROMs({listed}, deviceID);
    // The same file as a folder scan sees it: the other path spelling, the raw file name and no
    // checksum. None of this may replace the better values from the playlist.
    const ScannedROM scanned{"Tetris (World)", GameSystem::gb, "/sdcard/gb/Tetris (World).gb", 32768, std::nullopt,
                             Provenance::observed, std::nullopt, std::nullopt};
    const auto result = importer.importROMs({scanned}, deviceID);
    // An empty list of written games means the row was left alone, not rewritten with equal
    // values.
    EXPECT_TRUE(result.written.empty());
    const auto games = store->games(deviceID);
    ASSERT_EQ(games.size(), 1u);
    EXPECT_EQ(games[0].displayName, "Tetris");
    EXPECT_EQ(games[0].fingerprint, "46DF91AD|crc");
    EXPECT_TRUE(importer.importROMs({}, deviceID).written.empty());
}

TEST(LibraryIndex, CountsAndRowsFollowExclusions) {
    std::vector<Game> games;
    for (auto [device, system] : {std::pair{1, GameSystem::snes}, {1, GameSystem::gba}, {1, GameSystem::gba},
                                  {2, GameSystem::snes}}) {
        Game g;
        g.deviceID = device;
        g.system = system;
        games.push_back(g);
    }
    // Two of the four games are gba on device 1 and drop out. One snes game stays on each device,
    // which gives the single row with a count of 2.
    const auto index = LibraryIndex::make(games, {{1, {GameSystem::gba}}});
    EXPECT_EQ(index.games.size(), 2u);
    EXPECT_EQ(index.systems, (std::vector<SystemCount>{{GameSystem::snes, 2}}));
    EXPECT_EQ(index.byDevice.at(1).size(), 1u);
    // Counts the unfiltered list, so the excluded system is back with its two games.
    const auto all = LibraryIndex::systemRows(games);
    EXPECT_EQ(all, (std::vector<SystemCount>{{GameSystem::gba, 2}, {GameSystem::snes, 2}}));  // "GBA" < "SNES"
    EXPECT_EQ(LibraryIndex::countsByDevice(games).at(1).at(GameSystem::gba), 2);
}

// An index that leaves no game out is the list it was made of, not a copy of it; one that leaves
// some out holds the rest.
TEST(LibraryIndex, LeavesTheListUncopiedWhenNothingIsExcluded) {
    std::vector<Game> games;
    for (auto [device, system] : {std::pair{1, GameSystem::snes}, {1, GameSystem::gba}, {2, GameSystem::snes}}) {
        Game g;
        g.deviceID = device;
        g.system = system;
        games.push_back(g);
    }
    // The flag depends on whether a game is really left out, not on whether exclusions were given;
    // the second and third cases have exclusions that match nothing.
    struct Case {
        const char* name;
        DeviceEngineFilter::Exclusions excluded;
        bool includesAll;
        std::size_t included;
    };
    const Case cases[] = {
        {"no exclusions", {}, true, 3},
        {"an excluded system without games", {{1, {GameSystem::nes}}}, true, 3},
        {"a handheld without games", {{3, {GameSystem::snes}}}, true, 3},
        {"one game excluded", {{1, {GameSystem::gba}}}, false, 2},
        {"a whole handheld's games excluded", {{2, {GameSystem::snes}}}, false, 2},
    };
    for (const auto& c : cases) {
        const auto index = LibraryIndex::make(games, c.excluded);
        EXPECT_EQ(index.includesAll, c.includesAll) << c.name;
        // This refers either to the list passed in or to the index's own, so both must outlive its
        // use.
        const auto& included = index.included(games);
        EXPECT_EQ(included.size(), c.included) << c.name;
        if (c.includesAll) {
            // Compares addresses, since an equal copy would pass a comparison of contents.
            EXPECT_EQ(&included, &games) << c.name << ": the list itself";
            EXPECT_TRUE(index.games.empty()) << c.name << ": no copy";
        }
        // The rows must add up to the included games, so none is lost or counted twice in the
        // grouping.
        std::int64_t counted = 0;
        for (const auto& [system, count] : index.systems) counted += count;
        EXPECT_EQ(counted, static_cast<std::int64_t>(c.included)) << c.name;
        EXPECT_EQ(index.byDevice, LibraryIndex::countsByDevice(included)) << c.name;
    }
}

TEST(EngineExclusions, EmptySetsLeaveNoEntryAndFailedWritesUndoOnlyTheirOwnPair) {
    EngineExclusions exclusions;
    // The last argument says whether the system is included, so false hides it. The returned
    // change is kept to report its write as failed later.
    const auto hide = exclusions.set(1, GameSystem::gba, false);
    EXPECT_EQ(exclusions.current(), (DeviceEngineFilter::Exclusions{{1, {GameSystem::gba}}}));
    exclusions.set(1, GameSystem::gba, true);
    // The device's entry disappears with its last system. An entry with an empty set would make
    // this map differ from one where nothing was ever excluded.
    EXPECT_TRUE(exclusions.current().empty());
    // Undoing the old change here would overwrite the user's later choice with a stale one.
    EXPECT_FALSE(exclusions.writeFailed(hide));  // a newer change of the pair stands

    const auto hideSnes = exclusions.set(1, GameSystem::snes, false);
    exclusions.set(2, GameSystem::nes, false);
    const auto revision = exclusions.revision();
    EXPECT_TRUE(exclusions.writeFailed(hideSnes));
    // Only the snes pair is taken back; device 2's change came later but concerns another pair, so
    // it stays.
    EXPECT_EQ(exclusions.current(), (DeviceEngineFilter::Exclusions{{2, {GameSystem::nes}}}));
    // The rollback counts as a change of its own, which is what makes the older store read below
    // out of date.
    EXPECT_GT(exclusions.revision(), revision);

    // Returns false and changes nothing when the revision is not the current one; the same call
    // with the current revision is accepted.
    EXPECT_FALSE(exclusions.replaceFromStore({}, revision));  // read before the rollback
    EXPECT_TRUE(exclusions.replaceFromStore({}, exclusions.revision()));
    EXPECT_TRUE(exclusions.current().empty());
}

TEST(ExclusionWriter, WritesInOrderAndReportsAFailedWrite) {
    auto store = VantleDatabase::inMemory();
    const auto deviceID = *store->upsertDevice(Device{.serial = "S1", .displayName = "RP5"}).id;
    EngineExclusions exclusions;
    // These three are declared outside the writer's block because its callbacks use them, so they
    // must outlive it.
    std::mutex mutex;
    std::condition_variable done;
    std::vector<std::pair<EngineExclusions::Change, bool>> results;
    {
        ExclusionWriter writer(*store);
        // Reports may come from another thread, so the results are changed only under the lock. A
        // null exception pointer means the write succeeded.
        auto record = [&](const EngineExclusions::Change& change, std::exception_ptr failure) {
            std::lock_guard lock(mutex);
            results.emplace_back(change, failure != nullptr);
            done.notify_all();
        };
        // Quick flips of one pair end as the last one says.
        for (int i = 0; i < 20; ++i) writer.submit(exclusions.set(deviceID, GameSystem::gba, i % 2 == 1), record);
        writer.submit(exclusions.set(deviceID + 100, GameSystem::snes, false), record);  // no such handheld
        std::unique_lock lock(mutex);
        // Waits for 20 flips and one failing write. The predicate is checked before sleeping, so
        // reports that arrived earlier are not missed, and the time limit turns a lost report into
        // a failed test instead of a hang.
        ASSERT_TRUE(done.wait_for(lock, std::chrono::seconds(60), [&] { return results.size() == 21; }));
    }
    // Strictly rising revisions show that the reports came in the order of submission, with none
    // repeated.
    for (std::size_t i = 1; i < results.size(); ++i) EXPECT_LT(results[i - 1].first.revision, results[i].first.revision);
    EXPECT_EQ(store->excludedEngines(), (DeviceEngineFilter::Exclusions{}));  // the 20th change included gba again
    ASSERT_TRUE(results.back().second);
    // No newer change of this pair exists, so the rollback goes through and memory agrees with the
    // store again.
    EXPECT_TRUE(exclusions.writeFailed(results.back().first));
    EXPECT_EQ(exclusions.current(), (DeviceEngineFilter::Exclusions{}));
}
