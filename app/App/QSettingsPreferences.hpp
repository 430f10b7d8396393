#pragma once

#include <QSettings>
#include <memory>

#include "VantleSupport/Preferences.hpp"

namespace vantle::app {

// The user's preferences in Qt's settings store (~/.config/Vantle/Vantle.conf).
class QSettingsPreferences final : public Preferences {
public:
    QSettingsPreferences();
    // A settings file at an explicit path (tests).
    explicit QSettingsPreferences(const QString& iniPath);

    std::optional<PreferenceValue> value(const std::string& key) const override;
    void set(const std::string& key, const PreferenceValue& value) override;
    void remove(const std::string& key) override;
    std::vector<std::string> keys() const override;

    void sync() { settings_->sync(); }

private:
    std::unique_ptr<QSettings> settings_;
};

}  // namespace vantle::app
