/*
 * Turns the text of an Android activity dump into one observation about a package's running task.
 * The parser walks the lines once, carrying the display and task announced by earlier header
 * lines, and makes a record from each matching history line and the lines that follow it. Records
 * with the same identity are merged, and details are reported only when exactly one record is
 * left. The other public functions are independent checks on log text, digests, sizes and package
 * names. Nothing is remembered between calls except compiled patterns.
 */
#include "VantleNativeStream/RunningActivityDump.hpp"

#include <cstdint>
#include <map>
#include <set>
#include <vector>

#include "VantleSupport/Regex.hpp"
#include "VantleSupport/Text.hpp"
#include "VantleSupport/TextScan.hpp"

namespace vantle {
namespace {

// The most lines after a history line that can belong to its record.
constexpr std::size_t maxBlockLines = 40;
// Counted in graphemes, whereas the excerpt limit used in parse is counted in bytes.
constexpr std::size_t markerCharacters = 500;

// One history entry with the display and task it was found under. It owns its strings, so it does
// not depend on the dump text staying alive. An empty optional means that the block did not show
// the value.
struct Record {
    std::optional<std::string> component;
    std::optional<int64_t> taskID;
    std::optional<int64_t> pid;
    std::optional<int64_t> displayID;
    std::optional<std::string> activityState;
    std::map<std::string, std::string> intentExtras;
    std::string excerpt;
};

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

bool isDigit(char c) { return c >= '0' && c <= '9'; }

bool isLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Lines at every line feed, empty ones kept; a carriage return before the line feed (a dump read
// through a terminal) belongs to the line end.
std::vector<std::string_view> linesKeepingEmpty(std::string_view text) {
    // The views point into `text`, which must outlive them. "a\r\n\nb" gives "a", "" and "b", and
    // a text that ends in a line feed gives a last empty line.
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    while (true) {
        std::size_t end = text.find('\n', start);
        std::string_view line = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
        lines.push_back(line);
        if (end == std::string_view::npos) return lines;
        start = end + 1;
    }
}

// A line that opens a task ("* Task{…}", or "* TaskRecord{…}" before Android 10). Lines that only
// mention a task inside a record ("rootOfTask=true task=Task{…}") or in a summary
// ("topDisplayFocusedRootTask=Task{…}") are not headers.
bool isTaskHeader(std::string_view line) {
    std::string trimmed = text::trimmedHorizontal(line);
    // The bullet is optional, so "* Task{" and a bare "Task{" both count once the indentation is
    // gone.
    if (trimmed.starts_with("* ")) trimmed.erase(0, 2);
    return trimmed.starts_with("Task{") || trimmed.starts_with("TaskRecord{");
}

// An empty line does not count as unindented, so a blank line inside a section neither ends a
// block nor clears the display.
bool isUnindented(std::string_view line) { return !line.empty() && line.front() != ' ' && line.front() != '\t'; }

// The number after the first occurrence of `label`: anything that is not a digit is skipped first.
std::optional<int64_t> labeledInt(std::string_view text, std::string_view label) {
    std::size_t at = text.find(label);
    if (at == std::string_view::npos) return std::nullopt;
    std::size_t i = at + label.size();
    while (i < text.size() && !isDigit(text[i])) ++i;
    std::size_t start = i;
    while (i < text.size() && isDigit(text[i])) ++i;
    if (i == start) return std::nullopt;
    return text::parseInt64(text.substr(start, i - start));
}

// The label must open the trimmed line, so a line that mentions a display further along does not
// start a new display section.
std::optional<int64_t> displayLineNumber(std::string_view line) {
    std::string trimmed = text::trimmedHorizontal(line);
    if (!text::startsWith(trimmed, "Display #")) return std::nullopt;
    return labeledInt(trimmed, "Display #");
}

std::optional<int64_t> numberOfFirstMatch(const Regex& pattern, std::string_view line) {
    auto match = pattern.firstMatch(line);
    if (!match) return std::nullopt;
    std::string digits;
    // The digits of the whole match are joined, so a pattern passed here must cover a single run
    // of digits: " t12" gives 12, but a match with two numbers would run them together.
    for (char c : match->whole())
        if (isDigit(c)) digits.push_back(c);
    if (digits.empty()) return std::nullopt;
    return text::parseInt64(digits);
}

// Meant for task headers, where "Task{1a2b #12" gives 12. A history line also has a number after
// "#", but that one is its position in the history.
std::optional<int64_t> hashID(std::string_view line) {
    static const Regex pattern(R"(#(\d+))");
    return numberOfFirstMatch(pattern, line);
}

// The space before the "t" keeps a word that merely ends in "t" and digits from matching.
std::optional<int64_t> recordTaskID(std::string_view line) {
    static const Regex pattern(R"( t(\d+))");
    return numberOfFirstMatch(pattern, line);
}

// Shared by the test that starts a record and the test that ends a block, so both agree on what a
// history line is. It is compiled once, at first use.
const Regex& historyPattern() {
    static const Regex pattern(R"(Hist\s+#\d+:)");
    return pattern;
}

bool isPackageHistRecord(std::string_view line, std::string_view packageName) {
    if (!contains(line, "ActivityRecord{")) return false;
    // The slash closes the package name: "com.example" does not match a line with
    // "com.example.two/.Main".
    if (!contains(line, std::string(packageName) + "/")) return false;
    if (!historyPattern().contains(line)) return false;
    if (contains(line, "topResumedActivity")) return false;
    return !text::startsWith(text::trimmedHorizontal(line), "Resumed:");
}

// A history line of any package ends the block, not just one of the package sought. Otherwise the
// process or state of the next activity would be read into this record.
bool endsBlock(std::string_view line) {
    return displayLineNumber(line).has_value() || isUnindented(line) || isTaskHeader(line) ||
           (contains(line, "ActivityRecord{") && historyPattern().contains(line));
}

std::size_t spanEnd(const std::vector<std::string_view>& lines, std::size_t from) {
    if (from >= lines.size()) return from;
    for (std::size_t i = from; i < lines.size() && i < from + maxBlockLines; ++i)
        if (endsBlock(lines[i])) return i;
    return std::min(from + maxBlockLines, lines.size());
}

// "package/activity" as the history line prints it. Some vendors close the activity reference
// before the task ("…/.CameraLauncher} t12}"); that brace is not part of the name.
std::optional<std::string> componentName(std::string_view line) {
    static const Regex pattern(R"(u\d+\s+(\S+)\s+t\d+)");
    auto match = pattern.firstMatch(line);
    if (!match) return std::nullopt;
    // For "u0 com.example/.Main t12" the tokens are "u0", "com.example/.Main" and "t12", so the
    // name is the second.
    auto pieces = text::whitespaceTokens(match->whole());
    if (pieces.size() < 2) return std::nullopt;
    std::string name = pieces[1];
    if (name.size() > 1 && name.back() == '}') name.pop_back();
    return name;
}

std::optional<int64_t> processPID(std::string_view line) {
    static const Regex pattern(R"(ProcessRecord\{[^ ]+\s+(\d+):)");
    auto match = pattern.firstMatch(line);
    if (!match) return std::nullopt;
    std::string rest = match->whole();
    // The pattern ends in a colon, so rfind always finds one. "ProcessRecord{1a2b 4321:" loses it,
    // and the last token is then "4321".
    rest.erase(rest.rfind(':'));
    auto pieces = text::whitespaceTokens(rest);
    if (!pieces.empty())
        if (auto pid = text::parseInt64(pieces.back())) return pid;
    std::string digits;
    for (char c : rest)
        if (isDigit(c)) digits.push_back(c);
    if (digits.empty()) return std::nullopt;
    return text::parseInt64(digits);
}

// The first occurrence of the marker decides. With `needsNonLetterBefore`, a longer word that ends
// in the marker is refused. The value runs over letters and underscores, so "state=RESUMED
// visible" gives "RESUMED".
std::optional<std::string> stateAfter(std::string_view line, std::string_view marker, bool needsNonLetterBefore) {
    std::size_t at = line.find(marker);
    if (at == std::string_view::npos) return std::nullopt;
    if (needsNonLetterBefore && at > 0 && isLetter(line[at - 1])) return std::nullopt;
    std::size_t i = at + marker.size();
    std::size_t start = i;
    while (i < line.size() && (isLetter(line[i]) || line[i] == '_')) ++i;
    if (i == start) return std::nullopt;
    return std::string(line.substr(start, i - start));
}

std::optional<std::string> activityState(std::string_view line) {
    // When a line has both spellings, "mState=" wins.
    if (auto state = stateAfter(line, "mState=", false)) return state;
    return stateAfter(line, "state=", true);
}

std::map<std::string, std::string> intentExtras(std::string_view line) {
    std::map<std::string, std::string> extras;
    std::size_t open = line.find("Bundle[{");
    if (open == std::string_view::npos) return extras;
    // 8 is the length of "Bundle[{". The body of "Bundle[{a=1, b=2}]" is therefore "a=1, b=2".
    std::size_t bodyStart = open + 8;
    std::size_t close = line.find("}]", bodyStart);
    if (close == std::string_view::npos) return extras;
    for (const std::string& piece : text::split(line.substr(bodyStart, close - bodyStart), ',')) {
        std::string trimmed = text::trimmedHorizontal(piece);
        // The split is at the first equals sign, so "q=x=y" gives the key "q" and the value "x=y".
        // Pieces with no equals sign or no key are dropped, and a repeated key keeps its last
        // value.
        std::size_t equals = trimmed.find('=');
        if (equals == std::string::npos || equals == 0) continue;
        extras[trimmed.substr(0, equals)] = trimmed.substr(equals + 1);
    }
    return extras;
}

// Identity is display, task, component and process; state, extras and excerpt do not count. A
// missing number is written as -1, so a record without a process has a key such as
// "0|12|com.example/.Main|-1".
std::string recordKey(const Record& record) {
    auto number = [](const std::optional<int64_t>& value) { return std::to_string(value.value_or(-1)); };
    return number(record.displayID) + "|" + number(record.taskID) + "|" + record.component.value_or("") + "|" +
           number(record.pid);
}

// Keeps the first record for each key and preserves the order of the dump. The key is built before
// the record is moved.
std::vector<Record> dedupe(std::vector<Record> records) {
    std::set<std::string> seen;
    std::vector<Record> kept;
    for (Record& record : records)
        if (seen.insert(recordKey(record)).second) kept.push_back(std::move(record));
    return kept;
}

// The longest prefix of at most `limit` bytes that ends on a whole UTF-8 character.
std::string truncated(std::string_view text, std::size_t limit) {
    if (text.size() <= limit) return std::string(text);
    // text[end] is the first byte to be dropped. While it is a continuation byte, the cut would
    // split a character, so it moves back. With limit 4 and "abc" followed by a three-byte
    // character, the cut moves from 4 to 3.
    std::size_t end = limit;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    return std::string(text.substr(0, end));
}

std::optional<int64_t> singlePID(std::string_view output) {
    std::vector<int64_t> values;
    for (const std::string& token : text::whitespaceTokens(output))
        for (const std::string& piece : text::split(token, ','))
            if (!piece.empty())
                if (auto value = text::parseInt64(piece)) values.push_back(*value);
    // Several processes give no answer, because nothing here tells which one belongs to the
    // record. Pieces that are not numbers are ignored.
    if (values.size() != 1) return std::nullopt;
    return values.front();
}

std::vector<Record> extract(std::string_view dumpsys, std::string_view packageName) {
    std::vector<std::string_view> lines = linesKeepingEmpty(dumpsys);
    std::vector<Record> records;
    std::optional<int64_t> display;
    std::optional<int64_t> task;
    std::size_t i = 0;
    while (i < lines.size()) {
        std::string_view line = lines[i];
        // Tested before the indentation check, because a display header may itself start at the
        // first column and would otherwise clear the display it announces. A new display also
        // drops the task of the previous one.
        if (auto number = displayLineNumber(line)) {
            display = number;
            task.reset();
            ++i;
            continue;
        }
        // Text at the first column starts another section, so later records must not inherit this
        // display or task.
        if (isUnindented(line)) {
            display.reset();
            task.reset();
            ++i;
            continue;
        }
        if (isTaskHeader(line))
            if (auto number = hashID(line)) task = number;
        // Comes after the header check, so an explicit "mTaskId=" wins. Lines inside a record's
        // block are skipped by the jump at the end of the loop and never reach this point.
        if (auto number = labeledInt(line, "mTaskId=")) task = number;
        // Records outside a display section are ignored, which is also what makes it valid to
        // dereference `display` below.
        if (!display || !isPackageHistRecord(line, packageName)) {
            ++i;
            continue;
        }
        // The search starts one line later because the history line would end its own block.
        std::size_t end = spanEnd(lines, i + 1);
        Record record;
        // The task number on the history line is used only when no enclosing header or "mTaskId="
        // supplied one.
        record.taskID = task ? task : recordTaskID(line);
        record.component = componentName(line);
        record.displayID = display;
        bool extrasFound = false;
        // Starts at the history line itself. For each value, the first line that supplies it wins.
        for (std::size_t j = i; j < end; ++j) {
            if (!record.pid) record.pid = processPID(lines[j]);
            if (!record.activityState) record.activityState = activityState(lines[j]);
            if (!extrasFound) {
                record.intentExtras = intentExtras(lines[j]);
                extrasFound = !record.intentExtras.empty();
            }
        }
        // Without an explicit state, a "Resumed:" line in the block that names the same component
        // is enough to call it resumed.
        if (!record.activityState && record.component) {
            for (std::size_t j = i; j < end; ++j) {
                std::string trimmed = text::trimmedHorizontal(lines[j]);
                if (text::startsWith(trimmed, "Resumed:") && contains(trimmed, *record.component)) {
                    record.activityState = "RESUMED";
                    break;
                }
            }
        }
        // The display header lies outside the block, so the excerpt states the number again.
        record.excerpt = "Display #";
        record.excerpt += std::to_string(*display);
        for (std::size_t j = i; j < end; ++j) record.excerpt.append("\n").append(lines[j]);
        records.push_back(std::move(record));
        // Continues at the ending line, not after it, because that line may be the next record or
        // a header. `end` is at least i + 1, so the loop always advances.
        i = end;
    }
    return records;
}

}  // namespace

// Gives nothing when the dump has no record for the package. `pidofOutput` is consulted only when
// a single record lacks a process number.
std::optional<RunningTaskObservation> RunningActivityDump::parse(std::string_view dumpsys,
                                                                 std::string_view packageName,
                                                                 const std::optional<std::string>& pidofOutput) {
    std::vector<Record> records = dedupe(extract(dumpsys, packageName));
    if (records.empty()) return std::nullopt;
    std::string joined;
    for (std::size_t i = 0; i < records.size(); ++i) {
        if (i > 0) joined += "\n";
        joined += records[i].excerpt;
    }
    RunningTaskObservation observation;
    observation.packageName = std::string(packageName);
    observation.rawExcerpt = truncated(joined, excerptLimit);
    observation.recordCount = static_cast<int64_t>(records.size());
    if (records.size() > 1) {
        // No single record can be chosen, so the caller gets just the package, the excerpt and the
        // count.
        observation.ambiguous = true;
        return observation;
    }
    Record& record = records.front();
    observation.component = record.component;
    observation.taskID = record.taskID;
    observation.pid = record.pid;
    if (!observation.pid && pidofOutput) observation.pid = singlePID(*pidofOutput);
    observation.displayID = record.displayID;
    observation.activityState = record.activityState;
    observation.intentExtras = std::move(record.intentExtras);
    return observation;
}

std::optional<ProgressMarker> RunningActivityDump::contentLoadMarker(std::string_view logText) {
    // Later matches replace earlier ones, so the marker reports the latest load. The comparison
    // ignores case, but the marker keeps the line as logged.
    std::optional<std::string_view> last;
    for (std::string_view line : linesKeepingEmpty(logText))
        if (!line.empty() && contains(text::lowercased(line), "loading content")) last = line;
    if (!last) return std::nullopt;
    return ProgressMarker{"logcat.contentLoad", text::prefixGraphemes(*last, markerCharacters)};
}

std::optional<std::string> RunningActivityDump::sha256Hex(std::string_view text) {
    // The digits may stand anywhere in the text, so a digest followed by a file name works. The
    // result is in lower case whatever the input used.
    static const Regex pattern("[0-9a-fA-F]{64}");
    auto match = pattern.firstMatch(text);
    if (!match) return std::nullopt;
    return text::lowercased(match->whole());
}

bool RunningActivityDump::isGameAspectSize(std::string_view size) {
    std::size_t x = size.find('x');
    if (x == std::string_view::npos) return false;
    std::string_view width = size.substr(0, x);
    std::string_view rest = size.substr(x + 1);
    if (width.empty() || rest.empty()) return false;
    auto widthValue = text::parseInt64(width);
    if (!widthValue || *widthValue < 1) return false;
    // Whatever follows a slash is ignored: "1920x1080/320" is read as 1920 by 1080. Without a
    // slash, find returns npos and the whole rest is the height. Both numbers must be positive;
    // their ratio is not examined.
    std::string_view height = rest.substr(0, rest.find('/'));
    if (height.empty()) return false;
    auto heightValue = text::parseInt64(height);
    return heightValue && *heightValue > 0;
}

// Checks characters only: spaces, quotes, slashes and shell operators are refused, but the placing
// of the dots is not examined.
bool RunningActivityDump::isSafePackageName(std::string_view name) {
    if (name.empty()) return false;
    for (char c : name)
        if (!(isLetter(c) || isDigit(c) || c == '.' || c == '_')) return false;
    return true;
}

}  // namespace vantle
