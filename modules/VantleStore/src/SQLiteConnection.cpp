/*
 * Wraps SQLite's C interface in owning C++ objects and turns failing return codes into
 * SQLiteError. A connection owns one handle and a cache of prepared statements keyed by SQL text;
 * a Database borrows both to run queries. Values go in through bind, step advances to the next
 * row, and the column readers take values out. Guard lets one thread at a time use the handle and
 * refuses nesting. Statements belong to the handle that prepared them, so the cache is emptied
 * before a handle is closed or replaced.
 */
#include "VantleStore/SQLiteConnection.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <stdexcept>

namespace vantle::sql {

namespace {

// The message shown to people; the statement stays available through SQLiteError::sql().
std::string describe(const std::string& message) { return "Database error: " + message; }

[[noreturn]] void throwFor(sqlite3* db, int rc, std::string_view sql) {
    const int extended = db ? sqlite3_extended_errcode(db) : rc;
    std::string message = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    // The low byte is the primary code: SQLITE_IOERR_READ, 266, gives 266 & 0xff = 10,
    // SQLITE_IOERR. The tests on SQLiteError compare primary codes and would miss an extended one.
    throw SQLiteError(rc & 0xff, extended, std::move(message), std::string(sql), db ? sqlite3_system_errno(db) : 0);
}

}  // namespace

// MARK: SQLiteError

SQLiteError::SQLiteError(int code, int extendedCode, std::string sqliteMessage, std::string sql, int systemError)
    : vantle::Error(describe(sqliteMessage)),
      code_(code),
      extendedCode_(extendedCode),
      sqliteMessage_(std::move(sqliteMessage)),
      sql_(std::move(sql)),
      systemError_(systemError) {}

bool SQLiteError::isNotADatabase() const { return code_ == SQLITE_NOTADB; }
bool SQLiteError::isCorrupt() const { return code_ == SQLITE_CORRUPT; }
bool SQLiteError::isStorageFault() const {
    switch (code_) {
    case SQLITE_FULL:
    case SQLITE_READONLY:
    case SQLITE_IOERR:
    case SQLITE_CANTOPEN:
    case SQLITE_PERM: return true;
    default: return false;
    }
}

// MARK: Statement

Statement::Statement(sqlite3* db, std::string_view sql) : db_(db), sql_(sql) {
    const char* tail = nullptr;
    const int rc =
        sqlite3_prepare_v3(db_, sql.data(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT, &stmt_, &tail);
    if (rc != SQLITE_OK) throwFor(db_, rc, sql);
    // Text holding nothing but spaces or comments prepares with SQLITE_OK and a null statement, so
    // it needs a check of its own.
    if (!stmt_) throw SQLiteError(SQLITE_MISUSE, SQLITE_MISUSE, "empty statement", sql_);
}

Statement::~Statement() { sqlite3_finalize(stmt_); }

void Statement::fail(int rc) const { throwFor(db_, rc, sql_); }

// sqlite3_reset keeps bound values, so they are cleared separately; otherwise a parameter the next
// user leaves unbound would carry the old value instead of NULL.
void Statement::reset() {
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
}

void Statement::bind(int index, const Value& value) {
    int rc = SQLITE_OK;
    switch (value.kind()) {
        case Value::Kind::null:
            rc = sqlite3_bind_null(stmt_, index);
            break;
        case Value::Kind::integer:
            rc = sqlite3_bind_int64(stmt_, index, value.integer());
            break;
        case Value::Kind::real:
            rc = sqlite3_bind_double(stmt_, index, value.real());
            break;
        case Value::Kind::text:
            rc = sqlite3_bind_text64(stmt_, index, value.text().data(), value.text().size(), SQLITE_TRANSIENT,
                                     SQLITE_UTF8);
            break;
    }
    if (rc != SQLITE_OK) fail(rc);
}

// Binds without copying: SQLite goes on reading the caller's bytes, so they must stay alive and
// unchanged until the parameter is bound again, reset clears it or the statement is destroyed. No
// text binds NULL.
void Statement::bindBorrowed(int index, std::optional<std::string_view> text) {
    const int rc = text ? sqlite3_bind_text64(stmt_, index, text->data(), text->size(), SQLITE_STATIC, SQLITE_UTF8)
                        : sqlite3_bind_null(stmt_, index);
    if (rc != SQLITE_OK) fail(rc);
}

// The name includes its prefix, as in ":winner"; SQLite answers 0 for a name the statement does
// not have.
void Statement::bind(std::string_view name, const Value& value) {
    const std::string key(name);
    const int index = sqlite3_bind_parameter_index(stmt_, key.c_str());
    if (index == 0) throw SQLiteError(SQLITE_RANGE, SQLITE_RANGE, "no argument named " + key, sql_);
    bind(index, value);
}

// Demands as many values as there are parameters, since SQLite would quietly treat an unbound one
// as NULL: two values for three question marks throw "expected 3 arguments, got 2".
void Statement::bind(const Arguments& arguments) {
    if (static_cast<int>(arguments.size()) != sqlite3_bind_parameter_count(stmt_)) {
        throw SQLiteError(SQLITE_RANGE, SQLITE_RANGE,
                          "expected " + std::to_string(sqlite3_bind_parameter_count(stmt_)) + " arguments, got " +
                              std::to_string(arguments.size()),
                          sql_);
    }
    for (std::size_t i = 0; i < arguments.size(); ++i) bind(static_cast<int>(i + 1), arguments[i]);
}

// A parameter left out here is not reported and stays NULL after a reset, while a name the
// statement lacks throws.
void Statement::bind(const NamedArguments& arguments) {
    for (const auto& [name, value] : arguments.values) bind(std::string_view(name), value);
}

bool Statement::step() {
    const int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    // Ends the failed run so that the statement can be bound and used again. sqlite3_reset reports
    // the step's error once more, so the message that fail reads still belongs to it.
    sqlite3_reset(stmt_);
    fail(rc);
}

void Statement::run() {
    while (step()) {
    }
}

int Statement::columnCount() const { return sqlite3_column_count(stmt_); }

std::string Statement::columnName(int index) const {
    const char* name = sqlite3_column_name(stmt_, index);
    return name ? name : "";
}

int Statement::columnIndex(std::string_view name) const {
    // SQLite prepares the statement again after a schema change, so result columns may differ.
    const int prepareCount = sqlite3_stmt_status(stmt_, SQLITE_STMTSTATUS_REPREPARE, 0);
    if (prepareCount != namesPrepareCount_) {
        const int count = columnCount();
        columnNames_.clear();
        columnNames_.reserve(static_cast<std::size_t>(count));
        namesPrepareCount_ = prepareCount;
        for (int i = 0; i < count; ++i) columnNames_.push_back(columnName(i));
    }
    for (std::size_t i = 0; i < columnNames_.size(); ++i) {
        if (columnNames_[i] == name) return static_cast<int>(i);
    }
    return -1;
}

int Statement::requireColumn(std::string_view name) const {
    const int index = columnIndex(name);
    if (index < 0) {
        throw SQLiteError(SQLITE_RANGE, SQLITE_RANGE, "no result column named " + std::string(name), sql_);
    }
    return index;
}

bool Statement::isNull(int index) const { return sqlite3_column_type(stmt_, index) == SQLITE_NULL; }
std::int64_t Statement::int64(int index) const { return sqlite3_column_int64(stmt_, index); }
double Statement::real(int index) const { return sqlite3_column_double(stmt_, index); }

// The view points into memory owned by SQLite and lasts only until the next step, reset or
// conversion of that column; text returns a copy. NULL gives an empty view, just as empty text
// does, so optionalText tests isNull first.
std::string_view Statement::textView(int index) const {
    // The text is fetched before the byte count, so any conversion to UTF-8 has already happened
    // when the length is measured.
    const auto* bytes = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, index));
    if (!bytes) return {};
    return {bytes, static_cast<std::size_t>(sqlite3_column_bytes(stmt_, index))};
}

