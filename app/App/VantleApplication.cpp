#include "App/VantleApplication.hpp"

#include <QCoreApplication>
#include <QGuiApplication>

#include "App/MainWindow.hpp"
#include "App/QSettingsPreferences.hpp"

namespace vantle::app {

VantleApplication::VantleApplication() {
    QCoreApplication::setOrganizationName(QStringLiteral("Vantle"));
    QCoreApplication::setApplicationName(QStringLiteral("Vantle"));
    QGuiApplication::setApplicationDisplayName(QStringLiteral("Vantle"));
    QGuiApplication::setDesktopFileName(QStringLiteral("vantle"));
    preferences_ = std::make_unique<QSettingsPreferences>();
}

VantleApplication::~VantleApplication() = default;

void VantleApplication::start() {
    mainWindow_ = std::make_unique<MainWindow>();
    mainWindow_->show();
}

}  // namespace vantle::app
