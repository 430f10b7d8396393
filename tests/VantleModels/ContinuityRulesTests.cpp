/*
 * Checks the texts and verdicts that the continuity rules draw from plain values. The first test
 * maps a status to one sentence through a list of rules where the earlier one wins. The second
 * takes a transfer result that is accepted, spoils one part of it and expects refusal, then
 * separates keeping the game alive from proving progress inside it. The third sorts shell command
 * lines into forbidden and allowed by their text. No device is involved, as the observations are
 * built by the helpers below.
 */
#include <gtest/gtest.h>

#include "ContinuityTestNames.hpp"

#include <functional>

#include "VantleModels/ContinuityRules.hpp"

using namespace vantle;

namespace {

using namespace continuity_test_names;

// The defaults mean no recovery and an idle transfer, so a row that names either one does so
// because it matters to the expected text.
ContinuityStatus status(Res residence, L liveness, S stream, R recovery = R::none, T transfer = T::idle) {
    return {residence, liveness, stream, recovery, transfer};
}

// Package, task and process are the same on each call, so two observations made here differ in
// nothing but the display.
RunningTaskObservation onDisplay(std::optional<int64_t> display) {
    return RunningTaskObservation{.packageName = "com.retroarch.aarch64", .taskID = 41, .pid = 5120, .displayID = display,
                                  .recordCount = 1};
}

// A pickup that meets all the conditions: task 41 and process 5120 go from display 0 to display 7,
// and the progress marker stays the same. The flags such as samePID are stored beside the
// observations and not worked out from them, so a row can spoil a flag and leave the observations
// intact.
TransferResult acceptedPickup() {
    return TransferResult{.direction = TransferDirection::pickup,
                          .mechanism = TransferMechanism::adoptExistingTask,
                          .phase = TransferPhase::succeeded,
                          .before = onDisplay(0),
                          .after = onDisplay(7),
                          .sameTaskID = true,
                          .samePID = true,
                          .displayChanged = true,
                          .activityContinuity = ActivityContinuity::sameTaskAndProcess,
                          .progressMarkerUnchanged = true,
                          .progressMarkerKind = "sram.crc",
                          .evidenceNote = "moved"};
}

// The way back, from display 7 to display 0. The mechanism has to change along with the direction:
// a leave that still says adoptExistingTask is refused, as a row below shows.
TransferResult acceptedLeave() {
    auto result = acceptedPickup();
    result.direction = TransferDirection::leave;
    result.mechanism = TransferMechanism::preserveContentOnVirtualDisplayTeardown;
    result.before = onDisplay(7);
    result.after = onDisplay(0);
    return result;
}

}  // namespace

// Many rows meet several conditions at once, and the expected text shows which comes first. The
// first row is resumed on the virtual display, has a failed transfer and is moving, and the moving
// text wins. In the last row the same text appears with the residence transferring, although the
// phase is only observing.
TEST(ContinuityRules, StatusTextFirstMatchingRowWins) {
    const std::pair<ContinuityStatus, const char*> cases[] = {
        {status(Res::virtualDisplay, L::resumed, S::live, R::transferFailedLocationUnknown, T::moving),
         "Moving the game. It stays running."},
        {status(Res::virtualDisplay, L::resumed, S::live, R::quitInProgress), "Quitting the session and saving."},
        {status(Res::unknown, L::unknown, S::dropped, R::streamDroppedGameAlive),
         "Stream dropped. The game is still running on the handheld."},
        {status(Res::physicalDisplay, L::alive, S::down, R::transferFailedGameOnPhysical),
         "Transfer failed. The game is still on the handheld."},
        {status(Res::virtualDisplay, L::alive, S::live, R::transferFailedGameOnVirtual, T::failed),
         "Transfer failed. The game is still on the PC's virtual display."},
        {status(Res::unknown, L::unknown, S::down, R::transferFailedLocationUnknown),
         "Transfer failed. The game's screen is unknown. Don't launch it again."},
        {status(Res::physicalDisplay, L::alive, S::dropped), "Stream dropped. The game is still running on the handheld."},
        {status(Res::notRunning, L::alive, S::dropped), "Stream dropped. The game is still running on the handheld."},
        {status(Res::physicalDisplay, L::unresponsive, S::dropped), "Not checked."},
        {status(Res::unknown, L::notRunning, S::down), "Not running."},
        {ContinuityStatus{}, "Not checked."},
        {status(Res::unknown, L::alive, S::live), "Not checked."},
        {status(Res::notRunning, L::unknown, S::live), "Not running."},
        {status(Res::physicalDisplay, L::resumed, S::down, R::none, T::succeeded), "On the handheld."},
        {status(Res::physicalDisplay, L::notRunning, S::down), "Not running."},
        {status(Res::physicalDisplay, L::stopped, S::down), "Not checked."},
        {status(Res::virtualDisplay, L::notRunning, S::live), "On this PC."},
        {status(Res::virtualDisplay, L::resumed, S::starting, R::none, T::verifying), "On the PC's virtual display."},
        {status(Res::transferring, L::alive, S::live, R::none, T::observing), "Moving the game. It stays running."},
    };
    // The rows carry no label, so the five parts of the status are printed to identify the one
    // that failed.
    for (const auto& [input, text] : cases)
        EXPECT_EQ(ContinuityCopy::summary(input), text)
            << toStoredText(input.residence) << "/" << toStoredText(input.liveness) << "/" << toStoredText(input.stream)
            << "/" << toStoredText(input.recovery) << "/" << toStoredText(input.transfer);
}

