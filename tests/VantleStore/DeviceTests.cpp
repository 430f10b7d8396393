// Stored handhelds: upsert by serial, connection moves, merges and engine exclusions.

#include <gmock/gmock.h>

#include "StoreTestSupport.hpp"

using namespace vantle;
using namespace vantle::testing;

using DeviceStore = StoreTest;

// The first half stores a device with all these fields set, the second upserts the same serial
// with few of them. Name, model, Android version, host and port take the new value even when it is
// empty; hardware serial, pairing time and last seen time survive when the new device has none.
TEST_F(DeviceStore, UpsertBySerialKeepsOrClearsFieldsAsTheRuleSays) {
    Device first = makeDevice("RP5USB01", "Retroid");
    first.model = "Retroid Pocket 5";
    first.androidVersion = "13";
    first.lastHost = "192.168.1.20";
    first.lastConnectPort = 5555;
    first.hardwareSerial = "HW1";
    first.pairedAt = at(100);
    first.lastSeenAt = at(200);
    const Device stored = store->upsertDevice(first);
    ASSERT_TRUE(stored.id);
    // What comes back is the input plus the id the store gave it, with no field altered on the
    // way.
    Device expected = first;
    expected.id = stored.id;
    EXPECT_EQ(stored, expected);

    // Same serial, carrying another row's id and no optional fields.
    const int64_t other = addDevice("OTHER");
    Device again = makeDevice("RP5USB01", "Renamed");
    // The id points at the row "OTHER" while the serial names the first row. The serial decides,
    // so the first row is updated and "OTHER" is left alone.
    again.id = other;
    const Device updated = store->upsertDevice(again);
    EXPECT_EQ(updated.id, stored.id);
    EXPECT_EQ(updated.displayName, "Renamed");
    EXPECT_FALSE(updated.model);
    EXPECT_FALSE(updated.androidVersion);
    EXPECT_FALSE(updated.lastHost);
    EXPECT_FALSE(updated.lastConnectPort);
    EXPECT_EQ(updated.hardwareSerial, "HW1");
    EXPECT_EQ(updated.pairedAt, at(100));
    EXPECT_EQ(updated.lastSeenAt, at(200));
    EXPECT_EQ(store->device("RP5USB01"), updated);
    EXPECT_EQ(store->deviceWithHardwareSerial("HW1"), updated);
    // Lookup by serial respects letter case, unlike the matching of game paths.
    EXPECT_FALSE(store->device("rp5usb01"));
    EXPECT_EQ(store->devices().size(), 2u);
}

// A move gives an existing device a new serial. If another row already holds that serial, it is
// removed when it has no games and the move is refused when it has some.
TEST_F(DeviceStore, ConnectionMoveTakesTheSerialFromAnEmptyDeviceOnly) {
    Device d = makeDevice("RP5USB01");
    d.lastHost = "10.0.0.2";
    d.lastConnectPort = 40000;
    const int64_t device = *store->upsertDevice(d).id;
    const int64_t empty = addDevice("10.0.0.2:41000");
    store->updateDeviceConnection(device, "10.0.0.2:41000", std::nullopt, std::nullopt, "HW9", at(500));
    EXPECT_FALSE(store->device("RP5USB01"));
    const Device moved = *store->device("10.0.0.2:41000");
    EXPECT_EQ(moved.id, device);
    EXPECT_EQ(moved.lastHost, "10.0.0.2");
    EXPECT_EQ(moved.lastConnectPort, 40000);
    EXPECT_EQ(moved.hardwareSerial, "HW9");
    EXPECT_EQ(moved.lastSeenAt, at(500));
    // The row added as empty has been absorbed, so one device is left of two.
    EXPECT_EQ(store->devices().size(), 1u);
    (void)empty;

    // The three games make this row an owner that may not be dropped, and their count appears in
    // the error text.
    const int64_t busy = addDevice("10.0.0.3:5555");
    for (const char* path : {"/a.gba", "/b.gba", "/c.gba"}) addGame(busy, path);
    expectStoreError([&] { store->updateDeviceConnection(device, "10.0.0.3:5555", "10.0.0.3", 5555, {}, at(600)); },
                     StoreError::conflict("serial 10.0.0.3:5555 is owned by device " + std::to_string(busy) +
                                          ", which has 3 games"));
    // The refused move changed nothing: the device keeps its serial, and its last seen time is
    // still 500, not 600.
    EXPECT_EQ(store->device("10.0.0.2:41000")->lastSeenAt, at(500));
    expectStoreError([&] { store->updateDeviceConnection(999, "x", {}, {}, {}, at(1)); },
                     StoreError::notFound("device 999"));
}

