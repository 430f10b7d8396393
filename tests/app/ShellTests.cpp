/*
 * Drives the desktop shell's quit flow, alerts, menu, settings, tray panel, icon catalog and
 * appearance preferences, and checks what each reports. Fakes stand in for the engine, the alerts
 * and the desktop; they record what they were given and keep the callbacks, so a test decides when
 * an operation finishes and how. Real widgets, temporary folders and signals are used where the
 * toolkit or the system is the thing being tested. Whatever arrives through the event loop is
 * waited for before it is checked. The last test starts this same binary again as a child process
 * and talks to it through signals and printed lines.
 */
#include <gtest/gtest.h>

#include <QAction>
#include <QProcess>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QApplication>
#include <QCloseEvent>
#include <QIcon>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <thread>

#include "App/AlertPresenter.hpp"
#include "App/QuitController.hpp"
#include "App/QuitEngine.hpp"
#include "App/SessionMenuModel.hpp"
#include "App/SettingsModel.hpp"
#include "App/TrayPanelModel.hpp"
#include "Design/AppIconCatalog.hpp"
#include "Design/AppIconPaneModel.hpp"
#include "Design/AppIconSwatch.hpp"
#include "Design/AppearancePreferences.hpp"
#include "Design/QtDesign.hpp"
#include "WindowTestSupport.hpp"

using namespace vantle;
using namespace vantle::app;
namespace fs = std::filesystem;

namespace {

// Shows nothing on screen: it keeps each spec in order and holds the callback until the test
// answers. There is room for one callback only, so a second present before an answer replaces the
// first one.
class FakeAlerts final : public AlertPresenter {
public:
    void present(const AlertSpec& spec, std::function<void(int)> done) override {
        shown.push_back(spec);
        pending = std::move(done);
    }
    // The callback is taken out and the slot cleared before it is called, so an alert presented
    // from inside the callback keeps its own callback. The cleared slot also makes a second answer
    // to the same alert fail the assertion. That failure leaves only this method, and the test
    // itself goes on.
    void answer(int button) {
        auto done = std::move(pending);
        pending = nullptr;
        ASSERT_TRUE(done);
        done(button);
    }
    std::vector<AlertSpec> shown;
    std::function<void(int)> pending;
};

// Quit and leave both park their completion in pendingDone, and the test finishes the operation by
// calling it with true or false. Until then the controller sees an operation under way. The
// counters tell which of the two was asked for, since the stored callback does not.
class FakeEngine final : public QuitEngine {
public:
    QuitFlow::Facts facts() const override { return current; }
    void quitSession(std::function<void(bool)> done) override {
        ++quits;
        pendingDone = std::move(done);
    }
    void leave(std::function<void(bool)> done) override {
        ++leaves;
        pendingDone = std::move(done);
    }
    std::optional<std::string> closingWarning() const override { return warning; }
    QuitFlow::Facts current;
    int quits = 0;
    int leaves = 0;
    std::function<void(bool)> pendingDone;
    std::optional<std::string> warning;
};

// The controller is given pointers to the two fakes and a lambda that reaches the counter through
// this. It is therefore declared last: it is built after them and destroyed before them. The
// harness must stay at one address for as long as the controller lives.
struct QuitHarness {
    FakeEngine engine;
    FakeAlerts alerts;
    int terminated = 0;
    QuitController controller{&engine, &alerts, [this] { ++terminated; }};
};

using apptest::waitFor;

}  // namespace

// The third button appears only in the row where all three facts are true; with either of the last
// two false the dialog has two buttons. With the first fact false the request is answered at once,
// although the other two are true.
TEST(QuitFlow, ConfirmationDependsOnWhetherTheGameCanBeLeft) {
    struct Case {
        QuitFlow::Facts facts;
        QuitFlow::RequestAnswer::Reply reply;
        std::size_t buttons;
    };
    for (const auto& c : std::vector<Case>{{{false, true, true}, QuitFlow::RequestAnswer::Reply::now, 0},
                                           {{true, false, true}, QuitFlow::RequestAnswer::Reply::later, 2},
                                           {{true, true, false}, QuitFlow::RequestAnswer::Reply::later, 2},
                                           {{true, true, true}, QuitFlow::RequestAnswer::Reply::later, 3}}) {
        QuitFlow flow;
        const auto answer = flow.request(c.facts);
        EXPECT_EQ(answer.reply, c.reply);
        // Zero buttons marks the row that expects no dialog. The loop moves on here because the
        // checks below read through the optional, which is empty in this row.
        if (c.buttons == 0) {
            EXPECT_FALSE(answer.confirmation);
            continue;
        }
        ASSERT_TRUE(answer.confirmation);
        EXPECT_EQ(answer.confirmation->message, "Quit Vantle?");
        EXPECT_EQ(answer.confirmation->buttons.size(), c.buttons);
        EXPECT_EQ(answer.confirmation->buttons.front(), "Quit Session");
        EXPECT_EQ(answer.confirmation->buttons.back(), "Cancel");
        // The second button of the two-button form is Cancel, never a leave.
        EXPECT_EQ(flow.choose(1), c.buttons == 3 ? QuitFlow::Choice::leave : QuitFlow::Choice::cancel);
    }
}

