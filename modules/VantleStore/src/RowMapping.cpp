/*
 * Turns rows of SQL results into the store's records. Each reader is built from a statement, where
 * it looks up the positions of its columns by name, and is then called for each row, reading by
 * position without another lookup. A reader may therefore be reused only with statements whose
 * columns have the same layout. Nullable columns become empty optionals, times pass through a
 * range check, and most enumerations fall back to a fixed case when the stored text is NULL or
 * unknown.
 */
#include "RowMapping.hpp"

namespace vantle::rows {

namespace {

// The clock counts nanoseconds in 64 bits (about the years 1678 to 2262). A time column of a
// damaged or hand-edited file may hold any real number; one beyond that range reads as the nearest
// end of it, since converting it would overflow.
WallTime timeFromSeconds(double seconds) {
    // A double holds 2^63 exactly but not 2^63 - 1, the largest 64-bit value, which would round up
    // to it. That is why the comparison below uses >= and not >.
    constexpr double limit = 9223372036854775808.0;  // 2^63 nanoseconds
    const double nanoseconds = seconds * 1e9;
    // For example, 1e10 seconds is 1e19 nanoseconds, above about 9.22e18, and reads as the latest
    // time. 1.7e9 seconds is 1.7e18 nanoseconds and is converted normally.
    if (nanoseconds >= limit) return WallTime::max();
    if (nanoseconds <= -limit) return WallTime::min();
    return fromSeconds(seconds);
}

}  // namespace

// Keeps "no time" apart from a time of zero seconds: only NULL gives an empty result, while a
// stored 0 is a real time.
std::optional<WallTime> optionalTime(const sql::Statement& row, int index) {
    if (row.isNull(index)) return std::nullopt;
    return timeFromSeconds(row.real(index));
}

// Does not look for NULL, so it suits columns that must hold a value. A caller whose column may be
// NULL has to check first, as ContinuitySnapshotReader does for updated_at.
WallTime requiredTime(const sql::Statement& row, int index) { return timeFromSeconds(row.real(index)); }

// The members hold column positions, not values. Because they are found by name, the order of
// columns in the table does not matter, but every column named here has to be in the result, which
// SELECT * provides.
DeviceReader::DeviceReader(const sql::Statement& s)
    : id(s.requireColumn("id")),
      serial(s.requireColumn("serial")),
      hardwareSerial(s.requireColumn("hardware_serial")),
      displayName(s.requireColumn("display_name")),
      model(s.requireColumn("model")),
      androidVersion(s.requireColumn("android_version")),
      lastHost(s.requireColumn("last_host")),
      lastConnectPort(s.requireColumn("last_connect_port")),
      pairedAt(s.requireColumn("paired_at")),
      lastSeenAt(s.requireColumn("last_seen_at")) {}

// Only the id, serial and display name are read as plain values; everything else about a device
// may be absent, including both times.
Device DeviceReader::operator()(const sql::Statement& row) const {
    Device d;
    d.id = row.int64(id);
    d.serial = row.text(serial);
    d.hardwareSerial = row.optionalText(hardwareSerial);
    d.displayName = row.text(displayName);
    d.model = row.optionalText(model);
    d.androidVersion = row.optionalText(androidVersion);
    d.lastHost = row.optionalText(lastHost);
    d.lastConnectPort = row.optionalInt64(lastConnectPort);
    d.pairedAt = optionalTime(row, pairedAt);
    d.lastSeenAt = optionalTime(row, lastSeenAt);
    return d;
}

// Needs all sixteen columns, so the statements in upsertGames end in RETURNING *. The batch there
// keeps one reader for each of its three statements and uses it for every row that statement
// returns.
GameReader::GameReader(const sql::Statement& s)
    : id(s.requireColumn("id")),
      deviceID(s.requireColumn("device_id")),
      displayName(s.requireColumn("display_name")),
      system(s.requireColumn("system")),
      romPathOrURI(s.requireColumn("rom_path_or_uri")),
      launchRecipeID(s.requireColumn("launch_recipe_id")),
      lastPlayedAt(s.requireColumn("last_played_at")),
      totalPlaySeconds(s.requireColumn("total_play_seconds")),
      fingerprint(s.requireColumn("fingerprint")),
      lastFramePath(s.requireColumn("last_frame_path")),
      artworkPath(s.requireColumn("artwork_path")),
      artworkSource(s.requireColumn("artwork_source")),
      provenance(s.requireColumn("provenance")),
      status(s.requireColumn("status")),
      directory(s.requireColumn("directory")),
      missingSince(s.requireColumn("missing_since")) {}

Game GameReader::operator()(const sql::Statement& row) const {
    Game g;
    g.id = row.int64(id);
    g.deviceID = row.int64(deviceID);
    g.displayName = row.text(displayName);
    // A system text that this build does not know still gives a readable game, with the system set
    // to unknown, so one odd row does not make the whole list fail.
    g.system = enumOr(row, system, GameSystem::unknown);
    g.romPathOrURI = row.text(romPathOrURI);
    g.launchRecipeID = row.optionalInt64(launchRecipeID);
    g.lastPlayedAt = optionalTime(row, lastPlayedAt);
    g.totalPlaySeconds = row.int64(totalPlaySeconds);
    g.fingerprint = row.optionalText(fingerprint);
    g.lastFramePath = row.optionalText(lastFramePath);
    g.artworkPath = row.optionalText(artworkPath);
    g.artworkSource = row.optionalText(artworkSource);
    // The fallback differs by record: a game counts as observed, while LaunchRecipeReader falls
    // back to inferred.
    g.provenance = enumOr(row, provenance, Provenance::observed);
    g.status = enumOr(row, status, GameStatus::unplayed);
    g.directory = row.optionalText(directory);
    // Empty means the game is not marked missing. markMissing sets the column; clearMissing and a
    // rescan through upsertGames set it back to NULL.
    g.missingSince = optionalTime(row, missingSince);
    return g;
}

LaunchRecipeReader::LaunchRecipeReader(const sql::Statement& s)
    : id(s.requireColumn("id")),
      name(s.requireColumn("name")),
      version(s.requireColumn("version")),
      system(s.requireColumn("system")),
      packageName(s.requireColumn("package_name")),
      activityComponent(s.requireColumn("activity_component")),
      coreFileName(s.requireColumn("core_file_name")),
      coreDirectory(s.requireColumn("core_directory")),
      configPath(s.requireColumn("config_path")),
      provenance(s.requireColumn("provenance")),
      notes(s.requireColumn("notes")) {}

// The fallbacks lose the original text: a recipe read with an unrecognised system and then saved
// through upsertRecipe is written back with the text for unknown.
LaunchRecipe LaunchRecipeReader::operator()(const sql::Statement& row) const {
    LaunchRecipe r;
    r.id = row.int64(id);
    r.name = row.text(name);
    r.version = row.int64(version);
    r.system = enumOr(row, system, GameSystem::unknown);
    r.packageName = row.text(packageName);
    r.activityComponent = row.text(activityComponent);
    r.coreFileName = row.text(coreFileName);
    r.coreDirectory = row.text(coreDirectory);
    r.configPath = row.optionalText(configPath);
    r.provenance = enumOr(row, provenance, Provenance::inferred);
    r.notes = row.optionalText(notes);
    return r;
}

SessionReader::SessionReader(const sql::Statement& s)
    : id(s.requireColumn("id")),
      gameID(s.requireColumn("game_id")),
      deviceID(s.requireColumn("device_id")),
      startedAt(s.requireColumn("started_at")),
      endedAt(s.requireColumn("ended_at")),
      exitKind(s.requireColumn("exit_kind")),
      saveBackupID(s.requireColumn("save_backup_id")),
      lastFramePath(s.requireColumn("last_frame_path")),
      resumeNote(s.requireColumn("resume_note")) {}

// Start time is required, while the end time is optional: an empty endedAt marks the same open
// session that openSessions selects by ended_at IS NULL.
Session SessionReader::operator()(const sql::Statement& row) const {
    Session s;
    s.id = row.int64(id);
    s.gameID = row.int64(gameID);
    s.deviceID = row.int64(deviceID);
    s.startedAt = requiredTime(row, startedAt);
    s.endedAt = optionalTime(row, endedAt);
    // There is no fallback case here. A NULL leaves exitKind as the new Session has it, so a
    // session without an exit kind is not given an invented one.
    if (!row.isNull(exitKind)) s.exitKind = fromStoredText<SessionExitKind>(row.textView(exitKind));
    s.saveBackupID = row.optionalInt64(saveBackupID);
    s.lastFramePath = row.optionalText(lastFramePath);
    s.resumeNote = row.optionalText(resumeNote);
    return s;
}

SaveBackupReader::SaveBackupReader(const sql::Statement& s)
    : id(s.requireColumn("id")),
      gameID(s.requireColumn("game_id")),
      sessionID(s.requireColumn("session_id")),
      remotePath(s.requireColumn("remote_path")),
      localPath(s.requireColumn("local_path")),
      createdAt(s.requireColumn("created_at")),
      sizeBytes(s.requireColumn("size_bytes")) {}

// The session link is optional, so a backup can belong to a game without belonging to a session.
// Both paths, the creation time and the size are read as required values.
SaveBackup SaveBackupReader::operator()(const sql::Statement& row) const {
    SaveBackup b;
    b.id = row.int64(id);
    b.gameID = row.int64(gameID);
    b.sessionID = row.optionalInt64(sessionID);
    b.remotePath = row.text(remotePath);
    b.localPath = row.text(localPath);
    b.createdAt = requiredTime(row, createdAt);
    b.sizeBytes = row.int64(sizeBytes);
    return b;
}

PlayEventReader::PlayEventReader(const sql::Statement& s)
    : id(s.requireColumn("id")),
      gameID(s.requireColumn("game_id")),
      sessionID(s.requireColumn("session_id")),
      kind(s.requireColumn("kind")),
      at(s.requireColumn("at")),
      detail(s.requireColumn("detail")) {}

PlayEvent PlayEventReader::operator()(const sql::Statement& row) const {
    PlayEvent e;
    e.id = row.int64(id);
    e.gameID = row.int64(gameID);
    e.sessionID = row.optionalInt64(sessionID);
    // A NULL or unrecognised kind reads as launched, so code that counts launches counts such rows
    // too.
    e.kind = enumOr(row, kind, PlayEventKind::launched);
    e.at = requiredTime(row, at);
    e.detail = row.optionalText(detail);
    return e;
}

ConfigObservationReader::ConfigObservationReader(const sql::Statement& s)
    : id(s.requireColumn("id")),
      deviceID(s.requireColumn("device_id")),
      key(s.requireColumn("key")),
      value(s.requireColumn("value")),
      observedAt(s.requireColumn("observed_at")),
      provenance(s.requireColumn("provenance")) {}

// Key and value are both read as plain text. Any meaning of the value as a number or a switch is
// left to the caller.
ConfigObservation ConfigObservationReader::operator()(const sql::Statement& row) const {
    ConfigObservation o;
    o.id = row.int64(id);
    o.deviceID = row.int64(deviceID);
    o.key = row.text(key);
    o.value = row.text(value);
    o.observedAt = requiredTime(row, observedAt);
    o.provenance = enumOr(row, provenance, Provenance::observed);
    return o;
}

// Has no id column, unlike the other readers: the record carries the device's id and an optional
// game id instead.
ContinuitySnapshotReader::ContinuitySnapshotReader(const sql::Statement& s)
    : deviceID(s.requireColumn("device_id")),
      gameID(s.requireColumn("game_id")),
      residence(s.requireColumn("residence")),
      liveness(s.requireColumn("liveness")),
      stream(s.requireColumn("stream")),
      recovery(s.requireColumn("recovery")),
      transfer(s.requireColumn("transfer")),
      taskID(s.requireColumn("task_id")),
      pid(s.requireColumn("pid")),
      displayID(s.requireColumn("display_id")),
      romPath(s.requireColumn("rom_path")),
      detail(s.requireColumn("detail")),
      updatedAt(s.requireColumn("updated_at")) {}

ContinuitySnapshot ContinuitySnapshotReader::operator()(const sql::Statement& row) const {
    ContinuitySnapshot c;
    c.deviceID = row.int64(deviceID);
    c.gameID = row.optionalInt64(gameID);
    // Read leniently: NULL or an unknown text is the first case of each enumeration.
    c.residence = enumOr(row, residence, allCasesOf<GameResidence>()[0]);
    // The fallback depends on the order of the enumeration: putting a new case at the front
    // changes what NULL and unknown texts read as.
    c.liveness = enumOr(row, liveness, allCasesOf<GameLiveness>()[0]);
    c.stream = enumOr(row, stream, allCasesOf<StreamHealth>()[0]);
    c.recovery = enumOr(row, recovery, allCasesOf<ContinuityRecovery>()[0]);
    c.transfer = enumOr(row, transfer, allCasesOf<TransferPhase>()[0]);
    c.taskID = row.optionalInt64(taskID);
    c.pid = row.optionalInt64(pid);
    c.displayID = row.optionalInt64(displayID);
    c.romPath = row.optionalText(romPath);
    c.detail = row.optionalText(detail);
    // updatedAt is not optional in the record, so a NULL becomes second 0 of the clock, which
    // makes the snapshot look very old instead of recent.
    c.updatedAt = row.isNull(updatedAt) ? fromSeconds(0) : requiredTime(row, updatedAt);
    return c;
}

}  // namespace vantle::rows
