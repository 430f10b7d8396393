// Stored handhelds: upsert by adb serial, lookups, connection moves, merges and engine exclusions.

#include "CaseVariants.hpp"
#include "DeviceMerge.hpp"
#include "RowMapping.hpp"
#include "VantleStore/ContinuityStore.hpp"
#include "VantleStore/LibraryQueries.hpp"
#include "VantleStore/VantleDatabase.hpp"

namespace vantle {

using rows::time;

namespace {

// Stores device rows together with their engine exclusions and gamepad verdicts, with the SQL of a
// public method running in one read or write block. Writers that need an existing device either
// ask deviceExists first or look at changes() afterwards, and throw StoreError::notFound.
// mergeDevices checks both ids and hands over to mergeDeviceRows, which takes an open Database so
// that it can be one step of a larger transaction. Inside it the order counts: history leaves the
// duplicate games first, then those games are deleted, the remaining ones change device, and the
// loser's row goes last.
bool deviceExists(sql::Database& db, int64_t id) { return db.exists("SELECT 1 FROM devices WHERE id = ?", {id}); }

std::string deviceText(int64_t id) { return "device " + std::to_string(id); }

}  // namespace

// Matches on serial. Hardware serial, pairing time and last seen time survive a missing value,
// while the other fields are overwritten even by an empty one: a device without pairedAt and
// lastHost keeps its stored pairing time but loses its stored host.
Device VantleDatabase::upsertDevice(const Device& device) {
    return dbQueue_->write([&](sql::Database& db) {
        auto stored = rows::readOne<rows::DeviceReader>(
            db, R"(INSERT INTO devices
  (serial, display_name, model, hardware_serial, android_version, last_host, last_connect_port, paired_at, last_seen_at)
VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)
ON CONFLICT(serial) DO UPDATE SET
  display_name = excluded.display_name,
  model = excluded.model,
  android_version = excluded.android_version,
  last_host = excluded.last_host,
  last_connect_port = excluded.last_connect_port,
  hardware_serial = COALESCE(excluded.hardware_serial, hardware_serial),
  paired_at = COALESCE(excluded.paired_at, paired_at),
  last_seen_at = COALESCE(excluded.last_seen_at, last_seen_at)
RETURNING *)",
            {device.serial, device.displayName, device.model, device.hardwareSerial, device.androidVersion,
             device.lastHost, device.lastConnectPort, time(device.pairedAt), time(device.lastSeenAt)});
        // The upsert has no WHERE, so insert and update both return a row and the optional is
        // filled.
        return *stored;
    });
}

std::optional<Device> VantleDatabase::device(const std::string& serial) {
    return dbQueue_->read([&](sql::Database& db) {
        return rows::readOne<rows::DeviceReader>(db, "SELECT * FROM devices WHERE serial = ?", {serial});
    });
}

std::optional<Device> VantleDatabase::deviceWithHardwareSerial(const std::string& hardwareSerial) {
    return dbQueue_->read([&](sql::Database& db) {
        return rows::readOne<rows::DeviceReader>(db, "SELECT * FROM devices WHERE hardware_serial = ?",
                                                 {hardwareSerial});
    });
}

std::vector<Device> VantleDatabase::devices() {
    return dbQueue_->read(
        [](sql::Database& db) { return rows::readAll<rows::DeviceReader>(db, libraryQueries::allDevices); });
}

