/*
 * Gives the stored records, from Device to ConfigObservation, their JSON form through one list of
 * keys and members each. The lists do not say which keys may be absent; that follows from the
 * member's type, as a std::optional may be missing or null and other members must be present.
 * Records refer to one another by ids such as gameID and deviceID, and nothing here checks that
 * the record referred to exists.
 */
#include "VantleModels/Records.hpp"

#include "JSONFields.hpp"

namespace vantle {

namespace {

using jsonform::RecordOf;

// The order of the calls decides which faulty field is reported first on reading. It does not set
// the order in the output, because nlohmann::json keeps object keys sorted.
template <typename V, RecordOf<Device> R>
void fields(V& v, R& r) {
    v("id", r.id);
    v("serial", r.serial);
    v("hardwareSerial", r.hardwareSerial);
    v("displayName", r.displayName);
    v("model", r.model);
    v("androidVersion", r.androidVersion);
    v("lastHost", r.lastHost);
    v("lastConnectPort", r.lastConnectPort);
    v("pairedAt", r.pairedAt);
    v("lastSeenAt", r.lastSeenAt);
}

// A member left out of this list is lost without an error: it is not written, and reading resets
// it to its default, because from_json replaces the whole record.
template <typename V, RecordOf<Game> R>
void fields(V& v, R& r) {
    v("id", r.id);
    v("deviceID", r.deviceID);
    v("displayName", r.displayName);
    v("system", r.system);
    v("romPathOrURI", r.romPathOrURI);
    v("launchRecipeID", r.launchRecipeID);
    v("lastPlayedAt", r.lastPlayedAt);
    v("totalPlaySeconds", r.totalPlaySeconds);
    v("fingerprint", r.fingerprint);
    v("lastFramePath", r.lastFramePath);
    v("artworkPath", r.artworkPath);
    v("artworkSource", r.artworkSource);
    v("provenance", r.provenance);
    v("status", r.status);
    v("directory", r.directory);
    v("missingSince", r.missingSince);
}

// The version is stored like the other fields and does not select a different way of reading.
template <typename V, RecordOf<LaunchRecipe> R>
void fields(V& v, R& r) {
    v("id", r.id);
    v("name", r.name);
    v("version", r.version);
    v("system", r.system);
    v("packageName", r.packageName);
    v("activityComponent", r.activityComponent);
    v("coreFileName", r.coreFileName);
    v("coreDirectory", r.coreDirectory);
    v("configPath", r.configPath);
    v("provenance", r.provenance);
    v("notes", r.notes);
}

template <typename V, RecordOf<Session> R>
void fields(V& v, R& r) {
    v("id", r.id);
    v("gameID", r.gameID);
    v("deviceID", r.deviceID);
    v("startedAt", r.startedAt);
    v("endedAt", r.endedAt);
    v("exitKind", r.exitKind);
    v("saveBackupID", r.saveBackupID);
    v("lastFramePath", r.lastFramePath);
    v("resumeNote", r.resumeNote);
}

template <typename V, RecordOf<Shelf> R>
void fields(V& v, R& r) {
    v("id", r.id);
    v("name", r.name);
    v("cap", r.cap);
    v("position", r.position);
}

// An item points to its shelf by shelfID, and the form of a Shelf does not contain its items, so
// the two have to be stored and loaded separately. Each has a position of its own.
template <typename V, RecordOf<ShelfItem> R>
void fields(V& v, R& r) {
    v("id", r.id);
    v("shelfID", r.shelfID);
    v("gameID", r.gameID);
    v("position", r.position);
    v("addedAt", r.addedAt);
}

template <typename V, RecordOf<SaveBackup> R>
void fields(V& v, R& r) {
    v("id", r.id);
    v("gameID", r.gameID);
    v("sessionID", r.sessionID);
    v("remotePath", r.remotePath);
    v("localPath", r.localPath);
    v("createdAt", r.createdAt);
    v("sizeBytes", r.sizeBytes);
}

template <typename V, RecordOf<PlayEvent> R>
void fields(V& v, R& r) {
    v("id", r.id);
    v("gameID", r.gameID);
    v("sessionID", r.sessionID);
    v("kind", r.kind);
    v("at", r.at);
    v("detail", r.detail);
}

// "key" and "value" are two ordinary members here, so an observation is an object with both and
// not a single entry named after the key.
template <typename V, RecordOf<ConfigObservation> R>
void fields(V& v, R& r) {
    v("id", r.id);
    v("deviceID", r.deviceID);
    v("key", r.key);
    v("value", r.value);
    v("observedAt", r.observedAt);
    v("provenance", r.provenance);
}

}  // namespace

// The macro argument is also the record name in error messages, so renaming a type changes those
// texts. Each type named here needs its fields overload above.
VANTLE_JSON_FORM(Device)
VANTLE_JSON_FORM(Game)
VANTLE_JSON_FORM(LaunchRecipe)
VANTLE_JSON_FORM(Session)
VANTLE_JSON_FORM(Shelf)
VANTLE_JSON_FORM(ShelfItem)
VANTLE_JSON_FORM(SaveBackup)
VANTLE_JSON_FORM(PlayEvent)
VANTLE_JSON_FORM(ConfigObservation)

}  // namespace vantle
