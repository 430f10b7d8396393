// Library games: upserts that fold letter case, missing marks, play state and the library queries.

#include <gmock/gmock.h>

#include "StoreTestSupport.hpp"

using namespace vantle;
using namespace vantle::testing;

using GameStore = StoreTest;

// Each case stores a game, gives it play state, artwork, a recipe and a missing mark, then upserts
// the path again as a scan would report it. What a scan knows is replaced, even by nothing; what
// the user's play built up is kept; the missing mark is lifted.
TEST_F(GameStore, RescanUpdatesTheStoredGameWhateverItsLetterCase) {
    const int64_t device = addDevice("A");
    const int64_t recipe = *store->upsertRecipe(makeRecipe("mGBA", GameSystem::gba)).id;
    struct Case {
        const char* stored;
        const char* scanned;
    };
    // The pairs cover ASCII letters, an accented Latin letter and Greek, so folding limited to
    // ASCII would fail. The last pair is identical and stands for an ordinary rescan.
    for (const Case& c :
         {Case{"/roms/gba/Zelda.gba", "/roms/gba/ZELDA.gba"}, Case{"/roms/gba/Émile.gba", "/roms/gba/émile.gba"},
          Case{"/roms/gba/ΣΟΦΙΑ.gba", "/roms/gba/σοφια.gba"}, Case{"/roms/gba/Metroid.gba", "/roms/gba/Metroid.gba"}}) {
        SCOPED_TRACE(c.scanned);
        Game original = makeGame(device, c.stored, "Old name");
        original.fingerprint = "old";
        original.directory = "/roms/gba";
        const int64_t id = *store->upsertGames({original}).front().id;
        store->updateGamePlayState(id, at(50), GameStatus::paused, 300);
        store->updateGameArtwork(id, "/art/x.png", "media");
        store->updateRecipe(id, recipe);
        // With no seen paths the game is marked missing, which gives the rescan a mark to clear.
        store->markMissing(device, "/roms/gba", {}, at(60));
        ASSERT_TRUE(store->game(id)->missingSince);

        Game rescan = makeGame(device, c.scanned, "New name", GameSystem::gbc);
        rescan.provenance = Provenance::inferred;
        // Play time and status in the scanned game are bait: an upsert onto a stored row must
        // ignore them and keep 300 seconds and paused.
        rescan.totalPlaySeconds = 5;
        rescan.status = GameStatus::finished;
        const Game result = store->upsertGames({rescan}).front();
        EXPECT_EQ(result.id, id);
        // The stored path takes on the spelling of the latest scan.
        EXPECT_EQ(result.romPathOrURI, c.scanned);
        EXPECT_EQ(result.displayName, "New name");
        EXPECT_EQ(result.system, GameSystem::gbc);
        EXPECT_EQ(result.provenance, Provenance::inferred);
        // The rescan carries no fingerprint and no directory, so the old ones are cleared rather
        // than left to describe a changed file.
        EXPECT_FALSE(result.fingerprint);
        EXPECT_FALSE(result.directory);
        EXPECT_FALSE(result.missingSince);
        EXPECT_EQ(result.totalPlaySeconds, 300);
        EXPECT_EQ(result.lastPlayedAt, at(50));
        EXPECT_EQ(result.status, GameStatus::paused);
        EXPECT_EQ(result.artworkPath, "/art/x.png");
        EXPECT_EQ(result.launchRecipeID, recipe);
        EXPECT_EQ(store->game(id), result);
    }
    // Four cases, four rows: no rescan has added a second one.
    EXPECT_EQ(store->games(device).size(), 4u);
}

