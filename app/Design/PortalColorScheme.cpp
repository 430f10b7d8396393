#include "Design/PortalColorScheme.hpp"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>

namespace vantle::app {
namespace {

const QString service = QStringLiteral("org.freedesktop.portal.Desktop");
const QString path = QStringLiteral("/org/freedesktop/portal/desktop");
const QString interface = QStringLiteral("org.freedesktop.portal.Settings");
const QString appearance = QStringLiteral("org.freedesktop.appearance");
const QString colorScheme = QStringLiteral("color-scheme");
constexpr int readTimeoutMs = 2000;  // a hung portal must not hold the start-up for long

// The portal wraps the value in one or two variants depending on its version.
bool prefersDark(QVariant value) {
    while (value.canConvert<QDBusVariant>() && value.userType() == qMetaTypeId<QDBusVariant>()) {
        value = value.value<QDBusVariant>().variant();
    }
    bool ok = false;
    const uint scheme = value.toUInt(&ok);
    return ok && scheme == 1;
}

}  // namespace

PortalColorScheme::PortalColorScheme(QObject* parent) : QObject(parent) {
    connected_ = QDBusConnection::sessionBus().isConnected();
}

PortalColorScheme::~PortalColorScheme() { stopObserving(); }

bool PortalColorScheme::isDark() const {
    if (!connected_) return false;
    // While subscribed, the last value read or announced is current.
    if (subscribed_ && read_) return dark_;
    auto message = QDBusMessage::createMethodCall(service, path, interface, QStringLiteral("Read"));
    message << appearance << colorScheme;
    const auto reply = QDBusConnection::sessionBus().call(message, QDBus::Block, readTimeoutMs);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return false;
    dark_ = prefersDark(reply.arguments().constFirst());
    read_ = true;
    return dark_;
}

void PortalColorScheme::startObserving(std::function<void()> handler) {
    stopObserving();
    handler_ = std::move(handler);
    if (!connected_) return;
    subscribed_ = QDBusConnection::sessionBus().connect(
        QString(), path, interface, QStringLiteral("SettingChanged"), this,
        SLOT(settingChanged(QString, QString, QDBusVariant)));
}

void PortalColorScheme::stopObserving() {
    handler_ = nullptr;
    if (subscribed_) {
        QDBusConnection::sessionBus().disconnect(QString(), path, interface, QStringLiteral("SettingChanged"), this,
                                                 SLOT(settingChanged(QString, QString, QDBusVariant)));
        subscribed_ = false;
    }
}

void PortalColorScheme::settingChanged(const QString& nameSpace, const QString& key, const QDBusVariant& value) {
    if (nameSpace != appearance || key != colorScheme) return;
    dark_ = prefersDark(value.variant());
    read_ = true;
    if (handler_) handler_();
}

}  // namespace vantle::app
