// The inspector's decisions as tables: shown game, play control, attention items with their buttons
// and fact rows.
#include "ModelFixtures.hpp"

#include "Library/HomeModel.hpp"
#include "Library/InspectorModel.hpp"
#include "Library/PlayAvailability.hpp"
#include "VantleController/SessionCoordinator.hpp"
#include "VantleSupport/Preferences.hpp"

#include <gtest/gtest.h>

using namespace vantle;
using namespace vantle::app;
using namespace vantle::testing;
using Button = InspectorModel::Button;

namespace {

// Checks the decisions InspectorModel makes from a LibraryState: which game is shown, what the
// play control offers, which attention items appear with which buttons, and the text of the fact
// rows. Tests start from a fresh library() fixture, change a few fields, call static functions of
// the model and compare plain values, so no window or device is involved. Two tests hold the model
// to its neighbours: enablement must match HomeModel's hero, and the refusal text must match what
// SessionCoordinator answers. The larger tests are tables whose rows are arranged onto their own
// state, with the row name printed on failure.
std::vector<std::string> titles(const std::vector<Button>& buttons) {
    std::vector<std::string> out;
    for (const auto& b : buttons) out.push_back(b.title);
    return out;
}

// Keeps the items' order, so comparing against a list of ids checks the order in which items
// appear as well as which ones do.
std::vector<std::string> ids(const std::vector<InspectorModel::AttentionItem>& items) {
    std::vector<std::string> out;
    for (const auto& i : items) out.push_back(i.id);
    return out;
}

}  // namespace

TEST(InspectorModel, ShownGameFollowsLibraryOrderAndFallsBackOnHome) {
    LibraryState s = library();
    s.games = {game(1, "One"), game(2, "Two"), game(3, "Three")};
    // The selection names 3 before 2, yet "Two" is expected because it comes first in games:
    // selection order plays no part.
    s.selection = {3, 2};
    EXPECT_EQ(InspectorModel::shownGame(s, false)->displayName, "Two");
    s.selection = {};
    s.continueGame = game(3, "Three");
    EXPECT_EQ(InspectorModel::shownGame(s, true)->displayName, "Three");
    // The fallback to the continue game applies only when the second argument is true; with false,
    // an empty selection shows nothing.
    EXPECT_FALSE(InspectorModel::shownGame(s, false));
    // Id 99 matches no entry in games, so the result must be the same as for an empty selection,
    // with and without the fallback.
    s.selection = {99};
    EXPECT_EQ(InspectorModel::shownGame(s, true)->displayName, "Three") << "a selection the library no longer holds";
    EXPECT_FALSE(InspectorModel::shownGame(s, false));
    s.selection = {};
    s.continueGame.reset();
    EXPECT_FALSE(InspectorModel::shownGame(s, true)) << "the empty state";
    // No game to continue, but played ones: the hero's game, the most recently played.
    s.libraryGames = {played(game(1, "One"), 100), played(game(2, "Two"), 200), game(3, "Three")};
    // Play dates decide here, not library order: "Two" was played at 200 and "One" at 100, so the
    // later entry wins.
    EXPECT_EQ(InspectorModel::shownGame(s, true)->displayName, "Two");
    // A game running on the handheld outranks play dates, so "Three" now beats "Two" even though
    // its entry was given no play date here.
    s.handheldNowPlaying = LibraryState::RunningGame{game(3, "Three"), s.devices[0]};
    EXPECT_EQ(InspectorModel::shownGame(s, true)->displayName, "Three") << "the game the handheld runs";
}

