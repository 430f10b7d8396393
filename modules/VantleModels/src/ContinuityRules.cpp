/*
 * Puts the state of a game that moves between handheld and PC into words, and checks the moves
 * themselves. One part turns a status into a single sentence, another judges from a transfer's
 * result whether the same running game arrived, and the last recognises shell commands that
 * contain a listed move fragment. The functions depend on their arguments alone and keep no state.
 * The transfer checks answer no when evidence they need is missing.
 */
#include "VantleModels/ContinuityRules.hpp"

#include <algorithm>
#include <array>

#include "IsAny.hpp"
#include "VantleSupport/Text.hpp"

namespace vantle {

namespace {

constexpr const char* movingText = "Moving the game. It stays running.";
constexpr const char* streamDroppedText = "Stream dropped. The game is still running on the handheld.";
constexpr const char* notRunningText = "Not running.";
constexpr const char* notCheckedText = "Not checked.";

}  // namespace

// The signals are ranked: a moving transfer, then the recovery state, then a dropped stream, and
// last the residence. For a game alive on the physical display with a dropped stream and no
// recovery state, the dropped-stream text wins over "On the handheld."
std::string ContinuityCopy::summary(const ContinuityStatus& status) {
    using R = ContinuityRecovery;
    using L = GameLiveness;
    if (status.transfer == TransferPhase::moving) return movingText;
    switch (status.recovery) {
        case R::quitInProgress: return "Quitting the session and saving.";
        case R::streamDroppedGameAlive: return streamDroppedText;
        case R::transferFailedGameOnPhysical: return "Transfer failed. The game is still on the handheld.";
        case R::transferFailedGameOnVirtual: return "Transfer failed. The game is still on the PC's virtual display.";
        case R::transferFailedLocationUnknown:
            return "Transfer failed. The game's screen is unknown. Don't launch it again.";
        case R::none: break;
    }
    if (status.stream == StreamHealth::dropped && isAny(status.liveness, {L::alive, L::resumed, L::stopped}))
        return streamDroppedText;
    switch (status.residence) {
        case GameResidence::unknown:
            return status.liveness == L::notRunning ? notRunningText : notCheckedText;
        case GameResidence::notRunning:
            return notRunningText;
        case GameResidence::physicalDisplay:
            // Naming the handheld takes alive or resumed; a stopped game ends at "Not checked."
            // below.
            if (isAny(status.liveness, {L::alive, L::resumed})) return "On the handheld.";
            if (status.liveness == L::notRunning) return notRunningText;
            return notCheckedText;
        case GameResidence::virtualDisplay:
            // The liveness is not consulted on the virtual display.
            return status.stream == StreamHealth::live ? "On this PC." : "On the PC's virtual display.";
        case GameResidence::transferring:
            return movingText;
    }
    return notCheckedText;
}

// Each fact has to be proven: success without a blocker, the same task and process, a changed
// display, an unchanged progress marker, and the task and process ids known from before. One
// missing or contrary fact refuses the result.
bool TransferAcceptance::preservesLiveState(const TransferResult& result) {
    if (result.phase != TransferPhase::succeeded || result.blocker) return false;
    if (!result.sameTaskID || !result.samePID || !result.displayChanged ||
        result.activityContinuity != ActivityContinuity::sameTaskAndProcess)
        return false;
    if (result.progressMarkerUnchanged != true) return false;  // absent is not proven
    if (!result.before || !result.before->taskID || !result.before->pid) return false;

    const std::optional<int64_t>& displayBefore = result.before->displayID;
    // The display after the transfer as a flag and a plain value: g++ 12 at -O2 warns (falsely) that
    // a copied optional may be read uninitialized.
    const bool afterKnown = result.after && result.after->displayID;
    const int64_t displayAfter = afterKnown ? *result.after->displayID : 0;
    // Checks the recorded displays in addition to the displayChanged flag. 0 before and 4 after
    // passes; 0 and 0 is refused, as is unknown on both sides. If one side alone is known, they
    // count as different here and the direction checks below decide.
    if (displayBefore.has_value() == afterKnown && (!afterKnown || *displayBefore == displayAfter)) return false;

    // Pickup must start on display 0 and end on another known display; leave must end on display
    // 0. Each direction accepts a single mechanism, so a result with another one is refused even
    // if the displays fit.
    switch (result.direction) {
        case TransferDirection::pickup:
            return result.mechanism == TransferMechanism::adoptExistingTask && displayBefore == 0 && afterKnown &&
                   displayAfter != 0;
        case TransferDirection::leave:
            return result.mechanism == TransferMechanism::preserveContentOnVirtualDisplayTeardown && afterKnown &&
                   displayAfter == 0;
    }
    return false;
}

// Stricter than preservesLiveState(): the marker's kind must also be known and be neither of the
// two intent kinds.
bool TransferAcceptance::provesInGameContinuity(const TransferResult& result) {
    return preservesLiveState(result) && result.progressMarkerKind &&
           *result.progressMarkerKind != ProgressMarker::intentROMKind &&
           *result.progressMarkerKind != ProgressMarker::intentLibretroKind;
}

bool LiveContinuitySafety::isForbiddenShell(std::string_view command) {
    static constexpr std::array<std::string_view, 6> fragments{
        "am display movestack", "am stack movetask",   "cmd activity stack movetask",
        "moveroottasktodisplay", "movestacktodisplay", "movetasktodisplay",
    };
    // The fragments are lower-case and hold no "_" or "-"; a new one must follow this or it could
    // never match. "am stack move-task 5 0" becomes "am stack movetask 5 0" and hits the second
    // fragment, wherever it stands in the command.
    std::string normalized = text::lowercased(command);
    std::erase(normalized, '_');
    std::erase(normalized, '-');
    return std::any_of(fragments.begin(), fragments.end(),
                       [&](std::string_view fragment) { return normalized.find(fragment) != std::string::npos; });
}

}  // namespace vantle
