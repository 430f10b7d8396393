#pragma once

// Rows to records and record fields to statement arguments. Each reader looks its columns up by
// name once per statement and then reads every row by index.

#include <optional>
#include <string>
#include <vector>

#include "VantleModels/LiveContinuity.hpp"
#include "VantleModels/Records.hpp"
#include "VantleStore/SQLiteConnection.hpp"
#include "VantleStore/StoreError.hpp"

namespace vantle::rows {

inline sql::Value time(WallTime t) { return sql::Value(toSeconds(t)); }
inline sql::Value time(const std::optional<WallTime>& t) { return t ? sql::Value(toSeconds(*t)) : sql::Value(); }
template <HasStoredTexts E>
sql::Value stored(E value) {
    return sql::Value(toStoredText(value));
}
template <HasStoredTexts E>
sql::Value stored(const std::optional<E>& value) {
    return value ? sql::Value(toStoredText(*value)) : sql::Value();
}

std::optional<WallTime> optionalTime(const sql::Statement& row, int index);
WallTime requiredTime(const sql::Statement& row, int index);

// The enumeration whose stored text the column holds, or `fallback` for NULL or an unknown text.
template <HasStoredTexts E>
E enumOr(const sql::Statement& row, int index, E fallback) {
    if (row.isNull(index)) return fallback;
    return fromStoredText<E>(row.textView(index)).value_or(fallback);
}

struct DeviceReader {
    explicit DeviceReader(const sql::Statement& statement);
    Device operator()(const sql::Statement& row) const;
    int id, serial, hardwareSerial, displayName, model, androidVersion, lastHost, lastConnectPort, pairedAt, lastSeenAt;
};

struct GameReader {
    explicit GameReader(const sql::Statement& statement);
    Game operator()(const sql::Statement& row) const;
    int id, deviceID, displayName, system, romPathOrURI, launchRecipeID, lastPlayedAt, totalPlaySeconds, fingerprint,
        lastFramePath, artworkPath, artworkSource, provenance, status, directory, missingSince;
};

struct LaunchRecipeReader {
    explicit LaunchRecipeReader(const sql::Statement& statement);
    LaunchRecipe operator()(const sql::Statement& row) const;
    int id, name, version, system, packageName, activityComponent, coreFileName, coreDirectory, configPath, provenance,
        notes;
};

struct SessionReader {
    explicit SessionReader(const sql::Statement& statement);
    Session operator()(const sql::Statement& row) const;
    int id, gameID, deviceID, startedAt, endedAt, exitKind, saveBackupID, lastFramePath, resumeNote;
};

struct SaveBackupReader {
    explicit SaveBackupReader(const sql::Statement& statement);
    SaveBackup operator()(const sql::Statement& row) const;
    int id, gameID, sessionID, remotePath, localPath, createdAt, sizeBytes;
};

struct PlayEventReader {
    explicit PlayEventReader(const sql::Statement& statement);
    PlayEvent operator()(const sql::Statement& row) const;
    int id, gameID, sessionID, kind, at, detail;
};

struct ConfigObservationReader {
    explicit ConfigObservationReader(const sql::Statement& statement);
    ConfigObservation operator()(const sql::Statement& row) const;
    int id, deviceID, key, value, observedAt, provenance;
};

struct ContinuitySnapshotReader {
    explicit ContinuitySnapshotReader(const sql::Statement& statement);
    ContinuitySnapshot operator()(const sql::Statement& row) const;
    int deviceID, gameID, residence, liveness, stream, recovery, transfer, taskID, pid, displayID, romPath, detail,
        updatedAt;
};

// Runs a query and maps every row with Reader; `expected` rows are made room for at once (a list
// grown row by row holds up to twice its rows' room, and moves every record as it grows).
template <class Reader>
auto readAll(sql::Database& db, std::string_view query, const sql::Arguments& arguments = {},
             std::size_t expected = 0) {
    sql::Statement& statement = db.cached(query);
    statement.bind(arguments);
    using Record = decltype(std::declval<Reader>()(statement));
    std::vector<Record> records;
    if (!statement.step()) return records;
    records.reserve(expected);
    const Reader reader(statement);
    do {
        records.push_back(reader(statement));
    } while (statement.step());
    return records;
}

template <class Reader>
auto readOne(sql::Database& db, std::string_view query, const sql::Arguments& arguments = {}) {
    sql::Statement& statement = db.cached(query);
    statement.bind(arguments);
    using Record = decltype(std::declval<Reader>()(statement));
    std::optional<Record> record;
    if (statement.step()) record = Reader(statement)(statement);
    statement.reset();
    return record;
}

// The store's record rule: a record without id is inserted and read back with its new id; a
// record with an id overwrites every column of that row and is returned as given, or fails with
// StoreError::notFound("<noun> <id>") when no row has the id. `fields` are the columns in the
// order of both statements; the update's last argument is the id.
template <class Reader, class Record>
Record saveRecord(sql::Database& db, const Record& record, std::string_view insert, std::string_view update,
                  sql::Arguments fields, std::string_view noun) {
    if (!record.id) return *readOne<Reader>(db, insert, fields);
    fields.emplace_back(*record.id);
    db.execute(update, fields);
    if (db.changes() == 0) throw StoreError::notFound(std::string(noun) + " " + std::to_string(*record.id));
    return record;
}

}  // namespace vantle::rows
