#pragma once

#include <QDBusVariant>
#include <QObject>
#include <QString>
#include <functional>

#include "Design/AppearancePreferences.hpp"

namespace vantle::app {

// The desktop's colour scheme from the XDG desktop portal: org.freedesktop.portal.Settings,
// namespace "org.freedesktop.appearance", key "color-scheme" (1 = prefers dark), and its
// SettingChanged signal. The only file that speaks D-Bus. The scheme is asked for once, without
// waiting, when the object is made; until the portal answers (and without a session bus or a
// portal) the desktop counts as light. The answer, like every later change, is reported to the
// observer when it changes the scheme. Main thread.
class PortalColorScheme final : public QObject, public SystemAppearanceProviding, public SystemThemeObserving {
    Q_OBJECT
public:
    explicit PortalColorScheme(QObject* parent = nullptr);
    ~PortalColorScheme() override;

    bool isDark() const override;
    void startObserving(std::function<void()> handler) override;
    void stopObserving() override;

private slots:
    void settingChanged(const QString& nameSpace, const QString& key, const QDBusVariant& value);

private:
    void answered(bool dark);

    bool connected_ = false;
    bool dark_ = false;
    bool announced_ = false;  // a SettingChanged came: newer than any answer still on its way
    bool subscribed_ = false;
    std::function<void()> handler_;
};

}  // namespace vantle::app
