/*
 * Extracts one running task from the text of an activity dump. One entry point looks for a given
 * package and reconciles the process ID with the output of pidof, while the other takes the
 * foreground record as the dump gives it. A single matching record yields a detailed observation;
 * several yield an ambiguous one with just the package, the count and an excerpt; none yields no
 * value.
 */
#include "VantleLaunch/RunningActivityParser.hpp"

#include <set>

#include "DumpLines.hpp"

namespace vantle {
namespace {

RunningTaskObservation observation(const ParsedActivity& record) {
    RunningTaskObservation o;
    o.packageName = record.packageName;
    o.component = record.component;
    // The set merges repeats: candidates 12 and 12 give task 12, while 12 and 15 disagree and
    // leave the ID unset.
    const std::set<int64_t> tasks(record.taskIDCandidates.begin(), record.taskIDCandidates.end());
    if (tasks.size() == 1) o.taskID = *tasks.begin();
    o.pid = record.resolvedPID();
    o.displayID = record.displayID;
    o.activityState = record.activityState;
    o.intentExtras = record.intentExtras;
    o.ambiguous = false;
    o.recordCount = 1;
    o.rawExcerpt = AdoptionExcerpt::truncate(record.excerpt, RunningActivityParser::excerptByteLimit);
    return o;
}

std::string firstNonEmptyLine(const std::string& excerpt) {
    std::size_t start = 0;
    // Allowing start to equal the size covers text ending in a line break. Text made up of empty
    // lines is returned unchanged.
    while (start <= excerpt.size()) {
        const auto end = excerpt.find('\n', start);
        const std::string line = excerpt.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (!line.empty()) return line;
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return excerpt;
}

}  // namespace

// Steps back over UTF-8 continuation bytes so that no character is cut in half: "aé" takes three
// bytes, and a limit of 2 gives "a". The result may therefore be shorter than the limit.
std::string AdoptionExcerpt::truncate(std::string_view text, std::size_t maxBytes) {
    if (text.size() <= maxBytes) return std::string(text);
    std::size_t cut = maxBytes;
    while (cut >= 1 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    return std::string(text.substr(0, cut));
}

// Settles the process ID between the dump and pidof. With 42 in the dump, an empty answer or 42
// alone keeps 42, while 43 or the pair 42 and 43 clears it. With none in the dump, a single answer
// is adopted and several clear the lists.
ParsedActivity RunningActivityParser::apply(const std::optional<std::string>& pidofOutput, ParsedActivity record) {
    const auto dumpPID = record.resolvedPID();
    const auto queried = dumplines::pids(pidofOutput);
    std::optional<std::vector<int64_t>> lists;
    if (dumpPID) {
        if (queried.empty() || (queried.size() == 1 && queried.front() == *dumpPID)) {
            lists = std::vector<int64_t>{*dumpPID};
        } else {
            lists = std::vector<int64_t>{};
        }
    } else if (queried.size() == 1) {
        lists = queried;
    } else if (queried.size() >= 2) {
        lists = std::vector<int64_t>{};
    }
    // An unset value leaves the record as it was, whereas an empty list erases its IDs. Both
    // fields are overwritten together so that neither keeps a conflicting ID.
    if (lists) {
        record.processPIDs = *lists;
        record.packagePIDs = *lists;
    }
    return record;
}

std::optional<RunningTaskObservation> RunningActivityParser::parse(const std::string& dumpsysActivity,
                                                                   const std::string& packageName,
                                                                   const std::optional<std::string>& pidofOutput) const {
    const auto read = readDump(dumpsysActivity);
    // These pointers refer into read, which must stay alive and unchanged while they are used.
    std::vector<const ParsedActivity*> records;
    for (const auto& record : read.activities) {
        if (record.packageName == packageName) records.push_back(&record);
    }
    if (records.empty()) return std::nullopt;
    if (records.size() == 1) return observation(apply(pidofOutput, *records.front()));

    RunningTaskObservation o;
    o.packageName = packageName;
    o.ambiguous = true;
    o.recordCount = static_cast<int64_t>(records.size());
    std::string joined;
    // One line for each record lets several fit before the joined text is cut to the limit.
    for (std::size_t i = 0; i < records.size(); ++i) {
        if (i > 0) joined += '\n';
        joined += firstNonEmptyLine(records[i]->excerpt);
    }
    o.rawExcerpt = AdoptionExcerpt::truncate(joined, excerptByteLimit);
    return o;
}

std::optional<RunningTaskObservation> RunningActivityParser::foreground(const std::string& dumpsysActivity) {
    const auto read = readDump(dumpsysActivity);
    // An unresolved foreground gives no value, even if the dump reader also supplied a record.
    if (read.foregroundUnresolved || !read.foreground) return std::nullopt;
    return observation(*read.foreground);
}

}  // namespace vantle
