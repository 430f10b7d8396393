#include "VantleStore/DatabaseMigrator.hpp"

#include <algorithm>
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
    for (std::size_t i = 0; i < names_.size(); ++i) {
        const std::string& name = names_[i];
        if (std::find(applied.begin(), applied.end(), name) != applied.end()) continue;
        connection.withoutForeignKeys([&](Database& db) {
            db.execute("BEGIN IMMEDIATE");
            // Created with the first migration, so that a file whose first migration fails is
            // left without a trace.
            db.execute(std::string("CREATE TABLE IF NOT EXISTS ") + bookkeepingTable +
                       " (identifier TEXT NOT NULL PRIMARY KEY)");
            // Rows that already pointed nowhere before this change are not its doing; only
            // violations it adds fail it.
            const std::set<Violation> before = foreignKeyViolations(db);
            bodies_[i](db);
            db.execute(std::string("INSERT INTO ") + bookkeepingTable + " (identifier) VALUES (?)", {name});
            for (const Violation& violation : foreignKeyViolations(db)) {
                if (before.count(violation) == 0) {
                    throw ForeignKeyViolation(name, std::get<0>(violation), std::get<1>(violation),
                                              std::get<2>(violation));
                }
            }
            db.execute("COMMIT");
        });
    }
}

}  // namespace vantle::sql
