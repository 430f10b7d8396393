// The coordinator's continuity answers: where the game of the session is for each handheld, the
// continuity commands it accepts, the Session menu's status line, the handheld-model profile of a
// device and this PC's id for the companion.

#include <QUuid>

#include "VantleController/SessionCoordinator.hpp"

namespace vantle {

namespace {

// Preferences key for the id that companionMacID() returns. The string must stay as it is: under
// another key the stored id would not be found and a new one would be made.
constexpr const char* companionKey = "companionMacID";
constexpr const char* handoffUnavailable =
    "Live handoff is unavailable on this RG405V: moving a running game onto the PC has not passed the device "
    "safety check.";
constexpr const char* notForThisHandheld = "That isn't available for this handheld.";
// A quit asks the emulator to close and leaves it running when it will not (only Emergency Stop forces it).
constexpr const char* quitAfterFailedStream =
    "Quit requested. The stream already failed, so this asks the emulator on the handheld to close. It does not move "
    "the game.";

// The kinds in which a session is under way. Idle, finished and failed are left out, so after a
// failure a handheld stays tied to its session only through hasArmedSession_.
bool holdsSession(SessionState::Kind kind) {
    using K = SessionState::Kind;
    return kind == K::preflighting || kind == K::launching || kind == K::streaming || kind == K::exiting ||
           kind == K::backingUp;
}

SessionContinuityFacts::Phase projectedPhase(SessionState::Kind kind) {
    using K = SessionState::Kind;
    using P = SessionContinuityFacts::Phase;
    // There is no default case, so a compiler that checks enum switches can point out a kind added
    // later. The return after the switch covers a value outside the enum.
    switch (kind) {
    case K::idle: return P::idle;
    case K::preflighting: return P::preparing;
    case K::launching: return P::launching;
    case K::streaming: return P::streaming;
    case K::exiting: return P::exiting;
    case K::backingUp: return P::backingUp;
    case K::finished: return P::finished;
    case K::failed: return P::failed;
    }
    return P::idle;
}

}  // namespace

void SessionCoordinator::setIdentityProps(const std::map<int64_t, std::map<std::string, std::string>>& value) {
    assign(identityProps_, value, &SessionCoordinator::identityPropsChanged);
}

void SessionCoordinator::setBootIDs(const std::map<std::string, std::string>& value) {
    assign(bootIDs_, value, &SessionCoordinator::bootIDsChanged);
}

// Matches the device against the manifest on its own evidence plus the identity properties held
// for its id. Those are appended, not swapped in, so one key can carry several values. A device
// without an id is matched on its own evidence alone.
std::optional<DeviceManifest::Match> SessionCoordinator::identifyDevice(const Device& device) const {
    auto evidence = DeviceManifest::Evidence::fromDevice(device);
    if (device.id) {
        if (auto props = identityProps_.find(*device.id); props != identityProps_.end()) {
            for (const auto& [key, value] : props->second) evidence.props[key].push_back(value);
        }
    }
    return DeviceManifest::shared().match(evidence);
}

// Looks in memory first, then in the preferences, and makes a new UUID only when neither has one.
// An empty stored string counts as none. The new id is stored at once, so that the next run
// answers with the same one.
const std::string& SessionCoordinator::companionMacID() {
    if (companionMacID_) return *companionMacID_;
    if (auto stored = preferences_->text(companionKey); stored && !stored->empty()) {
        companionMacID_ = *stored;
    } else {
        companionMacID_ = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().toStdString();
        preferences_->setText(companionKey, *companionMacID_);
    }
    return *companionMacID_;
}

// The handheld the session belongs to, or nothing when no session is armed or under way. A current
// game alone is not enough: after a finished, unarmed session it ties no handheld.
std::optional<int64_t> SessionCoordinator::continuityDeviceID() const {
    if (!hasArmedSession_ && !holdsSession(state_.kind)) return std::nullopt;
    const auto game = currentGame();
    if (!game) return std::nullopt;
    return game->deviceID;
}

std::vector<DeviceOwnership::Input> SessionCoordinator::continuityInputs() const {
    const auto sessionDevice = continuityDeviceID();
    const bool failed = state_.kind == SessionState::Kind::failed;
    const auto game = currentGame();
    std::vector<DeviceOwnership::Input> inputs;
    for (const auto& device : devices_) {
        if (!device.id) continue;
        const int64_t id = *device.id;
        DeviceOwnership::Input input;
        input.id = id;
        // An observation of the running game wins over the database's snapshot, which is searched
        // only when this handheld has no observation.
        if (auto seen = runningGameObservations_.find(id); seen != runningGameObservations_.end()) {
            input.stored = seen->second;
        } else {
            for (const auto& snapshot : continuitySnapshots_) {
                if (snapshot.deviceID == id) {
                    input.stored = snapshot;
                    break;
                }
            }
        }
        // Only the session's own handheld gets a projection; the others are described by what was
        // stored or observed.
        if (sessionDevice && *sessionDevice == id) {
            SessionContinuityFacts facts;
            facts.phase = projectedPhase(state_.kind);
            facts.armed = hasArmedSession_ || holdsSession(state_.kind);
            // True only when the last live phase was streaming: a session that failed while
            // launching leaves it false.
            facts.failedAfterStreaming = failed && lastLivePhase_ == Phase::streaming;
            facts.deviceID = id;
            // A session game without an id borrows the stored one. With no id on the game and 7 in
            // the stored snapshot, gameID becomes 7 and the title lookup below uses game 7, while
            // romPath still comes from the session's game.
            facts.gameID = game && game->id ? game->id : (input.stored ? input.stored->gameID : std::nullopt);
            facts.romPath = game ? std::optional(game->romPathOrURI)
                                 : (input.stored ? input.stored->romPath : std::nullopt);
            input.projection = facts;
        }
        std::optional<int64_t> gameID = input.projection && input.projection->gameID
                                            ? input.projection->gameID
                                            : (input.stored ? input.stored->gameID : std::nullopt);
        if (gameID) {
            for (const auto& candidate : *games_) {
                if (candidate.id && *candidate.id == *gameID) {
                    input.gameTitle = candidate.displayName;
                    break;
                }
            }
        }
        input.name = device.resolvedName(identifyDevice(device));
        using Sight = DeviceOwnership::DeviceSight;
        const auto status = adbStatus(device);
        // No adb status at all and any status not named here both count as absent.
        input.sight = !status                                   ? Sight::absent
                      : *status == ADBDeviceStatus::device       ? Sight::ready
                      : *status == ADBDeviceStatus::unauthorized ? Sight::unauthorized
                      : *status == ADBDeviceStatus::offline      ? Sight::offline
                                                                 : Sight::absent;
        input.seenOnNetwork = seenOnNetwork_ ? seenOnNetwork_(device) : false;
        inputs.push_back(std::move(input));
    }
    return inputs;
}

DeviceOwnership::Picture SessionCoordinator::continuityPicture(std::optional<int64_t> selectedDeviceID) const {
    auto picture = DeviceOwnership::picture(continuityInputs(), selectedDeviceID);
    // Only Quit Session is offered here; the other moves have operations of their own.
    std::erase_if(picture.controls,
                  [](const ContinuityControl& control) { return control.command != ContinuityCommand::quitSession; });
    return picture;
}

void SessionCoordinator::requestContinuity(ContinuityCommand command, int64_t deviceID) {
    if (command != ContinuityCommand::quitSession) {
        setContinuityReceipt(ContinuityCommandReceipt{command, deviceID, false, handoffUnavailable});
        return;
    }
    const auto picture = continuityPicture(deviceID);
    // The picture may settle on another subject than the handheld asked for. Without this check
    // the quit would be judged by that other handheld's location.
    if (picture.subjectDeviceID != deviceID || !picture.location) {
        setContinuityReceipt(ContinuityCommandReceipt{command, deviceID, false, notForThisHandheld});
        return;
    }
    std::optional<std::string> ownerName;
    if (picture.claims.macOwnerID) {
        for (const auto& row : picture.rows) {
            if (row.id == *picture.claims.macOwnerID) {
                ownerName = row.dock.name;
                break;
            }
        }
    }
    const auto sessionDevice = continuityDeviceID();
    const bool armedOnDevice = sessionDevice && *sessionDevice == deviceID;
    auto receipt = DeviceOwnership::request(command, deviceID, picture.location->status, picture.claims, armedOnDevice,
                                            ownerName);
    // Only the wording changes: the receipt stays accepted, so quit() below still runs.
    if (receipt.accepted && state_.kind == SessionState::Kind::failed)
        receipt = ContinuityCommandReceipt{command, deviceID, true, quitAfterFailedStream};
    // The receipt is published before quit() starts, so it is in place ahead of any state change
    // the quit brings.
    setContinuityReceipt(receipt);
    if (receipt.accepted) quit();
}

std::string SessionCoordinator::menuStatusLine() const {
    std::optional<std::string> summary;
    const auto picture = continuityPicture(std::nullopt);
    if (picture.location) summary = picture.location->summary;
    using K = SessionState::Kind;
    switch (state_.kind) {
    case K::preflighting:
    case K::launching:
    case K::streaming:
    case K::exiting:
    case K::backingUp:
        // While a session is under way the pill's text comes first, then the picture's summary,
        // then the fixed text.
        if (auto pill = sessionPillText()) return *pill;
        return summary.value_or("Session active");
    case K::idle: return summary.value_or("No active session");
    case K::finished: return summary.value_or("Session finished");
    case K::failed:
        if (state_.awaitingHandheld) return state_.message;  // a quit waits: nothing failed
        // The unchecked summary says nothing about the failure, so it is passed over. With the
        // message "adb lost" the line then reads "Session failed: adb lost".
        if (summary && *summary != DeviceOwnership::uncheckedSummary()) return *summary;
        return "Session failed: " + state_.message;
    }
    return "No active session";
}

}  // namespace vantle
