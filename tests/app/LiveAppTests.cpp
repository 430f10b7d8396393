// The running application against the simulated handheld while its model changes under the user's
// hand: real discovery cycles with the device page's menu open, a replug with a game's menu open,
// a launch with the session pill on screen. The application's own composition (VantleApplication),
// on the offscreen platform; the sanitizer build reports any widget used after its end.
#include <gtest/gtest.h>
#include "../support/InOwnProcess.hpp"
#include "../support/QtWait.hpp"
#include "../support/ScopedEnv.hpp"
#include "../support/ShownNotifications.hpp"
#include "../support/SimLog.hpp"
#include "../VantleLibrary/ThumbnailServer.hpp"
#include "QuitConfirmation.hpp"
#include "WindowTestSupport.hpp"

#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QAbstractButton>
#include <QDeadlineTimer>
#include <QDir>
#include <QPointer>
#include <QElapsedTimer>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <filesystem>
#include <fstream>
#include <list>
#include <set>
#include <algorithm>
#include <chrono>
#include <sstream>
#include <vector>

#include <nlohmann/json.hpp>

#include "App/AppShell.hpp"
#include "App/MainWindow.hpp"
#include "App/TrayPanel.hpp"
#include "Design/KeyboardFocus.hpp"
#include "Design/QtDesign.hpp"
#include "App/QSettingsPreferences.hpp"
#include "App/VantleApplication.hpp"
#include "Devices/ConnectSheet.hpp"
#include "Devices/DeviceDock.hpp"
#include "Devices/DeviceLinkAccess.hpp"
#include "Devices/DevicePage.hpp"
#include "Devices/DevicesPage.hpp"
#include "Library/InspectorWidthStrip.hpp"
#include "Library/LibrarySidebar.hpp"
#include "Library/CoverWall.hpp"
#include "Library/GameInspector.hpp"
#include "Library/GameTable.hpp"
#include "Library/GamesPage.hpp"
#include "Library/HomeHeroCard.hpp"
#include "Library/HomePage.hpp"
#include "Library/LibraryView.hpp"
#include "Library/LibraryWindowModel.hpp"
#include "Library/NoticePill.hpp"
#include "Library/StreamServerDialog.hpp"
#include "VantleADB/Crypto.hpp"
#include "VantleNativeStream/StreamServerDownload.hpp"
#include "VantleNativeStream/StreamServerFile.hpp"
#include "VantleADB/ProcessRunner.hpp"
#include "VantleController/DeviceLink.hpp"
#include "VantleController/SessionCoordinator.hpp"
#include "VantlePlayer/NativePlayerWindow.hpp"

// Its own namespace: in a unity build this file shares a compilation with the suite's others.
namespace live_app_tests {

namespace {

using namespace vantle;
using namespace vantle::app;
using vantle::apptest::quitConfirmationButton;
using Env = testsupport::ScopedEnv;

constexpr const char* serial = "RP5SIM0001";

bool waitFor(const std::function<bool()>& done, int limitMs = 120000) { return vantle::qttest::waitFor(done, limitMs); }

// The inspector's Play on PC for the selected game, once shown (and on, if `on`); null, the failure
// reported, when it does not come.
QPushButton* inspectorPlay(MainWindow& window, bool on) {
    QPushButton* play = nullptr;
    const bool shown = waitFor([&] {
        play = window.libraryView()->inspector()->button(QStringLiteral("Play on PC"));
        return play && play->isVisible() && (!on || play->isEnabled());
    });
    if (!shown) ADD_FAILURE() << "the inspector shows no Play";
    return shown ? play : nullptr;
}

class LiveApp : public ::testing::Test {
protected:
    void SetUp() override {
        const char* adb = std::getenv("VANTLE_SIM_ADB");
        ctl_ = std::getenv("VANTLE_SIM_CTL") ? std::getenv("VANTLE_SIM_CTL") : "";
        const char* server = std::getenv("VANTLE_SIM_SCRCPY_SERVER");
        ASSERT_TRUE(adb && !ctl_.empty() && server) << "the simulated handheld is not built";
        const std::string root = dir_.path().toStdString();
        env_.emplace_back("VANTLE_SIM_HOME", root + "/sim");
        env_.emplace_back("VANTLE_DATA_DIR", root + "/data");
        env_.emplace_back("XDG_CONFIG_HOME", root + "/config");
        env_.emplace_back("VANTLE_ADB_PATH", adb);
        env_.emplace_back("VANTLE_SCRCPY_SERVER", server);
        env_.emplace_back("VANTLE_STREAM_DRIVER", std::nullopt);
        env_.emplace_back("VANTLE_ARTWORK_NETWORK", std::string("0"));
        ctl({"init"});
        ctl({"add-device", "--id", "rp5", "--serial", serial});
        const auto fs = runner_.run(ctl_, {"fs-root", "rp5"}, 60);
        std::string folder = fs.stdoutText;
        while (!folder.empty() && folder.back() == '\n') folder.pop_back();
        for (const char* name : {"nes/Contra.nes", "nes/Zelda.nes", "gb/Tetris.gb"}) {
            const auto rom = std::filesystem::path(folder) / "storage/emulated/0/roms" / name;
            std::filesystem::create_directories(rom.parent_path());
            std::ofstream(rom) << "rom";
        }
    }

    void ctl(const std::vector<std::string>& arguments) {
        const auto result = runner_.run(ctl_, arguments, 60);
        ASSERT_EQ(result.exitCode, 0) << result.stderrText;
    }

    // Starts the application and waits for the handheld to be online with its games in the library.
    void start(VantleApplication& application, std::size_t games = 3) {
        application.start();
        auto* coordinator = application.coordinator();
        ASSERT_TRUE(waitFor([&] {
            return coordinator->devices().size() == 1 && coordinator->libraryGames().size() == games &&
                   coordinator->adbStatus(coordinator->devices().front()) == ADBDeviceStatus::device;
        }));
    }

    // Starts the application (as `start` does) and returns its main window at `size` (as wide as a
    // desktop's window by default, every column shown), shown and exposed; null, the failure
    // reported, when either does not come.
    MainWindow* startShown(VantleApplication& application, std::size_t games = 3, QSize size = QSize(1300, 800)) {
        start(application, games);
        if (HasFatalFailure()) return nullptr;
        MainWindow* window = application.mainWindow();
        window->resize(size);
        window->show();
        if (!QTest::qWaitForWindowExposed(window, 60000)) {
            ADD_FAILURE() << "the main window was not shown";
            return nullptr;
        }
        return window;
    }

    // The demo handheld in place of the plain one: RetroArch with its playlists and cores, seven games.
    void useDemoHandheld() {
        const auto demo = runner_.run(std::string(VANTLE_SOURCE_DIR) + "/scripts/demo-handheld", {ctl_}, 120);
        ASSERT_EQ(demo.exitCode, 0) << demo.stderrText;
    }

    // The library's game of this name (none: a game without an id).
    static Game libraryGame(SessionCoordinator& coordinator, const std::string& name) {
        for (const auto& game : coordinator.libraryGames()) {
            if (game.displayName == name) return game;
        }
        return {};
    }

    // Plays the game until it streams.
    static void stream(SessionCoordinator& coordinator, const Game& game) {
        coordinator.play(game);
        ASSERT_TRUE(waitFor([&] { return coordinator.state().kind == SessionState::Kind::streaming || coordinator.state().isFailed(); }));
        ASSERT_EQ(coordinator.state().kind, SessionState::Kind::streaming) << coordinator.errorMessage().value_or("");
    }

    // An earlier run of Vantle on the demo handheld: the game of this name streams, then goes
    // back to the handheld, where it keeps running (`keepRunning`), or is quit.
    void playInAnEarlierRun(const std::string& name, bool keepRunning, Game& game) {
        VantleApplication earlier;
        start(earlier, 7);
        auto* coordinator = earlier.coordinator();
        game = libraryGame(*coordinator, name);
        ASSERT_TRUE(game.id);
        ASSERT_NO_FATAL_FAILURE(stream(*coordinator, game));
        if (keepRunning) {
            coordinator->returnToHandheld();
        } else {
            coordinator->quit();
        }
        ASSERT_TRUE(waitFor([&] { return !coordinator->state().isActive() && !coordinator->hasArmedSession(); }))
            << coordinator->errorMessage().value_or("");
    }

    QTemporaryDir dir_;
    std::list<Env> env_;
    ProcessRunner runner_;
    std::string ctl_;
};

}  // namespace

TEST_F(LiveApp, TheDevicePageKeepsItsMenuOpenAndItsRowsAcrossThreeDiscoveryCycles) {
    VantleApplication application;
    start(application);
    auto* coordinator = application.coordinator();
    auto& window = *application.mainWindow();
    window.model().openDevice(*coordinator->devices().front().id);
    DevicePage* page = nullptr;
    ASSERT_TRUE(waitFor([&] {
        page = window.findChild<DevicePage*>();
        return page && page->isVisible() && page->findChild<QToolButton*>(QStringLiteral("deviceActions"));
    }));
    int cycles = 0;
    int changes = 0;
    QObject::connect(application.deviceLink(), &DeviceLink::cycleFinished, [&] { ++cycles; });
    QObject::connect(application.deviceLinkAccess(), &DeviceLinkAccess::changed, [&] { ++changes; });
    // Past the first cycles of the fresh handheld (vitals, library): a cycle that changes nothing.
    ASSERT_TRUE(waitFor([&] { return cycles >= 2; }));
    QPointer<QLabel> title = page->findChild<QLabel*>(QStringLiteral("deviceTitle"));
    QPointer<QWidget> general = page->findChild<QWidget*>(QStringLiteral("generalTab"));
    QPointer<QToolButton> actions = page->findChild<QToolButton*>(QStringLiteral("deviceActions"));
    ASSERT_TRUE(title && general && actions);
    changes = 0;
    const int from = cycles;
    struct {
        bool done = false;
        bool openAfterCycles = false;
    } seen;
    QTimer::singleShot(50, page, [&] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        ASSERT_TRUE(menu) << "the menu did not open";
        ASSERT_TRUE(waitFor([&] { return cycles >= from + 3; }));
        seen.openAfterCycles = QApplication::activePopupWidget() == menu && menu->isVisible();
        menu->close();
        seen.done = true;
    });
    QTest::mouseClick(actions, Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return seen.done; }));
    EXPECT_TRUE(seen.openAfterCycles) << "the Device actions menu closed by itself";
    EXPECT_TRUE(actions && title && general) << "the page was made anew by a discovery cycle";
    EXPECT_LT(changes, 3) << "every discovery cycle was published as a change";
}

TEST_F(LiveApp, TheDevicePagesAreBuiltWhenFirstShownAndTakeTheirPlaceInTheTabOrder) {
    VantleApplication application;
    // A window as wide as a desktop's shows every column: a narrower one folds the sidebar away,
    // and its list leaves the Tab order with it (the offscreen screen's first window is such a one).
    MainWindow* shown = startShown(application);
    ASSERT_TRUE(shown);
    auto* coordinator = application.coordinator();
    auto& window = *shown;
    // The first view is the home page: neither device page has been made.
    EXPECT_FALSE(window.findChild<DevicesPage*>());
    EXPECT_FALSE(window.findChild<DevicePage*>());

    // The widgets Tab stops at before the inspector's width strip, in the order the window's Tab
    // visits them: the toolbar, the sidebar's list, then the page (a set-up sheet may hold the
    // keyboard).
    auto* view = window.libraryView();
    ASSERT_TRUE(window.paneOrder());
    const auto tabWalk = [&] {
        std::vector<QWidget*> walked;
        for (QWidget* stop : window.paneOrder()->tabStops()) {
            if (stop == view->inspectorWidthStrip()) break;
            walked.push_back(stop);
        }
        return walked;
    };
    // Whether Tab passes the sidebar's list and then `widget`, both before the inspector.
    const auto walksAfterTheSidebar = [&](QWidget* widget) {
        const auto walked = tabWalk();
        const auto sidebar = std::find(walked.begin(), walked.end(), view->sidebar());
        return sidebar != walked.end() && std::find(sidebar, walked.end(), widget) != walked.end();
    };
    ASSERT_TRUE(waitFor([&] { return view->sidebar()->isVisible(); })) << "the sidebar did not unfold";

    window.model().setSidebarSelection(SidebarItem::devices());
    DevicesPage* list = nullptr;
    ASSERT_TRUE(waitFor([&] {
        list = window.findChild<DevicesPage*>();
        return list && list->isVisible() && list->view().cards.size() == 1;
    }));
    EXPECT_EQ(view->currentPage(), list);
    EXPECT_TRUE(list->searchField()->isClearButtonEnabled());
    EXPECT_EQ(list->searchField()->placeholderText(), QStringLiteral("Find a device"));
    // Before the inspector, as if it had been built with the window.
    EXPECT_TRUE(walksAfterTheSidebar(list->searchField()))
        << "Tab passes the sidebar's list, then the page's search field, before the inspector";

    // The handheld's page, made on first opening, shows that handheld.
    const auto device = coordinator->devices().front();
    window.model().openDevice(*device.id);
    DevicePage* page = nullptr;
    ASSERT_TRUE(waitFor([&] {
        page = window.findChild<DevicePage*>();
        auto* title = page ? page->findChild<QLabel*>(QStringLiteral("deviceTitle")) : nullptr;
        return page && page->isVisible() && title && title->text() == QStringLiteral("Retroid Pocket 5");
    }));
    EXPECT_EQ(view->currentPage(), page);
    EXPECT_EQ(window.windowTitle(), QStringLiteral("Retroid Pocket 5"));
    auto* breadcrumb = page->findChild<QWidget*>(QStringLiteral("breadcrumb"));
    ASSERT_TRUE(breadcrumb);
    EXPECT_EQ(breadcrumb->accessibleName(), QStringLiteral("Devices, Retroid Pocket 5"));
    auto* actions = page->findChild<QToolButton*>(QStringLiteral("deviceActions"));
    ASSERT_TRUE(actions);
    EXPECT_TRUE(walksAfterTheSidebar(actions))
        << "Tab passes the sidebar's list, then the page's actions button, before the inspector";
    // Each is made once: back to the list and to the handheld again reuse them.
    window.model().setSidebarSelection(SidebarItem::devices());
    ASSERT_TRUE(waitFor([&] { return list->isVisible(); }));
    window.model().openDevice(*device.id);
    ASSERT_TRUE(waitFor([&] { return page->isVisible(); }));
    EXPECT_EQ(window.findChildren<DevicesPage*>().size(), 1);
    EXPECT_EQ(window.findChildren<DevicePage*>().size(), 1);
}

TEST_F(LiveApp, TheSearchFieldGetsItsClearButtonWhenItFirstOpens) {
    VantleApplication application;
    start(application);
    auto& window = *application.mainWindow();
    QLineEdit* field = window.searchField();
    // Closed, the field is not on the toolbar and its button's picture has not been read.
    EXPECT_FALSE(field->isVisible());
    EXPECT_FALSE(field->isClearButtonEnabled());

    window.model().setSearchOpen(true);
    ASSERT_TRUE(waitFor([&] { return field->isVisible(); }));
    EXPECT_TRUE(field->isClearButtonEnabled());
    QTest::keyClicks(field, QStringLiteral("Zel"));
    EXPECT_EQ(window.model().searchText(), "Zel");
    // The button shows with text in the field, and clears it.
    QToolButton* clear = nullptr;
    ASSERT_TRUE(waitFor([&] {
        for (auto* button : field->findChildren<QToolButton*>()) {
            if (button->isVisible()) clear = button;
        }
        return clear != nullptr;
    }));
    QTest::mouseClick(clear, Qt::LeftButton);
    EXPECT_TRUE(field->text().isEmpty());
    EXPECT_EQ(window.model().searchText(), "");
    // Closed and opened again, it keeps its one button.
    window.model().setSearchOpen(false);
    window.model().setSearchOpen(true);
    EXPECT_TRUE(field->isClearButtonEnabled());
}

