// Continuity snapshots, renaming, the snapshot merge, and the library snapshot.

#include "StoreTestSupport.hpp"
#include "VantleStore/ContinuityStore.hpp"
#include "VantleSupport/Cancellation.hpp"

using namespace vantle;
using namespace vantle::testing;

using ContinuityStore = StoreTest;

namespace {

// Gives the optional fields values too, so a snapshot that is later replaced by a bare one differs
// from it in many columns. Without a game the snapshot names only a romPath, and the time is what
// the merge tests vary.
ContinuitySnapshot snapshotOf(int64_t device, std::optional<int64_t> game, double updated) {
    ContinuitySnapshot s;
    s.deviceID = device;
    s.gameID = game;
    s.residence = GameResidence::virtualDisplay;
    s.liveness = GameLiveness::resumed;
    s.stream = StreamHealth::live;
    s.recovery = ContinuityRecovery::none;
    s.transfer = TransferPhase::idle;
    s.taskID = 41;
    s.pid = 1234;
    s.displayID = 7;
    s.romPath = "/roms/a.gba";
    s.detail = "Streaming";
    s.updatedAt = at(updated);
    return s;
}

}  // namespace

// Covers the whole life of a snapshot: none at first, stored, replaced, refused, read leniently
// and deleted.
TEST_F(ContinuityStore, UpsertReplacesWholeAndChecksDeviceAndGame) {
    const int64_t a = addDevice("A");
    const int64_t b = addDevice("B");
    const int64_t gameOfB = addGame(b, "/b.gba");
    EXPECT_TRUE(store->continuitySnapshots().empty());
    EXPECT_FALSE(store->continuity(a));

    const auto full = snapshotOf(a, std::nullopt, 10);
    store->upsertContinuity(full);
    EXPECT_EQ(store->continuity(a), full);
    // Only the device and the time are set. Equality after the upsert shows that the old task,
    // pid, path and detail were cleared, not merged with the new values.
    ContinuitySnapshot bare;
    bare.deviceID = a;
    bare.updatedAt = at(20);
    store->upsertContinuity(bare);
    EXPECT_EQ(store->continuity(a), bare);

    expectStoreError([&] { store->upsertContinuity(snapshotOf(99, std::nullopt, 1)); },
                     StoreError::notFound("device 99"));
    // Device a exists here, so the check gets as far as the game.
    expectStoreError([&] { store->upsertContinuity(snapshotOf(a, 5555, 1)); }, StoreError::notFound("game 5555"));
    // Both rows exist, but the game belongs to b; existing ids alone are not enough.
    expectStoreError(
        [&] { store->upsertContinuity(snapshotOf(a, gameOfB, 1)); },
        StoreError::conflict("game " + std::to_string(gameOfB) + " is not on device " + std::to_string(a)));
    // The three refused upserts have left the stored snapshot untouched.
    EXPECT_EQ(store->continuity(a), bare);

    store->upsertContinuity(snapshotOf(b, gameOfB, 5));
    EXPECT_EQ(store->continuitySnapshots().size(), 2u);
    EXPECT_EQ(store->continuitySnapshots().front().deviceID, a);

    // Unknown or NULL status texts read as the first case of each enumeration.
    store->dbQueue().write([&](sql::Database& db) {
        // Written with plain SQL because the enumerations cannot express such texts.
        db.execute("UPDATE device_continuity SET residence = 'onTheMoon', transfer = 'Idle' WHERE device_id = ?", {b});
    });
    const auto lenient = *store->continuity(b);
    EXPECT_EQ(lenient.residence, GameResidence::unknown);
    EXPECT_EQ(lenient.transfer, TransferPhase::idle);
    // The liveness column was not changed, so one unreadable status does not cost the row its
    // other values.
    EXPECT_EQ(lenient.liveness, GameLiveness::resumed);

    store->deleteContinuity(b);
    // Deleting a snapshot that is already gone is no error.
    store->deleteContinuity(b);
    EXPECT_FALSE(store->continuity(b));
}

