/*
 * Keeps one light-or-dark flag current from two sources on the session bus: an asynchronous Read
 * sent by the constructor and the portal's change signal. Both values are decoded by prefersDark()
 * and meet in answered(), which stores the flag and calls the handler. The signal is subscribed to
 * only between startObserving() and stopObserving(), while the Read's answer updates the flag even
 * with no observer.
 */
#include "Design/PortalColorScheme.hpp"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>

namespace vantle::app {
namespace {

const QString service = QStringLiteral("org.freedesktop.portal.Desktop");
const QString path = QStringLiteral("/org/freedesktop/portal/desktop");
const QString interface = QStringLiteral("org.freedesktop.portal.Settings");
const QString appearance = QStringLiteral("org.freedesktop.appearance");
const QString colorScheme = QStringLiteral("color-scheme");
constexpr int readTimeoutMs = 2000;  // a portal that never answers leaves the desktop light

// The portal wraps the value in one or two variants depending on its version.
bool prefersDark(QVariant value) {
    // Peels off however many layers there are: a 1 inside two variants takes two passes and gives
    // true.
    while (value.canConvert<QDBusVariant>() && value.userType() == qMetaTypeId<QDBusVariant>()) {
        value = value.value<QDBusVariant>().variant();
    }
    bool ok = false;
    const uint scheme = value.toUInt(&ok);
    // A value that does not convert to a number counts as light, as do 0 and 2.
    return ok && scheme == 1;
}

}  // namespace

PortalColorScheme::PortalColorScheme(QObject* parent) : QObject(parent) {
    connected_ = QDBusConnection::sessionBus().isConnected();
    if (!connected_) return;
    auto message = QDBusMessage::createMethodCall(service, path, interface, QStringLiteral("Read"));
    message << appearance << colorScheme;
    auto* watcher =
        new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(message, readTimeoutMs), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* call) {
        call->deleteLater();
        const QDBusMessage reply = call->reply();
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return;
        // Once a signal has said dark, a late Read answer of light is dropped here.
        if (!announced_) answered(prefersDark(reply.arguments().constFirst()));
    });
}

PortalColorScheme::~PortalColorScheme() { stopObserving(); }

bool PortalColorScheme::isDark() const { return dark_; }

void PortalColorScheme::answered(bool dark) {
    if (dark == dark_) return;
    // Stored before the handler runs, so that isDark() called from it gives the new scheme.
    dark_ = dark;
    if (handler_) handler_();
}

void PortalColorScheme::startObserving(std::function<void()> handler) {
    // Ends any earlier subscription first, so that repeated calls leave one handler and one
    // connection.
    stopObserving();
    handler_ = std::move(handler);
    if (!connected_) return;
    // The bus looks the slot's argument types up by their names, and a type is known by name only
    // once registered: nothing else may have registered QDBusVariant yet.
    qRegisterMetaType<QDBusVariant>();
    subscribed_ = QDBusConnection::sessionBus().connect(
        QString(), path, interface, QStringLiteral("SettingChanged"), this,
        SLOT(settingChanged(QString, QString, QDBusVariant)));
}

void PortalColorScheme::stopObserving() {
    handler_ = nullptr;
    if (subscribed_) {
        // The arguments must match those given to connect() in startObserving(), or the
        // subscription stays.
        QDBusConnection::sessionBus().disconnect(QString(), path, interface, QStringLiteral("SettingChanged"), this,
                                                 SLOT(settingChanged(QString, QString, QDBusVariant)));
        subscribed_ = false;
    }
}

void PortalColorScheme::settingChanged(const QString& nameSpace, const QString& key, const QDBusVariant& value) {
    // Other settings leave before announced_ is set; otherwise an unrelated change would discard
    // the pending Read answer.
    if (nameSpace != appearance || key != colorScheme) return;
    announced_ = true;
    answered(prefersDark(value.variant()));
}

}  // namespace vantle::app
