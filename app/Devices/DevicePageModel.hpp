#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Devices/DeviceVisuals.hpp"
#include "VantleModels/DeviceEngineFilter.hpp"

namespace vantle::app {

// The device page's tabs, in the order of the tab picker.
enum class DevicePageTab { general, controls, systems, library };

// The device page's rules that do not need a display: its layout metrics, the four values the
// tabs share, the Library tab's sentences and the Systems tab's entries, columns and count texts.
namespace DevicePageModel {

struct Layout {
    bool compact = false;
    int inset = 24;
    int spacing = 24;
    int headerSpacing = 16;
    int markSize = 56;
    int titleLines = 1;
    double bodyWidth = 0;  // the tab body's width, never negative
};
Layout layout(double width);

std::string tabTitle(DevicePageTab tab);
std::vector<DevicePageTab> tabs();

// The four shared values.
SystemCounts catalogCounts(const Device& device, const std::map<std::int64_t, SystemCounts>& byDevice);
std::int64_t catalogTitleCount(const SystemCounts& counts);
std::int64_t missingArt(const Device& device, const std::vector<Game>& gamesMissingArtwork);
bool syncing(const Device& device, std::optional<std::int64_t> syncProgressDeviceID);

// The lifecycle task's key: "<id or -1>-<true|false>".
std::string taskKey(const Device& device, bool online);

// Library tab.
// The headline: what is indexed and how much still lacks artwork. "Library is up to date" only for
// a handheld this PC has fully synced; one whose titles came from a scan or an unfinished sync is
// not called up to date.
std::string artworkLine(std::int64_t titles, std::int64_t missing, std::string_view groupSeparator, bool everSynced);
std::string syncDetail(std::int64_t titles, std::int64_t missing, std::string_view groupSeparator);
// The summary bar's count: plain digits, "1 title" or "<n> titles".
std::string libraryBarCount(std::int64_t titles);

// Systems tab.
std::vector<std::pair<GameSystem, std::int64_t>> systemEntries(const Device& device, const SystemCounts& counts);
int systemColumns(double width);
bool included(const Device& device, const DeviceEngineFilter::Exclusions& exclusions, GameSystem system);
// "<count text>", with " · hidden" on a card (" · hidden from this device" on the detail) when excluded.
std::string systemCountText(std::int64_t count, bool isIncluded, bool detail, std::string_view groupSeparator);

// The save-readiness message lines.
inline constexpr const char* noEmulatorMessage =
    "No supported emulator configuration was found. Sync the handheld\u2019s library to discover its emulators.";
inline constexpr const char* checkFailedMessage = "Couldn't check this handheld. Reconnect it and try again.";
inline constexpr const char* resumeAppliedMessage =
    "Defaults updated. Your original settings were backed up. Applies next launch.";

}  // namespace DevicePageModel
}  // namespace vantle::app
