/*
 * Checks how handheld inputs, each with an optional stored snapshot and session projection, are
 * merged into one picture: ordered rows, session claims, a subject device, its controls and
 * whether the panel shows. The early tests cover the small building blocks, meaning labels,
 * session facts and the choice between stored and projected status. The middle ones run whole
 * inputs through the picture and compare order, text and controls. The last two cover rewriting a
 * stored snapshot when a PC session was interrupted or has ended. Tests share only constants and
 * builder functions, so they can run in any order.
 */
#include <gtest/gtest.h>

#include "ContinuityTestNames.hpp"

#include "VantleModels/DeviceOwnership.hpp"

using namespace vantle;
using namespace vantle::DeviceOwnership;
using namespace std::chrono;

namespace {

using namespace continuity_test_names;
using Phase = SessionContinuityFacts::Phase;

// Fixed instant that stands in for the clock, so ordering and timestamp checks give the same
// result on every run.
const WallTime t0 = WallTime{seconds{1772368496}};

// Builds a fully filled snapshot so a test can tell which fields a function keeps and which it
// rewrites. The game id is derived from the device id, so device 2 expects game 102 and device 1
// expects game 101.
ContinuitySnapshot snapshot(int64_t device, ContinuityStatus status, WallTime at = t0) {
    return ContinuitySnapshot{.deviceID = device,
                              .gameID = 100 + device,
                              .residence = status.residence,
                              .liveness = status.liveness,
                              .stream = status.stream,
                              .recovery = status.recovery,
                              .transfer = status.transfer,
                              .taskID = 41,
                              .pid = 5120,
                              .displayID = 7,
                              .romPath = "/rom",
                              .detail = "stored detail",
                              .updatedAt = at};
}

// Builds an input with no snapshot, projection or game title; each test adds only the part it is
// about.
Input handheld(int64_t id, std::string name, DeviceSight sight = DeviceSight::ready) {
    return Input{.id = id, .name = std::move(name), .sight = sight};
}

// Serves two purposes: stored in a snapshot it makes that device claim this PC's session, and it
// is also the status a streaming session is expected to project.
const ContinuityStatus onThisPC{Res::virtualDisplay, L::resumed, S::live, R::none, T::idle};

// Reduces the rows to their ids, so a sorting failure prints two short lists instead of whole
// rows.
std::vector<int64_t> order(const Picture& picture) {
    std::vector<int64_t> ids;
    for (const auto& row : picture.rows) ids.push_back(row.id);
    return ids;
}

}  // namespace

