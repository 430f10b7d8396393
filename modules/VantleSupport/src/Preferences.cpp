/*
 * Reads loosely typed stored values as the type a caller asks for. Each typed getter fetches the
 * stored variant through value(), picks a conversion by the type it holds, and returns nothing
 * when the key is absent or the value cannot be read that way. The in-memory store answers value()
 * with a copy made under its mutex, so conversions run after the lock is released.
 */
#include "VantleSupport/Preferences.hpp"

#include <charconv>
#include <cmath>
#include <limits>

#include "VantleSupport/Text.hpp"

namespace vantle {
namespace {

// Merges several lambdas into one callable, from which std::visit picks the overload that fits the
// held type.
template <class... Ts>
struct Overloaded : Ts... {
    using Ts::operator()...;
};
template <class... Ts>
Overloaded(Ts...) -> Overloaded<Ts...>;

// The whole trimmed text must be a number: " 42 " gives 42, while "42px" and an empty string give
// nothing. std::from_chars takes no leading plus sign, so "+5" gives nothing either.
std::optional<std::int64_t> parseInteger(const std::string& raw) {
    const std::string s = text::trimmed(raw);
    std::int64_t v = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec == std::errc{} && end == s.data() + s.size() && !s.empty()) return v;
    return std::nullopt;
}

// Follows the same whole-text rule as parseInteger. std::from_chars ignores the locale, so the
// decimal sign is a point everywhere. It also accepts "inf" and "nan", which integerFromDouble
// later turns away.
std::optional<double> parseDouble(const std::string& raw) {
    const std::string s = text::trimmed(raw);
    double v = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec == std::errc{} && end == s.data() + s.size() && !s.empty()) return v;
    return std::nullopt;
}

std::optional<std::int64_t> integerFromDouble(double d) {
    if (!std::isfinite(d)) return std::nullopt;
    const double t = std::trunc(d);
    // Casting a double outside the int64 range is undefined, and that range ends near 9.22e18. The
    // slightly tighter bound stays clear of the edge, at the cost of refusing values such as
    // 9.21e18 that would still fit.
    if (t < -9.2e18 || t > 9.2e18) return std::nullopt;
    return static_cast<std::int64_t>(t);
}

}  // namespace

std::optional<bool> Preferences::boolValue(const std::string& key) const {
    auto v = value(key);
    if (!v) return std::nullopt;
    return std::visit(Overloaded{
                          [](bool b) -> std::optional<bool> { return b; },
                          [](std::int64_t i) -> std::optional<bool> { return i != 0; },
                          [](double d) -> std::optional<bool> { return d != 0.0; },
                          [](const std::string& s) -> std::optional<bool> {
                              // " YES " reads as true. The text "2" gives nothing, although a
                              // stored integer 2 is true.
                              const std::string l = text::lowercased(text::trimmed(s));
                              if (l == "true" || l == "yes" || l == "1") return true;
                              if (l == "false" || l == "no" || l == "0") return false;
                              return std::nullopt;
                          },
                          [](const PreferenceData&) -> std::optional<bool> { return std::nullopt; },
                      },
                      *v);
}

std::optional<std::int64_t> Preferences::integer(const std::string& key) const {
    auto v = value(key);
    if (!v) return std::nullopt;
    return std::visit(Overloaded{
                          [](bool b) -> std::optional<std::int64_t> { return b ? 1 : 0; },
                          [](std::int64_t i) -> std::optional<std::int64_t> { return i; },
                          [](double d) { return integerFromDouble(d); },
                          [](const std::string& s) -> std::optional<std::int64_t> {
                              // The exact integer reading comes first because a double holds just
                              // 53 bits: "9007199254740993" would otherwise lose its last digit.
                              // Text such as "2.9" or "1e3" fails here and goes through the
                              // double, giving 2 and 1000.
                              if (auto i = parseInteger(s)) return i;
                              if (auto d = parseDouble(s)) return integerFromDouble(*d);
                              return std::nullopt;
                          },
                          [](const PreferenceData&) -> std::optional<std::int64_t> { return std::nullopt; },
                      },
                      *v);
}

std::optional<double> Preferences::doubleValue(const std::string& key) const {
    auto v = value(key);
    if (!v) return std::nullopt;
    // Integers beyond 2^53 in size may be rounded to the nearest double.
    return std::visit(Overloaded{
                          [](bool b) -> std::optional<double> { return b ? 1.0 : 0.0; },
                          [](std::int64_t i) -> std::optional<double> { return static_cast<double>(i); },
                          [](double d) -> std::optional<double> { return d; },
                          [](const std::string& s) { return parseDouble(s); },
                          [](const PreferenceData&) -> std::optional<double> { return std::nullopt; },
                      },
                      *v);
}

std::optional<std::string> Preferences::text(const std::string& key) const {
    auto v = value(key);
    if (!v) return std::nullopt;
    return std::visit(Overloaded{
                          [](bool b) -> std::optional<std::string> { return std::string(b ? "true" : "false"); },
                          [](std::int64_t i) -> std::optional<std::string> { return std::to_string(i); },
                          [](double d) -> std::optional<std::string> {
                              char buf[64];
                              // Without a precision, std::to_chars writes the shortest text that
                              // reads back as the same double, so 0.1 becomes "0.1".
                              auto [end, ec] = std::to_chars(buf, buf + sizeof buf, d);
                              return ec == std::errc{} ? std::optional<std::string>(std::string(buf, end)) : std::nullopt;
                          },
                          [](const std::string& s) -> std::optional<std::string> { return s; },
                          [](const PreferenceData&) -> std::optional<std::string> { return std::nullopt; },
                      },
                      *v);
}

std::optional<PreferenceData> Preferences::data(const std::string& key) const {
    auto v = value(key);
    if (!v) return std::nullopt;
    if (auto* d = std::get_if<PreferenceData>(&*v)) return *d;
    // Stored text is handed out as its raw bytes; numbers and booleans have no byte form here.
    if (auto* s = std::get_if<std::string>(&*v)) return PreferenceData(s->begin(), s->end());
    return std::nullopt;
}

std::optional<PreferenceValue> InMemoryPreferences::value(const std::string& key) const {
    std::lock_guard lock(mutex_);
    auto it = values_.find(key);
    if (it == values_.end()) return std::nullopt;
    return it->second;
}

void InMemoryPreferences::set(const std::string& key, const PreferenceValue& value) {
    std::lock_guard lock(mutex_);
    values_[key] = value;
}

void InMemoryPreferences::remove(const std::string& key) {
    std::lock_guard lock(mutex_);
    values_.erase(key);
}

// The list is a snapshot: another thread may remove a key before the caller looks it up.
std::vector<std::string> InMemoryPreferences::keys() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    out.reserve(values_.size());
    for (const auto& [k, _] : values_) out.push_back(k);
    return out;
}

}  // namespace vantle
