/*
 * Works out, from stored snapshots and session facts, which device holds this PC's session and
 * what the device list and session panel say about it. The flow runs through picture: resolve
 * reduces each input to one status and a claim flag, the claims are counted to find a single owner
 * or a conflict, and rows, subject, location and controls follow from that result. The last two
 * functions prepare replacement snapshots for sessions that ended without a device check and hand
 * them back to the caller. Apart from one cached summary text, nothing is remembered between
 * calls.
 */
#include "VantleModels/DeviceOwnership.hpp"

#include <algorithm>

#include "IsAny.hpp"
#include "VantleModels/ContinuityRules.hpp"
#include "VantleSupport/Text.hpp"

namespace vantle {

namespace {

using R = ContinuityRecovery;
using Phase = SessionContinuityFacts::Phase;

// Any one of the three signs is enough for a claim. A dropped stream is not among them, so the
// status project gives a failed session, with unknown residence and a dropped stream, claims
// nothing.
bool claimsThisPC(const ContinuityStatus& status) {
    return isAny(status.residence, {GameResidence::virtualDisplay, GameResidence::transferring}) ||
           isAny(status.stream, {StreamHealth::starting, StreamHealth::live}) || status.recovery == R::quitInProgress;
}

// Both snapshot functions below test this first-hand evidence of a failed move, so that the more
// general dropped-stream recovery doesn't overwrite it.
bool isTransferFailure(R recovery) {
    return isAny(recovery, {R::transferFailedGameOnPhysical, R::transferFailedGameOnVirtual,
                            R::transferFailedLocationUnknown});
}

// Returns a pointer into the caller's vector, valid only while that vector is unchanged, or null
// when the id is absent. If an id occurs twice, the first entry wins.
const DeviceOwnership::Input* firstInput(const std::vector<DeviceOwnership::Input>& inputs, int64_t id) {
    auto found = std::find_if(inputs.begin(), inputs.end(), [&](const auto& input) { return input.id == id; });
    return found == inputs.end() ? nullptr : &*found;
}

}  // namespace

namespace DeviceOwnership {

// Built once on first use and then shared by reference. dockSummary and showsPanel compare against
// this text to recognise a status that says no more than a default one does.
const std::string& uncheckedSummary() {
    static const std::string text = ContinuityCopy::summary(ContinuityStatus{});
    return text;
}

// What the device connection reports comes first, and the network sighting only decides between
// the two weaker answers. An offline device seen on the network is therefore nearby, not saved,
// while an unauthorized one stays unauthorized either way.
DevicePresence presence(DeviceSight sight, bool seenOnNetwork) {
    switch (sight) {
        case DeviceSight::ready: return DevicePresence::connected;
        case DeviceSight::unauthorized: return DevicePresence::unauthorized;
        case DeviceSight::offline:
        case DeviceSight::absent: break;
    }
    return seenOnNetwork ? DevicePresence::nearby : DevicePresence::saved;
}

std::string presenceLabel(DevicePresence presence) {
    switch (presence) {
        case DevicePresence::connected: return "Connected";
        case DevicePresence::nearby: return "Nearby";
        case DevicePresence::saved: return "Saved";
        case DevicePresence::unauthorized: return "Needs approval";
    }
    return {};
}

std::string residenceLabel(GameResidence residence) {
    switch (residence) {
        case GameResidence::unknown: return "Not checked";
        case GameResidence::notRunning: return "Not running";
        case GameResidence::physicalDisplay: return "Handheld screen";
        case GameResidence::virtualDisplay: return "This PC";
        case GameResidence::transferring: return "Moving";
    }
    return {};
}

std::string streamLabel(StreamHealth stream) {
    switch (stream) {
        case StreamHealth::down: return "Stream off";
        case StreamHealth::starting: return "Stream starting";
        case StreamHealth::live: return "Stream live";
        case StreamHealth::dropped: return "Stream dropped";
    }
    return {};
}

// The recovery matters only while liveness is unknown: after a dropped stream the label says the
// game was not checked again, rather than not checked at all.
std::string livenessLabel(GameLiveness liveness, ContinuityRecovery recovery) {
    switch (liveness) {
        case GameLiveness::unknown: return recovery == R::streamDroppedGameAlive ? "Not re-checked" : "Not checked";
        case GameLiveness::notRunning: return "Not running";
        case GameLiveness::alive:
        case GameLiveness::resumed: return "Running";
        case GameLiveness::stopped: return "Stopped, still there";
        case GameLiveness::unresponsive: return "Not responding";
    }
    return {};
}

// An idle transfer yields no label at all, so the caller can tell "nothing to report" from a text
// to show.
std::optional<std::string> transferLabel(TransferPhase transfer) {
    switch (transfer) {
        case TransferPhase::idle: return std::nullopt;
        case TransferPhase::observing: return "Checking where the game is";
        case TransferPhase::moving: return "Moving the game";
        case TransferPhase::verifying: return "Checking the move";
        case TransferPhase::succeeded: return "Last move kept the same game";
        case TransferPhase::blocked: return "Move blocked";
        case TransferPhase::failed: return "Move failed";
    }
    return std::nullopt;
}

// These four strings are the texts presenceLabel returns, which makeRow uses as the ownership line
// of a plain listed row. Changing a label there without changing it here would make this return
// true for a line that only repeats the presence.
bool showsOwnershipLine(std::string_view line) {
    return !isAny<std::string_view>(line, {"Connected", "Saved", "Nearby", "Needs approval"});
}

// Translates a session phase into a status, or into nothing when the phase says nothing about the
// game. No result here is what lets displayStatus fall back to the stored snapshot or to a default
// status.
std::optional<ContinuityStatus> project(const SessionContinuityFacts& facts) {
    using Res = GameResidence;
    using L = GameLiveness;
    using S = StreamHealth;
    switch (facts.phase) {
        case Phase::preparing:
        case Phase::launching:
            return ContinuityStatus{Res::unknown, L::unknown, S::starting, R::none, TransferPhase::idle};
        case Phase::streaming:
            return ContinuityStatus{Res::virtualDisplay, L::resumed, S::live, R::none, TransferPhase::idle};
        case Phase::exiting:
        case Phase::backingUp:
            return ContinuityStatus{Res::virtualDisplay, L::resumed, S::live, R::quitInProgress, TransferPhase::idle};
        case Phase::failed:
            // Both flags are required: a session that failed before streaming, or one that is not
            // armed, gives no evidence that a game was left running.
            if (facts.armed && facts.failedAfterStreaming)
                return ContinuityStatus{Res::unknown, L::unknown, S::dropped, R::streamDroppedGameAlive,
                                        TransferPhase::idle};
            return std::nullopt;
        case Phase::idle:
        case Phase::finished:
            return std::nullopt;
    }
    return std::nullopt;
}

// Its cases must stay in step with project. Both return a value for the same phases and under the
// same failed-session condition, so a projected status in resolve has a sentence to go with it.
std::optional<std::string> projectionDetail(const SessionContinuityFacts& facts) {
    switch (facts.phase) {
        case Phase::preparing:
        case Phase::launching: return "Starting a session. This is not a move between screens.";
        case Phase::streaming: return "Reported by this PC's session. The handheld has not been re-checked.";
        case Phase::exiting:
        case Phase::backingUp: return "Quitting the session and saving. The game is not being moved.";
        case Phase::failed:
            if (facts.armed && facts.failedAfterStreaming)
                return "The stream ended without stopping the emulator. Its screen has not been re-checked.";
            return std::nullopt;
        case Phase::idle:
        case Phase::finished: return std::nullopt;
    }
    return std::nullopt;
}

bool holdsMacSession(const SessionContinuityFacts& facts) {
    return isAny(facts.phase, {Phase::preparing, Phase::launching, Phase::streaming, Phase::exiting, Phase::backingUp});
}

// Without an armed session the order of trust is reversed: the stored snapshot wins and the
// projection only fills a gap. For example, a stored physicalDisplay beats an unarmed streaming
// projection, which would have said virtualDisplay.
ContinuityStatus displayStatus(const std::optional<ContinuitySnapshot>& stored,
                               const std::optional<ContinuityStatus>& projected, bool sessionArmedOnThisDevice) {
    if (!sessionArmedOnThisDevice) {
        if (stored) return stored->status();
        return projected.value_or(ContinuityStatus{});
    }
    // While this PC's session is armed its own view wins, except that a stored recovery survives
    // when the session implies nothing.
    if (projected) return *projected;
    if (stored && stored->recovery != R::none) return stored->status();
    return ContinuityStatus{};
}

// Combines one input's stored and projected halves into the status, detail, game and claim that
// the rest of picture works from.
Resolved resolve(const Input& input) {
    const bool armed = input.projection && input.projection->armed;
    const std::optional<ContinuityStatus> projected = input.projection ? project(*input.projection) : std::nullopt;
    Resolved resolved;
    resolved.status = displayStatus(input.stored, projected, armed);
    const std::optional<int64_t> storedGame = input.stored ? input.stored->gameID : std::nullopt;
    const std::optional<int64_t> projectedGame = input.projection ? input.projection->gameID : std::nullopt;
    // Detail and game id follow the source that supplied the status, and each side's game id falls
    // back to the other's. With an armed projection lacking a game id and a stored id of 7, the
    // result is 7. The dereference is guarded because armed is true only when a projection exists.
    if (armed && projected) {
        resolved.detail = projectionDetail(*input.projection);
        resolved.gameID = projectedGame ? projectedGame : storedGame;
    } else {
        resolved.detail = input.stored ? input.stored->detail : std::nullopt;
        resolved.gameID = storedGame ? storedGame : projectedGame;
    }
    // The phase is tested separately because the chosen status can hide it. An unarmed streaming
    // projection next to a stored notRunning snapshot shows the stored status, yet still counts as
    // a claim.
    resolved.claimsMac = claimsThisPC(resolved.status) || (input.projection && holdsMacSession(*input.projection));
    return resolved;
}

// Every field has to be quiet for a status to be ignored. A residence and liveness of unknown with
// a dropped stream is still actionable, because the stream is not simply down.
bool isActionable(const ContinuityStatus& status) {
    const bool nothingToActOn = isAny(status.residence, {GameResidence::unknown, GameResidence::notRunning}) &&
                                isAny(status.liveness, {GameLiveness::unknown, GameLiveness::notRunning}) &&
                                status.stream == StreamHealth::down && status.recovery == R::none &&
                                status.transfer == TransferPhase::idle;
    return !nothingToActOn;
}

std::optional<std::string> dockSummary(const ContinuityStatus& status) {
    if (!isActionable(status)) return std::nullopt;
    std::string summary = ContinuityCopy::summary(status);
    // A status can pass the field test and still read like an unchecked one. Leaving it out keeps
    // it from lifting the row into band 3 or making the device the subject.
    if (summary == uncheckedSummary()) return std::nullopt;
    return summary;
}

namespace {

// Lower bands sort nearer the top. Conflicting claims come before roles, roles before a continuity
// summary, and presence only ranks the rows left over, so a saved device with a summary (3)
// precedes a connected one without (4).
int band(const OwnedDeviceRow& row, const SessionClaims& claims) {
    if (std::find(claims.ambiguousIDs.begin(), claims.ambiguousIDs.end(), row.id) != claims.ambiguousIDs.end())
        return 0;
    switch (row.role) {
        case DeviceDockRole::sessionOwner:
        case DeviceDockRole::sessionOwnerAndSelected: return 1;
        case DeviceDockRole::selected: return 2;
        case DeviceDockRole::listed: break;
    }
    if (row.dock.continuitySummary) return 3;
    switch (row.dock.presence) {
        case DevicePresence::connected: return 4;
        case DevicePresence::nearby: return 5;
        case DevicePresence::unauthorized: return 6;
        case DevicePresence::saved: return 7;
    }
    return 7;
}

// Expects rows that are already sorted, since the final fallback takes the first one with a
// summary. Any conflict yields no subject, which in turn leaves picture without a location or
// controls. A sole owner outranks the selection, and a selected device without a summary is passed
// over.
std::optional<int64_t> subjectID(const std::vector<OwnedDeviceRow>& rows, std::optional<int64_t> selectedID,
                                 const SessionClaims& claims) {
    if (!claims.ambiguousIDs.empty()) return std::nullopt;
    if (claims.macOwnerID) return claims.macOwnerID;
    if (selectedID) {
        auto selected = std::find_if(rows.begin(), rows.end(), [&](const auto& row) { return row.id == *selectedID; });
        if (selected != rows.end() && selected->dock.continuitySummary) return selectedID;
    }
    for (const auto& row : rows)
        if (row.dock.continuitySummary) return row.id;
    return std::nullopt;
}

OwnedDeviceRow makeRow(const Input& input, const Resolved& resolved, std::optional<int64_t> selectedID,
                       const SessionClaims& claims, const std::optional<std::string>& ownerName) {
    const bool selected = selectedID && *selectedID == input.id;
    const bool owner = claims.macOwnerID && *claims.macOwnerID == input.id;
    const bool conflicting =
        std::find(claims.ambiguousIDs.begin(), claims.ambiguousIDs.end(), input.id) != claims.ambiguousIDs.end();

    OwnedDeviceRow row;
    row.id = input.id;
    // picture fills in either macOwnerID or ambiguousIDs, not both, so a conflicting row can only
    // come out as selected or listed here. The conflict branches below rely on that.
    row.role = owner && selected ? DeviceDockRole::sessionOwnerAndSelected
               : owner           ? DeviceDockRole::sessionOwner
               : selected        ? DeviceDockRole::selected
                                 : DeviceDockRole::listed;
    const DevicePresence devicePresence = presence(input.sight, input.seenOnNetwork);
    const std::optional<std::string> summary = dockSummary(resolved.status);
    // The game title travels with the summary: a row with nothing to report shows no title even if
    // the input has one.
    row.dock = DeviceDockRow{input.id, input.name, devicePresence, summary ? input.gameTitle : std::nullopt, summary};

    if (conflicting && row.role == DeviceDockRole::selected) {
        row.ownershipLine = "Selected \u00B7 session ownership is unclear";
        row.badge = "Conflict";
    } else if (conflicting && row.role == DeviceDockRole::listed) {
        row.ownershipLine = "Session claim conflicts";
        row.badge = "Conflict";
    } else if (row.role == DeviceDockRole::sessionOwner) {
        row.ownershipLine = "This PC's session";
        row.badge = "Session";
    } else if (row.role == DeviceDockRole::selected) {
        // Reached only when the selected device is not the owner, so ownerName, if set, names a
        // different device than this row's.
        row.ownershipLine = ownerName ? "Selected \u00B7 session is on " + *ownerName : "Selected";
        row.badge = "Selected";
    } else if (row.role == DeviceDockRole::sessionOwnerAndSelected) {
        row.ownershipLine = "Selected \u00B7 this PC's session";
        row.badge = "Session";
    } else {
        row.ownershipLine = presenceLabel(devicePresence);
    }
    row.needsAttention = resolved.status.recovery != R::none || resolved.status.stream == StreamHealth::dropped;
    row.updatedAt = input.stored ? std::optional<WallTime>(input.stored->updatedAt) : std::nullopt;
    return row;
}

}  // namespace

Picture picture(const std::vector<Input>& inputs, std::optional<int64_t> selectedID) {
    // resolved runs parallel to inputs, index for index. Both loops below and the subject lookup
    // depend on that pairing.
    std::vector<Resolved> resolved;
    resolved.reserve(inputs.size());
    for (const auto& input : inputs) resolved.push_back(resolve(input));

    Picture result;
    std::vector<int64_t> claimants;
    for (std::size_t i = 0; i < inputs.size(); ++i)
        if (resolved[i].claimsMac) claimants.push_back(inputs[i].id);
    // Ordering by id makes the list of conflicting devices, and the names in the conflict line,
    // independent of the order of the inputs.
    std::sort(claimants.begin(), claimants.end());
    std::optional<std::string> ownerName;
    // Exactly one claim makes an owner. With two or more, nobody is the owner and all claimants
    // are listed as ambiguous; with none, both fields stay unset. The lookup cannot return null,
    // because the claimant ids were taken from inputs.
    if (claimants.size() == 1) {
        result.claims.macOwnerID = claimants.front();
        ownerName = firstInput(inputs, claimants.front())->name;
    } else if (claimants.size() > 1) {
        result.claims.ambiguousIDs = claimants;
    }

    for (std::size_t i = 0; i < inputs.size(); ++i)
        result.rows.push_back(makeRow(inputs[i], resolved[i], selectedID, result.claims, ownerName));
    const SessionClaims& claims = result.claims;
    std::stable_sort(result.rows.begin(), result.rows.end(), [&](const OwnedDeviceRow& a, const OwnedDeviceRow& b) {
        const int bandA = band(a, claims), bandB = band(b, claims);
        if (bandA != bandB) return bandA < bandB;
        // Time counts only among rows ranked by their summary. Update times of 200 and 100 put the
        // 200 row first, and equal times fall through to the name and then the id, which settles
        // ties between rows with the same name.
        if (bandA == 3 && a.updatedAt != b.updatedAt) {
            // Newest first; no time counts as the most distant past.
            if (!a.updatedAt) return false;
            if (!b.updatedAt) return true;
            return *a.updatedAt > *b.updatedAt;
        }
        const int byName = text::compareNumeric(a.dock.name, b.dock.name);
        if (byName != 0) return byName < 0;
        return a.id < b.id;
    });

    result.subjectDeviceID = subjectID(result.rows, selectedID, claims);
    if (result.subjectDeviceID) {
        // The rows have been sorted by now, while inputs and resolved keep the caller's order. The
        // position therefore has to be looked up in inputs, as a row's position could pick another
        // device's status.
        const auto index = static_cast<std::size_t>(
            std::find_if(inputs.begin(), inputs.end(), [&](const auto& in) { return in.id == *result.subjectDeviceID; }) -
            inputs.begin());
        if (index < inputs.size()) {
            const Input& input = inputs[index];
            const Resolved& subject = resolved[index];
            // A claiming device gets a location even when its displayed status is quiet, as
            // happens when a stored status hides an active but unarmed phase.
            if (isActionable(subject.status) || subject.claimsMac) {
                result.location = SessionLocationView{input.id,
                                                      input.name,
                                                      subject.gameID,
                                                      input.gameTitle,
                                                      subject.status,
                                                      ContinuityCopy::summary(subject.status),
                                                      residenceLabel(subject.status.residence),
                                                      streamLabel(subject.status.stream),
                                                      livenessLabel(subject.status.liveness, subject.status.recovery),
                                                      transferLabel(subject.status.transfer),
                                                      subject.detail};
            }
            const bool armed = input.projection && input.projection->armed;
            result.controls = controls(subject.status, input.id, claims, armed, ownerName);
        }
    }

    if (!claims.ambiguousIDs.empty()) {
        std::vector<std::string> names;
        for (auto id : claims.ambiguousIDs)
            if (const Input* input = firstInput(inputs, id)) names.push_back(input->name);
        result.conflictLine =
            text::joinedList(names) + " claim this PC's session. Vantle won't move a game until one session is clear.";
    }
    return result;
}

// The order matters: a conflict shows the panel by itself, since there is no location then.
// Otherwise a location is required, and it must offer something beyond the unchecked summary: a
// detail or at least one control.
bool Picture::showsPanel() const {
    if (conflictLine) return true;
    if (!location) return false;
    if (location->summary != uncheckedSummary()) return true;
    if (location->detail) return true;
    return !controls.empty();
}

// Builds the record for a session cut off while running. An earlier transfer failure is returned
// untouched, with its old time and ids, because it says more than a dropped stream would.
ContinuitySnapshot snapshotForInterruptedSession(int64_t deviceID, int64_t gameID,
                                                 const std::optional<std::string>& romPath,
                                                 const std::optional<ContinuitySnapshot>& existing, WallTime now) {
    if (existing && isTransferFailure(existing->recovery)) return *existing;
    ContinuitySnapshot snapshot;
    snapshot.deviceID = deviceID;
    snapshot.gameID = gameID;
    snapshot.residence = GameResidence::unknown;
    snapshot.liveness = GameLiveness::unknown;
    snapshot.stream = StreamHealth::dropped;
    snapshot.recovery = R::streamDroppedGameAlive;
    // A move that was under way can't have been confirmed, so moving becomes failed; a finished,
    // blocked or idle transfer is reset to idle.
    snapshot.transfer =
        existing && isAny(existing->transfer, {TransferPhase::observing, TransferPhase::moving, TransferPhase::verifying})
            ? TransferPhase::failed
            : TransferPhase::idle;
    // The task, process and display ids are kept from the earlier snapshot so that the last known
    // identity of the game isn't lost.
    if (existing) {
        snapshot.taskID = existing->taskID;
        snapshot.pid = existing->pid;
        snapshot.displayID = existing->displayID;
    }
    snapshot.romPath = romPath ? romPath : (existing ? existing->romPath : std::nullopt);
    snapshot.detail = "Vantle quit during a session. The game was not re-checked on the device.";
    snapshot.updatedAt = now;
    return snapshot;
}

// No result means the stored snapshot can stay as it is. A correction is made only when no session
// is open, yet the snapshot still claims this PC.
std::optional<ContinuitySnapshot> reconcileStored(const ContinuitySnapshot& snapshot, bool sessionIsOpen,
                                                  WallTime now) {
    if (sessionIsOpen) return std::nullopt;
    // A corrected snapshot carries streamDroppedGameAlive, so passing it in again stops here and
    // its time is not renewed.
    if (snapshot.recovery == R::streamDroppedGameAlive || isTransferFailure(snapshot.recovery)) return std::nullopt;
    if (!claimsThisPC(snapshot.status())) return std::nullopt;
    // Starting from a copy keeps the fields not overwritten below, such as the game and process
    // ids.
    ContinuitySnapshot corrected = snapshot;
    corrected.residence = GameResidence::unknown;
    corrected.liveness = GameLiveness::unknown;
    corrected.stream = StreamHealth::dropped;
    corrected.recovery = R::streamDroppedGameAlive;
    corrected.transfer = TransferPhase::idle;
    corrected.detail = "The PC session ended without a device check. The game was not stopped by that ending.";
    corrected.updatedAt = now;
    return corrected;
}

}  // namespace DeviceOwnership

}  // namespace vantle
