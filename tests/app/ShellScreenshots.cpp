// Renders the shell's windows to PNG files for docs/screenshots (run under Xvfb by
// scripts/screenshots), Get the Stream Server's among them: shell_screenshots OUTDIR
#include <QApplication>
#include <QDir>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QScreen>
#include <QTabWidget>
#include <QTest>
#include <QTimer>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>

#include "../VantleLibrary/ThumbnailServer.hpp"
#include "../support/ScopedEnv.hpp"

#include "App/AboutDialog.hpp"
#include "App/AlertPresenter.hpp"
#include "App/AppShell.hpp"
#include "App/MainWindow.hpp"
#include "Design/NotifyingPreferences.hpp"
#include "App/QuitFlow.hpp"
#include "App/SettingsWindow.hpp"
#include "App/AppIconPane.hpp"
#include "App/AppIconTiles.hpp"
#include <QLineEdit>
#include "App/TrayPanel.hpp"
#include "Design/AppearancePreferences.hpp"
#include "Library/StreamServerDialog.hpp"
#include "VantleADB/Crypto.hpp"
#include "VantleNativeStream/StreamServerDownload.hpp"
#include "VantleController/SessionCoordinator.hpp"
#include "VantleController/ShortError.hpp"
#include "VantleSession/SessionManager.hpp"
#include "VantleLaunch/LaunchError.hpp"
#include "VantleStream/ScrcpyEncoderGate.hpp"
#include "VantleStream/StreamError.hpp"

using namespace vantle;
using namespace vantle::app;
namespace fs = std::filesystem;

