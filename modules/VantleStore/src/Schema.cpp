// The library's schema, built and upgraded by ten named migrations applied in order.

#include <algorithm>
#include <map>

#include "CaseVariants.hpp"
#include "DeviceMerge.hpp"
#include "VantleStore/VantleDatabase.hpp"

namespace vantle {

namespace {

// The steps that add columns test with this first, because SQLite's ADD COLUMN has no IF NOT
// EXISTS and fails on a column already there.
bool contains(const std::vector<std::string>& names, std::string_view name) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

// sessions and save_backups refer to each other, which works because SQLite does not look for the
// referenced table at CREATE TABLE. The ON DELETE rules act only while foreign keys are on.
void createBaseTables(sql::Database& db) {
    db.execute(R"(CREATE TABLE devices (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  serial TEXT NOT NULL UNIQUE,
  display_name TEXT NOT NULL,
  model TEXT,
  android_version TEXT,
  last_host TEXT,
  last_connect_port INTEGER,
  paired_at REAL,
  last_seen_at REAL
))");
    db.execute(R"(CREATE TABLE launch_recipes (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  name TEXT NOT NULL,
  version INTEGER NOT NULL DEFAULT 1,
  system TEXT NOT NULL,
  package_name TEXT NOT NULL,
  activity_component TEXT NOT NULL,
  core_file_name TEXT NOT NULL,
  core_directory TEXT NOT NULL,
  config_path TEXT,
  provenance TEXT NOT NULL,
  notes TEXT
))");
    // The path is unique per device byte for byte, so spellings that differ in letter case are
    // separate rows until dedupeCaseVariantGames merges them. Deleting a recipe only clears the
    // link; deleting a device removes its games.
    db.execute(R"(CREATE TABLE games (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  device_id INTEGER NOT NULL REFERENCES devices(id) ON DELETE CASCADE,
  display_name TEXT NOT NULL,
  system TEXT NOT NULL,
  rom_path_or_uri TEXT NOT NULL,
  launch_recipe_id INTEGER REFERENCES launch_recipes(id) ON DELETE SET NULL,
  last_played_at REAL,
  total_play_seconds INTEGER NOT NULL DEFAULT 0,
  fingerprint TEXT,
  last_frame_path TEXT,
  provenance TEXT NOT NULL,
  status TEXT NOT NULL,
  directory TEXT,
  UNIQUE (device_id, rom_path_or_uri)
))");
    // The CHECK admits caps of 6, 12 and 24 only; nothing in this table counts the rows of
    // shelf_items against the cap.
    db.execute(R"(CREATE TABLE shelves (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  name TEXT NOT NULL,
  cap INTEGER NOT NULL CHECK (cap IN (6, 12, 24)),
  position INTEGER NOT NULL DEFAULT 0
))");
    db.execute(R"(CREATE TABLE shelf_items (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  shelf_id INTEGER NOT NULL REFERENCES shelves(id) ON DELETE CASCADE,
  game_id INTEGER NOT NULL REFERENCES games(id) ON DELETE CASCADE,
  position INTEGER NOT NULL DEFAULT 0,
  added_at REAL NOT NULL,
  UNIQUE (shelf_id, game_id)
))");
    db.execute(R"(CREATE TABLE sessions (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  game_id INTEGER NOT NULL REFERENCES games(id) ON DELETE CASCADE,
  device_id INTEGER NOT NULL REFERENCES devices(id) ON DELETE CASCADE,
  started_at REAL NOT NULL,
  ended_at REAL,
  exit_kind TEXT,
  save_backup_id INTEGER REFERENCES save_backups(id) ON DELETE SET NULL,
  last_frame_path TEXT,
  resume_note TEXT
))");
    // A backup outlives its session, whose deletion sets session_id to NULL, but not its game.
    db.execute(R"(CREATE TABLE save_backups (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  game_id INTEGER NOT NULL REFERENCES games(id) ON DELETE CASCADE,
  session_id INTEGER REFERENCES sessions(id) ON DELETE SET NULL,
  remote_path TEXT NOT NULL,
  local_path TEXT NOT NULL,
  created_at REAL NOT NULL,
  size_bytes INTEGER NOT NULL DEFAULT 0
))");
    db.execute(R"(CREATE TABLE config_observations (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  device_id INTEGER NOT NULL REFERENCES devices(id) ON DELETE CASCADE,
  "key" TEXT NOT NULL,
  "value" TEXT NOT NULL,
  observed_at REAL NOT NULL,
  provenance TEXT NOT NULL
))");
    db.execute(R"(CREATE TABLE play_events (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  game_id INTEGER NOT NULL REFERENCES games(id) ON DELETE CASCADE,
  session_id INTEGER REFERENCES sessions(id) ON DELETE SET NULL,
  kind TEXT NOT NULL,
  at REAL NOT NULL,
  detail TEXT
))");
}