TEST(DeviceOwnership, LabelsAndPresence) {
    EXPECT_EQ(uncheckedSummary(), "Not checked.");
    // Being seen on the network matters only for handhelds that are offline or absent, where it
    // turns saved into nearby. A ready handheld is connected with or without it.
    const std::tuple<DeviceSight, bool, DevicePresence, const char*> presences[] = {
        {DeviceSight::ready, false, DevicePresence::connected, "Connected"},
        {DeviceSight::ready, true, DevicePresence::connected, "Connected"},
        {DeviceSight::unauthorized, true, DevicePresence::unauthorized, "Needs approval"},
        {DeviceSight::offline, true, DevicePresence::nearby, "Nearby"},
        {DeviceSight::absent, true, DevicePresence::nearby, "Nearby"},
        {DeviceSight::offline, false, DevicePresence::saved, "Saved"},
        {DeviceSight::absent, false, DevicePresence::saved, "Saved"},
    };
    for (const auto& [sight, network, expected, label] : presences) {
        EXPECT_EQ(presence(sight, network), expected);
        EXPECT_EQ(presenceLabel(expected), label);
        // A plain presence label is not an ownership statement, so it must be rejected here, while
        // the session text checked after the loop is accepted.
        EXPECT_FALSE(showsOwnershipLine(label));
    }
    EXPECT_TRUE(showsOwnershipLine("This PC's session"));

    EXPECT_EQ(residenceLabel(Res::unknown), "Not checked");
    EXPECT_EQ(residenceLabel(Res::notRunning), "Not running");
    EXPECT_EQ(residenceLabel(Res::physicalDisplay), "Handheld screen");
    EXPECT_EQ(residenceLabel(Res::virtualDisplay), "This PC");
    EXPECT_EQ(residenceLabel(Res::transferring), "Moving");
    EXPECT_EQ(streamLabel(S::down), "Stream off");
    EXPECT_EQ(streamLabel(S::starting), "Stream starting");
    EXPECT_EQ(streamLabel(S::live), "Stream live");
    EXPECT_EQ(streamLabel(S::dropped), "Stream dropped");
    // Unknown liveness has two wordings, picked by the recovery value: a dropped stream means an
    // earlier answer went stale, while here quitting gives the plain unchecked text.
    EXPECT_EQ(livenessLabel(L::unknown, R::streamDroppedGameAlive), "Not re-checked");
    EXPECT_EQ(livenessLabel(L::unknown, R::quitInProgress), "Not checked");
    EXPECT_EQ(livenessLabel(L::notRunning, R::none), "Not running");
    EXPECT_EQ(livenessLabel(L::alive, R::none), "Running");
    EXPECT_EQ(livenessLabel(L::resumed, R::none), "Running");
    EXPECT_EQ(livenessLabel(L::stopped, R::none), "Stopped, still there");
    EXPECT_EQ(livenessLabel(L::unresponsive, R::none), "Not responding");
    // An idle transfer has no label at all, which is why the location view of a settled session
    // carries an empty transfer text.
    EXPECT_EQ(transferLabel(T::idle), std::nullopt);
    EXPECT_EQ(transferLabel(T::observing), "Checking where the game is");
    EXPECT_EQ(transferLabel(T::moving), "Moving the game");
    EXPECT_EQ(transferLabel(T::verifying), "Checking the move");
    EXPECT_EQ(transferLabel(T::succeeded), "Last move kept the same game");
    EXPECT_EQ(transferLabel(T::blocked), "Move blocked");
    EXPECT_EQ(transferLabel(T::failed), "Move failed");
}

TEST(DeviceOwnership, SessionFactsAndDisplayedStatus) {
    // One row gives the session facts and the three answers expected from them: the projected
    // status, its detail text, and whether the session counts as held by this PC.
    struct Case {
        Phase phase;
        bool armed;
        bool failedAfterStreaming;
        std::optional<ContinuityStatus> status;
        std::optional<std::string> detail;
        bool holds;
    };
    // Failure is the delicate phase: it projects a status only when the session was armed and had
    // already been streaming, and either flag alone gives nothing. Even then the last column is
    // false, so a dropped stream is described without claiming this PC. Launching shows that an
    // unarmed session can still hold the claim.
    const Case cases[] = {
        {Phase::idle, true, false, std::nullopt, std::nullopt, false},
        {Phase::preparing, true, false, ContinuityStatus{Res::unknown, L::unknown, S::starting, R::none, T::idle},
         "Starting a session. This is not a move between screens.", true},
        {Phase::launching, false, false, ContinuityStatus{Res::unknown, L::unknown, S::starting, R::none, T::idle},
         "Starting a session. This is not a move between screens.", true},
        {Phase::streaming, true, false, onThisPC,
         "Reported by this PC's session. The handheld has not been re-checked.", true},
        {Phase::exiting, true, false, ContinuityStatus{Res::virtualDisplay, L::resumed, S::live, R::quitInProgress, T::idle},
         "Quitting the session and saving. The game is not being moved.", true},
        {Phase::backingUp, true, false,
         ContinuityStatus{Res::virtualDisplay, L::resumed, S::live, R::quitInProgress, T::idle},
         "Quitting the session and saving. The game is not being moved.", true},
        {Phase::finished, true, false, std::nullopt, std::nullopt, false},
        {Phase::failed, true, true,
         ContinuityStatus{Res::unknown, L::unknown, S::dropped, R::streamDroppedGameAlive, T::idle},
         "The stream ended without stopping the emulator. Its screen has not been re-checked.", false},
        {Phase::failed, false, true, std::nullopt, std::nullopt, false},
        {Phase::failed, true, false, std::nullopt, std::nullopt, false},
    };
    for (const auto& c : cases) {
        const SessionContinuityFacts facts{.phase = c.phase, .armed = c.armed, .failedAfterStreaming = c.failedAfterStreaming};
        EXPECT_EQ(project(facts), c.status) << toStoredText(c.phase);
        EXPECT_EQ(projectionDetail(facts), c.detail) << toStoredText(c.phase);
        EXPECT_EQ(holdsMacSession(facts), c.holds) << toStoredText(c.phase);
    }

    // The last argument of displayStatus says whether the session is armed. Unarmed, the stored
    // status wins, then the projected one, then the empty default. Armed, the projected status
    // wins over the stored one.
    const auto stored = snapshot(1, onHandheld);
    auto storedRecovery = snapshot(1, {Res::unknown, L::unknown, S::dropped, R::streamDroppedGameAlive, T::idle});
    const ContinuityStatus none{};
    EXPECT_EQ(displayStatus(stored, onThisPC, false), onHandheld);
    EXPECT_EQ(displayStatus(std::nullopt, onThisPC, false), onThisPC);
    EXPECT_EQ(displayStatus(std::nullopt, std::nullopt, false), none);
    EXPECT_EQ(displayStatus(stored, onThisPC, true), onThisPC);
    // With an armed session that projects nothing, a stored status survives only if it records a
    // recovery. The ordinary stored status in the next check is dropped in favour of the empty
    // default.
    EXPECT_EQ(displayStatus(storedRecovery, std::nullopt, true), storedRecovery.status());
    EXPECT_EQ(displayStatus(stored, std::nullopt, true), none);
    EXPECT_EQ(displayStatus(std::nullopt, std::nullopt, true), none);
}

