#include "VantleModels/DeviceIdentity.hpp"

#include <array>
#include <limits>
#include <string_view>

#include "VantleSupport/Text.hpp"

namespace vantle {

namespace {

constexpr std::string_view unknownManufacturer = "Unknown";

// Values that devices report in place of a real serial number (compared lower-case).
constexpr std::array<std::string_view, 8> placeholderSerials{
    "unknown", "null", "(null)", "none", "n/a", "9774d56d682e549c", "0123456789abcdef", "1234567890abcdef",
};

// Foundation-style containment: an empty needle is never found.
bool containsIgnoringCase(std::string_view haystack, std::string_view needle) {
    return !needle.empty() && text::containsIgnoringCase(haystack, needle);
}

}  // namespace

std::string Device::resolvedName(const std::optional<DeviceManifestMatch>& match) const {
    if (!match) return displayName;
    const auto& name = match->entry.name;
    const auto& manufacturer = match->entry.manufacturer;
    if (manufacturer == unknownManufacturer) return name;
    if (containsIgnoringCase(name, manufacturer)) return name;
    return manufacturer + " " + name;
}

std::string Device::specLine(const std::optional<DeviceManifestMatch>& match) const {
    if (match) {
        std::vector<std::string> parts;
        if (match->entry.manufacturer != unknownManufacturer) parts.push_back(match->entry.manufacturer);
        if (match->entry.soc && !match->entry.soc->empty()) parts.push_back(*match->entry.soc);
        if (parts.empty()) return serial;
        std::string line = parts.front();
        for (std::size_t i = 1; i < parts.size(); ++i) line += " \u00B7 " + parts[i];
        return line;
    }
    if (model && *model != displayName) return *model;
    return serial;
}

bool Device::isNetworkSerial(std::string_view serial) {
    // host:port, or the service name adb gives a connection it made from an mDNS announcement
    // ("adb-<serial>-<suffix>._adb-tls-connect._tcp"): both are Wi-Fi.
    return serial.find(':') != std::string_view::npos || serial.find("._adb-tls-connect._tcp") != std::string_view::npos;
}

bool Device::isUsableHardwareIdentity(const std::optional<std::string>& value) {
    if (!value) return false;
    const std::string trimmedValue = text::trimmed(*value);
    const std::size_t length = text::graphemeCount(trimmedValue);
    if (length < 6) return false;

    // Six zeros, eight x letters: one character repeated is no identity.
    const std::string first = text::prefixGraphemes(trimmedValue, 1);
    std::string repeated;
    for (std::size_t i = 0; i < length; ++i) repeated += first;
    if (repeated == trimmedValue) return false;

    const std::string lowered = text::lowercased(trimmedValue);
    for (auto placeholder : placeholderSerials)
        if (lowered == placeholder) return false;
    return true;
}

DeviceReconcileDecision Device::reconcile(const std::string& serial, const std::set<std::string>& liveSerials,
                                          const std::vector<Device>& candidates) {
    if (candidates.empty()) return DeviceReconcileDecision::insert();

    // The oldest stored row wins; unsaved rows count as the newest of all.
    constexpr int64_t unsaved = std::numeric_limits<int64_t>::max();
    const Device* winner = &candidates.front();
    for (const auto& candidate : candidates)
        if (candidate.id.value_or(unsaved) < winner->id.value_or(unsaved)) winner = &candidate;
    if (!winner->id) return DeviceReconcileDecision::insert();

    std::vector<int64_t> mergeIDs;
    for (const auto& candidate : candidates)
        if (candidate.id && *candidate.id != *winner->id) mergeIDs.push_back(*candidate.id);

    // A live USB serial is preferred to a network serial.
    const std::string& stored = winner->serial;
    bool repoint;
    if (stored == serial)
        repoint = false;
    else if (!liveSerials.contains(stored))
        repoint = true;
    else if (isNetworkSerial(serial))
        repoint = false;
    else
        repoint = isNetworkSerial(stored);
    return DeviceReconcileDecision::adopt(*winner->id, std::move(mergeIDs), repoint);
}

}  // namespace vantle
