/*
 * Recognises the kinds of line found in an activity dump and extracts their numbers, names and
 * extras with regular expressions. The functions keep no state between calls, so the order in
 * which lines are tested is up to the caller. Text that does not fit gives an empty result, not an
 * error. Many functions make a cheap substring test first, so that most lines never reach a
 * pattern. `ParsedActivity` builds its extras from the same helpers.
 */
#include "DumpLines.hpp"

#include "VantleSupport/Regex.hpp"
#include "VantleSupport/Text.hpp"
#include "VantleSupport/TextScan.hpp"

namespace vantle::dumplines {
// The keys go into patterns unescaped, so they must not contain characters with a special meaning
// there. Both patterns demand "=" right after the key, which stops a key from matching as the mere
// beginning of a longer one.
std::string joinedExtraKeys() {
    std::string out;
    for (const auto key : extraKeys) {
        if (!out.empty()) out += '|';
        out += key;
    }
    return out;
}

namespace {

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

}  // namespace

// Matches only at the start of the trimmed line, so "  Display #0 (x)" gives 0 while a display
// mentioned further along gives nothing.
std::optional<int64_t> displayID(std::string_view line) {
    static const Regex pattern(R"(^Display\s+#(\d+)\b)");
    const std::string trimmed = text::trimmedHorizontal(line);
    if (!text::startsWith(trimmed, "Display")) return std::nullopt;
    const auto m = pattern.firstMatch(trimmed);
    if (!m) return std::nullopt;
    return text::parseInt64(m->groupOr(1));
}

// Needs the task number after the component; a record printed without one gives nothing. The
// camera line below yields identity "1f72345", component "com.mediatek.camera/.CameraLauncher",
// package "com.mediatek.camera" and task 12.
std::optional<ActivityRef> activityRef(std::string_view line) {
    // The component may be followed by a stray "}" before the task number: a vendor build of
    // Android 13 prints "ActivityRecord{1f72345 u0 com.mediatek.camera/.CameraLauncher} t12}".
    static const Regex pattern(R"(ActivityRecord\{(\S+)\s+(\S+)\s+([^\s}]+)\}?\s+t(-?\d+))");
    if (!contains(line, "ActivityRecord{")) return std::nullopt;
    const auto m = pattern.firstMatch(line);
    if (!m) return std::nullopt;
    ActivityRef ref;
    ref.identity = m->groupOr(1);
    ref.component = m->groupOr(3);
    // The package is the first non-empty piece before a slash; a component without any piece keeps
    // its full text.
    ref.packageName = ref.component;
    for (const auto& piece : text::split(ref.component, '/')) {
        if (!piece.empty()) {
            ref.packageName = piece;
            break;
        }
    }
    ref.taskID = text::parseInt64(m->groupOr(4));
    ref.sourceLine = std::string(line);
    return ref;
}

bool isGlobalMarker(std::string_view line) {
    return contains(line, "topResumedActivity=") || text::startsWith(text::trimmedHorizontal(line), "Resumed:") ||
           contains(line, "Resumed activities in task display areas");
}

// Looks only at the start of the trimmed line, so a task mentioned inside a record's text does not
// begin a new task.
bool isTaskHeader(std::string_view line) {
    const std::string t = text::trimmedHorizontal(line);
    return text::startsWith(t, "* Task") || text::startsWith(t, "Task{") || text::startsWith(t, "* TaskRecord") ||
           text::startsWith(t, "TaskRecord{");
}

std::optional<int64_t> taskBraceID(std::string_view line) {
    static const Regex braces(R"(Task(?:Record)?\{([^}]*)\})");
    static const Regex hashNumber(R"(#(\d+)\b)");
    static const Regex leadingNumber(R"(^(\d+)\b)");
    const auto m = braces.firstMatch(line);
    if (!m) return std::nullopt;
    const std::string inside = m->groupOr(1);
    if (inside.empty()) return std::nullopt;
    auto number = hashNumber.firstMatch(inside);
    // The number after "#" goes first because the leading word can be a hash made of digits only:
    // "Task{1234567 #12 x}" gives 12. Without a "#", "Task{12 x}" gives 12 and "Task{4f2 x}" gives
    // nothing, as the digits must end at a word boundary.
    if (!number) number = leadingNumber.firstMatch(inside);
    if (!number) return std::nullopt;
    return text::parseInt64(number->groupOr(1));
}

// Only digits are accepted, so "mTaskId=-1" gives no task number.
std::optional<int64_t> mTaskID(std::string_view line) {
    static const Regex pattern(R"(\bmTaskId=(\d+))");
    if (!contains(line, "mTaskId=")) return std::nullopt;
    const auto m = pattern.firstMatch(line);
    if (!m) return std::nullopt;
    return text::parseInt64(m->groupOr(1));
}

std::optional<std::string> resumedIdentity(std::string_view line) {
    // "topResumedActivity=" contains "ResumedActivity" and would pass the test below, so these
    // summary lines have to be ruled out first.
    if (contains(line, "topResumedActivity=") || text::startsWith(text::trimmedHorizontal(line), "Resumed:")) {
        return std::nullopt;
    }
    if (!contains(line, "ResumedActivity")) return std::nullopt;
    if (auto ref = activityRef(line)) return ref->identity;
    return std::nullopt;
}

bool isHistoryLine(std::string_view line) {
    static const Regex pattern(R"((?:Hist|Run)\s+#\d+:)");
    return contains(line, "ActivityRecord{") && pattern.contains(line);
}

// The first match in the text wins. No letter may stand directly before the key, so
// "prestate=RESUMED" is not taken, and the value must be at least two characters, beginning with a
// capital.
std::optional<std::string> activityState(std::string_view text) {
    static const Regex pattern(R"((?:^|[^A-Za-z])(?:mState|state)=([A-Z][A-Z0-9_]+))");
    if (const auto m = pattern.firstMatch(text)) return m->groupOr(1);
    return std::nullopt;
}

// The name ends at the slash: "ProcessRecord{ab12 4321:com.foo/u0a7}" gives 4321 and "com.foo". A
// process listed twice is returned twice.
std::vector<std::pair<int64_t, std::string>> processes(std::string_view text) {
    static const Regex pattern(R"(ProcessRecord\{\S+\s+(\d+):([^/\s]+))");
    std::vector<std::pair<int64_t, std::string>> out;
    if (!contains(text, "ProcessRecord{")) return out;
    for (const auto& m : pattern.allMatches(text)) {
        if (auto pid = text::parseInt64(m.groupOr(1))) out.emplace_back(*pid, m.groupOr(2));
    }
    return out;
}

std::vector<std::string> bundleBodies(std::string_view text) {
    constexpr std::string_view open = "Bundle[{";
    constexpr std::string_view close = "}]";
    std::vector<std::string> out;
    std::size_t from = 0;
    while (true) {
        const auto start = text.find(open, from);
        if (start == std::string_view::npos) break;
        const auto bodyStart = start + open.size();
        // A body ends at the first "}]" after its opening; an opening without an end stops the
        // search, and the bodies found so far are returned.
        const auto end = text.find(close, bodyStart);
        if (end == std::string_view::npos) break;
        out.emplace_back(text.substr(bodyStart, end - bodyStart));
        from = end + close.size();
    }
    return out;
}

std::map<std::string, std::string> bundleFields(std::string_view body) {
    static const Regex pattern("(?:^|,)\\s*(" + joinedExtraKeys() + ")=");
    std::map<std::string, std::string> out;
    const auto matches = pattern.allMatches(body);
    for (std::size_t i = 0; i < matches.size(); ++i) {
        const std::size_t valueStart = matches[i].offset + matches[i].length;
        // A value runs to the next known key, not to the next comma, so values may contain commas.
        // With known keys A and B, "A=x, y, B=z" gives "x, y" and "z".
        const std::size_t valueEnd = i + 1 < matches.size() ? matches[i + 1].offset : body.size();
        std::string value = text::trimmed(body.substr(valueStart, valueEnd - valueStart));
        // An empty value is skipped before the assignment, so it cannot wipe out an earlier value
        // of the same key; a later non-empty one does replace it.
        if (value.empty()) continue;
        out[matches[i].groupOr(1)] = std::move(value);
    }
    return out;
}

// Pieces that are not numbers are passed over, so no output and output without numbers both give
// an empty list.
std::vector<int64_t> pids(const std::optional<std::string>& output) {
    std::vector<int64_t> out;
    if (!output) return out;
    for (const auto& piece : text::whitespaceTokens(*output)) {
        if (auto pid = text::parseInt64(piece)) out.push_back(*pid);
    }
    return out;
}

}  // namespace vantle::dumplines

