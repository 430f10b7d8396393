#include "App/VantleApplication.hpp"

#include <QCoreApplication>
#include <QBuffer>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QImageReader>
#include <QThreadPool>

#include <cstdio>
#include <cstdlib>

#include "App/AfterFirstPaint.hpp"
#include "App/AppShell.hpp"
#include "App/ControllerPump.hpp"
#include "App/LibraryPaintedReport.hpp"
#include "App/LeavingStop.hpp"
#include "App/LinkedCompanionControl.hpp"
#include "App/MainWindow.hpp"
#include "Design/NotifyingPreferences.hpp"
#include "App/QSettingsPreferences.hpp"
#include "App/SingleInstance.hpp"
#include "App/XWindowManager.hpp"
#include "Design/AppearancePreferences.hpp"
#include "Design/PortalColorScheme.hpp"
#include "Devices/DeviceSheets.hpp"
#include "VantleADB/ProcessRunner.hpp"
#include "VantleController/DeviceLink.hpp"
#include "Devices/DeviceLinkAccess.hpp"
#include "Devices/DeviceOpenRequests.hpp"
#include "App/DeviceViewHosts.hpp"
#include "VantleController/EngineSessionRoads.hpp"
#include "VantleController/HandheldLink.hpp"
#include "VantleController/SessionCoordinator.hpp"
#include "VantleNativeStream/NativeStreamManager.hpp"
#include "VantleNativeStream/SDLControllerHub.hpp"
#include "VantleNativeStream/StreamDriverFactory.hpp"
#include "VantlePlayer/NativePlayerWindow.hpp"
#include "VantleSupport/Log.hpp"

