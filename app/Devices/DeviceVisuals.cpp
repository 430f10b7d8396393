/*
 * Turns device facts and library counts into texts, named tones, segment widths and colour values
 * that the widgets then paint. factChips picks the chips for a link state and asks transportText
 * for the first one. The mix bar's label and its segment widths both rest on total, and
 * segmentColour asks segmentHue first and falls back to the placeholder colour. Nothing here keeps
 * state between calls, so order doesn't matter.
 */
#include "Devices/DeviceVisuals.hpp"

#include <algorithm>
#include <cmath>

namespace vantle::app::DeviceVisuals {

MarkKind markKind(const std::optional<DeviceManifestMatch>& match) {
    if (!match) return MarkKind::unknownDevice;
    // The class is compared exactly: a known model of any other class gets the plain controller
    // mark.
    return match->entry.deviceClass == "handheld" ? MarkKind::silhouette : MarkKind::knownDevice;
}

std::string markSymbol(MarkKind kind) {
    return kind == MarkKind::unknownDevice ? "questionmark.square" : "gamecontroller";
}

std::string transportText(const Device& device, const std::optional<DeviceVitals>& vitals) {
    if (vitals) return vitals->transport == DeviceVitals::Transport::wifi ? "Wi-Fi" : "USB";
    // adb names a network device as host:port, so a colon in the serial means Wi-Fi. This is only
    // the fallback for when no vitals have been polled.
    return device.serial.find(':') != std::string::npos ? "Wi-Fi" : "USB";
}

int clampedBattery(std::int64_t level) { return static_cast<int>(std::clamp<std::int64_t>(level, 0, 100)); }

// The first state that fits wins, and a handheld that isn't ready gets a single chip with no
// further facts. An empty status equals none of the values, so it passes the first two tests and
// ends as "Offline".
std::vector<Chip> factChips(const Device& device, std::optional<ADBDeviceStatus> status,
                            const std::optional<DeviceVitals>& vitals) {
    if (status == ADBDeviceStatus::unauthorized) return {{"Approve on handheld", Tone::orange, Tone::orange, {}}};
    if (status == ADBDeviceStatus::noPermissions) return {{"No USB access", Tone::orange, Tone::orange, {}}};
    if (status != ADBDeviceStatus::device) return {{"Offline", Tone::offline, Tone::offline, {}}};
    std::vector<Chip> chips{{transportText(device, vitals), Tone::connected, Tone::connected, {}}};
    if (device.androidVersion && !device.androidVersion->empty()) {
        chips.push_back({"Android " + *device.androidVersion, Tone::none, Tone::none, {}});
    }
    if (vitals && vitals->batteryLevel) {
        chips.push_back({std::to_string(clampedBattery(*vitals->batteryLevel)) + "%", Tone::none, Tone::none,
                         vitals->isPluggedIn ? "bolt.fill" : ""});
    }
    return chips;
}

std::int64_t total(const SystemCounts& counts) {
    std::int64_t sum = 0;
    for (const auto& entry : counts) sum += entry.second;
    return sum;
}

std::string breakdown(const SystemCounts& counts) {
    std::string out;
    for (const auto& [system, count] : counts) {
        if (!out.empty()) out += ", ";
        out += std::string(displayName(system)) + " " + std::to_string(count);
    }
    return out;
}

std::string mixBarLabel(const SystemCounts& counts, std::string_view groupSeparator) {
    return formatCount(total(counts), groupSeparator) + " titles on this device. " + breakdown(counts);
}

// The gaps are taken off first and the rest is shared by count. For counts 30 and 10 in a width of
// 102, one gap leaves 100, giving 75 and 25. The 2-point minimum can push the sum past the width:
// 999 and 1 give 99.9 and 2, which with the gap makes 103.9. LibraryMixBar clips what sticks out.
std::vector<double> segmentWidths(const SystemCounts& counts, double width) {
    // Kept as a double so that n - 1 is -1 for an empty map; the unsigned size would wrap to a
    // huge number.
    const auto n = static_cast<double>(counts.size());
    const double available = std::max(0.0, width - 2.0 * std::max(0.0, n - 1));
    const auto sum = total(counts);
    std::vector<double> widths;
    for (const auto& entry : counts) {
        // When the counts add up to 0 the shares are 0 too, which avoids a division by zero and
        // leaves each segment at its minimum.
        const double share = sum >= 1 ? static_cast<double>(entry.second) / static_cast<double>(sum) : 0.0;
        widths.push_back(std::max(2.0, available * share));
    }
    return widths;
}

std::uint64_t textHash(std::string_view text) {
    std::uint64_t h = 5381;
    // Bytes are read as unsigned so that non-ASCII text hashes the same on platforms where char is
    // signed. "a" gives 5381 * 33 + 97 = 177670.
    for (unsigned char b : text) h = h * 33 + b;
    return h;
}

namespace {

// Decides between the two colour sources: systems listed here use their placeholder colour, and
// one added to GameSystem but not here gets a hashed hue through the default.
bool hasBaseColour(GameSystem system) {
    switch (system) {
    case GameSystem::gb:
    case GameSystem::gbc:
    case GameSystem::gba:
    case GameSystem::nes:
    case GameSystem::snes:
    case GameSystem::genesis:
    case GameSystem::gamecube:
    case GameSystem::wii:
    case GameSystem::ps2:
    case GameSystem::psp:
    case GameSystem::unknown: return true;
    default: return false;
    }
}

// The hue circle is cut into six sectors, with f the position inside one. Hue 0.5 with 0.38 and
// 0.72 gives h = 3, sector 3 and f = 0, so p = 0.72 * 0.62 = 0.4464 and q = 0.72: the colour
// (0.4464, 0.72, 0.72).
RGB fromHSB(double hue, double saturation, double brightness) {
    const double h = std::fmod(hue, 1.0) * 6.0;
    const int sector = static_cast<int>(std::floor(h)) % 6;
    const double f = h - std::floor(h);
    const double p = brightness * (1 - saturation);
    const double q = brightness * (1 - saturation * f);
    const double t = brightness * (1 - saturation * (1 - f));
    switch (sector) {
    case 0: return {brightness, t, p};
    case 1: return {q, brightness, p};
    case 2: return {p, brightness, t};
    case 3: return {p, q, brightness};
    case 4: return {t, p, brightness};
    default: return {brightness, p, q};
    }
}

}  // namespace

std::optional<double> segmentHue(GameSystem system) {
    if (hasBaseColour(system)) return std::nullopt;
    // The remainder picks a whole degree from 0 to 359, so the result stays below 1. Changing a
    // system's stored text changes its colour.
    return static_cast<double>(textHash(toStoredText(system)) % 360) / 360.0;
}

RGB segmentColour(GameSystem system) {
    if (const auto hue = segmentHue(system)) return fromHSB(*hue, 0.38, 0.72);
    const auto base = placeholderColors(system).start;
    // Moves a channel 45% of the way to full: 0.2 becomes 0.2 + 0.8 * 0.45 = 0.56.
    const auto lighten = [](double c) { return std::min(c + (1 - c) * 0.45, 1.0); };
    return {lighten(base.red), lighten(base.green), lighten(base.blue)};
}

Tone badgeTone(std::string_view text) {
    if (text == "Session") return Tone::nowPlaying;
    if (text == "Conflict") return Tone::orange;
    return Tone::secondary;
}

std::string formatCount(std::int64_t value, std::string_view groupSeparator) {
    const bool negative = value < 0;
    std::string digits = std::to_string(value);
    // The sign is removed from the text before grouping, or -123456 would come out as "-,123,456".
    // Working on the text also handles the smallest 64-bit value, which can't be negated.
    if (negative) digits.erase(0, 1);
    std::string out;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        // A separator goes before a digit when the digits left, this one included, are a multiple
        // of three. In 1234 that holds at the 2, with three left.
        if (i > 0 && (digits.size() - i) % 3 == 0) out += groupSeparator;
        out += digits[i];
    }
    return negative ? "-" + out : out;
}

std::string titleCount(std::int64_t count, std::string_view groupSeparator) {
    if (count == 1) return "1 title";
    return formatCount(count, groupSeparator) + " titles";
}

}  // namespace vantle::app::DeviceVisuals