namespace {

// The folder save() writes into. main sets it from the first argument and creates it before the
// first shot, so nothing may call save() earlier.
QString outDir;

// Runs five rounds of event handling with a 30 ms wait in each, so a call takes at least about 150
// ms. Work that one round posts, such as a layout followed by a repaint, gets its turn in a later
// one.
void settle() {
    for (int i = 0; i < 5; ++i) {
        QApplication::processEvents();
        QTest::qWait(30);
    }
}

// Renders the widget itself into a picture, so other windows lying over it on the screen do not
// show. It settles first because callers change the look, the tab or a text just before calling.
// The name must carry its extension, from which Qt picks the image format. A write that fails is
// reported on stderr and the run goes on with the next shot.
void save(QWidget* widget, const QString& name) {
    settle();
    const QString path = QDir(outDir).filePath(name);
    if (!widget->grab().save(path)) std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
    else std::printf("%s\n", qPrintable(path));
}

// The demo handheld as the coordinator sees it once it is connected and synced. With
// VANTLE_ADB_PATH pointing at the simulated handheld (scripts/screenshots sets it up as
// scripts/demo does), its serial, state and model come from adb itself; the library is the demo's
// titles, which a sync would read.
void demoHandheld(SessionCoordinator& coordinator) {
    Device device;
    // The games below carry this number as their deviceID, which ties them to this handheld.
    device.id = 1;
    device.serial = "RP5SIM0001";
    device.displayName = "Retroid Pocket 5";
    // Used as it stands when VANTLE_ADB_PATH is unset: one connected device with the same serial
    // as above. Otherwise adb's own list replaces it.
    std::vector<ADBDeviceState> states{{device.serial, ADBDeviceStatus::device}};
    if (qEnvironmentVariableIsSet("VANTLE_ADB_PATH")) {
        try {
            const auto adb = coordinator.ensureADB();
            states = adb->devices();
            // With several devices the first one listed is taken. With none, the serial and name
            // set above stay, and the empty list is what the coordinator gets as the states.
            if (!states.empty()) {
                device.serial = states.front().serial;
                // A shell answer ends with a line break, which would become part of the name
                // shown: "Retroid Pocket 5\r\n" loses the \n, then the \r. An answer that is empty
                // after this leaves the name set above.
                auto model = adb->client(device.serial)->shell("getprop ro.product.model");
                while (!model.empty() && (model.back() == '\n' || model.back() == '\r')) model.pop_back();
                if (!model.empty()) device.displayName = model;
            }
            std::printf("demo handheld from adb: %s, %zu device(s)\n", device.displayName.c_str(), states.size());
        } catch (const std::exception& error) {
            // Once the variable is set, an adb failure ends the run with status 1; it does not
            // fall back to the device made up above.
            std::fprintf(stderr, "the simulated handheld did not answer: %s\n", error.what());
            std::exit(1);
        }
    }
    coordinator.setDevices({device});
    coordinator.setADBStates(states);
    std::vector<Game> games;
    // The ids count up in the order of the list, from 1 for Star Hopper to 5 for Moon Garden.
    int64_t id = 1;
    for (const auto& [title, system] : std::vector<std::pair<std::string, GameSystem>>{
             {"Star Hopper", GameSystem::nes}, {"Cave Runner", GameSystem::nes}, {"Neon Drift", GameSystem::gba},
             {"Lighthouse Keeper", GameSystem::gb}, {"Moon Garden", GameSystem::snes}}) {
        Game game;
        game.id = id++;
        game.deviceID = 1;
        game.displayName = title;
        game.system = system;
        games.push_back(game);
    }
    coordinator.setGames(games);
    // The list was just filled with five titles, so front() is valid; it is Star Hopper.
    coordinator.setPendingGame(games.front());
}


// Get the Stream Server against a loopback server standing in for the release's: the setup notice
// offering it, the dialog while the file comes (half of it sent, the rest held back), and each way
// it ends, through `shoot` in the light and the dark look.
void streamServerShots(SessionCoordinator& coordinator, MainWindow& main, Preferences& preferences,
                       const std::function<void(QWidget*, const QString&)>& shoot) {
    // Keeps the event loop running while it waits, so the dialog and the main window go on working
    // meanwhile. It gives up after 60 seconds and then returns false.
    const auto waitUntil = [](const std::function<bool()>& done) { return QTest::qWaitFor(done, 60000); };
    // Declared before the server that reads from it: locals go in reverse order, so the folder is
    // deleted only after the server object is gone.
    QTemporaryDir scratch;
    const fs::path served = scratch.filePath(QStringLiteral("served")).toStdString();
    fs::create_directories(served);
    // Takes the variable out of the environment for this function, so a server file the caller
    // names there does not affect the shots of a missing one.
    testsupport::ScopedEnv noServer("VANTLE_SCRCPY_SERVER", std::nullopt);
    // Each added line ends with the length of the text before it, so no two are alike: the first
    // line is 29 bytes long, so the next ends in 29 and the one after in 58. The loop stops once
    // the text has reached 92160 bytes (90 * 1024).
    std::string file = "SIMSCRCPY-SERVER version=4.1\n";
    while (file.size() < 90 * 1024) file += "a line of the server file " + std::to_string(file.size()) + "\n";
    // The unnamed stream closes at the end of this statement, so the whole file is on disk before
    // the server starts. Binary mode keeps its bytes equal to the text hashed below.
    std::ofstream(served / "scrcpy-server-v4.1", std::ios::binary) << file;
    testsupport::ThumbnailServer server(served);
    if (server.port() <= 0) {
        std::fprintf(stderr, "the loopback server did not start\n");
        std::exit(1);
    }
    // Taken from the text in memory, the same bytes that were written to the served file, so a
    // complete download matches it.
    const std::string official = crypto::sha256Hex(std::string_view(file));
    // Sets where the next download comes from and which digest it must have. Call it before the
    // button press that is to use the values; they stay until the next call, which the first Try
    // Again below relies on.
    const auto pointAt = [&](const std::string& url, const std::string& digest) {
        preferences.setText(StreamServerSource::urlPreference, url);
        preferences.setText(StreamServerSource::digestPreference, digest);
    };

    coordinator.raiseIssue(SetupIssue::streamServerMissing());
    QPushButton* get = nullptr;
    // The button is looked up by its object name, not by its visible text. The assignment inside
    // the condition keeps the pointer once the lookup succeeds, so get is not null after this
    // check.
    if (!waitUntil([&] { return (get = main.findChild<QPushButton*>(QStringLiteral("Get the Stream Server"))) != nullptr; })) {
        std::fprintf(stderr, "the notice offers no download\n");
        std::exit(1);
    }
    shoot(&main, QStringLiteral("180-notice-stream-server-missing"));
    // A Play that failed for want of it: its notice, in front, offers the download too.
    coordinator.setErrorMessage(shortError(StreamError::scrcpyNotFound()));
    coordinator.noteStreamServerFailure(StreamError::scrcpyNotFound());
    shoot(&main, QStringLiteral("188-notice-play-without-stream-server"));
    // A Play that failed for another cause meanwhile: nothing of the server is offered with it.
    coordinator.setErrorMessage(shortError(LaunchError::packageNotInstalled("com.retroarch.aarch64")));
    shoot(&main, QStringLiteral("192-notice-unrelated-failure-without-download"));
    // A server file of another version in the old place, which a handheld's server refused: the
    // failed Play's notice offers the download, and so does the setup notice once it is dismissed.
    coordinator.clearIssue(SetupIssue::Family::streamServer);
    // Only named in the error's words; this function puts no file there.
    const std::string oldPlace = "/usr/local/share/scrcpy/scrcpy-server";
    // One error feeds three calls: it becomes the setup issue, the message of the failed Play and
    // the noted server failure. The dereference below needs fromError to yield an issue for this
    // kind of error.
    const auto refused = StreamError::serverFileMismatch("3.1", ScrcpyPin::expectedVersion, oldPlace);
    coordinator.raiseIssue(*SetupIssue::fromError(refused));
    coordinator.setErrorMessage(shortError(refused));
    coordinator.noteStreamServerFailure(refused);
    shoot(&main, QStringLiteral("190-notice-play-server-of-another-version"));
    // Taking the message away stands for dismissing it, which brings the setup notice behind it to
    // the front.
    coordinator.setErrorMessage(std::nullopt);
    settle();
    shoot(&main, QStringLiteral("191-notice-stream-server-of-another-version"));
    coordinator.clearIssue(SetupIssue::Family::streamServer);
    coordinator.raiseIssue(SetupIssue::streamServerMissing());
    coordinator.setErrorMessage(std::nullopt);
    // The setup notice's parts were made again when it came back to the front.
    settle();
    // Looked up again because the pointer from the first lookup may belong to a button that has
    // since been deleted.
    get = main.findChild<QPushButton*>(QStringLiteral("Get the Stream Server"));

    // This address holds back half of the file, so the dialog stays in its downloading state for
    // as long as the shot needs. It has the right digest; only Cancel ends these two attempts.
    pointAt(server.base() + "/slow/scrcpy-server-v4.1", official);
    QTest::mouseClick(get, Qt::LeftButton);
    StreamServerDialog* dialog = nullptr;
    waitUntil([&] { return (dialog = StreamServerDialog::current()) != nullptr; });
    (void)QTest::qWaitForWindowExposed(dialog);
    // The text " of " in the bytes label shows that progress has arrived. A shot taken as soon as
    // the dialog opened could miss it.
    waitUntil([&] { return dialog->findChild<QLabel*>(QStringLiteral("bytes"))->text().contains(QStringLiteral(" of ")); });
    shoot(dialog, QStringLiteral("181-stream-server-downloading"));
    // Waits for both the state to leave downloading and the worker to end, so that the next Try
    // Again does not start while the last attempt's worker is still running.
    const auto ended = [&] {
        waitUntil([&] { return dialog->state() != StreamServerDialog::State::downloading && dialog->workerEnded(); });
    };
    QTest::mouseClick(dialog->findChild<QPushButton*>(QStringLiteral("Cancel")), Qt::LeftButton);
    ended();
    shoot(dialog, QStringLiteral("182-stream-server-cancelled"));
    // Try Again after that one-line ending: the download's words take their two lines again, the
    // bar and the bytes under them.
    QTest::mouseClick(dialog->findChild<QPushButton*>(QStringLiteral("Try Again")), Qt::LeftButton);
    waitUntil([&] { return dialog->findChild<QLabel*>(QStringLiteral("bytes"))->text().contains(QStringLiteral(" of ")); });
    shoot(dialog, QStringLiteral("189-stream-server-try-again"));
    QTest::mouseClick(dialog->findChild<QPushButton*>(QStringLiteral("Cancel")), Qt::LeftButton);
    ended();
    std::ofstream(served / "release") << "";

    struct Ending {
        const char* name;
        std::string url;
        std::string digest;
    };
    // Each row is one attempt. The first serves the right file but expects a digest of 64 letters
    // a, which cannot match. The offline one goes to port 1 of this machine, where normally
    // nothing listens, so it fails without any outside network. The loop presses Try Again at the
    // start of each turn, so a row may be followed by another only if its ending leaves that
    // button; the successful download stands last.
    const Ending endings[] = {
        {"183-stream-server-not-official", server.base() + "/scrcpy-server-v4.1", std::string(64, 'a')},
        {"184-stream-server-cut", server.base() + "/cut/scrcpy-server-v4.1", official},
        {"185-stream-server-not-found", server.base() + "/missing/scrcpy-server-v4.1", official},
        {"186-stream-server-offline", "http://127.0.0.1:1/scrcpy-server-v4.1", official},
        {"187-stream-server-installed", server.base() + "/scrcpy-server-v4.1", official},
    };
    for (const auto& ending : endings) {
        pointAt(ending.url, ending.digest);
        QTest::mouseClick(dialog->findChild<QPushButton*>(QStringLiteral("Try Again")), Qt::LeftButton);
        ended();
        shoot(dialog, QString::fromLatin1(ending.name));
    }
    dialog->close();
    // The coordinator and the preferences outlive this function, so the issue and both overrides
    // are taken out again for the shots that follow.
    coordinator.clearIssue(SetupIssue::Family::streamServer);
    preferences.remove(StreamServerSource::urlPreference);
    preferences.remove(StreamServerSource::digestPreference);
}

}  // namespace

