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

#include "Design/PortalColorScheme.hpp"

using vantle::app::PortalColorScheme;

class FakePortal : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Settings")
public:
    std::atomic<uint> scheme{1};
public slots:
    QDBusVariant Read(const QString& nameSpace, const QString& key) {
        if (nameSpace == "org.freedesktop.appearance" && key == "color-scheme") {
            return QDBusVariant(QVariant::fromValue(QDBusVariant(scheme.load())));
        }
        return QDBusVariant(QVariant::fromValue(QDBusVariant(QString())));
    }
    void change(uint value) {
        scheme = value;
        auto signal = QDBusMessage::createSignal("/org/freedesktop/portal/desktop", "org.freedesktop.portal.Settings",
                                                 "SettingChanged");
        signal << QString("org.freedesktop.appearance") << QString("color-scheme")
               << QVariant::fromValue(QDBusVariant(value));
        QDBusConnection::connectToBus(QDBusConnection::SessionBus, "portal").send(signal);
    }
};

TEST(PortalColorScheme, ReadsTheSchemeAndFollowsItsChanges) {
    ASSERT_TRUE(QDBusConnection::sessionBus().isConnected()) << "run under dbus-run-session";
    QThread thread;
    auto* portal = new FakePortal;
    portal->moveToThread(&thread);
    thread.start();
    bool registered = false;
    QMetaObject::invokeMethod(
        portal,
        [portal, &registered] {
            auto bus = QDBusConnection::connectToBus(QDBusConnection::SessionBus, "portal");
            registered = bus.registerService("org.freedesktop.portal.Desktop") &&
                         bus.registerObject("/org/freedesktop/portal/desktop", portal, QDBusConnection::ExportAllSlots);
        },
        Qt::BlockingQueuedConnection);
    ASSERT_TRUE(registered);

    PortalColorScheme scheme;
    EXPECT_TRUE(scheme.isDark());
    int changes = 0;
    scheme.startObserving([&changes] { ++changes; });
    QMetaObject::invokeMethod(portal, [portal] { portal->change(0); }, Qt::BlockingQueuedConnection);
    for (int i = 0; i < 12000 && changes == 0; ++i) QTest::qWait(5);  // only a hung test waits that long
    EXPECT_EQ(changes, 1);
    EXPECT_FALSE(scheme.isDark());
    scheme.stopObserving();

    QMetaObject::invokeMethod(portal, [portal] { portal->deleteLater(); }, Qt::BlockingQueuedConnection);
    thread.quit();
    thread.wait();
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

#include "PortalTests.moc"
