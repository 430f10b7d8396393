// Launch recipes, observations, sessions, backups, play events and shelves.

#include "StoreTestSupport.hpp"

using namespace vantle;
using namespace vantle::testing;

using RecordStore = StoreTest;

// Checks that recipes are listed by name without regard to case, then by version, then by id, and
// that an upsert with an id updates that row while one without an id inserts.
TEST_F(RecordStore, RecipesInsertUpdateAndOrder) {
    auto named = [](const char* name, int64_t version, GameSystem system) {
        LaunchRecipe r = makeRecipe(name, system);
        r.version = version;
        return r;
    };
    const auto b2 = store->upsertRecipe(named("beta", 2, GameSystem::gba));
    const auto B1 = store->upsertRecipe(named("Beta", 1, GameSystem::snes));
    const auto a1 = store->upsertRecipe(named("alpha", 1, GameSystem::gba));
    // The name differs from "Beta" in case alone and the version is the same, yet this becomes a
    // row of its own, because a recipe without an id is inserted.
    const auto B1again = store->upsertRecipe(named("BETA", 1, GameSystem::gba));
    auto ids = [](const std::vector<LaunchRecipe>& list) {
        std::vector<int64_t> out;
        for (const auto& r : list) out.push_back(*r.id);
        return out;
    };
    // "alpha" comes first. The other three names compare equal, so version 1 goes before version
    // 2, and the two rows of version 1 keep the order of their ids, although "beta" 2 was inserted
    // first.
    EXPECT_EQ(ids(store->recipes()), (std::vector<int64_t>{*a1.id, *B1.id, *B1again.id, *b2.id}));
    EXPECT_EQ(ids(store->recipes(GameSystem::gba)), (std::vector<int64_t>{*a1.id, *B1again.id, *b2.id}));

    LaunchRecipe changed = b2;
    changed.configPath = "/sdcard/RetroArch/retroarch.cfg";
    changed.notes = "note";
    changed.provenance = Provenance::userProvided;
    // The recipe carries the id of a stored row, so that row is rewritten and the returned value
    // equals what was passed in.
    EXPECT_EQ(store->upsertRecipe(changed), changed);
    EXPECT_EQ(store->recipe(*b2.id), changed);
    // An id that has no row is an error and never turns into an insert, which the lookup after it
    // confirms.
    changed.id = 4040;
    expectStoreError([&] { store->upsertRecipe(changed); }, StoreError::notFound("recipe 4040"));
    EXPECT_FALSE(store->recipe(4040));
}

// Checks the listing order: key ascending, then time descending, then id descending for equal
// times. Recording without an id adds a row and keeps the older values.
TEST_F(RecordStore, ObservationsAreAHistoryNewestFirstPerKey) {
    const int64_t a = addDevice("A");
    const int64_t b = addDevice("B");
    auto record = [&](int64_t device, const char* key, const char* value, double when) {
        return store->recordConfigObservation({std::nullopt, device, key, value, at(when), Provenance::observed});
    };
    const auto old = record(a, "retroarch.package", "com.retroarch", 10);
    const auto newer = record(a, "retroarch.package", "com.retroarch.aarch64", 20);
    const auto sameTime = record(a, "retroarch.package", "com.retroarch.ra32", 20);
    const auto other = record(a, "package.x", "absent", 5);
    // This has the latest time of all but belongs to the other device, so it must not appear in
    // the list for the first one.
    record(b, "retroarch.package", "elsewhere", 99);
    std::vector<int64_t> ids;
    for (const auto& o : store->configObservations(a)) ids.push_back(*o.id);
    // "package.x" sorts before "retroarch.package" although its time, 5, is the oldest. Within the
    // second key the two rows at 20 come before the one at 10, and the higher id wins the tie.
    EXPECT_EQ(ids, (std::vector<int64_t>{*other.id, *sameTime.id, *newer.id, *old.id}));

    ConfigObservation edited = old;
    edited.value = "edited";
    EXPECT_EQ(store->recordConfigObservation(edited), edited);
    edited.id = 999;
    expectStoreError([&] { store->recordConfigObservation(edited); }, StoreError::notFound("config observation 999"));
    // No device 4242 exists, so the foreign key refuses the insert. That surfaces as the raw
    // SQLite error, not as a StoreError.
    EXPECT_THROW(record(4242, "k", "v", 1), sql::SQLiteError);
}

