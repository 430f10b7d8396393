// Upgrading a file written by an earlier version: built with Debian's sqlite3 shell in the shape
// that only the first migration had made, holding the data that the later migrations repair.

#include <gmock/gmock.h>

#include <map>

#include "StoreTestSupport.hpp"

using namespace vantle;
using namespace vantle::testing;

namespace {

// The tables as an earlier version created them: the games folder column still called
// "location", no missing/artwork columns, and devices already carrying a hardware serial column.
const char* const oldSchema = R"(
CREATE TABLE vantle_migrations (identifier TEXT NOT NULL PRIMARY KEY);
INSERT INTO vantle_migrations VALUES ('v1-schema');
CREATE TABLE devices (id INTEGER PRIMARY KEY AUTOINCREMENT, serial TEXT NOT NULL UNIQUE,
  display_name TEXT NOT NULL, model TEXT, android_version TEXT, last_host TEXT, last_connect_port INTEGER,
  paired_at REAL, last_seen_at REAL, hardware_serial TEXT);
CREATE TABLE launch_recipes (id INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT NOT NULL,
  version INTEGER NOT NULL DEFAULT 1, system TEXT NOT NULL, package_name TEXT NOT NULL,
  activity_component TEXT NOT NULL, core_file_name TEXT NOT NULL, core_directory TEXT NOT NULL,
  config_path TEXT, provenance TEXT NOT NULL, notes TEXT);
CREATE TABLE games (id INTEGER PRIMARY KEY AUTOINCREMENT,
  device_id INTEGER NOT NULL REFERENCES devices(id) ON DELETE CASCADE, display_name TEXT NOT NULL,
  system TEXT NOT NULL, rom_path_or_uri TEXT NOT NULL,
  launch_recipe_id INTEGER REFERENCES launch_recipes(id) ON DELETE SET NULL, last_played_at REAL,
  total_play_seconds INTEGER NOT NULL DEFAULT 0, fingerprint TEXT, last_frame_path TEXT,
  provenance TEXT NOT NULL, status TEXT NOT NULL, location TEXT, UNIQUE (device_id, rom_path_or_uri));
CREATE TABLE shelves (id INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT NOT NULL,
  cap INTEGER NOT NULL CHECK (cap IN (6, 12, 24)), position INTEGER NOT NULL DEFAULT 0);
CREATE TABLE shelf_items (id INTEGER PRIMARY KEY AUTOINCREMENT,
  shelf_id INTEGER NOT NULL REFERENCES shelves(id) ON DELETE CASCADE,
  game_id INTEGER NOT NULL REFERENCES games(id) ON DELETE CASCADE, position INTEGER NOT NULL DEFAULT 0,
  added_at REAL NOT NULL, UNIQUE (shelf_id, game_id));
CREATE TABLE sessions (id INTEGER PRIMARY KEY AUTOINCREMENT,
  game_id INTEGER NOT NULL REFERENCES games(id) ON DELETE CASCADE,
  device_id INTEGER NOT NULL REFERENCES devices(id) ON DELETE CASCADE, started_at REAL NOT NULL,
  ended_at REAL, exit_kind TEXT, save_backup_id INTEGER REFERENCES save_backups(id) ON DELETE SET NULL,
  last_frame_path TEXT, resume_note TEXT);
CREATE TABLE save_backups (id INTEGER PRIMARY KEY AUTOINCREMENT,
  game_id INTEGER NOT NULL REFERENCES games(id) ON DELETE CASCADE,
  session_id INTEGER REFERENCES sessions(id) ON DELETE SET NULL, remote_path TEXT NOT NULL,
  local_path TEXT NOT NULL, created_at REAL NOT NULL, size_bytes INTEGER NOT NULL DEFAULT 0);
CREATE TABLE config_observations (id INTEGER PRIMARY KEY AUTOINCREMENT,
  device_id INTEGER NOT NULL REFERENCES devices(id) ON DELETE CASCADE, "key" TEXT NOT NULL,
  "value" TEXT NOT NULL, observed_at REAL NOT NULL, provenance TEXT NOT NULL);
CREATE TABLE play_events (id INTEGER PRIMARY KEY AUTOINCREMENT,
  game_id INTEGER NOT NULL REFERENCES games(id) ON DELETE CASCADE,
  session_id INTEGER REFERENCES sessions(id) ON DELETE SET NULL, kind TEXT NOT NULL, at REAL NOT NULL,
  detail TEXT);
)";

const char* const oldData = R"(
INSERT INTO devices (id, serial, display_name, hardware_serial) VALUES
  (1, 'RP5USB01', 'Retroid', NULL),
  (2, '192.168.1.20:5555', 'Pocket over Wi-Fi', NULL),
  (3, 'AYN123', 'Odin', 'HW-KEEP');