// Brings quit requests in from an action, a window close, a direct call and two kinds of signal.
// While the first confirmation is open the others must add no alert and end nothing; once it is
// cancelled a new request may ask again.
TEST(QuitController, EveryRouteReachesOneDecisionAndASecondRequestShowsNothing) {
    QuitHarness h;
    h.engine.current = {true, true, true};
    QWidget window;
    h.controller.interceptClose(&window, [] { return true; });
    // This has to succeed before the first kill below, because the default action of SIGTERM and
    // SIGINT would end the whole test process.
    ASSERT_TRUE(h.controller.installSignalHandlers());
    QAction ctrlQ;
    QObject::connect(&ctrlQ, &QAction::triggered, &h.controller, &QuitController::requestQuit);

    ctrlQ.trigger();
    ASSERT_EQ(h.alerts.shown.size(), 1u);
    // Meanwhile: a window close, the tray's Quit and a real SIGTERM are refused silently.
    window.show();
    EXPECT_FALSE(window.close());
    h.controller.requestQuit();
    ::kill(::getpid(), SIGTERM);
    // Counts only the answers emitted from here on. The wait below needs at least one, so the
    // checks that nothing was shown or ended run after a request has really been answered and not
    // before.
    int answered = 0;
    QObject::connect(&h.controller, &QuitController::requestAnswered, [&answered](bool) { ++answered; });
    ::kill(::getpid(), SIGTERM);
    // Asks for more than zero and not for exactly two: pending signals of the same kind are not
    // queued, so the two SIGTERMs may arrive as one.
    ASSERT_TRUE(waitFor([&] { return answered > 0; }));
    EXPECT_EQ(h.alerts.shown.size(), 1u);
    EXPECT_EQ(h.terminated, 0);

    h.alerts.answer(2);  // Cancel
    EXPECT_EQ(h.controller.flow().phase(), QuitFlow::Phase::idle);
    // Now the signal brings the confirmation up by itself.
    ::kill(::getpid(), SIGINT);
    ASSERT_TRUE(waitFor([&] { return h.alerts.shown.size() == 2; }));
    h.alerts.answer(1);  // Leave on Handheld
    EXPECT_EQ(h.engine.leaves, 1);
    h.engine.pendingDone(true);
    EXPECT_EQ(h.terminated, 1);
    // Hiding sends no close event, so the window goes away without passing through the close
    // interception again.
    window.hide();
}

// Follows one refused quit through three alerts: the confirmation, the failure with its Retry, and
// the confirmation again. Retry must ask once more and not start a second quit by itself.
// Cancelling then leaves the controller able to take the next request.
TEST(QuitController, FailedQuitOffersRetryWhichAsksAgain) {
    QuitHarness h;
    h.engine.current = {true, false, false};
    h.controller.requestQuit();
    ASSERT_EQ(h.alerts.shown.size(), 1u);
    EXPECT_EQ(h.alerts.shown[0].informative, "A game session is still open. End the game before quitting Vantle.");
    h.alerts.answer(0);  // Quit Session
    ASSERT_EQ(h.engine.quits, 1);
    h.engine.pendingDone(false);  // the emulator did not close: still armed
    ASSERT_EQ(h.alerts.shown.size(), 2u);
    EXPECT_EQ(h.alerts.shown[1].message, "The session didn't quit");
    EXPECT_EQ(h.alerts.shown[1].buttons, (std::vector<std::string>{"Retry", "Keep Vantle Open"}));
    h.alerts.answer(0);  // Retry
    // The failure alert above is checked right after the completion call, but the repeated
    // confirmation is waited for, so it may be brought up from the event loop after the Retry
    // answer has returned.
    ASSERT_TRUE(waitFor([&] { return h.alerts.shown.size() == 3; }));
    EXPECT_EQ(h.alerts.shown[2].message, "Quit Vantle?");
    // The index follows the form of the dialog: 1 is Cancel here, where there are two buttons,
    // while in the three-button form 1 leaves the game on the handheld and Cancel is 2.
    h.alerts.answer(1);  // Cancel in the two-button form
    EXPECT_EQ(h.terminated, 0);

    // Nothing armed any more: the next request quits at once, without a dialog.
    h.engine.current = {false, false, false};
    h.controller.requestQuit();
    EXPECT_EQ(h.terminated, 1);
    EXPECT_EQ(h.alerts.shown.size(), 3u);
}

// The same failure route as for a quit, but reached through button 1 of the three-button form, so
// the alert must speak of the handheld. The answer -1 means closed without a button and counts as
// staying open: the flow is idle again and nothing has ended.
TEST(QuitController, FailedLeaveReportsTheHandoff) {
    QuitHarness h;
    h.engine.current = {true, true, true};
    h.controller.requestQuit();
    h.alerts.answer(1);
    h.engine.pendingDone(false);
    ASSERT_EQ(h.alerts.shown.size(), 2u);
    EXPECT_EQ(h.alerts.shown[1].message, "The game couldn't be left on the handheld");
    h.alerts.answer(-1);  // Escape: Keep Vantle Open
    EXPECT_EQ(h.controller.flow().phase(), QuitFlow::Phase::idle);
    EXPECT_EQ(h.terminated, 0);
}

// A quit that ended the game but could not back its saves up to this PC says so before the
// application ends: the alert carries the quit's own words, and only its closing ends the application.
TEST(QuitController, SavesNotBackedUpAreSaidBeforeTheApplicationEnds) {
    QuitHarness h;
    h.engine.current = {true, true, true};
    h.controller.requestQuit();
    h.alerts.answer(0);  // Quit Session
    ASSERT_EQ(h.engine.quits, 1);
    const std::string said = "Cave Runner closed. Saves could not be backed up to this PC: the disk holding /data/Backups "
                             "is full (0 bytes free). They stay on the handheld as they are. Free some space on that "
                             "disk so that the next quit backs them up.";
    // The warning is set before the completion is called, because the alert that carries it is
    // already expected when that call returns.
    h.engine.warning = said;
    h.engine.pendingDone(true);
    ASSERT_EQ(h.alerts.shown.size(), 2u);
    EXPECT_EQ(h.alerts.shown[1].message, "Your saves weren't backed up");
    EXPECT_EQ(h.alerts.shown[1].informative, said);
    EXPECT_EQ(h.alerts.shown[1].buttons, std::vector<std::string>{"Quit Vantle"});
    EXPECT_EQ(h.terminated, 0) << "the application ended before the person heard it";
    // With a single button there is nothing to decline, so closing the alert with -1 goes on to
    // end the application just as the button would. Compare the failure alerts, where -1 keeps it
    // open.
    h.alerts.answer(-1);
    EXPECT_EQ(h.terminated, 1);
}