TEST_F(LiveApp, AGamesMenuOutlivesAReplugAndStillCopiesItsPath) {
    VantleApplication application;
    start(application);
    auto* coordinator = application.coordinator();
    auto& window = *application.mainWindow();
    auto& model = window.model();
    model.setSidebarSelection(SidebarItem::allGames());
    model.setLibraryStyle(LibraryStyle::list);
    model.setCoverGroup(CoverGroup::system);
    auto* page = window.libraryView()->gamesPage();
    ASSERT_TRUE(waitFor([&] { return page->sectionTableCount() == 2; }));
    GameTable* table = page->sectionTables().back();  // NES: Contra, Zelda
    ASSERT_TRUE(waitFor([&] { return table->rowsModel()->rowCount() == 2; }));
    const Game second = table->rowsModel()->rows().at(1);
    const QRect rect = table->visualRect(table->rowsModel()->index(1, 0));
    QGuiApplication::clipboard()->clear();
    bool done = false;
    auto* poll = new QTimer(page);
    poll->setInterval(10);
    QObject::connect(poll, &QTimer::timeout, poll, [&, poll] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        if (!menu) return;
        poll->stop();
        // The handheld is unplugged and plugged back in while the menu is open: the device list,
        // the adb states and the library are all published again.
        ctl({"set", "rp5", "/state", "absent"});
        ASSERT_TRUE(waitFor([&] { return coordinator->adbStatus(coordinator->devices().front()) != ADBDeviceStatus::device; }));
        ctl({"set", "rp5", "/state", "device"});
        ASSERT_TRUE(waitFor([&] { return coordinator->adbStatus(coordinator->devices().front()) == ADBDeviceStatus::device; }));
        for (QAction* action : menu->actions()) {
            if (action->text() == QLatin1String("Copy Path")) action->trigger();
        }
        menu->close();
        done = true;
    });
    poll->start();
    const QPoint at = rect.center();
    QContextMenuEvent event(QContextMenuEvent::Mouse, at, table->viewport()->mapToGlobal(at));
    QApplication::sendEvent(table->viewport(), &event);
    ASSERT_TRUE(waitFor([&] { return done; }));
    for (int i = 0; i < 5; ++i) QApplication::processEvents();
    EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), second.romPathOrURI);
}

TEST_F(LiveApp, TheSessionPillsQuitFollowsTheArmedSessionThroughALaunch) {
    ASSERT_NO_FATAL_FAILURE(useDemoHandheld());
    VantleApplication application;
    start(application, 7);
    auto* coordinator = application.coordinator();
    auto* pill = application.mainWindow()->libraryView()->noticePill();
    // Whenever the state or the armed flag is published (after the views heard of it), the pill's
    // Quit is on exactly while a session is armed.
    int armedQuitsSeen = 0;
    std::vector<std::string> mismatches;
    const auto look = [&](const char* when) {
        auto* quit = pill->findChild<QPushButton*>(QStringLiteral("Quit"));
        if (!quit || !pill->isVisible()) return;
        if (coordinator->hasArmedSession()) ++armedQuitsSeen;
        if (quit->isEnabled() != coordinator->hasArmedSession()) {
            mismatches.push_back(std::string(when) + ": Quit " + (quit->isEnabled() ? "on" : "off") + " beside " +
                                 pill->shownKey() + (coordinator->hasArmedSession() ? " (armed)" : " (not armed)"));
        }
    };
    QObject::connect(coordinator, &SessionCoordinator::stateChanged, pill, [&] { look("state"); });
    QObject::connect(coordinator, &SessionCoordinator::hasArmedSessionChanged, pill, [&] { look("armed"); });
    const Game game = libraryGame(*coordinator, "Cave Runner");
    ASSERT_TRUE(game.id);
    coordinator->play(game);
    ASSERT_TRUE(waitFor([&] {
        const auto kind = coordinator->state().kind;
        return kind == SessionState::Kind::streaming || coordinator->state().isFailed() ||
               (armedQuitsSeen > 0 && !coordinator->state().isActive());
    }));
    EXPECT_GT(armedQuitsSeen, 0) << "the pill never showed a Quit for the armed session; the session "
                                 << static_cast<int>(coordinator->state().kind) << " "
                                 << coordinator->errorMessage().value_or("(no error)");
    EXPECT_TRUE(mismatches.empty()) << mismatches.front();
    if (coordinator->state().isActive()) {
        coordinator->quit();
        waitFor([&] { return !coordinator->state().isActive(); });
    }
}

namespace {

// The texts the main window shows now: every visible label and button under it.
std::vector<std::string> visibleTexts(QWidget& window) {
    std::vector<std::string> out;
    for (auto* label : window.findChildren<QLabel*>()) {
        if (label->isVisibleTo(&window) && window.isVisible()) out.push_back(label->text().toStdString());
    }
    for (auto* button : window.findChildren<QAbstractButton*>()) {
        if (button->isVisibleTo(&window) && window.isVisible()) out.push_back(button->text().toStdString());
    }
    return out;
}

// A sound device that never answers: SDL's disk driver writing into a FIFO nobody reads, so that
// opening it waits in the system. Going, it lets any opening still waiting finish and drains what
// is written until every writer has closed.
class SilentSoundDevice {
public:
    explicit SilentSoundDevice(std::string path) : path_(std::move(path)) { ::mkfifo(path_.c_str(), 0600); }
    ~SilentSoundDevice() {
        const int fd = ::open(path_.c_str(), O_RDONLY | O_NONBLOCK);
        if (fd < 0) return;
        char buffer[8192];
        QDeadlineTimer limit(20000);
        bool written = false;
        while (!limit.hasExpired()) {
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n > 0) written = true;
            if (n == 0 && written) break;  // every writer closed
            if (n <= 0) ::usleep(10000);
        }
        ::close(fd);
        ::unlink(path_.c_str());
    }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

bool shows(QWidget& window, const std::string& part) {
    for (const auto& text : visibleTexts(window)) {
        if (text.find(part) != std::string::npos) return true;
    }
    return false;
}

}  // namespace

// The USB cable is pulled while a game streams, on a PC whose sound device never answers: the
// game's window goes, the session ends as dropped at once and nothing in the main window still says
// the game is docked or playing; plugged back in, the game still running on the handheld is offered
// and taken up where it is; quitting it then ends within the quit's own waits. The times go to the
// test's log.
TEST_F(LiveApp, AnUnplugMidStreamEndsTheSessionAndTheReplugOffersTheRunningGameAgain) {
    SilentSoundDevice device(dir_.path().toStdString() + "/sound-device");
    Env driver("SDL_AUDIODRIVER", std::string("disk"));
    Env file("SDL_DISKAUDIOFILE", device.path());
    ASSERT_NO_FATAL_FAILURE(useDemoHandheld());
    VantleApplication application;
    MainWindow* shown = startShown(application, 7);
    ASSERT_TRUE(shown);
    auto* coordinator = application.coordinator();
    auto& window = *shown;
    const Game game = libraryGame(*coordinator, "Cave Runner");
    ASSERT_TRUE(game.id);
    const int64_t deviceID = *coordinator->devices().front().id;

    ASSERT_NO_FATAL_FAILURE(stream(*coordinator, game));
    EXPECT_EQ(coordinator->sessionPillText(), std::optional<std::string>("Docked — Cave Runner"));
    // A few seconds of play: the stream's sound packets keep coming while no sound can play.
    QDeadlineTimer playing(3000);
    while (!playing.hasExpired()) vantle::qttest::awaitEvents();
    ASSERT_EQ(coordinator->state().kind, SessionState::Kind::streaming);

    QElapsedTimer clock;
    clock.start();
    ctl({"set", "rp5", "/state", "absent"});
    EXPECT_TRUE(waitFor([&] { return !coordinator->state().isActive() && !coordinator->hasArmedSession(); }))
        << "the session still reads " << coordinator->sessionPillText().value_or("(no pill)");
    std::printf("[ unplug to the session ended as dropped: %.2f s ]\n", clock.elapsed() / 1000.0);
    EXPECT_EQ(coordinator->sessionPillText(), std::nullopt);
    ASSERT_TRUE(waitFor([&] { return coordinator->adbStatus(coordinator->devices().front()) != ADBDeviceStatus::device; }));
    for (int i = 0; i < 5; ++i) QApplication::processEvents();
    EXPECT_FALSE(shows(window, "Docked —")) << "the main window still says the game is docked";
    EXPECT_FALSE(shows(window, "Now playing")) << "the main window still says the game is playing";

    // Plugged back in: the game that kept running on the handheld is offered, and taken up.
    clock.restart();
    ctl({"set", "rp5", "/state", "device"});
    ASSERT_TRUE(waitFor([&] {
        const auto playing = coordinator->handheldNowPlaying();
        return playing && playing->game.id == game.id;
    })) << "the running game was not offered after the replug";
    std::printf("[ replug to the running game offered: %.2f s ]\n", clock.elapsed() / 1000.0);
    std::optional<std::string> failure;
    bool done = false;
    coordinator->playExistingGameOnMac(deviceID, [&](const std::optional<std::string>& f) {
        failure = f;
        done = true;
    });
    ASSERT_TRUE(waitFor([&] { return done; }));
    ASSERT_EQ(failure, std::nullopt);
    // The pickup's answer can come before the engine's streaming state reaches the coordinator.
    EXPECT_TRUE(waitFor([&] { return coordinator->state().kind == SessionState::Kind::streaming; }))
        << "the picked-up game is not streaming";
    std::printf("[ replug to the game streaming again: %.2f s ]\n", clock.elapsed() / 1000.0);

    clock.restart();
    coordinator->quit();
    EXPECT_TRUE(waitFor([&] { return !coordinator->state().isActive(); }));
    std::printf("[ quit without a sound device: %.2f s, ended %s ]\n", clock.elapsed() / 1000.0,
                coordinator->errorMessage().value_or("without an error").c_str());
    EXPECT_FALSE(coordinator->hasArmedSession()) << coordinator->errorMessage().value_or("");
}

// RetroArch takes no quit: the quit of a streamed game fails and the session stays armed, and the
// armed notice offers its buttons. With large text in a window whose content column is narrow they
// go on as many lines as they need, each whole and inside the pill, the pages below it; the window
// widened, they take fewer lines again.
TEST_F(LiveApp, TheArmedNoticesButtonsWrapInsideANarrowPill) {
    ASSERT_NO_FATAL_FAILURE(useDemoHandheld());
    // Large text, as a user who needs it sets it for the desktop.
    const QFont before = QApplication::font();
    QFont large = before;
    large.setPointSizeF(before.pointSizeF() * 2);
    QApplication::setFont(large);
    VantleApplication application;
    auto* coordinator = application.coordinator();
    // Whatever fails below, the session ends and the text size is restored before the application goes.
    struct Cleanup {
        LiveApp_TheArmedNoticesButtonsWrapInsideANarrowPill_Test* test;
        SessionCoordinator* coordinator;
        QFont font;
        ~Cleanup() {
            test->ctl({"set", "rp5", "/retroarch/quitPresses", "1"});
            if (coordinator->hasArmedSession() || coordinator->state().isActive()) coordinator->quit();
            EXPECT_TRUE(waitFor([&] { return !coordinator->hasArmedSession() && !coordinator->state().isActive(); }, 180000));
            for (int i = 0; i < 10; ++i) QApplication::processEvents();
            QApplication::setFont(font);
        }
    } cleanup{this, coordinator, before};
    MainWindow* shown = startShown(application, 7);
    ASSERT_TRUE(shown);
    auto& window = *shown;
    auto* pill = window.libraryView()->noticePill();
    const Game game = libraryGame(*coordinator, "Cave Runner");
    ASSERT_TRUE(game.id);
    ASSERT_NO_FATAL_FAILURE(stream(*coordinator, game));
    ctl({"set", "rp5", "/retroarch/quitPresses", "1000"});
    ctl({"set", "rp5", "/packages/0/exitsOnEscape", "false"});
    coordinator->quit();
    ASSERT_TRUE(waitFor([&] { return coordinator->state().isFailed(); }, 180000));
    ASSERT_TRUE(coordinator->hasArmedSession());
    ASSERT_TRUE(waitFor([&] { return pill->isVisible() && pill->shownKey() == "armed"; }))
        << "no armed notice; the pill shows " << pill->shownKey();

    QWidget* row = pill->findChild<QWidget*>(QStringLiteral("armedButtons"));
    ASSERT_NE(row, nullptr);
    const auto found = row->findChildren<QPushButton*>(QString(), Qt::FindDirectChildrenOnly);
    const std::vector<QPushButton*> buttons(found.begin(), found.end());
    std::vector<std::string> names;
    int together = 0;  // the width the buttons take on one line
    for (auto* b : buttons) {
        names.push_back(b->text().toStdString());
        together += b->sizeHint().width() + (together ? 6 : 0);
    }
    ASSERT_GE(buttons.size(), 3u);
    EXPECT_EQ(names.front(), "Reattach");
    EXPECT_EQ(names.back(), "Force Stop\u2026");
    // Each button whole (never squeezed below what its text needs) and inside the pill, none over
    // another; the lines the buttons take.
    const auto lines = [&] {
        std::set<int> tops;
        const QRect inside = pill->rect();
        for (std::size_t i = 0; i < buttons.size(); ++i) {
            QPushButton* b = buttons[i];
            const QRect at(b->mapTo(pill, QPoint(0, 0)), b->size());
            EXPECT_TRUE(b->isVisible()) << names[i];
            EXPECT_GE(b->width(), b->sizeHint().width()) << names[i] << " squeezed";
            EXPECT_TRUE(inside.contains(at)) << names[i] << " at " << at.x() << "," << at.y() << " " << at.width() << "x"
                                             << at.height() << " outside the pill of " << inside.width() << "x" << inside.height();
            for (std::size_t j = 0; j < i; ++j) {
                EXPECT_FALSE(at.intersects(QRect(buttons[j]->mapTo(pill, QPoint(0, 0)), buttons[j]->size())))
                    << names[i] << " over " << names[j];
            }
            tops.insert(at.y());
        }
        return tops.size();
    };
    const auto settled = [&](int width) {
        window.resize(width, 800);
        // The pill is placed once its column has its new width.
        return waitFor([&] {
            QWidget* column = pill->parentWidget();
            return pill->width() == std::min(460, column->width() - 24) && row->width() > 0 &&
                   pill->rect().contains(QRect(row->mapTo(pill, QPoint(0, 0)), row->size()));
        });
    };
    ASSERT_TRUE(settled(1300));
    const std::size_t wide = lines();
    EXPECT_EQ(wide == 1, together <= row->width()) << together << " of buttons in a row " << row->width() << " wide";

    ASSERT_TRUE(settled(window.minimumWidth()));
    ASSERT_GT(together, row->width()) << "the buttons fit the narrowest pill on one line";
    const std::size_t narrow = lines();
    EXPECT_GE(narrow, 2u) << "a pill " << pill->width() << " wide";
    // The pill stays within its column, centred, not under the inspector beside it.
    QWidget* column = pill->parentWidget();
    EXPECT_TRUE(waitFor([&] { return pill->x() == (column->width() - pill->width()) / 2; }))
        << "the pill at x " << pill->x() << ", " << pill->width() << " wide in a column " << column->width() << " wide";
    EXPECT_GT(narrow, wide);
    // The pages start below the taller pill.
    EXPECT_TRUE(waitFor([&] { return pill->reservedHeight() == 8 + pill->height() + 8; }));

    ASSERT_TRUE(settled(1300));
    EXPECT_EQ(lines(), wide);
}