INSERT INTO launch_recipes (id, name, system, package_name, activity_component, core_file_name, core_directory, provenance) VALUES
  (1, 'mGBA', 'gba', 'com.retroarch.aarch64', 'a/b', 'mgba_libretro_android.so', '/cores', 'observed'),
  (2, 'Mednafen NGP', 'ngp', 'com.retroarch.aarch64', 'a/b', 'mednafen_ngp_libretro_android.so', '/cores', 'inferred'),
  (3, 'Mednafen NGP copy', 'ngp', 'com.retroarch.aarch64', 'a/b', 'mednafen_ngp_libretro_android.so', '/cores', 'inferred');
INSERT INTO games (id, device_id, display_name, system, rom_path_or_uri, launch_recipe_id, last_played_at,
                   total_play_seconds, fingerprint, last_frame_path, provenance, status, location) VALUES
  (10, 1, 'Zelda', 'gba', '/roms/gba/Zelda.gba', NULL, NULL, 30, 'fp10', 'f10', 'observed', 'Unplayed', '/roms/gba'),
  (11, 1, 'Zelda', 'gba', '/roms/gba/ZELDA.gba', NULL, 1700000000.5, 100, NULL, NULL, 'observed', 'Active', '/roms/gba'),
  (12, 1, 'Zelda', 'gba', '/roms/GBA/zelda.GBA', 1, NULL, 500, NULL, 'f12', 'observed', 'Unplayed', '/roms/GBA'),
  (13, 1, 'Émile', 'gba', '/roms/gba/Émile.gba', NULL, NULL, 0, NULL, NULL, 'observed', 'Unplayed', '/roms/gba'),
  (14, 1, 'émile', 'gba', '/roms/gba/émile.gba', NULL, NULL, 7, NULL, NULL, 'observed', 'Unplayed', '/roms/gba'),
  (20, 2, 'Zelda', 'gba', '/roms/gba/zelda.gba', NULL, NULL, 0, NULL, NULL, 'observed', 'Unplayed', '/roms/gba'),
  (30, 1, 'Sonic', 'gamecube', '/roms/ngp/Sonic.NGC', NULL, NULL, 0, NULL, NULL, 'inferred', 'Unplayed', NULL),
  (31, 1, 'Metal Slug', 'gamecube', '/roms/ngp/Metal.ngc.zip', NULL, NULL, 0, NULL, NULL, 'observed', 'Unplayed', NULL),
  (32, 1, 'Puzzle', 'gamecube', '/roms/ngp/Puzzle.ngc', NULL, NULL, 0, NULL, NULL, 'user_provided', 'Unplayed', NULL),
  (33, 1, 'Mario', 'gamecube', '/roms/gc/Mario.iso', NULL, NULL, 0, NULL, NULL, 'inferred', 'Unplayed', NULL);
INSERT INTO sessions (id, game_id, device_id, started_at) VALUES (1, 10, 1, 1.0), (2, 11, 1, 2.0), (3, 12, 1, 3.0);
INSERT INTO play_events (id, game_id, session_id, kind, at) VALUES (1, 10, 1, 'launched', 1.0), (2, 12, 3, 'launched', 3.0);
INSERT INTO save_backups (id, game_id, session_id, remote_path, local_path, created_at) VALUES
  (1, 12, 3, '/sdcard/saves', '/b/1', 3.0), (2, 10, 1, '/sdcard/saves', '/b/2', 1.0);
INSERT INTO shelves (id, name, cap) VALUES (1, 'Both', 6), (2, 'Loser only', 6);
INSERT INTO shelf_items (shelf_id, game_id, position, added_at) VALUES (1, 11, 0, 1.0), (1, 10, 1, 1.0), (2, 12, 0, 1.0);
-- An old orphan, unrelated to any migration: an event of a game that is long gone.
PRAGMA foreign_keys = OFF;
INSERT INTO play_events (id, game_id, kind, at) VALUES (900, 999, 'exited', 5.0);
)";

std::vector<int64_t> column(sql::Database& db, const std::string& query, const sql::Arguments& arguments = {}) {
    std::vector<int64_t> values;
    db.forEach(query, arguments, [&](const sql::Statement& row) { values.push_back(row.int64(0)); });
    return values;
}

}  // namespace

