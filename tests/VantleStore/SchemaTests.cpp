// The file's shape as Debian's sqlite3 shell sees it, opening and refusing files, and the
// migration runner's bookkeeping and foreign-key check.

#include <gmock/gmock.h>

#include <functional>

#include "StoreTestSupport.hpp"
#include "VantleStore/DatabaseMigrator.hpp"

using namespace vantle;
using namespace vantle::testing;
using ::testing::HasSubstr;

namespace {

// Every column of the final schema: table|name|type|not null|default|primary key position.
const char* const expectedColumns = R"(config_observations|id|INTEGER|0||1
config_observations|device_id|INTEGER|1||0
config_observations|key|TEXT|1||0
config_observations|value|TEXT|1||0
config_observations|observed_at|REAL|1||0
config_observations|provenance|TEXT|1||0
device_continuity|device_id|INTEGER|0||1
device_continuity|game_id|INTEGER|0||0
device_continuity|residence|TEXT|1||0
device_continuity|liveness|TEXT|1||0
device_continuity|stream|TEXT|1||0
device_continuity|recovery|TEXT|1||0
device_continuity|transfer|TEXT|1||0
device_continuity|task_id|INTEGER|0||0
device_continuity|pid|INTEGER|0||0
device_continuity|display_id|INTEGER|0||0
device_continuity|rom_path|TEXT|0||0
device_continuity|detail|TEXT|0||0
device_continuity|updated_at|REAL|1||0
device_engine_exclusions|device_id|INTEGER|1||1
device_engine_exclusions|system|TEXT|1||2
devices|id|INTEGER|0||1
devices|serial|TEXT|1||0
devices|display_name|TEXT|1||0
devices|model|TEXT|0||0
devices|android_version|TEXT|0||0
devices|last_host|TEXT|0||0
devices|last_connect_port|INTEGER|0||0
devices|paired_at|REAL|0||0
devices|last_seen_at|REAL|0||0
devices|hardware_serial|TEXT|0||0
gamepad_verdicts|device_id|INTEGER|0||1
gamepad_verdicts|refused|INTEGER|1||0
gamepad_verdicts|build_fingerprint|TEXT|1||0
gamepad_verdicts|judged_at|REAL|1||0
games|id|INTEGER|0||1
games|device_id|INTEGER|1||0
games|display_name|TEXT|1||0
games|system|TEXT|1||0
games|rom_path_or_uri|TEXT|1||0
games|launch_recipe_id|INTEGER|0||0
games|last_played_at|REAL|0||0
games|total_play_seconds|INTEGER|1|0|0
games|fingerprint|TEXT|0||0
games|last_frame_path|TEXT|0||0
games|provenance|TEXT|1||0
games|status|TEXT|1||0
games|directory|TEXT|0||0
games|missing_since|REAL|0||0
games|artwork_path|TEXT|0||0
games|artwork_source|TEXT|0||0
launch_recipes|id|INTEGER|0||1
launch_recipes|name|TEXT|1||0
launch_recipes|version|INTEGER|1|1|0
launch_recipes|system|TEXT|1||0
launch_recipes|package_name|TEXT|1||0
launch_recipes|activity_component|TEXT|1||0
launch_recipes|core_file_name|TEXT|1||0
launch_recipes|core_directory|TEXT|1||0
launch_recipes|config_path|TEXT|0||0
launch_recipes|provenance|TEXT|1||0
launch_recipes|notes|TEXT|0||0
play_events|id|INTEGER|0||1
play_events|game_id|INTEGER|1||0
play_events|session_id|INTEGER|0||0
play_events|kind|TEXT|1||0
play_events|at|REAL|1||0
play_events|detail|TEXT|0||0
save_backups|id|INTEGER|0||1
save_backups|game_id|INTEGER|1||0
save_backups|session_id|INTEGER|0||0
save_backups|remote_path|TEXT|1||0
save_backups|local_path|TEXT|1||0
save_backups|created_at|REAL|1||0
save_backups|size_bytes|INTEGER|1|0|0
sessions|id|INTEGER|0||1
sessions|game_id|INTEGER|1||0
sessions|device_id|INTEGER|1||0
sessions|started_at|REAL|1||0
sessions|ended_at|REAL|0||0
sessions|exit_kind|TEXT|0||0
sessions|save_backup_id|INTEGER|0||0
sessions|last_frame_path|TEXT|0||0
sessions|resume_note|TEXT|0||0
shelf_items|id|INTEGER|0||1
shelf_items|shelf_id|INTEGER|1||0
shelf_items|game_id|INTEGER|1||0
shelf_items|position|INTEGER|1|0|0
shelf_items|added_at|REAL|1||0
shelves|id|INTEGER|0||1
shelves|name|TEXT|1||0
shelves|cap|INTEGER|1||0
shelves|position|INTEGER|1|0|0
)";

