/*
 * Words play times, dates and statuses for the library's pages and gives the number that sorts
 * games by last play. The functions work from their arguments alone; even the present time is
 * passed in, so equal input gives equal text.
 */
#include "Library/LibraryTexts.hpp"

#include <chrono>
#include <cstdlib>

namespace vantle::app {

std::string formatPlayTime(std::int64_t seconds) {
    if (seconds < 1) return "\u2014";
    // The minutes left over after whole hours: 3725 seconds leave 125, hence 2, and read "1h 2m".
    // From 1 to 59 seconds the text is "0m".
    const std::int64_t minutes = (seconds % 3600) / 60;
    if (seconds >= 3600) return std::to_string(seconds / 3600) + "h " + std::to_string(minutes) + "m";
    return std::to_string(minutes) + "m";
}

std::string formatRelativeDate(WallTime date, WallTime now) {
    // The cast cuts towards zero, so a date less than a second ahead counts as past.
    const auto difference = std::chrono::duration_cast<std::chrono::seconds>(now - date).count();
    const bool past = difference >= 0;
    const std::int64_t span = past ? difference : -difference;
    if (span < 60) return "now";
    struct Unit {
        std::int64_t seconds;
        const char* singular;
        const char* plural;
        const char* lastNamed;  // named form of one unit ago, or null
        const char* nextNamed;
    };
    static constexpr Unit units[] = {
        {365LL * 86400, "year", "years", "last year", "next year"},
        {30LL * 86400, "month", "months", "last month", "next month"},
        {7LL * 86400, "week", "weeks", "last week", "next week"},
        {86400, "day", "days", "yesterday", "tomorrow"},
        {3600, "hour", "hours", nullptr, nullptr},
        {60, "minute", "minutes", nullptr, nullptr},
    };
    for (const auto& unit : units) {
        // The units run from largest to smallest, so the first that fits wins: 13 days skip year
        // and month, make one whole week and read "last week". Elapsed time decides, not the
        // calendar: 25 hours ago is "yesterday".
        if (span < unit.seconds) continue;
        const std::int64_t count = span / unit.seconds;
        if (count == 1 && unit.lastNamed) return past ? unit.lastNamed : unit.nextNamed;
        const std::string amount = std::to_string(count) + " " + (count == 1 ? unit.singular : unit.plural);
        return past ? amount + " ago" : "in " + amount;
    }
    return "now";
}

StatusPillLabel statusPillLabel(GameStatus status, bool nowPlaying) {
    // Playing now outranks the stored status.
    if (nowPlaying) return {"Now playing", true};
    switch (status) {
    case GameStatus::unplayed: return {"Unplayed", false};
    case GameStatus::started:
    case GameStatus::active:
    case GameStatus::stuck:
    case GameStatus::paused: return {"In progress", false};
    case GameStatus::finished:
    case GameStatus::dropped: return {"Played", false};
    }
    return {"Unplayed", false};
}

double lastPlayedSort(const Game& game) {
    if (!game.lastPlayedAt) return -62135596800.0;  // the year 1, far before any play
    return std::chrono::duration<double>(game.lastPlayedAt->time_since_epoch()).count();
}

}  // namespace vantle::app
