/*
 * Builds the user-facing text about syncing a handheld's library and keeps the time of each
 * device's last sync in the preferences. The wording functions depend only on their arguments; the
 * current time is passed in, and lastSyncedHelp gets its date phrase from relativeDate. persist
 * and load are a pair sharing one preference key: persist writes a JSON object from id to seconds,
 * and load turns it back into a map.
 */
#include "VantleLibrary/SyncNowText.hpp"

#include <charconv>
#include <cmath>

#include <nlohmann/json.hpp>

namespace vantle::SyncNowText {

std::string pullingLibrary(const std::string& deviceName) { return "Pulling library from " + deviceName + "…"; }

// An empty result means there is nothing to report.
std::string noticeMessage(const LibrarySyncReport& report, const std::string& name) {
    const auto outcome = report.outcome();
    if (outcome == LibrarySyncReport::Outcome::success) return "";
    std::string reason = report.firstFailure().value_or("the handheld didn't answer");
    // A reason worded as whole sentences already ends with its own full stop.
    if (!reason.empty() && reason.back() == '.') reason.pop_back();
    if (outcome == LibrarySyncReport::Outcome::failure)
        return "Couldn't sync " + name + " — " + reason + ". Check the connection and try again.";
    // The size test also keeps the unsigned subtraction from wrapping when there are no failures.
    // Three failures give " (+2 more)", since the first is already spelled out.
    const std::string more =
        report.failures.size() < 2 ? "" : " (+" + std::to_string(report.failures.size() - 1) + " more)";
    return "Sync of " + name + " is incomplete — " + reason + more + ". Sync again to finish.";
}

std::string lastSyncedHelp(std::int64_t gameCount, std::optional<WallTime> lastSynced, WallTime now) {
    const std::string games = std::to_string(gameCount) + " games";
    if (!lastSynced) return games + " · never synced from this PC";
    return "Last synced " + relativeDate(*lastSynced, now) + " · " + games;
}

std::string relativeDate(WallTime date, WallTime now) {
    using namespace std::chrono;
    const double seconds = duration<double>(now - date).count();
    const bool past = seconds >= 0;
    const double span = std::fabs(seconds);
    struct Unit {
        double seconds;
        const char* name;
        const char* lastOne;
        const char* nextOne;
    };
    // Must stay ordered from largest to smallest, because the loop takes the first unit that fits
    // in the span.
    static constexpr Unit units[] = {
        {365.0 * 86400, "year", "last year", "next year"}, {30.0 * 86400, "month", "last month", "next month"},
        {7.0 * 86400, "week", "last week", "next week"},    {86400, "day", "yesterday", "tomorrow"},
        {3600, "hour", nullptr, nullptr},                    {60, "minute", nullptr, nullptr},
        {1, "second", nullptr, nullptr},
    };
    if (span < 1) return "now";
    for (const auto& unit : units) {
        if (span < unit.seconds) continue;
        // The cast drops the fraction and months count as 30 days, so 364 days gives "12 months
        // ago" and 13 days gives "last week".
        const auto count = static_cast<std::int64_t>(span / unit.seconds);
        // Hours and smaller units have no such phrase, so 90 minutes falls through to "1 hour
        // ago".
        if (count == 1 && unit.lastOne) return past ? unit.lastOne : unit.nextOne;
        const std::string amount = std::to_string(count) + " " + unit.name + (count == 1 ? "" : "s");
        return past ? amount + " ago" : "in " + amount;
    }
    return "now";
}

}  // namespace vantle::SyncNowText

namespace vantle::LastSynced {

// Replaces the whole stored text, so an id left out of the map is forgotten.
void persist(Preferences& preferences, const std::map<std::int64_t, WallTime>& dates) {
    nlohmann::json object = nlohmann::json::object();
    for (const auto& [id, date] : dates) object[std::to_string(id)] = toSeconds(date);
    preferences.setText(preferenceKey, object.dump());
}

std::map<std::int64_t, WallTime> load(const Preferences& preferences) {
    std::map<std::int64_t, WallTime> dates;
    const auto stored = preferences.text(preferenceKey);
    if (!stored) return dates;
    // With exceptions turned off, malformed text yields a discarded value, which the next test
    // turns into an empty map.
    const auto object = nlohmann::json::parse(*stored, nullptr, false);
    if (object.is_discarded() || !object.is_object()) return dates;
    for (const auto& [key, value] : object.items()) {
        // One non-numeric value drops the entire map, whereas an unusable key below skips only its
        // own entry.
        if (!value.is_number()) return {};
        std::string_view digits = key;
        // from_chars rejects a leading plus sign, so one is removed here: "+7" reads as 7, while
        // "++7" is skipped.
        if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
        if (digits.empty() || digits.front() == '+') continue;
        std::int64_t id = 0;
        const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), id);
        // The end check refuses keys with trailing characters such as "12a"; the error check
        // covers non-numbers and ids beyond 64 bits.
        if (error != std::errc() || end != digits.data() + digits.size()) continue;
        dates[id] = fromSeconds(value.get<double>());
    }
    return dates;
}

}  // namespace vantle::LastSynced