// Results line up with the arguments, one for each, even when two arguments end in the same row.
TEST_F(GameStore, OneBatchFollowsArgumentOrderAndFoldsCaseVariants) {
    const int64_t a = addDevice("A");
    const int64_t b = addDevice("B");
    EXPECT_TRUE(store->upsertGames({}).empty());
    // The fourth path is the first in capitals on the same device, so the batch must also match
    // rows it has stored itself. The same path on device b is a separate game.
    const auto results = store->upsertGames({makeGame(a, "/roms/x.gba"), makeGame(b, "/roms/x.gba"),
                                             makeGame(a, "/roms/y.gba"), makeGame(a, "/roms/X.GBA")});
    ASSERT_EQ(results.size(), 4u);
    EXPECT_EQ(results[0].id, results[3].id);
    EXPECT_NE(results[0].id, results[1].id);
    EXPECT_EQ(results[1].deviceID, b);
    EXPECT_EQ(results[2].romPathOrURI, "/roms/y.gba");
    EXPECT_EQ(results[3].romPathOrURI, "/roms/X.GBA");
    // The later argument wins: the shared row ends with the capital spelling. That leaves three
    // games, two on a and one on b.
    EXPECT_EQ(store->game(*results[0].id)->romPathOrURI, "/roms/X.GBA");
    EXPECT_EQ(store->games().size(), 3u);
}

// Two stored rows that differ only in letter case (left by plain SQL or an old file): a scanned
// path matches the row holding exactly that path first, so no update collides with the other row.
TEST_F(GameStore, AnExistingCaseVariantPairIsMatchedExactlyFirst) {
    const int64_t a = addDevice("A");
    int64_t upper = 0, lower = 0;
    // Plain SQL is needed to make this pair, because upsertGames would fold the second path into
    // the first row.
    store->dbQueue().write([&](sql::Database& db) {
        for (const char* path : {"/roms/X.gba", "/roms/x.gba"}) {
            db.execute(
                "INSERT INTO games (device_id, display_name, system, rom_path_or_uri, provenance, status) "
                "VALUES (?, 'x', 'gba', ?, 'observed', 'Unplayed')",
                {a, path});
        }
        upper = *db.int64("SELECT id FROM games WHERE rom_path_or_uri = '/roms/X.gba'");
        lower = *db.int64("SELECT id FROM games WHERE rom_path_or_uri = '/roms/x.gba'");
    });
    // The lower case path comes first although its row was inserted second, so taking the first
    // row that matches when folded would pick the wrong one. The third path equals neither row and
    // falls back to folded matching.
    const auto results =
        store->upsertGames({makeGame(a, "/roms/x.gba"), makeGame(a, "/roms/X.gba"), makeGame(a, "/roms/x.GBA")});
    EXPECT_EQ(results[0].id, lower);
    EXPECT_EQ(results[1].id, upper);
    // Which of the two rows took this path is left open; what counts is that no third row appears.
    EXPECT_EQ(results[2].romPathOrURI, "/roms/x.GBA");
    EXPECT_EQ(store->games(a).size(), 2u);
}

TEST_F(GameStore, AFailingBatchStoresNothing) {
    const int64_t a = addDevice("A");
    // The first game is valid and the second names a device that does not exist. The batch is one
    // transaction, so the failure takes the valid game with it.
    EXPECT_THROW(store->upsertGames({makeGame(a, "/roms/ok.gba"), makeGame(4242, "/roms/nodevice.gba")}),
                 sql::SQLiteError);
    EXPECT_TRUE(store->games().empty());
}

// File names on a handheld are bytes: two names that are not UTF-8 and differ in those bytes are
// two games, for the batch upsert, for missing marks and for a device merge alike.
TEST_F(GameStore, PathsThatAreNotUTF8StayDistinct) {
    const int64_t a = addDevice("A");
    const std::string latin1 = "/roms/gba/Pok\xe9mon.gba";  // "é" in Latin-1
    const std::string other = "/roms/gba/Pok\xe8mon.gba";   // "è" in Latin-1
    // The third path has the same odd byte as the first and differs just in ASCII letters, so it
    // belongs to the first game.
    const auto results =
        store->upsertGames({makeGame(a, latin1), makeGame(a, other), makeGame(a, "/ROMS/GBA/Pok\xe9mon.GBA")});
    ASSERT_EQ(results.size(), 3u);
    EXPECT_NE(results[0].id, results[1].id);
    EXPECT_EQ(results[2].id, results[0].id);  // ASCII letter case still folds
    EXPECT_EQ(store->games(a).size(), 2u);
    EXPECT_EQ(store->game(*results[1].id)->romPathOrURI, other);

    // The seen path matches the first game through ASCII folding. The second differs in one raw
    // byte, so it counts as not seen and is marked.
    store->markMissing(a, "/roms/gba", {"/roms/gba/pok\xe9mon.gba"}, at(10));
    EXPECT_FALSE(store->game(*results[0].id)->missingSince);
    EXPECT_EQ(store->game(*results[1].id)->missingSince, at(10));

    const int64_t b = addDevice("B");
    addGame(b, other);
    // B's game folds into the game of A with the same bytes. Were the odd byte to prevent a match,
    // there would be three games.
    store->mergeDevices(a, b);
    EXPECT_EQ(store->games(a).size(), 2u);
}

