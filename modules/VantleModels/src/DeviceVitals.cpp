/*
 * Reads battery level and power state out of the text printed by Android's battery dump, and
 * derives the transport from the device serial. The text is scanned line by line up to the second
 * heading, recognised numbers are collected, and the result is filled in from them afterwards.
 */
#include "VantleModels/DeviceVitals.hpp"

#include <charconv>
#include <map>
#include <vector>

#include "VantleModels/Records.hpp"
#include "VantleSupport/TextScan.hpp"

namespace vantle {

namespace {

// An optional sign and one or more digits, nothing else, within 64 bits.
std::optional<int64_t> decimal(std::string_view text) {
    if (text.empty()) return std::nullopt;
    const bool plus = text.front() == '+';
    if (plus) text.remove_prefix(1);
    // One sign at most: "+-5" is no number.
    if (text.empty() || text.front() == '+' || (plus && text.front() == '-')) return std::nullopt;
    int64_t value = 0;
    const auto* end = text.data() + text.size();
    // Overflow is reported as an error, and stopping early means trailing characters: "85%" parses
    // as 85 but leaves the percent sign, so it is rejected.
    const auto [at, error] = std::from_chars(text.data(), end, value);
    if (error != std::errc() || at != end) return std::nullopt;
    return value;
}

}  // namespace

DeviceVitals DeviceVitals::fromDumpsysBattery(std::string_view output, std::string_view serial) {
    std::map<std::string, int64_t, std::less<>> numbers;
    bool powered = false;
    bool sawHeading = false;
    std::size_t start = 0;
    while (start <= output.size()) {
        auto end = output.find('\n', start);
        if (end == std::string_view::npos) end = output.size();
        std::string_view line = output.substr(start, end - start);
        // Moving past the newline before any continue guarantees progress; on the last line it
        // also carries start beyond the text, which ends the loop.
        start = end + 1;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (text::trimmedHorizontalView(line).empty()) {
            if (end == output.size()) break;
            continue;
        }
        const std::string_view content = text::trimmedHorizontalView(line);
        const bool indented = line.front() == ' ' || line.front() == '\t';
        // An unindented "level: 85" is not a heading, since its colon is neither missing nor last.
        const bool heading = !indented && (content.back() == ':' || content.find(':') == std::string_view::npos);
        if (heading) {
            // The first heading opens the current state; the next one ends it.
            if (sawHeading) break;
            sawHeading = true;
            if (end == output.size()) break;
            continue;
        }
        // Pieces between the ":" separators, blanks trimmed, empty ones dropped.
        std::vector<std::string_view> pieces;
        std::size_t from = 0;
        while (from <= content.size()) {
            auto colon = content.find(':', from);
            if (colon == std::string_view::npos) colon = content.size();
            const auto piece = text::trimmedHorizontalView(content.substr(from, colon - from));
            if (!piece.empty()) pieces.push_back(piece);
            from = colon + 1;
        }
        // Only plain key and value pairs count. "a: b: c" gives three pieces and "a:" gives one,
        // and both are skipped.
        if (pieces.size() != 2) continue;
        const auto key = pieces[0];
        // The suffix is eight characters long, so the key needs something before it, as in "AC
        // powered".
        if (key.size() > 8 && key.substr(key.size() - 8) == " powered" && pieces[1] == "true") powered = true;
        const auto value = decimal(pieces[1]);
        if (!value) continue;
        // emplace keeps the first value when a key repeats.
        if (key == "level" || key == "status" || key == "plugged") numbers.emplace(std::string(key), *value);
        if (end == output.size()) break;
    }
    DeviceVitals vitals;
    if (auto level = numbers.find("level"); level != numbers.end()) vitals.batteryLevel = level->second;
    // A missing number becomes 0, which doesn't count as plugged in, whereas a missing level
    // leaves batteryLevel unset by this function.
    const int64_t status = numbers.contains("status") ? numbers.at("status") : 0;
    const int64_t plugged = numbers.contains("plugged") ? numbers.at("plugged") : 0;
    // Any one sign suffices: status 3 with plugged 1 is plugged in, and so is a "powered" line
    // alone.
    vitals.isPluggedIn = status == 2 || status == 5 || plugged != 0 || powered;
    vitals.transport = Device::isNetworkSerial(serial) ? Transport::wifi : Transport::usb;
    return vitals;
}

}  // namespace vantle
