/*
 * Turns the text of an activity dump into activity records and, where exactly one qualifies, the
 * foreground activity. `read` cuts the text into lines and feeds them in order to a walker, whose
 * current display, task numbers and open record decide what each line means. A history line opens
 * a record and later lines pile up in its excerpt; state, extras and pids are taken from that
 * excerpt only when the record closes. `finish` comes last: it closes the open record, merges
 * repeats, adds the top resumed activity if no record lists it, and picks the foreground.
 */
#include "VantleLaunch/ActivityDumpRead.hpp"

#include <set>
#include <utility>

#include "DumpLines.hpp"
#include "VantleSupport/Text.hpp"
#include "VantleSupport/TextScan.hpp"

namespace vantle {
namespace {

namespace dl = dumplines;

bool hasNonBlank(std::string_view line) { return !text::trimmedHorizontal(line).empty(); }

// Walks the dump's lines in order: display sections, task headers and history lines open and
// close records; everything else becomes text of the open record or is ignored.
class DumpWalker {
public:
    // The whole dump is searched up front because a history line outside a display section is
    // judged by whether such a section exists anywhere, even further down.
    explicit DumpWalker(std::string_view dump) : dumpHasDisplaySection_(dump.find("Display #") != std::string_view::npos) {}

    void consume(std::string_view line) {
        // A display heading also lifts the skipping that a global marker started, so indented
        // lines count again from here.
        if (auto display = dl::displayID(line)) {
            finishCurrent();
            displayID_ = display;
            seenGlobalMarker_ = false;
            headerTaskIDs_.clear();
            return;
        }
        const bool mentionsTopResumed = line.find("topResumedActivity=") != std::string_view::npos;
        // This test has to precede the global marker test, which matches the same text and would
        // end the display section. Here the activity is only noted, and the display and the open
        // record stay as they are. If no activity can be read from the line, it falls through and
        // does act as a global marker.
        if (displayID_ && text::startsWith(line, "    ") && mentionsTopResumed) {
            if (auto ref = dl::activityRef(line)) {
                topResumed_ = std::move(ref);
                return;
            }
        }
        // After a global marker, indented lines are skipped until the next display heading, so the
        // summary under it adds nothing to the records.
        if (dl::isGlobalMarker(line)) {
            finishCurrent();
            displayID_.reset();
            seenGlobalMarker_ = true;
            headerTaskIDs_.clear();
            if (mentionsTopResumed) {
                if (auto ref = dl::activityRef(line)) topResumed_ = std::move(ref);
            }
            return;
        }
        // Text in the first column ends the display section. Empty lines are let through, so a
        // blank line inside a record does not close it.
        if (!line.empty() && line.front() != ' ' && line.front() != '\t') {
            finishCurrent();
            displayID_.reset();
            headerTaskIDs_.clear();
            return;
        }
        if (!displayID_ && seenGlobalMarker_) return;
        if (dl::isTaskHeader(line)) {
            finishCurrent();
            headerTaskIDs_.clear();
            if (auto id = dl::taskBraceID(line)) headerTaskIDs_.push_back(*id);
            if (auto id = dl::mTaskID(line)) headerTaskIDs_.push_back(*id);
            return;
        }
        // A task number on a line of its own serves the records still to come under this task and
        // also the one already open. There is no return, so the line joins the excerpt too.
        if (auto id = dl::mTaskID(line)) {
            headerTaskIDs_.push_back(*id);
            if (current_) current_->taskIDCandidates.push_back(*id);
        }
        // `finishCurrent` reads this set when a record closes, so an entry helps records that are
        // open now or opened later.
        if (displayID_) {
            if (auto identity = dl::resumedIdentity(line)) resumedIDsByDisplay_[*displayID_].insert(*identity);
        }
        if (dl::isHistoryLine(line)) {
            if (auto ref = dl::activityRef(line)) {
                // When the dump has display sections, history lines outside them are dropped,
                // which keeps records without a display out of the result.
                if (!displayID_ && dumpHasDisplaySection_) return;
                finishCurrent();
                ParsedActivity record;
                record.identity = ref->identity;
                record.packageName = ref->packageName;
                record.component = ref->component;
                record.displayID = displayID_;
                record.excerpt = std::string(line);
                record.taskIDCandidates = headerTaskIDs_;
                if (ref->taskID) record.taskIDCandidates.push_back(*ref->taskID);
                current_ = std::move(record);
                return;
            }
        }
        // Lines are joined with a line break because the search for extras works line by line.
        if (current_ && hasNonBlank(line)) {
            current_->excerpt += '\n';
            current_->excerpt += line;
        }
    }

