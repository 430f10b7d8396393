#pragma once

#include <cstdint>
#include <string>

#include "VantleModels/Records.hpp"

namespace vantle::app {

// Short texts of the library's pages; plain functions, callable from any thread.

// Seconds of play as "—" (below 1), "59m", "1h 1m" or "25h 0m": hours only from 3600 on, leftover
// seconds dropped, no day unit.
std::string formatPlayTime(std::int64_t seconds);

// `date` relative to `now` in words, with named days and spelled-out units: "now", "5 minutes ago",
// "1 hour ago", "yesterday", "3 days ago", "last week", "3 weeks ago", "last month", "4 months ago",
// "last year", "2 years ago"; a date after `now` reads "in 2 days", "tomorrow", "next week", ….
// The largest whole unit of the difference is spoken (weeks from 7 days, months from 30 days, years
// from 365 days).
std::string formatRelativeDate(WallTime date, WallTime now);

// The status pill: "Now playing" (with the green dot), "Unplayed", "In progress" or "Played".
struct StatusPillLabel {
    std::string text;
    bool dot = false;
    bool operator==(const StatusPillLabel&) const = default;
};
StatusPillLabel statusPillLabel(GameStatus status, bool nowPlaying);

// The last-played sort key: seconds since 1970, or a distant past for a game never played.
double lastPlayedSort(const Game& game);

}  // namespace vantle::app