void missingSinceAndIndexes(sql::Database& db) {
    const auto columns = db.columns("games");
    // The column list was read before the rename and is not refreshed, which does not matter to
    // the next test, as it looks only for missing_since.
    if (contains(columns, "location") && !contains(columns, "directory")) {
        db.execute("ALTER TABLE games RENAME COLUMN location TO directory");
    }
    if (!contains(columns, "missing_since")) db.execute("ALTER TABLE games ADD COLUMN missing_since REAL");
    const std::pair<const char*, const char*> indexes[] = {
        {"games", "device_id"},     {"games", "launch_recipe_id"}, {"sessions", "game_id"},
        {"play_events", "game_id"}, {"save_backups", "game_id"},
    };
    // The pair sessions and game_id gives idx_sessions_game_id on sessions(game_id). SQLite does
    // not index foreign key columns by itself, and without an index a delete in the parent table
    // has to scan the child table.
    for (const auto& [table, column] : indexes) {
        db.execute(std::string("CREATE INDEX IF NOT EXISTS idx_") + table + "_" + column + "\nON " + table + "(" +
                   column + ")");
    }
}

void hardwareSerial(sql::Database& db) {
    if (!contains(db.columns("devices"), "hardware_serial")) {
        db.execute("ALTER TABLE devices ADD COLUMN hardware_serial TEXT");
    }
    // A serial with a colon, the host:port form, names a connection and not the hardware, so such
    // rows keep NULL. Rows that already have a value are left alone.
    db.execute("UPDATE devices SET hardware_serial = serial WHERE hardware_serial IS NULL AND serial NOT LIKE '%:%'");
    db.execute("CREATE INDEX IF NOT EXISTS idx_devices_hardware_serial\nON devices(hardware_serial)");
}

// Merges games that one handheld lists twice under paths differing only in letter case. The
// paths are folded with the same full lower-casing that the game writers use, so a pair that
// differs in a non-ASCII letter is one game here as it is everywhere else.
void dedupeCaseVariantGames(sql::Database& db) {
    std::map<std::pair<std::int64_t, std::string>, std::vector<std::int64_t>> groups;
    // The map sorts by device and path, so the keys are also kept in the order of their lowest
    // game id. All rows are read before a merge changes the table.
    std::vector<std::pair<std::int64_t, std::string>> order;
    db.forEach("SELECT id, device_id, rom_path_or_uri FROM games ORDER BY id", {}, [&](const sql::Statement& row) {
        auto key = std::make_pair(row.int64(1), foldedPath(row.textView(2)));
        auto& ids = groups[key];
        if (ids.empty()) order.push_back(key);
        ids.push_back(row.int64(0));
    });
    for (const auto& key : order) {
        const auto& ids = groups[key];
        if (ids.size() < 2) continue;
        std::vector<std::int64_t> ranked;
        // Rank the group: played first, then with a recipe, then with a last frame, then most play
        // time, the oldest row winning a tie.
        std::string list;
        for (std::int64_t id : ids) {
            if (!list.empty()) list += ',';
            list += std::to_string(id);
        }
        // IS NOT NULL yields 1 or 0, so DESC puts rows that have the value first, and earlier
        // terms outweigh later ones: id 9 with a last_played_at and 60 seconds ranks above id 4
        // with none and 900 seconds.
        auto query = db.prepare("SELECT id FROM games WHERE id IN (" + list +
                                ") ORDER BY last_played_at IS NOT NULL DESC, launch_recipe_id IS NOT NULL DESC, "
                                "last_frame_path IS NOT NULL DESC, COALESCE(total_play_seconds, 0) DESC, id ASC");
        while (query->step()) ranked.push_back(query->int64(0));
        if (ranked.empty()) continue;
        // The top row is kept, and the others are folded into it one at a time in rank order.
        for (std::size_t i = 1; i < ranked.size(); ++i) foldGameInto(db, ranked[0], ranked[i]);
    }
}