// Carries one coordinator through a fixed series of states: no handheld, the demo handheld,
// streaming, then idle with one trouble after another. Each shot shows what the steps before it
// left behind, so moving a block changes the pictures after it. It returns 2 without an output
// folder.
int main(int argc, char** argv) {
    // Created before the arguments are counted, because Qt takes its own options out of argc and
    // argv: with "-platform offscreen out", argc drops from 4 to 2 and argv[1] is "out".
    QApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: shell_screenshots OUTDIR\n");
        return 2;
    }
    outDir = QString::fromLocal8Bit(argv[1]);
    QDir().mkpath(outDir);
    QApplication::setApplicationName(QStringLiteral("Vantle"));
    // Preferences live in memory, so a run neither reads nor changes saved ones. The coordinator,
    // the shell and the stream server shots share the one wrapper around them.
    auto store = std::make_shared<InMemoryPreferences>();
    auto preferences = std::make_shared<NotifyingPreferences>(store);
    // The window and the shell hold plain pointers to what is declared above them. Locals are
    // destroyed in reverse order, so shell goes first, then main, then coordinator; keep this
    // order.
    SessionCoordinator coordinator(preferences);
    MainWindow main(&coordinator);
    AppShell shell(&coordinator, preferences, &main);
    shell.start();
    main.resize(1000, 640);
    main.show();
    (void)QTest::qWaitForWindowExposed(&main);

    auto* settings = shell.showSettings();
    settings->resize(940, 720);
    settings->tabs()->setCurrentIndex(0);
    save(settings, QStringLiteral("20-settings-general.png"));
    settings->tabs()->setCurrentIndex(1);
    save(settings, QStringLiteral("21-settings-app-icon-light.png"));
    if (auto* pane = settings->findChild<AppIconPane*>()) {
        // Typing into the search with a tile focused by the keyboard.
        pane->searchField()->setFocus();
        QTest::keyClicks(pane->searchField(), QStringLiteral("pocket"));
        settle();
        // Looked up only after the search has settled. Tab as the reason makes Qt treat the focus
        // as coming from the keyboard. If there is no such tile, the shot is still taken, with the
        // focus left in the search field.
        if (auto* tile = pane->findChild<IconChoiceButton*>(QStringLiteral("pocket-dark"))) tile->setFocus(Qt::TabFocusReason);
        save(settings, QStringLiteral("21-settings-app-icon-search.png"));
        // The next shot is of this same tab, so the filter has to go first.
        pane->searchField()->clear();
    }
    // The icon tab is still the current one, so its dark shot comes first and General follows. The
    // look then returns to system, under which the shots not meant to be dark are taken.
    shell.appearance()->setAppAppearance(AppAppearanceMode::dark);
    save(settings, QStringLiteral("22-settings-app-icon-dark.png"));
    settings->tabs()->setCurrentIndex(0);
    save(settings, QStringLiteral("20-settings-general-dark.png"));
    shell.appearance()->setAppAppearance(AppAppearanceMode::system);
    settings->tabs()->setCurrentIndex(2);
    save(settings, QStringLiteral("23-settings-library.png"));
    settings->hide();

    auto* about = AboutDialog::showShared();
    (void)QTest::qWaitForWindowExposed(about);
    save(about, QStringLiteral("24-about.png"));
    shell.appearance()->setAppAppearance(AppAppearanceMode::dark);
    save(about, QStringLiteral("24-about-dark.png"));
    shell.appearance()->setAppAppearance(AppAppearanceMode::system);
    about->hide();

    {
        auto* none = shell.makeTrayPanel();
        // A popup grabs the mouse and keyboard and closes at a press outside it; as an ordinary
        // window the panel stays up for the shot. This comes before show() because changing the
        // flags of a shown widget hides it.
        none->setWindowFlag(Qt::Popup, false);
        none->show();
        save(none, QStringLiteral("25-tray-panel-no-handheld.png"));
        delete none;
    }
    // Has to come after the shot without a handheld and before the streaming one, which takes its
    // game from the list filled here.
    demoHandheld(coordinator);
    {
        auto* panel = shell.makeTrayPanel();
        panel->setWindowFlag(Qt::Popup, false);
        panel->show();
        save(panel, QStringLiteral("26-tray-panel-demo-handheld.png"));
        delete panel;
    }

    coordinator.setSessionGame(coordinator.games().front());
    coordinator.setState(SessionState::streaming());
    {
        auto* panel = shell.makeTrayPanel();
        panel->setWindowFlag(Qt::Popup, false);
        panel->show();
        save(panel, QStringLiteral("27-tray-panel-streaming.png"));
        delete panel;
    }
    save(&main, QStringLiteral("28-main-window.png"));
    // The same window after a change to dark: glyphs and the status line follow at once.
    shell.appearance()->setAppAppearance(AppAppearanceMode::dark);
    save(&main, QStringLiteral("28-main-window-dark.png"));
    shell.appearance()->setAppAppearance(AppAppearanceMode::system);

    // The notices of a library and save copies this PC's disk keeps out, in light and dark.
    coordinator.setState(SessionState::idle());
    // Removes any adb issue left from the steps above, so that it does not compete with the
    // notices raised next.
    coordinator.clearIssue(SetupIssue::Family::adb);
    // These paths are only words in the notices; main opens nothing there.
    const std::string data = "/home/ann/.local/share/Vantle";
    const std::string file = data + "/vantle.sqlite";
    // Takes a name without its extension, unlike save(), and writes two files: "31-notice" would
    // give 31-notice.png and 31-notice-dark.png. It leaves the look at system, so calls can follow
    // one another.
    const auto shootWidget = [&](QWidget* widget, const QString& name) {
        save(widget, name + QStringLiteral(".png"));
        shell.appearance()->setAppAppearance(AppAppearanceMode::dark);
        save(widget, name + QStringLiteral("-dark.png"));
        shell.appearance()->setAppAppearance(AppAppearanceMode::system);
    };
    const auto shoot = [&](const QString& name) { shootWidget(&main, name); };
    coordinator.raiseIssue(SetupIssue::databaseInaccessible(
        "The library file " + file + " can't be read: permission denied (it belongs to root, -rw-------, and Vantle "
        "runs as ann). It was left unchanged; games and saves stay on the handheld. Give it back to ann with sudo "
        "chown ann: '" + file + "' (ls -l shows who owns it), then Retry."));
    shoot(QStringLiteral("31-notice-library-cannot-be-read"));
    coordinator.clearIssue(SetupIssue::Family::database);
    coordinator.raiseIssue(SetupIssue::libraryNotRecording(SessionCoordinator::libraryWritesText(
        {disk::Trouble::Kind::full, "the disk holding " + data + " is full (0 bytes free)", "Free some space on that disk"})));
    shoot(QStringLiteral("32-notice-library-disk-full"));
    coordinator.raiseIssue(SetupIssue::libraryNotRecording(SessionCoordinator::libraryWritesText(
        {disk::Trouble::Kind::readOnlyFileSystem, "the file system holding " + data + " is mounted read-only",
         "Mount it read-write again"})));
    shoot(QStringLiteral("33-notice-library-read-only"));
    coordinator.clearIssue(SetupIssue::Family::libraryWrites);
    // A quit's backup that a full disk kept out: said in the library, and before Vantle closes (below).
    SessionManager::BackupReport fullDisk;
    // The report serves twice, for the library's notice here and for the warning before closing at
    // the end, so both shots tell of the same failed backup.
    fullDisk.expected = 1;
    fullDisk.trouble = disk::Trouble{disk::Trouble::Kind::full, "the disk holding " + data + "/Backups is full (0 bytes free)",
                                     "Free some space on that disk"};
    coordinator.setErrorMessage(fullDisk.nothingStoredNotice("Cave Runner"));
    shoot(QStringLiteral("34-notice-save-backup-not-written"));
    // An error message stands in front of a setup notice, and the stream server shots begin with a
    // setup notice.
    coordinator.setErrorMessage(std::nullopt);
    streamServerShots(coordinator, main, *preferences, shootWidget);

    auto* menu = shell.sessionMenu();
    // popup() returns at once, while exec() would block here until the menu closed and leave no
    // chance to take the shot.
    menu->popup(main.mapToGlobal(QPoint(80, 30)));
    (void)QTest::qWaitForWindowExposed(menu);
    save(menu, QStringLiteral("29-session-menu.png"));
    menu->hide();

    // Shows one alert, saves it and closes it. The answer goes to an empty callback, so no quit
    // follows from it. If no box is current after settling, no file is written. The last settle
    // lets the closed box go before the next alert is presented.
    const auto shootAlert = [&](const AlertSpec& spec, const QString& file) {
        shell.alerts()->present(spec, [](int) {});
        settle();
        if (auto* box = shell.alerts()->current()) {
            (void)QTest::qWaitForWindowExposed(box);
            save(box, file);
            box->done(0);
        }
        settle();
    };
    shootAlert(QuitFlow::confirmation(true), QStringLiteral("30-quit-confirmation.png"));
    shootAlert(QuitFlow::closingWarning(fullDisk.nothingStoredNotice("Cave Runner")),
               QStringLiteral("35-quit-saves-not-backed-up.png"));
    return 0;
}