// Every foreign key: table|column|parent|parent column|on delete.
const char* const expectedForeignKeys = R"(config_observations|device_id|devices|id|CASCADE
device_continuity|device_id|devices|id|CASCADE
device_continuity|game_id|games|id|SET NULL
device_engine_exclusions|device_id|devices|id|CASCADE
gamepad_verdicts|device_id|devices|id|CASCADE
games|device_id|devices|id|CASCADE
games|launch_recipe_id|launch_recipes|id|SET NULL
play_events|game_id|games|id|CASCADE
play_events|session_id|sessions|id|SET NULL
save_backups|game_id|games|id|CASCADE
save_backups|session_id|sessions|id|SET NULL
sessions|game_id|games|id|CASCADE
sessions|device_id|devices|id|CASCADE
sessions|save_backup_id|save_backups|id|SET NULL
shelf_items|shelf_id|shelves|id|CASCADE
shelf_items|game_id|games|id|CASCADE
)";

// Every index with its columns (descending ones marked), and the unique constraints.
const char* const expectedIndexes =
    R"(config_observations_latest|config_observations|0|device_id,key,observed_at DESC,id DESC
idx_device_continuity_game_id|device_continuity|0|game_id
idx_devices_hardware_serial|devices|1|hardware_serial
idx_games_device_id|games|0|device_id
idx_games_launch_recipe_id|games|0|launch_recipe_id
idx_play_events_game_id|play_events|0|game_id
idx_save_backups_game_id|save_backups|0|game_id
idx_sessions_game_id|sessions|0|game_id
unique|devices|1|serial
unique|games|1|device_id,rom_path_or_uri
unique|shelf_items|1|shelf_id,game_id
)";

const char* const shapeQueries = R"(.mode list
.headers off
SELECT m.name, p.name, p.type, p."notnull", COALESCE(p.dflt_value, ''), p.pk
FROM sqlite_master m, pragma_table_info(m.name) p
WHERE m.type = 'table' AND m.name NOT LIKE 'sqlite_%' AND m.name <> 'vantle_migrations'
ORDER BY m.name, p.cid;
SELECT '--';
SELECT m.name, f."from", f."table", f."to", f.on_delete
FROM sqlite_master m, pragma_foreign_key_list(m.name) f
WHERE m.type = 'table'
ORDER BY m.name, f.id DESC, f.seq;
SELECT '--';
SELECT CASE WHEN i.origin = 'u' THEN 'unique' ELSE i.name END, m.name, i."unique",
       (SELECT group_concat(x.name || CASE WHEN x."desc" THEN ' DESC' ELSE '' END, ',')
        FROM (SELECT * FROM pragma_index_xinfo(i.name) WHERE key ORDER BY seqno) x)
FROM sqlite_master m, pragma_index_list(m.name) i
WHERE m.type = 'table' AND m.name <> 'vantle_migrations' AND i.origin <> 'pk'
ORDER BY 1, 2;
)";

// Reads the shape from outside the store, through the shell, so a mistake in the store's own
// reading code cannot hide a wrong schema.
std::string shapeOf(const std::filesystem::path& file) { return sqlite3Shell(file, shapeQueries); }