// Uses a real message box with no window to sit on. The confirmation built with true has three
// buttons, so Escape must report index 2, the last one, and not the -1 of an alert that went away
// unanswered.
TEST(MessageBoxAlertPresenter, FirstButtonDefaultLastOnEscape) {
    MessageBoxAlertPresenter presenter({});
    // Starts at -2 because -1 is a possible answer. The waits compare with -2 to tell not answered
    // yet from every value the presenter reports here.
    int pressed = -2;
    presenter.present(QuitFlow::confirmation(true), [&pressed](int b) { pressed = b; });
    auto* box = presenter.current();
    ASSERT_NE(box, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(box, 60000));
    EXPECT_EQ(box->text(), "Quit Vantle?");
    EXPECT_EQ(box->defaultButton()->text(), "Quit Session");
    EXPECT_EQ(box->escapeButton()->text(), "Cancel");
    QTest::keyClick(box, Qt::Key_Escape);
    ASSERT_TRUE(waitFor([&] { return pressed != -2; }));
    EXPECT_EQ(pressed, 2);
}

// Ctrl+Q in another window of ours (a game window): the alert sits on that window, and closing it
// gives the keyboard back to that window's control, not to the main window.
TEST(MessageBoxAlertPresenter, SitsOnTheWindowThePersonIsInAndClosedGivesItBackTheKeyboard) {
    QWidget main;
    main.resize(400, 300);
    main.show();
    // Held by a unique_ptr, unlike the main window, so that the test can destroy it further down
    // while its alert is still open.
    auto game = std::make_unique<QWidget>();
    game->resize(400, 300);
    auto* resume = new QPushButton(QStringLiteral("Resume"), game.get());
    // A second control that could take the focus. Without it, finding the focus on Resume after
    // the alert closes would prove little.
    new QPushButton(QStringLiteral("Other"), game.get());
    game->show();
    game->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(game.get(), 60000));
    resume->setFocus(Qt::TabFocusReason);
    // The callback offers the main window, yet the alert is expected on the game window. The
    // window that is active when the alert is presented therefore comes before the one the
    // callback names.
    MessageBoxAlertPresenter presenter([&main]() -> QWidget* { return &main; });
    int pressed = -2;
    presenter.present(QuitFlow::confirmation(true), [&pressed](int b) { pressed = b; });
    // A guarded pointer, because the box is a child of the game window and is deleted along with
    // it. It then reads as null and does not dangle, which the teardown check below relies on.
    QPointer<QMessageBox> box = presenter.current();
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->parentWidget(), game.get()) << "the alert sits on another window than the one the keys were in";
    ASSERT_TRUE(QTest::qWaitForWindowActive(box, 60000));
    main.activateWindow();  // the desktop hands the activation around as the alert goes
    QTest::keyClick(box, Qt::Key_Escape);
    ASSERT_TRUE(waitFor([&] { return pressed != -2; }));
    EXPECT_EQ(pressed, 2);
    ASSERT_TRUE(waitFor([&] { return QApplication::activeWindow() == game.get(); })) << "the keyboard went elsewhere";
    EXPECT_EQ(QApplication::focusWidget(), resume);

    // The window goes while its alert is up: the alert goes with it and answers as closed, later.
    pressed = -2;
    presenter.present(QuitFlow::confirmation(true), [&pressed](int b) { pressed = b; });
    box = presenter.current();
    ASSERT_NE(box, nullptr);
    ASSERT_EQ(box->parentWidget(), game.get());
    // Destroys the window together with its child, the alert. The answer must not come during this
    // call, since the callback would then run while the window is half destroyed; it comes later
    // from the event loop as -1.
    game.reset();
    EXPECT_TRUE(box.isNull());
    EXPECT_EQ(pressed, -2) << "answered from inside the window's teardown";
    ASSERT_TRUE(waitFor([&] { return pressed != -2; }));
    EXPECT_EQ(pressed, -1);
}

// Each row sets one session state and the items it should enable. In these rows Quit Session,
// Return to Handheld and Emergency Stop follow the armed flag, whatever the state. Play needs a
// selected game, a reachable one and nothing armed. The quality choice is closed only while
// streaming.
TEST(SessionMenuModel, EnabledStatesFollowTheSession) {
    Game a, b;
    a.id = 1;
    a.displayName = "Alpha";
    b.id = 2;
    b.displayName = "Beta";
    struct Case {
        SessionState state;
        bool armed;
        std::set<int64_t> selection;
        bool reachable;
        bool play, quit, quality, stop;
        std::string status;
    };
    for (const auto& c : std::vector<Case>{
             {SessionState::idle(), false, {2, 1}, true, true, false, true, false, "No active session"},
             {SessionState::idle(), false, {}, true, false, false, true, false, "No active session"},
             {SessionState::idle(), false, {1}, false, false, false, true, false, "No active session"},
             {SessionState::streaming(), true, {1}, true, false, true, false, true, "Docked — Alpha"},
             {SessionState::finished(), false, {1}, true, true, false, true, false, "Session finished"},
             {SessionState::failed("boom"), true, {1}, true, false, true, true, true, "Session failed: boom"}}) {
        SessionMenuFacts facts;
        facts.state = c.state;
        facts.armed = c.armed;
        facts.games = {a, b};
        facts.selection = c.selection;
        const bool reachable = c.reachable;
        facts.reachable = [reachable](const Game&) { return reachable; };
        // Only the streaming row gets a pill text, and its first menu item must repeat it. The
        // other rows leave it unset and expect a status line made from the state itself, as in
        // "Session failed: boom".
        if (c.state.kind == SessionState::Kind::streaming) facts.pillText = "Docked — Alpha";
        const auto items = SessionMenuModel::items(facts);
        const auto find = [&items](const std::string& title) {
            for (const auto& item : items) {
                if (item.title == title) return item;
            }
            // A fatal assertion cannot be used in a lambda that returns a value. A missing title
            // is therefore recorded as a failure, and a default item lets the remaining checks
            // run.
            ADD_FAILURE() << title;
            return SessionMenuItem{};
        };
        EXPECT_EQ(items.front().title, c.status);
        EXPECT_EQ(find("Play").enabled, c.play);
        EXPECT_EQ(find("Play").shortcut, "Ctrl+Return");
        if (c.play) {
            EXPECT_EQ(find("Play").gameID, 1);  // library order, not selection order
        }
        EXPECT_EQ(find("Quit Session").enabled, c.quit);
        EXPECT_EQ(find("Return to Handheld").enabled, c.quit);
        EXPECT_EQ(find("1080p60").enabled, c.quality);
        EXPECT_TRUE(find("1080p60").checked);
        EXPECT_EQ(find("Emergency Stop…").enabled, c.stop);
    }
}