namespace vantle::app {

namespace {

// The stream driver of a session: the built-in engine, whose game window is the player window, or
// the scrcpy program when VANTLE_STREAM_DRIVER asks for it.
CoordinatorServices makeServices(const std::shared_ptr<QSettingsPreferences>& preferences,
                                 const std::shared_ptr<NativePlayerWindowFactory>& gameWindows) {
    CoordinatorServices services;
    services.makeStreamDriver = [preferences, gameWindows](const StreamDriverRequest& request) -> std::shared_ptr<StreamManaging> {
        StreamDriverSelection selection;
        selection.legacyScrcpy = request.legacyScrcpy;
        selection.adbPath = request.adbPath;
        selection.adb = request.adb;
        // The server file is looked up at every check, where the stream engine looks for it.
        StreamDriverServices driver;
        driver.preferences = preferences.get();
        driver.surfaces = gameWindows;
        driver.runner = std::make_shared<ProcessRunner>();
        auto& controllers = SDLControllerHub::shared();
        if (controllers.isAvailable()) driver.nativeOptions.controllerHub = &controllers;
        driver.nativeOptions.gamepadVerdicts = request.gamepadVerdicts;
        return vantle::makeStreamDriver(selection, driver);
    };
    services.makeRoads = [](const std::shared_ptr<SessionManager>& engine) -> std::shared_ptr<SessionRoads> {
        return std::make_shared<EngineSessionRoads>(engine);
    };
    return services;
}

}  // namespace

VantleApplication::VantleApplication() {
    // Two things the start needs take tens of milliseconds each and are done meanwhile on workers,
    // so that the main thread finds them done: the font database, while the main window is made
    // (the first text measured reads the description of every installed font), and the
    // image-format plugins, just after its first paint (reading the first picture from a file asks
    // each of them whether it reads that format, which loads them all: the window icon is read
    // once the window is painted, the box art after it).
    QThreadPool::globalInstance()->start([] { QFontDatabase::families(); });
    QThreadPool::globalInstance()->start([] {
        QBuffer nothing;
        nothing.open(QIODevice::ReadOnly);
        QImageReader(&nothing, "png").canRead();
    });
    QCoreApplication::setOrganizationName(QStringLiteral("Vantle"));
    QCoreApplication::setApplicationName(QStringLiteral("Vantle"));
    QGuiApplication::setApplicationDisplayName(QStringLiteral("Vantle"));
    QGuiApplication::setDesktopFileName(QStringLiteral("vantle"));
    preferences_ = std::make_shared<QSettingsPreferences>();
    notifyingPreferences_ = std::make_shared<NotifyingPreferences>(preferences_);
    gameWindows_ = std::make_shared<NativePlayerWindowFactory>();
    coordinator_ = std::make_unique<SessionCoordinator>(preferences_, makeServices(preferences_, gameWindows_));
    // The library database is opened (on a first start made and filled, each write waiting for the
    // disk) on a worker while the main window is made; the window's start-up work takes it from there.
    coordinator_->openStoreAhead();
    // The game controllers' events arrive through SDL's queue, emptied on the main thread while
    // someone listens; the pump goes with the coordinator. SDL starts when something first asks for
    // the controllers (a stream, the Controls pane) or once the main window has been painted (see
    // start()).
    controllerPump_ = new ControllerPump(coordinator_.get());
    deviceLink_ = std::make_unique<DeviceLink>(*coordinator_);
    // The handheld-facing half: who a newly ready handheld is, what the PC learns of it (which
    // starts its library sync and asks for its artwork), its vitals and its companion.
    HandheldLinkOptions handheld;
    handheld.preferences = preferences_;
    handheldLink_ = std::make_shared<HandheldLink>(*coordinator_, *deviceLink_, handheld);
    deviceLink_->setHandheldServices(handheldLink_);
    companionControl_ = std::make_unique<LinkedCompanionControl>(handheldLink_);
    deviceLinkAccess_ = std::make_unique<DeviceLinkBridge>(deviceLink_.get(), handheldLink_.get());
}

VantleApplication::~VantleApplication() {
    shell_.reset();
    mainWindow_.reset();
    deviceLinkAccess_.reset();
    companionControl_.reset();
    deviceLink_.reset();
    handheldLink_.reset();
    coordinator_.reset();
    // A game window may outlive its stream (a close handed to the main thread, an end state kept
    // on screen): those still there close now, while the preferences they write are here.
    gameWindows_->closeAll();
}

void VantleApplication::start() {
    // The application's style and palette first: the window is then polished and measured once,
    // in the look it shows (its icon waits for the window's first paint).
    auto appearance = AppShell::makeAppearance(notifyingPreferences_, true);
    mainWindow_ = std::make_unique<MainWindow>(
        coordinator_.get(), nullptr, preferences_, deviceLink_.get(),
        makeDeviceViewHosts(*coordinator_, *deviceLinkAccess_, notifyingPreferences_, companionControl_.get()));
    // The tray panel's card asks for its handheld's page.
    QObject::connect(&DeviceOpenRequests::shared(), &DeviceOpenRequests::openDevice, mainWindow_.get(),
                     &MainWindow::openDevice);
    shell_ = std::make_unique<AppShell>(coordinator_.get(), notifyingPreferences_, mainWindow_.get(), std::move(appearance));
    shell_->setDeviceLink(deviceLinkAccess_.get());
    shell_->setAddDevice([this] {
        shell_->openMain(std::nullopt);
        openConnectSheet(*deviceLink_, ConnectRequest{}, mainWindow_.get());
    });
    shell_->start();
    // Showing the window runs its start-up work: recovery, refresh, tool probes, artwork.
    mainWindow_->show();
    // Once the window is painted: the check that the stream's, sound's and download's libraries are
    // there (it opens them on a worker, and a missing one shows as a setup issue before anyone can
    // press Play; a Play pressed meanwhile checks the picture's libraries itself before it starts),
    // and the game controllers, ready before a stream or the Controls pane asks for them. The first
    // window waits for neither: opening those libraries loads a hundred more.
    new AfterFirstPaint(mainWindow_.get(), [coordinator = coordinator_.get()] {
        coordinator->probeLibraries();
        SDLControllerHub::shared();
    });
    // Lines in the log when the library is read, and when the window has painted it on screen (or
    // its word that it cannot read it): from there on the start is complete (the start-up
    // benchmark waits for it).
    new LibraryPaintedReport(mainWindow_.get(), coordinator_.get());
    // Runs once adb is found, now or after a Retry on the adb notice.
    deviceLink_->startDiscovery();
    // Box art for the handhelds adb already lists as ready; those that connect later are asked for
    // when the device link records them.
    coordinator_->requestArtworkForReadyHandhelds();
}

std::vector<LeavingPart> VantleApplication::partsToStopBeforeLeaving() const {
    std::vector<LeavingPart> parts;
    if (!coordinator_) return parts;
    parts.push_back({"the stream's threads (input, strand, pause button, stall watchdog, disconnect renewals, "
                     "sockets, decoder, sound, picture converter)",
                     [coordinator = coordinator_.get()] { coordinator->haltStreamForExit(); }});
    parts.push_back({"the session engine's workers (input-focus watchdog, the stream's handlers' work, a quit's "
                     "wait for a silent handheld, the reader of its events)",
                     [coordinator = coordinator_.get()] { coordinator->haltSessionForExit(); }});
    return parts;
}

void VantleApplication::leaveForLostDisplay(const std::string& what) {
    const bool playing = coordinator_ && coordinator_->hasArmedSession();
    logLine("[app] ", "the display went away (" + what + "); the stream's and the session's threads stop before Vantle ends.");
    // On a thread of their own, waited for here: this thread is the one that heard of the loss (the
    // main thread, or the Wayland plugin's thread that reads the frame events), whose loop never
    // runs again, and nothing on the way waits for it or for the main thread.
    const auto stop =
        stopBeforeLeaving(partsToStopBeforeLeaving(), leavingStopBound, SystemClock::shared(), SystemSleeper::shared());
    const int status = stop.unstopped ? exitStatusWithAThreadLeft : exitStatusAfterTheDisplayWent;
    if (preferences_) preferences_->sync();
    logLine("[app] ", "the display went away; " +
                          (stop.unstopped ? "not every thread stopped in time (" + *stop.unstopped + "). "
                                          : std::string("every thread of the stream and the session stopped. ")) +
                          (playing ? std::string("The game goes on on the handheld and its session stays open for the "
                                                 "next start to recover. ")
                                   : std::string()) +
                          "Vantle ends with exit status " + std::to_string(status) + ".");
    std::fflush(nullptr);
    // Without exit handlers: Qt's own statics go with the process rather than being destroyed
    // under the threads that are not the stream's or the session's (Qt's, the sound system's, the
    // controllers', the device link's, a thread that did not stop in time), and nothing more is
    // asked of the dead display's connection. What must reach the disk was written above; the
    // library database is never left half-written by a process's end.
    std::_Exit(status);
}

void VantleApplication::answerLaterStarts(SingleInstance& instance) {
    QObject::connect(&instance, &SingleInstance::activationRequested, mainWindow_.get(),
                     [this](const QString& token) { showMainWindow(token); });
}

void VantleApplication::showMainWindow(const QString& activationToken) {
    if (!mainWindow_) return;
    mainWindow_->setWindowState(mainWindow_->windowState() & ~Qt::WindowMinimized);
    const bool wayland = QGuiApplication::platformName().startsWith(QLatin1String("wayland"));
    // Qt's Wayland plugin activates a window with the token it finds in XDG_ACTIVATION_TOKEN, and
    // takes it out of the environment once used; a compositor without xdg-activation leaves it there.
    if (wayland && !activationToken.isEmpty()) qputenv("XDG_ACTIVATION_TOKEN", activationToken.toUtf8());
    // Weston's X window manager (XWayland on Weston) gives the keyboard to a window it is asked to
    // activate but leaves it behind the others: keys meant for the game window in front would go to
    // the library window hidden under it. There the window is shown and raised only.
    const bool behind = !wayland && xWindowManagerActivatesBehindOthers();
    shell_->openMain(std::nullopt, !behind);
    if (behind) {
        logLine("[app] ", "a later start asked for the window; it is shown but not given the keyboard: this X window "
                          "manager (Weston's) would give it the keyboard without bringing it forward.");
    }
    if (wayland) {
        const bool used = !activationToken.isEmpty() && !qEnvironmentVariableIsSet("XDG_ACTIVATION_TOKEN");
        qunsetenv("XDG_ACTIVATION_TOKEN");
        logLine("[app] ", used ? "a later start asked for the window: the compositor was asked to bring it forward "
                                 "with the activation token that start was given."
                               : activationToken.isEmpty()
                                     ? "a later start asked for the window; it had no activation token to hand over "
                                       "(it was not started by a launcher that gives one), so the compositor decides "
                                       "whether the window comes forward."
                                     : "a later start asked for the window with an activation token, but the compositor "
                                       "offers no activation (xdg-activation): it decides whether the window comes forward.");
    }
}

}  // namespace vantle::app