// The application goes while a game streams in its window (the person's session ends with the
// window still open): the game window closes while the preferences it remembers its place in are
// still there, and once they are gone nothing of the window writes into them (the sanitizer build
// fails on a write after their end).
TEST_F(LiveApp, TheApplicationGoingWithAGameWindowOpenClosesItWhileItsPreferencesAreThere) {
    ASSERT_NO_FATAL_FAILURE(useDemoHandheld());
    auto application = std::make_unique<VantleApplication>();
    start(*application, 7);
    auto* coordinator = application->coordinator();
    const Game game = libraryGame(*coordinator, "Cave Runner");
    ASSERT_TRUE(game.id);
    ASSERT_NO_FATAL_FAILURE(stream(*coordinator, game));
    QPointer<QWidget> gameWindow;
    ASSERT_TRUE(waitFor([&] {
        for (QWidget* top : QApplication::topLevelWidgets()) {
            if (top->isVisible() && top->windowTitle().contains(QStringLiteral("Cave Runner"))) gameWindow = top;
        }
        return !gameWindow.isNull();
    })) << "no game window";
    // Where the window was before (an earlier run may have left one).
    QSettingsPreferences().remove(NativePlayerWindow::geometryKey);

    application.reset();
    // What the engine handed to the main thread on its way out runs now.
    for (int i = 0; i < 20; ++i) {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QApplication::processEvents();
    }
    EXPECT_TRUE(gameWindow.isNull() || !gameWindow->isVisible()) << "the game window outlived the application";
    const auto place = QSettingsPreferences().data(NativePlayerWindow::geometryKey);
    EXPECT_TRUE(place && !place->empty()) << "the game window's place was not remembered";
}

namespace {

// The texts of the hero card's visible labels.
bool heroSays(HomeHeroCard& hero, const QString& text) {
    for (auto* label : hero.findChildren<QLabel*>()) {
        if (label->isVisibleTo(&hero) && label->text() == text) return true;
    }
    return false;
}

// The RetroArch process on the simulated handheld, as its process list has it.
std::optional<int64_t> retroArchPid(ProcessRunner& runner, const std::string& ctl) {
    const auto listed = runner.run(ctl, {"get", "rp5", "/processes"}, 60);
    const auto processes = nlohmann::json::parse(listed.stdoutText, nullptr, false);
    if (!processes.is_array()) return std::nullopt;
    for (const auto& process : processes) {
        if (process.value("name", "") == "com.retroarch.aarch64") return process.value("pid", int64_t(0));
    }
    return std::nullopt;
}

}  // namespace

// The cable is pulled while a game streams and plugged back in: until the handheld has said again
// what it runs, Home's hero says it is checking the handheld and offers that game's plain Play on
// PC. The person presses it in that
// moment: the play takes the running game up where it is, or refuses; the game is never launched a
// second time (no start of RetroArch with a game, no force-stop, the same process). The handheld
// sits on its answer to what it runs until the press (a handheld slow to answer after a replug),
// so the press always comes while the running game is still unseen.
TEST_F(LiveApp, PlayOnTheHeroRightAfterAReplugNeverLaunchesTheRunningGameAgain) {
    ASSERT_NO_FATAL_FAILURE(useDemoHandheld());
    VantleApplication application;
    MainWindow* shown = startShown(application, 7);
    ASSERT_TRUE(shown);
    auto* coordinator = application.coordinator();
    auto& window = *shown;
    window.model().setSidebarSelection(SidebarItem::home());
    HomePage* home = window.libraryView()->homePage();
    const Game game = libraryGame(*coordinator, "Cave Runner");
    ASSERT_TRUE(game.id);
    ASSERT_NO_FATAL_FAILURE(stream(*coordinator, game));
    const auto running = retroArchPid(runner_, ctl_);
    ASSERT_TRUE(running);

    ctl({"set", "rp5", "/state", "absent"});
    ASSERT_TRUE(waitFor([&] { return !coordinator->state().isActive() && !coordinator->hasArmedSession(); }));
    ASSERT_TRUE(waitFor([&] { return coordinator->adbStatus(coordinator->devices().front()) != ADBDeviceStatus::device; }));
    ctl({"argv", "--clear"});

    // Plugged back in, slow to say what it runs; once the hero offers the game's plain Play on PC on
    // the connected handheld it is checking, the person presses it, and then the handheld answers.
    ctl({"set", "rp5", "/faults/holdCommand", R"({"match": "dumpsys activity activities"})"});
    ctl({"set", "rp5", "/state", "device"});
    bool pressed = false;
    ASSERT_TRUE(waitFor([&] {
        HomeHeroCard* hero = home->heroCard();
        if (!hero || !home->isVisible() || coordinator->adbStatus(coordinator->devices().front()) != ADBDeviceStatus::device)
            return false;
        QPushButton* play = hero->primaryButton();
        if (hero->game().id != game.id || !play || !play->isVisible() || !play->isEnabled() ||
            play->text() != QStringLiteral("Play on PC") || !heroSays(*hero, QStringLiteral("Checking Retroid Pocket 5\u2026")))
            return false;
        QTest::mouseClick(play, Qt::LeftButton);
        pressed = true;
        return true;
    })) << "the hero did not offer the game after the replug";
    ASSERT_TRUE(pressed);
    EXPECT_FALSE(coordinator->handheldNowPlaying()) << "the press came after the running game was seen again";
    ctl({"unset", "rp5", "/faults/holdCommand"});

    // The play ends one way or the other: the game streams again, or the play is refused.
    ASSERT_TRUE(waitFor([&] {
        return coordinator->playInFlight() == 0 && !coordinator->pickupStarting() &&
               (coordinator->state().kind == SessionState::Kind::streaming || !coordinator->state().isActive());
    }));
    const auto afterwards = runner_.run(ctl_, {"argv"}, 60).stdoutText;
    std::istringstream lines(afterwards);
    for (std::string line; std::getline(lines, line);) {
        const bool startsAGame = line.find("am start") != std::string::npos && line.find("ROM") != std::string::npos;
        EXPECT_FALSE(startsAGame) << "the game was launched again: " << line;
        EXPECT_EQ(line.find("force-stop"), std::string::npos) << "the running game was stopped: " << line;
    }
    EXPECT_EQ(retroArchPid(runner_, ctl_), running) << "RetroArch runs in another process";
    std::printf("[ the press after the replug: %s ]\n",
                coordinator->state().kind == SessionState::Kind::streaming
                    ? "the game streams"
                    : ("refused: " + coordinator->errorMessage().value_or("(no message)")).c_str());

    if (coordinator->state().isActive() || coordinator->hasArmedSession()) {
        coordinator->quit();
        EXPECT_TRUE(waitFor([&] { return !coordinator->state().isActive(); }));
    }
}

namespace {

// The simulator's record of adb command lines, from line `from` on.
std::vector<std::string> adbLinesFrom(const std::filesystem::path& log, std::size_t from) {
    const std::vector<std::string> all = vantle::testsupport::simLogLines(log);
    return {all.begin() + static_cast<std::ptrdiff_t>(std::min(from, all.size())), all.end()};
}

// A first start (an empty data folder) with the handheld on USB and on Wi-Fi at once, both listed
// by adb from the first cycle: it is one handheld, in the library file, in the dock and on the
// Devices page, however the two serials' identity reads and enrichments interleave.
TEST_F(LiveApp, BothTransportsOnAFirstStartAreOneHandheldOneCardOnePage) {
    constexpr const char* wifi = "192.168.1.42:5555";
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        ctl({"init"});
        ctl({"add-device", "--id", "rp5", "--serial", serial});
        ctl({"add-device", "--id", "wifi", "--serial", wifi, "--transport", "tcp", "--json",
             std::string(R"({"connected": true, "hardwareSerial": ")") + serial + R"("})"});
        Env data("VANTLE_DATA_DIR", dir_.path().toStdString() + "/first-start-" + std::to_string(round));
        VantleApplication application;
        application.start();
        auto* coordinator = application.coordinator();
        auto* link = application.deviceLink();
        ASSERT_TRUE(waitFor([&] {
            return link->isIdentityResolved(serial) && link->isIdentityResolved(wifi) && !link->isAdopting() &&
                   !coordinator->devices().empty();
        }));
        coordinator->refresh();
        ASSERT_TRUE(waitFor([&] { return !coordinator->refreshing(); }));
        const auto rows = coordinator->store()->devices();
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_EQ(rows[0].serial, serial) << "USB holds the record while it is plugged in";
        EXPECT_EQ(rows[0].hardwareSerial, serial);
        EXPECT_EQ(rows[0].lastHost, "192.168.1.42");
        ASSERT_EQ(coordinator->devices().size(), 1u);

        auto& window = *application.mainWindow();
        auto* dock = window.findChild<DeviceDock*>();
        ASSERT_TRUE(dock);
        ASSERT_TRUE(waitFor([&] { return dock->view().card && dock->view().card->device.id == rows[0].id; }));
        EXPECT_TRUE(dock->view().rows.empty()) << "a second row for the same handheld";
        EXPECT_TRUE(dock->view().pending.empty());
        window.model().setSidebarSelection(SidebarItem::devices());
        DevicesPage* list = nullptr;
        ASSERT_TRUE(waitFor([&] {
            list = window.findChild<DevicesPage*>();
            return list && list->isVisible() && !list->view().cards.empty();
        }));
        EXPECT_EQ(list->view().cards.size(), 1u);
        EXPECT_EQ(list->view().pairedLabel, std::optional<std::string>("1 paired"));
    }
}

// Whether one of the window's visible texts contains each of `parts`.
bool showsText(QWidget& window, const std::vector<std::string>& parts) {
    for (const auto& text : visibleTexts(window)) {
        if (std::all_of(parts.begin(), parts.end(), [&](const std::string& part) { return text.find(part) != std::string::npos; }))
            return true;
    }
    return false;
}

// With VANTLE_LOOK_SHOTS naming a folder (scripts/screenshots), the window as it is now, in light
// and in dark, for the gallery; the light appearance again after.
void keepForGallery(QWidget& window, const QString& stem) {
    const QString shots = qEnvironmentVariable("VANTLE_LOOK_SHOTS");
    if (shots.isEmpty()) return;
    QDir().mkpath(shots);
    QtAppearanceApplier appearance;
    for (const auto mode : {AppAppearanceMode::light, AppAppearanceMode::dark}) {
        appearance.setAppearance(mode);
        QTest::qWait(300);  // the views that follow the palette redraw
        const QString name = stem + (mode == AppAppearanceMode::dark ? QStringLiteral("-dark.png") : QStringLiteral("-light.png"));
        if (!window.grab().save(QDir(shots).filePath(name))) ADD_FAILURE() << "cannot write " << name.toStdString();
    }
    appearance.setAppearance(AppAppearanceMode::light);
}

// A first start with the handheld plugged in while this PC does not let adb open it (Debian 12's
// adb without Android's USB rules), then once it is let in but waiting for the person to allow USB
// debugging: Home, the dock and the notice each say what stands in the way and what to do, never
// "plug it in". Nothing is asked of the handheld or stored while it cannot be used; allowed, it is
// adopted as usual.
TEST_F(LiveApp, AHandheldThisPCMayNotOpenOrNotYetAllowedIsShownWithTheWayOut) {
    ctl({"set", "rp5", "/state", "no permissions"});
    VantleApplication application;
    application.start();
    auto* coordinator = application.coordinator();
    MainWindow* window = application.mainWindow();
    window->resize(1300, 800);
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window, 60000));
    auto* dock = window->findChild<DeviceDock*>();
    ASSERT_TRUE(dock);

    // The panel the tray icon opens says the same as Home.
    std::unique_ptr<TrayPanel> tray(application.shell()->makeTrayPanel());
    tray->setWindowFlag(Qt::Popup, false);
    tray->show();

    struct Stage {
        const char* state;
        std::vector<std::vector<std::string>> shown;  // each: parts of one visible text
        SetupIssue::Kind issue;
        const char* shot;
        std::vector<std::vector<std::string>> inTray;
    };
    const Stage stages[] = {
        {"no permissions",
         {{"This PC can\u2019t open your handheld over USB"},
          {serial, "android-sdk-platform-tools-common", "sudo usermod -aG plugdev $USER", "replug"},
          {"Handheld on USB \u00B7 ", serial},
          {"This PC doesn\u2019t let Vantle open it"},
          {"android-sdk-platform-tools-common", "plugdev", "replug the cable"},
          {"doesn't let Vantle open it over USB", "android-sdk-platform-tools-common", "plugdev"}},
         SetupIssue::Kind::handheldWithoutUSBPermission, "170-usb-no-permission",
         {{"Handheld on USB \u2014 no access"}, {"android-sdk-platform-tools-common", "plugdev", "replug the cable"}}},
        {"unauthorized",
         {{"Allow USB debugging on your handheld"},
          {serial, "approve the USB debugging prompt on its screen"},
          {"Approve the USB debugging prompt on the handheld"},
          {"waiting for permission", "allow USB debugging for this PC"}},
         SetupIssue::Kind::handheldNotAuthorized, "171-usb-debugging-not-allowed",
         {{"Handheld waiting for permission"}, {"Approve the USB debugging prompt on the handheld"}}},
    };
    const std::filesystem::path log = dir_.path().toStdString() + "/sim/argv.log";
    for (const auto& stage : stages) {
        SCOPED_TRACE(stage.state);
        ctl({"set", "rp5", "/state", stage.state});
        for (const auto& parts : stage.shown) {
            EXPECT_TRUE(waitFor([&] { return showsText(*window, parts); })) << parts.front();
        }
        EXPECT_FALSE(showsText(*window, {"Connect your handheld"}));
        EXPECT_FALSE(showsText(*window, {"Pair over Wi-Fi or plug in USB"}));
        for (const auto& parts : stage.inTray) {
            EXPECT_TRUE(waitFor([&] { return showsText(*tray, parts); })) << "tray: " << parts.front();
        }
        EXPECT_FALSE(showsText(*tray, {"No handheld connected"}));
        const auto issues = coordinator->issues();
        ASSERT_EQ(issues.size(), 1u);
        EXPECT_EQ(issues[0].kind, stage.issue);
        EXPECT_TRUE(coordinator->devices().empty());
        EXPECT_TRUE(coordinator->store()->devices().empty());
        for (const auto& line : adbLinesFrom(log, 0))
            EXPECT_EQ(line.find(std::string("\"") + serial + "\""), std::string::npos) << "asked of the handheld: " << line;
        keepForGallery(*window, QString::fromLatin1(stage.shot));
    }

    // The page's button puts the install command on the clipboard.
    ctl({"set", "rp5", "/state", "no permissions"});
    QPushButton* copy = nullptr;
    ASSERT_TRUE(waitFor([&] {
        for (auto* button : window->findChild<HomePage*>()->findChildren<QPushButton*>())
            if (button->isVisible() && button->text() == QStringLiteral("Copy Install Command")) copy = button;
        return copy != nullptr;
    }));
    copy->click();
    EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), "sudo apt install android-sdk-platform-tools-common");

    // Allowed: adopted as any handheld, and the notices go.
    ctl({"set", "rp5", "/state", "device"});
    ASSERT_TRUE(waitFor([&] {
        return coordinator->devices().size() == 1 && coordinator->issues().empty() && dock->view().pending.empty();
    }));
    EXPECT_FALSE(showsText(*window, {"This PC can\u2019t open your handheld over USB"}));
    EXPECT_FALSE(showsText(*window, {"Allow USB debugging on your handheld"}));
}

}  // namespace

