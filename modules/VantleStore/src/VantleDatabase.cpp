#include "VantleStore/VantleDatabase.hpp"

#include <algorithm>

#include "VantleSupport/Paths.hpp"

namespace vantle {

VantleDatabase::VantleDatabase(std::unique_ptr<sql::SQLiteConnection> connection, const Clock& clock)
    : dbQueue_(std::move(connection)), clock_(clock) {}

VantleDatabase::VantleDatabase(const std::filesystem::path& file, const Clock& clock) : clock_(clock) {
    if (file.has_parent_path()) std::filesystem::create_directories(file.parent_path());
    dbQueue_ = sql::SQLiteConnection::open(file);
    prepare(file.string());
}

VantleDatabase::~VantleDatabase() = default;

std::unique_ptr<VantleDatabase> VantleDatabase::inMemory(const Clock& clock) {
    std::unique_ptr<VantleDatabase> store(new VantleDatabase(sql::SQLiteConnection::openInMemory(), clock));
    store->prepare(":memory:");
    return store;
}

std::filesystem::path VantleDatabase::defaultLocation() { return paths::dataFolder() / "vantle.sqlite"; }

// Refuses a file we cannot use before anything is written to it, then applies the migrations.
void VantleDatabase::prepare(const std::string& location) {
    const auto migrations = migrator();
    std::vector<std::string> applied;
    bool holdsTables = false;
    try {
        holdsTables = dbQueue_->read([](sql::Database& db) {
            return db.int64("SELECT count(*) FROM sqlite_master WHERE type = 'table'").value_or(0) > 0;
        });
        applied = migrations.appliedMigrations(*dbQueue_);
    } catch (const sql::SQLiteError& error) {
        if (error.isNotADatabase() || error.isCorrupt()) {
            throw StoreError::unusableFile("The library file " + location + " is not a readable Vantle database (" +
                                           error.sqliteMessage() + "). It was left unchanged.");
        }
        throw;
    }
    // Every file of ours records its migrations; tables without that record belong to someone else.
    if (holdsTables && applied.empty()) {
        throw StoreError::unusableFile("The library file " + location +
                                       " is a database of another program, not a Vantle library. It was left "
                                       "unchanged.");
    }
    for (const std::string& name : applied) {
        const auto& known = migrations.names();
        if (std::find(known.begin(), known.end(), name) == known.end()) {
            throw StoreError::unusableFile("The library file " + location +
                                           " was written by a newer version of Vantle (it has the change \"" + name +
                                           "\", which this version does not know). It was left unchanged.");
        }
    }
    migrations.migrate(*dbQueue_);
}

}  // namespace vantle