void artwork(sql::Database& db) {
    const auto columns = db.columns("games");
    if (!contains(columns, "artwork_path")) db.execute("ALTER TABLE games ADD COLUMN artwork_path TEXT");
    if (!contains(columns, "artwork_source")) db.execute("ALTER TABLE games ADD COLUMN artwork_source TEXT");
}

void continuityTable(sql::Database& db) {
    // device_id as the primary key allows one row per device, so a newer state must replace the
    // row rather than add one. Deleting the game clears game_id and leaves rom_path.
    db.execute(R"(CREATE TABLE device_continuity (
  device_id INTEGER PRIMARY KEY REFERENCES devices(id) ON DELETE CASCADE,
  game_id INTEGER REFERENCES games(id) ON DELETE SET NULL,
  residence TEXT NOT NULL,
  liveness TEXT NOT NULL,
  stream TEXT NOT NULL,
  recovery TEXT NOT NULL,
  transfer TEXT NOT NULL,
  task_id INTEGER,
  pid INTEGER,
  display_id INTEGER,
  rom_path TEXT,
  detail TEXT,
  updated_at REAL NOT NULL
))");
    db.execute("CREATE INDEX IF NOT EXISTS idx_device_continuity_game_id\nON device_continuity(game_id)");
}

void engineExclusions(sql::Database& db) {
    // The row itself is the fact, and the pair as primary key keeps a device from listing a system
    // twice.
    db.execute(R"(CREATE TABLE device_engine_exclusions (
  device_id INTEGER NOT NULL REFERENCES devices(id) ON DELETE CASCADE,
  system TEXT NOT NULL,
  PRIMARY KEY (device_id, system)
))");
}

void repairNeoGeoPocketColor(sql::Database& db) {
    db.execute(R"(UPDATE games
SET system = 'ngp',
    launch_recipe_id = (SELECT id FROM launch_recipes
                        WHERE system = 'ngp'
                          AND package_name = 'com.retroarch.aarch64'
                          AND core_file_name = 'mednafen_ngp_libretro_android.so'
                        ORDER BY id LIMIT 1)
WHERE system = 'gamecube'
  AND provenance <> 'user_provided'
  AND (LOWER(rom_path_or_uri) LIKE '%.ngc' OR LOWER(rom_path_or_uri) LIKE '%.ngc.zip'))");
}

// With device and key fixed, the index lists the newest observation first, the higher id winning
// between equal times, so the latest value is found without a sort.
void indexLatestConfigObservations(sql::Database& db) {
    db.execute(
        "CREATE INDEX config_observations_latest\nON config_observations(device_id, \"key\", observed_at DESC, id "
        "DESC)");
}