// Blanks and line breaks are cut at both ends only; the blank inside "Odin 2" stays.
TEST_F(ContinuityStore, RenameTrimsAndRefusesEmptyNames) {
    const int64_t a = addDevice("A");
    store->renameDevice(a, "  Odin 2 \n");
    EXPECT_EQ(store->device("A")->displayName, "Odin 2");
    // Device 12345 does not exist either, yet the name's error is reported: the name is checked
    // before the device is looked up.
    expectStoreError([&] { store->renameDevice(12345, " \n\t "); }, StoreError::conflict("device name is empty"));
    expectStoreError([&] { store->renameDevice(12345, "Name"); }, StoreError::notFound("device 12345"));
}

// The snapshots of two handhelds being merged: which one survives, and which game it names.
TEST_F(ContinuityStore, MergeKeepsTheNewerSnapshotOnTheWinner) {
    // A missing time means that this handheld has no snapshot before the merge.
    struct Case {
        const char* name;
        std::optional<double> winnerTime, loserTime;
        std::optional<double> expectedTime;  // what the winner ends with
    };
    const std::vector<Case> cases = {
        {"loser newer", 10.0, 20.0, 20.0},
        {"equal keeps winner's", 10.0, 10.0, 10.0},
        {"only loser", std::nullopt, 30.0, 30.0},
        {"only winner", 40.0, std::nullopt, 40.0},
        {"neither", std::nullopt, std::nullopt, std::nullopt},
    };
    int serial = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // All cases share one store, so each gets a new pair of serials: W1 and L1, then W2 and
        // L2. The counter is raised here and only read for the loser.
        const int64_t winner = addDevice("W" + std::to_string(++serial));
        const int64_t loser = addDevice("L" + std::to_string(serial));
        if (c.winnerTime) {
            auto s = snapshotOf(winner, std::nullopt, *c.winnerTime);
            s.detail = "winner";
            store->upsertContinuity(s);
        }
        if (c.loserTime) {
            auto s = snapshotOf(loser, std::nullopt, *c.loserTime);
            s.detail = "loser";
            store->upsertContinuity(s);
        }
        store->mergeDevices(winner, loser);
        EXPECT_FALSE(store->continuity(loser));
        const auto kept = store->continuity(winner);
        // Presence is compared first, so the "neither" case ends here with nothing to read. A
        // mismatch ends the whole test, not just this case.
        ASSERT_EQ(kept.has_value(), c.expectedTime.has_value());
        if (kept) {
            EXPECT_EQ(kept->updatedAt, at(*c.expectedTime));
            // A snapshot taken over from the loser must name the winner as its device.
            EXPECT_EQ(kept->deviceID, winner);
        }
    }
}

// The two Zelda paths differ only in letter case and count as the same game. The loser's snapshot
// names its own copy, so the merge has to redirect it to the winner's.
TEST_F(ContinuityStore, MergePointsSnapshotsAtTheWinnersCopyOfAGame) {
    const int64_t winner = addDevice("W");
    const int64_t loser = addDevice("L");
    const int64_t winnerCopy = addGame(winner, "/roms/Zelda.gba");
    const int64_t loserCopy = addGame(loser, "/roms/ZELDA.gba");
    const int64_t loserOnly = addGame(loser, "/roms/Only.gba");
    store->upsertContinuity(snapshotOf(loser, loserCopy, 50));
    store->mergeDevices(winner, loser);
    EXPECT_EQ(store->continuity(winner)->gameID, winnerCopy);

    // A snapshot naming a game without a twin keeps naming it; the game moves over.
    const int64_t loser2 = addDevice("L2");
    const int64_t movedGame = addGame(loser2, "/roms/New.gba");
    store->upsertContinuity(snapshotOf(loser2, movedGame, 60));
    // The winner still holds the snapshot of time 50 from the first merge; the one of time 60 is
    // newer and replaces it.
    store->mergeDevices(winner, loser2);
    EXPECT_EQ(store->continuity(winner)->gameID, movedGame);
    // The game keeps its id and only changes its device, which is why the snapshot's reference
    // stays valid.
    EXPECT_EQ(store->game(movedGame)->deviceID, winner);
    (void)loserOnly;
}

// MARK: Library snapshot

using SnapshotStore = StoreTest;

// The callback is passed but has no artwork path to test.
TEST_F(SnapshotStore, EmptyDatabase) {
    const LibrarySnapshot empty = store->librarySnapshot([](const std::string&) { return true; });
    EXPECT_EQ(empty, LibrarySnapshot{});
}