void VantleDatabase::updateDeviceConnection(int64_t id, const std::string& serial,
                                            const std::optional<std::string>& host, std::optional<int64_t> connectPort,
                                            const std::optional<std::string>& hardwareSerial, WallTime seenAt) {
    dbQueue_->write([&](sql::Database& db) {
        if (!deviceExists(db, id)) throw StoreError::notFound(deviceText(id));
        // Serials are unique, so another device holding this one has to go before the UPDATE below
        // can take it. Excluding the id itself lets a device report its current serial again
        // without a conflict.
        if (auto other = db.int64("SELECT id FROM devices WHERE serial = ? AND id <> ?", {serial, id})) {
            const int64_t count = db.int64("SELECT count(*) FROM games WHERE device_id = ?", {*other}).value_or(0);
            // Games are what makes the other record worth keeping. With none it is deleted; with
            // one or more the call fails and neither device is changed.
            if (count != 0) {
                throw StoreError::conflict("serial " + serial + " is owned by device " + std::to_string(*other) +
                                           ", which has " + std::to_string(count) + " games");
            }
            db.execute("DELETE FROM devices WHERE id = ?", {*other});
        }
        // A missing host, port or hardware serial keeps the stored value; the seen time is set as
        // given, even if it is earlier than the stored one.
        db.execute(R"(UPDATE devices SET
  serial = ?,
  last_host = COALESCE(?, last_host),
  last_connect_port = COALESCE(?, last_connect_port),
  hardware_serial = COALESCE(?, hardware_serial),
  last_seen_at = ?
WHERE id = ?)",
                   {serial, host, connectPort, hardwareSerial, time(seenAt), id});
    });
}

void mergeDeviceRows(sql::Database& db, int64_t winnerID, int64_t loserID) {
    // A loser game is the same game as a winner game whose path equals its own, letter case
    // aside (the rule every game writer of the store follows).
    const auto twins = caseVariantTwins(db, winnerID, loserID);
    // Several loser games can share one twin, since paths differing in case may both match it. The
    // steps then add up: a twin with 50 seconds meeting losers with 30 and 80 goes to 50, then 80.
    // For the fields filled when empty, the loser with the lower id comes first.
    for (const auto& [loser, twin] : twins) mergePlayState(db, twin, loser);
    for (const char* table : {"sessions", "play_events", "save_backups"}) {
        const std::string update = std::string("UPDATE ") + table + " SET game_id = ? WHERE game_id = ?";
        for (const auto& [loser, twin] : twins) db.execute(update, {twin, loser});
    }
    // An item whose shelf already holds the twin stays and goes with the loser game below.
    for (const auto& [loser, twin] : twins) {
        db.execute("UPDATE OR IGNORE shelf_items SET game_id = ? WHERE game_id = ?", {twin, loser});
    }
    // Sessions carry a device id besides the game id, so they are moved a second time here. Those
    // of games without a twin keep their game id, because such a game changes device but not its
    // row id.
    db.execute("UPDATE sessions SET device_id = ? WHERE device_id = ?", {winnerID, loserID});
    db.execute("UPDATE config_observations SET device_id = ? WHERE device_id = ?", {winnerID, loserID});
    // The winner's own gamepad verdict stands; one only the loser had is the handheld's. (A merge of
    // an older store's migration comes before the verdicts' table.)
    if (db.exists("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'gamepad_verdicts'"))
        db.execute("UPDATE OR IGNORE gamepad_verdicts SET device_id = ? WHERE device_id = ?", {winnerID, loserID});
    // Has to come before the next two statements: repoint looks up the twins again through the
    // loser's games, and would find none once they are deleted or moved.
    ContinuityMerge::repoint(db, winnerID, loserID);
    // Twins go before the rest is moved; otherwise the UPDATE below would carry them along and the
    // winner would list the same game twice.
    for (const auto& twin : twins) db.execute("DELETE FROM games WHERE id = ?", {twin.first});
    db.execute("UPDATE games SET device_id = ? WHERE device_id = ?", {winnerID, loserID});
    db.execute("DELETE FROM devices WHERE id = ?", {loserID});
}

void VantleDatabase::mergeDevices(int64_t winnerID, int64_t loserID) {
    // With equal ids each game would be its own twin, and the merge would end by deleting the
    // games and the device itself.
    if (winnerID == loserID) return;
    dbQueue_->write([&](sql::Database& db) {
        if (!deviceExists(db, winnerID)) throw StoreError::notFound(deviceText(winnerID));
        if (!deviceExists(db, loserID)) throw StoreError::notFound(deviceText(loserID));
        mergeDeviceRows(db, winnerID, loserID);
    });
}