TEST(DeviceOwnership, NoHandhelds) {
    const auto picture = DeviceOwnership::picture({}, std::nullopt);
    EXPECT_EQ(picture, Picture{});
    EXPECT_FALSE(picture.showsPanel());
}

// A game title alone is not knowledge about a session: the input carries one, yet the expected
// dock row has neither title nor summary, and the ownership line falls back to the presence label.
TEST(DeviceOwnership, AHandheldWithNothingKnown) {
    auto input = handheld(1, "Pocket");
    input.gameTitle = "Sonic";
    const auto picture = DeviceOwnership::picture({input}, std::nullopt);
    // ASSERT leaves the test at once, so the index below is never applied to an empty list.
    ASSERT_EQ(picture.rows.size(), 1u);
    const auto& row = picture.rows[0];
    EXPECT_EQ(resolve(input), Resolved{});
    EXPECT_EQ(row.dock, (DeviceDockRow{1, "Pocket", DevicePresence::connected, std::nullopt, std::nullopt}));
    EXPECT_EQ(row.role, DeviceDockRole::listed);
    EXPECT_EQ(row.ownershipLine, "Connected");
    EXPECT_EQ(row.badge, std::nullopt);
    EXPECT_FALSE(row.needsAttention);
    EXPECT_EQ(picture.claims, SessionClaims{});
    EXPECT_EQ(picture.subjectDeviceID, std::nullopt);
    EXPECT_FALSE(picture.showsPanel());
}

TEST(DeviceOwnership, PresenceBandsOrderListedRows) {
    const auto picture = DeviceOwnership::picture(
        {handheld(1, "Saved one", DeviceSight::offline), Input{.id = 2, .name = "Nearby one", .sight = DeviceSight::offline, .seenOnNetwork = true},
         handheld(3, "Waiting", DeviceSight::unauthorized), handheld(4, "Plugged", DeviceSight::ready)},
        std::nullopt);
    // Presence decides before the name: connected, nearby, needs approval, saved. Sorting by name
    // alone would have given 2, 4, 1, 3.
    EXPECT_EQ(order(picture), (std::vector<int64_t>{4, 2, 3, 1}));
    EXPECT_EQ(picture.rows[1].ownershipLine, "Nearby");
    EXPECT_EQ(picture.rows[2].ownershipLine, "Needs approval");
    EXPECT_EQ(picture.rows[3].ownershipLine, "Saved");
}

