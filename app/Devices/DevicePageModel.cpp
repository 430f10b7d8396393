/*
 * Turns a device, its counts and a few flags into layout metrics, texts and lists, keeping no
 * state between calls. The Library tab first derives the title and missing-artwork totals here,
 * then passes both to the sentence functions. A device without an id is accepted throughout: it
 * has no counts, no missing artwork, no sync and no system entries, yet excludes no system.
 */
#include "Devices/DevicePageModel.hpp"

#include <algorithm>

namespace vantle::app::DevicePageModel {

// Widths from 500 up keep the struct's defaults. The body loses the inset on both sides: 500 gives
// 500 - 48 = 452, 499 is compact and gives 499 - 32 = 467, and 20 is clamped to 0.
Layout layout(double width) {
    Layout l;
    l.compact = width < 500;
    if (l.compact) {
        l.inset = 16;
        l.spacing = 20;
        l.headerSpacing = 12;
        l.markSize = 44;
        l.titleLines = 2;
    }
    l.bodyWidth = std::max(0.0, width - 2.0 * l.inset);
    return l;
}

std::string tabTitle(DevicePageTab tab) {
    switch (tab) {
    case DevicePageTab::general: return "General";
    case DevicePageTab::controls: return "Controls";
    case DevicePageTab::systems: return "Systems";
    case DevicePageTab::library: return "Library";
    }
    // Reached only by a value outside the four enumerators.
    return {};
}

std::vector<DevicePageTab> tabs() {
    return {DevicePageTab::general, DevicePageTab::controls, DevicePageTab::systems, DevicePageTab::library};
}

// A device without an id and one absent from the map both yield empty counts, so callers need no
// separate case.
SystemCounts catalogCounts(const Device& device, const std::map<std::int64_t, SystemCounts>& byDevice) {
    if (!device.id) return {};
    const auto found = byDevice.find(*device.id);
    return found == byDevice.end() ? SystemCounts{} : found->second;
}

std::int64_t catalogTitleCount(const SystemCounts& counts) { return DeviceVisuals::total(counts); }

std::int64_t missingArt(const Device& device, const std::vector<Game>& gamesMissingArtwork) {
    if (!device.id) return 0;
    return std::count_if(gamesMissingArtwork.begin(), gamesMissingArtwork.end(),
                         [&](const Game& game) { return game.deviceID == *device.id; });
}

// Both ids must be present. Comparing the optionals directly would call a device without an id
// syncing whenever no sync runs.
bool syncing(const Device& device, std::optional<std::int64_t> syncProgressDeviceID) {
    return device.id && syncProgressDeviceID && *syncProgressDeviceID == *device.id;
}

// The key changes with the id or the connection: device 7 going offline turns "7-true" into
// "7-false".
std::string taskKey(const Device& device, bool online) {
    return std::to_string(device.id.value_or(-1)) + (online ? "-true" : "-false");
}

// The zero-titles test comes first, since an empty library also has nothing missing and would
// otherwise be called complete.
std::string artworkLine(std::int64_t titles, std::int64_t missing, std::string_view groupSeparator, bool everSynced) {
    if (titles == 0) return "No library indexed yet";
    if (missing == 0) return everSynced ? "Library is up to date" : "Every indexed title has artwork";
    if (missing == 1) return "1 title still needs artwork";
    return DeviceVisuals::formatCount(missing, groupSeparator) + " titles still need artwork";
}

std::string syncDetail(std::int64_t titles, std::int64_t missing, std::string_view groupSeparator) {
    if (titles == 0) return "Sync or scan a folder to index this handheld.";
    std::string line = titles == 1 ? "1 title indexed." : DeviceVisuals::formatCount(titles, groupSeparator) + " titles indexed.";
    line += missing > 0 ? " Artwork sync updates this PC\u2019s library." : " Artwork is on this PC.";
    return line;
}

std::string libraryBarCount(std::int64_t titles) {
    return std::to_string(titles) + (titles == 1 ? " title" : " titles");
}

std::vector<std::pair<GameSystem, std::int64_t>> systemEntries(const Device& device, const SystemCounts& counts) {
    std::vector<std::pair<GameSystem, std::int64_t>> entries;
    if (!device.id) return entries;
    for (const auto& [system, count] : counts) entries.emplace_back(system, count);  // the map's order is the systems' order
    return entries;
}

// n columns need a width of 360n - 10: 709 gives 1, 710 gives 2. The lower bound keeps one column
// on narrower pages.
int systemColumns(double width) {
    return std::max(static_cast<int>((width + 10) / 360), 1);
}

// Systems are included unless listed, so a device with no exclusion entry shows them all.
bool included(const Device& device, const DeviceEngineFilter::Exclusions& exclusions, GameSystem system) {
    if (!device.id) return true;
    const auto found = exclusions.find(*device.id);
    return found == exclusions.end() || !found->second.contains(system);
}

std::string systemCountText(std::int64_t count, bool isIncluded, bool detail, std::string_view groupSeparator) {
    std::string out = DeviceVisuals::titleCount(count, groupSeparator);
    if (!isIncluded) out += detail ? " · hidden from this device" : " · hidden";
    return out;
}

}  // namespace vantle::app::DevicePageModel