// The rows pin an order of precedence. A game running on its handheld gives pickup, even while it
// also streams here; next comes playingHere, then checking, then plain play. A busy session takes
// the place of checking, and its help text wins over the one for an offline handheld.
TEST(InspectorModel, PlayControlBySituation) {
    const Game g = game(7, "Metroid Fusion");
    struct Case {
        const char* name;
        SessionState state;
        // Inputs for one row: armed sets hasArmedSession, running puts this game in
        // handheldNowPlaying, and currentIsThis chooses whether the session's current game is this
        // one or an unrelated game 99.
        bool armed, running, pickupStarting, currentIsThis;
        InspectorModel::PlaySituation situation;
        std::vector<std::string> titles;
        bool enabled;
        // Expected help of the first button only. It is filled for enabled buttons too, where it
        // describes the action instead of the reason for a block.
        std::string help;
        bool offline = false;  // adb does not list the handheld
        bool checking = false;  // the handheld has not said yet what it runs
    };
    using P = InspectorModel::PlaySituation;
    const Case cases[] = {
        {"play", SessionState::idle(), false, false, false, false, P::play, {"Play on PC"}, true,
         "Play Metroid Fusion on this PC"},
        {"armed after failure", SessionState::failed("x"), true, false, false, false, P::play, {"Play on PC"}, false,
         "A session is already running"},
        {"another game streams", SessionState::streaming(), false, false, false, false, P::play, {"Play on PC"}, false,
         "A session is already running"},
        {"streaming this", SessionState::streaming(), false, false, false, true, P::playingHere,
         {"Return to Handheld", "Quit Session"}, true, ""},
        {"pick-up beats playing here", SessionState::streaming(), false, true, false, true, P::pickup, {"Play on PC"},
         false, "Move the running game to the PC without restarting it"},
        {"pick-up starting", SessionState::idle(), false, true, true, false, P::pickup, {"Play on PC"}, false,
         "Move the running game to the PC without restarting it"},
        {"pick-up", SessionState::idle(), false, true, false, false, P::pickup, {"Play on PC"}, true,
         "Move the running game to the PC without restarting it"},
        {"handheld offline", SessionState::idle(), false, false, false, false, P::play, {"Play on PC"}, false,
         "Reconnect the handheld to play", true},
        {"offline while a session is busy", SessionState::streaming(), false, false, false, false, P::play, {"Play on PC"},
         false, "A session is already running", true},
        {"handheld being checked", SessionState::idle(), false, false, false, false, P::checking, {"Play on PC"}, true,
         "Checking Pocket\u2026 If Metroid Fusion is running there, Play moves it to this PC instead of starting it again.",
         false, true},
        {"the check answered: it runs there", SessionState::idle(), false, true, false, false, P::pickup, {"Play on PC"},
         true, "Move the running game to the PC without restarting it", false, true},
        {"checked while a session is busy", SessionState::streaming(), false, false, false, false, P::play, {"Play on PC"},
         false, "A session is already running", false, true},
        {"checked while this game streams here", SessionState::streaming(), false, false, false, true, P::playingHere,
         {"Return to Handheld", "Quit Session"}, true, "", false, true},
    };
    for (const auto& c : cases) {
        LibraryState s = library();
        s.state = c.state;
        s.hasArmedSession = c.armed;
        s.pickupStarting = c.pickupStarting;
        // A current game is set in every row, including the idle ones, so a leftover current game
        // without a stream must not turn the control into playingHere.
        s.currentGame = c.currentIsThis ? g : game(99, "Other");
        if (c.running) s.handheldNowPlaying = LibraryState::RunningGame{g, s.devices[0]};
        if (c.offline) s.adbStates.clear();
        // The check is recorded per handheld, not per game, which is why the game's deviceID goes
        // in here.
        if (c.checking) s.handheldsBeingChecked = {g.deviceID};
        const auto control = InspectorModel::playControl(s, g, true);
        EXPECT_EQ(control.situation, c.situation) << c.name;
        EXPECT_EQ(titles(control.buttons), c.titles) << c.name;
        EXPECT_EQ(control.buttons[0].enabled, c.enabled) << c.name;
        EXPECT_EQ(control.buttons[0].help, c.help) << c.name;
        const auto checked = InspectorModel::checkedHandheld(s, g);
        // The handheld counts as being checked only when the control itself says checking. In the
        // row where the answer has arrived, the id is still in handheldsBeingChecked, yet no
        // handheld may be returned because pickup has taken over.
        EXPECT_EQ(checked.has_value(), c.situation == P::checking) << c.name;
    }
}