// Follows two sessions of one game through opening, backup, ending and rewriting, then tries ids
// that have no row. The two sessions start at the same moment, so their ids alone decide the
// order.
TEST_F(RecordStore, SessionsBackupsAndEvents) {
    const int64_t device = addDevice("A");
    const int64_t game = addGame(device, "/a.gba");
    Session open;
    open.gameID = game;
    open.deviceID = device;
    open.startedAt = at(100);
    const Session first = store->recordSession(open);
    const Session second = store->recordSession(open);
    ASSERT_TRUE(first.id);
    EXPECT_FALSE(first.endedAt);
    auto ids = [](const std::vector<Session>& list) {
        std::vector<int64_t> out;
        for (const auto& s : list) out.push_back(*s.id);
        return out;
    };
    // Open sessions are listed with the lower id first, while the sessions of a game come with the
    // higher id first. That is why back() means the first session in the checks below.
    EXPECT_EQ(ids(store->openSessions()), (std::vector<int64_t>{*first.id, *second.id}));
    EXPECT_EQ(ids(store->sessions(game)), (std::vector<int64_t>{*second.id, *first.id}));

    SaveBackup backup;
    backup.gameID = game;
    backup.sessionID = first.id;
    backup.remotePath = "/sdcard/RetroArch/saves";
    backup.localPath = "/home/u/.local/share/Vantle/Backups/1";
    backup.createdAt = at(110);
    // Five billion does not fit in 32 bits, so a narrower type anywhere on the way to the column
    // and back would show.
    backup.sizeBytes = 5'000'000'000;
    const SaveBackup storedBackup = store->recordBackup(backup);
    EXPECT_EQ(store->backups(game), std::vector<SaveBackup>{storedBackup});
    EXPECT_EQ(storedBackup.sizeBytes, 5'000'000'000);
    EXPECT_TRUE(store->backups(game + 1).empty());

    store->updateSessionSaveBackup(*first.id, storedBackup.id);
    EXPECT_EQ(store->sessions(game).back().saveBackupID, storedBackup.id);
    // The backup link set just before is gone afterwards: ending a session writes its empty
    // optional arguments as null. A caller that wants to keep the link has to pass it again.
    store->endSession(*first.id, at(200), SessionExitKind::wifiDropped, std::nullopt, std::nullopt);
    const Session ended = store->sessions(game).back();
    EXPECT_EQ(ended.endedAt, at(200));
    EXPECT_EQ(ended.exitKind, SessionExitKind::wifiDropped);
    EXPECT_FALSE(ended.saveBackupID);
    EXPECT_EQ(ids(store->openSessions()), (std::vector<int64_t>{*second.id}));

    // A session with an id is overwritten whole.
    Session rewritten = second;
    rewritten.resumeNote = "{}";
    rewritten.lastFramePath = "/f.png";
    EXPECT_EQ(store->recordSession(rewritten), rewritten);
    // Clearing an optional and recording again must store null, not leave the old "{}" in place.
    rewritten.resumeNote.reset();
    store->recordSession(rewritten);
    EXPECT_FALSE(store->sessions(game).front().resumeNote);

    PlayEvent event;
    event.gameID = game;
    event.sessionID = first.id;
    event.kind = PlayEventKind::backedUp;
    event.at = at(120);
    event.detail = "3 files";
    const PlayEvent storedEvent = store->recordPlayEvent(event);
    EXPECT_EQ(store->playEvents(), std::vector<PlayEvent>{storedEvent});

    // With an id set, the record calls update, so an unknown id is reported as not found with the
    // kind of record in the message.
    Session ghost = open;
    ghost.id = 31337;
    expectStoreError([&] { store->recordSession(ghost); }, StoreError::notFound("session 31337"));
    backup.id = 31337;
    expectStoreError([&] { store->recordBackup(backup); }, StoreError::notFound("backup 31337"));
    event.id = 31337;
    expectStoreError([&] { store->recordPlayEvent(event); }, StoreError::notFound("play event 31337"));
    expectStoreError([&] { store->endSession(31337, at(1), SessionExitKind::graceful, {}, {}); },
                     StoreError::notFound("session 31337"));
    expectStoreError([&] { store->updateSessionSaveBackup(31337, {}); }, StoreError::notFound("session 31337"));
    Session broken = open;
    broken.gameID = 4242;
    EXPECT_THROW(store->recordSession(broken), sql::SQLiteError);
    // None of the refused calls left a row behind, so the two sessions from the start remain.
    EXPECT_EQ(store->sessions().size(), 2u);
}

// Covers the cap of a shelf, the numbering of its positions, and what goes when a game or a shelf
// is deleted.
TEST_F(RecordStore, ShelvesFillMoveAndDelete) {
    const int64_t device = addDevice("A");
    std::vector<int64_t> games;
    for (int i = 0; i < 8; ++i) games.push_back(addGame(device, "/g" + std::to_string(i) + ".gba"));
    // The table accepts caps of 6, 12 and 24, so 10 fails in its CHECK constraint.
    EXPECT_THROW(store->createShelf(Shelf{std::nullopt, "Ten", 10, 0}), sql::SQLiteError);
    const Shelf shelf = store->createShelf(Shelf{std::nullopt, "Six", 6, 0});
    const int64_t id = *shelf.id;
    for (int i = 0; i < 6; ++i) store->addToShelf(id, games[i]);
    expectStoreError([&] { store->addToShelf(id, games[6]); }, StoreError::shelfFull(id, 6));
    expectStoreError([&] { store->addToShelf(777, games[6]); }, StoreError::notFound("shelf 777"));

    auto order = [&] {
        std::vector<std::pair<int64_t, int64_t>> items;  // game, position
        for (const auto& item : store->shelfItems(id)) items.emplace_back(item.gameID, item.position);
        return items;
    };
    store->removeFromShelf(id, games[2]);
    // Removing a game that is no longer on the shelf does nothing and raises no error.
    store->removeFromShelf(id, games[2]);
    // Removal leaves a gap at position 2. The new item goes after the highest position, 5 + 1 = 6;
    // using the count of items, 5, would collide with games[5].
    store->addToShelf(id, games[6]);
    EXPECT_EQ(order(), (std::vector<std::pair<int64_t, int64_t>>{
                           {games[0], 0}, {games[1], 1}, {games[3], 3}, {games[4], 4}, {games[5], 5}, {games[6], 6}}));
    EXPECT_THROW(store->addToShelf(id, games[6]), StoreError);  // full again

    // A move renumbers the whole shelf from 0, which also closes the gap: positions 0, 1, 3, 4, 5,
    // 6 become 0 to 5.
    store->moveItem(id, games[5], 0);
    EXPECT_EQ(order(), (std::vector<std::pair<int64_t, int64_t>>{
                           {games[5], 0}, {games[0], 1}, {games[1], 2}, {games[3], 3}, {games[4], 4}, {games[6], 5}}));
    // Targets outside the shelf are clamped: 100 becomes the last position, 5, and -3 becomes 0.
    store->moveItem(id, games[5], 100);
    EXPECT_EQ(order().back(), (std::pair<int64_t, int64_t>{games[5], 5}));
    store->moveItem(id, games[5], -3);
    EXPECT_EQ(order().front(), (std::pair<int64_t, int64_t>{games[5], 0}));
    expectStoreError(
        [&] { store->moveItem(id, games[7], 1); },
        StoreError::notFound("shelf item " + std::to_string(games[7]) + " on shelf " + std::to_string(id)));

    // Position -1 puts this shelf ahead of the one at 0, although it was created later.
    const Shelf later = store->createShelf(Shelf{std::nullopt, "Later", 12, -1});
    store->addToShelf(*later.id, games[0]);
    EXPECT_EQ(store->shelves(), (std::vector<Shelf>{later, shelf}));
    EXPECT_EQ(store->shelves(games[0]), (std::vector<Shelf>{later, shelf}));
    EXPECT_TRUE(store->shelves(games[7]).empty());
    Shelf renamed = shelf;
    renamed.name = "Renamed";
    EXPECT_EQ(store->createShelf(renamed), renamed);

    // Deletes the game by plain SQL, so the shelf item can vanish only through the cascade of the
    // foreign key.
    store->dbQueue().write([&](sql::Database& db) { db.execute("DELETE FROM games WHERE id = ?", {games[0]}); });
    EXPECT_TRUE(store->shelfItems(*later.id).empty());
    store->deleteShelf(id);
    // Deleting a shelf leaves its games alone: eight were added and one was deleted above, so
    // seven remain.
    EXPECT_EQ(store->games(device).size(), 7u);
    expectStoreError([&] { store->deleteShelf(id); }, StoreError::notFound("shelf " + std::to_string(id)));
}
