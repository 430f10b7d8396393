#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "VantleLibrary/LibrarySyncReport.hpp"
#include "VantleSupport/Clock.hpp"
#include "VantleSupport/Preferences.hpp"

namespace vantle::SyncNowText {

// The progress lines of Sync Now.
std::string pullingLibrary(const std::string& deviceName);  // "Pulling library from " + name + "…"
inline constexpr const char* fetchingArtwork = "Fetching artwork…";

// The notice after a sync: empty for success; "Couldn't sync …" for failure; "Sync of … is
// incomplete — …" for partial, with " (+N more)" when more than one step failed.
std::string noticeMessage(const LibrarySyncReport& report, const std::string& deviceName);

// "Last synced 3 hours ago · 12 games", or "12 games · never synced from this PC".
std::string lastSyncedHelp(std::int64_t gameCount, std::optional<WallTime> lastSynced, WallTime now);

// A point in time relative to now in words: "now", "5 minutes ago", "yesterday", "last week",
// "in 2 hours", "tomorrow".
std::string relativeDate(WallTime date, WallTime now);

}  // namespace vantle::SyncNowText

namespace vantle::LastSynced {

// The preference key holding each handheld's last fully successful Sync Now.
inline constexpr const char* preferenceKey = "vantle.lastSyncedAt";

// Stored as a JSON object from device id in decimal to seconds since 1970.
void persist(Preferences& preferences, const std::map<std::int64_t, WallTime>& dates);
// Entries whose key is not a decimal 64-bit integer are dropped; anything unreadable reads as no
// dates. Two keys naming one id keep either value.
std::map<std::int64_t, WallTime> load(const Preferences& preferences);

}  // namespace vantle::LastSynced
