// One continuity snapshot per handheld, the handheld's display name, and the snapshot merge.

#include "VantleStore/ContinuityStore.hpp"

#include "CaseVariants.hpp"
#include "RowMapping.hpp"
#include "VantleStore/VantleDatabase.hpp"
#include "VantleSupport/Text.hpp"

namespace vantle {

// Writes, reads and clears device_continuity, where device_id is the conflict key, so a device
// holds at most one row and a new snapshot replaces it. The VantleDatabase methods open their own
// read or write block and do their checks inside it, so a StoreError leaves before the row is
// touched. ContinuityMerge::repoint instead works on a Database its caller is already writing to.
// It pairs the two devices' games by path, so it has to run while those games still stand under
// their own device ids.
void VantleDatabase::upsertContinuity(const ContinuitySnapshot& snapshot) {
    dbQueue_->write([&](sql::Database& db) {
        if (!db.exists("SELECT 1 FROM devices WHERE id = ?", {snapshot.deviceID})) {
            throw StoreError::notFound("device " + std::to_string(snapshot.deviceID));
        }
        // A snapshot may name no game and then skips this check. A named game has to exist
        // (notFound) and belong to the snapshot's device (conflict).
        if (snapshot.gameID) {
            sql::Statement& lookup = db.cached("SELECT device_id FROM games WHERE id = ?");
            lookup.bind(sql::Arguments{*snapshot.gameID});
            if (!lookup.step()) throw StoreError::notFound("game " + std::to_string(*snapshot.gameID));
            const int64_t owner = lookup.int64(0);
            // The owner is copied out first, since a reset ends access to the row. The statement
            // is shared through the cache, so it is reset before the throw below can leave it
            // stopped on a row.
            lookup.reset();
            if (owner != snapshot.deviceID) {
                throw StoreError::conflict("game " + std::to_string(*snapshot.gameID) + " is not on device " +
                                           std::to_string(snapshot.deviceID));
            }
        }
        // No COALESCE here: an empty field clears the stored one, so a snapshot without a game
        // sets game_id to NULL. Times are not compared either; the last write wins.
        db.execute(R"(INSERT INTO device_continuity
  (device_id, game_id, residence, liveness, stream, recovery, transfer, task_id, pid, display_id, rom_path, detail,
   updated_at)
VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)
ON CONFLICT(device_id) DO UPDATE SET
  game_id = excluded.game_id, residence = excluded.residence, liveness = excluded.liveness,
  stream = excluded.stream, recovery = excluded.recovery, transfer = excluded.transfer,
  task_id = excluded.task_id, pid = excluded.pid, display_id = excluded.display_id,
  rom_path = excluded.rom_path, detail = excluded.detail, updated_at = excluded.updated_at)",
                   {snapshot.deviceID, snapshot.gameID, rows::stored(snapshot.residence),
                    rows::stored(snapshot.liveness), rows::stored(snapshot.stream), rows::stored(snapshot.recovery),
                    rows::stored(snapshot.transfer), snapshot.taskID, snapshot.pid, snapshot.displayID,
                    snapshot.romPath, snapshot.detail, rows::time(snapshot.updatedAt)});
    });
}

std::optional<ContinuitySnapshot> VantleDatabase::continuity(int64_t deviceID) {
    return dbQueue_->read([&](sql::Database& db) {
        return rows::readOne<rows::ContinuitySnapshotReader>(db, "SELECT * FROM device_continuity WHERE device_id = ?",
                                                             {deviceID});
    });
}

std::vector<ContinuitySnapshot> VantleDatabase::continuitySnapshots() {
    return dbQueue_->read([](sql::Database& db) {
        return rows::readAll<rows::ContinuitySnapshotReader>(db, "SELECT * FROM device_continuity ORDER BY device_id");
    });
}

// Succeeds also when the device has no snapshot, as the number of deleted rows is not checked.
void VantleDatabase::deleteContinuity(int64_t deviceID) {
    dbQueue_->write(
        [&](sql::Database& db) { db.execute("DELETE FROM device_continuity WHERE device_id = ?", {deviceID}); });
}

void VantleDatabase::renameDevice(int64_t id, const std::string& displayName) {
    const std::string name = text::trimmed(displayName);
    if (name.empty()) throw StoreError::conflict("device name is empty");
    dbQueue_->write([&](sql::Database& db) {
        if (!db.exists("SELECT 1 FROM devices WHERE id = ?", {id})) {
            throw StoreError::notFound("device " + std::to_string(id));
        }
        db.execute("UPDATE devices SET display_name = ? WHERE id = ?", {name, id});
    });
}

void ContinuityMerge::repoint(sql::Database& db, std::int64_t winnerID, std::int64_t loserID) {
    // Snapshots naming a loser game that the winner also holds (letter case aside) name the
    // winner's copy, which survives the merge.
    for (const auto& [loserGame, winnerGame] : caseVariantTwins(db, winnerID, loserID)) {
        db.execute("UPDATE device_continuity SET game_id = ? WHERE game_id = ?", {winnerGame, loserGame});
    }
    const sql::NamedArguments ids{{":winner", winnerID}, {":loser", loserID}};
    // On equal times the winner's snapshot stays. With winner 100 and loser 100 the loser's row
    // goes here and the next two statements find nothing; with winner 100 and loser 120 it
    // survives.
    db.execute(R"(DELETE FROM device_continuity
WHERE device_id = :loser
  AND EXISTS (SELECT 1 FROM device_continuity w
              WHERE w.device_id = :winner AND w.updated_at >= device_continuity.updated_at))",
               ids);
    // A loser row still present is newer or the winner has none, so the winner's row makes way for
    // it.
    db.execute(R"(DELETE FROM device_continuity
WHERE device_id = :winner
  AND EXISTS (SELECT 1 FROM device_continuity l WHERE l.device_id = :loser))",
               ids);
    db.execute("UPDATE device_continuity SET device_id = :winner WHERE device_id = :loser", ids);
}

}  // namespace vantle