// Compares the menu before and after one more control is added to the picture. The quit control is
// in both, because the session part of the menu already offers that command.
TEST(SessionMenuModel, ContinuityGroupDropsQuitSessionAndNeedsASubject) {
    SessionMenuFacts facts;
    DeviceOwnership::Picture picture;
    picture.controls = {{ContinuityCommand::quitSession, "Quit Session", "quits", true, std::nullopt}};
    facts.picture = picture;
    const auto plain = SessionMenuModel::items(facts);
    facts.picture->controls.push_back({ContinuityCommand::pickup, "Pick Up", "help text", true, std::nullopt});
    const auto withControl = SessionMenuModel::items(facts);
    // The difference of two also shows that the quit control alone brought in nothing: had it
    // opened the group, the separator would already be in the plain menu and only one item would
    // be added.
    EXPECT_EQ(withControl.size(), plain.size() + 2);  // a separator and the control
    const auto pickup = std::find_if(withControl.begin(), withControl.end(), [](const auto& i) { return i.title == "Pick Up"; });
    ASSERT_NE(pickup, withControl.end());
    // The control was passed in with its flag set to true, so it is the absent device that turns
    // it off here. The tooltip is kept even so.
    EXPECT_FALSE(pickup->enabled);  // no subject device
    EXPECT_EQ(pickup->tooltip, "help text");
}

// Surrounding blanks, one leading # and either letter case are accepted, and then exactly six hex
// digits. For example 1E, 90 and FF give 30, 144 and 255, with the alpha filled in as 255.
TEST(AppIconSwatch, ParsesOnlySixHexDigits) {
    for (const char* good : {"#1E90FF", "1E90FF", "  #1e90ff\n"}) {
        EXPECT_EQ(AppIconSwatch::color(good), (Theme::RGBA{30, 144, 255, 255})) << good;
    }
    // Bad input gives the gray fallback, not an error. The list covers three digits, eight digits,
    // nothing at all, a bare #, a doubled # and letters outside the hex range.
    for (const char* bad : {"#FFF", "#FF000080", "", "#", "##FF0000", "GG0000"}) {
        EXPECT_EQ(AppIconSwatch::color(bad), AppIconSwatch::gray) << bad;
    }
    IconGroupFilter filter;
    EXPECT_TRUE(iconGroupFilterFromRawValue("Handhelds", filter));
    EXPECT_EQ(filter, IconGroupFilter::handhelds);
    // Raw values are matched with their exact case, so a stored value in lower case is not
    // recognised.
    EXPECT_FALSE(iconGroupFilterFromRawValue("handhelds", filter));
}

// Checks the settings rules against in-memory preferences. Stored page names map to tab numbers,
// and a name that is not known falls back to tab 0, the same tab that "controls" and "handheld"
// lead to.
TEST(SettingsModel, StoredPagesAndLibraryCounts) {
    InMemoryPreferences prefs;
    for (const auto& [stored, tab] : std::vector<std::pair<std::string, int>>{
             {"controls", 0}, {"handheld", 0}, {"library", 2}, {"appIcon", 1}, {"nonsense", 0}}) {
        prefs.setText(SettingsModel::lastPaneKey, stored);
        EXPECT_EQ(SettingsModel::tabIndex(SettingsModel::selection(prefs)), tab) << stored;
    }
    prefs.setText(SettingsModel::lastPaneKey, "controls");
    SettingsModel::rewriteOnShowing(prefs);
    EXPECT_EQ(prefs.text(SettingsModel::lastPaneKey), "general");
    // Neither of these two keys has been stored, so both lines check the value used when a
    // preference is absent.
    EXPECT_EQ(SettingsModel::closeAction(prefs), "handheld");
    EXPECT_TRUE(SettingsModel::hideLoadSplash(prefs));

    Game a, b, c;
    a.deviceID = b.deviceID = 1;
    c.deviceID = 2;
    a.system = GameSystem::nes;
    b.system = GameSystem::gba;
    c.system = GameSystem::nes;
    // The map pairs device 1 with one system. Of the three games only a matches on both counts: b
    // has another system and c is on another device. The count of 2 thus leaves one game out.
    EXPECT_EQ(SettingsModel::missingCovers({a, b, c}, {{1, {GameSystem::nes}}}), 2);
    Device one, two;
    one.serial = "A";
    two.serial = "B";
    // A handheld counts as connected only with the device status. Here A is listed but
    // unauthorized and B is not listed at all, so neither is returned.
    EXPECT_TRUE(SettingsModel::connected({one, two}, {{"A", ADBDeviceStatus::unauthorized}}).empty());
    EXPECT_EQ(SettingsModel::connected({one, two}, {{"B", ADBDeviceStatus::device}}).size(), 1u);
    EXPECT_EQ(aboutVersionLine("1.2", "45"), "Version 1.2 (45)");
    EXPECT_EQ(aboutVersionLine("1.2", ""), "Version 1.2");
    EXPECT_EQ(aboutVersionLine("", "45"), "45");
}