TEST(DeviceOwnership, TwoClaimantsMakeAConflict) {
    auto a = handheld(7, "Odin 2");
    a.stored = snapshot(7, onThisPC);
    auto b = handheld(3, "Retroid Pocket 5");
    b.stored = snapshot(3, onThisPC);
    auto c = handheld(5, "Bystander");
    const auto picture = DeviceOwnership::picture({a, b, c}, 7);
    // With two claimants the owner stays empty and both ids are listed in ascending order,
    // although the inputs arrive as 7, 3. The conflict sentence names the devices in that same id
    // order, while the rows put Odin 2 first by name.
    EXPECT_EQ(picture.claims, (SessionClaims{std::nullopt, {3, 7}}));
    EXPECT_EQ(order(picture), (std::vector<int64_t>{7, 3, 5}));  // band 0 first, by name within it
    EXPECT_EQ(picture.rows[0].ownershipLine, "Selected \u00B7 session ownership is unclear");
    EXPECT_EQ(picture.rows[0].badge, "Conflict");
    EXPECT_EQ(picture.rows[1].ownershipLine, "Session claim conflicts");
    EXPECT_EQ(picture.rows[1].badge, "Conflict");
    // No subject is chosen during a conflict, not even the selected device, so there is no
    // location to describe and no control that could act on the wrong handheld.
    EXPECT_EQ(picture.subjectDeviceID, std::nullopt);
    EXPECT_EQ(picture.location, std::nullopt);
    EXPECT_TRUE(picture.controls.empty());
    EXPECT_EQ(picture.conflictLine,
              "Retroid Pocket 5 and Odin 2 claim this PC's session. Vantle won't move a game until one session is clear.");
    EXPECT_TRUE(picture.showsPanel());
}

TEST(DeviceOwnership, TheSingleClaimantOwnsAndIsTheSubject) {
    auto owner = handheld(2, "Retroid Pocket 5");
    owner.stored = snapshot(2, onThisPC);
    owner.gameTitle = "Sonic";
    auto other = handheld(1, "Odin 2");
    other.stored = snapshot(1, onHandheld);
    // Device 1 is selected but device 2 holds the claim, which shows that ownership outranks
    // selection both in row order and in the choice of subject.
    const auto picture = DeviceOwnership::picture({other, owner}, 1);
    EXPECT_EQ(picture.claims, (SessionClaims{2, {}}));
    EXPECT_EQ(order(picture), (std::vector<int64_t>{2, 1}));
    EXPECT_EQ(picture.rows[0].role, DeviceDockRole::sessionOwner);
    EXPECT_EQ(picture.rows[0].ownershipLine, "This PC's session");
    EXPECT_EQ(picture.rows[0].badge, "Session");
    EXPECT_EQ(picture.rows[0].dock.gameTitle, "Sonic");
    EXPECT_EQ(picture.rows[0].dock.continuitySummary, "On this PC.");
    EXPECT_EQ(picture.rows[1].ownershipLine, "Selected \u00B7 session is on Retroid Pocket 5");
    EXPECT_EQ(picture.rows[1].badge, "Selected");
    EXPECT_EQ(picture.subjectDeviceID, 2);
    ASSERT_TRUE(picture.location.has_value());
    // The game id 102 comes from the snapshot helper, and the detail is the snapshot's own text
    // because no projection is set on this input.
    EXPECT_EQ(*picture.location, (SessionLocationView{2, "Retroid Pocket 5", 102, "Sonic", onThisPC, "On this PC.",
                                                      "This PC", "Stream live", "Running", std::nullopt,
                                                      "stored detail"}));
    // Not armed on this handheld: leave is offered but refused, and there is no quit.
    ASSERT_EQ(picture.controls.size(), 1u);
    EXPECT_EQ(picture.controls[0].command, ContinuityCommand::leaveOnHandheld);
    EXPECT_TRUE(picture.controls[0].isEnabled);
    EXPECT_TRUE(picture.showsPanel());

    // Selecting the owner itself.
    const auto selectedOwner = DeviceOwnership::picture({other, owner}, 2);
    // When owner and selected are the same device the two roles merge into one: the ownership line
    // mentions both, but the badge keeps the session wording.
    EXPECT_EQ(selectedOwner.rows[0].role, DeviceDockRole::sessionOwnerAndSelected);
    EXPECT_EQ(selectedOwner.rows[0].ownershipLine, "Selected \u00B7 this PC's session");
    EXPECT_EQ(selectedOwner.rows[0].badge, "Session");
}