// Names are in the order in which the migrations are applied, and the first test below depends on
// that order. A new migration must be added here, in the count of 11 in the empty-file test, and
// in the expected texts above if it changes the shape.
const std::vector<std::string> allMigrations = {"v1-schema",
                                                "v2-missing-since-and-fk-indexes",
                                                "v3-hardware-serial",
                                                "v4-dedupe-case-variant-games",
                                                "v5-artwork",
                                                "v6-continuity",
                                                "v7-device-engine-exclusions",
                                                "v8-repair-neogeo-pocket-color",
                                                "v9-index-latest-config-observations",
                                                "v10-one-device-per-hardware-serial",
                                                "v11-gamepad-verdicts"};

}  // namespace

// Creates a store two missing folders deep and compares the result with the expected texts. The
// store is closed before the shell opens the file, so the shell sees what was really left on disk.
TEST(Schema, NewFileInMissingFolderHasTheWholeSchemaAsTheShellSeesIt) {
    TempFolder folder;
    const auto file = folder / "nested/deeper/vantle.sqlite";
    { VantleDatabase store(file); }
    ASSERT_TRUE(std::filesystem::exists(file));

    // The "--" lines match the separators that the shape queries select, so the three parts are
    // compared as one text and a difference in order fails as well.
    EXPECT_EQ(shapeOf(file), std::string(expectedColumns) + "--\n" + expectedForeignKeys + "--\n" + expectedIndexes);

    const std::string schema = sqlite3Shell(file, ".schema\n");
    EXPECT_THAT(schema, HasSubstr("cap INTEGER NOT NULL CHECK (cap IN (6, 12, 24))"));
    EXPECT_THAT(schema, HasSubstr("id INTEGER PRIMARY KEY AUTOINCREMENT"));
    EXPECT_EQ(sqlite3Shell(file, "PRAGMA integrity_check;\n"), "ok\n");
    EXPECT_EQ(sqlite3Shell(file, "PRAGMA foreign_key_check;\n"), "");
    // Sorting by rowid gives the order in which the migrations were recorded, so this checks the
    // sequence as well as the names.
    EXPECT_EQ(sqlite3Shell(file, "SELECT identifier FROM vantle_migrations ORDER BY rowid;\n"), [] {
        std::string lines;
        for (const auto& name : allMigrations) lines += name + "\n";
        return lines;
    }());
}

TEST(Schema, InMemoryStoreIsMigratedTheSameWay) {
    auto store = VantleDatabase::inMemory();
    // Compared as sets, because the order is already checked on the file above. What counts here
    // is that an in-memory store has run the same migrations.
    const auto applied = VantleDatabase::migrator().appliedMigrations(store->dbQueue());
    EXPECT_EQ(std::set<std::string>(applied.begin(), applied.end()),
              std::set<std::string>(allMigrations.begin(), allMigrations.end()));
    // The games table reaches 16 columns only with those of the later migrations, such as
    // missing_since and the two artwork columns.
    EXPECT_EQ(store->dbQueue().read([](sql::Database& db) { return db.columns("games"); }).size(), 16u);
}

// Opening a library that is already up to date must not write to it, so the file is compared byte
// for byte. The store is closed before both readings, so whatever a connection writes on closing
// is included.
TEST(Schema, ReopeningChangesNothing) {
    TempFolder folder;
    const auto file = folder / "vantle.sqlite";
    {
        VantleDatabase store(file);
        // Gives the file a row, so the second opening also shows that existing data survives.
        store.upsertDevice(makeDevice("RP5-1"));
    }
    const std::string before = readFile(file);
    {
        VantleDatabase again(file);
        EXPECT_EQ(again.devices().size(), 1u);
    }
    EXPECT_EQ(readFile(file), before);
}

TEST(Schema, DefaultLocationIsInTheDataFolder) {
    TempFolder folder;
    // The last argument makes setenv replace a value that is already set, so the test does not
    // depend on the environment it is started in.
    setenv("VANTLE_DATA_DIR", folder.path().c_str(), 1);
    EXPECT_EQ(VantleDatabase::defaultLocation(), folder.path() / "vantle.sqlite");
    // The variable belongs to the whole process, and the folder it names is removed when this test
    // ends, so it must not stay set for later tests.
    unsetenv("VANTLE_DATA_DIR");
}

