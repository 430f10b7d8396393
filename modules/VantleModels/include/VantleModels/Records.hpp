#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "VantleModels/GameSystem.hpp"
#include "VantleModels/StoredText.hpp"
#include "VantleSupport/Clock.hpp"

namespace vantle {

struct DeviceManifestMatch;
struct DeviceReconcileDecision;

// How a record came about.
enum class Provenance { observed, inferred, userProvided };
template <>
struct StoredTexts<Provenance> {
    static constexpr std::array<std::pair<Provenance, std::string_view>, 3> table{{
        {Provenance::observed, "observed"},
        {Provenance::inferred, "inferred"},
        {Provenance::userProvided, "user_provided"},
    }};
};

enum class GameStatus { unplayed, started, active, stuck, paused, finished, dropped };
template <>
struct StoredTexts<GameStatus> {
    static constexpr std::array<std::pair<GameStatus, std::string_view>, 7> table{{
        {GameStatus::unplayed, "Unplayed"},
        {GameStatus::started, "Started"},
        {GameStatus::active, "Active"},
        {GameStatus::stuck, "Stuck"},
        {GameStatus::paused, "Paused"},
        {GameStatus::finished, "Finished"},
        {GameStatus::dropped, "Dropped"},
    }};
};
inline constexpr auto allGameStatuses = allCasesOf<GameStatus>();

enum class SessionExitKind { graceful, wifiDropped, forced, failed, leftOnDevice };
template <>
struct StoredTexts<SessionExitKind> {
    static constexpr std::array<std::pair<SessionExitKind, std::string_view>, 5> table{{
        {SessionExitKind::graceful, "graceful"},
        {SessionExitKind::wifiDropped, "wifi_dropped"},
        {SessionExitKind::forced, "forced"},
        {SessionExitKind::failed, "failed"},
        {SessionExitKind::leftOnDevice, "left_on_device"},
    }};
};

// What happened in one entry of a game's play history.
enum class PlayEventKind { launched, exited, dropped, forceStopped, backedUp };
template <>
struct StoredTexts<PlayEventKind> {
    static constexpr std::array<std::pair<PlayEventKind, std::string_view>, 5> table{{
        {PlayEventKind::launched, "launched"},
        {PlayEventKind::exited, "exited"},
        {PlayEventKind::dropped, "dropped"},
        {PlayEventKind::forceStopped, "force_stopped"},
        {PlayEventKind::backedUp, "backed_up"},
    }};
};

// Records. `id` is absent until the store has assigned a row id; equality compares every field.
// Nothing is checked on construction: the store enforces its limits.

// A paired handheld. The identity rules (naming, description line, reconciliation of adb serials)
// are defined in DeviceIdentity.cpp; include "VantleModels/DeviceIdentity.hpp" to call them.
struct Device {
    std::optional<int64_t> id{};
    std::string serial{};  // adb serial; one containing ":" is a network serial
    std::optional<std::string> hardwareSerial{};
    std::string displayName{};
    std::optional<std::string> model{};
    std::optional<std::string> androidVersion{};
    std::optional<std::string> lastHost{};
    std::optional<int64_t> lastConnectPort{};
    std::optional<WallTime> pairedAt{};
    std::optional<WallTime> lastSeenAt{};

    bool operator==(const Device&) const = default;

    // The name shown for the handheld everywhere.
    std::string resolvedName(const std::optional<DeviceManifestMatch>& match) const;
    // The line shown under the name.
    std::string specLine(const std::optional<DeviceManifestMatch>& match) const;
    // A serial of wireless debugging: host and port joined by ":", or an mDNS service name.
    static bool isNetworkSerial(std::string_view serial);
    // Whether a serial read from the handheld's properties identifies the physical device.
    static bool isUsableHardwareIdentity(const std::optional<std::string>& value);
    // Which stored row a newly seen adb serial belongs to.
    static DeviceReconcileDecision reconcile(const std::string& serial, const std::set<std::string>& liveSerials,
                                             const std::vector<Device>& candidates);
};

struct Game {
    std::optional<int64_t> id{};
    int64_t deviceID = 0;
    std::string displayName{};
    GameSystem system = GameSystem::unknown;
    std::string romPathOrURI{};
    std::optional<int64_t> launchRecipeID{};
    std::optional<WallTime> lastPlayedAt{};
    int64_t totalPlaySeconds = 0;
    std::optional<std::string> fingerprint{};
    std::optional<std::string> lastFramePath{};
    std::optional<std::string> artworkPath{};
    std::optional<std::string> artworkSource{};
    Provenance provenance = Provenance::observed;
    GameStatus status = GameStatus::unplayed;
    std::optional<std::string> directory{};
    std::optional<WallTime> missingSince{};