// Debian 12's adb (29) in the running application, from the dock's Add Device. The handheld's
// Wireless debugging port, which adb 29 cannot use, is tried as typed and explained, and leaves
// nothing behind: adb keeps no offline address, and no row asks to replug a cable through the
// discovery cycles after it. The switch of the handheld on USB then takes it onto Wi-Fi at its Wi-Fi
// address on port 5555, where it is the same handheld, and nothing offers a pairing adb 29 cannot do.
TEST_F(LiveApp, WithDebiansAdbAWirelessDebuggingPortIsExplainedAndTheUSBHandheldSwitchesToWiFi) {
    ctl({"host-set", "/adbVersion", "29.0.6-debian"});
    ctl({"host-set", "/tlsGiveUpMs", "0"});  // real adb 29 waits ten seconds
    ctl({"set", "rp5", "/wifiAddress", "192.168.1.42:37123"});
    ctl({"set", "rp5", "/wifiTLS", "true"});
    VantleApplication application;
    MainWindow* window = startShown(application);
    ASSERT_TRUE(window);
    auto* coordinator = application.coordinator();
    auto* link = application.deviceLink();
    ASSERT_TRUE(waitFor([&] { return link->adbCanPair() == std::optional<bool>(false); }));
    auto* dock = window->findChild<DeviceDock*>();
    ASSERT_TRUE(dock);
    QTest::mouseClick(dock->findChild<QToolButton*>(QStringLiteral("addDevice")), Qt::LeftButton);
    QPointer<ConnectSheet> sheet;
    ASSERT_TRUE(waitFor([&] { return (sheet = window->findChild<ConnectSheet*>()) && sheet->isVisible(); }));

    sheet->findChild<QLineEdit*>(QStringLiteral("host"))->setText(QStringLiteral("192.168.1.42"));
    sheet->findChild<QLineEdit*>(QStringLiteral("connectPort"))->setText(QStringLiteral("37123"));
    QTest::mouseClick(sheet->findChild<QPushButton*>(QStringLiteral("connect")), Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return !sheet->model().isBusy(); }));
    ASSERT_EQ(sheet->model().stage().kind, ConnectSheetModel::Stage::Kind::failed);
    EXPECT_NE(sheet->model().statusText().find("Wireless debugging port"), std::string::npos) << sheet->model().statusText();
    const auto listed = [&] { return runner_.run(std::getenv("VANTLE_SIM_ADB"), {"devices"}, 60).stdoutText; };
    EXPECT_EQ(listed().find("37123"), std::string::npos) << listed();
    for (int cycle = 0; cycle < 2; ++cycle) {
        bool cycled = false;
        link->refreshDiscovery([&] { cycled = true; });
        ASSERT_TRUE(waitFor([&] { return cycled; }));
    }
    EXPECT_TRUE(dock->view().pending.empty());
    for (const auto& text : visibleTexts(*window)) {
        EXPECT_EQ(text.find("replug"), std::string::npos) << text;
        EXPECT_EQ(text.find("Pair over Wi-Fi"), std::string::npos) << text;
    }

    auto* move = sheet->findChild<QPushButton*>(QStringLiteral("moveToWiFi"));
    ASSERT_TRUE(move->isVisible() && move->isEnabled());
    QTest::mouseClick(move, Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return !sheet || !sheet->model().isBusy(); }));
    ASSERT_TRUE(sheet);
    ASSERT_EQ(sheet->model().stage().kind, ConnectSheetModel::Stage::Kind::succeeded) << sheet->model().statusText();
    ASSERT_EQ(coordinator->devices().size(), 1u) << "the handheld over Wi-Fi is the one on USB";
    EXPECT_EQ(sheet->model().stage().name, std::optional<std::string>(coordinator->devices().front().displayName));
    EXPECT_NE(listed().find("192.168.1.42:5555\tdevice"), std::string::npos) << listed();
    sheet->reject();
}

// Ctrl+Q while a game that has never saved streams, answered with "Quit Session": the game quits,
// and the application ends once its saves have been looked for until the settle's deadline: looks
// that find no file never settle, since a first save may still be written after the emulator's task
// has gone. Meanwhile the Session menu says why the session is not over yet.
TEST_F(LiveApp, CtrlQWithANeverSavedGamePlayingLooksForItsSavesUntilTheDeadlineAndSaysWhy) {
    ASSERT_NO_FATAL_FAILURE(useDemoHandheld());
    VantleApplication application;
    MainWindow* shown = startShown(application, 7);
    ASSERT_TRUE(shown);
    auto* coordinator = application.coordinator();
    auto& window = *shown;
    const Game game = libraryGame(*coordinator, "Cave Runner");
    ASSERT_TRUE(game.id);
    ASSERT_NO_FATAL_FAILURE(stream(*coordinator, game));
    auto* sessionMenu = window.findChild<QMenu*>(QStringLiteral("sessionMenu"));
    ASSERT_TRUE(sessionMenu);

    const std::filesystem::path log = dir_.path().toStdString() + "/sim/argv.log";
    const std::size_t before = adbLinesFrom(log, 0).size();
    QTimer answer;
    answer.setInterval(5);
    QObject::connect(&answer, &QTimer::timeout, [&] {
        if (auto* button = quitConfirmationButton(QStringLiteral("Quit Session"))) button->click();
    });
    answer.start();
    // What the Session menu's first line says at each state the coordinator takes on, and each quit
    // notice it shows, taken as they change: the engine's states reach the main thread queued, and
    // the looks for the saves run beside the stream's teardown, so a slow teardown leaves the quit
    // only an instant under `backingUp` once the looks are over; the next state may then be applied
    // within the same turn of the event loop, where a look on a timer would miss it. The menu
    // rebuilds on the change before this, having been connected first.
    std::vector<std::pair<SessionState::Kind, QString>> statuses;
    std::vector<std::string> notices;
    QObject::connect(coordinator, &SessionCoordinator::stateChanged, sessionMenu, [&] {
        statuses.emplace_back(coordinator->state().kind,
                              sessionMenu->actions().isEmpty() ? QString() : sessionMenu->actions().front()->text());
    });
    QObject::connect(coordinator, &SessionCoordinator::quitNoticeChanged, sessionMenu, [&] {
        if (coordinator->quitNotice()) notices.push_back(*coordinator->quitNotice());
    });
    bool hung = false;
    QTimer limit;
    limit.setSingleShot(true);
    QObject::connect(&limit, &QTimer::timeout, [&] {
        hung = true;
        QApplication::quit();
    });
    limit.start(180000);
    const auto pressed = std::chrono::steady_clock::now();
    QTimer::singleShot(0, [&] { QTest::keyClick(&window, Qt::Key_Q, Qt::ControlModifier); });
    QApplication::exec();  // as in main: until the application quits
    answer.stop();
    ASSERT_FALSE(hung) << "Ctrl+Q did not end the application";
    // Asked of the engine, as the quit itself asks it: the coordinator's copy of that answer comes
    // through the event loop, which has ended with the application.
    ASSERT_TRUE(coordinator->sessionManager());
    EXPECT_FALSE(coordinator->sessionManager()->hasArmedSession()) << coordinator->errorMessage().value_or("");
    const auto quitTook = std::chrono::steady_clock::now() - pressed;
    // The engine's last states and its notices were applied, in the order published, before the
    // quit's answer that ended the event loop.
    EXPECT_EQ(coordinator->state().kind, SessionState::Kind::idle);
    std::set<QString> statusWhileBackingUp;
    for (const auto& [kind, status] : statuses) {
        if (kind == SessionState::Kind::backingUp) statusWhileBackingUp.insert(status);
    }
    EXPECT_EQ(statusWhileBackingUp, std::set<QString>{QStringLiteral("Quitting the session and saving.")});
    EXPECT_EQ(notices, std::vector<std::string>{"Cave Runner closed"});

    std::size_t looks = 0;
    for (const auto& line : adbLinesFrom(log, before)) {
        if (line.find("stat -c") != std::string::npos && line.find("Cave Runner") != std::string::npos) ++looks;
    }
    EXPECT_GE(looks, 1u) << "looks at the game's save files after Ctrl+Q";
    // Looks that found nothing did not end the wait before the settle's deadline (5 s), however
    // few of them a loaded machine fits in it: the looks begin after Ctrl+Q and the application
    // ends after them. The rule itself, look by look, is checked on a clock of its own by the
    // session's tests.
    EXPECT_GE(quitTook, std::chrono::seconds(5)) << "the application ended before the saves' deadline";
}

// A game that never saved is quit while it streams: its window closes with the quit's last frame,
// then its saves are looked at (here held on the handheld until the backup has been seen under way)
// and the backup runs, the session still armed.
// From the game window's closing until the session has ended, the library window says at every
// look that the quit goes on; it never says the game closed while the session is still on (and
// the dock, the inspector and Play say so); once the session has ended, it says the game closed.
TEST_F(LiveApp, AQuitSaysItGoesOnUntilTheSessionHasEndedAndOnlyThenThatTheGameClosed) {
    ASSERT_NO_FATAL_FAILURE(useDemoHandheld());
    VantleApplication application;
    MainWindow* shown = startShown(application, 7);
    ASSERT_TRUE(shown);
    auto* coordinator = application.coordinator();
    auto* pill = shown->libraryView()->noticePill();
    const Game game = libraryGame(*coordinator, "Cave Runner");
    ASSERT_TRUE(game.id);
    ASSERT_NO_FATAL_FAILURE(stream(*coordinator, game));
    const auto gameWindowShown = [] {
        for (QWidget* top : QApplication::topLevelWidgets()) {
            if (top->isVisible() && top->windowTitle().contains(QStringLiteral("Cave Runner"))) return true;
        }
        return false;
    };
    ASSERT_TRUE(waitFor(gameWindowShown)) << "no game window";

    // At each turn of the event loop: with the game window gone and the session not ended, what
    // the pill showed where it did not say the session goes on; and what was going on where it
    // said the game closed.
    int looks = 0;
    bool backingUpSeen = false;
    std::vector<std::string> silent, early;
    QTimer look;
    look.setInterval(0);
    QObject::connect(&look, &QTimer::timeout, [&] {
        const auto kind = coordinator->state().kind;
        const bool ended = !coordinator->state().isActive() && !coordinator->hasArmedSession();
        const std::string key = pill->isVisible() ? pill->shownKey() : std::string("(no notice)");
        const std::string facts = "state " + std::to_string(static_cast<int>(kind)) +
                                  (coordinator->hasArmedSession() ? ", armed: " : ", not armed: ") + key;
        if (key == "quit|Cave Runner closed" && !ended) early.push_back(facts);
        if (gameWindowShown() || ended) return;
        ++looks;
        if (key.rfind("session|", 0) != 0) silent.push_back(facts);
        if (kind == SessionState::Kind::backingUp && !backingUpSeen) {
            backingUpSeen = true;
            ctl({"unset", "rp5", "/faults/holdCommand"});
        }
    });
    look.start();
    // The quit's looks at the saves wait on the handheld until a look has seen the backup under way
    // with the game window gone: on a loaded machine the settle may otherwise be over before the
    // stream is down, and the backup's phase pass within one turn of the event loop.
    ctl({"set", "rp5", "/faults/holdCommand", R"({"match": "stat -c"})"});
    coordinator->quit();
    const bool ended = waitFor([&] { return !coordinator->state().isActive() && !coordinator->hasArmedSession(); });
    if (!backingUpSeen) ctl({"unset", "rp5", "/faults/holdCommand"});
    ASSERT_TRUE(ended) << coordinator->errorMessage().value_or("");
    EXPECT_TRUE(waitFor([&] { return pill->isVisible() && pill->shownKey() == "quit|Cave Runner closed"; }))
        << "the pill shows " << pill->shownKey();
    look.stop();
    EXPECT_TRUE(backingUpSeen) << "the quit was never seen backing up the saves";
    EXPECT_GT(looks, 0);
    EXPECT_TRUE(silent.empty()) << silent.size() << " of " << looks << " looks showed nothing of the quit going on, first "
                                << silent.front();
    EXPECT_TRUE(early.empty()) << early.size() << " looks said the game closed while the session went on, first "
                               << early.front();
}

namespace {

// The shown top-level window whose title holds `title`, or null.
QWidget* shownWindowTitled(const QString& title) {
    for (QWidget* top : QApplication::topLevelWidgets()) {
        if (top->isVisible() && top->windowTitle().contains(title)) return top;
    }
    return nullptr;
}

using apptest::accessibleNames;

// The shown alert whose message is `text`, or null.
QMessageBox* shownAlert(const QString& text) {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        auto* box = qobject_cast<QMessageBox*>(widget);
        if (box && box->isVisible() && box->text() == text) return box;
    }
    return nullptr;
}

}  // namespace

// A quit that finds the handheld silent: from the moment it is chosen until the handheld answers,
// the game window says what the quit waits for, in place of the pause sheet's rows, and so does
// the library window, which says it once to a screen reader; nothing says the stream dropped.
// Leave on Handheld chosen meanwhile is refused at once, in words, and the quit keeps its promise:
// once the handheld answers, the game is closed as by any quit.
TEST_F(LiveApp, AQuitThatFindsTheHandheldSilentSaysWhatItWaitsForInBothWindowsAndKeepsItsPromise) {
    ASSERT_NO_FATAL_FAILURE(useDemoHandheld());
    VantleApplication application;
    MainWindow* shown = startShown(application, 7);
    ASSERT_TRUE(shown);
    auto* coordinator = application.coordinator();
    auto* pill = shown->libraryView()->noticePill();
    const Game game = libraryGame(*coordinator, "Cave Runner");
    ASSERT_TRUE(game.id);
    ASSERT_NO_FATAL_FAILURE(stream(*coordinator, game));
    ASSERT_TRUE(waitFor([] { return shownWindowTitled(QStringLiteral("Cave Runner")) != nullptr; })) << "no game window";
    ShownNotifications heard;

    ctl({"set", "rp5", "/faults/lateGetState", R"({"delayMs": 6500})"});
    coordinator->quit();
    const QString waiting = QString::fromUtf8(
        "Couldn't reach Retroid Pocket 5 \u2014 its game may still be running; Vantle backs up its saves when it answers.");
    ASSERT_TRUE(waitFor([&] { return coordinator->state().awaitingHandheld; }))
        << "the quit did not wait for the handheld: " << describe(coordinator->state());

    // The game window: the words in place of the pause sheet's rows.
    QWidget* gameWindow = nullptr;
    EXPECT_TRUE(waitFor([&] {
        gameWindow = shownWindowTitled(QStringLiteral("Cave Runner"));
        return gameWindow && accessibleNames(gameWindow).contains(waiting);
    })) << "the game window reads " << accessibleNames(gameWindow).join(QStringLiteral(" | ")).toStdString();
    const QStringList inGameWindow = accessibleNames(gameWindow);
    EXPECT_FALSE(inGameWindow.contains(QStringLiteral("Resume, Back to the game")))
        << "the pause sheet's rows are offered while the quit waits";

    // The library window: the notice says the same, once, and nothing claims a drop.
    EXPECT_TRUE(waitFor([&] { return pill->isVisible() && pill->shownKey() == "armed|" + waiting.toStdString(); }))
        << "the pill shows " << pill->shownKey();
    EXPECT_TRUE(pill->accessibleName().contains(waiting)) << pill->accessibleName().toStdString();
    EXPECT_EQ(coordinator->menuStatusLine(), waiting.toStdString());
    heard.settle();
    EXPECT_EQ(heard.names.count(waiting), 1) << heard.names.join(QStringLiteral(" | ")).toStdString();
    for (const QString& name : accessibleNames(shown) + inGameWindow) {
        EXPECT_FALSE(name.contains(QStringLiteral("dropped"))) << name.toStdString();
        EXPECT_FALSE(name.startsWith(QStringLiteral("Session failed"))) << name.toStdString();
    }
    EXPECT_EQ(shown->findChild<QPushButton*>(QStringLiteral("Reattach")), nullptr)
        << "the notice offers a stream while the quit waits";

    // Leave on Handheld (the Session menu's Return to Handheld): refused at once, said, the wait kept.
    const std::string refusal =
        "The game can't be left on Retroid Pocket 5 while it doesn't answer. Vantle quits it and backs up its saves "
        "when it answers.";
    coordinator->returnToHandheld();
    EXPECT_TRUE(waitFor([&] { return coordinator->errorMessage() == refusal; }, 20000))
        << coordinator->errorMessage().value_or("(no error)");
    EXPECT_TRUE(waitFor([&] { return pill->isVisible() && pill->shownKey() == "error|" + refusal; }))
        << "the pill shows " << pill->shownKey();
    EXPECT_TRUE(coordinator->state().awaitingHandheld) << describe(coordinator->state());
    EXPECT_TRUE(coordinator->hasArmedSession());

    // Forget Device meanwhile: refused, and said; the handheld and its session stay.
    ASSERT_EQ(coordinator->devices().size(), 1u);
    application.deviceLink()->forget(coordinator->devices().front());
    EXPECT_EQ(coordinator->errorMessage(), DeviceLink::forgetRefusedText("Retroid Pocket 5"));
    EXPECT_TRUE(waitFor([&] { return pill->isVisible() && pill->shownKey() == "error|" + *coordinator->errorMessage(); }))
        << "the pill shows " << pill->shownKey();
    EXPECT_EQ(coordinator->devices().size(), 1u) << "the handheld was forgotten while its session waits";

    // The handheld answers: the quit goes on and ends the session as any quit does. A quit's end is
    // published as finished, then idle (a drop goes to idle without finishing); the window may apply
    // the two at different turns of its event loop, so the test waits for the last.
    std::vector<std::string> notices;
    QObject::connect(coordinator, &SessionCoordinator::quitNoticeChanged, pill, [&] {
        if (coordinator->quitNotice()) notices.push_back(*coordinator->quitNotice());
    });
    std::vector<std::string> phases;
    QObject::connect(coordinator, &SessionCoordinator::stateChanged, pill,
                     [&] { phases.push_back(describe(coordinator->state())); });
    ctl({"set", "rp5", "/faults", "{}"});
    ASSERT_TRUE(waitFor([&] { return coordinator->state().kind == SessionState::Kind::idle && !coordinator->hasArmedSession(); }))
        << "the quit did not go on once the handheld answered: " << describe(coordinator->state());
    const auto finished = std::find(phases.begin(), phases.end(), "finished");
    EXPECT_NE(finished, phases.end()) << "the session did not end as a quit";
    EXPECT_EQ(std::count_if(phases.begin(), phases.end(), [](const std::string& phase) { return phase.rfind("failed", 0) == 0; }), 0)
        << "the quit failed on its way";
    EXPECT_EQ(notices, std::vector<std::string>{"Cave Runner closed"});
}

