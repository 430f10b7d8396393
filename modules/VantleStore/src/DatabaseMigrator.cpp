#include "VantleStore/DatabaseMigrator.hpp"

#include <algorithm>
#include <exception>
#include <optional>
#include <set>
#include <tuple>

namespace vantle::sql {

namespace {

using Violation = std::tuple<std::string, std::int64_t, std::string, std::int64_t>;  // table, rowid, parent, fk

std::set<Violation> foreignKeyViolations(Database& db) {
    std::set<Violation> found;
    db.forEach("PRAGMA foreign_key_check", {}, [&](const Statement& row) {
        found.emplace(row.text(0), row.isNull(1) ? -1 : row.int64(1), row.text(2), row.int64(3));
    });
    return found;
}

}  // namespace

ForeignKeyViolation::ForeignKeyViolation(std::string migration, std::string table, std::int64_t rowID,
                                         std::string parent)
    : vantle::Error("The database change \"" + migration + "\" would leave row " + std::to_string(rowID) + " of " +
                    table + " pointing at a missing row of " + parent + "."),
      table_(std::move(table)),
      rowID_(rowID) {}

void DatabaseMigrator::registerMigration(std::string name, Body body) {
    names_.push_back(std::move(name));
    bodies_.push_back(std::move(body));
}

std::vector<std::string> DatabaseMigrator::appliedMigrations(SQLiteConnection& connection) const {
    return connection.read([&](Database& db) {
        std::vector<std::string> applied;
        if (!db.tableExists(bookkeepingTable)) return applied;
        db.forEach(std::string("SELECT identifier FROM ") + bookkeepingTable + " ORDER BY rowid", {},
                   [&](const Statement& row) { applied.push_back(row.text(0)); });
        return applied;
    });
}

void DatabaseMigrator::migrate(SQLiteConnection& connection) const {
    const std::vector<std::string> applied = appliedMigrations(connection);
    std::vector<std::size_t> pending;
    for (std::size_t i = 0; i < names_.size(); ++i) {
        if (std::find(applied.begin(), applied.end(), names_[i]) == applied.end()) pending.push_back(i);
    }
    if (pending.empty()) return;
    // One transaction carries every pending migration, each inside a savepoint of its own: a
    // migration still succeeds or fails whole, a failed one leaves the file as the last successful
    // one made it, and the file is synced once rather than once per migration. An interrupted run
    // (a crash, a power cut) leaves the file as it was before the run, and the next opening
    // repeats it.
    connection.withoutForeignKeys([&](Database& db) {
        db.execute("BEGIN IMMEDIATE");
        std::exception_ptr failure;
        std::optional<std::set<Violation>> standing;  // violations the file holds before the next migration
        for (const std::size_t i : pending) {
            const std::string& name = names_[i];
            db.execute("SAVEPOINT vantle_migration");
            try {
                // Created with the first migration, so that a file whose first migration fails is
                // left without a trace.
                db.execute(std::string("CREATE TABLE IF NOT EXISTS ") + bookkeepingTable +
                           " (identifier TEXT NOT NULL PRIMARY KEY)");
                // Rows that already pointed nowhere before this change are not its doing; only
                // violations it adds fail it.
                if (!standing) standing = foreignKeyViolations(db);
                bodies_[i](db);
                db.execute(std::string("INSERT INTO ") + bookkeepingTable + " (identifier) VALUES (?)", {name});
                std::set<Violation> after = foreignKeyViolations(db);
                for (const Violation& violation : after) {
                    if (standing->count(violation) == 0) {
                        throw ForeignKeyViolation(name, std::get<0>(violation), std::get<1>(violation),
                                                  std::get<2>(violation));
                    }
                }
                standing = std::move(after);
                db.execute("RELEASE vantle_migration");
            } catch (...) {
                failure = std::current_exception();
                // SQLite may have ended the whole transaction itself (an I/O error, a full disk);
                // then the file is as it was before this run.
                if (db.inTransaction()) {
                    db.execute("ROLLBACK TO vantle_migration");
                    db.execute("RELEASE vantle_migration");
                }
                break;
            }
        }
        // The migrations that succeeded are kept, also when a later one failed.
        if (db.inTransaction()) {
            try {
                db.execute("COMMIT");
            } catch (...) {
                if (!failure) throw;
            }
        }
        if (failure) std::rethrow_exception(failure);
    });
}

}  // namespace vantle::sql
