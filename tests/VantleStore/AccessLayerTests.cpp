// The connection: blocks from several threads, whole rollbacks, and no block inside another.

#include <atomic>
#include <future>
#include <thread>

#include "StoreTestSupport.hpp"

using namespace vantle;
using namespace vantle::testing;

// Three threads store ten devices each, with two games per device: 30 devices and 60 games.
// Serials such as T2-7 combine thread and round, so no two upserts touch the same device, and a
// lost write would show in the totals.
TEST(AccessLayer, WritesFromSeveralThreadsAreSerialized) {
    TempFolder folder;
    VantleDatabase store(folder / "vantle.sqlite");
    std::vector<std::thread> threads;
    for (int t = 0; t < 3; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 10; ++i) {
                std::string serial = "T";
                serial += std::to_string(t);
                serial += '-';
                serial += std::to_string(i);
                const int64_t id = *store.upsertDevice(makeDevice(serial)).id;
                store.upsertGames({makeGame(id, "/a.gba"), makeGame(id, "/b.gba")});
                // Checked while the other threads are still writing; the two paths repeat across
                // devices, so games must be kept apart by device.
                EXPECT_EQ(store.games(id).size(), 2u);
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(store.devices().size(), 30u);
    EXPECT_EQ(store.games().size(), 60u);
}

// The first insert succeeds and the second fails on the repeated serial "A". The empty device list
// afterwards shows that the first was rolled back as well.
TEST(AccessLayer, AWriteBlockThatThrowsLeavesNothingAndBlocksDoNotNest) {
    auto store = VantleDatabase::inMemory();
    EXPECT_THROW(store->dbQueue().write([](sql::Database& db) {
        db.execute("INSERT INTO devices (serial, display_name) VALUES (?, ?)", {"A", "A"});
        db.execute("INSERT INTO devices (serial, display_name) VALUES (:serial, :name)",
                   sql::NamedArguments{{":serial", "A"}, {":name", "again"}});
    }),
                 sql::SQLiteError);
    EXPECT_TRUE(store->devices().empty());
    // store->devices() needs the connection that the block already holds. It must throw instead of
    // waiting for itself, and the next line shows that the connection still works.
    EXPECT_THROW(store->dbQueue().read([&](sql::Database&) { return store->devices(); }), std::logic_error);
    EXPECT_TRUE(store->devices().empty());
}

// A kept statement reads its result columns by name; after the table changed shape (here by
// another connection, as the sqlite3 shell would), the names are those of the new shape.
TEST(AccessLayer, AKeptStatementSeesColumnsThatChangedUnderIt) {
    TempFolder folder;
    const auto file = folder / "shape.sqlite";
    auto connection = sql::SQLiteConnection::open(file);
    connection->write([](sql::Database& db) { db.execute("CREATE TABLE t (a TEXT); INSERT INTO t VALUES ('x')"); });
    const auto columnsOfRow = [&] {
        return connection->read([](sql::Database& db) {
            sql::Statement& row = db.cached("SELECT * FROM t");
            // SQLite prepares a statement again in step when the schema has changed, so the step
            // has to come before the column names are asked for.
            EXPECT_TRUE(row.step());
            return std::pair(row.columnIndex("a"), row.columnIndex("b"));
        });
    };
    // Column a is at 0; -1 means that there is no such column.
    EXPECT_EQ(columnsOfRow(), std::pair(0, -1));
    sqlite3Shell(file, "ALTER TABLE t ADD COLUMN b TEXT; ALTER TABLE t RENAME COLUMN a TO c;\n");
    // The columns are now c and b, so a is gone and b is at 1. Indices remembered from the first
    // call would still give 0 and -1.
    EXPECT_EQ(columnsOfRow(), std::pair(-1, 1));
}

// Another program reading the file (here a second connection holding a read transaction) does not
// make a write fail: the write waits for the read to end.
TEST(AccessLayer, AWriteWaitsForAnotherProgramsReadInsteadOfFailing) {
    TempFolder folder;
    const auto file = folder / "shared.sqlite";
    auto writer = sql::SQLiteConnection::open(file);
    writer->write([](sql::Database& db) { db.execute("CREATE TABLE t (a TEXT); INSERT INTO t VALUES ('x')"); });
    auto reader = sql::SQLiteConnection::open(file);

    std::promise<void> reading, release;
    auto released = release.get_future().share();
    std::thread holder([&] {
        reader->read([&](sql::Database& db) {
            // Stepping to the first row without finishing keeps the read transaction open until
            // the release.
            sql::Statement& row = db.cached("SELECT a FROM t");
            EXPECT_TRUE(row.step());
            reading.set_value();
            released.wait();
            EXPECT_FALSE(row.step());
            return 0;
        });
    });
    // The write must not start before the reader holds its row.
    reading.get_future().wait();
    // Set right before the write call, so the reader is let go only once the other thread has
    // reached its write.
    std::atomic<bool> writing{false};
    auto written = std::async(std::launch::async, [&] {
        writing = true;
        writer->write([](sql::Database& db) { db.execute("INSERT INTO t VALUES ('y')"); });
    });
    while (!writing) std::this_thread::yield();
    release.set_value();
    // get rethrows what the write threw in its thread, so a busy error would surface here.
    EXPECT_NO_THROW(written.get());
    holder.join();
    const auto count = writer->read([](sql::Database& db) {
        sql::Statement& row = db.cached("SELECT COUNT(*) FROM t");
        EXPECT_TRUE(row.step());
        const auto value = row.int64(0);
        EXPECT_FALSE(row.step());
        return value;
    });
    // The rows 'x' and 'y': the delayed insert was carried out once.
    EXPECT_EQ(count, 2);
}