// The display goes while a quit waits for a silent handheld: the stop before leaving ends that wait
// with the session engine's other workers, so every part it stops is stopped without the handheld
// answering; the session stays open for the next start to recover, and the game goes on on the
// handheld.
TEST_F(LiveApp, TheStopBeforeLeavingEndsAQuitsWaitForASilentHandheldAndLeavesTheSessionOpen) {
    ASSERT_NO_FATAL_FAILURE(useDemoHandheld());
    VantleApplication application;
    ASSERT_TRUE(startShown(application, 7));
    auto* coordinator = application.coordinator();
    const Game game = libraryGame(*coordinator, "Cave Runner");
    ASSERT_TRUE(game.id);
    ASSERT_NO_FATAL_FAILURE(stream(*coordinator, game));
    const auto running = retroArchPid(runner_, ctl_);
    ASSERT_TRUE(running) << "the game does not run on the handheld";

    ctl({"set", "rp5", "/faults/lateGetState", R"({"delayMs": 6500})"});
    coordinator->quit();
    ASSERT_TRUE(waitFor([&] { return coordinator->state().awaitingHandheld; }))
        << "the quit did not wait for the handheld: " << describe(coordinator->state());

    // The bound only ends a hung test: the handheld stays silent throughout.
    const auto stop = stopBeforeLeaving(application.partsToStopBeforeLeaving(), std::chrono::seconds(120),
                                        SystemClock::shared(), SystemSleeper::shared());
    EXPECT_EQ(stop.unstopped, std::nullopt) << "a part did not stop while the handheld was silent";
    EXPECT_EQ(stop.stopped.size(), 2u);
    EXPECT_TRUE(stop.failures.empty()) << ::testing::PrintToString(stop.failures);
    EXPECT_TRUE(coordinator->hasArmedSession()) << "the session was not left open";
    ctl({"set", "rp5", "/faults", "{}"});
    EXPECT_EQ(retroArchPid(runner_, ctl_), running) << "the game was closed on the handheld";
}

// Ctrl+Q's Quit Session asked while the game is still being launched on a handheld slow to answer:
// at once, both windows say the game is quitting (the game window what it waits for), not that
// it is launching, until the launch has stopped and the application has ended.
TEST_F(LiveApp, CtrlQDuringALaunchSaysAtOnceThatTheGameIsQuittingAndWhatItWaitsFor) {
    ASSERT_NO_FATAL_FAILURE(useDemoHandheld());
    VantleApplication application;
    MainWindow* shown = startShown(application, 7);
    ASSERT_TRUE(shown);
    auto* coordinator = application.coordinator();
    auto* pill = shown->libraryView()->noticePill();
    const Game game = libraryGame(*coordinator, "Cave Runner");
    ASSERT_TRUE(game.id);
    // The emulator's start waits on the handheld, unanswered, until the test lets it go.
    ctl({"set", "rp5", "/faults/holdCommand", R"({"match": "am start"})"});
    coordinator->play(game);
    ASSERT_TRUE(waitFor([&] {
        return coordinator->state().kind == SessionState::Kind::launching && shownWindowTitled(QStringLiteral("Cave Runner"));
    })) << describe(coordinator->state());

    const QString quitting = QString::fromUtf8("Quitting \u2014 waiting for Retroid Pocket 5 to answer\u2026");
    enum class Step { pressed, confirmed, seen, released } step = Step::pressed;
    std::vector<std::string> whileQuitting;  // what the pill showed after the quit was confirmed
    bool windowSaid = false, hung = false;
    QTimer look;
    look.setInterval(5);
    QObject::connect(&look, &QTimer::timeout, [&] {
        if (step == Step::pressed) {
            if (auto* button = quitConfirmationButton(QStringLiteral("Quit Session"))) {
                button->click();
                step = Step::confirmed;
            }
            return;
        }
        if (step == Step::seen) whileQuitting.push_back(pill->isVisible() ? pill->shownKey() : std::string("(no notice)"));
        if (step == Step::confirmed) {
            windowSaid = windowSaid || accessibleNames(shownWindowTitled(QStringLiteral("Cave Runner"))).contains(quitting);
            if (windowSaid && pill->isVisible() && pill->shownKey() == "session|Quitting Cave Runner\u2026") step = Step::seen;
        }
    });
    QTimer release;
    release.setSingleShot(true);
    QObject::connect(&release, &QTimer::timeout, [&] {
        step = Step::released;
        ctl({"set", "rp5", "/faults", "{}"});
    });
    // The launch is let go once both windows said the quit, or after a minute without.
    QTimer watch;
    watch.setInterval(20);
    QObject::connect(&watch, &QTimer::timeout, [&] {
        if (step == Step::seen && !release.isActive()) release.start(500);
    });
    QTimer giveUp;
    giveUp.setSingleShot(true);
    QObject::connect(&giveUp, &QTimer::timeout, [&] {
        if (step != Step::released) {
            step = Step::released;
            ctl({"set", "rp5", "/faults", "{}"});
        }
    });
    QTimer limit;
    limit.setSingleShot(true);
    QObject::connect(&limit, &QTimer::timeout, [&] {
        hung = true;
        QApplication::quit();
    });
    look.start();
    watch.start();
    giveUp.start(60000);
    limit.start(180000);
    QTimer::singleShot(0, [&] { QTest::keyClick(shown, Qt::Key_Q, Qt::ControlModifier); });
    QApplication::exec();  // as in main: until the application quits
    look.stop();
    ASSERT_FALSE(hung) << "Ctrl+Q did not end the application";
    EXPECT_TRUE(windowSaid) << "the game window never said the quit and what it waits for";
    EXPECT_FALSE(whileQuitting.empty()) << "the library window never said the game was quitting while it launched";
    // Once said, the quit is not taken back for the launch while the launch stops.
    for (const auto& key : whileQuitting) {
        EXPECT_EQ(key.find("Launching"), std::string::npos) << "after the quit was said the library window said " << key;
    }
    ASSERT_TRUE(coordinator->sessionManager());
    EXPECT_FALSE(coordinator->sessionManager()->hasArmedSession());
}

// Ctrl+Q right after Quit Game, while that quit backs the saves up: the backup is finished, not
// cut short, and Vantle ends without saying the session did not quit.
TEST_F(LiveApp, CtrlQWhileAQuitBacksTheSavesUpLetsTheBackupFinishAndEnds) {
    ASSERT_NO_FATAL_FAILURE(useDemoHandheld());
    VantleApplication application;
    MainWindow* shown = startShown(application, 7);
    ASSERT_TRUE(shown);
    auto* coordinator = application.coordinator();
    const Game game = libraryGame(*coordinator, "Cave Runner");
    ASSERT_TRUE(game.id);
    ASSERT_NO_FATAL_FAILURE(stream(*coordinator, game));
    // The quit's looks at the saves wait on the handheld until Ctrl+Q has been answered.
    ctl({"set", "rp5", "/faults/holdCommand", R"({"match": "stat -c"})"});
    coordinator->quit();
    ASSERT_TRUE(waitFor([&] { return coordinator->state().kind == SessionState::Kind::backingUp; }))
        << describe(coordinator->state());

    bool confirmed = false, failureShown = false, hung = false;
    std::vector<std::string> notices;
    QObject::connect(coordinator, &SessionCoordinator::quitNoticeChanged, shown, [&] {
        if (coordinator->quitNotice()) notices.push_back(*coordinator->quitNotice());
    });
    QTimer look;
    look.setInterval(5);
    QObject::connect(&look, &QTimer::timeout, [&] {
        if (!confirmed) {
            if (auto* button = quitConfirmationButton(QStringLiteral("Quit Session"))) {
                button->click();
                confirmed = true;
                ctl({"set", "rp5", "/faults", "{}"});
            }
            return;
        }
        if (auto* box = shownAlert(QStringLiteral("The session didn't quit"))) {
            failureShown = true;
            for (QAbstractButton* button : box->buttons()) {
                if (button->text() == QStringLiteral("Keep Vantle Open")) button->click();
            }
            QApplication::quit();
        }
    });
    QTimer limit;
    limit.setSingleShot(true);
    QObject::connect(&limit, &QTimer::timeout, [&] {
        hung = true;
        QApplication::quit();
    });
    look.start();
    limit.start(180000);
    QTimer::singleShot(0, [&] { QTest::keyClick(shown, Qt::Key_Q, Qt::ControlModifier); });
    QApplication::exec();  // as in main: until the application quits
    look.stop();
    ASSERT_FALSE(hung) << "Ctrl+Q did not end the application";
    EXPECT_TRUE(confirmed);
    EXPECT_FALSE(failureShown) << "Vantle said the session didn't quit while its backup was running";
    ASSERT_TRUE(coordinator->sessionManager());
    EXPECT_FALSE(coordinator->sessionManager()->hasArmedSession());
    EXPECT_EQ(coordinator->state().kind, SessionState::Kind::idle);
    const auto sessions = coordinator->ensureStore()->sessions(game.id);
    ASSERT_FALSE(sessions.empty());
    EXPECT_EQ(sessions.back().exitKind, SessionExitKind::graceful);
}

namespace {

// The one open popup menu's action of this text.
QAction* openMenuItem(const QString& text) {
    auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    if (!menu) return nullptr;
    for (QAction* action : menu->actions()) {
        if (action->text() == text) return action;
    }
    return nullptr;
}

}  // namespace

// A cover's menu and a list row's menu are left open while the handheld goes offline, and stay
// open while it comes back: their play item follows, off while the handheld is away and on again
// once it is back, without the menu being opened anew.
TEST_F(LiveApp, AnOpenCoverOrRowMenuFollowsTheHandheldGoingOfflineAndComingBack) {
    VantleApplication application;
    MainWindow* shown = startShown(application);
    ASSERT_TRUE(shown);
    auto* coordinator = application.coordinator();
    auto& window = *shown;
    const Device handheld = coordinator->devices().front();
    const auto online = [&] { return coordinator->adbStatus(handheld) == ADBDeviceStatus::device; };
    auto& model = window.model();
    model.setSidebarSelection(SidebarItem::allGames());

    struct Case {
        LibraryStyle style;
        const char* item;
    };
    for (const Case& c : {Case{LibraryStyle::covers, "Play on PC"}, Case{LibraryStyle::list, "Play"}}) {
        SCOPED_TRACE(c.item);
        model.setLibraryStyle(c.style);
        GamesPage* page = window.libraryView()->gamesPage();
        QWidget* target = nullptr;
        QPoint at;
        ASSERT_TRUE(waitFor([&] {
            if (c.style == LibraryStyle::covers) {
                CoverWall* wall = page->wall();
                if (!wall || !wall->isVisible() || wall->lineCount() == 0) return false;
                for (const auto& line : apptest::wallLines(*wall)) {
                    if (line.cards.empty()) continue;
                    target = wall->viewport();
                    at = line.cards.front().cover.center() - QPoint(0, wall->verticalScrollBar()->value());
                    return true;
                }
                return false;
            }
            GameTable* table = page->table();
            if (!table || !table->isVisible() || table->rowsModel()->rowCount() == 0) return false;
            target = table->viewport();
            at = table->visualRect(table->rowsModel()->index(0, 0)).center();
            return true;
        }));
        QContextMenuEvent event(QContextMenuEvent::Mouse, at, target->mapToGlobal(at));
        QApplication::sendEvent(target, &event);
        QPointer<QAction> play;
        ASSERT_TRUE(waitFor([&] { return (play = openMenuItem(QString::fromLatin1(c.item))) != nullptr; })) << "no menu";
        EXPECT_TRUE(play->isEnabled());

        ctl({"set", "rp5", "/state", "offline"});
        ASSERT_TRUE(waitFor([&] { return !online(); }));
        for (int i = 0; i < 5; ++i) QApplication::processEvents();
        ASSERT_TRUE(play) << "the menu closed";
        EXPECT_FALSE(play->isEnabled()) << "the open menu still offers to play on an offline handheld";

        ctl({"set", "rp5", "/state", "device"});
        ASSERT_TRUE(waitFor(online));
        for (int i = 0; i < 5; ++i) QApplication::processEvents();
        ASSERT_TRUE(play) << "the menu closed";
        EXPECT_TRUE(play->isEnabled()) << "the open menu did not follow the handheld back";
        if (auto* menu = QApplication::activePopupWidget()) menu->close();
        for (int i = 0; i < 5; ++i) QApplication::processEvents();
    }
}