TEST(Upgrade, AnOldFileGetsEveryLaterMigrationAndEveryRepair) {
    TempFolder folder;
    const auto file = folder / "vantle.sqlite";
    sqlite3Shell(file, std::string(oldSchema) + oldData);

    VantleDatabase store(file);
    EXPECT_EQ(VantleDatabase::migrator().appliedMigrations(store.dbQueue()).size(), 11u);

    // v2: the folder column is renamed with its values; games gain missing_since.
    const auto games = store.dbQueue().read([](sql::Database& db) { return db.columns("games"); });
    EXPECT_THAT(games, ::testing::Contains("directory"));
    EXPECT_THAT(games, ::testing::Not(::testing::Contains("location")));
    EXPECT_EQ(store.game(11)->directory, "/roms/gba");
    EXPECT_FALSE(store.game(11)->missingSince);

    // v3: a USB serial becomes the hardware serial, a network serial does not, a stored one stays.
    EXPECT_EQ(store.device("RP5USB01")->hardwareSerial, "RP5USB01");
    EXPECT_FALSE(store.device("192.168.1.20:5555")->hardwareSerial);
    EXPECT_EQ(store.device("AYN123")->hardwareSerial, "HW-KEEP");

    // v4: of the three letter-case variants the played one survives with the first loser's
    // recipe and last frame, the other loser's fingerprint, the most play time and all history.
    EXPECT_FALSE(store.game(10));
    EXPECT_FALSE(store.game(12));
    const Game zelda = *store.game(11);
    EXPECT_EQ(zelda.romPathOrURI, "/roms/gba/ZELDA.gba");
    EXPECT_EQ(zelda.launchRecipeID, 1);
    EXPECT_EQ(zelda.lastFramePath, "f12");
    EXPECT_EQ(zelda.fingerprint, "fp10");
    EXPECT_EQ(zelda.totalPlaySeconds, 500);
    EXPECT_EQ(zelda.status, GameStatus::active);
    EXPECT_EQ(store.sessions(11).size(), 3u);
    EXPECT_EQ(store.playEvents(11).size(), 2u);
    EXPECT_EQ(store.backups(11).size(), 2u);
    // The shelf that held winner and loser holds the winner once; the loser's other shelf now
    // holds the winner.
    store.dbQueue().read([](sql::Database& db) {
        EXPECT_EQ(column(db, "SELECT game_id FROM shelf_items WHERE shelf_id = 1"), (std::vector<int64_t>{11}));
        EXPECT_EQ(column(db, "SELECT game_id FROM shelf_items WHERE shelf_id = 2"), (std::vector<int64_t>{11}));
    });
    // Paths differing in a non-ASCII capital fold the same way as everywhere else in the store
    // (the one with play time wins).
    EXPECT_FALSE(store.game(13));
    ASSERT_TRUE(store.game(14));
    EXPECT_EQ(store.game(14)->romPathOrURI, "/roms/gba/émile.gba");
    // The same path on another handheld is another game.
    EXPECT_TRUE(store.game(20));

    // v5 to v7: artwork columns, continuity and exclusion tables exist.
    EXPECT_THAT(games, ::testing::Contains("artwork_source"));
    EXPECT_TRUE(store.continuitySnapshots().empty());
    EXPECT_TRUE(store.excludedEngines().empty());

    // v8: ".ngc" games filed as GameCube become Neo Geo Pocket games with the lowest matching
    // recipe, unless the user labelled them; other GameCube games stay.
    EXPECT_EQ(store.game(30)->system, GameSystem::ngp);
    EXPECT_EQ(store.game(30)->launchRecipeID, 2);
    EXPECT_EQ(store.game(31)->system, GameSystem::ngp);
    EXPECT_EQ(store.game(32)->system, GameSystem::gamecube);
    EXPECT_EQ(store.game(33)->system, GameSystem::gamecube);

    // The old orphan did not stop the migrations, and it is still there.
    store.dbQueue().read(
        [](sql::Database& db) { EXPECT_EQ(db.int64("SELECT count(*) FROM play_events WHERE id = 900"), 1); });
    EXPECT_EQ(sqlite3Shell(file, "PRAGMA integrity_check;\n"), "ok\n");
    EXPECT_EQ(sqlite3Shell(file, "PRAGMA foreign_key_check;\n"), "play_events|900|games|1\n");
}

