/*
 * Decides which continuity commands a handheld offers, which of them can be used now, and what the
 * user is told when one cannot. controls() builds the list in a fixed order from the status, the
 * session claims and the armed flag; a command that does not apply is left out, and one that
 * applies but is blocked is listed as disabled with its reason. request() rebuilds that same list
 * to accept or refuse a command, so its answer follows the rules behind the list. Nothing here
 * moves or quits a game and no state is kept between calls: the outcome is a list, or a receipt
 * with a message.
 */
#include "VantleModels/ContinuityControls.hpp"

#include <algorithm>

#include "IsAny.hpp"

namespace vantle {

namespace {

using R = ContinuityRecovery;
using L = GameLiveness;

constexpr const char* ambiguousReason =
    "Session ownership is unclear. Vantle won't move a game until one session is clear.";
constexpr const char* moveAlreadyInProgress = "A move is already in progress. The game stays running.";

// Stopped counts along with alive and resumed, so a game in that state can still be picked up or
// left on the handheld.
bool livenessShowsGame(L liveness) { return isAny(liveness, {L::alive, L::resumed, L::stopped}); }

// Includes the observing phase, unlike moveRunning(). Pickup, leave and recover are therefore
// blocked while the game is still being observed, whereas quit is held back by a move only when it
// is moving or verifying.
bool moveInProgress(const ContinuityStatus& status) {
    return isAny(status.transfer, {TransferPhase::observing, TransferPhase::moving, TransferPhase::verifying});
}

bool moveRunning(const ContinuityStatus& status) {
    return isAny(status.transfer, {TransferPhase::moving, TransferPhase::verifying});
}

// Any one sign is enough: a dropped-stream or failed-transfer recovery state, a dropped stream, a
// blocked or failed transfer, or a game that shows life on an unknown screen. quitInProgress is no
// sign by itself, so recover appears during a quit only when another sign holds, and controls()
// then disables it.
bool includesRecover(const ContinuityStatus& status) {
    return isAny(status.recovery, {R::streamDroppedGameAlive, R::transferFailedGameOnPhysical,
                                   R::transferFailedGameOnVirtual, R::transferFailedLocationUnknown}) ||
           status.stream == StreamHealth::dropped ||
           isAny(status.transfer, {TransferPhase::blocked, TransferPhase::failed}) ||
           (status.residence == GameResidence::unknown && livenessShowsGame(status.liveness));
}

// A control is enabled exactly when it has no reason, so callers steer it through the reason alone
// and cannot produce a disabled control without a text.
ContinuityControl control(ContinuityCommand command, std::optional<std::string> reason) {
    static constexpr struct {
        ContinuityCommand command;
        const char* title;
        const char* help;
    } texts[] = {
        {ContinuityCommand::pickup, "Pick Up",
         "Move the game that's already running onto this PC. Does not launch a second copy."},
        {ContinuityCommand::leaveOnHandheld, "Leave on Handheld",
         "Request a same-game move back to the handheld. This does not quit or relaunch it."},
        {ContinuityCommand::quitSession, "Quit Session", "Quit the session. This is not a move between screens."},
        {ContinuityCommand::recover, "Recover", "Look for the same game where it is. Does not launch a second copy."},
    };
    for (const auto& t : texts) {
        if (t.command == command) return {command, t.title, t.help, !reason.has_value(), std::move(reason)};
    }
    // Reached for a command that has no row in the table: its texts stay empty, but the same rule
    // decides whether it is enabled.
    return {command, {}, {}, !reason.has_value(), std::move(reason)};
}

}  // namespace

std::vector<ContinuityControl> DeviceOwnership::controls(const ContinuityStatus& status, int64_t deviceID,
                                                         const SessionClaims& claims, bool armedOnDevice,
                                                         const std::optional<std::string>& ownerName) {
    const bool ambiguous = !claims.ambiguousIDs.empty();
    // Without an owner both flags are false. With owner 7 and deviceID 3, ownedHere is false and
    // ownedElsewhere true; with owner 3 the two are reversed.
    const bool ownedHere = claims.macOwnerID == deviceID;
    const bool ownedElsewhere = claims.macOwnerID && *claims.macOwnerID != deviceID;
    // A quit in progress removes pickup, leave and quit from the list, while recover may stay on
    // it as disabled.
    const bool quitting = status.recovery == R::quitInProgress;
    std::vector<ContinuityControl> result;

    // Offering is wider than allowing. With residence unknown and liveness alive, pickup is
    // listed, but unless an earlier branch gives its reason it falls to the last one below and is
    // disabled with the advice to recover first.
    const bool offersPickup =
        !quitting && (status.residence == GameResidence::physicalDisplay ||
                      isAny(status.recovery, {R::streamDroppedGameAlive, R::transferFailedGameOnPhysical,
                                              R::transferFailedLocationUnknown}) ||
                      (status.residence == GameResidence::unknown && livenessShowsGame(status.liveness)));
    if (offersPickup) {
        // The first matching branch wins, so the order ranks the reasons: unclear ownership,
        // another owner, a move, then the location. Pickup is enabled just for a game that shows
        // life on the physical display. That branch must stay before the plain physicalDisplay
        // one, or every pickup would be refused.
        std::optional<std::string> reason;
        if (ambiguous)
            reason = ambiguousReason;
        else if (ownedElsewhere)
            reason = "A session is already on " + ownerName.value_or("another handheld") +
                     ". One session on this PC at a time.";
        else if (moveInProgress(status))
            reason = moveAlreadyInProgress;
        else if (status.residence == GameResidence::physicalDisplay && livenessShowsGame(status.liveness))
            reason = std::nullopt;
        else if (status.residence == GameResidence::physicalDisplay)
            reason = "The game isn't running where it can be picked up.";
        else
            reason = "The screen hasn't been checked. Recover before moving the game.";
        result.push_back(control(ContinuityCommand::pickup, std::move(reason)));
    }

    // A live stream is enough to offer leave, whatever the residence says. For physicalDisplay
    // with a live stream, a session owned here and no move, the branches end at the notice that
    // the game isn't on this PC's virtual display.
    const bool offersLeave = !quitting && (isAny(status.residence, {GameResidence::virtualDisplay,
                                                                      GameResidence::transferring}) ||
                                           status.recovery == R::transferFailedGameOnVirtual ||
                                           status.stream == StreamHealth::live);
    if (offersLeave) {
        const bool onLiveVirtualDisplay =
            status.residence == GameResidence::virtualDisplay && status.stream == StreamHealth::live;
        // Leave is enabled when this device owns the session, no move is in progress and the game
        // shows life on a live virtual display. The move is tested ahead of the ownership text, so
        // a device without the session reports the move first. The dropped-stream recovery must be
        // tested before the enabling branch, or a stream reported as live would enable leave while
        // recovery still says it dropped.
        std::optional<std::string> reason;
        if (ambiguous)
            reason = ambiguousReason;
        else if (!ownedHere && moveInProgress(status))
            reason = moveAlreadyInProgress;
        else if (!ownedHere)
            reason = std::string("Leave sends this PC's session back. ") +
                     (ownerName ? "The session is on " + *ownerName + "." : "This handheld doesn't have it.");
        else if (moveInProgress(status))
            reason = moveAlreadyInProgress;
        else if (onLiveVirtualDisplay && status.recovery == R::streamDroppedGameAlive)
            reason = "The stream dropped. Recover before trying to leave the game.";
        else if (onLiveVirtualDisplay && livenessShowsGame(status.liveness))
            reason = std::nullopt;
        else if (onLiveVirtualDisplay)
            reason = "The game can't be moved back from here.";
        else if (status.stream == StreamHealth::live)
            reason = "The game isn't on this PC's virtual display.";
        else
            reason = "The stream isn't live. The game was not moved.";
        result.push_back(control(ContinuityCommand::leaveOnHandheld, std::move(reason)));
    }

    // Quit depends on armedOnDevice, not on the owner or the location of the game.
    if (armedOnDevice && !quitting) {
        std::optional<std::string> reason;
        if (ambiguous)
            reason = ambiguousReason;
        else if (moveRunning(status))
            reason = "A move is in progress. The game stays running.";
        result.push_back(control(ContinuityCommand::quitSession, std::move(reason)));
    }

    // Another device owning the session does not block recover; unclear claims, a quit or a move
    // do. A failed transfer with clear claims and no quit lists it enabled, while a dropped stream
    // during observing lists it disabled.
    if (includesRecover(status)) {
        std::optional<std::string> reason;
        if (ambiguous)
            reason = ambiguousReason;
        else if (quitting)
            reason = "The session is quitting and saving.";
        else if (moveInProgress(status))
            reason = "Already checking where the game is.";
        result.push_back(control(ContinuityCommand::recover, std::move(reason)));
    }
    return result;
}

ContinuityCommandReceipt DeviceOwnership::request(ContinuityCommand command, int64_t deviceID,
                                                  const ContinuityStatus& status, const SessionClaims& claims,
                                                  bool armedOnDevice, const std::optional<std::string>& ownerName) {
    // Tested before the lookup, so unclear ownership is the answer even for a command that is not
    // on the list.
    if (!claims.ambiguousIDs.empty()) return {command, deviceID, false, ambiguousReason};
    const auto offered = controls(status, deviceID, claims, armedOnDevice, ownerName);
    auto found = std::find_if(offered.begin(), offered.end(), [&](const auto& c) { return c.command == command; });
    // A command that is not offered gets this general sentence; one that is offered but disabled
    // gets its own reason below.
    if (found == offered.end()) return {command, deviceID, false, "That isn't available for this handheld."};
    if (found->isEnabled) return {command, deviceID, true, acceptedMessage(command)};
    return {command, deviceID, false, found->unavailableReason.value_or("That isn't available right now.")};
}

std::string DeviceOwnership::acceptedMessage(ContinuityCommand command) {
    switch (command) {
        case ContinuityCommand::pickup:
            return "Pickup requested. The game stays on the handheld until the session moves it.";
        case ContinuityCommand::leaveOnHandheld:
            return "Leave requested. The game stays on this PC's virtual display until the session moves it back. "
                   "It will not be quit and relaunched from here.";
        case ContinuityCommand::quitSession:
            return "Quit requested. This does not move the game.";
        case ContinuityCommand::recover:
            return "Recover requested. Vantle will look for the same game and will not launch a second copy.";
    }
    // Reached when the value names none of the cases, as the switch has no default.
    return {};
}

}  // namespace vantle
