/*
 * Defines the plain value types that describe a handheld's running game, its stream and any
 * transfer between displays, together with the stored text of each enumeration and the JSON
 * functions of the records that have them. Observations of the activity dump feed a TransferResult
 * as its before and after sides, while AdoptionInput gathers the raw texts from which a
 * GameAdoptionVerdict is decided. ContinuitySnapshot holds the five status enumerations beside the
 * ids, and status() projects them out. The records hold their data by value and share no mutable
 * state. Rules between fields are left to whoever fills them in.
 */
#pragma once

// The shared words of live continuity: where a handheld's running game is, whether it lives, the
// stream's health, pending recovery, transfers between the handheld's screen and the virtual
// display, and the records that carry them. Display id 0 is the handheld's own screen; any other
// display id is a virtual display.

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "VantleModels/GameSystem.hpp"
#include "VantleModels/Records.hpp"
#include "VantleModels/StoredText.hpp"
#include "VantleSupport/Clock.hpp"

namespace vantle {

// Builds one table entry whose text is the enumerator's own spelling, so GameResidence and
// notRunning give the pair of GameResidence::notRunning and "notRunning". Renaming an enumerator
// therefore changes its stored text too, and data written under the old name no longer matches.
#define VANTLE_STORED_TEXT_CASE(Enum, name) std::pair<Enum, std::string_view>{Enum::name, #name}

enum class GameResidence { unknown, notRunning, physicalDisplay, virtualDisplay, transferring };
template <>
struct StoredTexts<GameResidence> {
    // The array size is deduced from the entries, so nothing in this declaration notices an
    // enumerator that was left out. Add a line here together with each new enumerator; the same
    // holds for the tables below.
    static constexpr std::array table{
        VANTLE_STORED_TEXT_CASE(GameResidence, unknown),
        VANTLE_STORED_TEXT_CASE(GameResidence, notRunning),
        VANTLE_STORED_TEXT_CASE(GameResidence, physicalDisplay),
        VANTLE_STORED_TEXT_CASE(GameResidence, virtualDisplay),
        VANTLE_STORED_TEXT_CASE(GameResidence, transferring),
    };
};

enum class GameLiveness { unknown, notRunning, alive, resumed, stopped, unresponsive };
template <>
struct StoredTexts<GameLiveness> {
    static constexpr std::array table{
        VANTLE_STORED_TEXT_CASE(GameLiveness, unknown),
        VANTLE_STORED_TEXT_CASE(GameLiveness, notRunning),
        VANTLE_STORED_TEXT_CASE(GameLiveness, alive),
        VANTLE_STORED_TEXT_CASE(GameLiveness, resumed),
        VANTLE_STORED_TEXT_CASE(GameLiveness, stopped),
        VANTLE_STORED_TEXT_CASE(GameLiveness, unresponsive),
    };
};

enum class StreamHealth { down, starting, live, dropped };
template <>
struct StoredTexts<StreamHealth> {
    static constexpr std::array table{
        VANTLE_STORED_TEXT_CASE(StreamHealth, down),
        VANTLE_STORED_TEXT_CASE(StreamHealth, starting),
        VANTLE_STORED_TEXT_CASE(StreamHealth, live),
        VANTLE_STORED_TEXT_CASE(StreamHealth, dropped),
    };
};

enum class ContinuityRecovery {
    none,
    streamDroppedGameAlive,
    transferFailedGameOnPhysical,
    transferFailedGameOnVirtual,
    transferFailedLocationUnknown,
    quitInProgress,
};
template <>
struct StoredTexts<ContinuityRecovery> {
    // The text "none" also stands for a TransferMechanism, and "unknown" and "notRunning" occur in
    // two enumerations as well. A stored text can only be read back by a reader that knows which
    // enumeration it belongs to.
    static constexpr std::array table{
        VANTLE_STORED_TEXT_CASE(ContinuityRecovery, none),
        VANTLE_STORED_TEXT_CASE(ContinuityRecovery, streamDroppedGameAlive),
        VANTLE_STORED_TEXT_CASE(ContinuityRecovery, transferFailedGameOnPhysical),
        VANTLE_STORED_TEXT_CASE(ContinuityRecovery, transferFailedGameOnVirtual),
        VANTLE_STORED_TEXT_CASE(ContinuityRecovery, transferFailedLocationUnknown),
        VANTLE_STORED_TEXT_CASE(ContinuityRecovery, quitInProgress),
    };
};

enum class TransferDirection { pickup, leave };
template <>
struct StoredTexts<TransferDirection> {
    static constexpr std::array table{
        VANTLE_STORED_TEXT_CASE(TransferDirection, pickup),
        VANTLE_STORED_TEXT_CASE(TransferDirection, leave),
    };
};

enum class TransferPhase { idle, observing, moving, verifying, succeeded, blocked, failed };
template <>
struct StoredTexts<TransferPhase> {
    static constexpr std::array table{
        VANTLE_STORED_TEXT_CASE(TransferPhase, idle),      VANTLE_STORED_TEXT_CASE(TransferPhase, observing),
        VANTLE_STORED_TEXT_CASE(TransferPhase, moving),    VANTLE_STORED_TEXT_CASE(TransferPhase, verifying),
        VANTLE_STORED_TEXT_CASE(TransferPhase, succeeded), VANTLE_STORED_TEXT_CASE(TransferPhase, blocked),
        VANTLE_STORED_TEXT_CASE(TransferPhase, failed),
    };
};

// The `none` case is last, so a value-initialized TransferMechanism{} is
// preserveContentOnVirtualDisplayTeardown. Fields of this type need an explicit `none`, as
// TransferResult gives.
enum class TransferMechanism {
    preserveContentOnVirtualDisplayTeardown,
    adoptExistingTask,
    relaunch,
    moveStackForbidden,
    physicalDisplayMirror,
    none,
};
template <>
struct StoredTexts<TransferMechanism> {
    static constexpr std::array table{
        VANTLE_STORED_TEXT_CASE(TransferMechanism, preserveContentOnVirtualDisplayTeardown),
        VANTLE_STORED_TEXT_CASE(TransferMechanism, adoptExistingTask),
        VANTLE_STORED_TEXT_CASE(TransferMechanism, relaunch),
        VANTLE_STORED_TEXT_CASE(TransferMechanism, moveStackForbidden),
        VANTLE_STORED_TEXT_CASE(TransferMechanism, physicalDisplayMirror),
        VANTLE_STORED_TEXT_CASE(TransferMechanism, none),
    };
};

// As with the mechanism, the zero value is a positive finding (sameTaskAndProcess), so a holder
// must start from notObserved explicitly to avoid claiming continuity nobody saw.
enum class ActivityContinuity { sameTaskAndProcess, processReplaced, taskReplaced, notObserved };
template <>
struct StoredTexts<ActivityContinuity> {
    static constexpr std::array table{
        VANTLE_STORED_TEXT_CASE(ActivityContinuity, sameTaskAndProcess),
        VANTLE_STORED_TEXT_CASE(ActivityContinuity, processReplaced),
        VANTLE_STORED_TEXT_CASE(ActivityContinuity, taskReplaced),
        VANTLE_STORED_TEXT_CASE(ActivityContinuity, notObserved),
    };
};

// The zero value is `connected`; DeviceDockRow names `saved` as its default so that an unfilled
// row doesn't appear connected.
enum class DevicePresence { connected, nearby, saved, unauthorized };
template <>
struct StoredTexts<DevicePresence> {
    static constexpr std::array table{
        VANTLE_STORED_TEXT_CASE(DevicePresence, connected),
        VANTLE_STORED_TEXT_CASE(DevicePresence, nearby),
        VANTLE_STORED_TEXT_CASE(DevicePresence, saved),
        VANTLE_STORED_TEXT_CASE(DevicePresence, unauthorized),
    };
};

enum class ContinuityCommand { pickup, leaveOnHandheld, quitSession, recover };
template <>
struct StoredTexts<ContinuityCommand> {
    static constexpr std::array table{
        VANTLE_STORED_TEXT_CASE(ContinuityCommand, pickup),
        VANTLE_STORED_TEXT_CASE(ContinuityCommand, leaveOnHandheld),
        VANTLE_STORED_TEXT_CASE(ContinuityCommand, quitSession),
        VANTLE_STORED_TEXT_CASE(ContinuityCommand, recover),
    };
};

#undef VANTLE_STORED_TEXT_CASE

// The five-part status of one handheld's game. The default value is "nothing known".
struct ContinuityStatus {
    // The five parts are independent: nothing here stops a residence of virtualDisplay beside a
    // liveness of notRunning, so code that sets one must keep the others in step.
    GameResidence residence = GameResidence::unknown;
    GameLiveness liveness = GameLiveness::unknown;
    // StreamHealth has no unknown case, so `down` also covers a stream about which nothing has
    // been learned.
    StreamHealth stream = StreamHealth::down;
    ContinuityRecovery recovery = ContinuityRecovery::none;
    TransferPhase transfer = TransferPhase::idle;