// Two verdicts are compared. For the table rows they agree, and the loop after it covers the
// results where they part.
TEST(ContinuityRules, TransferAcceptance) {
    using Change = std::function<void(TransferResult&)>;
    struct Case {
        const char* label;
        // A function and not a value, so each row starts from a freshly built result and no change
        // leaks into the next.
        std::function<TransferResult()> base;
        Change change;
        bool preserves;
    };
    // Leaves the result as it is, for the two rows that show the unspoiled bases are accepted.
    // Without them, a refusal further down could come from a faulty base.
    const Change none = [](TransferResult&) {};
    // Apart from the first two, each row changes one thing. A leave is still accepted when the
    // display before it is absent, but not when it is known to be 0, the same as after. A pickup
    // is held to more: it must start on display 0, so 3 is refused, and end on another one.
    const Case cases[] = {
        {"accepted pickup", acceptedPickup, none, true},
        {"accepted leave", acceptedLeave, none, true},
        {"marker not read on both sides", acceptedPickup, [](auto& r) { r.progressMarkerUnchanged.reset(); }, false},
        {"marker changed", acceptedPickup, [](auto& r) { r.progressMarkerUnchanged = false; }, false},
        {"blocker present", acceptedPickup, [](auto& r) { r.blocker = "refused"; }, false},
        {"not succeeded", acceptedPickup, [](auto& r) { r.phase = T::verifying; }, false},
        {"process replaced", acceptedPickup, [](auto& r) { r.activityContinuity = ActivityContinuity::processReplaced; },
         false},
        {"pid differs", acceptedPickup, [](auto& r) { r.samePID = false; }, false},
        {"display unchanged flag", acceptedPickup, [](auto& r) { r.displayChanged = false; }, false},
        {"before without pid", acceptedPickup, [](auto& r) { r.before->pid.reset(); }, false},
        {"no before", acceptedPickup, [](auto& r) { r.before.reset(); }, false},
        {"pickup by relaunch", acceptedPickup, [](auto& r) { r.mechanism = TransferMechanism::relaunch; }, false},
        {"pickup from a virtual display", acceptedPickup, [](auto& r) { r.before->displayID = 3; }, false},
        {"pickup without after", acceptedPickup, [](auto& r) { r.after.reset(); }, false},
        {"pickup to display 0", acceptedPickup, [](auto& r) { r.after->displayID = 0; }, false},
        {"leave whose before has no display", acceptedLeave, [](auto& r) { r.before->displayID.reset(); }, true},
        {"leave with display 0 on both sides", acceptedLeave, [](auto& r) { r.before->displayID = 0; }, false},
        {"leave without after", acceptedLeave, [](auto& r) { r.after.reset(); }, false},
        {"leave by adoption", acceptedLeave, [](auto& r) { r.mechanism = TransferMechanism::adoptExistingTask; }, false},
    };
    for (const auto& c : cases) {
        auto result = c.base();
        // Some changes reach into before or after with an arrow, which is valid only because both
        // bases fill these optionals.
        c.change(result);
        EXPECT_EQ(TransferAcceptance::preservesLiveState(result), c.preserves) << c.label;
        EXPECT_EQ(TransferAcceptance::provesInGameContinuity(result), c.preserves) << c.label;
    }
    // With these marker kinds, or with none, the game still counts as kept alive, but an unchanged
    // marker is no proof of progress inside the game. The base's own kind, "sram.crc", does count
    // as proof.
    for (std::optional<std::string> kind : {std::optional<std::string>("intent.ROM"),
                                            std::optional<std::string>("intent.LIBRETRO"),
                                            std::optional<std::string>()}) {
        auto result = acceptedPickup();
        result.progressMarkerKind = kind;
        EXPECT_TRUE(TransferAcceptance::preservesLiveState(result));
        EXPECT_FALSE(TransferAcceptance::provesInGameContinuity(result)) << kind.value_or("<absent>");
    }
}

// The text is compared in lower case with hyphens and underscores taken out, and a match may sit
// anywhere in it. So "am display mo_ve-stack 1 2" is read as "am display movestack 1 2" and
// refused. Spaces stay in the text. The word "display" alone is not enough, so starting an
// activity on display 7 remains allowed.
TEST(ContinuityRules, ForbiddenShellCommands) {
    const std::pair<const char*, bool> cases[] = {
        {"am display move-stack 12 3", true},
        {"AM STACK MOVETASK 41 0 true", true},
        {"cmd activity stack movetask 41 0 true", true},
        {"cmd activity stack move-task 41 0", true},
        {"service call activity_task moveRootTaskToDisplay 41 2", true},
        {"x=moveStackToDisplay", true},
        {"wm MOVE_TASK_TO_DISPLAY 41 0", true},
        {"move-task-to-display", true},
        {"am display mo_ve-stack 1 2", true},  // inserted anywhere
        {"am start --display 7 -n com.retroarch.aarch64/.browser.retroactivity.RetroActivityFuture", false},
        {"dumpsys activity activities", false},
        {"screencap -p /data/local/tmp/f.png", false},
        {"logcat -d -t 200", false},
        {"", false},
        {"am  display movestack 1 2", false},  // two spaces hide it
        {"am-display-movestack 1 2", false},   // hyphens in place of spaces are removed, not spaces
        {"am_stack_movetask 1", false},
    };
    for (const auto& [command, forbidden] : cases)
        EXPECT_EQ(LiveContinuitySafety::isForbiddenShell(command), forbidden) << command;
    // Both limits are written out as numbers, so a change to either constant fails here until it
    // is repeated in the test.
    EXPECT_DOUBLE_EQ(LiveContinuitySafety::shellTimeout, 8.0);
    EXPECT_DOUBLE_EQ(LiveContinuitySafety::attemptBudget, 45.0);
}