void VantleDatabase::updateDeviceAndroidVersion(int64_t id, const std::string& version) {
    dbQueue_->write([&](sql::Database& db) {
        db.execute("UPDATE devices SET android_version = ? WHERE id = ?", {version, id});
        // SQLite counts matched rows, not altered values, so storing the same version again is no
        // error; zero means that the id does not exist.
        if (db.changes() == 0) throw StoreError::notFound(deviceText(id));
    });
}

void VantleDatabase::deleteDevice(int64_t id) {
    dbQueue_->write([&](sql::Database& db) {
        db.execute("DELETE FROM devices WHERE id = ?", {id});
        if (db.changes() == 0) throw StoreError::notFound(deviceText(id));
    });
}

void VantleDatabase::touchDeviceSeen(const std::string& serial, WallTime at) {
    dbQueue_->write([&](sql::Database& db) {
        db.execute("UPDATE devices SET last_seen_at = ? WHERE serial = ?", {time(at), serial});
        if (db.changes() == 0) throw StoreError::notFound("device " + serial);
    });
}

std::map<int64_t, std::set<GameSystem>> VantleDatabase::excludedEngines() {
    return dbQueue_->read([](sql::Database& db) {
        std::map<int64_t, std::set<GameSystem>> excluded;
        db.forEach(libraryQueries::exclusions, {}, [&](const sql::Statement& row) {
            // A stored name that maps to no GameSystem is skipped and its row left alone. A device
            // without a recognised exclusion gets no key in the map.
            if (auto system = fromStoredText<GameSystem>(row.textView(1))) excluded[row.int64(0)].insert(*system);
        });
        return excluded;
    });
}

// Repeating a call is harmless: excluding twice meets the conflict clause, and lifting an
// exclusion that is not there deletes nothing.
void VantleDatabase::setEngineExcluded(int64_t deviceID, GameSystem system, bool excluded) {
    dbQueue_->write([&](sql::Database& db) {
        if (excluded) {
            db.execute("INSERT INTO device_engine_exclusions (device_id, system) VALUES (?, ?) ON CONFLICT DO NOTHING",
                       {deviceID, rows::stored(system)});
        } else {
            db.execute("DELETE FROM device_engine_exclusions WHERE device_id = ? AND system = ?",
                       {deviceID, rows::stored(system)});
        }
    });
}

std::optional<GamepadVerdict> VantleDatabase::gamepadVerdict(int64_t deviceID) {
    return dbQueue_->read([&](sql::Database& db) {
        // Stays empty when the device has no row, which callers can tell apart from a stored
        // verdict with refused false.
        std::optional<GamepadVerdict> verdict;
        db.forEach("SELECT refused, build_fingerprint FROM gamepad_verdicts WHERE device_id = ?", {deviceID},
                   [&](const sql::Statement& row) { verdict = GamepadVerdict{row.int64(0) != 0, row.text(1)}; });
        return verdict;
    });
}

void VantleDatabase::setGamepadVerdict(int64_t deviceID, const GamepadVerdict& verdict, WallTime at) {
    dbQueue_->write([&](sql::Database& db) {
        if (!deviceExists(db, deviceID)) throw StoreError::notFound(deviceText(deviceID));
        // One verdict per device: a new one replaces flag, fingerprint and time together, so the
        // flag stays paired with the build it was judged on.
        db.execute(R"(INSERT INTO gamepad_verdicts (device_id, refused, build_fingerprint, judged_at) VALUES (?, ?, ?, ?)
ON CONFLICT (device_id) DO UPDATE SET
  refused = excluded.refused, build_fingerprint = excluded.build_fingerprint, judged_at = excluded.judged_at)",
                   {deviceID, std::int64_t{verdict.refused ? 1 : 0}, verdict.buildFingerprint, time(at)});
    });
}

// Forgetting a verdict that was not stored is no error.
void VantleDatabase::forgetGamepadVerdict(int64_t deviceID) {
    dbQueue_->write([&](sql::Database& db) { db.execute("DELETE FROM gamepad_verdicts WHERE device_id = ?", {deviceID}); });
}

}  // namespace vantle