TEST(Upgrade, NeoGeoRepairWithoutTheRecipeLeavesNoRecipe) {
    TempFolder folder;
    const auto file = folder / "vantle.sqlite";
    sqlite3Shell(file, std::string(oldSchema) + R"(
INSERT INTO devices (id, serial, display_name) VALUES (1, 'A', 'A');
INSERT INTO launch_recipes (id, name, system, package_name, activity_component, core_file_name, core_directory, provenance)
  VALUES (5, 'Other NGP', 'ngp', 'com.retroarch', 'a/b', 'mednafen_ngp_libretro_android.so', '/cores', 'inferred');
INSERT INTO games (id, device_id, display_name, system, rom_path_or_uri, provenance, status, launch_recipe_id)
  VALUES (1, 1, 'Sonic', 'gamecube', '/roms/Sonic.ngc', 'inferred', 'Unplayed', NULL);
)");
    VantleDatabase store(file);
    EXPECT_EQ(store.game(1)->system, GameSystem::ngp);
    EXPECT_FALSE(store.game(1)->launchRecipeID);
}

// Names that are not UTF-8 (Latin-1 "Pokémon" and "Pokèmon") are two games, not letter-case
// variants of one: the case-variant merge keeps both rows.
TEST(Upgrade, NamesThatAreNotUTF8AreNotMergedAsCaseVariants) {
    TempFolder folder;
    const auto file = folder / "vantle.sqlite";
    sqlite3Shell(file, std::string(oldSchema) + R"(
INSERT INTO devices (id, serial, display_name) VALUES (1, 'A', 'A');
INSERT INTO games (id, device_id, display_name, system, rom_path_or_uri, provenance, status) VALUES
  (1, 1, 'e acute', 'gb', CAST(X'2F726F6D732F506F6BE96D6F6E2E6762' AS TEXT), 'observed', 'Unplayed'),
  (2, 1, 'e grave', 'gb', CAST(X'2F726F6D732F506F6BE86D6F6E2E6762' AS TEXT), 'observed', 'Unplayed'),
  (3, 1, 'capitals', 'gb', CAST(X'2F524F4D532F504F4BE96D6F6E2E4742' AS TEXT), 'observed', 'Unplayed');
)");
    VantleDatabase store(file);
    EXPECT_TRUE(store.game(1));
    EXPECT_EQ(store.game(2)->romPathOrURI, "/roms/Pok\xe8mon.gb");
    EXPECT_FALSE(store.game(3));  // differs from the first only in ASCII letter case
}