// Fills the tables around one device, then deletes parents one at a time by plain SQL, so that the
// declared foreign keys do the work. Rows that merely refer to a parent stay with a null link, and
// rows that belong to it go.
TEST(Schema, DeletesCascadeOrSetNullAsDeclared) {
    auto store = VantleDatabase::inMemory();
    const int64_t device = *store->upsertDevice(makeDevice("A")).id;
    const int64_t recipe = *store->upsertRecipe(makeRecipe("mGBA", GameSystem::gba)).id;
    auto g = makeGame(device, "/roms/a.gba");
    g.launchRecipeID = recipe;
    const int64_t game = *store->upsertGames({g}).front().id;
    Session s;
    s.gameID = game;
    s.deviceID = device;
    s.startedAt = at(10);
    const int64_t session = *store->recordSession(s).id;
    SaveBackup b;
    b.gameID = game;
    b.sessionID = session;
    b.remotePath = "/sdcard/saves";
    b.localPath = "/tmp/x";
    b.createdAt = at(11);
    const int64_t backup = *store->recordBackup(b).id;
    // A session and its backup refer to each other, so neither can name the other when the first
    // is inserted. The session is recorded first, then the backup with its session, and the link
    // back is set last.
    store->updateSessionSaveBackup(session, backup);
    PlayEvent e;
    e.gameID = game;
    e.sessionID = session;
    e.at = at(12);
    store->recordPlayEvent(e);
    const int64_t shelf = *store->createShelf(Shelf{std::nullopt, "Favourites", 6, 0}).id;
    store->addToShelf(shelf, game);
    ContinuitySnapshot snapshot;
    snapshot.deviceID = device;
    snapshot.gameID = game;
    snapshot.updatedAt = at(13);
    store->upsertContinuity(snapshot);
    store->setEngineExcluded(device, GameSystem::psp, true);
    ConfigObservation o{std::nullopt, device, "package.x", "present", at(14), Provenance::observed};
    store->recordConfigObservation(o);

    // Deleting the recipe clears it from the game; deleting the session clears it from the
    // backup and the event; deleting the game clears it from the continuity row.
    store->dbQueue().write([&](sql::Database& db) { db.execute("DELETE FROM launch_recipes WHERE id = ?", {recipe}); });
    EXPECT_FALSE(store->game(game)->launchRecipeID);
    store->dbQueue().write([&](sql::Database& db) { db.execute("DELETE FROM sessions WHERE id = ?", {session}); });
    // The backup and the event outlive their session. Both still belong to the game and lose just
    // the link to the session.
    EXPECT_FALSE(store->backups(game).front().sessionID);
    EXPECT_FALSE(store->playEvents(game).front().sessionID);
    // The first session is gone, so a second one is needed to test the other direction, from a
    // session to its backup.
    const int64_t session2 = *store->recordSession(s).id;
    store->updateSessionSaveBackup(session2, backup);
    store->dbQueue().write([&](sql::Database& db) { db.execute("DELETE FROM save_backups WHERE id = ?", {backup}); });
    EXPECT_FALSE(store->sessions(game).front().saveBackupID);
    store->dbQueue().write([&](sql::Database& db) { db.execute("DELETE FROM games WHERE id = ?", {game}); });
    // The continuity row belongs to the device, so it must survive the game. ASSERT stops the test
    // here because the next line dereferences the result.
    ASSERT_TRUE(store->continuity(device));
    EXPECT_FALSE(store->continuity(device)->gameID);
    // The shelf item goes with the game, while the shelf stays and is used again below.
    EXPECT_TRUE(store->shelfItems(shelf).empty());

    // Deleting the device takes everything of it.
    const int64_t game2 = *store->upsertGames({makeGame(device, "/roms/b.gba")}).front().id;
    s.gameID = game2;
    store->recordSession(s);
    store->addToShelf(shelf, game2);
    e.gameID = game2;
    // The event still holds the id of the deleted session, and recording it unchanged would break
    // the foreign key.
    e.sessionID = std::nullopt;
    store->recordPlayEvent(e);
    snapshot.gameID = game2;
    store->upsertContinuity(snapshot);
    // Games, sessions and the per-device rows refer to the device directly. Play events and shelf
    // items have no link to it and go in a second step, through their game.
    store->deleteDevice(device);
    store->dbQueue().read([](sql::Database& db) {
        for (const char* table : {"games", "sessions", "save_backups", "play_events", "shelf_items",
                                  "config_observations", "device_continuity", "device_engine_exclusions"}) {
            EXPECT_EQ(db.int64(std::string("SELECT count(*) FROM ") + table), 0) << table;
        }
        // A shelf has no reference to a device, so it stays behind without items.
        EXPECT_EQ(db.int64("SELECT count(*) FROM shelves"), 1);
    });
}

