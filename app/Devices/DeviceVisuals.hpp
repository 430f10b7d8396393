#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "VantleADB/ADBDeviceState.hpp"
#include "VantleModels/DeviceManifest.hpp"
#include "VantleModels/GameSystem.hpp"
#include "VantleModels/Records.hpp"

namespace vantle::app {

// Battery and link facts of a connected handheld, as the device link last polled them. The
// battery level is the handheld's own figure and may lie outside 0...100.
struct DeviceVitals {
    enum class Transport { usb, wifi };
    std::optional<int> batteryLevel;
    bool isPluggedIn = false;
    Transport transport = Transport::usb;
    bool operator==(const DeviceVitals&) const = default;
};

using SystemCounts = std::map<GameSystem, std::int64_t>;  // ordered by display name (GameSystem's <)

// The named colours the device views use; the widgets turn them into the theme's colours.
enum class Tone { none, connected, offline, nowPlaying, syncing, orange, secondary, accent };

// One small capsule chip: text, an optional tint and leading dot, an optional symbol name.
struct Chip {
    std::string text;
    Tone tint = Tone::none;
    Tone dot = Tone::none;
    std::string icon;
    bool operator==(const Chip&) const = default;
};

// The rules behind the shared handheld visuals (picture, fact chips, mix bar, role badge), kept
// apart from the widgets so they are checked without a display. Pure functions.
namespace DeviceVisuals {

// What the handheld picture draws.
enum class MarkKind { silhouette, knownDevice, unknownDevice };
MarkKind markKind(const std::optional<DeviceManifestMatch>& match);
// "gamecontroller" for a known model that is not a handheld, "questionmark.square" without a match.
std::string markSymbol(MarkKind kind);

// "Wi-Fi" or "USB": from the vitals when present, else from the serial's form.
std::string transportText(const Device& device, const std::optional<DeviceVitals>& vitals);
int clampedBattery(int level);
// The chips that state a handheld's link and facts.
std::vector<Chip> factChips(const Device& device, std::optional<ADBDeviceStatus> status,
                            const std::optional<DeviceVitals>& vitals);

// The library mix bar.
std::int64_t total(const SystemCounts& counts);
// "GBA 12, SNES 3": every system in order, plain digits.
std::string breakdown(const SystemCounts& counts);
// "<total> titles on this device. <breakdown>", the total with the locale's group separator.
std::string mixBarLabel(const SystemCounts& counts, std::string_view groupSeparator);
// The width of each segment, in the counts' order, for a bar `width` wide (2-point gaps, each at
// least 2 points).
std::vector<double> segmentWidths(const SystemCounts& counts, double width);
struct RGB {
    double red = 0, green = 0, blue = 0;
    bool operator==(const RGB&) const = default;
};
// djb2 over the UTF-8 bytes of a text, wrapping modulo 2^64.
std::uint64_t textHash(std::string_view text);
// A system's segment colour: its placeholder colour lightened, or a hue from its stored text.
RGB segmentColour(GameSystem system);
// The hue (0...1) of a system without a base colour; none for the eleven that have one.
std::optional<double> segmentHue(GameSystem system);

// The tint of a role badge: "Session" now-playing green, "Conflict" orange, anything else secondary.
Tone badgeTone(std::string_view text);

// An integer with the given group separator every three digits ("1,234").
std::string formatCount(std::int64_t value, std::string_view groupSeparator);
// "1 title", else "<count> titles" with the group separator.
std::string titleCount(std::int64_t count, std::string_view groupSeparator);

}  // namespace DeviceVisuals
}  // namespace vantle::app
