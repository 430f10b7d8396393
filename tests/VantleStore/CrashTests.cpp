// A process killed in the middle of a write transaction or of a run of schema changes: the file
// keeps every earlier write and none of the interrupted one.

#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include "StoreTestSupport.hpp"
#include "VantleStore/DatabaseMigrator.hpp"

using namespace vantle;
using namespace vantle::testing;

// The parent seeds three games, forks a child that writes inside an open transaction, waits until
// the child has done its work, kills it and reopens the file. The checks come in two groups: first
// that the kill really lands in the middle of a write, then that the reopened store holds the
// seeded rows.
TEST(Crash, AProcessKilledMidTransactionLosesOnlyThatTransaction) {
    TempFolder folder;
    const auto file = folder / "vantle.sqlite";
    int64_t device = 0;
    {
        // The block closes this store before the fork, because an SQLite connection must not be
        // carried into a child process. Parent and child each open their own.
        VantleDatabase store(file);
        device = *store.upsertDevice(makeDevice("RP5-1")).id;
        store.upsertGames({makeGame(device, "/roms/a.gba"), makeGame(device, "/roms/b.gba")});
        store.upsertGames({makeGame(device, "/roms/c.gba")});
    }
    const auto sizeBefore = std::filesystem::file_size(file);

    // The child sends one byte through this pipe once its writes are done, so the parent needs no
    // guess about timing before it kills.
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(ready[0]);
        VantleDatabase store(file);
        // The function passed in never returns, so the transaction is neither committed nor rolled
        // back by the child itself.
        store.dbQueue().write([&](sql::Database& db) {
            // Far more than SQLite's page cache holds, so pages reach the file before the commit.
            const std::string title(2000, 'x');
            // 5000 rows with a title of 2000 characters come to about 10 MB.
            for (int i = 0; i < 5000; ++i) {
                db.execute(
                    "INSERT INTO games (device_id, display_name, system, rom_path_or_uri, provenance, status) "
                    "VALUES (?, ?, 'gba', ?, 'observed', 'Unplayed')",
                    {device, title, "/roms/new/" + std::to_string(i) + ".gba"});
            }
            // Removing a seeded row as well shows that old content comes back, not just that new
            // rows vanish.
            db.execute("DELETE FROM games WHERE rom_path_or_uri = '/roms/a.gba'");
            const char byte = 1;
            // _exit leaves at once, without running the exit handlers and destructors the child
            // inherited from the test program.
            if (write(ready[1], &byte, 1) != 1) _exit(2);
            // pause returns after a handled signal, hence the loop: the transaction has to stay
            // open until SIGKILL.
            for (;;) pause();
        });
        // If the write ever returned, the child would end here with a normal exit and the
        // WIFSIGNALED check in the parent would fail.
        _exit(3);
    }
    // With the parent's copy of the write end closed, a child that dies early makes the read
    // return 0 and fail the test instead of blocking it for good.
    close(ready[1]);
    char byte = 0;
    ASSERT_EQ(read(ready[0], &byte, 1), 1);
    close(ready[0]);
    // The interrupted transaction had already written into the file and left its rollback journal.
    EXPECT_GT(std::filesystem::file_size(file), sizeBefore);
    EXPECT_TRUE(std::filesystem::exists(folder / "vantle.sqlite-journal"));
    ASSERT_EQ(kill(child, SIGKILL), 0);
    int status = 0;
    // Waiting for the child to be gone also means its file locks are released before the file is
    // opened again.
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFSIGNALED(status));

    // The first access after the kill finds the leftover journal, and SQLite puts the original
    // pages back from it. That is how a.gba returns.
    VantleDatabase store(file);
    std::vector<std::string> paths;
    for (const Game& game : store.games()) paths.push_back(game.romPathOrURI);
    EXPECT_EQ(paths, (std::vector<std::string>{"/roms/a.gba", "/roms/b.gba", "/roms/c.gba"}));
    EXPECT_EQ(store.devices().size(), 1u);
    EXPECT_EQ(sqlite3Shell(file, "PRAGMA integrity_check;\n"), "ok\n");
}

// A process killed while it brings a file through several schema changes: the changes of that
// run are all undone, what the file held before stays, and the next opening applies them all.
TEST(Crash, AProcessKilledMidMigrationLeavesTheFileAsBeforeTheRun) {
    TempFolder folder;
    const auto file = folder / "m.sqlite";
    // The three changes are shared by the seeding, the child and the last run, so an identifier
    // stands for the same change each time.
    const auto first = [](sql::Database& db) {
        db.execute("CREATE TABLE saves (id INTEGER PRIMARY KEY, name TEXT NOT NULL)");
        db.execute("INSERT INTO saves (name) VALUES ('Pokemon Emerald.srm'), ('Metroid Fusion.srm')");
    };
    const auto second = [](sql::Database& db) { db.execute("ALTER TABLE saves ADD COLUMN size INTEGER"); };
    const auto third = [](sql::Database& db) { db.execute("UPDATE saves SET size = 131072"); };
    {
        auto connection = sql::SQLiteConnection::open(file);
        sql::DatabaseMigrator migrator;
        migrator.registerMigration("one", first);
        migrator.migrate(*connection);
    }

    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(ready[0]);
        auto connection = sql::SQLiteConnection::open(file);
        sql::DatabaseMigrator migrator;
        // "one" is already recorded in the file, so this run passes over it. Running it again
        // would fail, since the table saves exists.
        migrator.registerMigration("one", first);
        migrator.registerMigration("two", second);
        // Migrations run in the order they are registered, so when the byte is sent "two" has
        // finished and "three" has made its update. Finding neither afterwards shows that the
        // whole run shares one transaction.
        migrator.registerMigration("three", [&](sql::Database& db) {
            third(db);
            const char byte = 1;
            if (write(ready[1], &byte, 1) != 1) _exit(2);
            for (;;) pause();
        });
        migrator.migrate(*connection);
        _exit(3);
    }
    close(ready[1]);
    char byte = 0;
    ASSERT_EQ(read(ready[0], &byte, 1), 1);
    close(ready[0]);
    ASSERT_EQ(kill(child, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFSIGNALED(status));

    EXPECT_EQ(sqlite3Shell(file, "PRAGMA integrity_check;\n"), "ok\n");
    EXPECT_EQ(sqlite3Shell(file, "SELECT identifier FROM vantle_migrations;\n"), "one\n");
    // Two values in each row mean the size column added by "two" is gone again.
    EXPECT_EQ(sqlite3Shell(file, "SELECT * FROM saves ORDER BY id;\n"), "1|Pokemon Emerald.srm\n2|Metroid Fusion.srm\n");

    auto connection = sql::SQLiteConnection::open(file);
    sql::DatabaseMigrator migrator;
    migrator.registerMigration("one", first);
    migrator.registerMigration("two", second);
    migrator.registerMigration("three", third);
    migrator.migrate(*connection);
    EXPECT_EQ(migrator.appliedMigrations(*connection), (std::vector<std::string>{"one", "two", "three"}));
    EXPECT_EQ(sqlite3Shell(file, "SELECT * FROM saves ORDER BY id;\n"),
              "1|Pokemon Emerald.srm|131072\n2|Metroid Fusion.srm|131072\n");
}
