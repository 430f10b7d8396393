#pragma once

#include <QObject>
#include <QString>
#include <functional>

#include "Design/AppearancePreferences.hpp"

class QDBusVariant;

namespace vantle::app {

// The desktop's colour scheme from the XDG desktop portal: org.freedesktop.portal.Settings,
// namespace "org.freedesktop.appearance", key "color-scheme" (1 = prefers dark), and its
// SettingChanged signal. The only file that speaks D-Bus. Without a session bus or a portal the
// desktop counts as light and nothing is reported. Main thread.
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
    bool connected_ = false;
    mutable bool dark_ = false;
    mutable bool read_ = false;
    bool subscribed_ = false;
    std::function<void()> handler_;
};

}  // namespace vantle::app
