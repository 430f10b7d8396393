#include "VantleADB/ADBOutputParser.hpp"

#include <arpa/inet.h>

#include <array>
#include <charconv>
#include <cmath>
#include <ctime>

#include "VantleSupport/Text.hpp"
#include "VantleSupport/TextScan.hpp"

namespace vantle {

namespace {

using TimePoint = ADBOutputParser::TimePoint;

struct Token {
    std::string_view text;
    std::size_t start = 0;
};

std::vector<Token> tokensOf(std::string_view line, std::string_view separators) {
    std::vector<Token> tokens;
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && separators.find(line[i]) != std::string_view::npos) ++i;
        if (i >= line.size()) break;
        const std::size_t start = i;
        while (i < line.size() && separators.find(line[i]) == std::string_view::npos) ++i;
        tokens.push_back(Token{line.substr(start, i - start), start});
    }
    return tokens;
}

std::vector<std::string_view> pieces(std::string_view line, std::string_view separators) {
    std::vector<std::string_view> out;
    for (const auto& t : tokensOf(line, separators)) out.push_back(t.text);
    return out;
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

bool allDigits(std::string_view s) {
    for (const char c : s)
        if (!isDigit(c)) return false;
    return true;
}

std::optional<double> readDouble(std::string_view text) {
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
        if (!text.empty() && (text.front() == '-' || text.front() == '+')) return std::nullopt;
    }
    if (text.empty()) return std::nullopt;
    double value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// Seconds since 1970 as a time point; nothing for what the system clock cannot hold (about the
// years 1678 to 2262) or for infinities and NaN.
std::optional<TimePoint> fromEpochSeconds(double seconds) {
    if (!std::isfinite(seconds) || std::fabs(seconds) > 9.0e9) return std::nullopt;
    return TimePoint(std::chrono::duration_cast<TimePoint::duration>(std::chrono::duration<double>(seconds)));
}

// Whole seconds since 1970 as a time point; a moment before or after what the clock's time points
// hold (about the years 1678 and 2262) reads as the clock's earliest or latest time.
TimePoint clampedTimePoint(std::time_t value) {
    using std::chrono::duration_cast;
    static const auto latest = duration_cast<std::chrono::seconds>(TimePoint::max().time_since_epoch()).count();
    static const auto earliest = duration_cast<std::chrono::seconds>(TimePoint::min().time_since_epoch()).count();
    if (value >= latest) return TimePoint::max();
    if (value <= earliest) return TimePoint::min();
    return TimePoint(duration_cast<TimePoint::duration>(std::chrono::seconds(value)));
}

bool isLeap(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int daysInMonth(int year, int month) {
    static constexpr std::array<int, 12> days{31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && isLeap(year) ? 29 : days[static_cast<std::size_t>(month - 1)];
}

// A wall-clock time in the PC's time zone, strictly checked (no "Feb 30", no "24:00").
std::optional<TimePoint> localTime(int year, int month, int day, int hour, int minute) {
    if (month < 1 || month > 12 || day < 1 || day > daysInMonth(year, month)) return std::nullopt;
    if (hour < 0 || hour > 23 || minute < 0 || minute > 59) return std::nullopt;
    std::tm t{};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_isdst = -1;
    const std::time_t value = std::mktime(&t);
    if (value == static_cast<std::time_t>(-1) && !(t.tm_year == 69 && t.tm_mon == 11 && t.tm_mday == 31)) return std::nullopt;
    return clampedTimePoint(value);
}

int currentLocalYear(TimePoint now) {
    const std::time_t t = std::chrono::system_clock::to_time_t(now);
    std::tm local{};
    localtime_r(&t, &local);
    return local.tm_year + 1900;
}

constexpr std::array<std::string_view, 12> monthNames{"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                      "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

int monthIndex(std::string_view token) {
    for (std::size_t i = 0; i < monthNames.size(); ++i)
        if (monthNames[i] == token) return static_cast<int>(i) + 1;
    return 0;
}

bool isISODate(std::string_view t) {
    if (t.size() != 10 || t[4] != '-' || t[7] != '-') return false;
    return allDigits(t.substr(0, 4)) && allDigits(t.substr(5, 2)) && allDigits(t.substr(8, 2));
}

bool isClockTime(std::string_view t) {
    return t.size() == 5 && t[2] == ':' && allDigits(t.substr(0, 2)) && allDigits(t.substr(3, 2));
}

bool isYearNumber(std::string_view t) { return t.size() == 4 && allDigits(t); }

std::optional<int> dayNumber(std::string_view t) {
    const auto v = ADBOutputParser::readInteger(t);
    if (!v || *v < 1 || *v > 31) return std::nullopt;
    return static_cast<int>(*v);
}

int number(std::string_view digits) {
    int v = 0;
    std::from_chars(digits.data(), digits.data() + digits.size(), v);
    return v;
}

std::optional<TimePoint> isoDate(std::string_view date, std::string_view time) {
    return localTime(number(date.substr(0, 4)), number(date.substr(5, 2)), number(date.substr(8, 2)),
                     number(time.substr(0, 2)), number(time.substr(3, 2)));
}

// "Mar 7 09:15" (this year, or last year when that would lie more than a day ahead) or "Mar 7 2021".
std::optional<TimePoint> gnuDate(int month, int day, std::string_view tail, TimePoint now) {
    if (isClockTime(tail)) {
        const int year = currentLocalYear(now);
        const int hour = number(tail.substr(0, 2)), minute = number(tail.substr(3, 2));
        const auto date = localTime(year, month, day, hour, minute);
        if (!date) return std::nullopt;
        if (*date - now <= std::chrono::seconds(86'400)) return date;
        // One calendar year back; a 29 February lands on the 28th.
        const int lastYear = year - 1;
        return localTime(lastYear, month, std::min(day, daysInMonth(lastYear, month)), hour, minute);
    }
    return localTime(number(tail), month, day, 0, 0);
}

bool isFileTypeLetter(char c) { return std::string_view("bcdlps-").find(c) != std::string_view::npos; }

// toybox prints ten characters; GNU ls (found on some handhelds, e.g. under Termux) adds an
// eleventh for an SELinux context (".") or an access-control list ("+"), which is still a file.
bool isPermissionField(std::string_view t) {
    if (t.size() != 10 && !(t.size() == 11 && std::string_view(".+@").find(t[10]) != std::string_view::npos))
        return false;
    return isFileTypeLetter(t[0]);
}

// adb's state words: the three we act on and the others a handheld can be listed in.
bool isADBStateWord(std::string_view lowered) {
    static constexpr std::array<std::string_view, 14> words{
        "device",     "unauthorized", "offline", "authorizing", "connecting", "recovery", "rescue",
        "sideload",   "bootloader",   "host",    "unknown",     "detached",   "no",       "fastbootd"};
    for (const auto w : words)
        if (w == lowered) return true;
    return false;
}

// adb's state for a USB handheld this PC does not let it open is a phrase, not a word: "no
// permissions", then the reason in brackets and where to read more ("no permissions (user in
// plugdev group; are your udev rules wrong?); see [http://developer.android.com/tools/device.html]",
// or "no permissions; see […]" when adb found no reason).
bool isNoPermissions(std::string_view first, std::string_view second) {
    return text::asciiLowercased(first) == "no" && text::asciiLowercased(second).rfind("permissions", 0) == 0;
}

}  // namespace

std::string adbNormalizedOutput(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
        out.push_back(text[i]);
    }
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
}

std::vector<std::string_view> ADBOutputParser::lines(std::string_view text) {
    std::vector<std::string_view> out;
    std::size_t start = 0, i = 0;
    while (i < text.size()) {
        const char c = text[i];
        std::size_t breakLength = 0;
        if (c == '\n' || c == '\v' || c == '\f' || c == '\r') {
            breakLength = 1;
        } else if (c == '\xC2' && i + 1 < text.size() && text[i + 1] == '\x85') {
            breakLength = 2;
        } else if (c == '\xE2' && i + 2 < text.size() && text[i + 1] == '\x80' &&
                   (text[i + 2] == '\xA8' || text[i + 2] == '\xA9')) {
            breakLength = 3;
        }
        if (breakLength == 0) {
            ++i;
            continue;
        }
        out.push_back(text.substr(start, i - start));
        i += breakLength;
        start = i;
    }
    out.push_back(text.substr(start));
    return out;
}

std::optional<std::int64_t> ADBOutputParser::readInteger(std::string_view text) {
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
        if (!text.empty() && text.front() == '-') return std::nullopt;
    }
    if (text.empty()) return std::nullopt;
    std::int64_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    return value;
}

std::vector<ADBDeviceState> ADBOutputParser::parseDevices(std::string_view output) {
    std::vector<ADBDeviceState> devices;
    for (const auto line : lines(output)) {
        std::string_view serial, state;
        if (const auto tab = line.find('\t'); tab != std::string_view::npos) {
            // adb writes "<serial>\t<state>"; the serial itself may hold spaces (an mDNS instance
            // such as "adb-4c753791-lL2him (2)._adb-tls-connect._tcp").
            const auto serialTokens = tokensOf(line.substr(0, tab), " \r");
            const auto stateTokens = tokensOf(line.substr(tab + 1), " \t\r");
            if (serialTokens.empty() || stateTokens.empty()) continue;
            serial = line.substr(serialTokens.front().start,
                                 serialTokens.back().start + serialTokens.back().text.size() - serialTokens.front().start);
            state = stateTokens.front().text;
            if (stateTokens.size() > 1 && isNoPermissions(state, stateTokens[1].text)) state = "no permissions";
        } else {
            // Space-separated (`adb devices -l`, or a tab turned into spaces): the state follows
            // the serial. Only an mDNS service serial ("<instance>._adb-tls-connect._tcp") can
            // hold spaces, so a later state word counts only right after such a piece.
            const auto tokens = tokensOf(line, " \r");
            if (tokens.size() < 2) continue;
            std::size_t stateIndex = 1;
            if (!isADBStateWord(text::asciiLowercased(tokens[1].text))) {
                stateIndex = 0;
                for (std::size_t i = 2; i < tokens.size(); ++i)
                    if (text::endsWith(tokens[i - 1].text, "._tcp") && isADBStateWord(text::asciiLowercased(tokens[i].text))) {
                        stateIndex = i;
                        break;
                    }
                if (stateIndex == 0) continue;
            }
            const auto& last = tokens[stateIndex - 1];
            serial = line.substr(tokens.front().start, last.start + last.text.size() - tokens.front().start);
            state = tokens[stateIndex].text;
            if (stateIndex + 1 < tokens.size() && isNoPermissions(state, tokens[stateIndex + 1].text))
                state = "no permissions";
        }
        if (const auto status = adbDeviceStatusFromStoredText(text::asciiLowercased(state))) {
            ADBDeviceState entry{std::string(serial), *status};
            // `adb devices -l` ends the line with the connection's number.
            const auto rest = line.substr(serial.data() + serial.size() - line.data());
            for (const auto& token : tokensOf(rest, " \t\r")) {
                if (token.text.substr(0, 13) == "transport_id:") entry.transportID = readInteger(token.text.substr(13));
            }
            devices.push_back(std::move(entry));
        }
    }
    return devices;
}

std::vector<ADBServiceEndpoint> ADBOutputParser::parseMDNSServices(std::string_view output) {
    std::vector<ADBServiceEndpoint> endpoints;
    for (const auto line : lines(output)) {
        // adb writes "<instance>\t<type>\t<address>:<port>"; an instance name may hold spaces, so a
        // line with tabs is cut at tabs only.
        std::vector<std::string_view> parts;
        if (line.find('\t') != std::string_view::npos) {
            for (const auto field : pieces(line, "\t")) {
                const auto inner = tokensOf(field, " \r");
                if (inner.empty()) continue;
                parts.push_back(field.substr(inner.front().start,
                                             inner.back().start + inner.back().text.size() - inner.front().start));
            }
        } else {
            parts = pieces(line, " \t\r");
        }
        if (parts.size() < 2) continue;
        std::optional<std::string> kind, host;
        std::optional<int> port;
        for (const auto piece : parts) {
            if (piece.find("_adb-tls-connect") != std::string_view::npos) {
                kind = "connect";
            } else if (piece.find("_adb-tls-pairing") != std::string_view::npos) {
                kind = "pairing";
            } else if (const auto colon = piece.rfind(':'); colon != std::string_view::npos) {
                const auto value = readInteger(piece.substr(colon + 1));
                if (value && colon > 0 && *value >= INT32_MIN && *value <= INT32_MAX) {
                    host = std::string(piece.substr(0, colon));
                    port = static_cast<int>(*value);
                }
            }
        }
        if (kind && host && port) endpoints.push_back(ADBServiceEndpoint{std::string(parts.front()), *kind, *host, *port});
    }
    return endpoints;
}

std::vector<std::string> ADBOutputParser::parsePackages(std::string_view output) {
    std::vector<std::string> packages;
    for (const auto raw : lines(output)) {
        std::string_view line = text::trimmedHorizontalView(raw);
        if (line.empty()) continue;
        constexpr std::string_view prefix = "package:";
        if (line.substr(0, prefix.size()) == prefix) line.remove_prefix(prefix.size());
        packages.emplace_back(line);
    }
    return packages;
}

std::vector<RemoteFile> ADBOutputParser::parseLS(std::string_view output, std::string_view directory, TimePoint now) {
    std::vector<RemoteFile> files;
    for (const auto raw : lines(output)) {
        std::string line;
        line.reserve(raw.size());
        for (const char c : raw)
            if (c != '\r') line.push_back(c);
        auto file = parseLSLine(line, directory, now);
        if (file && file->name != "." && file->name != "..") files.push_back(std::move(*file));
    }
    return files;
}

namespace {

// The fields of one long-listing line that every listing form shares; `rest` runs from the first
// character of the name to the end of the line.
struct ListingFields {
    char type = '-';
    std::int64_t sizeBytes = 0;
    std::optional<TimePoint> date;
    std::string_view rest;
};

std::optional<ListingFields> listingFields(std::string_view line, TimePoint now) {
    const auto tokens = tokensOf(line, " \t");
    if (tokens.size() < 8) return std::nullopt;
    const std::string_view permissions = tokens[0].text;
    if (!isPermissionField(permissions)) return std::nullopt;

    std::size_t dateIndex = 0, nameIndex = 0;
    std::optional<TimePoint> date;
    for (std::size_t i = 1; i < tokens.size(); ++i) {
        const std::size_t following = tokens.size() - 1 - i;
        if (following >= 2 && isISODate(tokens[i].text) && isClockTime(tokens[i + 1].text)) {
            dateIndex = i;
            nameIndex = i + 2;
            date = isoDate(tokens[i].text, tokens[i + 1].text);
            break;
        }
        if (following >= 3) {
            const int month = monthIndex(tokens[i].text);
            const auto day = dayNumber(tokens[i + 1].text);
            const auto tail = tokens[i + 2].text;
            if (month > 0 && day && (isClockTime(tail) || isYearNumber(tail))) {
                dateIndex = i;
                nameIndex = i + 3;
                date = gnuDate(month, *day, tail, now);
                break;
            }
        }
    }
    if (dateIndex <= 1) return std::nullopt;

    // ls writes one separator between the date and the name, so a name that itself begins with
    // spaces keeps them.
    const auto& lastDateToken = tokens[nameIndex - 1];
    ListingFields fields;
    fields.type = permissions[0];
    fields.sizeBytes = ADBOutputParser::readInteger(tokens[dateIndex - 1].text).value_or(0);
    fields.date = date;
    fields.rest = line.substr(lastDateToken.start + lastDateToken.text.size() + 1);
    return fields;
}

RemoteFile listedFile(std::string name, std::string_view directory, const ListingFields& fields) {
    RemoteFile file;
    file.name = std::move(name);
    if (file.name.front() == '/')
        file.path = file.name;
    else if (!directory.empty() && directory.back() == '/')
        file.path = std::string(directory) + file.name;
    else
        file.path = std::string(directory) + "/" + file.name;
    file.isDirectory = fields.type == 'd';
    file.sizeBytes = fields.sizeBytes;
    file.modifiedAt = fields.date;
    return file;
}

constexpr std::string_view linkArrow = " -> ";
constexpr std::string_view replacementCharacter = "\xEF\xBF\xBD";

// Whether the lines after a link's line carry the rest of its target: ls prints a link's target
// unescaped, so a target holding line breaks runs on over further lines, and a link's size is the
// length of its target in bytes. The number of following lines that belong to the target, or 0
// when the target ends on the link's own line or its length cannot be matched exactly (text
// decoding replaced some of its bytes).
std::size_t targetContinuationLines(std::string_view sameLineTarget, std::int64_t size,
                                    const std::vector<std::string_view>& lines, std::size_t next) {
    if (size <= 0 || sameLineTarget.find(replacementCharacter) != std::string_view::npos) return 0;
    const auto expected = static_cast<std::uint64_t>(size);
    std::uint64_t length = sameLineTarget.size();
    std::size_t taken = 0;
    while (length < expected && next + taken < lines.size()) {
        const std::string_view more = lines[next + taken];
        if (more.find(replacementCharacter) != std::string_view::npos) return 0;
        length += 1 + more.size();
        ++taken;
    }
    return length == expected ? taken : 0;
}

}  // namespace

std::optional<RemoteFile> ADBOutputParser::parseLSLine(std::string_view line, std::string_view directory, TimePoint now) {
    const auto fields = listingFields(line, now);
    if (!fields) return std::nullopt;
    std::string_view name = fields->rest;
    if (fields->type == 'l') {
        if (const auto arrow = name.find(linkArrow); arrow != std::string_view::npos) name = name.substr(0, arrow);
    }
    if (name.empty()) return std::nullopt;
    return listedFile(std::string(name), directory, *fields);
}

std::optional<std::string> ADBOutputParser::unescapedName(std::string_view escaped) {
    std::string out;
    out.reserve(escaped.size());
    for (std::size_t i = 0; i < escaped.size(); ++i) {
        const char c = escaped[i];
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r') return std::nullopt;  // ls escapes all of these
        if (c != '\\') {
            out.push_back(c);
            continue;
        }
        if (++i >= escaped.size()) return std::nullopt;
        const char e = escaped[i];
        static constexpr std::string_view letters = "abefnrtv";
        static constexpr std::string_view values = "\a\b\x1B\f\n\r\t\v";
        if (const auto at = letters.find(e); at != std::string_view::npos) {
            out.push_back(values[at]);
        } else if (e == '\\' || e == ' ' || e == '"' || e == '\'' || e == '?') {
            out.push_back(e);
        } else if (e >= '0' && e <= '3' && i + 2 < escaped.size() && escaped[i + 1] >= '0' && escaped[i + 1] <= '7' &&
                   escaped[i + 2] >= '0' && escaped[i + 2] <= '7') {
            out.push_back(static_cast<char>((e - '0') * 64 + (escaped[i + 1] - '0') * 8 + (escaped[i + 2] - '0')));
            i += 2;
        } else {
            return std::nullopt;
        }
    }
    // A file name never holds a NUL or a slash: a line that decodes to one is not a listing entry.
    if (out.empty() || out.find('\0') != std::string::npos || out.find('/') != std::string::npos) return std::nullopt;
    return out;
}

ADBOutputParser::EscapedListing ADBOutputParser::parseEscapedLS(std::string_view output, std::string_view directory,
                                                              TimePoint now) {
    EscapedListing listing;
    // Names hold no raw line breaks here, so only a line feed ends a line; a carriage return before
    // it is the transport's (adb without its shell protocol writes CR LF).
    std::vector<std::string_view> rawLines;
    for (std::size_t start = 0; start <= output.size();) {
        const auto end = output.find('\n', start);
        std::string_view line = output.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        rawLines.push_back(line);
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    for (std::size_t i = 0; i < rawLines.size(); ++i) {
        const auto fields = listingFields(rawLines[i], now);
        if (!fields) continue;
        std::string_view escaped = fields->rest;
        if (fields->type == 'l') {
            // An escaped name holds no raw space, so the first arrow ends it.
            if (const auto arrow = escaped.find(linkArrow); arrow != std::string_view::npos) {
                i += targetContinuationLines(escaped.substr(arrow + linkArrow.size()), fields->sizeBytes, rawLines, i + 1);
                escaped = escaped.substr(0, arrow);
            }
        }
        if (escaped.empty()) continue;
        const auto name = unescapedName(escaped);
        if (!name) {
            listing.skipped.push_back("Left out an entry of " + std::string(directory) + " whose listed name \"" +
                                      std::string(escaped) + "\" cannot be read.");
            continue;
        }
        if (!text::isValidUTF8(*name)) {
            listing.skipped.push_back("Left out an entry of " + std::string(directory) + " whose name \"" +
                                      std::string(escaped) + "\" is not UTF-8 text.");
            continue;
        }
        if (*name == "." || *name == "..") continue;
        listing.files.push_back(listedFile(*name, directory, *fields));
    }
    return listing;
}

std::optional<ADBOutputParser::Stat> ADBOutputParser::parseStat(std::string_view output) {
    const std::string trimmed = text::trimmed(output);
    const auto parts = pieces(trimmed, " \t");
    if (parts.size() < 2) return std::nullopt;
    const auto size = readInteger(parts[0]);
    const auto seconds = readDouble(parts[1]);
    if (!size || !seconds) return std::nullopt;
    const auto mtime = fromEpochSeconds(*seconds);
    if (!mtime) return std::nullopt;
    return Stat{*size, *mtime};
}

std::optional<ADBOutputParser::StatLine> ADBOutputParser::parseStatBatchLine(std::string_view line) {
    const auto first = line.find(' ');
    if (first == std::string_view::npos || first + 1 >= line.size()) return std::nullopt;
    const auto size = readInteger(line.substr(0, first));
    if (!size) return std::nullopt;
    const auto second = line.find(' ', first + 1);
    if (second == std::string_view::npos) return std::nullopt;
    const auto seconds = readDouble(line.substr(first + 1, second - first - 1));
    if (!seconds) return std::nullopt;
    const std::string_view path = line.substr(second + 1);
    if (path.empty()) return std::nullopt;
    const auto mtime = fromEpochSeconds(*seconds);
    if (!mtime) return std::nullopt;
    return StatLine{std::string(path), *size, *mtime};
}

std::optional<std::string> ADBOutputParser::parseInetAddress(std::string_view output) {
    for (const auto line : lines(output)) {
        const std::string trimmed = text::trimmed(line);
        if (!text::startsWith(trimmed, "inet ")) continue;
        std::string address = trimmed.substr(5);
        address = address.substr(0, address.find_first_of("/ "));
        in_addr parsed{};
        if (inet_pton(AF_INET, address.c_str(), &parsed) == 1) return address;
    }
    return std::nullopt;
}

}  // namespace vantle