TEST_F(GameStore, MarkMissingComparesPathsFoldedTheSameWayOnBothSides) {
    const int64_t device = addDevice("A");
    const int64_t other = addDevice("B");
    struct Case {
        const char* path;
        bool marked;
    };
    // The marked flag is what the first call should do with the path, given the root /roms/my_gba
    // and two seen paths.
    const std::vector<Case> cases = {
        {"/roms/my_gba/gone.gba", true},
        {"/roms/my_gba/Seen.gba", false},   // seen in other letter case
        {"/roms/my_gba/Émile.gba", false},  // seen, with a non-ASCII capital
        {"/ROMS/MY_GBA/CAPS.gba", true},    // root written in capitals is still the root
        {"/roms/my_gba/sub/deep.gba", true},
        {"/roms/my_gba2/sibling.gba", false},  // a sibling folder whose name begins with the root's
        {"/roms/myXgba/wildcard.gba", false},  // "_" in the root is no wildcard
        {"/roms/other/elsewhere.gba", false},
    };
    for (const Case& c : cases) addGame(device, c.path);
    // The same path on another device must stay unmarked, since a scan speaks for one device.
    const int64_t otherGame = addGame(other, "/roms/my_gba/gone.gba");
    // Seen.gba is reported in capitals and still counts as seen.
    store->markMissing(device, "/roms/my_gba", {"/roms/my_gba/SEEN.GBA", "/roms/my_gba/Émile.gba"}, at(100));
    // Given again with a trailing slash and a later time: nothing changes, first marks stay.
    store->markMissing(device, "/roms/my_gba/", {"/roms/my_gba/SEEN.GBA", "/roms/my_gba/Émile.gba"}, at(200));
    for (const Game& game : store->games(device)) {
        // Stored paths keep the spelling they were added with, so plain equality finds the case.
        const auto found =
            std::find_if(cases.begin(), cases.end(), [&](const Case& c) { return c.path == game.romPathOrURI; });
        SCOPED_TRACE(game.romPathOrURI);
        // Marked games must show 100 and not 200: a game already missing keeps the time it was
        // first missed.
        EXPECT_EQ(game.missingSince, found->marked ? std::optional<WallTime>(at(100)) : std::nullopt);
    }
    EXPECT_FALSE(store->game(otherGame)->missingSince);

    // An empty set of seen paths marks everything under the root; clearMissing takes a mark away.
    store->markMissing(device, "/roms/my_gba", {}, at(300));
    for (const Game& game : store->games(device)) {
        // The two prefixes are the two spellings of the root among the cases. Seen.gba and
        // Émile.gba, spared before, are now included.
        if (text::startsWith(game.romPathOrURI, "/roms/my_gba/") || text::startsWith(game.romPathOrURI, "/ROMS/")) {
            EXPECT_TRUE(game.missingSince) << game.romPathOrURI;
        }
    }
    const int64_t first = *store->games(device).front().id;
    store->clearMissing(first);
    // Clearing a game that has no mark is fine; an unknown id is not, as the last check shows.
    store->clearMissing(first);
    EXPECT_FALSE(store->game(first)->missingSince);
    expectStoreError([&] { store->clearMissing(999999); }, StoreError::notFound("game 999999"));
}