// The library that decodes the game's picture can't be opened: the setup notice says Play stays off
// until Vantle is restarted with it, and so it does: the inspector's Play, the cover's menu item
// and the list row's item are off, and the inspector's says why. Nothing is asked of the handheld
// to find that out.
TEST_F(LiveApp, WithoutThePictureLibraryEveryPlayIsOffAsTheNoticeSays) {
    if (!std::getenv("VANTLE_TEST_SONAME_LIBAVCODEC")) {
        EXPECT_TRUE(testsupport::passesInOwnProcess({{"VANTLE_TEST_SONAME_LIBAVCODEC", "libavcodec-vantle-absent.so.59"}}))
            << "the test failed without the library";
        return;
    }
    VantleApplication application;
    MainWindow* shown = startShown(application);
    ASSERT_TRUE(shown);
    auto* coordinator = application.coordinator();
    auto& window = *shown;
    const auto issue = [&]() -> std::optional<SetupIssue> {
        for (const auto& raised : coordinator->issues())
            if (raised.kind == SetupIssue::Kind::pictureLibraryMissing) return raised;
        return std::nullopt;
    };
    ASSERT_TRUE(waitFor([&] { return issue().has_value(); })) << "the missing library was not noticed";
    const std::string notice = issue()->recovery(false).message;
    ASSERT_NE(notice.find("Play stays off until then"), std::string::npos) << notice;

    window.model().setSidebarSelection(SidebarItem::allGames());
    const Game game = libraryGame(*coordinator, "Contra");
    ASSERT_TRUE(game.id);
    coordinator->setSelection({game.id});
    QPushButton* play = inspectorPlay(window, false);
    ASSERT_TRUE(play);
    EXPECT_FALSE(play->isEnabled()) << "the inspector's Play is on while the notice says it is off";
    EXPECT_NE(play->toolTip().toStdString().find("libavcodec-vantle-absent.so.59"), std::string::npos)
        << play->toolTip().toStdString();

    GamesPage* page = window.libraryView()->gamesPage();
    CoverWall* wall = page->wall();
    ASSERT_TRUE(waitFor([&] { return wall->isVisible() && wall->lineCount() > 0; }));
    for (const auto& line : apptest::wallLines(*wall)) {
        if (line.cards.empty()) continue;
        const QPoint at = line.cards.front().cover.center() - QPoint(0, wall->verticalScrollBar()->value());
        QContextMenuEvent event(QContextMenuEvent::Mouse, at, wall->viewport()->mapToGlobal(at));
        QApplication::sendEvent(wall->viewport(), &event);
        break;
    }
    QPointer<QAction> item;
    ASSERT_TRUE(waitFor([&] { return (item = openMenuItem(QStringLiteral("Play on PC"))) != nullptr; })) << "no menu";
    EXPECT_FALSE(item->isEnabled()) << "the cover's menu offers Play while the notice says it is off";
    if (auto* menu = QApplication::activePopupWidget()) menu->close();
}

namespace {

// The handheld's page, opened in the running application, once it is shown.
DevicePage* openDevicePage(MainWindow& window, const Device& device) {
    window.model().openDevice(*device.id);
    DevicePage* page = nullptr;
    const bool shown = waitFor([&] {
        page = window.findChild<DevicePage*>();
        auto* title = page ? page->findChild<QLabel*>(QStringLiteral("deviceTitle")) : nullptr;
        return page && page->isVisible() && title && !title->text().isEmpty();
    });
    return shown ? page : nullptr;
}

}  // namespace

// A handheld on which the companion was never installed: its page says there is none, and nothing
// about a setup to keep; installed, its page shows what the companion reports.
TEST_F(LiveApp, ACompanionNeverSetUpIsSaidToBeNotInstalledNotRetained) {
    VantleApplication application;
    MainWindow* shown = startShown(application);
    ASSERT_TRUE(shown);
    auto* coordinator = application.coordinator();
    auto& window = *shown;
    DevicePage* page = openDevicePage(window, coordinator->devices().front());
    ASSERT_TRUE(page);
    const auto status = [&] {
        auto* label = page->findChild<QLabel*>(QStringLiteral("companionStatus"));
        return label && label->isVisible() ? label->text().toStdString() : std::string();
    };
    // The first companion poll comes with the first discovery cycles.
    ASSERT_TRUE(waitFor([&] { return status().find("not installed") != std::string::npos; }))
        << "the page says: " << status();
    EXPECT_EQ(status().find("retained"), std::string::npos) << status();
    EXPECT_FALSE(page->findChild<QPushButton*>(QStringLiteral("removeCompanion"))->isVisible());
}

// A window 640 px wide: every section of the device page (General, Systems, Library, Controls) has
// no horizontal scroll bar, and the section picker and the texts end inside the page's visible
// width. A text on one line shows all of it, or ends in "…" with its whole text in its tooltip.
TEST_F(LiveApp, TheDevicePageFitsA640PixelWindowWithoutScrollingSideways) {
    VantleApplication application;
    MainWindow* shown = startShown(application, 3, QSize(640, 700));
    ASSERT_TRUE(shown);
    auto* coordinator = application.coordinator();
    auto& window = *shown;
    DevicePage* page = openDevicePage(window, coordinator->devices().front());
    ASSERT_TRUE(page);
    auto* scroll = page->findChild<QScrollArea*>();
    ASSERT_TRUE(scroll);
    for (const char* tab : {"General", "Systems", "Library", "Controls"}) {
        SCOPED_TRACE(tab);
        auto* segment = page->findChild<QPushButton*>(QStringLiteral("tab-") + QString::fromLatin1(tab));
        ASSERT_TRUE(segment);
        QTest::mouseClick(segment, Qt::LeftButton);
        for (int i = 0; i < 20; ++i) QApplication::processEvents();
        std::string tooWide;  // the widgets that ask for more than the visible width
        for (auto* widget : scroll->widget()->findChildren<QWidget*>()) {
            if (!widget->isVisibleTo(page)) continue;
            const int least = widget->layout() ? widget->layout()->totalMinimumSize().width() : widget->minimumSizeHint().width();
            if (least > scroll->viewport()->width() - 32)
                tooWide += " " + widget->objectName().toStdString() + "(" + widget->metaObject()->className() + " " +
                           std::to_string(least) + ")";
        }
        EXPECT_FALSE(scroll->horizontalScrollBar()->isVisible() && scroll->horizontalScrollBar()->maximum() > 0)
            << "the page scrolls sideways by " << scroll->horizontalScrollBar()->maximum() << " px;" << tooWide;
        const QRect visible = scroll->viewport()->rect();
        auto* picker = page->findChild<QWidget*>(QStringLiteral("tabPicker"));
        ASSERT_TRUE(picker);
        const QRect pickerRect(picker->mapTo(scroll->viewport(), QPoint(0, 0)), picker->size());
        EXPECT_LE(pickerRect.right(), visible.right()) << "the section picker is cut at the right";
        for (auto* label : page->findChildren<QLabel*>()) {
            if (!label->isVisibleTo(page) || label->text().isEmpty()) continue;
            const QRect at(label->mapTo(scroll->viewport(), QPoint(0, 0)), label->size());
            EXPECT_LE(at.right(), visible.right()) << "cut at the right: " << label->text().toStdString();
            if (label->wordWrap() || label->textFormat() == Qt::RichText || label->text().contains(QLatin1Char('\n')))
                continue;
            const QString text = label->text();
            const int needs = label->fontMetrics().horizontalAdvance(text) + 2 * label->margin() +
                              label->contentsMargins().left() + label->contentsMargins().right();
            if (text.endsWith(QChar(0x2026))) {
                const QString whole = label->toolTip().isEmpty() ? label->accessibleName() : label->toolTip();
                EXPECT_TRUE(!whole.isEmpty() && whole != text)
                    << "elided without its whole text at hand: " << text.toStdString();
            } else {
                EXPECT_LE(needs, label->width()) << "cut inside its own box: " << text.toStdString();
            }
        }
    }
}

// A game was left running on the handheld by an earlier run. Vantle starts; before it has seen what
// the handheld runs (the handheld is slow to say), Home's hero features that game. The person
// presses its Play on PC then: the game is taken to this PC where it runs, never launched a second
// time (no start of RetroArch with a game, no force-stop, the same process), and it streams.
TEST_F(LiveApp, PlayOnTheHeroBeforeTheRunningGameIsSeenAfterAStartTakesThatGameOver) {
    ASSERT_NO_FATAL_FAILURE(useDemoHandheld());
    Game game;
    ASSERT_NO_FATAL_FAILURE(playInAnEarlierRun("Cave Runner", true, game));
    const auto running = retroArchPid(runner_, ctl_);
    ASSERT_TRUE(running) << "the game did not keep running on the handheld";
    ctl({"argv", "--clear"});

    // This run: the handheld is slow to say what it runs until the person has pressed Play.
    ctl({"set", "rp5", "/faults/holdCommand", R"({"match": "dumpsys activity activities"})"});
    VantleApplication application;
    MainWindow* shown = startShown(application, 7);
    ASSERT_TRUE(shown);
    auto* coordinator = application.coordinator();
    auto& window = *shown;
    window.model().setSidebarSelection(SidebarItem::home());
    HomePage* home = window.libraryView()->homePage();
    bool pressed = false;
    ASSERT_TRUE(waitFor([&] {
        HomeHeroCard* hero = home->heroCard();
        if (!hero || !home->isVisible()) return false;
        QPushButton* play = hero->primaryButton();
        if (hero->game().id != game.id || !play || !play->isVisible() || !play->isEnabled() ||
            play->text() != QStringLiteral("Play on PC"))
            return false;
        QTest::mouseClick(play, Qt::LeftButton);
        pressed = true;
        return true;
    })) << "the hero did not offer the game";
    ASSERT_TRUE(pressed);
    EXPECT_FALSE(coordinator->handheldNowPlaying()) << "the press came after the running game was seen";
    ctl({"unset", "rp5", "/faults/holdCommand"});

    ASSERT_TRUE(waitFor([&] {
        return coordinator->playInFlight() == 0 && !coordinator->pickupStarting() &&
               (coordinator->state().kind == SessionState::Kind::streaming || !coordinator->state().isActive());
    }));
    EXPECT_EQ(coordinator->state().kind, SessionState::Kind::streaming)
        << "the press did not take the game over: " << coordinator->errorMessage().value_or("(no message)");
    const auto afterwards = runner_.run(ctl_, {"argv"}, 60).stdoutText;
    std::istringstream lines(afterwards);
    for (std::string line; std::getline(lines, line);) {
        const bool startsAGame = line.find("am start") != std::string::npos && line.find("ROM") != std::string::npos;
        EXPECT_FALSE(startsAGame) << "the game was launched again: " << line;
        EXPECT_EQ(line.find("force-stop"), std::string::npos) << "the running game was stopped: " << line;
    }
    EXPECT_EQ(retroArchPid(runner_, ctl_), running) << "RetroArch runs in another process";

    if (coordinator->state().isActive() || coordinator->hasArmedSession()) {
        coordinator->quit();
        EXPECT_TRUE(waitFor([&] { return !coordinator->state().isActive(); }));
    }
}

// Vantle starts while the handheld is slow to say what it runs; Home's hero and the tray panel
// feature the game an earlier run played. Until the handheld has answered, both say they are
// checking the handheld, at every look: neither says the game is to be played on this PC as if it
// were known not to run there, and their Play stays on (a game found running is taken over, never
// started again). Once the handheld answers, both say what it found: the game runs there, or it is
// to be played here.
TEST_F(LiveApp, UntilTheHandheldSaysWhatItRunsAfterAStartTheHeroAndTheTrayPanelSayTheyAreChecking) {
    ASSERT_NO_FATAL_FAILURE(useDemoHandheld());
    struct Case {
        bool keptRunning;
        const char* answered;  // the hero's eyebrow and the panel's header once the handheld has answered
    };
    // The game quit first, then left running (whose earlier run would find it running otherwise).
    for (const Case& c : {Case{false, "Play on this PC"}, Case{true, "Playing on Retroid Pocket 5"}}) {
        SCOPED_TRACE(c.answered);
        Game game;
        ASSERT_NO_FATAL_FAILURE(playInAnEarlierRun("Cave Runner", c.keptRunning, game));
        ctl({"set", "rp5", "/faults/holdCommand", R"({"match": "dumpsys activity activities"})"});
        VantleApplication application;
        auto* coordinator = application.coordinator();
        // The panel the tray icon opens, made as soon as the application's shell is.
        std::unique_ptr<TrayPanel> tray;
        // What the panel's header says above the game, beside a Play that is on; none otherwise.
        const auto trayHeader = [&]() -> std::optional<std::string> {
            auto* header = tray ? tray->findChild<QLabel*>(QStringLiteral("gameHeader")) : nullptr;
            auto* title = tray ? tray->findChild<QLabel*>(QStringLiteral("gameTitle")) : nullptr;
            auto* play = tray ? tray->findChild<QPushButton*>(QStringLiteral("gameAction")) : nullptr;
            if (!header || !title || !play || !play->isEnabled()) return std::nullopt;
            if (title->text() != QString::fromStdString(game.displayName)) return std::nullopt;
            return header->text().toStdString();
        };
        // What the hero's eyebrow and the panel's header say at every turn of the event loop, from
        // the start on, beside a Play that is on (before adb has listed the handheld, neither offers
        // Play).
        std::vector<std::string> eyebrows, trayHeaders;
        MainWindow* window = nullptr;
        QTimer look;
        look.setInterval(0);
        QObject::connect(&look, &QTimer::timeout, [&] {
            if (!tray && application.shell()) {
                tray.reset(application.shell()->makeTrayPanel());
                tray->setWindowFlag(Qt::Popup, false);
                tray->show();
            }
            if (const auto said = trayHeader(); said && (trayHeaders.empty() || trayHeaders.back() != *said))
                trayHeaders.push_back(*said);
            HomePage* home = window ? window->libraryView()->homePage() : nullptr;
            HomeHeroCard* hero = home && home->isVisible() ? home->heroCard() : nullptr;
            if (!hero || !hero->isVisible() || hero->game().id != game.id) return;
            if (!hero->primaryButton() || !hero->primaryButton()->isEnabled()) return;
            for (const char* text : {"Play on this PC", "Playing on Retroid Pocket 5", "Checking Retroid Pocket 5\u2026"}) {
                const QString eyebrow = QString::fromUtf8(text);
                if (heroSays(*hero, eyebrow) && (eyebrows.empty() || eyebrows.back() != text)) eyebrows.push_back(text);
            }
        });
        look.start();
        window = startShown(application, 7);
        ASSERT_TRUE(window);
        window->model().setSidebarSelection(SidebarItem::home());
        HomePage* home = window->libraryView()->homePage();
        ASSERT_TRUE(waitFor([&] {
            HomeHeroCard* hero = home->heroCard();
            return home->isVisible() && hero && hero->game().id == game.id &&
                   heroSays(*hero, QStringLiteral("Checking Retroid Pocket 5\u2026"));
        })) << "the hero does not say it is checking the handheld";
        // A few discovery cycles while the handheld still sits on its answer.
        int cycles = 0;
        QObject::connect(application.deviceLink(), &DeviceLink::cycleFinished, &look, [&] { ++cycles; });
        ASSERT_TRUE(waitFor([&] { return cycles >= 2; }));
        ASSERT_FALSE(coordinator->handheldNowPlaying());
        QPushButton* play = home->heroCard()->primaryButton();
        ASSERT_TRUE(play);
        EXPECT_EQ(play->text(), QStringLiteral("Play on PC"));
        EXPECT_TRUE(play->isVisible() && play->isEnabled()) << "Play is off while the handheld is checked";
        EXPECT_EQ(trayHeader(), std::string("Checking Retroid Pocket 5\u2026")) << "the tray panel does not say it is checking";

        ctl({"unset", "rp5", "/faults/holdCommand"});
        EXPECT_TRUE(waitFor([&] {
            HomeHeroCard* hero = home->heroCard();
            return hero && hero->game().id == game.id && heroSays(*hero, QString::fromUtf8(c.answered)) &&
                   trayHeader() == c.answered;
        })) << "the hero or the tray panel did not say what the handheld answered";
        look.stop();
        const std::vector<std::string> said = {"Checking Retroid Pocket 5\u2026", c.answered};
        EXPECT_EQ(eyebrows, said) << "the hero said, in turn: " << testing::PrintToString(eyebrows);
        EXPECT_EQ(trayHeaders, said) << "the tray panel said, in turn: " << testing::PrintToString(trayHeaders);
        if (coordinator->state().isActive() || coordinator->hasArmedSession()) coordinator->quit();
        EXPECT_TRUE(waitFor([&] { return !coordinator->state().isActive() && !coordinator->hasArmedSession(); }));
    }
}