    bool operator==(const ContinuityStatus&) const = default;
};

// The persisted continuity state of one handheld (one per handheld, keyed by deviceID).
struct ContinuitySnapshot {
    int64_t deviceID = 0;
    std::optional<int64_t> gameID{};
    GameResidence residence = GameResidence::unknown;
    GameLiveness liveness = GameLiveness::unknown;
    StreamHealth stream = StreamHealth::down;
    ContinuityRecovery recovery = ContinuityRecovery::none;
    TransferPhase transfer = TransferPhase::idle;
    std::optional<int64_t> taskID{};
    std::optional<int64_t> pid{};
    // Absent and 0 mean different things: 0 is a known display, the handheld's own screen. Test
    // whether the optional holds a value, not whether its value is non-zero.
    std::optional<int64_t> displayID{};
    std::optional<std::string> romPath{};
    std::optional<std::string> detail{};
    WallTime updatedAt{};

    // Fills ContinuityStatus by position, so the order here must follow the order of its fields.
    // Each part has its own scoped enumeration, which makes a swapped pair a compile error instead
    // of a silent mix-up.
    ContinuityStatus status() const { return {residence, liveness, stream, recovery, transfer}; }
    // The comparison includes updatedAt, so two snapshots of the same state taken at different
    // times are unequal. Compare status() to learn whether the five-part state changed.
    bool operator==(const ContinuitySnapshot&) const = default;
};

// One reading of a sign of in-game progress, compared before and after a transfer.
struct ProgressMarker {
    // Kinds naming RetroArch's launch-intent extras: they show what was launched, not progress.
    static constexpr std::string_view intentROMKind = "intent.ROM";
    static constexpr std::string_view intentLibretroKind = "intent.LIBRETRO";