TEST_F(DeviceStore, DeleteTouchAndExclusions) {
    const int64_t a = addDevice("A");
    const int64_t b = addDevice("B");
    // The device is named by its serial here, while exclusions and deletion take the row id.
    store->touchDeviceSeen("A", at(42));
    EXPECT_EQ(store->device("A")->lastSeenAt, at(42));
    expectStoreError([&] { store->touchDeviceSeen("nobody:5555", at(1)); }, StoreError::notFound("device nobody:5555"));

    store->setEngineExcluded(a, GameSystem::psp, true);
    // Excluding an engine twice is no error, and the set read back holds it once.
    store->setEngineExcluded(a, GameSystem::psp, true);
    store->setEngineExcluded(a, GameSystem::n64, true);
    // Lifting an exclusion that was never set is accepted too, and leaves no entry for the device.
    store->setEngineExcluded(b, GameSystem::nds, false);
    // Plain SQL puts in two names that match no system, one of them differing from a real one just
    // in letter case. Reading skips both, and device b gets no entry at all rather than an empty
    // set.
    store->dbQueue().write([&](sql::Database& db) {
        db.execute("INSERT INTO device_engine_exclusions VALUES (?, 'PSP'), (?, 'saturn2')", {b, b});
    });
    EXPECT_EQ(store->excludedEngines(),
              (std::map<int64_t, std::set<GameSystem>>{{a, {GameSystem::psp, GameSystem::n64}}}));
    store->setEngineExcluded(a, GameSystem::psp, false);
    EXPECT_EQ(store->excludedEngines().at(a), std::set<GameSystem>{GameSystem::n64});
    // An unknown device is turned down by the database itself here, so the error is an SQLiteError
    // and not the store's notFound.
    EXPECT_THROW(store->setEngineExcluded(777, GameSystem::gba, true), sql::SQLiteError);

    store->deleteDevice(b);
    // The first deletion succeeded although b still had exclusion rows; the second finds no
    // device.
    expectStoreError([&] { store->deleteDevice(b); }, StoreError::notFound("device " + std::to_string(b)));
}

// The winner is the first argument and the loser the second. Equal ids end the merge before any
// lookup, which is why 12345 raises no error although no such device exists; with different ids
// both must exist.
TEST_F(DeviceStore, MergeWithEqualOrUnknownIds) {
    const int64_t a = addDevice("A");
    store->mergeDevices(12345, 12345);
    store->mergeDevices(a, a);
    EXPECT_EQ(store->devices().size(), 1u);
    expectStoreError([&] { store->mergeDevices(99, a); }, StoreError::notFound("device 99"));
    expectStoreError([&] { store->mergeDevices(a, 98); }, StoreError::notFound("device 98"));
}

// One merge, checked row by row: which loser games fold into a winner twin, which move over.
TEST_F(DeviceStore, MergeFoldsTwinsLetterCaseAsideAndMovesTheRest) {
    const int64_t winner = addDevice("RP5USB01");
    const int64_t loser = addDevice("192.168.1.20:5555");
    // Each case is a pair of paths and the expected outcome. The index of a case also finds its
    // two games in winnerGames and loserGames.
    struct Case {
        const char* winnerPath;  // nullptr: the winner has no such game
        const char* loserPath;
        bool folds;
    };
    // The first three pairs are the same path, one differing in ASCII case and one in the case of
    // an accented letter. The last two have no twin: one path is missing on the winner, the other
    // differs by a digit.
    const std::vector<Case> cases = {
        {"/roms/gba/Same.gba", "/roms/gba/Same.gba", true},     {"/roms/gba/Zelda.gba", "/roms/gba/ZELDA.gba", true},
        {"/roms/gba/Émile.gba", "/roms/gba/émile.gba", true},   {nullptr, "/roms/gba/OnlyOnLoser.gba", false},
        {"/roms/gba/Other.gba", "/roms/gba/Other2.gba", false},
    };
    std::vector<int64_t> winnerGames, loserGames;
    for (const Case& c : cases) {
        // The 0 keeps the two lists in step where the winner has no game. It is not looked up,
        // because winnerGames is read just for pairs that fold.
        winnerGames.push_back(c.winnerPath ? addGame(winner, c.winnerPath) : 0);
        loserGames.push_back(addGame(loser, c.loserPath));
    }
    // History on every loser game, play state on the loser copy of the first twin.
    for (std::size_t i = 0; i < cases.size(); ++i) {
        Session s;
        s.gameID = loserGames[i];
        s.deviceID = loser;
        s.startedAt = at(static_cast<double>(i));
        // The session is stored first, since the play event below refers to it by id.
        const int64_t session = *store->recordSession(s).id;
        PlayEvent e;
        e.gameID = loserGames[i];
        e.sessionID = session;
        e.at = at(1);
        store->recordPlayEvent(e);
        SaveBackup b;
        b.gameID = loserGames[i];
        b.remotePath = "/sdcard";
        b.localPath = "/tmp";
        b.createdAt = at(1);
        store->recordBackup(b);
    }
    // The winner's copy has no play state of its own, so any value found on the twin later must
    // have come from the loser.
    store->updateGamePlayState(loserGames[0], at(900), GameStatus::active, 600);
    // Shelf 1 holds both copies of the first twin; shelf 2 only the loser copy of the second.
    const int64_t both = *store->createShelf(Shelf{std::nullopt, "Both", 6, 0}).id;
    const int64_t loserOnly = *store->createShelf(Shelf{std::nullopt, "Loser only", 6, 1}).id;
    store->addToShelf(both, winnerGames[0]);
    store->addToShelf(both, loserGames[0]);
    store->addToShelf(loserOnly, loserGames[1]);
    store->recordConfigObservation({std::nullopt, loser, "package.x", "absent", at(1), Provenance::observed});
    store->setEngineExcluded(winner, GameSystem::psp, true);
    store->setEngineExcluded(loser, GameSystem::n64, true);

    // Everything hanging on the loser has to be moved or folded in this call: games, sessions,
    // events, backups, shelf items and observations.
    store->mergeDevices(winner, loser);

    EXPECT_FALSE(store->device("192.168.1.20:5555"));
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].loserPath);
        // This is the row that should own the history now: the winner's twin for a folded pair,
        // otherwise the loser's own game, which keeps its id and changes device.
        const int64_t holder = cases[i].folds ? winnerGames[i] : loserGames[i];
        EXPECT_EQ(store->game(loserGames[i]).has_value(), !cases[i].folds);
        EXPECT_EQ(store->game(holder)->deviceID, winner);
        EXPECT_EQ(store->sessions(holder).size(), 1u);
        // The session's own device is rewritten as well, not just the game it belongs to.
        EXPECT_EQ(store->sessions(holder).front().deviceID, winner);
        EXPECT_EQ(store->playEvents(holder).size(), 1u);
        EXPECT_EQ(store->backups(holder).size(), 1u);
    }
    // The folded copy's play state is kept on the twin.
    EXPECT_EQ(store->game(winnerGames[0])->lastPlayedAt, at(900));
    EXPECT_EQ(store->game(winnerGames[0])->totalPlaySeconds, 600);
    // Four games were the winner's from the start, and OnlyOnLoser and Other2 moved over, which
    // makes six. The three folded copies add nothing.
    EXPECT_EQ(store->games(winner).size(), 6u);
    // Both copies of the twin were on this shelf; after the fold they are one item, not the same
    // game twice.
    EXPECT_EQ(store->shelfItems(both).size(), 1u);
    EXPECT_EQ(store->shelfItems(both).front().gameID, winnerGames[0]);
    // Here the winner's twin was not on the shelf, so the item now points at the twin instead of
    // going away with the loser's copy.
    EXPECT_EQ(store->shelfItems(loserOnly).front().gameID, winnerGames[1]);
    EXPECT_EQ(store->configObservations(winner).size(), 1u);
    // Exclusions are not united: the winner's psp stays and the loser's n64 is dropped.
    EXPECT_EQ(store->excludedEngines(), (std::map<int64_t, std::set<GameSystem>>{{winner, {GameSystem::psp}}}));
    EXPECT_EQ(sqlite3Shell(file(), "PRAGMA foreign_key_check;\n"), "");
}