// Builds the panel from plain facts, going from nothing known to a live stream, a game running on
// the handheld and a handheld still being asked. Each step checks that header, action title and
// enabled state agree with each other.
TEST(TrayPanelModel, ShowsTheMostUsefulActionForTheGame) {
    Device rp5;
    rp5.id = 7;
    rp5.serial = "RP5";
    rp5.displayName = "Retroid Pocket 5";
    Game game;
    game.id = 3;
    game.displayName = "Moon Garden";
    game.deviceID = 7;
    TrayPanelFacts none;
    const auto empty = TrayPanelView::make(none);
    EXPECT_FALSE(empty.connectedDevice);
    EXPECT_EQ(empty.title, "No recent game");
    EXPECT_EQ(empty.header, "Play on this PC");
    EXPECT_FALSE(empty.actionEnabled);
    EXPECT_EQ(empty.accessibleName, "Play on this PC");

    TrayPanelFacts streaming;
    streaming.devices = {rp5};
    // The states are keyed by serial, so this text must equal the device's serial, while the game
    // points to its device by the numeric id 7.
    streaming.adbStates = {{"RP5", ADBDeviceStatus::device}};
    streaming.state = SessionState::streaming();
    streaming.currentGame = game;
    const auto live = TrayPanelView::make(streaming);
    EXPECT_EQ(live.connectedDevice->id, 7);
    EXPECT_EQ(live.header, "Playing on this PC");
    EXPECT_EQ(live.actionTitle, "Return");
    EXPECT_TRUE(live.actionEnabled);

    // Starts as a copy of the streaming facts, so the devices and the current game are still
    // there; the idle state and the game reported by the handheld are what change the header. A
    // pickup that is already starting keeps its title but disables the action, so it cannot be
    // asked for twice.
    TrayPanelFacts onHandheld = streaming;
    onHandheld.state = SessionState::idle();
    onHandheld.nowPlaying = std::pair{game, rp5};
    onHandheld.pickupStarting = true;
    const auto pick = TrayPanelView::make(onHandheld);
    EXPECT_EQ(pick.header, "Playing on Retroid Pocket 5");
    EXPECT_EQ(pick.actionTitle, "Play on PC");
    EXPECT_FALSE(pick.actionEnabled);

    // The game's handheld has not said yet what it runs: the header says so, and the game is still
    // offered here; a session that holds the PC leaves the plain header.
    TrayPanelFacts asking;
    asking.devices = {rp5};
    asking.adbStates = {{"RP5", ADBDeviceStatus::device}};
    // Id 7 is the handheld of the game to continue, which ties the check in progress to the
    // header. The game being reachable is what keeps the action enabled meanwhile.
    asking.handheldsBeingChecked = {7};
    asking.continueGame = game;
    asking.reachable = [](const Game&) { return true; };
    const auto checking = TrayPanelView::make(asking);
    EXPECT_EQ(checking.header, "Checking Retroid Pocket 5\u2026");
    EXPECT_EQ(checking.actionTitle, "Play Here");
    EXPECT_TRUE(checking.actionEnabled);
    asking.armed = true;
    EXPECT_EQ(TrayPanelView::make(asking).header, "Play on this PC");
}

// MARK: The icon catalog with real files

namespace {

// A catalog on disk for one test. The temporary directory is deleted with this object, so the
// folder must outlive each catalog that still has to read rasters from it.
struct CatalogFolder {
    QTemporaryDir dir;
    fs::path root() const { return dir.path().toStdString(); }
    void write(const std::string& name, const std::string& text) const {
        fs::create_directories((root() / name).parent_path());
        // The stream is a temporary, so it is flushed and closed at the end of this statement and
        // the text is complete on disk before a catalog is loaded. Writing the same name again
        // replaces the old content.
        std::ofstream(root() / name) << text;
    }
    // The shade sets the red channel, which lets a test write rasters whose pixels differ. The
    // size in the file name is not checked against the real pixel size, and one test below makes
    // use of that.
    void raster(const std::string& name, int pixels, std::uint8_t shade = 90) const {
        fs::create_directories(root() / "Generated");
        ASSERT_TRUE(Image::filled(pixels, pixels, {shade, 40, 200, 255}).writePNG(root() / "Generated" / name));
    }
};

// Two rows chosen for their edge cases: a mark on one side and null on the other, a row with no
// mark keys at all, and a dark variant that repeats the id of an earlier light one.
const char* twoRows = R"({"rows": [
  {"id": "studio", "system": "Studio", "group": "Handhelds",
   "light": {"id": "studio-light", "name": "Porcelain", "shell": ["#FFFFFF"], "button": "#5B5FE8", "mark": "abxy"},
   "dark": {"id": "studio-dark", "name": "Graphite", "shell": ["#222222"], "button": "#8E92FF", "mark": null}},
  {"id": "mono", "system": "Mono", "group": "Consoles",
   "light": {"id": "mono-light", "name": "Paper", "shell": ["#FFFFFF"], "button": "#333333"},
   "dark": {"id": "studio-light", "name": "Duplicate", "shell": ["#000000"], "button": "#DDDDDD"}}]})";

}  // namespace

// Loads from the same folder again and again while its catalog file goes from absent to
// undecodable, to empty and finally to good. A bad file gives a diagnostic and a usable catalog
// object, not an exception.
TEST(AppIconCatalog, DiagnosticsForMissingBrokenAndEmptyFiles) {
    std::vector<std::string> lines;
    const IconLogSink sink = [&lines](const std::string& line) { lines.push_back(line); };
    const auto decoder = std::make_shared<QtRasterDecoder>();
    CatalogFolder folder;
    const auto missing = AppIconCatalog::loadBundled(folder.root(), decoder, sink);
    ASSERT_TRUE(missing.loadDiagnostic());
    // Searching backwards from position 0 can only match at the start, so a result of 0 means that
    // the message begins with this text. The rest of the message, with the other places tried, is
    // left open.
    EXPECT_EQ(missing.loadDiagnostic()->rfind("AppIconCatalog: catalog.json not found (bundle " + folder.root().string() +
                                                  "). Tried: Bundle.resource catalog.json subdirectory=AppIcons, ",
                                              0),
              0u)
        << *missing.loadDiagnostic();
    // The default variant id is available even though no rows were loaded.
    EXPECT_EQ(missing.defaultVariantID(IconSide::dark), "studio-dark");

    folder.write("catalog.json", R"({"rows": [{"id": "x", "system": "X", "group": "G", "light": {"id": "a", "name": "A", "shell": [], "button": "#000000"}}]})");
    const auto broken = AppIconCatalog::loadBundled(folder.root(), decoder, sink);
    ASSERT_TRUE(broken.loadDiagnostic());
    EXPECT_NE(broken.loadDiagnostic()->find("failed to decode"), std::string::npos);
    EXPECT_NE(broken.loadDiagnostic()->find("\"dark\""), std::string::npos) << *broken.loadDiagnostic();
    EXPECT_TRUE(broken.rows().empty());

    for (const char* empty : {R"({"rows": []})", "[]"}) {
        folder.write("catalog.json", empty);
        const auto none = AppIconCatalog::loadBundled(folder.root(), decoder, sink);
        ASSERT_TRUE(none.loadDiagnostic());
        EXPECT_NE(none.loadDiagnostic()->find(" decoded 0 icon rows (bundle <resource root>)."), std::string::npos);
    }
    // One line for each load so far: the missing file, the broken one and the two empty ones, 1 +
    // 1 + 2 = 4.
    EXPECT_EQ(lines.size(), 4u);

    lines.clear();
    folder.write("catalog.json", twoRows);
    const auto good = AppIconCatalog::loadBundled(folder.root(), decoder, sink);
    EXPECT_FALSE(good.loadDiagnostic());
    ASSERT_EQ(good.rows().size(), 2u);
    EXPECT_TRUE(good.rows()[0].hasMark);
    EXPECT_FALSE(good.rows()[1].hasMark);
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "AppIconCatalog: loaded 2 rows from " + (folder.root() / "catalog.json").string() + ".",
                         "AppIconCatalog: duplicate variant id studio-light; keeping the first."}));
    // An id is accepted only for its own side. The repeated id in the second row does not change
    // that, as the first use of it is kept.
    EXPECT_TRUE(good.accepts("studio-light", IconSide::light));
    EXPECT_FALSE(good.accepts("studio-dark", IconSide::light));
}