TEST(DeviceOwnership, WithoutAnOwnerTheFirstRowWithASummaryIsTheSubject) {
    auto selected = handheld(1, "Alpha");
    auto withGame = handheld(2, "Beta");
    withGame.stored = snapshot(2, onHandheld);
    const auto picture = DeviceOwnership::picture({selected, withGame}, 1);
    EXPECT_EQ(picture.rows[0].id, 1);  // selected band before listed
    EXPECT_EQ(picture.rows[0].ownershipLine, "Selected");
    // The selected row comes first but has no summary, so the subject moves on to device 2. Its
    // stored handheld status is also what yields the pickup control.
    EXPECT_EQ(picture.subjectDeviceID, 2);
    ASSERT_EQ(picture.controls.size(), 1u);
    EXPECT_EQ(picture.controls[0].command, ContinuityCommand::pickup);
    EXPECT_TRUE(picture.controls[0].isEnabled);
}

TEST(DeviceOwnership, SummaryRowsOrderByTimeThenNamesByNumberThenId) {
    auto at = [](int64_t id, std::string name, std::optional<WallTime> when) {
        auto input = handheld(id, std::move(name));
        if (when) input.stored = snapshot(id, onHandheld, *when);
        return input;
    };
    // band 3: newer first, equal times by name.
    auto picture = DeviceOwnership::picture(
        {at(1, "Zed", t0), at(2, "Old", t0 - seconds{60}), at(3, "Mid", t0), at(5, "New", t0 + seconds{1})},
        std::nullopt);
    // Device 5 is one second newer, so it leads. Devices 3 and 1 share a time and fall back to
    // their names, Mid before Zed, and device 2 is a minute older and ends last, ahead of neither
    // despite its name.
    EXPECT_EQ(order(picture), (std::vector<int64_t>{5, 3, 1, 2}));

    // Names: numbers by value, case ignored; identical names by id.
    picture = DeviceOwnership::picture({handheld(9, "pocket 10"), handheld(8, "Pocket 2"), handheld(3, "Pocket 2"),
                                        handheld(1, "Pocket 1")},
                                       std::nullopt);
    // Comparing digits as characters would put 10 before 2; by value it comes last. The two
    // identical names are passed as 8 then 3 and come out as 3 then 8, so the id breaks the tie,
    // not the input order.
    EXPECT_EQ(order(picture), (std::vector<int64_t>{1, 3, 8, 9}));
}

TEST(DeviceOwnership, ASummaryRowWithATimeComesBeforeOneWithout) {
    // A status with a summary but no stored snapshot: not armed, only projected.
    auto projected = handheld(1, "Aardvark");
    // Both flags are needed for a failed phase to project anything; without either one this row
    // would have no summary and would not test the missing time.
    projected.projection = SessionContinuityFacts{.phase = Phase::failed, .armed = true, .failedAfterStreaming = true};
    auto timed = handheld(2, "Zebra");
    timed.stored = snapshot(2, onHandheld);
    // The armed failure projects a dropped stream: it is the subject's band 3 peer, not an owner.
    const auto picture = DeviceOwnership::picture({projected, timed}, std::nullopt);
    EXPECT_EQ(picture.claims, SessionClaims{});
    // By name Aardvark would come first, so this order proves that having a snapshot time is
    // checked before names are.
    EXPECT_EQ(order(picture), (std::vector<int64_t>{2, 1}));
    EXPECT_TRUE(picture.rows[1].needsAttention);
    EXPECT_EQ(picture.rows[1].dock.continuitySummary, "Stream dropped. The game is still running on the handheld.");
}