// MARK: Files the store must refuse, and leave alone

// Each file is refused with a clear error and left byte for byte as it was, with nothing beside it.
TEST(OpeningFiles, FilesThatAreNoLibraryOfOursAreRefusedAndLeftAsTheyWere) {
    // One refused file: the name for failure messages, a function that creates the file at the
    // given path, and a piece of the error text that must appear.
    struct Case {
        const char* name;
        std::function<void(const std::filesystem::path&)> make;
        const char* says;
    };
    const std::vector<Case> cases = {
        {"a text file",
         [](const auto& file) { writeFile(file, "This is a note, not a database.\n" + std::string(8192, 'x')); },
         "is not a readable Vantle database"},
        {"a library of a newer version",
         [](const auto& file) {
             { VantleDatabase store(file); }
             // The identifier starts with "v10", and a known migration has that number too. The
             // store must compare whole names, because an unknown name is what marks the library
             // as newer.
             sqlite3Shell(file, "INSERT INTO vantle_migrations VALUES ('v10-something-new');\n");
         },
         "newer version of Vantle (it has the change \"v10-something-new\""},
        {"another program's database",
         [](const auto& file) {
             // The table has a name that the library uses as well, so finding "devices" is not
             // enough to accept a file.
             sqlite3Shell(file, "CREATE TABLE devices (name TEXT); INSERT INTO devices VALUES ('printer');\n");
         },
         "database of another program"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new folder for each case, so the count of entries at the end of the loop sees just the
        // file of this case.
        TempFolder folder;
        const auto file = folder / "vantle.sqlite";
        c.make(file);
        // Taken after the file is made and before the store touches it, as the reference for the
        // comparison below.
        const std::string bytes = readFile(file);
        try {
            VantleDatabase store(file);
            // Reached only when the constructor returns. It records a failure without throwing, so
            // the checks after the catch still run.
            ADD_FAILURE() << "opened it";
        } catch (const StoreError& error) {
            EXPECT_EQ(error.kind(), StoreError::Case::unusableFile);
            EXPECT_THAT(error.text(), HasSubstr(c.says));
            EXPECT_THAT(error.text(), HasSubstr("It was left unchanged."));
        }
        EXPECT_EQ(readFile(file), bytes);
        // One entry means that no journal, copy or other file was left beside the refused one. The
        // shell helper removes its own script file, so that does not count here.
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.path()), {}), 1);
    }
}

// SQLite treats a file of zero bytes as an empty database, so it is not refused like a foreign
// file, and the migrations run as for a new library.
TEST(OpeningFiles, AnEmptyFileBecomesANewLibrary) {
    TempFolder folder;
    const auto file = folder / "vantle.sqlite";
    writeFile(file, "");
    VantleDatabase store(file);
    EXPECT_EQ(VantleDatabase::migrator().appliedMigrations(store.dbQueue()).size(), 11u);
}

// "plain" is a file, so no folder of that name can be made. The error of the file system passes
// through and is not turned into a StoreError.
TEST(OpeningFiles, AFolderThatCannotBeCreatedFailsWithTheFileSystemError) {
    TempFolder folder;
    writeFile(folder / "plain", "x");
    EXPECT_THROW(VantleDatabase(folder / "plain/vantle.sqlite"), std::filesystem::filesystem_error);
}