// A catalog whose catalog.json is nowhere still finds its rasters in the resources' image folders.
TEST(AppIconCatalog, WithoutItsFileTheCatalogStillFindsRastersInTheResources) {
    CatalogFolder folder;
    std::vector<std::string> lines;
    const IconLogSink sink = [&lines](const std::string& line) { lines.push_back(line); };
    const auto decoder = std::make_shared<QtRasterDecoder>();
    for (const char* sub : {"AppIcons/Generated", "Generated", "Resources/AppIcons/Generated", "Resources/Generated",
                             "AppIcons", ""}) {
        SCOPED_TRACE(sub);
        const fs::path file = folder.root() / sub / "studio-light-plain-256.png";
        fs::create_directories(file.parent_path());
        ASSERT_TRUE(Image::filled(256, 256, {10, 20, 30, 255}).writePNG(file));
        const auto catalog = AppIconCatalog::loadBundled(folder.root(), decoder, sink);
        ASSERT_TRUE(catalog.loadDiagnostic());
        EXPECT_TRUE(catalog.imageDirectories().empty());
        EXPECT_TRUE(catalog.loadVariant("studio-light", false, true)) << "found in " << sub;
        // Removed before the next round, so that each folder has to be searched in its own right.
        // A raster left behind from an earlier round would hide a folder that is never looked in.
        fs::remove(file);
    }
}

TEST(AppIconCatalog, WindowIconHoldsEverySizeAndRewrittenRastersAreDecodedAgain) {
    CatalogFolder folder;
    folder.write("catalog.json", twoRows);
    for (const int px : {128, 256, 512}) folder.raster("studio-light-marked-" + std::to_string(px) + ".png", px);
    folder.raster("studio-dark-plain-128.png", 128);
    std::vector<std::string> lines;
    // Loaded as a catalog outside the application's resources: its rasters are checked every time.
    const auto catalog = AppIconCatalog::load(folder.root() / "catalog.json", {folder.root()}, "test",
                                              std::make_shared<QtRasterDecoder>(),
                                              [&lines](const std::string& l) { lines.push_back(l); });
    lines.clear();  // the catalog's own duplicate-id line
    // With the last argument false the result reports the largest raster, 512, and the icon made
    // from it offers all three sizes. With it true, as further down, a single size of 256 is
    // wanted.
    const auto dock = catalog.loadVariant("studio-light", true, false);
    ASSERT_TRUE(dock);
    EXPECT_EQ(dock->size, 512);
    const QIcon icon = toQIcon(dock);
    for (const int px : {128, 256, 512}) EXPECT_TRUE(icon.availableSizes().contains(QSize(px, px))) << px;
    EXPECT_EQ(catalog.loadVariant("studio-light", true, false), dock);  // the same object while unchanged

    const auto preview = catalog.loadVariant("studio-light", true, true);
    ASSERT_TRUE(preview);
    EXPECT_EQ(preview->size, 256);  // the 256 file, decoded no larger than 256

    // A raster rewritten with another size is decoded again.
    folder.raster("studio-light-marked-256.png", 300, 10);
    // The file time is moved an hour ahead because a rewrite soon after the first write could
    // carry the same time stamp on a coarse file system, and the change might then go unnoticed.
    fs::last_write_time(folder.root() / "Generated" / "studio-light-marked-256.png",
                        fs::file_time_type::clock::now() + std::chrono::hours(1));
    const auto again = catalog.loadVariant("studio-light", true, false);
    ASSERT_TRUE(again);
    // Only the 256 file changed, yet the full icon, whose reported size is 512, must be a new
    // object as well: it holds every size, so a change to one of them makes the cached whole out
    // of date.
    EXPECT_NE(again, dock);

    // The dark variant has no mark and only plain files: silent fallback; a plain request for a
    // variant with only marked files logs the fallback once.
    EXPECT_TRUE(catalog.loadVariant("studio-dark", true, false));
    EXPECT_TRUE(lines.empty());
    EXPECT_TRUE(catalog.loadVariant("studio-light", false, true));
    EXPECT_TRUE(catalog.loadVariant("studio-light", false, true));
    EXPECT_EQ(lines, (std::vector<std::string>{"AppIconCatalog: missing plain raster for studio-light; using the other treatment."}));
    EXPECT_FALSE(catalog.loadVariant("mono-light", true, false));
    EXPECT_FALSE(catalog.loadVariant("mono-light", true, true));
    EXPECT_EQ(lines.size(), 2u);  // the total miss is logged once
}

// MARK: Appearance preferences

namespace {

// One object plays all three desktop roles, so the test passes it three times and reads everything
// from one place. To imitate a change of theme, set dark first and then call the handler, since
// the handler carries no value and the listener has to ask.
struct FakeDesktop final : SystemAppearanceProviding, SystemThemeObserving, AppearanceApplying {
    bool dark = false;
    std::function<void()> handler;
    int starts = 0;
    // What was applied: the forced appearance (none: follow the desktop) and the desktop's scheme.
    std::vector<std::pair<std::optional<AppAppearanceMode>, bool>> appearances;
    std::vector<IconImageRef> icons;
    bool isDark() const override { return dark; }
    void startObserving(std::function<void()> h) override {
        ++starts;
        handler = std::move(h);
    }
    // Afterwards the handler is empty, and calling it would throw.
    void stopObserving() override { handler = nullptr; }
    void setAppearance(std::optional<AppAppearanceMode> forced, bool systemIsDark) override {
        appearances.emplace_back(forced, systemIsDark);
    }
    void setApplicationIcon(const IconImageRef& image) override { icons.push_back(image); }
};

}  // namespace

