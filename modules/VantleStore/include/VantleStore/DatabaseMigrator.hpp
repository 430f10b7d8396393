#pragma once

#include <functional>
#include <string>
#include <vector>

#include "VantleStore/SQLiteConnection.hpp"

namespace vantle::sql {

// Named schema changes applied once each, in registration order. The names of the applied ones
// are kept in a bookkeeping table inside the database.
class DatabaseMigrator {
public:
    using Body = std::function<void(Database&)>;

    static constexpr const char* bookkeepingTable = "vantle_migrations";

    // Registers a migration. Each one runs whole or not at all (in a savepoint of its own) with
    // foreign-key enforcement off; before it is kept, the foreign keys are checked and any
    // violation the migration introduced fails it (violations that were in the file before it ran
    // are left alone).
    void registerMigration(std::string name, Body body);

    const std::vector<std::string>& names() const { return names_; }

    // Names recorded in the file, read without writing anything (empty for a new file).
    std::vector<std::string> appliedMigrations(SQLiteConnection& connection) const;

    // Applies every registered migration that the file has not recorded; stops at the first
    // failure and rethrows it, leaving the failed migration rolled back and the ones before it
    // applied. All of one run commit together, with one sync of the file.
    void migrate(SQLiteConnection& connection) const;

private:
    std::vector<std::string> names_;
    std::vector<Body> bodies_;
};

// A migration's foreign-key check found rows it left pointing at nothing.
class ForeignKeyViolation : public vantle::Error {
public:
    ForeignKeyViolation(std::string migration, std::string table, std::int64_t rowID, std::string parent);
    const std::string& table() const { return table_; }
    std::int64_t rowID() const { return rowID_; }

private:
    std::string table_;
    std::int64_t rowID_;
};

}  // namespace vantle::sql
