/*
 * Drives the player's session model through its public calls and checks its phase, its sheet, its
 * toasts and what it asks of its manager. The model makes requests through callbacks, and the
 * answers come back through separate note... and set... calls, so most cases look at the state
 * both between request and answer and after the answer. Timers and work meant for the main thread
 * sit in a manual scheduler and run when a test advances or drains it, which makes delays exact
 * and lets replies arrive late, out of order or after the model is gone. The preference store
 * outlives a model, so a second model built on it shows what was saved.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "ManualMainThreadScheduler.hpp"
#include "VantleNativeStream/PlayerSessionModel.hpp"
#include "VantleSupport/Preferences.hpp"

using namespace vantle;
using Phase = PlayerSessionModel::Phase;
using Row = PlayerSessionModel::SheetAction;
using Kind = PauseMenuAction::Kind;
using namespace std::chrono_literals;

namespace {

// A model with every manager callback recording what it was called with.
struct Harness {
    // The store and the scheduler are declared before the model and so are destroyed after it.
    // Tests that reset the model early can go on using both.
    InMemoryPreferences defaults;
    std::shared_ptr<vantle::testing::ManualMainThreadScheduler> main = std::make_shared<vantle::testing::ManualMainThreadScheduler>();
    std::unique_ptr<PlayerSessionModel> model;
    std::vector<PauseMenuAction> actions;
    std::vector<double> volumes;
    // Replies are kept rather than answered, so a test can choose when, in which order and from
    // which thread each query is answered.
    std::vector<PlayerSessionModel::SlotReply> queries;
    int resumes = 0, toggles = 0, screenshots = 0, notifications = 0;

    Harness() { make(); }

    // Replaces the model but keeps the store, the scheduler and the recorded calls, so counts
    // carry over from the earlier model. The callbacks capture this, so a Harness has to stay at
    // the address where it was built.
    void make() {
        model = std::make_unique<PlayerSessionModel>(defaults, main);
        model->onResume = [this] { ++resumes; };
        model->onTogglePause = [this] { ++toggles; };
        model->onPauseAction = [this](PauseMenuAction a) { actions.push_back(a); };
        model->onScreenshot = [this] { ++screenshots; };
        model->onVolume = [this](double v) { volumes.push_back(v); };
        model->onQuerySlots = [this](PlayerSessionModel::SlotReply reply) { queries.push_back(std::move(reply)); };
        // Counts change notifications, which lets a test tell a silent setter from one that
        // reported a change.
        model->addObserver([this] { ++notifications; });
    }

    // Reaches a phase through the model's own calls, so their side effects come along: going
    // through paused also sends a slot query.
    void bringTo(Phase phase) {
        switch (phase) {
        case Phase::playing:
            break;
        case Phase::paused:
            model->setPaused(true);
            break;
        case Phase::ending:
            // Pausing first gives the usual way into an ending, from the open sheet, although
            // beginTeardown is accepted from playing too.
            model->setPaused(true);
            model->beginTeardown();
            break;
        case Phase::handed:
            model->presentHanded();
            break;
        case Phase::ended:
            model->presentEnded("Saved and backed up.");
            break;
        }
        // A fatal assertion leaves just this helper, not the calling test, so the caller carries
        // on after a failure here.
        ASSERT_EQ(model->phase(), phase);
    }
};

// Names the phase in trace messages; the final return covers a value outside the enumeration.
const char* name(Phase p) {
    switch (p) {
    case Phase::playing: return "playing";
    case Phase::paused: return "paused";
    case Phase::ending: return "ending";
    case Phase::handed: return "handed";
    case Phase::ended: return "ended";
    }
    return "?";
}

}  // namespace

TEST(PlayerSessionModel, PhaseTransitionsFromEveryPhase) {
    struct Transition {
        const char* trigger;
        std::function<void(PlayerSessionModel&)> apply;
        // The phase after the trigger, from playing, paused, ending, handed, ended.
        std::array<Phase, 5> after;
    };
    // The order must match the columns of "after", since both are read with the same index.
    const std::array<Phase, 5> from{Phase::playing, Phase::paused, Phase::ending, Phase::handed, Phase::ended};
    // Resume and toggle leave the phase alone because they merely ask the engine; the phase
    // follows when setPaused reports the answer. An unpause during ending is ignored, while a
    // pause report or restorePaused brings the sheet back. The teardown and end-state calls are
    // accepted from each of the five phases.
    const Transition table[] = {
        // A late pause never revives a handed or ended window.
        {"setPaused(true)", [](auto& m) { m.setPaused(true); },
         {Phase::paused, Phase::paused, Phase::paused, Phase::handed, Phase::ended}},
        {"setPaused(false)", [](auto& m) { m.setPaused(false); },
         {Phase::playing, Phase::playing, Phase::ending, Phase::handed, Phase::ended}},
        {"restorePaused", [](auto& m) { m.restorePaused(); },
         {Phase::playing, Phase::paused, Phase::paused, Phase::handed, Phase::ended}},
        {"beginTeardown", [](auto& m) { m.beginTeardown(); },
         {Phase::ending, Phase::ending, Phase::ending, Phase::ending, Phase::ending}},
        {"presentHanded", [](auto& m) { m.presentHanded(); },
         {Phase::handed, Phase::handed, Phase::handed, Phase::handed, Phase::handed}},
        {"presentEnded", [](auto& m) { m.presentEnded("over"); },
         {Phase::ended, Phase::ended, Phase::ended, Phase::ended, Phase::ended}},
        {"activate on the Resume row (the engine resumes)", [](auto& m) { m.activate(); },
         {Phase::playing, Phase::paused, Phase::ending, Phase::handed, Phase::ended}},
        {"togglePause (the engine decides)", [](auto& m) { m.togglePause(); },
         {Phase::playing, Phase::paused, Phase::ending, Phase::handed, Phase::ended}},
    };
    for (const Transition& t : table) {
        for (std::size_t i = 0; i < from.size(); ++i) {
            SCOPED_TRACE(std::string(t.trigger) + " from " + name(from[i]));
            // A new model for each cell keeps a selection, line or timer from one transition out
            // of the next.
            Harness h;
            h.bringTo(from[i]);
            t.apply(*h.model);
            EXPECT_EQ(h.model->phase(), t.after[i]);
        }
    }
}

TEST(PlayerSessionModel, LeaveAndQuitRowsEndTheSessionOnlyWhilePaused) {
    for (auto [row, kind] : {std::pair{Row::leaveOnHandheld, Kind::leaveOnDevice}, std::pair{Row::saveAndQuit, Kind::quit}}) {
        Harness h;
        h.bringTo(Phase::paused);
        while (h.model->selection() != row) h.model->move(MenuEdge::down);
        // The callback is sent and the phase turns to ending within this one call, before any
        // answer from the manager.
        EXPECT_TRUE(h.model->handleControllerEdge(MenuEdge::confirm));
        EXPECT_EQ(h.model->phase(), Phase::ending);
        ASSERT_EQ(h.actions.size(), 1u);
        EXPECT_EQ(h.actions[0], PauseMenuAction::of(kind));
        // Clicking the row again while wrapping up sends nothing more.
        h.model->clickRow(row);
        EXPECT_EQ(h.actions.size(), 1u);
        // The manager calls this when the ending did not happen, and the sheet is usable again.
        h.model->restorePaused();
        EXPECT_EQ(h.model->phase(), Phase::paused);
    }
}

// The ending sheet says what is under way when the manager said so, and the general line again
// once that ending did not happen; a leave or quit chosen on the sheet says its own, on which handheld.
TEST(PlayerSessionModel, TheEndingLineSaysWhatIsUnderWayUntilThatEndingIsOver) {
    Harness h;
    EXPECT_EQ(h.model->endingLine(), PlayerSessionModel::wrappingUpLine);
    // The line is set before the teardown begins, so beginTeardown has to keep a line that is
    // already there.
    h.model->setEndingLine("Leaving the game on Retroid Pocket 5\u2026");
    h.model->beginTeardown();
    EXPECT_EQ(h.model->phase(), Phase::ending);
    EXPECT_EQ(h.model->endingLine(), "Leaving the game on Retroid Pocket 5\u2026");
    h.model->restorePaused();
    EXPECT_EQ(h.model->phase(), Phase::paused);
    // The special line goes with the ending it described; otherwise a later ending would open with
    // stale words.
    EXPECT_EQ(h.model->endingLine(), PlayerSessionModel::wrappingUpLine);
    h.model->setEndingLine("Something else under way\u2026");
    h.model->setDeviceName("Retroid Pocket 5");
    const struct {
        Row row;
        const char* line;
    } chosen[] = {{Row::leaveOnHandheld, "Leaving the game on Retroid Pocket 5\u2026"},
                  {Row::saveAndQuit, "Quitting the game on Retroid Pocket 5\u2026"}};
    for (const auto& c : chosen) {
        // The click in the first round leaves the model in ending, and a row acts just while
        // paused, so the second round needs the pause back.
        h.model->restorePaused();
        ASSERT_EQ(h.model->phase(), Phase::paused);
        h.model->clickRow(c.row);
        EXPECT_EQ(h.model->phase(), Phase::ending);
        EXPECT_EQ(h.model->endingLine(), c.line);
    }
}

TEST(PlayerSessionModel, PassiveMirrorNeverWaitsForAWrapUpThatCannotCome) {
    Harness h;
    // With session actions off, nobody would answer a leave or quit, so entering the ending phase
    // would leave the window waiting for good.
    h.model->setSessionActionsAvailable(false);
    h.bringTo(Phase::paused);
    for (Row row : {Row::leaveOnHandheld, Row::saveAndQuit, Row::reset}) {
        EXPECT_FALSE(h.model->rowEnabled(row));
        // Both ways of choosing a row are tried, the click and the selection with activate, as
        // each must refuse a disabled row. The selection can still be moved onto one.
        h.model->clickRow(row);
        while (h.model->selection() != row) h.model->move(MenuEdge::down);
        h.model->activate();
        EXPECT_EQ(h.model->phase(), Phase::paused);
        EXPECT_FALSE(h.model->resetAsk());
    }
    EXPECT_TRUE(h.actions.empty());
    EXPECT_TRUE(h.model->rowEnabled(Row::resume));
}

TEST(PlayerSessionModel, EdgeDispatchByPhase) {
    struct Case {
        Phase phase;
        MenuEdge edge;
        // What handleControllerEdge returns. It is false in the playing rows and true in the other
        // phases, even where the edge has no effect, so the result says nothing about whether an
        // action was sent.
        bool result;
        Row selection;     // after the edge, starting from resume
        int resumes;
        std::vector<PauseMenuAction> actions;
    };
    // Up from the first row wraps to reset, the last one. Menu and cancel resume from the paused
    // sheet just as confirm does. In the handed phase confirm and menu ask to resume here, but
    // cancel does not.
    const Case table[] = {
        {Phase::playing, MenuEdge::confirm, false, Row::resume, 0, {}},
        {Phase::playing, MenuEdge::down, false, Row::resume, 0, {}},
        {Phase::playing, MenuEdge::menu, false, Row::resume, 0, {}},
        {Phase::paused, MenuEdge::up, true, Row::reset, 0, {}},
        {Phase::paused, MenuEdge::left, true, Row::reset, 0, {}},
        {Phase::paused, MenuEdge::down, true, Row::leaveOnHandheld, 0, {}},
        {Phase::paused, MenuEdge::right, true, Row::leaveOnHandheld, 0, {}},
        {Phase::paused, MenuEdge::confirm, true, Row::resume, 1, {}},
        {Phase::paused, MenuEdge::menu, true, Row::resume, 1, {}},
        {Phase::paused, MenuEdge::cancel, true, Row::resume, 1, {}},
        {Phase::ending, MenuEdge::confirm, true, Row::resume, 0, {}},
        {Phase::ending, MenuEdge::cancel, true, Row::resume, 0, {}},
        {Phase::ended, MenuEdge::confirm, true, Row::resume, 0, {}},
        {Phase::ended, MenuEdge::menu, true, Row::resume, 0, {}},
        {Phase::handed, MenuEdge::confirm, true, Row::resume, 0, {PauseMenuAction::of(Kind::resumeHere)}},
        {Phase::handed, MenuEdge::menu, true, Row::resume, 0, {PauseMenuAction::of(Kind::resumeHere)}},
        {Phase::handed, MenuEdge::up, true, Row::resume, 0, {}},
        {Phase::handed, MenuEdge::cancel, true, Row::resume, 0, {}},
    };
    for (const Case& c : table) {
        SCOPED_TRACE(std::string(name(c.phase)) + " edge " + std::to_string(static_cast<int>(c.edge)));
        Harness h;
        h.bringTo(c.phase);
        EXPECT_EQ(h.model->handleControllerEdge(c.edge), c.result);
        EXPECT_EQ(h.model->selection(), c.selection);
        EXPECT_EQ(h.resumes, c.resumes);
        EXPECT_EQ(h.actions, c.actions);
        EXPECT_EQ(h.model->phase(), c.phase);  // no edge changes the phase by itself here
    }
}

TEST(PlayerSessionModel, SelectionCyclesThroughTheFourRows) {
    Harness h;
    h.bringTo(Phase::paused);
    // Starts after resume and ends on it, so the fourth step proves the wrap.
    const Row downOrder[] = {Row::leaveOnHandheld, Row::saveAndQuit, Row::reset, Row::resume};
    for (Row expected : downOrder) {
        h.model->move(MenuEdge::down);
        EXPECT_EQ(h.model->selection(), expected);
    }
    // Right and left act as down and up, so the pair cancels out.
    h.model->move(MenuEdge::right);
    h.model->move(MenuEdge::left);
    EXPECT_EQ(h.model->selection(), Row::resume);
    h.model->move(MenuEdge::confirm);  // not a direction
    EXPECT_EQ(h.model->selection(), Row::resume);
    // Live commands are not consulted for moving: the reset row is reachable without them.
    h.model->setSupportsLiveCommands(false);
    h.model->move(MenuEdge::up);
    EXPECT_EQ(h.model->selection(), Row::reset);
    // Reaching the row is allowed, but activating it without live commands opens no confirmation
    // and sends nothing.
    h.model->activate();
    EXPECT_FALSE(h.model->resetAsk());
    EXPECT_TRUE(h.actions.empty());
}

TEST(PlayerSessionModel, ResetConfirmationWalks) {
    // The confirmation opens disarmed, so a second confirm pressed by habit closes it without a
    // reset. A right press arms it first. Cancel closes one layer at a time: the confirmation,
    // then the sheet.
    struct Walk {
        const char* name;
        std::vector<MenuEdge> edges;  // after selecting the reset row
        bool resetSent;
        bool askOpen;
        int resumes;
    };
    const Walk walks[] = {
        {"confirm opens disarmed", {MenuEdge::confirm}, false, true, 0},
        {"confirm twice closes without reset", {MenuEdge::confirm, MenuEdge::confirm}, false, false, 0},
        {"confirm right confirm resets", {MenuEdge::confirm, MenuEdge::right, MenuEdge::confirm}, true, false, 0},
        {"left left confirm does not reset", {MenuEdge::confirm, MenuEdge::left, MenuEdge::left, MenuEdge::confirm}, false, false, 0},
        {"cancel closes and does not resume", {MenuEdge::confirm, MenuEdge::cancel}, false, false, 0},
        {"cancel after closing resumes", {MenuEdge::confirm, MenuEdge::cancel, MenuEdge::cancel}, false, false, 1},
    };
    for (const Walk& w : walks) {
        SCOPED_TRACE(w.name);
        Harness h;
        h.bringTo(Phase::paused);
        // One step up from resume wraps to the reset row, where each walk begins.
        h.model->move(MenuEdge::up);
        for (MenuEdge e : w.edges) h.model->handleControllerEdge(e);
        // The emptiness check must come first, since back() on an empty vector is undefined.
        const bool sent = !h.actions.empty() && h.actions.back() == PauseMenuAction::of(Kind::reset);
        EXPECT_EQ(sent, w.resetSent);
        EXPECT_EQ(h.model->resetAsk(), w.askOpen);
        EXPECT_EQ(h.resumes, w.resumes);
        EXPECT_EQ(h.model->toast() == std::optional<std::string>("Resetting game…"), w.resetSent);
        // Sending a reset doesn't unpause the model by itself; the phase waits for a report from
        // outside.
        EXPECT_EQ(h.model->phase(), Phase::paused);
    }
}

TEST(PlayerSessionModel, ResetActsOnlyWhilePausedAndTeardownClosesTheConfirmation) {
    Harness h;
    h.bringTo(Phase::paused);
    h.model->clickRow(Row::reset);
    ASSERT_TRUE(h.model->resetAsk());
    // While the confirmation is open a direction changes its armed state instead of the selected
    // row.
    h.model->move(MenuEdge::right);
    ASSERT_TRUE(h.model->resetConfirmArmed());
    h.model->beginTeardown();  // a quit from elsewhere while the confirmation is open
    EXPECT_FALSE(h.model->resetAsk());
    h.model->confirmReset();  // a late click on the confirmation's Reset button
    // Two late inputs are tried, the button and the controller, because they reach the reset by
    // different calls.
    h.model->handleControllerEdge(MenuEdge::confirm);
    EXPECT_TRUE(h.actions.empty());
    h.model->restorePaused();
    // Coming back to the sheet doesn't bring back the confirmation, nor its armed state, so an old
    // choice can't fire now.
    EXPECT_FALSE(h.model->resetAsk());
    h.model->confirmReset();  // the page is closed: nothing to confirm
    EXPECT_TRUE(h.actions.empty());
    // The same for the end states.
    for (Phase end : {Phase::handed, Phase::ended}) {
        Harness e;
        e.bringTo(Phase::paused);
        e.model->clickRow(Row::reset);
        // Both end states are reached from an open confirmation, without a beginTeardown between,
        // so each has to close it itself.
        if (end == Phase::handed) e.model->presentHanded();
        else e.model->presentEnded("over");
        EXPECT_FALSE(e.model->resetAsk());
        e.model->confirmReset();
        EXPECT_TRUE(e.actions.empty());
    }
}

TEST(PlayerSessionModel, PauseResetsTheSheetAndQueriesSlots) {
    Harness h;
    h.bringTo(Phase::paused);
    EXPECT_EQ(h.queries.size(), 1u);
    h.model->move(MenuEdge::up);
    h.model->activate();
    ASSERT_TRUE(h.model->resetAsk());
    // A repeated pause is not ignored although the phase doesn't change: it puts the selection
    // back to resume, closes the confirmation and asks for the slots again.
    h.model->setPaused(true);
    EXPECT_EQ(h.model->selection(), Row::resume);
    EXPECT_FALSE(h.model->resetAsk());
    EXPECT_TRUE(h.model->controlsVisible());
    EXPECT_EQ(h.queries.size(), 2u);
    EXPECT_EQ(h.main->pendingTimers(), 0);  // no auto-hide while paused
    h.model->noteActivity();
    EXPECT_EQ(h.main->pendingTimers(), 0);
}

// The controls hide 2.2 s after the last activity, only while playing, and never under the pointer
// or while the keyboard focus is in the strip: the countdown starts when both have left.
TEST(PlayerSessionModel, ControlsHideAfterInactivityOnlyWhilePlayingAndNotWhileTheStripIsInUse) {
    Harness h;
    h.model->noteActivity();
    EXPECT_TRUE(h.model->controlsVisible());
    h.main->advance(2s);
    h.model->noteStripHover(true);
    // The wait begun by noteActivity would have run out 0.2 s into this step, so the pointer has
    // to hold it off.
    h.main->advance(10s);
    EXPECT_TRUE(h.model->controlsVisible()) << "the strip hid under the pointer";
    h.model->noteStripHover(false);  // leaving starts the wait
    h.main->advance(2s);
    EXPECT_TRUE(h.model->controlsVisible());
    // 2 s and 0.3 s make 2.3 s since the pointer left, just past the 2.2 s wait.
    h.main->advance(300ms);
    EXPECT_FALSE(h.model->controlsVisible());

    // Taking the focus also brings hidden controls back, so keyboard users don't move through a
    // strip they can't see.
    h.model->noteStripFocus(true);
    EXPECT_TRUE(h.model->controlsVisible());
    h.main->advance(10s);
    EXPECT_TRUE(h.model->controlsVisible()) << "the strip hid while holding the focus";
    // The pointer comes and goes while the focus stays: the strip stays.
    h.model->noteStripHover(true);
    // Leaving with the pointer must not start the countdown while the focus still holds the strip;
    // both conditions have to be clear.
    h.model->noteStripHover(false);
    h.main->advance(10s);
    EXPECT_TRUE(h.model->controlsVisible());
    h.model->noteStripFocus(true);  // unchanged focus is no new activity
    h.model->noteStripFocus(false);
    h.main->advance(2300ms);
    EXPECT_FALSE(h.model->controlsVisible());
    h.model->noteStripHover(false);  // no change: no activity
    EXPECT_FALSE(h.model->controlsVisible());

    // A pending hide that fires after the session ended leaves the controls alone.
    h.model->noteActivity();
    h.model->presentEnded("over");
    // Long enough for the pending timer to come due, so the model must check the phase when it
    // fires and not just when it was set.
    h.main->advance(3s);
    EXPECT_TRUE(h.model->controlsVisible());
}

TEST(PlayerSessionModel, ToastLastsItsFullTimeAfterTheNewestOne) {
    Harness h;
    h.model->showToast("first");
    h.main->advance(1s);
    h.model->showToast("second");
    EXPECT_EQ(h.model->toast(), std::optional<std::string>("second"));
    // The first toast's own time runs out during this step, about 0.6 s in. Its expiry must not
    // take the second one away, which lasts until 1.6 s after it was shown.
    h.main->advance(1500ms);
    EXPECT_EQ(h.model->toast(), std::optional<std::string>("second"));
    h.main->advance(100ms);
    EXPECT_EQ(h.model->toast(), std::nullopt);
}

// The line of what the window waits for stays until it is withdrawn, and only its own withdrawal
// takes it away; a notice that came meanwhile is left to its time.
TEST(PlayerSessionModel, TheWaitingLineStaysUntilWithdrawnAndNoticesAreSaidOnce) {
    Harness h;
    h.model->showLastingToast(PlayerSessionModel::startingLine);
    h.main->advance(60s);
    EXPECT_EQ(h.model->toast(), std::optional<std::string>(PlayerSessionModel::startingLine));
    // Withdrawal compares the words, so one that names another line has no effect.
    h.model->withdrawToast("something else");
    EXPECT_EQ(h.model->toast(), std::optional<std::string>(PlayerSessionModel::startingLine));
    h.model->withdrawToast(PlayerSessionModel::startingLine);
    EXPECT_EQ(h.model->toast(), std::nullopt);

    struct Notice {
        // A pointer to member lets the same steps run for both notices.
        void (PlayerSessionModel::*note)();
        const char* words;
    };
    for (const auto& n : {Notice{&PlayerSessionModel::noteHandheldSilent, PlayerSessionModel::handheldSilentNotice},
                          Notice{&PlayerSessionModel::noteGamepadRefused, PlayerSessionModel::gamepadRefusedNotice}}) {
        SCOPED_TRACE(n.words);
        h.model->showLastingToast(PlayerSessionModel::startingLine);
        (h.model.get()->*n.note)();
        // The notice replaces the waiting line on screen, so the withdrawal that follows finds
        // other words and must leave them.
        EXPECT_EQ(h.model->toast(), std::optional<std::string>(n.words));
        // Withdrawing the waiting line leaves the notice up for a notice's time (long enough to read).
        h.model->withdrawToast(PlayerSessionModel::startingLine);
        // Still visible after twice an ordinary toast's time, which holds as long as
        // noticeDuration is more than double toastDuration.
        h.main->advance(PlayerSessionModel::toastDuration * 2);
        EXPECT_EQ(h.model->toast(), std::optional<std::string>(n.words));
        h.main->advance(PlayerSessionModel::noticeDuration);
        EXPECT_EQ(h.model->toast(), std::nullopt);
        const auto shown = h.model->toastCount();
        (h.model.get()->*n.note)();
        // The count catches a repeat that the text alone could miss. Both notices run on one
        // model, so each has its own "already said" state: having said the first doesn't silence
        // the second.
        EXPECT_EQ(h.model->toastCount(), shown) << "said twice";
        EXPECT_EQ(h.model->toast(), std::nullopt);
    }
}

// The game window's notices about input and sound, in the words the person reads and hears: each
// sentence ended, and what the person can do where there is something to do.
TEST(PlayerSessionModel, TheNoticesAboutInputAndSoundSayWhatToDoInEndedSentences) {
    const struct {
        // A string rather than a pointer, as two of the notices are built with the name of the
        // emulator.
        std::string notice;
        const char* words;
    } table[] = {
        {PlayerSessionModel::gamepadRefusedNotice,
         "This handheld refuses virtual gamepads, so a controller can't be passed to it. Play with this PC's "
         "keyboard: its keys still reach the game."},
        {PlayerSessionModel::gameKeysNotice("RetroArch"),
         "This handheld refuses virtual gamepads, so your keys and controller reach RetroArch as its player 1 "
         "keyboard keys."},
        {PlayerSessionModel::unreadKeysNotice("DraStic"),
         "This handheld refuses virtual gamepads, and DraStic doesn't read the keys sent in their place, so this "
         "game won't take your buttons. Play it with the handheld's own controls."},
        {PlayerSessionModel::noSoundToast,
         "No sound: this PC's sound output could not be opened. Check this PC's sound settings, then play the game "
         "again to hear it."},
        {PlayerSessionModel::handheldSilentNotice,
         "No sound from the handheld: Android 10 and older don't share game sound, and Android 11 doesn't when it "
         "is locked as the game starts. On Android 11, unlock the handheld before pressing Play to hear the game."},
    };
    for (const auto& row : table) {
        EXPECT_EQ(row.notice, row.words);
        EXPECT_EQ(row.notice.back(), '.') << row.notice;
    }
}

TEST(PlayerSessionModel, SaveLoadAndScreenshotToastOnlyOnTheEnginesAnswer) {
    Harness h;
    h.model->save(1);
    EXPECT_EQ(h.actions, std::vector<PauseMenuAction>{PauseMenuAction::saveState(1)});
    // A save is just a request at this point: the slot, the last saved slot and the toast wait for
    // noteSaveResult. Index 1 is shown as "slot 2".
    EXPECT_EQ(h.model->toast(), std::nullopt);
    EXPECT_FALSE(h.model->slotOccupied()[1]);
    EXPECT_EQ(h.model->lastSavedSlot(), std::nullopt);

    h.model->noteSaveResult(1, true);
    EXPECT_EQ(h.model->toast(), std::optional<std::string>("Saved to slot 2"));
    EXPECT_TRUE(h.model->slotOccupied()[1]);
    EXPECT_EQ(h.model->lastSavedSlot(), std::optional<int>(1));

    h.model->save(0);
    h.model->noteSaveResult(0, false);
    EXPECT_EQ(h.model->toast(), std::optional<std::string>("Couldn't save to slot 1"));
    // A failed save leaves the slot's state as it was, so an empty slot isn't offered for loading.
    EXPECT_FALSE(h.model->slotOccupied()[0]);

    h.model->load(2);  // empty: nothing is asked, and the window says why
    // The two earlier saves are the whole list; the load of an empty slot added nothing.
    EXPECT_EQ(h.actions.size(), 2u);
    EXPECT_EQ(h.model->toast(), std::optional<std::string>("Slot 3 is empty — nothing to load"));
    h.model->load(1);
    EXPECT_EQ(h.actions.back(), PauseMenuAction::loadState(1));
    // The old toast is still there because asking for a load says nothing until the result
    // arrives.
    EXPECT_EQ(h.model->toast(), std::optional<std::string>("Slot 3 is empty — nothing to load"));
    h.model->noteLoadResult(1, true);
    EXPECT_EQ(h.model->toast(), std::optional<std::string>("Loaded slot 2"));
    h.model->noteLoadResult(1, false);
    EXPECT_EQ(h.model->toast(), std::optional<std::string>("Couldn't load slot 2"));
    // The handheld held nothing for a slot shown filled: it shows empty from then on, and says so.
    h.model->noteLoadSlotEmpty(1);
    EXPECT_EQ(h.model->toast(), std::optional<std::string>("Slot 2 is empty — nothing to load"));
    // A plain failed load says that it failed, while this answer also corrects the slot's state,
    // so the next load of it is stopped in the model.
    EXPECT_FALSE(h.model->slotOccupied()[1]);

    h.model->screenshot();
    EXPECT_EQ(h.screenshots, 1);
    // The request was sent, yet the toast is unchanged until the engine answers.
    EXPECT_EQ(h.model->toast(), std::optional<std::string>("Slot 2 is empty — nothing to load"));
    h.model->noteScreenshotResult(true);
    EXPECT_EQ(h.model->toast(), std::optional<std::string>("Screenshot saved on the handheld"));
    h.model->setDeviceName("Handheld 2");
    h.model->noteScreenshotResult(false);
    EXPECT_EQ(h.model->toast(), std::optional<std::string>("Couldn't take a screenshot"));
}

TEST(PlayerSessionModel, SlotIndexesOutsideTheThreeSlotsAreIgnored) {
    Harness h;
    // Just outside both ends, and far outside, where computing a slot title first could overflow.
    // The range check has to come before the three-element array is read.
    for (int slot : {-1, 3, 1000, std::numeric_limits<int>::min()}) {
        h.model->save(slot);
        h.model->load(slot);
        h.model->noteSaveResult(slot, true);
        h.model->noteLoadResult(slot, true);
        h.model->noteLoadSlotEmpty(slot);
    }
    EXPECT_TRUE(h.actions.empty());
    EXPECT_EQ(h.model->toast(), std::nullopt);
    EXPECT_EQ(h.model->slotOccupied(), (std::array<bool, 3>{false, false, false}));
}

TEST(PlayerSessionModel, SlotRepliesAreAppliedOnTheMainThreadByGeneration) {
    Harness h;
    h.model->refreshSlots();  // generation 1
    h.model->refreshSlots();  // generation 2
    // Later lines index into the queries, so a missing one has to stop the test here.
    ASSERT_EQ(h.queries.size(), 2u);
    // The reply may come from any thread; nothing changes until the main thread runs it.
    std::thread([&] { h.queries[1]({true, false, true}); }).join();
    // The thread has been joined, so the reply was certainly delivered. The unchanged slots show
    // that it was queued for the main thread and not applied on the caller's.
    EXPECT_EQ(h.model->slotOccupied(), (std::array<bool, 3>{false, false, false}));
    h.main->drain();
    EXPECT_EQ(h.model->slotOccupied(), (std::array<bool, 3>{true, false, true}));
    // The older query answers late: it is not newer than what is shown.
    h.queries[0]({false, false, false});
    h.main->drain();
    EXPECT_EQ(h.model->slotOccupied(), (std::array<bool, 3>{true, false, true}));

    // A query in flight while a save is confirmed cannot clear the slot just saved.
    h.model->refreshSlots();  // generation 3
    // The save is confirmed while the third query is still unanswered, which makes that query's
    // view of slot index 1 out of date.
    h.model->save(1);
    h.model->noteSaveResult(1, true);
    h.queries[2]({false, false, false});
    h.main->drain();
    // The late answer is used in part: slots 0 and 2 take its values, and the slot confirmed since
    // the query was sent keeps its own.
    EXPECT_EQ(h.model->slotOccupied(), (std::array<bool, 3>{false, true, false}));
    EXPECT_EQ(h.model->lastSavedSlot(), std::optional<int>(1));
    // A query sent after the save is believed, whatever it says.
    h.model->refreshSlots();
    h.queries[3]({false, false, true});
    h.main->drain();
    EXPECT_EQ(h.model->slotOccupied(), (std::array<bool, 3>{false, false, true}));
    // The newer answer empties slot index 1, but the record of the last save is separate and
    // stays.
    EXPECT_EQ(h.model->lastSavedSlot(), std::optional<int>(1));
    // A malformed answer is dropped.
    h.model->refreshSlots();
    // One value instead of three: the reply is dropped whole, even though it belongs to the newest
    // query and would otherwise be believed.
    h.queries[4]({true});
    h.main->drain();
    EXPECT_EQ(h.model->slotOccupied(), (std::array<bool, 3>{false, false, true}));
}

TEST(PlayerSessionModel, SlotReplyAfterTheModelIsGoneIsDropped) {
    Harness h;
    h.model->refreshSlots();
    auto reply = h.queries.front();
    h.model.reset();
    reply({true, true, true});
    // The count shows that the reply still queued its work after the model was freed, so the check
    // for a living model has to happen when that work runs.
    EXPECT_EQ(h.main->drain(), 1);  // ran, and touched nothing
}

TEST(PlayerSessionModel, FastForwardFollowsTheEnginesAnswers) {
    Harness h;
    h.model->toggleFastForward();
    EXPECT_EQ(h.actions, std::vector<PauseMenuAction>{PauseMenuAction::of(Kind::toggleFastForward)});
    EXPECT_FALSE(h.model->fastForward());
    EXPECT_EQ(h.model->toast(), std::nullopt);
    // True means that the toggle was taken, not that fast-forward is on: the same answer further
    // down turns it off. The model flips its own belief, so each toggle needs exactly one answer.
    h.model->noteFastForwardResult(true);
    EXPECT_TRUE(h.model->fastForward());
    EXPECT_EQ(h.model->toast(), std::optional<std::string>("Fast-forward on"));
    // A toggle RetroArch did not take leaves the belief as it was.
    h.model->toggleFastForward();
    h.model->noteFastForwardResult(false);
    EXPECT_TRUE(h.model->fastForward());
    EXPECT_EQ(h.model->toast(), std::optional<std::string>("Couldn't change fast-forward"));
    h.model->toggleFastForward();
    h.model->noteFastForwardResult(true);
    EXPECT_FALSE(h.model->fastForward());
    EXPECT_EQ(h.model->toast(), std::optional<std::string>("Fast-forward off"));
    EXPECT_EQ(h.actions.size(), 3u);
}

TEST(PlayerSessionModel, VolumeMuteAndTheirStoredValue) {
    Harness h;
    EXPECT_EQ(h.model->volume(), 80);
    EXPECT_FALSE(h.model->muted());
    // Setting zero also mutes, and a later higher value is stored without unmuting.
    h.model->setVolume(0);
    EXPECT_TRUE(h.model->muted());
    h.model->setVolume(40);
    EXPECT_TRUE(h.model->muted());
    EXPECT_EQ(h.defaults.doubleValue(PlayerSessionModel::volumeKey), 40);
    h.model->toggleMute();
    // While muted the callback gets 0 whatever was set: 0 for the first call, 0 for the muted 40,
    // then 40 once unmuted.
    EXPECT_EQ(h.volumes, (std::vector<double>{0, 0, 40}));
    h.model->setVolume(0);
    h.model->toggleMute();
    // Unmuting at a volume of zero would stay silent, so the model goes back to 80 and stores that
    // as well.
    EXPECT_EQ(h.model->volume(), 80);
    EXPECT_EQ(h.defaults.doubleValue(PlayerSessionModel::volumeKey), 80);
    EXPECT_EQ(h.volumes.back(), 80);
    // Clamped; not a number is ignored.
    h.model->setVolume(250);
    EXPECT_EQ(h.model->volume(), 100);
    h.model->setVolume(-5);
    EXPECT_EQ(h.model->volume(), 0);
    h.model->setVolume(std::nan(""));
    EXPECT_EQ(h.model->volume(), 0);
}

TEST(PlayerSessionModel, StoredVolumeIsReadSafely) {
    struct Case {
        const char* name;
        std::optional<PreferenceValue> stored;
        double expected;
    };
    // Finite numbers are limited to 0 to 100, so 400 becomes 100 and -3 becomes 0. Values that
    // aren't finite, or that are text or a boolean, give the default of 80; true is not read as 1.
    const Case cases[] = {
        {"absent", std::nullopt, 80},
        {"35", PreferenceValue{35.0}, 35},
        {"integer 35", PreferenceValue{std::int64_t{35}}, 35},
        {"infinity", PreferenceValue{std::numeric_limits<double>::infinity()}, 80},
        {"not a number", PreferenceValue{std::nan("")}, 80},
        {"too loud", PreferenceValue{400.0}, 100},
        {"negative", PreferenceValue{-3.0}, 0},
        {"text", PreferenceValue{std::string("loud")}, 80},
        {"true", PreferenceValue{true}, 80},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Harness h;
        if (c.stored) h.defaults.set(PlayerSessionModel::volumeKey, *c.stored);
        // The Harness already built a model on an empty store, so a second one is needed to read
        // the value just stored.
        h.make();
        EXPECT_EQ(h.model->volume(), c.expected);
        EXPECT_FALSE(h.model->muted());
    }
}

TEST(PlayerSessionModel, PictureSettingsAndObservation) {
    Harness h;
    std::vector<bool> integerCalls, lcdCalls;
    h.model->onIntegerScale = [&](bool on) { integerCalls.push_back(on); };
    h.model->onLCDShader = [&](bool on) { lcdCalls.push_back(on); };
    h.model->setIntegerScale(true);
    h.model->setIntegerScale(true);
    // The integer setting reports each call, even an unchanged one, while the shader setting below
    // reports a change once. Code behind onIntegerScale has to accept repeats.
    EXPECT_EQ(integerCalls, (std::vector<bool>{true, true}));
    EXPECT_EQ(h.defaults.boolValue(PlayerSessionModel::integerScaleKey), true);
    h.model->setLCDShader(true);
    h.model->setLCDShader(true);
    EXPECT_EQ(lcdCalls, std::vector<bool>{true});

    const int before = h.notifications;
    // "Vantle" is the title a new model starts with, and its scale text starts empty.
    h.model->setGameTitle("Vantle");  // equal: silent
    h.model->setPictureScaleText("");
    EXPECT_EQ(h.notifications, before);
    h.model->setGameTitle("Sky Race");
    EXPECT_EQ(h.notifications, before + 1);

    h.make();
    EXPECT_TRUE(h.model->integerScale());  // read back from the store
}

TEST(PlayerSessionModel, SessionInfoSetsFactsAndArtworkOnlyWhenGiven) {
    Harness h;
    const Image art = Image::filled(4, 4, {200, 10, 10, 255});
    PlayerSessionInfo info{"Sky Race", "Game Boy Advance", "mGBA", "RetroArch", "Handheld 2", art.encodedPNG(), false};
    h.model->setSessionInfo(info);
    EXPECT_EQ(h.model->gameTitle(), "Sky Race");
    EXPECT_EQ(h.model->deviceName(), "Handheld 2");
    EXPECT_FALSE(h.model->supportsLiveCommands());
    ASSERT_TRUE(h.model->artwork());
    EXPECT_EQ(h.model->artwork()->width(), 4);
    // Missing artwork and unreadable artwork differ: without bytes the earlier picture stays,
    // while bytes that don't decode remove it.
    info.artworkPNG.reset();
    h.model->setSessionInfo(info);
    EXPECT_TRUE(h.model->artwork());  // unchanged
    info.artworkPNG = std::vector<std::uint8_t>{1, 2, 3};
    h.model->setSessionInfo(info);
    EXPECT_FALSE(h.model->artwork());  // bytes that are no picture
}

TEST(PlayerSessionModel, DeferredWorkOfAGoneModelDoesNothing) {
    Harness h;
    // Leaves two timers pending, the one that hides the controls and the toast's. The 5 s below
    // pass both, so their work runs after the model is gone.
    h.model->noteActivity();
    h.model->showToast("bye");
    h.model.reset();
    h.main->advance(5s);  // must not touch the freed model (the sanitizer would tell)
    SUCCEED();
}
