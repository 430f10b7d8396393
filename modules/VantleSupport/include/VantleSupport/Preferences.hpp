#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace vantle {

using PreferenceData = std::vector<std::uint8_t>;
using PreferenceValue = std::variant<bool, std::int64_t, double, std::string, PreferenceData>;

// The user's preferences: typed values under dotted keys. An absent key reads as nullopt; a value
// stored under another type is converted where the conversion is unambiguous (an integer read as a
// bool, "true" read as a bool, "42" read as an integer), because a settings file keeps no types.
class Preferences {
public:
    virtual ~Preferences() = default;

    virtual std::optional<PreferenceValue> value(const std::string& key) const = 0;
    virtual void set(const std::string& key, const PreferenceValue& value) = 0;
    virtual void remove(const std::string& key) = 0;
    virtual std::vector<std::string> keys() const = 0;

    bool contains(const std::string& key) const { return value(key).has_value(); }
    std::optional<bool> boolValue(const std::string& key) const;
    std::optional<std::int64_t> integer(const std::string& key) const;
    std::optional<double> doubleValue(const std::string& key) const;
    std::optional<std::string> text(const std::string& key) const;
    std::optional<PreferenceData> data(const std::string& key) const;

    void setBool(const std::string& key, bool v) { set(key, PreferenceValue{v}); }
    void setInteger(const std::string& key, std::int64_t v) { set(key, PreferenceValue{v}); }
    void setDouble(const std::string& key, double v) { set(key, PreferenceValue{v}); }
    void setText(const std::string& key, const std::string& v) { set(key, PreferenceValue{v}); }
    void setData(const std::string& key, const PreferenceData& v) { set(key, PreferenceValue{v}); }
};

// Preferences kept in memory only: for tests and for tools that must not touch the user's settings.
class InMemoryPreferences final : public Preferences {
public:
    std::optional<PreferenceValue> value(const std::string& key) const override;
    void set(const std::string& key, const PreferenceValue& value) override;
    void remove(const std::string& key) override;
    std::vector<std::string> keys() const override;

private:
    mutable std::mutex mutex_;
    std::map<std::string, PreferenceValue> values_;
};

}  // namespace vantle