// Walks through 12 combinations of busy, status and listed. Just one of them enables the button:
// not busy, listed, and with status device.
TEST(InspectorModel, ThePlayButtonIsEnabledExactlyWhenTheHerosIs) {
    const Game g = played(game(7, "Metroid Fusion"), 1000);
    for (const bool busy : {false, true}) {
        for (const auto status : {ADBDeviceStatus::device, ADBDeviceStatus::offline, ADBDeviceStatus::unauthorized}) {
            for (const bool listed : {true, false}) {
                LibraryState s = library();
                s.hasArmedSession = busy;
                // An unlisted handheld is an empty list, so the status has no effect in those
                // rounds and the result must be unreachable for all three values.
                s.adbStates = listed ? std::vector<ADBDeviceState>{{"SER1", status}} : std::vector<ADBDeviceState>{};
                const bool reachable = PlayAvailability::reachable(s, g);
                EXPECT_EQ(reachable, listed && status == ADBDeviceStatus::device);
                // The hero is handed the reachability, whereas playControl works it out from the
                // state. The two paths must still agree, or the same game could be playable in one
                // place and blocked in the other.
                const auto hero = HomeModel::heroCopy(s, g, false, reachable);
                const auto control = InspectorModel::playControl(s, g, false);
                // Stops the test if another situation comes back, since the button comparisons
                // below only make sense for the plain play control.
                ASSERT_EQ(control.situation, InspectorModel::PlaySituation::play);
                EXPECT_EQ(control.buttons[0].enabled, hero.primary.enabled) << "busy " << busy << ", reachable " << reachable;
                EXPECT_EQ(hero.menuPlayEnabled, hero.primary.enabled);
                EXPECT_EQ(control.buttons[0].enabled, !busy && reachable);
            }
        }
    }
}

TEST(InspectorModel, AnIDLessGameNeverShowsQuitSessionOrAStreamDrop) {
    Game noID = game(1, "Homebrew");
    // Both the shown game and the current game then have an empty id. Two empty optionals compare
    // equal, so a bare comparison of ids would take them for the same game; the model has to
    // require an id first.
    noID.id.reset();
    LibraryState s = library();
    s.state = SessionState::streaming();
    s.currentGame = noID;
    EXPECT_FALSE(InspectorModel::isPlayingThis(s, noID));
    EXPECT_EQ(InspectorModel::playControl(s, noID, true).situation, InspectorModel::PlaySituation::play);
    s.state = SessionState::failed("dropped");
    // Armed plus failed with this as the current game is what raises streamDropped for a game that
    // has an id; without one the list must stay empty.
    s.hasArmedSession = true;
    EXPECT_TRUE(InspectorModel::attentionItems(s, noID).empty());
}

TEST(InspectorModel, ProminenceFollowsTheHeroGame) {
    LibraryState s = library();
    const Game a = played(game(1, "A"), 100);
    const Game b = played(game(2, "B"), 100);
    s.libraryGames = {a, b};
    EXPECT_EQ(InspectorModel::heroGameID(s), 1) << "equal dates: the earlier in the library";
    // The hero's own game is not prominent in the inspector, while another game is. Passing true
    // as the third argument makes even the hero's game prominent.
    EXPECT_FALSE(InspectorModel::prominent(s, a, false));
    EXPECT_TRUE(InspectorModel::prominent(s, b, false));
    EXPECT_TRUE(InspectorModel::prominent(s, a, true));
    s.state = SessionState::streaming();
    // While streaming, the current game becomes the hero's, ahead of the tie on dates that had
    // picked game 1.
    s.currentGame = b;
    EXPECT_EQ(InspectorModel::heroGameID(s), 2);
    // currentGame still holds game 2 after this. It stops counting once the state is idle, as the
    // answer of 1 below shows.
    s.state = SessionState::idle();
    s.continueGame = game(3, "C", GameSystem::nes);
    // Excluding nes under key 1 rules out the nes continue game, so the choice falls through to
    // the played games, where game 1 wins the tie again.
    s.excludedEngines[1] = {GameSystem::nes};
    EXPECT_EQ(InspectorModel::heroGameID(s), 1) << "an excluded continue game is passed over";
}