std::string Statement::text(int index) const { return std::string(textView(index)); }

std::optional<std::int64_t> Statement::optionalInt64(int index) const {
    if (isNull(index)) return std::nullopt;
    return int64(index);
}

std::optional<std::string> Statement::optionalText(int index) const {
    if (isNull(index)) return std::nullopt;
    return text(index);
}

// MARK: Database

void Database::execute(std::string_view sql) {
    const std::string text(sql);
    char* message = nullptr;
    const int rc = sqlite3_exec(db_, text.c_str(), nullptr, nullptr, &message);
    if (rc != SQLITE_OK) {
        std::string what = message ? message : sqlite3_errstr(rc);
        sqlite3_free(message);
        throw SQLiteError(rc & 0xff, sqlite3_extended_errcode(db_), std::move(what), text, sqlite3_system_errno(db_));
    }
}

void Database::execute(std::string_view sql, const Arguments& arguments) {
    Statement& statement = cached(sql);
    statement.bind(arguments);
    statement.run();
}

void Database::execute(std::string_view sql, const NamedArguments& arguments) {
    Statement& statement = cached(sql);
    statement.bind(arguments);
    statement.run();
}

// Hands out one shared statement per SQL text, reset and with its bindings cleared. Asking for the
// same text while its rows are still being read restarts that read, so a forEach callback must not
// run the query that drives it.
Statement& Database::cached(std::string_view sql) {
    auto found = cache_->find(sql);
    if (found == cache_->end()) {
        auto statement = std::make_unique<Statement>(db_, sql);
        found = cache_->emplace(std::string(sql), std::move(statement)).first;
    } else {
        found->second->reset();
    }
    return *found->second;
}