// One handheld, one record: records that an earlier version stored twice for one hardware serial
// (two transports reconciled at once) are folded into the oldest, which keeps every game, history
// row and backup of the others and takes what it lacks of their connection details; from then on
// the store refuses a second record for a hardware serial.
void oneDevicePerHardwareSerial(sql::Database& db) {
    // The pairs are collected before a row is changed. Ids 3, 7 and 9 with one serial give (3, 7)
    // and (3, 9).
    std::vector<std::pair<std::int64_t, std::int64_t>> merges;  // (winner, loser), oldest loser first
    db.forEach(R"(SELECT (SELECT min(w.id) FROM devices w WHERE w.hardware_serial = d.hardware_serial), d.id
FROM devices d
WHERE d.hardware_serial IS NOT NULL
  AND d.id > (SELECT min(w.id) FROM devices w WHERE w.hardware_serial = d.hardware_serial)
ORDER BY d.id)",
               {}, [&](const sql::Statement& row) { merges.emplace_back(row.int64(0), row.int64(1)); });
    for (const auto& [winner, loser] : merges) {
        // COALESCE fills only what the winner lacks, so among several losers the oldest that has a
        // value supplies it. Two-argument max is NULL if either side is, hence the fallbacks: 100
        // and 250 give 250, and so do NULL and 250. This runs before mergeDeviceRows, while the
        // loser's row is still there to read.
        db.execute(R"(UPDATE devices SET
  model = COALESCE(model, (SELECT model FROM devices WHERE id = :loser)),
  android_version = COALESCE(android_version, (SELECT android_version FROM devices WHERE id = :loser)),
  last_host = COALESCE(last_host, (SELECT last_host FROM devices WHERE id = :loser)),
  last_connect_port = COALESCE(last_connect_port, (SELECT last_connect_port FROM devices WHERE id = :loser)),
  paired_at = COALESCE(paired_at, (SELECT paired_at FROM devices WHERE id = :loser)),
  last_seen_at = COALESCE(max(last_seen_at, (SELECT last_seen_at FROM devices WHERE id = :loser)), last_seen_at,
                          (SELECT last_seen_at FROM devices WHERE id = :loser))
WHERE id = :winner)",
                   sql::NamedArguments{{":winner", winner}, {":loser", loser}});
        mergeDeviceRows(db, winner, loser);
    }
    db.execute("DROP INDEX IF EXISTS idx_devices_hardware_serial");
    // Creating the index fails while two rows share a serial, so the merges must come first. A
    // unique index treats NULLs as distinct, so several devices without a hardware serial may
    // still exist.
    db.execute("CREATE UNIQUE INDEX idx_devices_hardware_serial\nON devices(hardware_serial)");
}

// What each handheld did with the stream's virtual gamepad (refused it, or took it), under the
// Android build it was learnt on: a handheld whose build changed is asked again.
void gamepadVerdicts(sql::Database& db) {
    // One verdict per device, with refused held to 0 or 1; a device without a row has no verdict
    // stored.
    db.execute(R"(CREATE TABLE gamepad_verdicts (
  device_id INTEGER PRIMARY KEY REFERENCES devices(id) ON DELETE CASCADE,
  refused INTEGER NOT NULL CHECK (refused IN (0, 1)),
  build_fingerprint TEXT NOT NULL,
  judged_at REAL NOT NULL
))");
}

}  // namespace

// Later steps build on earlier ones: v4 and v5 work on the games table of v1, and v10 needs the
// hardware_serial column of v3 and replaces its index, so the order of registration matters.
sql::DatabaseMigrator VantleDatabase::migrator() {
    sql::DatabaseMigrator migrator;
    migrator.registerMigration("v1-schema", createBaseTables);
    migrator.registerMigration("v2-missing-since-and-fk-indexes", missingSinceAndIndexes);
    migrator.registerMigration("v3-hardware-serial", hardwareSerial);
    migrator.registerMigration("v4-dedupe-case-variant-games", dedupeCaseVariantGames);
    migrator.registerMigration("v5-artwork", artwork);
    migrator.registerMigration("v6-continuity", continuityTable);
    migrator.registerMigration("v7-device-engine-exclusions", engineExclusions);
    migrator.registerMigration("v8-repair-neogeo-pocket-color", repairNeoGeoPocketColor);
    migrator.registerMigration("v9-index-latest-config-observations", indexLatestConfigObservations);
    migrator.registerMigration("v10-one-device-per-hardware-serial", oneDevicePerHardwareSerial);
    migrator.registerMigration("v11-gamepad-verdicts", gamepadVerdicts);
    return migrator;
}

}  // namespace vantle