TEST(InspectorModel, AttentionItemsAndTheirButtons) {
    Game g = game(7, "Metroid Fusion");
    struct Case {
        const char* name;
        // Changes the row's state and its own copy of the shown game before the model is asked.
        std::function<void(LibraryState&, Game&)> arrange;
        std::vector<std::string> ids;
        // One inner list per expected item, in the same order as ids. An inner empty list means
        // the item appears without buttons, which differs from no item at all.
        std::vector<std::vector<std::string>> buttons;
    };
    // Sets the three conditions a dropped stream needs together: an armed session, this game as
    // the current one, and a failed state. Other rows call it and then undo one condition to show
    // that the item goes away or changes.
    const auto drop = [](LibraryState& s, Game& game) {
        s.hasArmedSession = true;
        s.currentGame = game;
        s.state = SessionState::failed("lost");
    };
    const auto offline = [](LibraryState& s, Game&) { s.adbStates = {{"SER1", ADBDeviceStatus::offline}}; };
    // Items come in a fixed order: the dropped stream, then the offline handheld, then the trouble
    // with the game itself. A missing ROM hides a missing recipe: the connected row clears
    // launchRecipeID too and still expects romMissing alone. Game trouble shows only if the game
    // is in needsAttention; missingSince by itself raises nothing.
    const Case cases[] = {
        {"nothing", [](LibraryState&, Game&) {}, {}, {}},
        {"dropped stream", drop, {"streamDropped"}, {{"Reattach", "Quit"}}},
        {"armed but streaming", [&](LibraryState& s, Game& game) { drop(s, game); s.state = SessionState::streaming(); }, {}, {}},
        // A quit waiting for a silent handheld: nothing dropped, nothing to reattach.
        {"quit waiting for the handheld",
         [&](LibraryState& s, Game& game) { drop(s, game); s.state = SessionState::awaitingAnswer("Couldn't reach it"); },
         {"quitWaiting"}, {{}}},
        {"armed for another game", [&](LibraryState& s, Game& game) { drop(s, game); s.currentGame = vantle::testing::game(99, "Other"); }, {}, {}},
        {"offline", offline, {"deviceOffline|1"}, {{"Reconnect"}}},
        {"dropped and offline", [&](LibraryState& s, Game& game) { drop(s, game); offline(s, game); },
         {"streamDropped", "deviceOffline|1"}, {{"Reattach", "Quit"}, {"Reconnect"}}},
        {"handheld not stored", [](LibraryState& s, Game&) { s.devices.clear(); s.adbStates.clear(); }, {}, {}},
        {"rom missing, connected", [](LibraryState& s, Game& game) { game.missingSince = at(5); game.launchRecipeID.reset(); s.needsAttention = {game}; },
         {"romMissing"}, {{"Sync Now"}}},
        {"rom missing, unauthorized",
         [](LibraryState& s, Game& game) {
             game.missingSince = at(5);
             s.needsAttention = {game};
             // An unauthorized handheld is treated like an offline one: Reconnect is offered, and
             // the ROM item loses Sync Now because nothing can be synced yet.
             s.adbStates = {{"SER1", ADBDeviceStatus::unauthorized}};
         },
         {"deviceOffline|1", "romMissing"}, {{"Reconnect"}, {}}},
        {"serial listed twice: the first decides",
         [](LibraryState& s, Game& game) {
             game.missingSince = at(5);
             s.needsAttention = {game};
             // The same serial appears first as offline and then as device. Sync Now follows the
             // first entry and is withheld, although isReachable answers true and no offline item
             // is shown.
             s.adbStates = {{"SER1", ADBDeviceStatus::offline}, {"SER1", ADBDeviceStatus::device}};
             s.isReachable = [](const Game&) { return true; };
         },
         {"romMissing"}, {{}}},
        {"no recipe", [](LibraryState& s, Game& game) { s.needsAttention = {game}; }, {"noRecipe"}, {{}}},
        {"recipe unavailable", [](LibraryState& s, Game& game) { game.launchRecipeID = 4; s.needsAttention = {game}; },
         {"recipeUnavailable"}, {{}}},
        {"not in needs attention", [](LibraryState&, Game& game) { game.missingSince = at(5); }, {}, {}},
    };
    for (const auto& c : cases) {
        LibraryState s = library();
        // Each row works on a fresh copy, so a missing ROM or a recipe set by one row can't leak
        // into the next.
        Game shown = g;
        c.arrange(s, shown);
        const auto items = InspectorModel::attentionItems(s, shown);
        EXPECT_EQ(ids(items), c.ids) << c.name;
        // While a quit waits for the handheld, the item repeats the state's own message instead of
        // a fixed text.
        if (s.state.awaitingHandheld && !items.empty()) EXPECT_EQ(items[0].message, s.state.message) << c.name;
        // Stops at the shorter list; a difference in the number of items is already reported by
        // the comparison of ids above.
        for (std::size_t i = 0; i < items.size() && i < c.buttons.size(); ++i) {
            EXPECT_EQ(titles(items[i].buttons), c.buttons[i]) << c.name;
        }
    }
}

