// Renders the shell's windows to PNG files for docs/screenshots (run under Xvfb by
// scripts/screenshots): shell_screenshots OUTDIR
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

#include "App/AboutDialog.hpp"
#include "App/AlertPresenter.hpp"
#include "App/AppShell.hpp"
#include "App/MainWindow.hpp"
#include "App/NotifyingPreferences.hpp"
#include "App/QuitFlow.hpp"
#include "App/SettingsWindow.hpp"
#include "App/AppIconPane.hpp"
#include "App/AppIconTiles.hpp"
#include <QLineEdit>
#include "App/TrayPanel.hpp"
#include "Design/AppearancePreferences.hpp"
#include "VantleController/SessionCoordinator.hpp"
#include "VantleSession/SessionManager.hpp"

using namespace vantle;
using namespace vantle::app;

namespace {

QString outDir;

void settle() {
    for (int i = 0; i < 5; ++i) {
        QApplication::processEvents();
        QTest::qWait(30);
    }
}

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
    device.id = 1;
    device.serial = "RP5SIM0001";
    device.displayName = "Retroid Pocket 5";
    std::vector<ADBDeviceState> states{{device.serial, ADBDeviceStatus::device}};
    if (qEnvironmentVariableIsSet("VANTLE_ADB_PATH")) {
        try {
            const auto adb = coordinator.ensureADB();
            states = adb->devices();
            if (!states.empty()) {
                device.serial = states.front().serial;
                auto model = adb->client(device.serial)->shell("getprop ro.product.model");
                while (!model.empty() && (model.back() == '\n' || model.back() == '\r')) model.pop_back();
                if (!model.empty()) device.displayName = model;
            }
            std::printf("demo handheld from adb: %s, %zu device(s)\n", device.displayName.c_str(), states.size());
        } catch (const std::exception& error) {
            std::fprintf(stderr, "the simulated handheld did not answer: %s\n", error.what());
            std::exit(1);
        }
    }
    coordinator.setDevices({device});
    coordinator.setADBStates(states);
    std::vector<Game> games;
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
    coordinator.setPendingGame(games.front());
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: shell_screenshots OUTDIR\n");
        return 2;
    }
    outDir = QString::fromLocal8Bit(argv[1]);
    QDir().mkpath(outDir);
    QApplication::setApplicationName(QStringLiteral("Vantle"));
    auto store = std::make_shared<InMemoryPreferences>();
    auto preferences = std::make_shared<NotifyingPreferences>(store);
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
        if (auto* tile = pane->findChild<IconChoiceButton*>(QStringLiteral("pocket-dark"))) tile->setFocus(Qt::TabFocusReason);
        save(settings, QStringLiteral("21-settings-app-icon-search.png"));
        pane->searchField()->clear();
    }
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
        none->setWindowFlag(Qt::Popup, false);
        none->show();
        save(none, QStringLiteral("25-tray-panel-no-handheld.png"));
        delete none;
    }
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
    coordinator.clearIssue(SetupIssue::Family::adb);
    const std::string data = "/home/ann/.local/share/Vantle";
    const std::string file = data + "/vantle.sqlite";
    const auto shoot = [&](const QString& name) {
        save(&main, name + QStringLiteral(".png"));
        shell.appearance()->setAppAppearance(AppAppearanceMode::dark);
        save(&main, name + QStringLiteral("-dark.png"));
        shell.appearance()->setAppAppearance(AppAppearanceMode::system);
    };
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
    fullDisk.expected = 1;
    fullDisk.trouble = disk::Trouble{disk::Trouble::Kind::full, "the disk holding " + data + "/Backups is full (0 bytes free)",
                                     "Free some space on that disk"};
    coordinator.setErrorMessage(fullDisk.nothingStoredNotice("Cave Runner"));
    shoot(QStringLiteral("34-notice-save-backup-not-written"));
    coordinator.setErrorMessage(std::nullopt);

    auto* menu = shell.sessionMenu();
    menu->popup(main.mapToGlobal(QPoint(80, 30)));
    (void)QTest::qWaitForWindowExposed(menu);
    save(menu, QStringLiteral("29-session-menu.png"));
    menu->hide();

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
