/*
 * Checks which session commands a handheld is offered for a given status, what reason a disabled
 * one shows, and what a request for one answers. The tables feed hand-built statuses and ownership
 * claims to controls() and request(), and ask about handheld 5 throughout, with 9 as the other
 * claimant. offered() reduces the controls to command and reason, so a whole list, order included,
 * is compared at once. The request table uses the same constants, which ties the message of a
 * refusal to the reason shown on the control.
 */
#include <gtest/gtest.h>

#include "ContinuityTestNames.hpp"

#include "VantleModels/ContinuityControls.hpp"

using namespace vantle;
using namespace vantle::DeviceOwnership;

namespace {

using namespace continuity_test_names;
using C = ContinuityCommand;

// Used by both tables, because the same sentence is the reason on a disabled control and the
// message of a refused request.
const char* const ambiguousReason = "Session ownership is unclear. Vantle won't move a game until one session is clear.";

// A control without its title and help, which have their own test. A command that is hidden is
// missing from the list, while a disabled one is listed with its reason.
struct Offered {
    C command;
    std::optional<std::string> reason;  // absent: enabled
    // The defaulted comparison lets vectors of these be compared directly, with the reason text
    // matched exactly.
    bool operator==(const Offered&) const = default;
};

// Runs controls() for handheld 5 and keeps the order of its result, so the expected lists in the
// table must be written in that order too.
std::vector<Offered> offered(const ContinuityStatus& status, const SessionClaims& claims, bool armed,
                             std::optional<std::string> owner = std::nullopt) {
    std::vector<Offered> result;
    for (const auto& control : controls(status, 5, claims, armed, owner)) {
        // Offered has no field for isEnabled, so its agreement with the reason is checked here,
        // for each control that a table row produces.
        EXPECT_EQ(control.isEnabled, !control.unavailableReason.has_value());
        result.push_back({control.command, control.unavailableReason});
    }
    return result;
}

// The four ownership cases as handheld 5 sees them: no owner, itself, handheld 9, and both
// claiming at once. In the last one only ambiguousIDs is set, so there is no single owner to read.
const SessionClaims nobody{};
const SessionClaims ownedHere{.macOwnerID = 5};
const SessionClaims ownedElsewhere{.macOwnerID = 9};
const SessionClaims conflict{.ambiguousIDs = {5, 9}};

// Neither the screen nor the game's state is known here, so a pick up is shown but disabled, and
// recover is the way forward.
const ContinuityStatus interrupted{Res::unknown, L::unknown, S::dropped, R::streamDroppedGameAlive, T::idle};
// The plain good case. Neither pick up nor recover is offered for it, so rows built on it show how
// ownership and the armed flag affect leave and quit.
const ContinuityStatus streaming{Res::virtualDisplay, L::resumed, S::live, R::none, T::idle};

}  // namespace

// The status is an unusual mix, a live stream with an unknown screen and a failed transfer, chosen
// so that all four controls are listed together and their texts can be read from one result.
TEST(ContinuityControls, TitlesAndHelpTexts) {
    const auto all = controls(ContinuityStatus{Res::unknown, L::alive, S::live, R::none, T::failed}, 5, ownedHere, true,
                              "Pocket");
    // ASSERT stops the test here, because the loop below indexes four elements and would read past
    // the end of a shorter list.
    ASSERT_EQ(all.size(), 4u);
    const std::tuple<C, const char*, const char*> texts[] = {
        {C::pickup, "Pick Up", "Move the game that's already running onto this PC. Does not launch a second copy."},
        {C::leaveOnHandheld, "Leave on Handheld",
         "Request a same-game move back to the handheld. This does not quit or relaunch it."},
        {C::quitSession, "Quit Session", "Quit the session. This is not a move between screens."},
        {C::recover, "Recover", "Look for the same game where it is. Does not launch a second copy."},
    };
    // Comparing by index also fixes the order of the controls: pick up, leave, quit, recover.
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(all[i].command, std::get<0>(texts[i]));
        EXPECT_EQ(all[i].title, std::get<1>(texts[i]));
        EXPECT_EQ(all[i].help, std::get<2>(texts[i]));
    }
}

