#pragma once

// A thin layer over SQLite's C API: one serialized connection per file, read blocks and write
// transactions, prepared statements with positional or named arguments and typed column reads.
// This header deliberately does not include sqlite3.h.

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "VantleSupport/Error.hpp"

struct sqlite3;
struct sqlite3_stmt;

namespace vantle::sql {

// One value bound to a statement: NULL, a 64-bit integer, a real number or a text.
class Value {
public:
    enum class Kind { null, integer, real, text };

    Value() = default;
    Value(std::nullopt_t) {}
    Value(std::nullptr_t) {}
    Value(int v) : kind_(Kind::integer), integer_(v) {}
    Value(long v) : kind_(Kind::integer), integer_(v) {}
    Value(long long v) : kind_(Kind::integer), integer_(v) {}
    Value(bool v) : kind_(Kind::integer), integer_(v ? 1 : 0) {}
    Value(double v) : kind_(Kind::real), real_(v) {}
    Value(std::string v) : kind_(Kind::text), text_(std::move(v)) {}
    Value(std::string_view v) : kind_(Kind::text), text_(v) {}
    Value(const char* v) : kind_(Kind::text), text_(v) {}
    Value(const std::optional<std::int64_t>& v) : kind_(v ? Kind::integer : Kind::null), integer_(v.value_or(0)) {}
    Value(const std::optional<double>& v) : kind_(v ? Kind::real : Kind::null), real_(v.value_or(0)) {}
    Value(const std::optional<std::string>& v) : kind_(v ? Kind::text : Kind::null), text_(v.value_or("")) {}

    Kind kind() const { return kind_; }
    bool isNull() const { return kind_ == Kind::null; }
    std::int64_t integer() const { return integer_; }
    double real() const { return real_; }
    const std::string& text() const { return text_; }

private:
    Kind kind_ = Kind::null;
    std::int64_t integer_ = 0;
    double real_ = 0;
    std::string text_;
};

using Arguments = std::vector<Value>;
// Named arguments: names as written in the statement, with their prefix (":winner").
struct NamedArguments {
    explicit NamedArguments(std::initializer_list<std::pair<std::string, Value>> list) : values(list) {}
    std::vector<std::pair<std::string, Value>> values;
};

// An error reported by SQLite (or by this layer when it misuses nothing but a closed file).
class SQLiteError : public vantle::Error {
public:
    SQLiteError(int code, int extendedCode, std::string sqliteMessage, std::string sql, int systemError = 0);

    int code() const { return code_; }  // primary result code (SQLITE_CONSTRAINT, SQLITE_NOTADB …)
    int extendedCode() const { return extendedCode_; }
    const std::string& sqliteMessage() const { return sqliteMessage_; }
    const std::string& sql() const { return sql_; }
    // The error number of the system call behind it (ENOSPC, EACCES …), 0 when none is known.
    int systemError() const { return systemError_; }

    bool isNotADatabase() const;  // SQLITE_NOTADB
    bool isCorrupt() const;       // SQLITE_CORRUPT
    // The file or its disk refused a write, a read or an open (a full disk, a read-only file or file
    // system, permission denied, an I/O error): not a rule of the store.
    bool isStorageFault() const;

private:
    int code_;
    int extendedCode_;
    std::string sqliteMessage_;
    std::string sql_;
    int systemError_ = 0;
};

// A prepared statement. Reading columns is valid after step() returned true.
class Statement {
public:
    Statement(sqlite3* db, std::string_view sql);
    ~Statement();
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    // Resets the statement and clears its bindings so it can run again.
    void reset();
    void bind(int index, const Value& value);  // index from 1
    void bind(std::string_view name, const Value& value);
    void bind(const Arguments& arguments);
    void bind(const NamedArguments& arguments);
    // Binds a text without copying it, or NULL for none: the text must stay unchanged until the
    // statement is reset (which also clears the binding). For loops that bind many long texts.
    void bindBorrowed(int index, std::optional<std::string_view> text);

