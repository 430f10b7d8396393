#pragma once

#include <QSettings>
#include <memory>
#include <mutex>

#include "VantleSupport/Preferences.hpp"

namespace vantle::app {

// The user's preferences in Qt's settings store (~/.config/Vantle/Vantle.conf). Safe to use from
// any thread: the stream engine, the main thread and the workers read and write one store, and Qt's
// settings object is reentrant only, so every access holds the adapter's lock.
class QSettingsPreferences final : public Preferences {
public:
    QSettingsPreferences();
    // A settings file at an explicit path (tests).
    explicit QSettingsPreferences(const QString& iniPath);

    std::optional<PreferenceValue> value(const std::string& key) const override;
    void set(const std::string& key, const PreferenceValue& value) override;
    void remove(const std::string& key) override;
    std::vector<std::string> keys() const override;

    void sync();

private:
    mutable std::mutex mutex_;
    std::unique_ptr<QSettings> settings_;
};

}  // namespace vantle::app