// One game without an artwork path, one whose file exists and one whose file does not: together
// they cover the ways a game can count as having artwork or lacking it.
TEST_F(SnapshotStore, GathersEveryFieldAndTestsOnlyArtworkPaths) {
    const int64_t device = addDevice("A");
    TempFolder art;
    writeFile(art / "present.png", "png");
    Game noArt = makeGame(device, "/b.gba", "b");
    Game present = makeGame(device, "/a.gba", "a");
    Game absent = makeGame(device, "/c.gba", "C");
    // The results come back in the order of the input, so stored[0] is b, stored[1] is a and
    // stored[2] is C.
    const auto stored = store->upsertGames({noArt, present, absent});
    store->updateGameArtwork(*stored[1].id, (art / "present.png").string(), "media");
    store->updateGameArtwork(*stored[2].id, (art / "absent.png").string(), "media");
    // The only game with a play state, and therefore the one expected in continueGame below.
    store->updateGamePlayState(*stored[0].id, at(5), GameStatus::active, 60);
    // A recipe and an excluded engine are stored so that the comparisons below do not merely match
    // empty lists.
    store->upsertRecipe(makeRecipe("mGBA", GameSystem::gba));
    store->setEngineExcluded(device, GameSystem::psp, true);

    std::vector<std::string> tested;
    const auto snapshot = store->librarySnapshot([&](const std::string& path) {
        tested.push_back(path);
        return VantleDatabase::defaultFileExists(path);
    });
    // Two calls for three games: the game without a path counts as missing without a look at the
    // disk.
    EXPECT_EQ(tested.size(), 2u);
    EXPECT_EQ(snapshot.games, store->games());
    std::vector<std::string> missing;
    for (const Game& g : snapshot.missingArtwork) missing.push_back(g.displayName);
    // b has no path and C's file does not exist. In plain byte order "C" would come before "b".
    EXPECT_EQ(missing, (std::vector<std::string>{"b", "C"}));
    EXPECT_EQ(snapshot.devices, store->devices());
    EXPECT_EQ(snapshot.continueGame->id, stored[0].id);
    EXPECT_EQ(snapshot.needsAttention, store->needsAttention());
    EXPECT_EQ(snapshot.recipes, store->recipes());
    EXPECT_EQ(snapshot.excludedEngines, store->excludedEngines());
    // A directory does not count as an existing file, so a path to a folder cannot pass for
    // artwork.
    EXPECT_FALSE(VantleDatabase::defaultFileExists(art.path().string()));
}

// The 600 games make three groups, starting at games 0, 256 and 512. The callback counts its
// calls, which shows how far the work went before the stop was noticed.
TEST_F(SnapshotStore, CancellationIsNoticedEvery256Games) {
    const int64_t device = addDevice("A");
    std::vector<Game> many;
    for (int i = 0; i < 600; ++i) {
        Game g = makeGame(device, "/roms/" + std::to_string(1000 + i) + ".gba");
        many.push_back(g);
    }
    const auto stored = store->upsertGames(many);
    // Each game gets a path, since the callback is not called for games without one.
    store->dbQueue().write([](sql::Database& db) { db.execute("UPDATE games SET artwork_path = '/art/' || id"); });

    std::stop_source before;
    before.request_stop();
    int calls = 0;
    EXPECT_THROW(store->librarySnapshot([&](const std::string&) { return ++calls, true; }, before.get_token()),
                 CancellationError);
    // A stop requested beforehand is noticed before the first path is tested.
    EXPECT_EQ(calls, 0);

    std::stop_source during;
    calls = 0;
    EXPECT_THROW(store->librarySnapshot(
                     [&](const std::string&) {
                         if (++calls == 10) during.request_stop();
                         return true;
                     },
                     during.get_token()),
                 CancellationError);
    // The stop comes during call 10, but the token is looked at again only before game 257, so the
    // remaining 246 calls of the group still happen.
    EXPECT_EQ(calls, 256);

    // Stopping after the last game's test is still noticed.
    std::stop_source atEnd;
    calls = 0;
    EXPECT_THROW(store->librarySnapshot(
                     [&](const std::string&) {
                         // Call 600 lies after the last look within the loop, at 512, so only a
                         // check after the loop can notice this stop.
                         if (++calls == 600) atEnd.request_stop();
                         return true;
                     },
                     atEnd.get_token()),
                 CancellationError);
}