    // Advances to the next row; false when the statement is done.
    bool step();
    // Runs the statement to its end, ignoring rows.
    void run();

    int columnCount() const;
    std::string columnName(int index) const;
    // Index of a result column by exact name, or -1.
    int columnIndex(std::string_view name) const;
    // Index of a result column that must exist.
    int requireColumn(std::string_view name) const;

    bool isNull(int index) const;
    std::int64_t int64(int index) const;
    double real(int index) const;
    std::string text(int index) const;
    // Valid until the next step, reset or column conversion.
    std::string_view textView(int index) const;
    std::optional<std::int64_t> optionalInt64(int index) const;
    std::optional<std::string> optionalText(int index) const;

    const std::string& sql() const { return sql_; }
    sqlite3_stmt* handle() const { return stmt_; }

private:
    [[noreturn]] void fail(int rc) const;

    sqlite3* db_;
    sqlite3_stmt* stmt_ = nullptr;
    std::string sql_;
    // Result column names, read once and again only after SQLite prepared the statement anew
    // (a schema change can change its columns); `namesPrepareCount_` is the count they belong to.
    mutable std::vector<std::string> columnNames_;
    mutable int namesPrepareCount_ = -1;
};

// The connection as seen from inside a block. Only valid during that block.
struct StatementTextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
};
// Looked up by the statement's text without copying it.
using StatementCache = std::unordered_map<std::string, std::unique_ptr<Statement>, StatementTextHash, std::equal_to<>>;

class Database {
public:
    Database(sqlite3* db, StatementCache* cache) : db_(db), cache_(cache) {}

    // Runs one statement (or several separated by ";", without arguments when several).
    void execute(std::string_view sql);
    void execute(std::string_view sql, const Arguments& arguments);
    void execute(std::string_view sql, const NamedArguments& arguments);

    // A statement prepared for one use (for texts that vary, such as IN lists of varying length).
    std::unique_ptr<Statement> prepare(std::string_view sql) { return std::make_unique<Statement>(db_, sql); }

    // A prepared statement kept for the connection's life, reset and with cleared bindings.
    Statement& cached(std::string_view sql);

    // Runs a query and calls `row` for each result row.
    void forEach(std::string_view sql, const Arguments& arguments, const std::function<void(const Statement&)>& row);

    // The first column of the first row, or none when there is no row (or it is NULL).
    std::optional<std::int64_t> int64(std::string_view sql, const Arguments& arguments = {});
    std::optional<std::string> text(std::string_view sql, const Arguments& arguments = {});
    bool exists(std::string_view sql, const Arguments& arguments = {});

    // Whether a transaction is open on the connection.
    bool inTransaction() const;

    // Rows changed by the most recent INSERT, UPDATE or DELETE.
    std::int64_t changes() const;
    // Column names of a table in stored order; empty when the table does not exist.
    std::vector<std::string> columns(std::string_view table);
    bool tableExists(std::string_view table);
    // The most arguments one statement may bind.
    int variableLimit() const;
    // Lowers that limit for this connection; SQLite never lets it rise above its own. Chunked IN
    // lists follow the lowered limit.
    void lowerVariableLimit(int most);

    // Runs `body` over consecutive chunks of `values`, each small enough to bind as one
    // IN list next to `reserved` other arguments. The chunk's placeholders ("?,?,?") are passed along.
    template <class T>
    void inChunks(const std::vector<T>& values, int reserved,
                  const std::function<void(const std::vector<T>& chunk, const std::string& placeholders)>& body) const {
        if (values.empty()) return;
        const std::size_t limit = chunkSize(reserved);
        for (std::size_t start = 0; start < values.size(); start += limit) {
            const std::size_t end = std::min(values.size(), start + limit);
            std::vector<T> chunk(values.begin() + static_cast<std::ptrdiff_t>(start),
                                 values.begin() + static_cast<std::ptrdiff_t>(end));
            body(chunk, placeholders(chunk.size()));
        }
    }
    static std::string placeholders(std::size_t count);