void Database::forEach(std::string_view sql, const Arguments& arguments,
                       const std::function<void(const Statement&)>& row) {
    // If the callback throws, the statement stays in the middle of its rows until cached, commit
    // or rollback resets it.
    Statement& statement = cached(sql);
    statement.bind(arguments);
    while (statement.step()) row(statement);
}

namespace {

// The first column of the first row read with `read`, or none when there is no row.
template <class T>
std::optional<T> firstValue(Statement& statement, const Arguments& arguments,
                            std::optional<T> (Statement::*read)(int) const) {
    statement.bind(arguments);
    std::optional<T> result;
    if (statement.step()) result = (statement.*read)(0);
    // Rows may be left over; the reset keeps their read from staying open once the value has been
    // copied out.
    statement.reset();
    return result;
}

}  // namespace

std::optional<std::int64_t> Database::int64(std::string_view sql, const Arguments& arguments) {
    return firstValue(cached(sql), arguments, &Statement::optionalInt64);
}

std::optional<std::string> Database::text(std::string_view sql, const Arguments& arguments) {
    return firstValue(cached(sql), arguments, &Statement::optionalText);
}

bool Database::exists(std::string_view sql, const Arguments& arguments) {
    Statement& statement = cached(sql);
    statement.bind(arguments);
    const bool found = statement.step();
    statement.reset();
    return found;
}

bool Database::inTransaction() const { return sqlite3_get_autocommit(db_) == 0; }

// Counts the rows matched by the latest INSERT, UPDATE or DELETE, even where new values equal the
// old. saveRecord relies on this when it takes 0 to mean that no row has the id.
std::int64_t Database::changes() const { return sqlite3_changes64(db_); }
std::vector<std::string> Database::columns(std::string_view table) {
    std::vector<std::string> names;
    // table_xinfo needs the name as an identifier; the argument form of the pragma avoids quoting.
    forEach("SELECT name FROM pragma_table_info(?) ORDER BY cid", {std::string(table)},
            [&](const Statement& row) { names.push_back(row.text(0)); });
    return names;
}

bool Database::tableExists(std::string_view table) {
    return exists("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?", {std::string(table)});
}

int Database::variableLimit() const { return sqlite3_limit(db_, SQLITE_LIMIT_VARIABLE_NUMBER, -1); }

void Database::lowerVariableLimit(int most) {
    if (most < variableLimit()) sqlite3_limit(db_, SQLITE_LIMIT_VARIABLE_NUMBER, std::max(most, 1));
}

// The number of values one IN list can hold beside the statement's other parameters: a limit of
// 999 with 2 reserved leaves 997.
std::size_t Database::chunkSize(int reserved) const {
    const int room = variableLimit() - reserved;
    if (room < 1) throw std::logic_error("no room left for an IN list");
    return static_cast<std::size_t>(room);
}

std::string Database::placeholders(std::size_t count) {
    std::string text;
    text.reserve(count * 2);
    for (std::size_t i = 0; i < count; ++i) text += (i == 0 ? "?" : ",?");
    return text;
}

// MARK: SQLiteConnection

namespace {

constexpr int busyWaitMilliseconds = 10000;

sqlite3* openHandle(const std::string& name, int extraFlags) {
    sqlite3* db = nullptr;
    const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX | extraFlags;
    const int rc = sqlite3_open_v2(name.c_str(), &db, flags, nullptr);
    if (rc != SQLITE_OK) {
        std::string message = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
        const int extended = db ? sqlite3_extended_errcode(db) : rc;
        const int systemError = db ? sqlite3_system_errno(db) : 0;
        // SQLite usually gives back a handle even when opening fails, so it must be closed; the
        // message and codes are taken first because they come from it.
        sqlite3_close_v2(db);
        throw SQLiteError(rc & 0xff, extended, std::move(message), "", systemError);
    }
    sqlite3_extended_result_codes(db, 1);
    // Another program reading the library (the sqlite3 shell, a backup tool) holds the file's shared
    // lock for a moment; a write waits for it to end instead of failing and losing what it stores.
    sqlite3_busy_timeout(db, busyWaitMilliseconds);
    char* message = nullptr;
    // Foreign key enforcement is set per connection, not stored in the file. Without it the
    // schema's ON DELETE rules would not act.
    if (sqlite3_exec(db, "PRAGMA foreign_keys = ON", nullptr, nullptr, &message) != SQLITE_OK) {
        std::string what = message ? message : "cannot enable foreign keys";
        sqlite3_free(message);
        sqlite3_close_v2(db);
        throw SQLiteError(SQLITE_ERROR, SQLITE_ERROR, std::move(what), "PRAGMA foreign_keys = ON");
    }
    return db;
}

}  // namespace