// In the expected lists, empty braces in place of a reason mean the control is enabled, and an
// empty list means nothing is offered at all.
TEST(ContinuityControls, OfferedControlsAndReasons) {
    // Pick up and leave share this sentence while a transfer is under way. Quit and recover have
    // wordings of their own, which is why those are spelled out in the "moving blocks everything"
    // row.
    const std::string moveInProgress = "A move is already in progress. The game stays running.";
    struct Case {
        const char* label;
        ContinuityStatus status;
        SessionClaims claims;
        bool armed;
        // The owner's display name, which goes into reasons such as "A session is already on Odin
        // 2." When it is absent the text says "another handheld" instead.
        std::optional<std::string> owner;
        std::vector<Offered> expected;
    };
    // Neighbouring rows often differ in one input. Quit is listed in armed rows only, and not
    // while a quit is in progress. The phase observing disables leave but not quit, while moving
    // disables both. Two claimants replace the reason on each listed control but do not bring in a
    // pick up that the status would not list.
    const Case cases[] = {
        {"nothing known", {}, nobody, false, {}, {}},
        {"nothing known, armed", {}, ownedHere, true, {}, {{C::quitSession, {}}}},
        {"alive on the handheld", onHandheld, nobody, false, {}, {{C::pickup, {}}}},
        {"not running on the handheld", {Res::physicalDisplay, L::notRunning, S::down, R::none, T::idle}, nobody, false,
         {}, {{C::pickup, "The game isn't running where it can be picked up."}}},
        {"interrupted session", interrupted, nobody, false, {},
         {{C::pickup, "The screen hasn't been checked. Recover before moving the game."}, {C::recover, {}}}},
        {"quitting hides pick up, leave and quit", {Res::virtualDisplay, L::resumed, S::dropped, R::quitInProgress, T::idle},
         ownedHere, true, "Pocket", {{C::recover, "The session is quitting and saving."}}},
        {"quitting without another recover condition", {Res::virtualDisplay, L::resumed, S::live, R::quitInProgress, T::idle},
         ownedHere, true, "Pocket", {}},
        {"streaming for the owner", streaming, ownedHere, true, "Pocket",
         {{C::leaveOnHandheld, {}}, {C::quitSession, {}}}},
        {"streaming, another handheld owns", streaming, ownedElsewhere, false, "Odin",
         {{C::leaveOnHandheld, "Leave sends this PC's session back. The session is on Odin."}}},
        {"streaming, nobody owns", streaming, nobody, false, {},
         {{C::leaveOnHandheld, "Leave sends this PC's session back. This handheld doesn't have it."}}},
        {"live stream with a dropped-stream recovery", {Res::virtualDisplay, L::resumed, S::live, R::streamDroppedGameAlive, T::idle},
         ownedHere, true, "Pocket",
         {{C::pickup, "The screen hasn't been checked. Recover before moving the game."},
          {C::leaveOnHandheld, "The stream dropped. Recover before trying to leave the game."},
          {C::quitSession, {}},
          {C::recover, {}}}},
        {"live virtual display, game not responding", {Res::virtualDisplay, L::unresponsive, S::live, R::none, T::idle},
         ownedHere, true, "Pocket", {{C::leaveOnHandheld, "The game can't be moved back from here."}, {C::quitSession, {}}}},
        {"live stream but the game is elsewhere", {Res::physicalDisplay, L::alive, S::live, R::none, T::idle}, ownedHere,
         false, "Pocket", {{C::pickup, {}}, {C::leaveOnHandheld, "The game isn't on this PC's virtual display."}}},
        {"transfer failed on the virtual display", {Res::virtualDisplay, L::alive, S::starting, R::transferFailedGameOnVirtual, T::failed},
         ownedHere, true, "Pocket",
         {{C::leaveOnHandheld, "The stream isn't live. The game was not moved."}, {C::quitSession, {}}, {C::recover, {}}}},
        {"observing blocks moves but not quitting", {Res::virtualDisplay, L::resumed, S::live, R::none, T::observing},
         ownedHere, true, "Pocket", {{C::leaveOnHandheld, moveInProgress}, {C::quitSession, {}}}},
        {"moving blocks everything", {Res::transferring, L::alive, S::dropped, R::none, T::moving}, ownedHere, true,
         "Pocket",
         {{C::leaveOnHandheld, moveInProgress},
          {C::quitSession, "A move is in progress. The game stays running."},
          {C::recover, "Already checking where the game is."}}},
        {"observing a handheld game", {Res::physicalDisplay, L::alive, S::down, R::none, T::observing}, nobody, false, {},
         {{C::pickup, moveInProgress}}},
        {"moving, not owned here", {Res::transferring, L::alive, S::down, R::none, T::verifying}, nobody, false, {},
         {{C::leaveOnHandheld, moveInProgress}}},
        {"pick up while another handheld owns", onHandheld, ownedElsewhere, false, "Odin 2",
         {{C::pickup, "A session is already on Odin 2. One session on this PC at a time."}}},
        {"pick up while an unnamed handheld owns", onHandheld, ownedElsewhere, false, {},
         {{C::pickup, "A session is already on another handheld. One session on this PC at a time."}}},
        {"two claimants", {Res::virtualDisplay, L::resumed, S::dropped, R::none, T::idle}, conflict, true, {},
         {{C::leaveOnHandheld, ambiguousReason}, {C::quitSession, ambiguousReason}, {C::recover, ambiguousReason}}},
    };
    // The label is printed on failure, since the compared lists do not show which status produced
    // them.
    for (const auto& c : cases) EXPECT_EQ(offered(c.status, c.claims, c.armed, c.owner), c.expected) << c.label;
}