    sqlite3* handle() const { return db_; }

private:
    std::size_t chunkSize(int reserved) const;

    sqlite3* db_;
    StatementCache* cache_;
};

// One serialized connection to a database file. Blocks run one at a time, in the order callers
// arrive; a write block is one transaction that rolls back whole when it throws.
class SQLiteConnection {
public:
    // Opens (creating when absent) the file with foreign keys enforced.
    static std::unique_ptr<SQLiteConnection> open(const std::filesystem::path& path);
    // A private, unnamed in-memory database with the same configuration.
    static std::unique_ptr<SQLiteConnection> openInMemory();
    ~SQLiteConnection();
    SQLiteConnection(const SQLiteConnection&) = delete;
    SQLiteConnection& operator=(const SQLiteConnection&) = delete;

    template <class F>
    auto read(F&& body) -> decltype(body(std::declval<Database&>())) {
        Guard guard(*this);
        return inTransaction("BEGIN DEFERRED", std::forward<F>(body));
    }

    template <class F>
    auto write(F&& body) -> decltype(body(std::declval<Database&>())) {
        try {
            if constexpr (std::is_void_v<decltype(body(std::declval<Database&>()))>) {
                {
                    Guard guard(*this);
                    inTransaction("BEGIN IMMEDIATE", std::forward<F>(body));
                }
                if (watcher_) watcher_(nullptr);
            } else {
                auto result = [&] {
                    Guard guard(*this);
                    return inTransaction("BEGIN IMMEDIATE", std::forward<F>(body));
                }();
                if (watcher_) watcher_(nullptr);
                return result;
            }
        } catch (const SQLiteError& error) {
            if (watcher_) watcher_(&error);
            throw;
        }
    }

    // Runs `body` outside any transaction with foreign-key enforcement switched off, and
    // switches it back on afterwards (also when `body` throws). Used by schema changes.
    void withoutForeignKeys(const std::function<void(Database&)>& body);

    const std::string& path() const { return path_; }
    // Whether the file could be opened for reading only (SQLite falls back to that when it may not
    // be written): every write then fails. Waits for the block under way, like any block.
    bool isReadOnly();
    // A connection that could only read opens its file again, for writing when the file now allows
    // it; answers whether it can write. Waits for the block under way, like any block.
    bool reopenForWriting();

    // Told after every write block, outside it: no error when it committed, else the error that
    // rolled it back. Set before the connection is shared.
    using WriteWatcher = std::function<void(const SQLiteError* failure)>;
    void watchWrites(WriteWatcher watcher) { watcher_ = std::move(watcher); }

private:
    SQLiteConnection(sqlite3* db, std::string path);

    class Guard {
    public:
        explicit Guard(SQLiteConnection& connection);
        ~Guard();
        Guard(const Guard&) = delete;
        Guard& operator=(const Guard&) = delete;

    private:
        SQLiteConnection& connection_;
    };

    template <class F>
    auto inTransaction(const char* begin, F&& body) -> decltype(body(std::declval<Database&>())) {
        Database database(db_, &cache_);
        database.execute(begin);
        try {
            if constexpr (std::is_void_v<decltype(body(database))>) {
                body(database);
                commit();
            } else {
                auto result = body(database);
                commit();
                return result;
            }
        } catch (...) {
            rollback();
            throw;
        }
    }
    void commit();
    void rollback() noexcept;
    void setForeignKeys(bool on);

    friend class Database;

    sqlite3* db_;
    std::string path_;
    StatementCache cache_;
    WriteWatcher watcher_;
    std::mutex mutex_;
    std::atomic<std::thread::id> owner_{};
};

}  // namespace vantle::sql
