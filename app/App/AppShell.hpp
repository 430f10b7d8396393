#pragma once

#include <QMenu>
#include <QIcon>
#include <QObject>
#include <QPointer>
#include <functional>
#include <memory>
#include <optional>

class QSystemTrayIcon;

namespace vantle {
class SessionCoordinator;
}

namespace vantle::app {

class AppearancePreferences;
class CoordinatorQuitEngine;
class DeviceLinkAccess;
class MainWindow;
class MessageBoxAlertPresenter;
class NotifyingPreferences;
class PortalColorScheme;
class QuitController;
class SettingsWindow;
class TrayPanel;
class Updater;

// The application's appearance (its style, palette and window icon) and the desktop's colour scheme
// it follows.
struct ShellAppearance {
    std::shared_ptr<PortalColorScheme> portal;
    std::unique_ptr<AppearancePreferences> preferences;
};

// The application's shell around the main window: the appearance (palette and window icon), the
// menu bar's application and Session menus, the tray icon with its panel, the settings and About
// windows, and the one quit decision every route goes through. Made after QApplication; main
// thread only.
class AppShell final : public QObject {
    Q_OBJECT
public:
    AppShell(SessionCoordinator* coordinator, std::shared_ptr<NotifyingPreferences> preferences,
             MainWindow* mainWindow, QObject* parent = nullptr);
    // With the appearance made (and applied) before the main window was built: a window made after
    // the application's style and palette are in place is laid out and drawn once, where one made
    // before is polished, measured and drawn again when they arrive.
    AppShell(SessionCoordinator* coordinator, std::shared_ptr<NotifyingPreferences> preferences,
             MainWindow* mainWindow, ShellAppearance appearance, QObject* parent = nullptr);
    // Reads the stored appearance and applies it to the application. `holdIcon`: the window icon
    // waits until the main window has been painted (start() releases it then).
    static ShellAppearance makeAppearance(const std::shared_ptr<NotifyingPreferences>& preferences, bool holdIcon);
    ~AppShell() override;

    // Installs the menus, the tray icon and the signal handlers; applies the appearance again.
    void start();

    AppearancePreferences* appearance() const { return appearance_.get(); }
    MessageBoxAlertPresenter* alerts() const { return alerts_.get(); }
    QMenu* sessionMenu() const { return sessionMenu_; }
    SettingsWindow* showSettings();
    void showAbout();
    // The device link's face for the device views (the tray panel's card reconnects through it).
    void setDeviceLink(DeviceLinkAccess* link);
    DeviceLinkAccess* deviceLink() const;
    // A panel built on its own (screenshots; the desktop may have no tray).
    TrayPanel* makeTrayPanel();
    // Shows the main window; a device id is kept for the library window until it takes it. Without
    // `activate` the window is shown and raised but not given the keyboard.
    void openMain(std::optional<int64_t> deviceID, bool activate = true);
    std::optional<int64_t> takePendingDeviceID();
    // What "Add Device…" does (the application opens the connect sheet over the main window).
    void setAddDevice(std::function<void()> action) { addDevice_ = std::move(action); }
    // The tray mark as it is drawn now: in a light colour on a dark desktop's panel, in a dark one
    // on a light panel; drawn again whenever the desktop's scheme changes (with or without a tray).
    const QIcon& trayMark() const { return trayMark_; }
    bool trayMarkIsLight() const { return trayMarkLight_; }

protected:
    // A modal window (a sheet, a dialog) takes "Quit Vantle" with it: the main window's menu is
    // blocked while one is open, and Ctrl+Q works from anywhere.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void buildMenus();
    void buildTray();
    // Draws the tray mark for the desktop's scheme when it changed (or `force`).
    void tintTrayMark(bool force);

    QPointer<SessionCoordinator> coordinator_;
    std::shared_ptr<NotifyingPreferences> preferences_;
    QPointer<MainWindow> mainWindow_;
    std::shared_ptr<PortalColorScheme> portal_;
    std::unique_ptr<AppearancePreferences> appearance_;
    std::unique_ptr<Updater> updater_;
    std::unique_ptr<MessageBoxAlertPresenter> alerts_;
    std::unique_ptr<CoordinatorQuitEngine> quitEngine_;
    std::unique_ptr<QuitController> quit_;
    QPointer<QMenu> sessionMenu_;
    QPointer<QAction> quitAction_;
    QPointer<SettingsWindow> settings_;
    QSystemTrayIcon* tray_ = nullptr;
    QIcon trayMark_;
    bool trayMarkLight_ = false;
    QPointer<TrayPanel> trayPanel_;
    QPointer<DeviceLinkAccess> deviceLink_;
    std::optional<int64_t> pendingDeviceID_;
    std::function<void()> addDevice_;
};

}  // namespace vantle::app
