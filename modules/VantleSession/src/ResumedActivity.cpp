/*
 * Scans the dump once, line by line: a marker line naming the package settles it at once, an
 * older-form match waits for the end.
 */
#include "ResumedActivity.hpp"

#include "VantleSupport/TextScan.hpp"

namespace vantle {

bool namesTopResumedActivity(std::string_view dump, std::string_view package, std::string_view marker) {
    bool sawMarker = false;
    bool olderMatch = false;
    std::size_t start = 0;
    // After a trailing newline start equals the size, where substr yields an empty line and
    // doesn't throw.
    while (start <= dump.size()) {
        const auto end = dump.find('\n', start);
        const auto line = dump.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        const bool named = line.find(package) != std::string_view::npos;
        if (line.find(marker) != std::string_view::npos) {
            sawMarker = true;
            if (named) return true;
        } else if (named) {
            if (text::trimmedHorizontalView(line).starts_with("ResumedActivity:")) olderMatch = true;
        }
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    // A marker line naming only another package overrules an older-form match before or after it.
    return !sawMarker && olderMatch;
}

}  // namespace vantle