namespace {

// Runs `look` ahead of everything the event loop has queued for its next turn: where a window
// system may paint the window (an expose between two turns of the loop).
class BetweenTurns final : public QObject {
public:
    explicit BetweenTurns(std::function<void()> look) : look_(std::move(look)) {}
    void post() { QCoreApplication::postEvent(this, new QEvent(QEvent::User), Qt::HighEventPriority); }

protected:
    bool event(QEvent* event) override {
        if (event->type() != QEvent::User) return QObject::event(event);
        look_();
        return true;
    }

private:
    std::function<void()> look_;
};

}  // namespace

// A start with a library already read once: from the window's first paint on, the status line, Home
// and the device dock show the same library. A paint between two turns of the event loop (the
// library read, then the views that show it) finds neither Home still loading nor the dock without
// handhelds while the status line already counts the games of the handheld.
TEST_F(LiveApp, AfterAStartTheStatusLineHomeAndTheDockShowOneLibraryAtEveryPaint) {
    ASSERT_NO_FATAL_FAILURE(useDemoHandheld());
    {
        VantleApplication earlier;
        start(earlier, 7);
    }
    VantleApplication application;
    auto* coordinator = application.coordinator();
    std::vector<std::string> contradictions;
    int looks = 0;
    MainWindow* window = nullptr;
    BetweenTurns between([&] {
        if (!window) return;
        ++looks;
        window->repaint();
        const QString status = window->libraryView()->statusCountText();
        const bool counts = !status.isEmpty() && !status.startsWith(QStringLiteral("0 "));
        if (!counts) return;
        HomePage* home = window->libraryView()->homePage();
        if (home && home->pageKind() == HomeModel::PageKind::loading)
            contradictions.push_back("\"" + status.toStdString() + "\" beside Home's \"Loading library…\"");
        auto* dock = window->findChild<DeviceDock*>();
        if (dock && dock->view().empty)
            contradictions.push_back("\"" + status.toStdString() + "\" beside the dock's \"No handhelds\"");
    });
    // Each change the library read publishes is followed by a look before the next turn's work.
    for (auto signal : {&SessionCoordinator::catalogLoadStateChanged, &SessionCoordinator::libraryGamesChanged,
                        &SessionCoordinator::devicesChanged, &SessionCoordinator::adbStatesChanged}) {
        QObject::connect(coordinator, signal, &between, [&] { between.post(); });
    }
    application.start();
    window = application.mainWindow();
    window->resize(1300, 800);
    window->model().setSidebarSelection(SidebarItem::home());
    ASSERT_TRUE(waitFor([&] {
        return coordinator->libraryGames().size() == 7 && coordinator->devices().size() == 1 &&
               coordinator->adbStatus(coordinator->devices().front()) == ADBDeviceStatus::device;
    }));
    for (int i = 0; i < 20; ++i) QApplication::processEvents();
    EXPECT_GT(looks, 0);
    EXPECT_TRUE(contradictions.empty()) << contradictions.front();
}

// The dock's card in a narrow sidebar: a subtitle longer than the card is wide ends in an
// ellipsis, as drawn by a label given the shortened text, instead of being cut mid-word; its
// text and accessible name stay whole.
TEST_F(LiveApp, TheDockCardsSubtitleEndsInAnEllipsisWhereItIsCut) {
    ASSERT_NO_FATAL_FAILURE(useDemoHandheld());
    VantleApplication application;
    MainWindow* shown = startShown(application, 7);
    ASSERT_TRUE(shown);
    auto& window = *shown;
    auto* dock = window.findChild<DeviceDock*>();
    ASSERT_TRUE(dock);
    QLabel* subtitle = nullptr;
    ASSERT_TRUE(waitFor([&] {
        subtitle = dock->findChild<QLabel*>(QStringLiteral("cardDescription"));
        return subtitle && subtitle->isVisible() && !subtitle->text().isEmpty();
    }));
    const QString whole = subtitle->text();
    // As narrow as a 640 px window leaves it.
    dock->setMaximumWidth(200);
    ASSERT_TRUE(waitFor([&] {
        subtitle = dock->findChild<QLabel*>(QStringLiteral("cardDescription"));
        return subtitle && subtitle->isVisible() && subtitle->width() > 20 &&
               subtitle->fontMetrics().horizontalAdvance(subtitle->text()) > subtitle->contentsRect().width();
    })) << "the subtitle fits: " << whole.toStdString();
    EXPECT_EQ(subtitle->text(), whole);

    // The label it should look like: the shortened text, in the same place of the same card.
    QLabel shortened(subtitle->fontMetrics().elidedText(whole, Qt::ElideRight, subtitle->contentsRect().width()),
                     subtitle->parentWidget());
    shortened.setFont(subtitle->font());
    shortened.setPalette(subtitle->palette());
    shortened.setAlignment(subtitle->alignment());
    shortened.show();
    shortened.setGeometry(subtitle->geometry());
    ASSERT_TRUE(shortened.text().endsWith(QChar(0x2026)));
    // The same picture, give or take the edges of the glyphs (how the two labels place their text
    // may differ by a fraction of a pixel): a text cut mid-word differs in whole glyphs.
    const QImage drawn = subtitle->grab().toImage().convertToFormat(QImage::Format_ARGB32);
    const QImage expected = shortened.grab().toImage().convertToFormat(QImage::Format_ARGB32);
    ASSERT_EQ(drawn.size(), expected.size());
    int differing = 0;
    for (int y = 0; y < drawn.height(); ++y) {
        for (int x = 0; x < drawn.width(); ++x) {
            const QColor a = drawn.pixelColor(x, y), b = expected.pixelColor(x, y);
            if (std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) + std::abs(a.blue() - b.blue()) +
                    std::abs(a.alpha() - b.alpha()) > 96)
                ++differing;
        }
    }
    std::printf("[ subtitle pixels unlike the shortened label's: %d of %d ]\n", differing, drawn.width() * drawn.height());
    EXPECT_LE(differing, drawn.width() * drawn.height() / 100)
        << "the subtitle is drawn cut, not ending in an ellipsis";
}

// A handheld paired by its code from the dock's Add Device while one is ready on USB, both of the
// same model: the one on USB itself (its Wireless debugging turned on), and a second handheld at
// an address of its own. Either way the sheet closes on it, the library holds one record per
// handheld, and once the sheet has closed "<name> connected" is said, once, as the pairing's last
// words; none of its words is empty.
TEST_F(LiveApp, AHandheldPairedByItsCodeIsSaidConnectedOnceTheSheetClosesWhetherNewOrOnUSBAlready) {
    struct Case {
        const char* what;
        const char* host;
        std::size_t handhelds;
        const char* pairedHardware;
    };
    for (const Case& c : {Case{"the handheld on USB", "192.168.1.42", 1, "RP5A1B2C3D4"},
                          Case{"a second handheld", "192.168.1.57", 2, "RP5WIFI01"}}) {
        SCOPED_TRACE(c.what);
        const std::string host = c.host;
        ctl({"init"});
        ctl({"add-device", "--id", "rp5", "--serial", serial, "--model", "Retroid Pocket 5", "--wifi",
             "192.168.1.42:5555", "--json", R"({"hardwareSerial": "RP5A1B2C3D4", "wifiTLS": true})"});
        std::string guid = "adb-RP5A1B2C3D4-Vd3mo";
        if (c.handhelds == 2) {
            ctl({"add-device", "--id", "rp5w", "--serial", host + ":5555", "--transport", "tcp", "--model",
                 "Retroid Pocket 5", "--json", R"({"hardwareSerial": "RP5WIFI01", "wifiTLS": true})"});
            guid = "adb-RP5WIFI01-Ab12cd";
        }
        ctl({"mdns", "add", guid, "_adb-tls-connect._tcp", host + ":5555"});
        ctl({"pairing", host + ":37123", "482913", "--guid", guid});
        Env data("VANTLE_DATA_DIR", dir_.path().toStdString() + "/pairing-" + std::to_string(c.handhelds));
        ShownNotifications heard;
        VantleApplication application;
        MainWindow* window = startShown(application, 0);
        ASSERT_TRUE(window);
        auto* coordinator = application.coordinator();
        auto* link = application.deviceLink();
        ASSERT_TRUE(waitFor([&] { return link->adbCanPair() == std::optional<bool>(true); }));
        auto* dock = window->findChild<DeviceDock*>();
        ASSERT_TRUE(dock);
        QTest::mouseClick(dock->findChild<QToolButton*>(QStringLiteral("addDevice")), Qt::LeftButton);
        QPointer<ConnectSheet> sheet;
        ASSERT_TRUE(waitFor([&] { return (sheet = window->findChild<ConnectSheet*>()) && sheet->isVisible(); }));
        heard.settle();
        heard.names.clear();

        sheet->findChild<QLineEdit*>(QStringLiteral("code"))->setText(QStringLiteral("482913"));
        sheet->findChild<QLineEdit*>(QStringLiteral("host"))->setText(QString::fromStdString(host));
        sheet->findChild<QLineEdit*>(QStringLiteral("pairingPort"))->setText(QStringLiteral("37123"));
        auto* pair = sheet->findChild<QPushButton*>(QStringLiteral("pair"));
        ASSERT_TRUE(pair->isEnabled());
        QTest::mouseClick(pair, Qt::LeftButton);
        ASSERT_TRUE(waitFor([&] { return !sheet || !sheet->isVisible(); })) << sheet->model().statusText();
        ASSERT_TRUE(waitFor([&] { return coordinator->devices().size() == c.handhelds; }))
            << coordinator->devices().size() << " handhelds recorded";
        const auto paired = std::find_if(coordinator->devices().begin(), coordinator->devices().end(),
                                         [&](const Device& device) { return device.hardwareSerial == c.pairedHardware; });
        ASSERT_NE(paired, coordinator->devices().end());
        EXPECT_EQ(coordinator->adbStatus(*paired), ADBDeviceStatus::device);
        // Anything said after the sheet closed, until nothing more can be: the handheld said
        // connected, and its adoption over (its identity, record, enrichment and library sync,
        // whose outcome a notice could say) with the library read again after it.
        ASSERT_TRUE(waitFor([&] {
            heard.settle();
            return !heard.names.filter(QStringLiteral(" connected")).isEmpty() && !link->isAdopting() &&
                   !coordinator->refreshing();
        })) << heard.names.join(QStringLiteral(" | ")).toStdString();
        heard.settle();
        const QString all = heard.names.join(QStringLiteral(" | "));
        EXPECT_EQ(heard.names.filter(QStringLiteral(" connected")).size(), 1) << all.toStdString();
        ASSERT_FALSE(heard.names.isEmpty());
        EXPECT_EQ(heard.names.last(), QStringLiteral("Retroid Pocket 5 connected")) << all.toStdString();
        for (const auto& words : heard.names) EXPECT_FALSE(words.trimmed().isEmpty()) << all.toStdString();
        if (sheet) sheet->reject();
    }
}

// RetroArch runs on the handheld with no game Vantle knows of, and the person presses the
// inspector's Play on PC twice: each press is refused with the same words, and each refusal is
// said, the second too, though the notice of the first may still be on screen. On a loaded machine
// the refusal and the look at what the handheld runs that follows it come before the first words
// have settled (the screen reader is told only a burst's latest words): said whole, in one, not the
// look's sentence alone. Nothing is launched.
TEST_F(LiveApp, EachRefusedPlayIsSaidEvenWhenItsWordsAreAlreadyShowing) {
    ASSERT_NO_FATAL_FAILURE(useDemoHandheld());
    VantleApplication application;
    MainWindow* shown = startShown(application, 7);
    ASSERT_TRUE(shown);
    auto* coordinator = application.coordinator();
    auto& window = *shown;
    const auto started = runner_.run(std::getenv("VANTLE_SIM_ADB"),
                                     {"-s", serial, "shell",
                                      "am start -n com.retroarch.aarch64/com.retroarch.browser.retroactivity.RetroActivityFuture"},
                                     60);
    ASSERT_EQ(started.exitCode, 0) << started.stderrText;
    ASSERT_TRUE(retroArchPid(runner_, ctl_));
    window.model().setSidebarSelection(SidebarItem::allGames());
    const Game game = libraryGame(*coordinator, "Cave Runner");
    ASSERT_TRUE(game.id);
    coordinator->setSelection({game.id});
    QPushButton* play = inspectorPlay(window, true);
    ASSERT_TRUE(play);
    ctl({"argv", "--clear"});

    ShownNotifications heard;
    const QString refusal = QStringLiteral("A game is already running on the handheld.");
    for (int press = 1; press <= 2; ++press) {
        SCOPED_TRACE("press " + std::to_string(press));
        heard.names.clear();
        heard.hold();
        // The press is taken (the last refusal cleared), then refused.
        bool taken = !coordinator->errorMessage();
        const auto watch = QObject::connect(coordinator, &SessionCoordinator::errorMessageChanged, [&] {
            if (!coordinator->errorMessage()) taken = true;
        });
        QTest::mouseClick(play, Qt::LeftButton);
        // Refused, and the handheld looked at, while every word waits. The refusal is the notice in
        // front at once: "Launching…" is over.
        ASSERT_TRUE(waitFor([&] {
            const auto& where = coordinator->launchWhereabouts();
            return taken && coordinator->playInFlight() == 0 && !coordinator->state().isActive() && coordinator->errorMessage() &&
                   where && where->failure == coordinator->errorMessage();
        }, 60000)) << coordinator->errorMessage().value_or("(no message)");
        const auto& notices = window.model().notices();
        ASSERT_FALSE(notices.empty());
        EXPECT_EQ(notices.front().kind, LibraryNotice::Kind::error) << notices.front().text;
        QObject::disconnect(watch);
        EXPECT_EQ(coordinator->errorMessage().value_or("").rfind(refusal.toStdString(), 0), 0u)
            << coordinator->errorMessage().value_or("(no message)");
        heard.settle();
        EXPECT_FALSE(heard.names.filter(refusal).isEmpty())
            << "the refusal was not said; said: " << heard.names.join(QStringLiteral(" | ")).toStdString();
        std::printf("[ press %d said: %s ]\n", press, heard.names.join(QStringLiteral(" | ")).toStdString().c_str());
        ASSERT_TRUE(play = inspectorPlay(window, true));
    }
    const auto afterwards = runner_.run(ctl_, {"argv"}, 60).stdoutText;
    std::istringstream lines(afterwards);
    for (std::string line; std::getline(lines, line);) {
        EXPECT_FALSE(line.find("am start") != std::string::npos && line.find("ROM") != std::string::npos)
            << "a refused play launched the game: " << line;
    }
}