// Seeds the store with values that are wrong in different ways, then checks that they are repaired
// in memory and in the store. After that it follows a change of the desktop's theme, a rejected id
// and a change of mode.
TEST(AppearancePreferences, RepairsStoredValuesAndFollowsTheDesktop) {
    CatalogFolder folder;
    folder.write("catalog.json", twoRows);
    folder.raster("studio-light-marked-128.png", 128);
    folder.raster("studio-dark-plain-128.png", 128, 20);
    auto prefs = std::make_shared<InMemoryPreferences>();
    prefs->setText(AppearancePreferences::modeKey, "Dark");  // not a raw value
    prefs->setText(AppearancePreferences::iconModeKey, "app");
    prefs->setText(AppearancePreferences::lightIconKey, " studio-light ");
    prefs->setText(AppearancePreferences::darkIconKey, "studio-light");  // a light id on the dark side
    auto desktop = std::make_shared<FakeDesktop>();
    std::vector<std::string> lines;
    const IconLogSink sink = [&lines](const std::string& l) { lines.push_back(l); };
    auto catalog = AppIconCatalog::load(folder.root() / "catalog.json", {folder.root()}, "test",
                                        std::make_shared<QtRasterDecoder>(), sink);
    lines.clear();  // the catalog's own duplicate-id line
    // Construction alone repairs and logs the values and sets the icon once. With the two start
    // calls below, each setting it again, that gives 1 + 2 = 3 icons, while the observer is
    // started only once.
    AppearancePreferences appearance(prefs, catalog, desktop, desktop, desktop, sink);
    EXPECT_EQ(appearance.appAppearance(), AppAppearanceMode::system);
    EXPECT_EQ(appearance.iconMode(), AppIconMode::system);  // "app" migrated after the mode fell back
    EXPECT_EQ(appearance.lightIconID(), "studio-light");
    EXPECT_EQ(appearance.darkIconID(), "studio-dark");
    EXPECT_EQ(prefs->text(AppearancePreferences::modeKey), "system");
    EXPECT_EQ(prefs->text(AppearancePreferences::lightIconKey), "studio-light");
    EXPECT_EQ(prefs->boolValue(AppearancePreferences::letteringKey), true);
    // The rejected id is logged as it was stored, blanks included, which is why there are two
    // spaces on either side of the light id in the second line.
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "AppearancePreferences: corrupt app appearance in app.vantle.appearance.mode; using system.",
                         "AppearancePreferences: replacing light icon id  studio-light  with studio-light.",
                         "AppearancePreferences: replacing dark icon id studio-light with studio-dark."}));
    ASSERT_EQ(desktop->icons.size(), 1u);
    const auto lightIcon = desktop->icons.back();
    ASSERT_TRUE(lightIcon);

    appearance.start();
    appearance.start();
    EXPECT_EQ(desktop->starts, 1);  // one observer, the icon set at both calls
    EXPECT_EQ(desktop->icons.size(), 3u);

    // The desktop turns dark: the icon side follows, and so does the app, which follows the desktop.
    const auto appearancesBefore = desktop->appearances.size();
    desktop->dark = true;
    desktop->handler();
    EXPECT_TRUE(appearance.effectiveIconIsDark());
    ASSERT_TRUE(desktop->icons.back());
    EXPECT_NE(desktop->icons.back(), lightIcon);
    ASSERT_EQ(desktop->appearances.size(), appearancesBefore + 1);
    // The empty first part says that no appearance is forced, so the app follows the desktop. The
    // true passes on that the desktop is now dark.
    EXPECT_EQ(desktop->appearances.back(), std::pair(std::optional<AppAppearanceMode>(), true));
    desktop->handler();  // told again with nothing changed: nothing applied again
    EXPECT_EQ(desktop->appearances.size(), appearancesBefore + 1);

    // An unknown dark id is rejected and nothing is written.
    lines.clear();
    // Put into the store behind the object's back. If the rejected call wrote anything, this text
    // would be replaced, so finding it unchanged proves that no write took place.
    prefs->setText(AppearancePreferences::darkIconKey, "sentinel");
    appearance.setDarkIconID("nope");
    EXPECT_EQ(appearance.darkIconID(), "studio-dark");
    EXPECT_EQ(prefs->text(AppearancePreferences::darkIconKey), "sentinel");
    EXPECT_EQ(lines, (std::vector<std::string>{"AppearancePreferences: rejected dark icon id nope; keeping studio-dark."}));

    appearance.setAppAppearance(AppAppearanceMode::dark);
    EXPECT_EQ(desktop->appearances.back().first, AppAppearanceMode::dark);
    // A change of mode writes the dark icon id too, taken from memory, and so the text planted
    // above is replaced by the valid id.
    EXPECT_EQ(prefs->text(AppearancePreferences::darkIconKey), "studio-dark");  // all five written
}

// A search text of blanks only filters nothing, and a group without rows gives an empty list. The
// search ignores case and looks at variant names, so "GRAPHITE" finds the row through its dark
// variant. A section's id joins the group and the row id.
TEST(AppIconPaneModel, SectionsFilterAndSearch) {
    const auto rows = AppIconCatalog::decodeRows(twoRows);
    EXPECT_EQ(AppIconPaneModel::sections(rows, IconGroupFilter::all, "   ").size(), 2u);
    EXPECT_EQ(AppIconPaneModel::sections(rows, IconGroupFilter::consoles, "").size(), 1u);
    EXPECT_TRUE(AppIconPaneModel::sections(rows, IconGroupFilter::arcade, "").empty());
    const auto found = AppIconPaneModel::sections(rows, IconGroupFilter::all, "GRAPHITE");
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].id(), "Handhelds-studio");
    EXPECT_TRUE(AppIconPaneModel::sections(rows, IconGroupFilter::all, "mono-light").empty());  // ids are not searched
    EXPECT_TRUE(AppIconPaneModel::isCurrentIcon(AppIconMode::system, SystemIconStyle::regular, IconSide::dark));
    EXPECT_FALSE(AppIconPaneModel::isCurrentIcon(AppIconMode::light, SystemIconStyle::regular, IconSide::dark));
    EXPECT_EQ(AppIconPaneModel::controlValue(AppIconMode::app, AppAppearanceMode::dark), AppAppearanceMode::dark);
}

