/*
 * Opens the library database, brings its schema up to date and turns storage failures into advice
 * a person can follow. Opening a file makes its folder, connects, and then checks the content
 * before migrating, so a foreign or newer file is refused before any migration runs. SQLite
 * storage faults on that path become one refusal text, while other SQLite errors pass through.
 * Once open, the same disk checks explain failed writes, but only for a store that has a file
 * path.
 */
#include "VantleStore/VantleDatabase.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include "VantleSupport/Log.hpp"
#include "VantleSupport/Paths.hpp"

namespace vantle {

namespace {

namespace fs = std::filesystem;

// What a file refused at opening says: the reason in a person's words, and what to do.
std::string openRefusal(const fs::path& file, bool existed, const sql::SQLiteError* failure, int systemError,
                        bool bringingUpToDate) {
    const fs::path folder = file.parent_path();
    const std::string kept = existed ? " It was left unchanged; games and saves stay on the handheld. "
                                     : " Games and saves stay on the handheld. ";
    // The causes are tried from most to least certain: a file that cannot be read, the system
    // error, SQLite's own "full" code, and last a check of whether the place can be written.
    if (auto unreadable = disk::readTrouble(file))
        return "The library file " + unreadable->reason + "." + kept + unreadable->advice + ", then Retry.";
    std::optional<disk::Trouble> trouble = disk::troubleFor(systemError, folder, file);
    // SQLite can report a full disk without a system error that explains it, so its code is
    // translated to ENOSPC to get the same advice.
    if (!trouble && failure && failure->code() == SQLITE_FULL) trouble = disk::troubleFor(ENOSPC, folder, file);
    if (!trouble) trouble = disk::writeTrouble(folder, file, VantleDatabase::writeRoom);
    const std::string what = bringingUpToDate ? "The library file " + file.string() + " can't be brought up to date"
                             : existed        ? "The library file " + file.string() + " can't be opened"
                                              : "The library file " + file.string() + " can't be made";
    if (trouble) return what + ": " + trouble->reason + "." + kept + trouble->advice + ", then Retry.";
    // No known cause was found, so the raw message from SQLite, or from the system when there is
    // no SQLite error, is shown instead.
    const std::string detail = failure ? failure->sqliteMessage() : std::generic_category().message(systemError);
    return what + " (" + detail + ")." + kept + "Check it with ls -l '" + file.string() + "', then Retry.";
}

}  // namespace

VantleDatabase::VantleDatabase(std::unique_ptr<sql::SQLiteConnection> connection, const Clock& clock)
    : dbQueue_(std::move(connection)), clock_(clock) {}

VantleDatabase::VantleDatabase(const std::filesystem::path& file, const Clock& clock) : clock_(clock), file_(file) {
    if (file.has_parent_path()) {
        try {
            std::filesystem::create_directories(file.parent_path());
        } catch (const std::filesystem::filesystem_error& error) {
            // Only folder errors that the disk checks can explain become a StoreError; the rest
            // keep their original type.
            if (!disk::troubleFor(error.code().value(), file.parent_path())) throw;
            throw StoreError::inaccessibleFile(openRefusal(file, false, nullptr, error.code().value(), false));
        }
    }
    // An empty file is one an earlier attempt began: this one still makes the library.
    std::error_code ignored;
    const auto size = std::filesystem::file_size(file, ignored);
    // A missing file sets the error code and so counts as not existing. This must be read before
    // the open below, which may create the file.
    const bool existed = !ignored && size > 0;
    bool opened = false;
    try {
        dbQueue_ = sql::SQLiteConnection::open(file);
        opened = true;
        // Preparing stays inside the try so that a storage fault during migration is reported like
        // one at opening. The StoreErrors it throws itself are not SQLiteErrors and pass the catch
        // untouched.
        prepare(file.string());
    } catch (const sql::SQLiteError& error) {
        if (!error.isStorageFault()) throw;
        logLine("[store] ", "library file " + file.string() + " refused: " + error.sqliteMessage() + " (code " +
                                std::to_string(error.extendedCode()) + ", " +
                                std::generic_category().message(error.systemError()) + ")");
        // The "brought up to date" wording needs both a successful open and earlier content; a new
        // file that fails while migrating is described as one that can't be made.
        throw StoreError::inaccessibleFile(openRefusal(file, existed, &error, error.systemError(), opened && existed));
    }
}

VantleDatabase::~VantleDatabase() = default;

std::unique_ptr<VantleDatabase> VantleDatabase::inMemory(const Clock& clock) {
    // No path is stored for this kind of store, so writeTrouble and troubleOf answer none for it.
    std::unique_ptr<VantleDatabase> store(new VantleDatabase(sql::SQLiteConnection::openInMemory(), clock));
    store->prepare(":memory:");
    return store;
}

std::optional<disk::Trouble> VantleDatabase::writeTrouble() {
    if (!file_) return std::nullopt;
    const fs::path folder = file_->parent_path();
    // A read-only connection cannot write whatever the disk allows now, so this branch always
    // answers a trouble, even when the disk check finds none.
    if (dbQueue_->isReadOnly()) {
        if (auto trouble = disk::writeTrouble(folder, file_, 0)) return trouble;
        return disk::Trouble{disk::Trouble::Kind::readOnlyFile, file_->string() + " was opened for reading only",
                             "Check who may write it with ls -l '" + file_->string() + "'"};
    }
    return disk::writeTrouble(folder, file_, writeRoom);
}

std::optional<disk::Trouble> VantleDatabase::troubleOf(const sql::SQLiteError& failure) {
    if (!file_ || !failure.isStorageFault()) return std::nullopt;
    const fs::path folder = file_->parent_path();
    // SQLite's code is used first where it names the cause. Otherwise the system error is tried,
    // and then the present state of the file and folder.
    switch (failure.code()) {
    case SQLITE_FULL: return disk::troubleFor(ENOSPC, folder, file_);
    case SQLITE_READONLY:
        if (auto trouble = writeTrouble()) return trouble;
        return disk::troubleFor(EACCES, folder, file_);
    default:
        if (auto trouble = disk::troubleFor(failure.systemError(), folder, file_)) return trouble;
        return writeTrouble();
    }
}

void VantleDatabase::probeWrites() {
    dbQueue_->write([](sql::Database& db) {
        // Setting the header's user version to the value it has writes the file's first page through
        // the journal, as any change does, and changes nothing.
        const auto version = db.int64("PRAGMA user_version").value_or(0);
        db.execute("PRAGMA user_version = " + std::to_string(version));
    });
}

std::filesystem::path VantleDatabase::defaultLocation() { return paths::dataFolder() / "vantle.sqlite"; }

// Refuses a file we cannot use before anything is written to it, then applies the migrations.
void VantleDatabase::prepare(const std::string& location) {
    const auto migrations = migrator();
    std::vector<std::string> applied;
    bool holdsTables = false;
    try {
        // Tables are counted before migrating, since migrations add tables of their own. A new or
        // empty file has no tables and no applied migrations, so it passes the checks below and is
        // filled by migrate.
        holdsTables = dbQueue_->read([](sql::Database& db) {
            return db.int64("SELECT count(*) FROM sqlite_master WHERE type = 'table'").value_or(0) > 0;
        });
        applied = migrations.appliedMigrations(*dbQueue_);
    } catch (const sql::SQLiteError& error) {
        // SQLite may not look at a file's content until the first read, so a file of another
        // format can fail here and not at opening.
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
        // Migrations are compared by name: if this program knows a and b and the file records a, b
        // and c, then c causes the refusal. A file that records only a passes and is migrated.
        if (std::find(known.begin(), known.end(), name) == known.end()) {
            throw StoreError::unusableFile("The library file " + location +
                                           " was written by a newer version of Vantle (it has the change \"" + name +
                                           "\", which this version does not know). It was left unchanged.");
        }
    }
    migrations.migrate(*dbQueue_);
}

}  // namespace vantle
