#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <QString>

#include "App/LeavingStop.hpp"

namespace vantle {
class DeviceLink;
class NativePlayerWindowFactory;
class HandheldLink;
class SessionCoordinator;
}

namespace vantle::app {

class AppShell;
class DeviceLinkBridge;
class CompanionControl;
class ControllerPump;
class MainWindow;
class NotifyingPreferences;
class QSettingsPreferences;
class SingleInstance;

// Owns the application's long-lived objects: the preferences, the one coordinator (made with the
// application and kept for its life) with its device link, and the main window.
class VantleApplication {
public:
    static constexpr int exitStatusAfterTheDisplayWent = 1;
    static constexpr int exitStatusWithAThreadLeft = 2;
    static constexpr std::chrono::seconds leavingStopBound{10};

    VantleApplication();
    ~VantleApplication();

    // Opens the main window and runs its start-up work: sessions a previous run left open are
    // closed first, before anything reaches the handheld, then adb and the stream server are checked.
    void start();
    // A later start on the same data folder brings the main window forward (after start()).
    void answerLaterStarts(SingleInstance& instance);
    // The display this Vantle shows its windows on went away (`what`: how the platform said it).
    // The stream's threads and then the session engine's workers are stopped and waited for, up to
    // leavingStopBound, without the main thread and without touching a window; the preferences are
    // written out; the log says what stopped and the exit status; the process ends at once, without
    // exit handlers: status exitStatusAfterTheDisplayWent, or exitStatusWithAThreadLeft when a part
    // did not stop in time (the log names it). A session running stays recorded as open, so that
    // the next start offers its recovery; the game goes on on the handheld. Never returns.
    [[noreturn]] void leaveForLostDisplay(const std::string& what);
    // What leaveForLostDisplay stops, in its order: the stream's threads, then the session engine's
    // workers (none without the coordinator).
    std::vector<LeavingPart> partsToStopBeforeLeaving() const;
    // Shows the main window, restored when minimised, raised and given the keyboard. On Wayland the
    // compositor is asked to bring it forward with `activationToken`, where a later start handed one over.
    void showMainWindow(const QString& activationToken = {});
    MainWindow* mainWindow() const { return mainWindow_.get(); }
    SessionCoordinator* coordinator() const { return coordinator_.get(); }
    AppShell* shell() const { return shell_.get(); }
    DeviceLink* deviceLink() const { return deviceLink_.get(); }
    // The device link as the device views see it.
    DeviceLinkBridge* deviceLinkAccess() const { return deviceLinkAccess_.get(); }
    // The handheld-facing half of the device link: identity, enrichment, vitals, companion.
    HandheldLink* handheldLink() const { return handheldLink_.get(); }
    // Takes the game controllers' events in while someone listens (owned by the coordinator).
    ControllerPump* controllerPump() const { return controllerPump_; }

private:
    std::shared_ptr<QSettingsPreferences> preferences_;
    // Makes every game window, and closes those still open before the preferences go.
    std::shared_ptr<NativePlayerWindowFactory> gameWindows_;
    std::unique_ptr<SessionCoordinator> coordinator_;
    ControllerPump* controllerPump_ = nullptr;  // a child of the coordinator
    std::unique_ptr<DeviceLink> deviceLink_;  // beside the coordinator, gone before it
    std::unique_ptr<DeviceLinkBridge> deviceLinkAccess_;
    std::shared_ptr<HandheldLink> handheldLink_;  // held by the device link too
    std::unique_ptr<CompanionControl> companionControl_;
    std::unique_ptr<MainWindow> mainWindow_;
    // The shell (menus, tray, settings, appearance, quit) and the notifying view of the preferences.
    std::shared_ptr<NotifyingPreferences> notifyingPreferences_;
    std::unique_ptr<AppShell> shell_;
};

}  // namespace vantle::app