// A Play whose stream server never answers (its launch command held on the handheld: it never
// listens), one whose server file on this PC is of another version and one whose handheld is
// unplugged while its stream starts each fail in the person's words, with the way out where the
// person looks and the handheld by the name the person knows it (never its serial nor adb's words),
// said once to a screen reader in their whole words.
TEST_F(LiveApp, AStreamServerThatNeverAnswersOneOfAnotherVersionAndAnUnplugAreSaidOnceWithTheWayOut) {
    namespace fs = std::filesystem;
    ASSERT_NO_FATAL_FAILURE(useDemoHandheld());
    const fs::path otherVersion = dir_.path().toStdString() + "/scrcpy-server-4.0";
    {
        std::ifstream in(std::getenv("VANTLE_SIM_SCRCPY_SERVER"), std::ios::binary);
        const std::string content((std::istreambuf_iterator<char>(in)), {});
        std::ofstream(otherVersion, std::ios::binary)
            << "SIMSCRCPY-SERVER version=4.0" << content.substr(content.find('\n'));
    }
    struct Case {
        const char* what;
        std::vector<std::pair<std::string, std::string>> faults;
        std::optional<std::string> serverFile;
        std::string words;
    };
    const Case cases[] = {
        {"a server that never answers",
         {{"/faults/holdCommand", R"({"match": "app_process"})"}},
         std::nullopt,
         "the handheld's stream server did not answer within 10 s. Vantle left the handheld and the game as they "
         "are. Wake and unlock the handheld, then try again; if it keeps failing, restart the handheld."},
        {"a server file of another version", {}, otherVersion.string(),
         "The stream server file " + otherVersion.string() +
             " is from scrcpy 4.0, but Vantle needs the one from scrcpy 4.1. Download scrcpy-server-v4.1 from "
             "github.com/Genymobile/scrcpy/releases/tag/v4.1, check its SHA-256 against the one published there, and "
             "save it as /usr/local/share/scrcpy/scrcpy-server (or name it in VANTLE_SCRCPY_SERVER); then press Play "
             "again."},
        // Found off, the screen keeps the server's controller half a second longer before it reads.
        {"the handheld unplugged as its stream starts",
         {{"/screenOn", "false"}, {"/faults/vanish", R"({"afterMs": 1000, "match": "app_process"})"}},
         std::nullopt,
         "Retroid Pocket 5 can't be reached. Plug it in again or check its Wi-Fi connection, then try again."},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.what);
        std::optional<Env> serverFile;
        if (each.serverFile) serverFile.emplace("VANTLE_SCRCPY_SERVER", *each.serverFile);
        VantleApplication application;
        MainWindow* shown = startShown(application, 7);
        ASSERT_TRUE(shown);
        auto* coordinator = application.coordinator();
        const Game game = libraryGame(*coordinator, "Cave Runner");
        ASSERT_TRUE(game.id);
        for (const auto& [pointer, value] : each.faults) ctl({"set", "rp5", pointer, value});
        ShownNotifications heard;
        coordinator->play(game);
        ASSERT_TRUE(waitFor([&] {
            return coordinator->errorMessage() && coordinator->playInFlight() == 0 && !coordinator->state().isActive();
        }, 120000)) << coordinator->errorMessage().value_or("(no failure)");
        ctl({"unset", "rp5", "/faults/holdCommand"});
        const std::string said = coordinator->errorMessage().value_or("");
        std::printf("[ said: %s ]\n", said.c_str());
        EXPECT_NE(said.find(each.words), std::string::npos) << said;
        EXPECT_EQ(said.find(serial), std::string::npos) << "named by its serial: " << said;
        EXPECT_EQ(said.find("unreachable"), std::string::npos) << "in adb's words: " << said;
        heard.settle();
        EXPECT_EQ(heard.names.filter(QString::fromStdString(said)).size(), 1)
            << "said: " << heard.names.join(QStringLiteral(" | ")).toStdString();
    }
}

// No stream server on this PC: the setup notice offers Get the Stream Server, which fetches the
// file from a loopback server standing in for the release's. A file with another digest, one cut
// at half, a missing one and a stalled server (cancelled) are each said once in the dialog, in the
// person's words, and leave nothing in the data folder; the official file is then installed,
// pinned, the notice goes, and the next Play streams with it.
TEST_F(LiveApp, GetTheStreamServerKeepsNothingOfAFailedDownloadAndInstallsTheOfficialFileTheNextPlayStreamsWith) {
    namespace fs = std::filesystem;
    ASSERT_NO_FATAL_FAILURE(useDemoHandheld());
    const fs::path served = dir_.path().toStdString() + "/served";
    const fs::path data = dir_.path().toStdString() + "/data";
    fs::create_directories(served);
    fs::copy_file(std::getenv("VANTLE_SIM_SCRCPY_SERVER"), served / "scrcpy-server-v4.1");
    std::ifstream in(served / "scrcpy-server-v4.1", std::ios::binary);
    const std::string official = crypto::sha256Hex(std::string((std::istreambuf_iterator<char>(in)), {}));
    testsupport::ThumbnailServer server(served);
    ASSERT_GT(server.port(), 0) << "the loopback server did not start";
    Env noServer("VANTLE_SCRCPY_SERVER", std::nullopt);
    QSettingsPreferences settings;
    const auto pointAt = [&](const std::string& path, const std::string& digest) {
        settings.setText(StreamServerSource::urlPreference, server.base() + path);
        settings.setText(StreamServerSource::digestPreference, digest);
    };
    // What the data folder holds besides the library's own files.
    const auto serverFiles = [&] {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(data)) {
            const std::string name = entry.path().filename().string();
            if (name.find("scrcpy") != std::string::npos) names.push_back(name);
        }
        return names;
    };

    VantleApplication application;
    MainWindow* shown = startShown(application, 7);
    ASSERT_TRUE(shown);
    auto* coordinator = application.coordinator();
    auto& window = *shown;
    ShownNotifications heard;
    auto* pill = window.findChild<NoticePill*>(QStringLiteral("noticePill"));
    ASSERT_TRUE(pill);
    QPushButton* get = nullptr;
    ASSERT_TRUE(waitFor([&] {
        get = pill->findChild<QPushButton*>(QStringLiteral("Get the Stream Server"));
        return get && get->isVisible() && pill->shownKey() == "setup|streamServerMissing";
    })) << "the setup notice offers no download";
    const Game game = libraryGame(*coordinator, "Cave Runner");
    ASSERT_TRUE(game.id);
    // A Play that fails for another cause meanwhile (the handheld gone) offers no download.
    ctl({"set", "rp5", "/state", "absent"});
    ASSERT_TRUE(waitFor([&] { return coordinator->adbStatus(coordinator->devices().front()) != ADBDeviceStatus::device; }));
    coordinator->play(game);
    ASSERT_TRUE(waitFor([&] {
        return coordinator->errorMessage() && coordinator->playInFlight() == 0 && !coordinator->state().isActive() &&
               pill->shownKey().rfind("error|", 0) == 0;
    })) << coordinator->errorMessage().value_or("(no failure)");
    EXPECT_EQ(pill->findChild<QPushButton*>(QStringLiteral("Get the Stream Server")), nullptr)
        << "offered with: " << coordinator->errorMessage().value_or("");
    EXPECT_FALSE(coordinator->errorWantsStreamServer());
    ctl({"set", "rp5", "/state", "device"});
    ASSERT_TRUE(waitFor([&] { return coordinator->adbStatus(coordinator->devices().front()) == ADBDeviceStatus::device; }));
    // A Play for want of the server file fails in its words, whole sentences, and its notice, in
    // front, offers the download too.
    coordinator->play(game);
    ASSERT_TRUE(waitFor([&] {
        get = pill->findChild<QPushButton*>(QStringLiteral("Get the Stream Server"));
        return coordinator->errorMessage() && coordinator->playInFlight() == 0 && !coordinator->state().isActive() &&
               pill->shownKey().rfind("error|", 0) == 0 && get && get->isVisible();
    })) << coordinator->errorMessage().value_or("(no failure)");
    const std::string missing =
        "scrcpy-server 4.1 isn't installed — Vantle looks in resources/ beside Vantle, Vantle's data folder, "
        "/usr/local/share/scrcpy/ and /usr/share/scrcpy/ (VANTLE_SCRCPY_SERVER names another file).";
    EXPECT_EQ(coordinator->errorMessage(), missing);
    // Where the game is follows the failure's words in the window.
    ASSERT_TRUE(waitFor([&] { return coordinator->launchWhereabouts().has_value(); }));
    EXPECT_EQ(pill->findChild<QLabel*>(QStringLiteral("message"))->text().toStdString(),
              missing + " " + coordinator->launchWhereabouts()->text);
    EXPECT_EQ(coordinator->launchWhereabouts()->text, "Cave Runner isn't running on Retroid Pocket 5.");

    struct Failure {
        const char* name;
        std::string path;
        std::string digest;
        bool cancel;
        QString words;
    };
    const Failure failures[] = {
        {"another file's digest", "/scrcpy-server-v4.1", std::string(64, 'a'), false,
         QStringLiteral("What 127.0.0.1 sent is not the official file")},
        {"a file cut at half", "/cut/scrcpy-server-v4.1", official, false,
         QStringLiteral("The download stopped before the whole file came.")},
        {"no such file", "/missing/scrcpy-server-v4.1", official, false,
         QStringLiteral("127.0.0.1 didn't hand the file over: it answered “not found”.")},
        {"a stalled server", "/stall", official, true, QStringLiteral("Cancelled. Nothing was kept.")},
    };
    StreamServerDialog* dialog = nullptr;
    for (const auto& failure : failures) {
        SCOPED_TRACE(failure.name);
        pointAt(failure.path, failure.digest);
        if (!dialog) {
            QTest::mouseClick(get, Qt::LeftButton);
            ASSERT_TRUE(waitFor([&] { return (dialog = StreamServerDialog::current()) && dialog->isVisible(); }));
        } else {
            QTest::mouseClick(dialog->findChild<QPushButton*>(QStringLiteral("Try Again")), Qt::LeftButton);
        }
        if (failure.cancel) {
            ASSERT_TRUE(waitFor([&] { return testsupport::requestCount(served, "/stall") > 0; }));
            auto* cancel = dialog->findChild<QPushButton*>(QStringLiteral("Cancel"));
            ASSERT_TRUE(cancel && cancel->isVisible());
            QTest::mouseClick(cancel, Qt::LeftButton);
        }
        ASSERT_TRUE(waitFor([&] { return dialog->state() == StreamServerDialog::State::failed && dialog->workerEnded(); }));
        const QString said = dialog->findChild<QLabel*>(QStringLiteral("message"))->text();
        EXPECT_TRUE(said.contains(failure.words)) << said.toStdString();
        EXPECT_TRUE(serverFiles().empty()) << serverFiles().front();
        EXPECT_FALSE(settings.text(StreamServerFile::digestPreference));
        heard.settle();
        EXPECT_EQ(heard.names.filter(said).size(), 1) << heard.names.join(QStringLiteral(" | ")).toStdString();
    }

    pointAt("/scrcpy-server-v4.1", official);
    QTest::mouseClick(dialog->findChild<QPushButton*>(QStringLiteral("Try Again")), Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return dialog->state() != StreamServerDialog::State::downloading && dialog->workerEnded(); }));
    ASSERT_EQ(dialog->state(), StreamServerDialog::State::installed)
        << dialog->findChild<QLabel*>(QStringLiteral("message"))->text().toStdString();
    EXPECT_EQ(serverFiles(), std::vector<std::string>{"scrcpy-server"});
    struct stat info {};
    ASSERT_EQ(::stat((data / "scrcpy-server").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0644u);
    EXPECT_EQ(settings.text(StreamServerFile::digestPreference), official);
    heard.settle();
    EXPECT_EQ(heard.names.filter(QStringLiteral("The stream server is installed")).size(), 1)
        << heard.names.join(QStringLiteral(" | ")).toStdString();
    EXPECT_TRUE(waitFor([&] {
        const auto issues = coordinator->issues();
        return std::none_of(issues.begin(), issues.end(),
                            [](const SetupIssue& issue) { return issue.family() == SetupIssue::Family::streamServer; });
    })) << "the setup notice stays";
    EXPECT_FALSE(coordinator->errorMessage()) << "the failed play's notice stays";
    QTest::mouseClick(dialog->findChild<QPushButton*>(QStringLiteral("Close")), Qt::LeftButton);

    // The next Play streams (the failed one's state stands until this one ends one way or the other).
    coordinator->play(game);
    ASSERT_TRUE(waitFor([&] {
        return coordinator->state().kind == SessionState::Kind::streaming ||
               (coordinator->errorMessage() && coordinator->playInFlight() == 0 && !coordinator->state().isActive());
    }));
    ASSERT_EQ(coordinator->state().kind, SessionState::Kind::streaming) << coordinator->errorMessage().value_or("");
    coordinator->quit();
    ASSERT_TRUE(waitFor([&] { return !coordinator->state().isActive() && !coordinator->hasArmedSession(); }))
        << coordinator->errorMessage().value_or("");
}

// A server file of another version (a handheld's server refuses it) that no check knew of before
// the Play: the failed Play says so and offers Get the Stream Server, and once its notice is
// dismissed the setup notice stays with the same offer, without a restart.
TEST_F(LiveApp, APlayRefusedForAServerFileOfAnotherVersionOffersTheDownloadAndSoDoesTheSetupNotice) {
    namespace fs = std::filesystem;
    ASSERT_NO_FATAL_FAILURE(useDemoHandheld());
    const fs::path old = dir_.path().toStdString() + "/old/scrcpy-server";
    fs::create_directories(old.parent_path());
    std::ofstream(old) << "SIMSCRCPY-SERVER version=3.1\nA server file of an older scrcpy.\n";
    fs::permissions(old, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
    Env server("VANTLE_SCRCPY_SERVER", old.string());
    VantleApplication application;
    MainWindow* shown = startShown(application, 7);
    ASSERT_TRUE(shown);
    auto* coordinator = application.coordinator();
    auto* pill = shown->findChild<NoticePill*>(QStringLiteral("noticePill"));
    ASSERT_TRUE(pill);
    EXPECT_TRUE(coordinator->issues().empty()) << "the file's version was known before a Play";
    const Game game = libraryGame(*coordinator, "Cave Runner");
    ASSERT_TRUE(game.id);
    coordinator->play(game);
    QPushButton* get = nullptr;
    ASSERT_TRUE(waitFor([&] {
        return coordinator->errorMessage() && coordinator->playInFlight() == 0 && !coordinator->state().isActive() &&
               pill->shownKey().rfind("error|", 0) == 0;
    })) << coordinator->errorMessage().value_or("(no failure)");
    EXPECT_EQ(coordinator->errorMessage(),
              "The stream server file " + old.string() + " is from scrcpy 3.1, but Vantle needs the one from scrcpy 4.1. "
              "Download scrcpy-server-v4.1 from github.com/Genymobile/scrcpy/releases/tag/v4.1, check its SHA-256 "
              "against the one published there, and save it as /usr/local/share/scrcpy/scrcpy-server (or name it in "
              "VANTLE_SCRCPY_SERVER); then press Play again.");
    ASSERT_TRUE(waitFor([&] {
        get = pill->findChild<QPushButton*>(QStringLiteral("Get the Stream Server"));
        return get && get->isVisible() && pill->shownKey().rfind("error|", 0) == 0;
    })) << "the failed Play's notice offers no download";
    EXPECT_EQ(coordinator->issues(), std::vector<SetupIssue>{SetupIssue::streamServerMismatch("3.1", old.string())});

    auto* dismiss = pill->findChild<QToolButton*>(QStringLiteral("Dismiss"));
    ASSERT_TRUE(dismiss);
    QTest::mouseClick(dismiss, Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] {
        get = pill->findChild<QPushButton*>(QStringLiteral("Get the Stream Server"));
        return pill->isVisible() && pill->shownKey() == "setup|streamServerMismatch 3.1" && get && get->isVisible();
    })) << "after Dismiss: " << pill->shownKey();
    EXPECT_EQ(pill->findChild<QLabel*>(QStringLiteral("message"))->text().toStdString(),
              SetupIssue::streamServerMismatch("3.1", old.string()).recovery(false).message);
}

}  // namespace live_app_tests
