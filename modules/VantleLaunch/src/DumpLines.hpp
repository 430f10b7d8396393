#pragma once

#include <array>
#include <map>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "VantleLaunch/ActivityDumpRead.hpp"

namespace vantle::dumplines {

// The intent extras that are read, in this order; no other key is ever read.
inline constexpr std::array<std::string_view, 10> extraKeys = {
    "CONFIGFILE", "LIBRETRO", "QUITFOCUS", "DATADIR", "SDCARD", "EXTERNAL", "ROM", "IME", "USED", "APK"};

// The keys joined by "|", for a regular-expression alternation.
std::string joinedExtraKeys();

std::optional<int64_t> displayID(std::string_view line);
std::optional<ActivityRef> activityRef(std::string_view line);
bool isGlobalMarker(std::string_view line);
bool isTaskHeader(std::string_view line);
std::optional<int64_t> taskBraceID(std::string_view line);
std::optional<int64_t> mTaskID(std::string_view line);
std::optional<std::string> resumedIdentity(std::string_view line);
bool isHistoryLine(std::string_view line);
std::optional<std::string> activityState(std::string_view text);
// (pid, process name) of every process record in the text, in order.
std::vector<std::pair<int64_t, std::string>> processes(std::string_view text);
std::vector<std::string> bundleBodies(std::string_view text);
std::map<std::string, std::string> bundleFields(std::string_view body);
// Every piece of a pid query's output that reads as an integer, in order.
std::vector<int64_t> pids(const std::optional<std::string>& output);

}  // namespace vantle::dumplines