TEST(InspectorModel, StreamDropMessageAndContinuityButtons) {
    const Game g = game(7, "Metroid Fusion");
    LibraryState s = library();
    s.hasArmedSession = true;
    s.currentGame = g;
    s.state = SessionState::failed("lost");
    DeviceOwnership::Picture picture;
    picture.subjectDeviceID = 1;
    // Only some controls end up as buttons. Pick Up and Leave are placed between Reattach and
    // Quit; Recover is left out because it is disabled, and Quit Session because the item already
    // has its own Quit.
    picture.controls = {{ContinuityCommand::pickup, "Pick Up", "Pick it up", true, std::nullopt},
                        {ContinuityCommand::quitSession, "Quit Session", "Quit", true, std::nullopt},
                        {ContinuityCommand::recover, "Recover", "Recover it", false, std::string("no")},
                        {ContinuityCommand::leaveOnHandheld, "Leave", "Leave it", true, std::nullopt}};
    // Captures picture by reference, so the edits further down reach the model on its next call
    // without setting the hook again. The picture must therefore outlive those calls.
    s.continuityPicture = [&](std::optional<int64_t>) { return picture; };

    auto dropped = InspectorModel::attentionItems(s, g).at(0);
    EXPECT_EQ(titles(dropped.buttons), (std::vector<std::string>{"Reattach", "Pick Up", "Leave", "Quit"}));
    EXPECT_EQ(dropped.buttons[0].help, "Opens the stream again. This does not move the game.");
    // Commands the coordinator refuses on this handheld are not offered as live buttons.
    EXPECT_FALSE(dropped.buttons[1].enabled);
    // The refusal replaces the control's own help, "Pick it up", and the button is disabled
    // although the picture marked it enabled.
    EXPECT_EQ(dropped.buttons[1].help, InspectorModel::handoffRefusal);
    EXPECT_EQ(dropped.message, "The stream dropped \u2014 the game may still be running on the handheld.");

    picture.location = SessionLocationView{};
    // The location's summary is used only when it speaks of this game's handheld, id 1. Changing
    // it to 2 below brings the general message back.
    picture.location->deviceID = 1;
    picture.location->summary = "Running on Pocket";
    EXPECT_EQ(InspectorModel::streamDropMessage(s, g), "Running on Pocket");
    // A summary that only says the handheld is unchecked tells the reader nothing about the drop,
    // so the general message is kept.
    picture.location->summary = DeviceOwnership::uncheckedSummary();
    EXPECT_EQ(InspectorModel::streamDropMessage(s, g), "The stream dropped \u2014 the game may still be running on the handheld.");
    picture.location->summary = "Running on Pocket";
    picture.location->deviceID = 2;
    EXPECT_EQ(InspectorModel::streamDropMessage(s, g), "The stream dropped \u2014 the game may still be running on the handheld.");
    // A conflict comes before the location: its line is shown even though the location still names
    // handheld 2.
    picture.conflictLine = "Two handhelds claim this PC's session.";
    EXPECT_EQ(InspectorModel::streamDropMessage(s, g), "Two handhelds claim this PC's session.");

    // A picture about another handheld contributes no buttons, which leaves just Reattach and
    // Quit.
    picture.subjectDeviceID = 2;
    EXPECT_EQ(titles(InspectorModel::attentionItems(s, g).at(0).buttons), (std::vector<std::string>{"Reattach", "Quit"}));
}