    ActivityDumpRead finish() {
        finishCurrent();
        auto records = dedupe(std::move(closed_));
        if (topResumed_) {
            bool listed = false;
            for (const auto& record : records) listed = listed || record.identity == topResumed_->identity;
            // The added record has nothing but its one source line to draw on, so it has no
            // display and no pids, and its state is set directly.
            if (!listed) {
                ParsedActivity record;
                record.identity = topResumed_->identity;
                record.packageName = topResumed_->packageName;
                record.component = topResumed_->component;
                record.activityState = "RESUMED";
                record.intentExtras = ParsedActivity::extras(topResumed_->sourceLine);
                record.excerpt = topResumed_->sourceLine;
                if (topResumed_->taskID) record.taskIDCandidates.push_back(*topResumed_->taskID);
                records.push_back(std::move(record));
            }
        }
        ActivityDumpRead result;
        result.activities = std::move(records);
        pickForeground(result);
        return result;
    }

private:
    // Does nothing without an open record, so each branch that ends a section can call it freely.
    void finishCurrent() {
        if (!current_) return;
        ParsedActivity record = std::move(*current_);
        current_.reset();
        record.intentExtras = ParsedActivity::extras(record.excerpt);
        if (auto state = dl::activityState(record.excerpt)) record.activityState = std::move(state);
        for (const auto& [pid, name] : dl::processes(record.excerpt)) {
            record.processPIDs.push_back(pid);
            // A process named otherwise than the package counts only as a process pid:
            // "4321:com.foo:remote/u0a7" gives 4321 with the name "com.foo:remote", which is not
            // "com.foo".
            if (name == record.packageName) record.packagePIDs.push_back(pid);
        }
        // A state printed in the record itself wins; the display's resumed list only fills a gap.
        if (!record.activityState && record.displayID) {
            const auto it = resumedIDsByDisplay_.find(*record.displayID);
            if (it != resumedIDsByDisplay_.end() && it->second.count(record.identity)) record.activityState = "RESUMED";
        }
        closed_.push_back(std::move(record));
    }

    // The same identity on two displays stays two records, for example "1f72345@0" and
    // "1f72345@2".
    static std::string key(const ParsedActivity& record) {
        return record.identity + "@" + (record.displayID ? std::to_string(*record.displayID) : std::string("none"));
    }

    // Merges records with equal keys into the first one, which keeps its place in the order.
    // Number lists are appended with their repeats, while the earlier state and earlier extras win
    // over later ones. The map holds positions, not pointers, because `out` may move its elements
    // as it grows.
    static std::vector<ParsedActivity> dedupe(std::vector<ParsedActivity> records) {
        std::vector<ParsedActivity> out;
        std::map<std::string, std::size_t> index;
        for (auto& record : records) {
            const auto [it, fresh] = index.emplace(key(record), out.size());
            if (fresh) {
                out.push_back(std::move(record));
                continue;
            }
            ParsedActivity& earlier = out[it->second];
            earlier.excerpt += '\n';
            earlier.excerpt += record.excerpt;
            auto append = [](std::vector<int64_t>& to, const std::vector<int64_t>& from) {
                to.insert(to.end(), from.begin(), from.end());
            };
            append(earlier.taskIDCandidates, record.taskIDCandidates);
            append(earlier.processPIDs, record.processPIDs);
            append(earlier.packagePIDs, record.packagePIDs);
            if (!earlier.activityState) earlier.activityState = record.activityState;
            for (auto& [k, v] : record.intentExtras) earlier.intentExtras.emplace(k, v);
        }
        return out;
    }

    // A top resumed activity decides by identity alone; without one, the state "RESUMED" decides.
    // One match becomes the foreground. Two matches, such as one identity on displays 0 and 2,
    // leave it empty and unresolved; no match without a top resumed activity leaves it empty but
    // not unresolved.
    void pickForeground(ActivityDumpRead& result) const {
        std::vector<const ParsedActivity*> candidates;
        for (const auto& record : result.activities) {
            const bool match = topResumed_ ? record.identity == topResumed_->identity
                                           : record.activityState && *record.activityState == "RESUMED";
            if (match) candidates.push_back(&record);
        }
        if (candidates.size() == 1) {
            result.foreground = *candidates.front();
            result.foregroundUnresolved = false;
        } else {
            result.foreground.reset();
            result.foregroundUnresolved = topResumed_ ? true : candidates.size() > 1;
        }
    }

    const bool dumpHasDisplaySection_;
    std::vector<ParsedActivity> closed_;
    std::optional<int64_t> displayID_;
    bool seenGlobalMarker_ = false;
    std::vector<int64_t> headerTaskIDs_;
    std::optional<ParsedActivity> current_;
    // Kept across display sections, unlike the task numbers, since it is looked up by the display
    // stored in the record.
    std::map<int64_t, std::set<std::string>> resumedIDsByDisplay_;
    std::optional<ActivityRef> topResumed_;
};

}  // namespace

ActivityDumpRead ActivityDumpRead::read(std::string_view dump) {
    DumpWalker walker(dump);
    std::size_t start = 0;
    while (true) {
        const auto end = dump.find('\n', start);
        std::string_view line = dump.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        // Dumps with Windows line ends read the same as others.
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        walker.consume(line);
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    return walker.finish();
}

}  // namespace vantle