// One handheld stored twice by an earlier version (its USB and its Wi-Fi serial reconciled at
// once), each record holding games, history and backups, beside another handheld: the upgrade
// leaves one record per hardware serial, the oldest, holding everything both had, and from then
// on the store refuses a second record for that hardware serial.
TEST(Upgrade, AHandheldStoredTwiceBecomesOneRecordWithNothingLost) {
    TempFolder folder;
    const auto file = folder / "vantle.sqlite";
    sqlite3Shell(file, std::string(oldSchema) + R"(
INSERT INTO devices (id, serial, display_name, model, android_version, hardware_serial, last_host, last_connect_port, last_seen_at) VALUES
  (1, 'RP5SIM0001', 'Retroid Pocket 5', 'Retroid Pocket 5', NULL, 'RP5SIM0001', NULL, NULL, 10.0),
  (2, '192.168.1.42:5555', 'Retroid Pocket 5', NULL, '13', 'RP5SIM0001', '192.168.1.42', 5555, 20.0),
  (3, 'AYN123', 'Odin', NULL, NULL, 'AYN123', NULL, NULL, NULL),
  (4, 'OLDUSB', 'Old', NULL, NULL, NULL, NULL, NULL, NULL),
  (5, '192.168.1.50:5555', 'Old over Wi-Fi', NULL, NULL, 'OLDUSB', NULL, NULL, NULL);
INSERT INTO games (id, device_id, display_name, system, rom_path_or_uri, total_play_seconds, provenance, status) VALUES
  (10, 1, 'Zelda', 'gba', '/roms/gba/Zelda.gba', 100, 'observed', 'Unplayed'),
  (11, 1, 'Metroid', 'gba', '/roms/gba/Metroid.gba', 0, 'observed', 'Unplayed'),
  (20, 2, 'Zelda', 'gba', '/roms/gba/zelda.gba', 300, 'observed', 'Unplayed'),
  (21, 2, 'Tetris', 'gb', '/roms/gb/Tetris.gb', 50, 'observed', 'Unplayed'),
  (30, 3, 'Zelda', 'gba', '/roms/gba/Zelda.gba', 7, 'observed', 'Unplayed'),
  (40, 4, 'Contra', 'nes', '/roms/nes/Contra.nes', 0, 'observed', 'Unplayed'),
  (50, 5, 'Contra', 'nes', '/roms/nes/Contra.nes', 9, 'observed', 'Unplayed');
INSERT INTO sessions (id, game_id, device_id, started_at) VALUES (1, 10, 1, 1.0), (2, 20, 2, 2.0), (3, 21, 2, 3.0),
  (4, 50, 5, 4.0);
INSERT INTO play_events (id, game_id, session_id, kind, at) VALUES (1, 10, 1, 'launched', 1.0),
  (2, 20, 2, 'launched', 2.0), (3, 21, 3, 'launched', 3.0), (4, 50, 4, 'launched', 4.0);
INSERT INTO save_backups (id, game_id, session_id, remote_path, local_path, created_at) VALUES
  (1, 10, 1, '/sdcard/saves/a', '/b/1', 1.0), (2, 20, 2, '/sdcard/saves/b', '/b/2', 2.0),
  (3, 21, 3, '/sdcard/saves/c', '/b/3', 3.0), (4, 50, 4, '/sdcard/saves/d', '/b/4', 4.0);
INSERT INTO config_observations (device_id, "key", "value", observed_at, provenance) VALUES
  (2, 'retroarch.package', 'com.retroarch.aarch64', 2.0, 'observed');
)");
    VantleDatabase store(file);

    const auto devices = store.devices();
    ASSERT_EQ(devices.size(), 3u);
    const auto rp5 = store.deviceWithHardwareSerial("RP5SIM0001");
    ASSERT_TRUE(rp5);
    EXPECT_EQ(rp5->id, 1) << "the oldest record stays";
    EXPECT_EQ(rp5->serial, "RP5SIM0001");
    EXPECT_EQ(rp5->model, "Retroid Pocket 5");
    EXPECT_EQ(rp5->androidVersion, "13") << "what only the other record knew is kept";
    EXPECT_EQ(rp5->lastHost, "192.168.1.42");
    EXPECT_EQ(rp5->lastConnectPort, 5555);
    // The Wi-Fi record's games are the handheld's games: Zelda under both is one game with the
    // larger play time and both histories; Tetris moves over.
    std::map<std::string, Game> games;
    for (const auto& game : store.games(1)) games[game.romPathOrURI] = game;
    ASSERT_EQ(games.size(), 3u);
    const Game zelda = games.at("/roms/gba/Zelda.gba");
    EXPECT_EQ(zelda.totalPlaySeconds, 300);
    EXPECT_EQ(store.sessions(*zelda.id).size(), 2u);
    EXPECT_EQ(store.playEvents(*zelda.id).size(), 2u);
    EXPECT_EQ(store.backups(*zelda.id).size(), 2u);
    const Game tetris = games.at("/roms/gb/Tetris.gb");
    EXPECT_EQ(tetris.id, 21);
    EXPECT_EQ(store.sessions(21).size(), 1u);
    EXPECT_EQ(store.backups(21).size(), 1u);
    EXPECT_TRUE(games.contains("/roms/gba/Metroid.gba"));
    EXPECT_EQ(store.configObservations(1).size(), 1u);
    // A record whose hardware serial came from its USB serial (filled in by an earlier step of the
    // upgrade) is folded the same way; the other handheld keeps its own game of the same path.
    const auto old = store.deviceWithHardwareSerial("OLDUSB");
    ASSERT_TRUE(old);
    EXPECT_EQ(old->id, 4);
    ASSERT_EQ(store.games(4).size(), 1u);
    EXPECT_EQ(store.games(4)[0].totalPlaySeconds, 9);
    EXPECT_EQ(store.backups(*store.games(4)[0].id).size(), 1u);
    EXPECT_EQ(store.games(3).size(), 1u);
    store.dbQueue().read([](sql::Database& db) {
        EXPECT_EQ(db.int64("SELECT count(*) FROM save_backups"), 4);
        EXPECT_EQ(db.int64("SELECT count(*) FROM sessions"), 4);
        EXPECT_EQ(db.int64("SELECT count(*) FROM play_events"), 4);
    });
    EXPECT_EQ(sqlite3Shell(file, "PRAGMA integrity_check;\n"), "ok\n");
    EXPECT_EQ(sqlite3Shell(file, "PRAGMA foreign_key_check;\n"), "");

    // A second record for the handheld is refused; the first stays as it is.
    Device twin;
    twin.serial = "192.168.1.43:5555";
    twin.displayName = "Retroid Pocket 5";
    twin.hardwareSerial = "RP5SIM0001";
    EXPECT_ANY_THROW(store.upsertDevice(twin));
    EXPECT_EQ(store.devices().size(), 3u);
    // Records without a hardware serial are not one handheld.
    for (const char* serial : {"10.0.0.1:5555", "10.0.0.2:5555"}) {
        Device unknown;
        unknown.serial = serial;
        unknown.displayName = serial;
        EXPECT_NO_THROW(store.upsertDevice(unknown));
    }
}