// A handheld's gamepad verdict: kept whole with the build it was learnt on, replaced by a later one,
// forgotten on request, gone with the handheld, and taken over by a merge only where the winner has
// none of its own.
TEST_F(DeviceStore, AGamepadVerdictIsKeptWithItsBuildUntilReplacedOrForgotten) {
    const int64_t handheld = addDevice("RP5USB01");
    EXPECT_EQ(store->gamepadVerdict(handheld), std::nullopt);
    const GamepadVerdict refused{true, "Retroid/rp5/rp5:13/TQ3A/1:user/release-keys"};
    store->setGamepadVerdict(handheld, refused, at(10));
    EXPECT_EQ(store->gamepadVerdict(handheld), refused);
    const GamepadVerdict taken{false, "Retroid/rp5/rp5:14/UQ1A/2:user/release-keys"};
    // Both the flag and the build differ from the first verdict, so a partial overwrite would
    // show.
    store->setGamepadVerdict(handheld, taken, at(20));
    EXPECT_EQ(store->gamepadVerdict(handheld), taken);
    store->forgetGamepadVerdict(handheld);
    EXPECT_EQ(store->gamepadVerdict(handheld), std::nullopt);
    store->forgetGamepadVerdict(handheld);  // nothing to forget
    expectStoreError([&] { store->setGamepadVerdict(99, refused, at(30)); }, StoreError::notFound("device 99"));

    // Deleting the handheld deletes its verdict.
    store->setGamepadVerdict(handheld, refused, at(40));
    store->deleteDevice(handheld);
    // The serial is the same but the row is new, so a verdict tied to the old row must not
    // reappear.
    const int64_t again = addDevice("RP5USB01");
    EXPECT_EQ(store->gamepadVerdict(again), std::nullopt);

    // Merges: the loser's verdict moves to a winner without one; a winner's own stands.
    const int64_t wifi = addDevice("192.168.1.20:5555");
    store->setGamepadVerdict(wifi, refused, at(50));
    store->mergeDevices(again, wifi);
    EXPECT_EQ(store->gamepadVerdict(again), refused);
    const int64_t other = addDevice("192.168.1.21:5555");
    // This verdict differs from the winner's on purpose: if the merge took it over, the last check
    // would read taken instead of refused.
    store->setGamepadVerdict(other, taken, at(60));
    store->mergeDevices(again, other);
    EXPECT_EQ(store->gamepadVerdict(again), refused);
}
