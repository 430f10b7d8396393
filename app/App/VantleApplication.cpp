#include "App/VantleApplication.hpp"

#include <QCoreApplication>
#include <QGuiApplication>

#include "App/AppShell.hpp"
#include "App/MainWindow.hpp"
#include "App/NotifyingPreferences.hpp"
#include "App/QSettingsPreferences.hpp"
#include "VantleController/DeviceLink.hpp"
#include "VantleController/SessionCoordinator.hpp"

namespace vantle::app {

VantleApplication::VantleApplication() {
    QCoreApplication::setOrganizationName(QStringLiteral("Vantle"));
    QCoreApplication::setApplicationName(QStringLiteral("Vantle"));
    QGuiApplication::setApplicationDisplayName(QStringLiteral("Vantle"));
    QGuiApplication::setDesktopFileName(QStringLiteral("vantle"));
    preferences_ = std::make_shared<QSettingsPreferences>();
    notifyingPreferences_ = std::make_shared<NotifyingPreferences>(preferences_);
    // No stream driver is handed in yet: a session then stops at the missing-stream-server issue.
    coordinator_ = std::make_unique<SessionCoordinator>(preferences_);
    // The handheld-facing half (identity, vitals, companion) is handed in once it exists; until
    // then newly ready handhelds are found but not recorded.
    DeviceLinkOptions link;
    link.preferences = preferences_;
    deviceLink_ = std::make_unique<DeviceLink>(*coordinator_, link);
}

VantleApplication::~VantleApplication() {
    shell_.reset();
    mainWindow_.reset();
    deviceLink_.reset();
    coordinator_.reset();
}

void VantleApplication::start() {
    mainWindow_ = std::make_unique<MainWindow>(coordinator_.get());
    shell_ = std::make_unique<AppShell>(coordinator_.get(), notifyingPreferences_, mainWindow_.get());
    shell_->start();
    mainWindow_->show();
    coordinator_->recoverInterruptedSessions();
    coordinator_->probeTools();
    // Runs once adb is found, now or after a Retry on the adb notice.
    deviceLink_->startDiscovery();
}

}  // namespace vantle::app