// MARK: The migration runner

TEST(Migrator, AMigrationThatLeavesAnOrphanFailsWhole) {
    TempFolder folder;
    auto connection = sql::SQLiteConnection::open(folder / "m.sqlite");
    sql::DatabaseMigrator migrator;
    // Leaves a sound pair, child 1 pointing at parent 1, for the next migration to break.
    migrator.registerMigration("one", [](sql::Database& db) {
        db.execute("CREATE TABLE parent (id INTEGER PRIMARY KEY)");
        db.execute("CREATE TABLE child (id INTEGER PRIMARY KEY, parent_id INTEGER REFERENCES parent(id))");
        db.execute("INSERT INTO parent VALUES (1)");
        db.execute("INSERT INTO child VALUES (1, 1)");
    });
    // Deleting parent 1 leaves child 1 without a parent. The statement itself goes through, since
    // enforcement is off while migrations run; the check after the migration finds the orphan.
    migrator.registerMigration("two", [](sql::Database& db) {
        db.execute("INSERT INTO parent VALUES (2)");
        db.execute("DELETE FROM parent WHERE id = 1");
    });
    migrator.registerMigration("three", [](sql::Database& db) { db.execute("CREATE TABLE later (x)"); });
    EXPECT_THROW(migrator.migrate(*connection), sql::ForeignKeyViolation);
    // The failed migration is not recorded, while "one", which finished before it, stays applied.
    EXPECT_EQ(migrator.appliedMigrations(*connection), (std::vector<std::string>{"one"}));
    connection->read([](sql::Database& db) {
        EXPECT_EQ(db.int64("SELECT count(*) FROM parent"), 1);
        // The runner stops at the first failure, so "three" never ran.
        EXPECT_FALSE(db.tableExists("later"));
        // Enforcement is back on after the failed migration.
        EXPECT_EQ(db.int64("PRAGMA foreign_keys"), 1);
    });
}

// The check after a migration must object to orphans that the migration made, not to those already
// in the file, or one old orphan would block further upgrades.
TEST(Migrator, AnOrphanThatWasThereBeforeDoesNotStopLaterMigrations) {
    TempFolder folder;
    auto connection = sql::SQLiteConnection::open(folder / "m.sqlite");
    sql::DatabaseMigrator first;
    first.registerMigration("one", [](sql::Database& db) {
        db.execute("CREATE TABLE parent (id INTEGER PRIMARY KEY)");
        db.execute("CREATE TABLE child (id INTEGER PRIMARY KEY, parent_id INTEGER REFERENCES parent(id))");
    });
    first.migrate(*connection);
    // Plants the orphan, child 7 pointing at a parent 99 that does not exist. With enforcement on,
    // this insert would be refused.
    connection->withoutForeignKeys([](sql::Database& db) { db.execute("INSERT INTO child VALUES (7, 99)"); });

    // The copy keeps "one" registered. It is already recorded as applied, so this run skips it and
    // does "two" and "three"; running it again would fail because its tables exist.
    sql::DatabaseMigrator later = first;
    later.registerMigration("two", [](sql::Database& db) { db.execute("ALTER TABLE child ADD COLUMN note TEXT"); });
    // Writes a valid pair into the table that holds the orphan, with the parent first. The three
    // values rely on the column that "two" added.
    later.registerMigration("three", [](sql::Database& db) {
        db.execute("INSERT INTO parent VALUES (1)");
        db.execute("INSERT INTO child VALUES (8, 1, 'kept')");
    });
    later.migrate(*connection);
    EXPECT_EQ(later.appliedMigrations(*connection), (std::vector<std::string>{"one", "two", "three"}));
    // The count is the old orphan, 7, plus the new row, 8: the runner tolerates the orphan and
    // does not delete it.
    connection->read([](sql::Database& db) { EXPECT_EQ(db.int64("SELECT count(*) FROM child"), 2); });
}