SQLiteConnection::SQLiteConnection(sqlite3* db, std::string path) : db_(db), path_(std::move(path)) {}

bool SQLiteConnection::isReadOnly() {
    Guard guard(*this);  // reopenForWriting may replace the handle meanwhile
    return sqlite3_db_readonly(db_, "main") == 1;
}

// Swaps a read-only handle for a writable one and tells whether the connection can write. The old
// handle stays in use until the fresh one is known to be writable, so a false result leaves the
// connection as it was.
bool SQLiteConnection::reopenForWriting() {
    Guard guard(*this);
    if (sqlite3_db_readonly(db_, "main") != 1) return true;
    sqlite3* fresh = nullptr;
    try {
        fresh = openHandle(path_, 0);
    } catch (const SQLiteError&) {
        return false;
    }
    // Opening can succeed with a read-only handle when the file cannot be written, so success
    // alone proves nothing.
    if (sqlite3_db_readonly(fresh, "main") == 1) {
        sqlite3_close_v2(fresh);
        return false;
    }
    cache_.clear();
    sqlite3_close_v2(db_);
    db_ = fresh;
    return true;
}

SQLiteConnection::~SQLiteConnection() {
    cache_.clear();
    sqlite3_close_v2(db_);
}

std::unique_ptr<SQLiteConnection> SQLiteConnection::open(const std::filesystem::path& path) {
    const std::string name = path.string();
    return std::unique_ptr<SQLiteConnection>(new SQLiteConnection(openHandle(name, 0), name));
}

std::unique_ptr<SQLiteConnection> SQLiteConnection::openInMemory() {
    return std::unique_ptr<SQLiteConnection>(
        new SQLiteConnection(openHandle(":memory:", SQLITE_OPEN_MEMORY), ":memory:"));
}

SQLiteConnection::Guard::Guard(SQLiteConnection& connection) : connection_(connection) {
    // Only this thread can have stored its own id, so the comparison is reliable before the mutex
    // is held.
    if (connection_.owner_.load() == std::this_thread::get_id()) {
        throw std::logic_error("a database block may not run inside another block");
    }
    connection_.mutex_.lock();
    connection_.owner_.store(std::this_thread::get_id());
}

SQLiteConnection::Guard::~Guard() {
    // Cleared while the mutex is still held; after unlocking, this store could wipe out the next
    // owner's id.
    connection_.owner_.store(std::thread::id());
    connection_.mutex_.unlock();
}

void SQLiteConnection::commit() {
    // A query left half read would otherwise keep its read open past the commit.
    for (auto& entry : cache_) sqlite3_reset(entry.second->handle());
    const int rc = sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) throwFor(db_, rc, "COMMIT");
}

void SQLiteConnection::rollback() noexcept {
    // Statements still stepping would keep their read open; reset them first.
    for (auto& entry : cache_) sqlite3_reset(entry.second->handle());
    // Some errors make SQLite roll back by itself, and another ROLLBACK would then fail. The
    // result is ignored because this function must not throw.
    if (!sqlite3_get_autocommit(db_)) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
}

void SQLiteConnection::setForeignKeys(bool on) {
    Database database(db_, &cache_);
    database.execute(on ? "PRAGMA foreign_keys = ON" : "PRAGMA foreign_keys = OFF");
}

void SQLiteConnection::withoutForeignKeys(const std::function<void(Database&)>& body) {
    Guard guard(*this);
    setForeignKeys(false);
    try {
        Database database(db_, &cache_);
        body(database);
    } catch (...) {
        // The rollback has to come before setForeignKeys, which has no effect while the
        // transaction is open.
        if (!sqlite3_get_autocommit(db_)) {
            for (auto& entry : cache_) sqlite3_reset(entry.second->handle());
            sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
        }
        setForeignKeys(true);
        throw;
    }
    setForeignKeys(true);
}

}  // namespace vantle::sql