// MARK: A real SIGTERM to a child process running the quit decision

namespace {

// The child: a real QuitController on the real signal route, a fake engine and printed alerts.
// Armed: the first signal brings "Quit Vantle?" up, a second one meanwhile is refused without a
// dialog, and then the confirmation is answered with "Quit Session", which succeeds.
int runQuitChild(bool armed) {
    // Calls the completion before the request returns, so a confirmed quit leads to the end
    // without anything else having to happen in the child.
    struct ImmediateEngine final : QuitEngine {
        QuitFlow::Facts current;
        QuitFlow::Facts facts() const override { return current; }
        void quitSession(std::function<void(bool)> done) override { done(true); }
        void leave(std::function<void(bool)> done) override { done(true); }
    } engine;
    engine.current = {armed, false, false};
    struct PrintingAlerts final : AlertPresenter {
        std::function<void(int)> pending;
        void present(const AlertSpec& spec, std::function<void(int)> done) override {
            std::printf("alert:%s\n", spec.message.c_str());
            // Output to a pipe is held back until the buffer is full. Without a flush after each
            // line the parent would go on waiting for text that the child has already printed.
            std::fflush(stdout);
            pending = std::move(done);
        }
    } alerts;
    // Stays 1 unless the termination callback runs, so an event loop that ends in some other way
    // is not taken for a successful quit. A failure to install the handlers returns 2.
    int code = 1;
    QuitController controller(&engine, &alerts, [&code] {
        std::printf("terminated\n");
        std::fflush(stdout);
        code = 0;
        QCoreApplication::exit(0);
    });
    int refusals = 0;
    QObject::connect(&controller, &QuitController::requestAnswered, [&](bool shown) {
        std::printf("answered:%d\n", shown ? 1 : 0);
        std::fflush(stdout);
        // Only the first refusal answers the dialog. The callback is moved out at that point, so a
        // later refusal must not try to use it again.
        if (!shown && armed && ++refusals == 1) {
            // The refusal is shown; now answer the confirmation with "Quit Session".
            auto done = std::move(alerts.pending);
            // Queued so that the answer runs after the controller has finished emitting this
            // signal. A direct call would carry out the quit in the middle of the controller's
            // handling of the refused request.
            QMetaObject::invokeMethod(qApp, [done] { done(0); }, Qt::QueuedConnection);
        }
    });
    if (!controller.installSignalHandlers()) return 2;
    // Printed only once the handlers are in place. The parent waits for this line before it sends
    // SIGTERM, which would otherwise kill the child outright.
    std::printf("ready\n");
    std::fflush(stdout);
    QApplication::exec();
    // A quit that was started reports success here.
    return code;
}

// The running child and everything it has printed so far. Output is kept and never cut, so a line
// that arrived along with an earlier one is still found, and the whole text can be examined at the
// end.
struct Child {
    QProcess process;
    QByteArray output;
    bool waitFor(const QByteArray& line) {
        while (!output.contains(line)) {
            // Gives up only when the process has ended and nothing is left to read, so lines
            // printed just before the exit still count. Reading first and testing again afterwards
            // covers text that arrives in pieces.
            if (process.state() == QProcess::NotRunning && !process.bytesAvailable()) return false;
            process.waitForReadyRead(60000);  // only a hung test waits that long
            output += process.readAllStandardOutput();
        }
        return true;
    }
};

}  // namespace

TEST(QuitController, RealSigtermToAChildReachesTheDecision) {
    // The same test body serves both processes. With the variable set it is the child and never
    // reaches the loop below, which keeps the child from starting children of its own.
    if (const auto mode = qEnvironmentVariable("VANTLE_QUIT_CHILD"); !mode.isEmpty()) {
        // Ends the process at once with the child's own code. Returning would let the test runner
        // finish and report its own result as the exit code.
        std::_Exit(runQuitChild(mode == "armed"));
    }
    for (const bool armed : {false, true}) {
        Child child;
        // Begins with the parent's environment so that the child runs with the same platform and
        // library settings, with only the mode added.
        auto env = QProcessEnvironment::systemEnvironment();
        env.insert("VANTLE_QUIT_CHILD", armed ? "armed" : "idle");
        child.process.setProcessEnvironment(env);
        child.process.start(QCoreApplication::applicationFilePath(),
                            {"--gtest_filter=QuitController.RealSigtermToAChildReachesTheDecision"});
        ASSERT_TRUE(child.waitFor("ready\n")) << child.output.toStdString();
        ::kill(static_cast<pid_t>(child.process.processId()), SIGTERM);
        if (armed) {
            // The second signal waits for the alert to be seen. Sent right after the first, it
            // could merge with it, and then there would be no refusal to bring about the answer.
            ASSERT_TRUE(child.waitFor("alert:Quit Vantle?\n")) << child.output.toStdString();
            ::kill(static_cast<pid_t>(child.process.processId()), SIGTERM);  // meanwhile: refused
        }
        ASSERT_TRUE(child.waitFor("terminated\n")) << child.output.toStdString();
        ASSERT_TRUE(child.process.waitForFinished(60000));
        EXPECT_EQ(child.process.exitCode(), 0);
        // An idle child ends without asking. An armed one asks once, although it was sent two
        // signals.
        EXPECT_EQ(child.output.count("alert:"), armed ? 1 : 0) << child.output.toStdString();
        if (armed) {
            // The first request was answered as shown and the second as refused, in that order and
            // with no line printed between them.
            EXPECT_TRUE(child.output.contains("answered:1\nanswered:0\n")) << child.output.toStdString();
        }
    }
}