// More games than SQLite lets one statement bind go missing at once.
TEST_F(GameStore, MarkMissingBeyondTheVariableLimit) {
    const int64_t device = addDevice("A");
    // A lowered limit needs far fewer games than SQLite's own (32766) to be passed several times.
    const int limit = store->dbQueue().write([](sql::Database& db) {
        db.lowerVariableLimit(250);
        return db.variableLimit();
    });
    ASSERT_EQ(limit, 250);
    // 250 * 4 + 100 gives 1100 games, so the paths would pass the limit more than four times over,
    // with a remainder that is not a full 250.
    const int count = limit * 4 + 100;
    store->dbQueue().write([&](sql::Database& db) {
        // One recursive statement creates all the games with two bound values, so the setup itself
        // stays far below the lowered limit.
        db.execute(
            "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ?) "
            "INSERT INTO games (device_id, display_name, system, rom_path_or_uri, provenance, status) "
            "SELECT ?, 'g' || i, 'gba', '/roms/gba/' || i || '.gba', 'observed', 'Unplayed' FROM n",
            {count, device});
    });
    store->markMissing(device, "/roms/gba", {"/roms/gba/1.gba"}, at(5));
    store->dbQueue().read([&](sql::Database& db) {
        // Just 1.gba was seen, so 1099 of the 1100 games carry a mark. A group of paths left out
        // or handled twice over would show in this count or as an error.
        EXPECT_EQ(db.int64("SELECT count(*) FROM games WHERE missing_since IS NOT NULL"), count - 1);
    });
}

TEST_F(GameStore, PlayStateArtworkFrameAndRecipeUpdates) {
    const int64_t device = addDevice("A");
    const int64_t id = addGame(device, "/roms/a.gba");
    store->updateGamePlayState(id, at(10), GameStatus::active, 100);
    // An empty time or play total means "leave as it is", while the status is written. So 10 and
    // 100 remain and the status becomes stuck.
    store->updateGamePlayState(id, std::nullopt, GameStatus::stuck, std::nullopt);
    EXPECT_EQ(store->game(id)->lastPlayedAt, at(10));
    EXPECT_EQ(store->game(id)->totalPlaySeconds, 100);
    EXPECT_EQ(store->game(id)->status, GameStatus::stuck);

    store->updateGameArtwork(id, "/art/a.png", "libretro");
    EXPECT_EQ(store->game(id)->artworkSource, "libretro");
    // For artwork an empty path means "remove", and the source goes with it even though one is
    // passed here: a source without a picture is not stored.
    store->updateGameArtwork(id, std::nullopt, "libretro");
    EXPECT_FALSE(store->game(id)->artworkPath);
    EXPECT_FALSE(store->game(id)->artworkSource);

    store->updateLastFrame(id, "/frames/a.png");
    EXPECT_EQ(store->game(id)->lastFramePath, "/frames/a.png");
    store->updateLastFrame(id, std::nullopt);
    EXPECT_FALSE(store->game(id)->lastFramePath);
    // The game exists but the recipe does not, so the refusal comes from the database as an
    // SQLiteError.
    EXPECT_THROW(store->updateRecipe(id, 555), sql::SQLiteError);

    // These four setters share one rule: an unknown game id is reported as notFound, not silently
    // ignored as an update that touches no row.
    for (auto update : std::vector<std::function<void()>>{
             [&] { store->updateGamePlayState(77, {}, GameStatus::active, {}); },
             [&] { store->updateGameArtwork(77, {}, {}); },
             [&] { store->updateLastFrame(77, {}); },
             [&] { store->updateRecipe(77, {}); },
         }) {
        expectStoreError(update, StoreError::notFound("game 77"));
    }
}