// A request is judged on the same inputs as the controls. It is accepted with a text for its
// command, refused with the reason its control shows, or refused with a general text when the
// control is not offered.
TEST(ContinuityControls, Requests) {
    struct Case {
        const char* label;
        C command;
        ContinuityStatus status;
        SessionClaims claims;
        bool armed;
        bool accepted;
        std::string message;
    };
    // "not offered" repeats "enabled quit" with armed set to false, so that flag alone turns the
    // answer. The last row has an empty status that would list nothing, yet it gets the ambiguity
    // text, so a conflict is looked at before the question of what is offered.
    const Case cases[] = {
        {"enabled quit", C::quitSession, streaming, ownedHere, true, true, "Quit requested. This does not move the game."},
        {"enabled leave", C::leaveOnHandheld, streaming, ownedHere, true, true,
         "Leave requested. The game stays on this PC's virtual display until the session moves it back. It will not "
         "be quit and relaunched from here."},
        {"enabled pick up", C::pickup, onHandheld, nobody, false, true,
         "Pickup requested. The game stays on the handheld until the session moves it."},
        {"enabled recover", C::recover, interrupted, nobody, false, true,
         "Recover requested. Vantle will look for the same game and will not launch a second copy."},
        {"not offered", C::quitSession, streaming, ownedHere, false, false, "That isn't available for this handheld."},
        {"disabled", C::pickup, interrupted, nobody, false, false,
         "The screen hasn't been checked. Recover before moving the game."},
        {"conflict refuses even what is not offered", C::pickup, ContinuityStatus{}, conflict, false, false,
         ambiguousReason},
    };
    for (const auto& c : cases) {
        const auto receipt = request(c.command, 5, c.status, c.claims, c.armed, "Pocket");
        // The whole receipt is compared, so a refusal must also carry back the command and the
        // handheld id it was asked for.
        EXPECT_EQ(receipt, (ContinuityCommandReceipt{c.command, 5, c.accepted, c.message})) << c.label;
    }
}
