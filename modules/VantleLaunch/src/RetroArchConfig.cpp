/*
 * Holds a RetroArch configuration as its lines, so that settings can be read and changed while
 * comments, order and unknown lines stay as they were. Nothing is indexed: each lookup runs parse
 * over the lines until the key is found, and set changes the line that such a lookup would hit.
 * Typed readers and the saving summary are built on value, and text joins the lines again.
 */
#include "VantleLaunch/RetroArchConfig.hpp"

#include "VantleSupport/Text.hpp"
#include "VantleSupport/TextScan.hpp"

namespace vantle {

// Line ends become plain "\n"; a "\r" without a "\n" after it stays part of its line.
RetroArchConfig::RetroArchConfig(std::string_view text) {
    std::string normalized;
    normalized.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
        normalized += text[i];
    }
    lines_ = text::split(normalized, '\n');
    // Keeps the back() call below valid should the split yield nothing.
    if (lines_.empty()) lines_.emplace_back();
    // Drops the empty piece after the final line break, so that text() doesn't add a blank line:
    // "a\nb\n" is kept as "a" and "b".
    if (lines_.back().empty()) lines_.pop_back();
}

std::string RetroArchConfig::text() const {
    std::string out;
    for (const auto& line : lines_) {
        out += line;
        out += '\n';
    }
    return out;
}

// Yields nothing for blank lines, comments (which includes "#include" lines), lines without "=",
// an unclosed quote or an empty key. For example, x = 5 # note gives "5".
std::optional<std::pair<std::string, std::string>> RetroArchConfig::parse(std::string_view line) {
    const std::string trimmed = text::trimmedHorizontal(line);
    if (trimmed.empty() || trimmed.front() == '#') return std::nullopt;
    const auto equals = trimmed.find('=');
    if (equals == std::string::npos) return std::nullopt;
    std::string key = text::trimmedHorizontal(std::string_view(trimmed).substr(0, equals));
    const std::string raw = text::trimmedHorizontal(std::string_view(trimmed).substr(equals + 1));
    std::string value;
    // Inside quotes a "#" belongs to the value, and what follows the closing quote is ignored:
    // "a#b" # note gives a#b.
    if (!raw.empty() && raw.front() == '"') {
        const auto close = raw.find('"', 1);
        if (close == std::string::npos) return std::nullopt;
        value = raw.substr(1, close - 1);
    } else if (const auto hash = raw.find('#'); hash != std::string::npos) {
        value = text::trimmedHorizontal(std::string_view(raw).substr(0, hash));
    } else {
        value = raw;
    }
    if (key.empty()) return std::nullopt;
    return std::make_pair(std::move(key), std::move(value));
}

// The first line with the key wins; later duplicates are never reached.
std::optional<std::string> RetroArchConfig::value(std::string_view key) const {
    for (const auto& line : lines_) {
        if (auto entry = parse(line); entry && entry->first == key) return std::move(entry->second);
    }
    return std::nullopt;
}

// Replaces the whole first matching line, including any trailing comment, because that is the line
// value reads. A key not yet present is appended.
void RetroArchConfig::set(std::string_view key, std::string_view value) {
    std::string line = std::string(key) + " = \"" + std::string(value) + "\"";
    for (auto& existing : lines_) {
        if (auto entry = parse(existing); entry && entry->first == key) {
            existing = std::move(line);
            return;
        }
    }
    lines_.push_back(std::move(line));
}

// A missing key is false, as is any spelling other than exactly "true".
bool RetroArchConfig::flag(std::string_view key) const { return value(key) == "true"; }

std::optional<std::string> RetroArchConfig::absolute(std::string_view key) const {
    auto v = value(key);
    if (v && text::startsWith(*v, "/")) return v;
    return std::nullopt;
}

bool RetroArchConfig::homeRelative(std::string_view key) const {
    const auto v = value(key);
    return v && isHomeRelative(*v);
}

const std::vector<std::string>& RetroArchConfig::observedKeys() {
    static const std::vector<std::string> keys = {
        "savefile_directory",      "savestate_directory",
        "sort_savefiles_enable",   "sort_savefiles_by_content_enable",
        "savefiles_in_content_dir", "sort_savestates_enable",
        "sort_savestates_by_content_enable", "savestates_in_content_dir",
        "savestate_auto_save",     "savestate_auto_load",
        "autosave_interval",
    };
    return keys;
}

std::string RetroArchConfig::savingSummary() const {
    auto flagWord = [&](std::string_view key) -> std::string {
        const auto v = value(key);
        if (v == "true") return "On";
        if (v == "false") return "Off";
        return "Not verified";
    };
    std::string interval = "Not verified";
    if (const auto v = value("autosave_interval")) {
        // A negative or unreadable interval leaves "Not verified" standing.
        if (const auto n = text::parseInt64(*v)) {
            if (*n > 0) {
                interval = "Every " + std::to_string(*n) + " seconds";
            } else if (*n == 0) {
                interval = "On clean exit only";
            }
        }
    }
    std::string out = "Save on exit: " + flagWord("savestate_auto_save");
    out += "\nResume on launch: " + flagWord("savestate_auto_load");
    out += "\nIn-game saves: " + interval;
    if (value("cheevos_enable") == "true" && value("cheevos_hardcore_mode_enable") == "true") {
        out += "\nHardcore achievements are enabled; automatic state loading is restricted.";
    }
    // Looks at the raw lines because parse drops "#include" as a comment; one such line is enough
    // for the warning.
    for (const auto& line : lines_) {
        if (text::startsWith(text::trimmedHorizontal(line), "#include")) {
            out += "\nThis configuration includes other files; inherited settings need verification.";
            break;
        }
    }
    return out;
}

}  // namespace vantle
