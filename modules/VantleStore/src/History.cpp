// Play history: sessions, save backups and play events.

#include "RowMapping.hpp"
#include "VantleStore/VantleDatabase.hpp"

namespace vantle {

using rows::time;

namespace {

// Must run straight after the UPDATE on the same connection, because changes() reports only the
// latest completed write statement. SQLite counts a matched row even when the new values equal the
// old ones, so zero means that no session has this id.
void requireSession(sql::Database& db, int64_t id) {
    if (db.changes() == 0) throw StoreError::notFound("session " + std::to_string(id));
}

}  // namespace

// One list of values serves both statements. The UPDATE has a ninth placeholder for the id, which
// the list does not contain, so the id has to be bound after the eight fields.
Session VantleDatabase::recordSession(const Session& session) {
    return dbQueue_->write([&](sql::Database& db) {
        // The values are positional: their order has to match the column lists of the INSERT and
        // the UPDATE below. A new column has to be added at the same place in all three, otherwise
        // values land in the wrong columns.
        sql::Arguments fields{session.gameID,
                              session.deviceID,
                              time(session.startedAt),
                              time(session.endedAt),
                              rows::stored(session.exitKind),
                              session.saveBackupID,
                              session.lastFramePath,
                              session.resumeNote};
        // RETURNING * gives SessionReader every column it looks up by name, including the id that
        // the insert has just assigned.
        return rows::saveRecord<rows::SessionReader>(db, session, R"(INSERT INTO sessions
  (game_id, device_id, started_at, ended_at, exit_kind, save_backup_id, last_frame_path, resume_note)
VALUES (?, ?, ?, ?, ?, ?, ?, ?)
RETURNING *)",
                                                     R"(UPDATE sessions SET
  game_id = ?, device_id = ?, started_at = ?, ended_at = ?, exit_kind = ?, save_backup_id = ?,
  last_frame_path = ?, resume_note = ?
WHERE id = ?)",
                                                     fields, "session");
    });
}

// All four columns are overwritten as given. Unlike updateGamePlayState, nothing falls back to the
// stored value, so an empty saveBackupID clears a link that updateSessionSaveBackup set earlier.
// Whether the session has already ended is not checked: a second call replaces the first end. Once
// ended_at is set, openSessions no longer returns the row.
void VantleDatabase::endSession(int64_t id, WallTime endedAt, SessionExitKind exitKind,
                                std::optional<int64_t> saveBackupID, const std::optional<std::string>& lastFramePath) {
    dbQueue_->write([&](sql::Database& db) {
        db.execute(
            "UPDATE sessions SET ended_at = ?, exit_kind = ?, save_backup_id = ?, last_frame_path = ? WHERE id = ?",
            {time(endedAt), rows::stored(exitKind), saveBackupID, lastFramePath, id});
        requireSession(db, id);
    });
}

// Writes the one column and leaves the end time and exit kind alone, so it works on an open
// session as well as an ended one. An empty saveBackupID removes the link.
void VantleDatabase::updateSessionSaveBackup(int64_t id, std::optional<int64_t> saveBackupID) {
    dbQueue_->write([&](sql::Database& db) {
        db.execute("UPDATE sessions SET save_backup_id = ? WHERE id = ?", {saveBackupID, id});
        requireSession(db, id);
    });
}

// Newest first. The id settles equal start times: of sessions 7 and 9 started at the same moment,
// 9 comes first.
std::vector<Session> VantleDatabase::sessions(std::optional<int64_t> gameID) {
    return dbQueue_->read([&](sql::Database& db) {
        // Tests whether an id was given, not its value: an id of 0 still filters by game 0 and
        // does not list every session.
        if (gameID) {
            return rows::readAll<rows::SessionReader>(
                db, "SELECT * FROM sessions WHERE game_id = ? ORDER BY started_at DESC, id DESC", {*gameID});
        }
        return rows::readAll<rows::SessionReader>(db, "SELECT * FROM sessions ORDER BY started_at DESC, id DESC");
    });
}

// A session counts as open while ended_at is NULL. The order is oldest first, the reverse of
// sessions().
std::vector<Session> VantleDatabase::openSessions() {
    return dbQueue_->read([](sql::Database& db) {
        return rows::readAll<rows::SessionReader>(
            db, "SELECT * FROM sessions WHERE ended_at IS NULL ORDER BY started_at ASC, id ASC");
    });
}

// Works like recordSession, with six fields here and the id as the seventh placeholder of the
// UPDATE.
SaveBackup VantleDatabase::recordBackup(const SaveBackup& backup) {
    return dbQueue_->write([&](sql::Database& db) {
        sql::Arguments fields{backup.gameID,    backup.sessionID,       backup.remotePath,
                              backup.localPath, time(backup.createdAt), backup.sizeBytes};
        return rows::saveRecord<rows::SaveBackupReader>(db, backup, R"(INSERT INTO save_backups
  (game_id, session_id, remote_path, local_path, created_at, size_bytes)
VALUES (?, ?, ?, ?, ?, ?)
RETURNING *)",
                                                        R"(UPDATE save_backups SET
  game_id = ?, session_id = ?, remote_path = ?, local_path = ?, created_at = ?, size_bytes = ?
WHERE id = ?)",
                                                        fields, "backup");
    });
}

// A game without backups, or an id that no game has, gives an empty list and not an error.
std::vector<SaveBackup> VantleDatabase::backups(int64_t gameID) {
    return dbQueue_->read([&](sql::Database& db) {
        return rows::readAll<rows::SaveBackupReader>(
            db, "SELECT * FROM save_backups WHERE game_id = ? ORDER BY created_at DESC, id DESC", {gameID});
    });
}

PlayEvent VantleDatabase::recordPlayEvent(const PlayEvent& event) {
    return dbQueue_->write([&](sql::Database& db) {
        // The order follows the columns of both statements below. The kind is stored as text,
        // which PlayEventReader turns back into the enumeration.
        sql::Arguments fields{event.gameID, event.sessionID, rows::stored(event.kind), time(event.at), event.detail};
        return rows::saveRecord<rows::PlayEventReader>(
            db, event, R"(INSERT INTO play_events
  (game_id, session_id, kind, at, detail)
VALUES (?, ?, ?, ?, ?)
RETURNING *)",
            "UPDATE play_events SET game_id = ?, session_id = ?, kind = ?, at = ?, detail = ? WHERE id = ?", fields,
            "play event");
    });
}

// Sorted like sessions(): newest first, and among events with the same time the one with the
// higher id first.
std::vector<PlayEvent> VantleDatabase::playEvents(std::optional<int64_t> gameID) {
    return dbQueue_->read([&](sql::Database& db) {
        if (gameID) {
            return rows::readAll<rows::PlayEventReader>(
                db, "SELECT * FROM play_events WHERE game_id = ? ORDER BY at DESC, id DESC", {*gameID});
        }
        return rows::readAll<rows::PlayEventReader>(db, "SELECT * FROM play_events ORDER BY at DESC, id DESC");
    });
}

}  // namespace vantle