    std::string kind{};
    std::string value{};

    // Both kind and value must match, so equal values read from two different kinds do not count
    // as the same marker.
    bool operator==(const ProgressMarker&) const = default;
};

// What the activity dump showed about one package's task.
struct RunningTaskObservation {
    std::string packageName{};
    std::optional<std::string> component{};  // "package/activity"
    std::optional<int64_t> taskID{};
    std::optional<int64_t> pid{};
    std::optional<int64_t> displayID{};
    std::optional<std::string> activityState{};  // as the dump spells it, such as "RESUMED"
    // An ordered map, so iteration and comparison don't depend on the order in which the extras
    // were inserted.
    std::map<std::string, std::string> intentExtras{};
    // Stored separately from recordCount and not derived from it; whoever fills the observation
    // must set both consistently.
    bool ambiguous = false;  // the dump held several records of the package
    int64_t recordCount = 0;
    std::string rawExcerpt{};

    // The raw excerpt takes part, so two observations with the same task, process and display are
    // still unequal when their excerpts differ. Compare the ids themselves to ask whether it is
    // the same task.
    bool operator==(const RunningTaskObservation&) const = default;
};

// Everything the game-adoption decision reads; it gathers nothing itself.
struct AdoptionInput {
    std::string dumpsysActivity{};
    std::optional<std::string> pidofOutput{};
    std::optional<std::string> launchLog{};
    std::optional<std::string> historyROMPath{};
    std::optional<std::string> retroArchStatus{};
    std::vector<Game> library{};

    bool operator==(const AdoptionInput&) const = default;
};

// The outcome of game adoption.
struct GameAdoptionVerdict {
    struct Adopted {
        int64_t gameID = 0;
        GameSystem system = GameSystem::unknown;
        std::string romPath;
        bool operator==(const Adopted&) const = default;
    };
    struct Unsupported {
        std::string packageName;
        std::string reason;
        bool operator==(const Unsupported&) const = default;
    };
    struct Unknown {
        std::string reason;
        bool operator==(const Unknown&) const = default;
    };
    struct Ambiguous {
        std::vector<int64_t> gameIDs;
        std::string reason;
        bool operator==(const Ambiguous&) const = default;
    };
    struct NotRunning {
        bool operator==(const NotRunning&) const = default;
    };

    // NotRunning stands first because a variant default-constructs its first alternative: a
    // GameAdoptionVerdict{} is therefore "not running". Reordering the list would change that
    // default.
    std::variant<NotRunning, Adopted, Unsupported, Unknown, Ambiguous> value;

