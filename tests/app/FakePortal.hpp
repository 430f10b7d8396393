#pragma once

// A desktop portal of the test's own on the session bus (the test runs under dbus-run-session):
// org.freedesktop.portal.Settings answering "color-scheme" (1 = prefers dark) and announcing its
// changes, served from a thread of its own.

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QObject>
#include <QTest>
#include <QThread>

#include <atomic>
#include <functional>

class FakePortal : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Settings")
public:
    std::atomic<uint> scheme{1};
    std::atomic<bool> holding{false};  // the portal sits on its answer until the test lets it go
public slots:
    QDBusVariant Read(const QString& nameSpace, const QString& key) {
        while (holding) QThread::msleep(5);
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

// Our portal, served from a thread of its own; torn down with the object.
class PortalService {
public:
    PortalService() {
        portal = new FakePortal;
        portal->moveToThread(&thread_);
        thread_.start();
        QMetaObject::invokeMethod(
            portal,
            [this] {
                auto bus = QDBusConnection::connectToBus(QDBusConnection::SessionBus, "portal");
                registered = bus.registerService("org.freedesktop.portal.Desktop") &&
                             bus.registerObject("/org/freedesktop/portal/desktop", portal,
                                                QDBusConnection::ExportAllSlots);
            },
            Qt::BlockingQueuedConnection);
    }
    ~PortalService() {
        portal->holding = false;
        QMetaObject::invokeMethod(
            portal,
            [this] {
                auto bus = QDBusConnection::connectToBus(QDBusConnection::SessionBus, "portal");
                bus.unregisterObject("/org/freedesktop/portal/desktop");
                bus.unregisterService("org.freedesktop.portal.Desktop");
                portal->deleteLater();
            },
            Qt::BlockingQueuedConnection);
        thread_.quit();
        thread_.wait();
    }
    void change(uint value) {
        QMetaObject::invokeMethod(portal, [this, value] { portal->change(value); }, Qt::BlockingQueuedConnection);
    }
    // Announces the value until `heard` holds: the bus may take a moment to route the signal to a
    // subscription made just before. Only a hung test tries for long.
    bool announce(uint value, const std::function<bool()>& heard) {
        for (int i = 0; i < 600 && !heard(); ++i) {
            change(value);
            for (int j = 0; j < 20 && !heard(); ++j) QTest::qWait(5);
        }
        return heard();
    }
    FakePortal* portal = nullptr;
    bool registered = false;

private:
    QThread thread_;
};