TEST_F(GameStore, ContinueGameSkipsFinishedDroppedAndUnplayedAndBreaksTiesByID) {
    const int64_t device = addDevice("A");
    // An empty library gives no game rather than an error.
    EXPECT_FALSE(store->continueGame());
    const int64_t never = addGame(device, "/never.gba");
    const int64_t finished = addGame(device, "/finished.gba");
    const int64_t dropped = addGame(device, "/dropped.gba");
    const int64_t older = addGame(device, "/older.gba");
    const int64_t tieLow = addGame(device, "/tie1.gba");
    const int64_t tieHigh = addGame(device, "/tie2.gba");
    (void)never;
    // The finished and dropped games are the most recently played, at 900, so that picking by time
    // alone would choose one of them over the game played at 100.
    store->updateGamePlayState(finished, at(900), GameStatus::finished, {});
    store->updateGamePlayState(dropped, at(900), GameStatus::dropped, {});
    store->updateGamePlayState(older, at(100), GameStatus::active, {});
    EXPECT_EQ(store->continueGame()->id, older);
    store->updateGamePlayState(tieLow, at(500), GameStatus::paused, {});
    store->updateGamePlayState(tieHigh, at(500), GameStatus::started, {});
    // Both were played at 500. The one added later has the higher id and wins.
    EXPECT_EQ(store->continueGame()->id, tieHigh);
}

// The list is rebuilt after each observation, so each step shows the effect of one fact. A game
// needs attention when it is missing, or when its observed recipe relies on a package or core
// whose newest observation on that device is "absent".
TEST_F(GameStore, NeedsAttentionReadsTheNewestObservationOfPackageAndCore) {
    const int64_t device = addDevice("A");
    const int64_t elsewhere = addDevice("B");
    LaunchRecipe observed = makeRecipe("Observed", GameSystem::gba, Provenance::observed);
    observed.packageName = "org.ppsspp.ppsspp";
    // The doubled slash at the end is deliberate: the observation key below is
    // "core./cores/mgba.so", so the directory must be trimmed before the file name is joined to
    // it.
    observed.coreDirectory = "/cores//";
    observed.coreFileName = "mgba.so";
    const int64_t observedRecipe = *store->upsertRecipe(observed).id;
    // The copy shares package and core with the first recipe and differs in name and provenance,
    // so any difference in outcome is due to provenance.
    LaunchRecipe inferred = observed;
    inferred.name = "Inferred";
    inferred.provenance = Provenance::inferred;
    const int64_t inferredRecipe = *store->upsertRecipe(inferred).id;

    auto gameWith = [&](const std::string& path, std::optional<int64_t> recipe) {
        Game g = makeGame(device, path);
        g.launchRecipeID = recipe;
        return *store->upsertGames({g}).front().id;
    };
    const int64_t usesObserved = gameWith("/b.gba", observedRecipe);
    const int64_t usesInferred = gameWith("/c.gba", inferredRecipe);
    // This game is added last but listed first below, so the list does not follow the order of the
    // ids.
    const int64_t missing = gameWith("/a.gba", inferredRecipe);
    // Under the root "/" all three games are in scope, and a.gba is the one not seen.
    store->markMissing(device, "/", {"/b.gba", "/c.gba"}, at(1));
    auto observe = [&](int64_t who, const std::string& key, const std::string& value, double when) {
        store->recordConfigObservation({std::nullopt, who, key, value, at(when), Provenance::observed});
    };
    auto attention = [&] {
        std::vector<int64_t> ids;
        for (const Game& g : store->needsAttention()) ids.push_back(*g.id);
        return ids;
    };
    EXPECT_EQ(attention(), (std::vector<int64_t>{missing}));

    observe(device, "package.org.ppsspp.ppsspp", "absent", 10);
    // usesInferred depends on the same absent package but is not listed, because its recipe is
    // merely inferred.
    EXPECT_EQ(attention(), (std::vector<int64_t>{missing, usesObserved}));
    observe(device, "package.org.ppsspp.ppsspp", "present", 20);
    // The newer observation at 20 outweighs the absent one at 10.
    EXPECT_EQ(attention(), (std::vector<int64_t>{missing}));
    observe(elsewhere, "core./cores/mgba.so", "absent", 30);
    // The core is absent on another device, which says nothing about this one.
    EXPECT_EQ(attention(), (std::vector<int64_t>{missing}));
    observe(device, "core./cores/mgba.so", "absent", 30);
    // An absent core is enough by itself, even while the package is present.
    EXPECT_EQ(attention(), (std::vector<int64_t>{missing, usesObserved}));
    (void)usesInferred;
}