TEST(DeviceOwnership, ArmedSessionsShowTheSessionsOwnView) {
    auto input = handheld(1, "Pocket");
    input.stored = snapshot(1, onHandheld);
    input.projection = SessionContinuityFacts{.phase = Phase::streaming, .armed = true, .deviceID = 1, .gameID = 55};
    auto resolved = resolve(input);
    // The snapshot says the handheld screen, but the armed streaming session wins: status, detail
    // and game id all come from the projection, so the id is 55 and not the stored 101.
    EXPECT_EQ(resolved.status, onThisPC);
    EXPECT_EQ(resolved.detail, "Reported by this PC's session. The handheld has not been re-checked.");
    EXPECT_EQ(resolved.gameID, 55);
    EXPECT_TRUE(resolved.claimsMac);
    const auto picture = DeviceOwnership::picture({input}, std::nullopt);
    ASSERT_EQ(picture.controls.size(), 2u);  // leave and quit, both enabled
    EXPECT_TRUE(picture.controls[0].isEnabled && picture.controls[1].isEnabled);

    // The session stays armed but a finished phase projects nothing. The status becomes empty
    // rather than returning to the stored one, while detail and game id do fall back to the
    // snapshot, even though the projection still carries 55.
    input.projection->phase = Phase::finished;
    resolved = resolve(input);
    EXPECT_EQ(resolved.status, ContinuityStatus{});
    EXPECT_FALSE(resolved.claimsMac);
    EXPECT_EQ(resolved.detail, "stored detail");
    EXPECT_EQ(resolved.gameID, 101);
    // A stored failed transfer is the exception: it is still shown under an armed session that
    // projects nothing, so the failure does not vanish from view.
    input.stored = snapshot(1, {Res::physicalDisplay, L::alive, S::down, R::transferFailedGameOnPhysical, T::failed});
    EXPECT_EQ(resolve(input).status, input.stored->status());
}

TEST(DeviceOwnership, PanelVisibility) {
    // A session being prepared (not armed): it claims the PC, but nothing is checked or offered.
    auto preparing = handheld(1, "Pocket");
    preparing.projection = SessionContinuityFacts{.phase = Phase::preparing, .armed = false};
    auto picture = DeviceOwnership::picture({preparing}, std::nullopt);
    // A location exists because the preparing session claims this PC, yet the panel stays hidden:
    // having a location is not enough without a checked summary, a detail or a control.
    ASSERT_TRUE(picture.location.has_value());
    EXPECT_EQ(picture.location->summary, "Not checked.");
    EXPECT_EQ(picture.location->detail, std::nullopt);
    EXPECT_TRUE(picture.controls.empty());
    EXPECT_FALSE(picture.showsPanel());

    // The same with a stored unchecked handheld-screen status: one (disabled) control shows the panel.
    preparing.stored = snapshot(1, {Res::physicalDisplay, L::unknown, S::down, R::none, T::idle});
    // Removing the detail leaves the single control as the only reason for the panel to appear;
    // with the helper's stored text the check would prove less.
    preparing.stored->detail.reset();
    picture = DeviceOwnership::picture({preparing}, std::nullopt);
    ASSERT_TRUE(picture.location.has_value());
    EXPECT_EQ(picture.location->summary, "Not checked.");
    ASSERT_EQ(picture.controls.size(), 1u);
    EXPECT_FALSE(picture.controls[0].isEnabled);
    EXPECT_TRUE(picture.showsPanel());

    // Armed: the session's detail alone shows it.
    preparing.stored.reset();
    preparing.projection->armed = true;
    picture = DeviceOwnership::picture({preparing}, std::nullopt);
    EXPECT_EQ(picture.location->detail, "Starting a session. This is not a move between screens.");
    EXPECT_TRUE(picture.showsPanel());
}