namespace vantle {

// Collects known extras from bundles first and then from lines of the form "key=value". `emplace`
// keeps the first value found, so a bundle wins over a line and an earlier bundle over a later
// one.
std::map<std::string, std::string> ParsedActivity::extras(std::string_view text) {
    static const Regex keyLine("^\\s*(" + dumplines::joinedExtraKeys() + ")=(.*)$");
    std::map<std::string, std::string> result;
    for (const auto& body : dumplines::bundleBodies(text)) {
        for (auto& [key, value] : dumplines::bundleFields(body)) result.emplace(key, value);
    }
    for (const auto& line : text::split(text, '\n')) {
        if (line.empty()) continue;
        const auto m = keyLine.firstMatch(line);
        // The match has to cover the complete line, otherwise part of it would be lost from the
        // value.
        if (!m || m->offset != 0 || m->length != line.size()) continue;
        std::string value = text::trimmedHorizontal(m->groupOr(2));
        if (value.empty()) continue;
        result.emplace(m->groupOr(1), std::move(value));
    }
    return result;
}

// Gives a pid only when the chosen list agrees on one. Repeats are fine, as merged records append
// theirs: 4321, 4321 gives 4321, while 4321, 4400 or an empty list gives nothing. Other processes'
// pids are consulted only if none belongs to the package.
std::optional<int64_t> ParsedActivity::resolvedPID() const {
    const auto& source = packagePIDs.empty() ? processPIDs : packagePIDs;
    std::optional<int64_t> only;
    for (const auto pid : source) {
        if (only && *only != pid) return std::nullopt;
        only = pid;
    }
    return only;
}

}  // namespace vantle