// Ties the text the model shows to the coordinator's real answer, so rewording one without the
// other fails here.
TEST(InspectorModel, TheRefusalShownIsTheCoordinatorsOwnAnswer) {
    SessionCoordinator coordinator(std::make_shared<InMemoryPreferences>());
    coordinator.requestContinuity(ContinuityCommand::pickup, 1);
    // The receipt is optional, so its presence is asserted before it is dereferenced.
    ASSERT_TRUE(coordinator.continuityReceipt());
    EXPECT_FALSE(coordinator.continuityReceipt()->accepted);
    EXPECT_EQ(coordinator.continuityReceipt()->message, InspectorModel::handoffRefusal);
}

TEST(InspectorModel, Fields) {
    // A fixed present keeps relative dates such as "yesterday" independent of the clock.
    const WallTime now = at(1'000'000);
    Game g = game(7, "Metroid Fusion");
    g.artworkPath = "/art/present.png";
    LibraryState s = library();
    s.deviceName = [](const Device& d) { return "Retroid " + d.displayName; };
    // Stands in for the file system: just this one path exists, so the artwork row can be tested
    // without files.
    const auto exists = [](const std::string& p) { return p == "/art/present.png"; };
    using F = InspectorModel::Field;
    using B = InspectorModel::BackupCount;
    // A default BackupCount adds no Save backups row at all, unlike a count of zero, which is
    // shown as "0" further down.
    EXPECT_EQ(InspectorModel::fields(s, g, B{}, now, exists),
              (std::vector<F>{{"Handheld", "Retroid Pocket"},
                              {"System", "GBA"},
                              {"Emulator", "Handheld player \u00b7 checked on launch"},
                              {"Last played on PC", "Never"},
                              {"PC play time", "\u2014"},
                              {"Artwork", "On device"}}));
    g.lastPlayedAt = now - std::chrono::hours(24);
    // 3660 seconds is 3600 plus 60, hence "1h 1m".
    g.totalPlaySeconds = 3660;
    g.artworkPath = "/art/deleted.png";
    g.launchRecipeID = 3;
    // With no stored device to name, the Handheld row is dropped instead of being shown empty.
    s.devices.clear();
    const auto rows = InspectorModel::fields(s, g, B{B::State::counted, 0}, now, exists);
    EXPECT_EQ(rows, (std::vector<F>{{"System", "GBA"},
                                    {"Emulator", "RetroArch mGBA"},
                                    {"Last played on PC", "yesterday"},
                                    {"PC play time", "1h 1m"},
                                    {"Artwork", "Missing"},
                                    {"Save backups", "0"}}));
    // The count is 0 here as well; the failed state alone turns it into a dash, so a failed count
    // isn't mistaken for having no backups.
    EXPECT_EQ(InspectorModel::fields(s, g, B{B::State::failed, 0}, now, exists).back(), (F{"Save backups", "\u2014"}));
}