TEST_F(GameStore, UnknownStoredTextsReadBackAsTheFallbacks) {
    const int64_t device = addDevice("A");
    const int64_t game = addGame(device, "/a.gba");
    // Plain SQL is used because the typed calls take enum values and could not store these texts.
    store->dbQueue().write([&](sql::Database& db) {
        // 'GBA' and 'active' resemble real values except for letter case. Stored texts are matched
        // exactly, so they count as unknown.
        db.execute("UPDATE games SET system = 'GBA', provenance = 'scanned', status = 'active' WHERE id = ?", {game});
        db.execute(
            "INSERT INTO launch_recipes (name, system, package_name, activity_component, core_file_name, "
            "core_directory, provenance) VALUES ('r', 'Atari', 'p', 'a', 'c', 'd', 'user-provided')");
        db.execute("INSERT INTO sessions (game_id, device_id, started_at, exit_kind) VALUES (?, ?, 1, 'crashed')",
                   {game, device});
        db.execute("INSERT INTO play_events (game_id, kind, at) VALUES (?, 'paused', 1)", {game});
        db.execute(
            "INSERT INTO config_observations (device_id, \"key\", \"value\", observed_at, provenance) "
            "VALUES (?, 'k', 'v', 1, 'guessed')",
            {device});
    });
    const Game read = *store->game(game);
    EXPECT_EQ(read.system, GameSystem::unknown);
    EXPECT_EQ(read.provenance, Provenance::observed);
    EXPECT_EQ(read.status, GameStatus::unplayed);
    EXPECT_EQ(store->recipes().front().system, GameSystem::unknown);
    // The fallback for provenance depends on the table: inferred for a recipe, observed for a game
    // or a configuration observation.
    EXPECT_EQ(store->recipes().front().provenance, Provenance::inferred);
    // The exit kind is optional, so an unknown text reads as no value instead of a made-up kind.
    EXPECT_FALSE(store->sessions(game).front().exitKind);
    EXPECT_EQ(store->playEvents(game).front().kind, PlayEventKind::launched);
    EXPECT_EQ(store->configObservations(device).front().provenance, Provenance::observed);
}

// A time column of a damaged or hand-edited file may hold any real number; one beyond the clock's
// range reads as the nearest end of it instead of overflowing the conversion.
TEST_F(GameStore, TimesBeyondTheClocksRangeReadAsItsEnds) {
    const int64_t device = addDevice("A");
    const int64_t late = addGame(device, "/late.gba");
    const int64_t early = addGame(device, "/early.gba");
    store->dbQueue().write([&](sql::Database& db) {
        // A signed 64-bit count of nanoseconds ends near 9.22e9 seconds, so 9.3e9 lies just beyond
        // that range and 1e300 far beyond it. Both must read as the latest time.
        db.execute("UPDATE games SET last_played_at = 1e300, missing_since = 9.3e9 WHERE id = ?", {late});
        db.execute("UPDATE games SET last_played_at = -1e300 WHERE id = ?", {early});
        // The start of a session is a required column, so it shows the clamping for a time that is
        // not optional.
        db.execute("INSERT INTO sessions (game_id, device_id, started_at) VALUES (?, ?, 1e19)", {late, device});
    });
    EXPECT_EQ(store->game(late)->lastPlayedAt, WallTime::max());
    EXPECT_EQ(store->game(late)->missingSince, WallTime::max());
    EXPECT_EQ(store->game(early)->lastPlayedAt, WallTime::min());
    EXPECT_EQ(store->sessions(late).front().startedAt, WallTime::max());
    // Choosing the latest game still works with such values: 1e300 ranks ahead of -1e300.
    EXPECT_EQ(store->continueGame()->id, late);
}