    static GameAdoptionVerdict adopted(int64_t gameID, GameSystem system, std::string romPath) {
        return {Adopted{gameID, system, std::move(romPath)}};
    }
    static GameAdoptionVerdict unsupported(std::string packageName, std::string reason) {
        return {Unsupported{std::move(packageName), std::move(reason)}};
    }
    static GameAdoptionVerdict unknown(std::string reason) { return {Unknown{std::move(reason)}}; }
    static GameAdoptionVerdict ambiguous(std::vector<int64_t> gameIDs, std::string reason) {
        return {Ambiguous{std::move(gameIDs), std::move(reason)}};
    }
    static GameAdoptionVerdict notRunning() { return {NotRunning{}}; }

    template <typename Case>
    bool is() const { return std::holds_alternative<Case>(value); }
    // Gives a pointer into this verdict, or null when it holds another case, so check it before
    // use. The pointer must not outlive the verdict or an assignment to it.
    template <typename Case>
    const Case* get() const { return std::get_if<Case>(&value); }

    bool operator==(const GameAdoptionVerdict&) const = default;
};

// The outcome of one transfer attempt between the handheld's screen and the virtual display.
struct TransferResult {
    TransferDirection direction = TransferDirection::pickup;
    TransferMechanism mechanism = TransferMechanism::none;
    TransferPhase phase = TransferPhase::idle;
    std::optional<RunningTaskObservation> before{};
    std::optional<RunningTaskObservation> after{};
    // False is also the starting value, so on its own it doesn't show that the two sides were
    // compared. None of these three flags is computed here from `before` and `after`.
    bool sameTaskID = false;
    bool samePID = false;
    bool displayChanged = false;
    ActivityContinuity activityContinuity = ActivityContinuity::notObserved;
    // Testing the optional itself asks only whether a comparison was made: one that holds false
    // still tests true. Read the contained value for the result.
    std::optional<bool> progressMarkerUnchanged{};  // absent: not read on both sides
    std::optional<std::string> progressMarkerKind{};
    std::optional<std::string> blocker{};
    std::string evidenceNote{};

    bool operator==(const TransferResult&) const = default;
};

// One handheld as the device dock lists it.
struct DeviceDockRow {
    int64_t id = 0;
    std::string name{};
    DevicePresence presence = DevicePresence::saved;
    std::optional<std::string> gameTitle{};
    std::optional<std::string> continuitySummary{};

    bool operator==(const DeviceDockRow&) const = default;
};

// The constants of the live-continuity contract.
struct LiveContinuityContract {
    static constexpr int version = 1;
    // The size is written out, so a seventh system fails to compile until the 6 is raised.
    // Removing one without lowering it leaves a zero-valued slot, which is GameSystem::gb; gb
    // would then stay supported even if its own entry were the one removed.
    static constexpr std::array<GameSystem, 6> supportedSystems{
        GameSystem::gb, GameSystem::gbc, GameSystem::gba, GameSystem::nes, GameSystem::snes, GameSystem::genesis};
    static constexpr std::string_view retroArchPackage = "com.retroarch.aarch64";

    // Scans the list in order, so genesis matches on the sixth comparison and psp falls through to
    // false. Being constexpr, it can also be used in compile-time checks.
    static constexpr bool systemIsSupported(GameSystem system) {
        for (auto supported : supportedSystems) {
            if (supported == system) return true;
        }
        return false;
    }
};

// JSON forms: one member per field named as the field, enumerations as stored texts, nested records
// as objects, absent optionals left out. Reading throws ModelsError as for the library records.
void to_json(nlohmann::json& json, const ContinuityStatus& record);
// The JSON library and decodeJSON find these functions by argument-dependent lookup, so they must
// stay in the namespace of their records. decodeJSON default-constructs the record before calling
// from_json, so each record read that way must remain default-constructible.
void from_json(const nlohmann::json& json, ContinuityStatus& record);
void to_json(nlohmann::json& json, const ContinuitySnapshot& record);
void from_json(const nlohmann::json& json, ContinuitySnapshot& record);
void to_json(nlohmann::json& json, const ProgressMarker& record);
void from_json(const nlohmann::json& json, ProgressMarker& record);
void to_json(nlohmann::json& json, const RunningTaskObservation& record);
void from_json(const nlohmann::json& json, RunningTaskObservation& record);
// Both observations nest as objects through the RunningTaskObservation functions above, so a
// change to that record's form also changes the form of a transfer result.
void to_json(nlohmann::json& json, const TransferResult& record);
void from_json(const nlohmann::json& json, TransferResult& record);
void to_json(nlohmann::json& json, const DeviceDockRow& record);
void from_json(const nlohmann::json& json, DeviceDockRow& record);

}  // namespace vantle