    bool operator==(const Game&) const = default;
};

// How games of one system are launched with one emulator on a handheld.
struct LaunchRecipe {
    std::optional<int64_t> id{};
    std::string name{};
    int64_t version = 0;
    GameSystem system = GameSystem::unknown;
    std::string packageName{};
    std::string activityComponent{};
    std::string coreFileName{};
    std::string coreDirectory{};
    std::optional<std::string> configPath{};
    Provenance provenance = Provenance::observed;
    std::optional<std::string> notes{};

    bool operator==(const LaunchRecipe&) const = default;
};

struct Session {
    std::optional<int64_t> id{};
    int64_t gameID = 0;
    int64_t deviceID = 0;
    WallTime startedAt{};
    std::optional<WallTime> endedAt{};
    std::optional<SessionExitKind> exitKind{};
    std::optional<int64_t> saveBackupID{};
    std::optional<std::string> lastFramePath{};
    // Holds the JSON form of the launch recipe the session used.
    std::optional<std::string> resumeNote{};

    bool operator==(const Session&) const = default;
};

struct Shelf {
    std::optional<int64_t> id{};
    std::string name{};
    int64_t cap = 0;  // one of allowedCaps; the store refuses any other
    int64_t position = 0;

    static constexpr std::array<int64_t, 3> allowedCaps{6, 12, 24};

    bool operator==(const Shelf&) const = default;
};

struct ShelfItem {
    std::optional<int64_t> id{};
    int64_t shelfID = 0;
    int64_t gameID = 0;
    int64_t position = 0;
    WallTime addedAt{};

    bool operator==(const ShelfItem&) const = default;
};

// A copy of a game's save files taken to this PC.
struct SaveBackup {
    std::optional<int64_t> id{};
    int64_t gameID = 0;
    std::optional<int64_t> sessionID{};
    std::string remotePath{};
    std::string localPath{};
    WallTime createdAt{};
    int64_t sizeBytes = 0;

    bool operator==(const SaveBackup&) const = default;
};

struct PlayEvent {
    using Kind = PlayEventKind;

    std::optional<int64_t> id{};
    int64_t gameID = 0;
    std::optional<int64_t> sessionID{};
    Kind kind = Kind::launched;
    WallTime at{};
    std::optional<std::string> detail{};

    bool operator==(const PlayEvent&) const = default;
};

// A configuration fact observed on a handheld at one moment.
struct ConfigObservation {
    std::optional<int64_t> id{};
    int64_t deviceID = 0;
    std::string key{};
    std::string value{};
    WallTime observedAt{};
    Provenance provenance = Provenance::observed;

    bool operator==(const ConfigObservation&) const = default;
};

// JSON forms: one object per record, keys exactly the field names, enumerations and systems as their
// stored texts, absent optionals left out (missing or null read as absent). Reading throws
// ModelsError when a required field is missing, a value has the wrong type or a stored text names
// no case; unknown keys are ignored. Points in time are written as UTC text with up to nine
// fractional digits ("2026-03-01T12:00:00.25Z") so that they read back exactly.
void to_json(nlohmann::json& json, const Device& record);
void from_json(const nlohmann::json& json, Device& record);
void to_json(nlohmann::json& json, const Game& record);
void from_json(const nlohmann::json& json, Game& record);
void to_json(nlohmann::json& json, const LaunchRecipe& record);
void from_json(const nlohmann::json& json, LaunchRecipe& record);
void to_json(nlohmann::json& json, const Session& record);
void from_json(const nlohmann::json& json, Session& record);
void to_json(nlohmann::json& json, const Shelf& record);
void from_json(const nlohmann::json& json, Shelf& record);
void to_json(nlohmann::json& json, const ShelfItem& record);
void from_json(const nlohmann::json& json, ShelfItem& record);
void to_json(nlohmann::json& json, const SaveBackup& record);
void from_json(const nlohmann::json& json, SaveBackup& record);
void to_json(nlohmann::json& json, const PlayEvent& record);
void from_json(const nlohmann::json& json, PlayEvent& record);
void to_json(nlohmann::json& json, const ConfigObservation& record);
void from_json(const nlohmann::json& json, ConfigObservation& record);

}  // namespace vantle
