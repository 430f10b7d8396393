// The desktop portal adapter against a real session bus (ctest runs this under dbus-run-session)
// with our own org.freedesktop.portal.Settings service on it, served from another thread.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QProcess>
#include <QTest>
#include <QThread>

#include <atomic>
#include <functional>

#include "App/AppShell.hpp"
#include "Design/NotifyingPreferences.hpp"
#include "Design/AppearancePreferences.hpp"
#include "Design/PortalColorScheme.hpp"
#include "Design/QtDesign.hpp"
#include "FakePortal.hpp"
#include "VantleController/SessionCoordinator.hpp"
#include "VantleSupport/Preferences.hpp"
#include "WindowTestSupport.hpp"

using vantle::app::PortalColorScheme;

using vantle::apptest::waitFor;

TEST(PortalColorScheme, ReadsTheSchemeAndFollowsItsChanges) {
    ASSERT_TRUE(QDBusConnection::sessionBus().isConnected()) << "run under dbus-run-session";
    PortalService service;
    ASSERT_TRUE(service.registered);

    PortalColorScheme scheme;
    int changes = 0;
    scheme.startObserving([&changes] { ++changes; });
    // The portal's answer to the read made at start: dark.
    ASSERT_TRUE(waitFor([&] { return changes == 1; }));
    EXPECT_TRUE(scheme.isDark());
    ASSERT_TRUE(service.announce(0, [&] { return changes >= 2; }));
    EXPECT_EQ(changes, 2) << "the same scheme announced again is nothing to report";
    EXPECT_FALSE(scheme.isDark());
    ASSERT_TRUE(service.announce(1, [&] { return changes >= 3; }));
    EXPECT_EQ(changes, 3);
    EXPECT_TRUE(scheme.isDark());
    scheme.stopObserving();
}

TEST(PortalColorScheme, ThePortalIsAskedWithoutWaitingForItsAnswer) {
    ASSERT_TRUE(QDBusConnection::sessionBus().isConnected()) << "run under dbus-run-session";
    PortalService service;
    ASSERT_TRUE(service.registered);
    service.portal->holding = true;

    // The portal keeps its answer: the desktop reads as light meanwhile, and nothing waits for it.
    PortalColorScheme scheme;
    int changes = 0;
    scheme.startObserving([&changes] { ++changes; });
    EXPECT_FALSE(scheme.isDark());
    QTest::qWait(50);
    EXPECT_EQ(changes, 0);
    // The answer comes: the observer hears of the dark desktop.
    service.portal->holding = false;
    ASSERT_TRUE(waitFor([&] { return changes == 1; }));
    EXPECT_TRUE(scheme.isDark());
    scheme.stopObserving();
}

TEST(PortalColorScheme, TheApplicationInSystemAppearanceAndItsTrayMarkFollowTheDesktop) {
    ASSERT_TRUE(QDBusConnection::sessionBus().isConnected()) << "run under dbus-run-session";
    PortalService service;  // a dark desktop
    ASSERT_TRUE(service.registered);
    auto preferences = std::make_shared<vantle::app::NotifyingPreferences>(std::make_shared<vantle::InMemoryPreferences>());
    vantle::SessionCoordinator coordinator(preferences);
    const QColor startWindow = QApplication::palette().color(QPalette::Window);
    ASSERT_GT(startWindow.lightness(), 128) << "the platform starts light";
    {
        vantle::app::AppShell shell(&coordinator, preferences, nullptr);
        ASSERT_EQ(shell.appearance()->appAppearance(), vantle::app::AppAppearanceMode::system);
        // The portal's answer arrives after start-up: the application turns dark, the tray mark light.
        ASSERT_TRUE(waitFor([&] { return shell.trayMarkIsLight(); }));
        EXPECT_LT(QApplication::palette().color(QPalette::Window).lightness(), 80);
        const QImage lightMark = shell.trayMark().pixmap(22, 22).toImage();

        // The desktop turns light again: so do the application (in the design's light palette, not
        // the platform's) and the mark.
        ASSERT_TRUE(service.announce(0, [&] { return !shell.trayMarkIsLight(); }));
        EXPECT_EQ(QApplication::palette().color(QPalette::Window),
                  vantle::app::QtAppearanceApplier::lightPalette().color(QPalette::Window));
        EXPECT_NE(shell.trayMark().pixmap(22, 22).toImage(), lightMark);
    }
}

TEST(PortalColorScheme, WithoutABusTheDesktopIsLight) {
    // Checked in a child without a bus address: no portal, no error, light.
    if (qEnvironmentVariableIsSet("VANTLE_PORTAL_CHILD")) {
        PortalColorScheme scheme;
        EXPECT_FALSE(scheme.isDark());
        scheme.startObserving([] {});
        return;
    }
    QProcess child;
    auto env = QProcessEnvironment::systemEnvironment();
    env.remove("DBUS_SESSION_BUS_ADDRESS");
    env.insert("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/vantle-no-bus");
    env.insert("VANTLE_PORTAL_CHILD", "1");
    child.setProcessEnvironment(env);
    child.start(QCoreApplication::applicationFilePath(),
                {"--gtest_filter=PortalColorScheme.WithoutABusTheDesktopIsLight"});
    ASSERT_TRUE(child.waitForFinished(120000));
    EXPECT_EQ(child.exitCode(), 0) << child.readAllStandardError().toStdString();
}

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

