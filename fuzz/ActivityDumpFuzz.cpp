// The reader of "dumpsys activity activities" and the observations made from it.

#include <optional>
#include <string>
#include <vector>

#include "FuzzSupport.hpp"
#include "VantleLaunch/ActivityDumpRead.hpp"
#include "VantleLaunch/RunningActivityParser.hpp"

// Treats the input as one dump, reads it into activities, and feeds each of them to the process id
// matching. The raw text then goes through the one-call readers as well, and the checks cover the
// foreground pick and the size limits on excerpts.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string dump(vantle::fuzz::text(data, size));
    const auto read = vantle::ActivityDumpRead::read(dump);
    if (read.foreground) {
        vantle::fuzz::require(!read.foregroundUnresolved, "a foreground pick is not also unresolved");
    }
    for (const auto& activity : read.activities) {
        (void)activity.resolvedPID();
        // No pidof output, one process id, and two ids with a trailing line feed.
        for (const auto& pidof : {std::optional<std::string>(), std::optional<std::string>("4242"),
                                  std::optional<std::string>("12 34\n")}) {
            (void)vantle::RunningActivityParser::apply(pidof, activity);
        }
    }
    (void)vantle::ParsedActivity::extras(dump);

    // Each of these reads the whole dump again: a few calls keep a run short.
    const vantle::RunningActivityParser parser;
    (void)vantle::RunningActivityParser::foreground(dump);
    std::vector<std::string> packages = {"com.retroarch.aarch64"};
    // A package found in the dump itself gives parse something to match even when the fixed name
    // does not occur.
    if (!read.activities.empty()) packages.push_back(read.activities.front().packageName);
    for (const std::string& package : packages) {
        if (const auto seen = parser.parse(dump, package, std::string("4242"))) {
            vantle::fuzz::require(seen->rawExcerpt.size() <= vantle::RunningActivityParser::excerptByteLimit,
                                  "the excerpt is cut to its limit");
        }
    }
    // Limit 0 allows only an empty result, 1 and 7 leave hardly any room, and 2048 lets short
    // dumps fit whole.
    for (std::size_t limit : {std::size_t{0}, std::size_t{1}, std::size_t{7}, std::size_t{2048}}) {
        const std::string cut = vantle::AdoptionExcerpt::truncate(dump, limit);
        vantle::fuzz::require(cut.size() <= limit, "a truncated excerpt fits its limit");
    }
    return 0;
}