TEST(DeviceOwnership, InterruptedSessionSnapshot) {
    const WallTime now = t0 + hours{1};
    const std::string detail = "Vantle quit during a session. The game was not re-checked on the device.";

    auto fresh = snapshotForInterruptedSession(1, 9, "/a.gba", std::nullopt, now);
    // Without an earlier snapshot there is nothing to carry over, so the task, process and display
    // ids stay empty, and the device, game, path and time come from the arguments.
    EXPECT_EQ(fresh, (ContinuitySnapshot{1, 9, Res::unknown, L::unknown, S::dropped, R::streamDroppedGameAlive, T::idle,
                                         std::nullopt, std::nullopt, std::nullopt, "/a.gba", detail, now}));

    // A recorded transfer failure says more than a generic interruption, so the existing snapshot
    // must come back untouched, including its old time and its game id 101 instead of the 9 passed
    // in.
    for (auto failure : {R::transferFailedGameOnPhysical, R::transferFailedGameOnVirtual, R::transferFailedLocationUnknown}) {
        const auto existing = snapshot(1, {Res::unknown, L::unknown, S::down, failure, T::failed});
        EXPECT_EQ(snapshotForInterruptedSession(1, 9, "/a.gba", existing, now), existing);
    }
    // A move that was still under way can no longer finish and is recorded as failed, while a
    // completed one simply settles back to idle.
    for (auto [phase, expected] : {std::pair{T::observing, T::failed}, std::pair{T::moving, T::failed},
                                   std::pair{T::verifying, T::failed}, std::pair{T::succeeded, T::idle}}) {
        const auto existing = snapshot(1, {Res::transferring, L::alive, S::live, R::none, phase});
        const auto result = snapshotForInterruptedSession(1, 9, std::nullopt, existing, now);
        EXPECT_EQ(result.transfer, expected);
        EXPECT_EQ(result.romPath, "/rom");  // falls back to the existing path
        EXPECT_EQ(result.taskID, 41);
        EXPECT_EQ(result.displayID, 7);
        // The game id argument replaces the stored 101, unlike the path, which keeps its stored
        // value because no new one was given.
        EXPECT_EQ(result.gameID, 9);
        EXPECT_EQ(result.detail, detail);
    }
}

TEST(DeviceOwnership, StaleClaimOfThisPC) {
    const WallTime now = t0 + hours{1};
    struct Case {
        const char* label;
        ContinuityStatus status;
        bool open;
        bool corrected;
    };
    // An open session is never corrected, and neither is a status that already records a dropped
    // stream or a failed transfer. Otherwise any one sign of a PC session is enough: a live
    // stream, quitting, residence on this PC or a move in progress. The handheld-screen row with
    // its stream down shows none of these and is left alone.
    const Case cases[] = {
        {"open session", onThisPC, true, false},
        {"stream dropped already", {Res::virtualDisplay, L::alive, S::dropped, R::streamDroppedGameAlive, T::idle}, false, false},
        {"transfer failure", {Res::virtualDisplay, L::alive, S::live, R::transferFailedGameOnVirtual, T::failed}, false, false},
        {"on the handheld screen, stream down", onHandheld, false, false},
        {"stream live", {Res::physicalDisplay, L::alive, S::live, R::none, T::idle}, false, true},
        {"quitting", {Res::unknown, L::unknown, S::down, R::quitInProgress, T::idle}, false, true},
        {"on this PC", onThisPC, false, true},
        {"moving", {Res::transferring, L::alive, S::down, R::none, T::moving}, false, true},
    };
    for (const auto& c : cases) {
        const auto stored = snapshot(4, c.status);
        const auto result = reconcileStored(stored, c.open, now);
        ASSERT_EQ(result.has_value(), c.corrected) << c.label;
        if (!result) continue;
        // Starting from a copy and overriding only the changed fields makes the comparison also
        // prove that the ids, task, process, display and path are kept.
        auto expected = stored;
        expected.residence = Res::unknown;
        expected.liveness = L::unknown;
        expected.stream = S::dropped;
        expected.recovery = R::streamDroppedGameAlive;
        expected.transfer = T::idle;
        expected.detail = "The PC session ended without a device check. The game was not stopped by that ending.";
        expected.updatedAt = now;
        EXPECT_EQ(*result, expected) << c.label;
    }
}
