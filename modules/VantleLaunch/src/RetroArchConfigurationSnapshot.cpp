/*
 * Merges a base configuration and its overrides into one set of values, each remembered with the
 * file and line that set it. The constructor treats the base and each override as a layer, and
 * expand walks a layer's includes recursively. File contents come from the map passed in, so
 * nothing is fetched here; includes resolves targets by the same rules as expand, which lets a
 * caller collect the needed files first. What can't be resolved is recorded as an issue instead of
 * thrown.
 */
#include "VantleLaunch/RetroArchConfigurationSnapshot.hpp"

#include <algorithm>
#include <optional>

#include "VantleSupport/Text.hpp"
#include "VantleSupport/TextScan.hpp"

namespace vantle {
namespace {

// Nested includes below the base file that are still read.
constexpr std::size_t maxIncludeDepth = 15;

// The blank after the word is required, so "#includes" or a bare "#include" remains an ordinary
// comment.
bool isIncludeLine(std::string_view line) {
    const std::string t = text::trimmedHorizontal(line);
    return text::startsWith(t, "#include ") || text::startsWith(t, "#include\t");
}

// Takes the text between the quotes: #include "a.cfg" gives a.cfg. An unquoted, unclosed or empty
// target gives nothing.
std::optional<std::string> includeTarget(std::string_view line) {
    if (!isIncludeLine(line)) return std::nullopt;
    const std::string rest = text::trimmedHorizontal(std::string_view(text::trimmedHorizontal(line)).substr(8));
    if (rest.empty() || rest.front() != '"') return std::nullopt;
    const auto close = rest.find('"', 1);
    if (close == std::string::npos || close == 1) return std::nullopt;
    return rest.substr(1, close - 1);
}

// Empty and "." components dropped, ".." removes the component before it.
std::string standardized(const std::string& path) {
    std::vector<std::string> parts;
    for (const auto& piece : text::split(path, '/')) {
        if (piece.empty() || piece == ".") continue;
        if (piece == "..") {
            // A ".." at the root has nothing to remove and is dropped, so "/../a" becomes "/a".
            if (!parts.empty()) parts.pop_back();
            continue;
        }
        parts.push_back(piece);
    }
    std::string out;
    for (const auto& part : parts) out += "/" + part;
    return out.empty() ? "/" : out;
}

// A relative target starts from the including file's folder: "sub/x.cfg" in "/a/b.cfg" becomes
// "/a/sub/x.cfg". A "~" path gives nothing, since the home folder isn't known here.
std::optional<std::string> resolved(const std::string& target, std::string_view includingPath) {
    if (text::startsWith(target, "~")) return std::nullopt;
    // The explicit length 2 keeps the NUL in the searched set; without it the view would end
    // before the NUL.
    if (target.find_first_of(std::string_view("\n\0", 2)) != std::string::npos) return std::nullopt;
    if (text::startsWith(target, "/")) return standardized(target);
    const auto slash = includingPath.rfind('/');
    const std::string directory(slash == std::string_view::npos ? std::string_view() : includingPath.substr(0, slash));
    return standardized(directory + "/" + target);
}

}  // namespace

RetroArchConfigurationSnapshot::RetroArchConfigurationSnapshot(const std::string& basePath,
                                                               const std::vector<std::string>& overrides,
                                                               const std::map<std::string, std::string>& files) {
    std::vector<std::string> order = {basePath};
    order.insert(order.end(), overrides.begin(), overrides.end());
    for (const auto& path : order) {
        std::vector<std::string> stack;
        std::map<std::string, Value> layer;
        expand(path, files, stack, layer);
        // Across layers the later one wins, the opposite of the rule within a layer, where the
        // first setting stays.
        for (auto& [key, value] : layer) values_[key] = std::move(value);
    }
    // Judged after all layers are merged, so an override can still replace a home folder set by
    // the base. Each unknown folder adds one key and one issue; comparing the two counts shows
    // whether there are other issues.
    for (const std::string key : {"savefile_directory", "savestate_directory"}) {
        const auto value = values_.find(key);
        if (value == values_.end() || !RetroArchConfig::isHomeRelative(value->second.text)) continue;
        unknownFolderKeys_.push_back(key);
        issues_.push_back("Couldn't resolve " + key + " at " + value->second.path + ":" +
                          std::to_string(value->second.line) + ": a folder in RetroArch's home folder");
    }
}

void RetroArchConfigurationSnapshot::expand(const std::string& path, const std::map<std::string, std::string>& files,
                                            std::vector<std::string>& stack, std::map<std::string, Value>& into) {
    if (limitReached_) return;
    // The stack holds only the files now being expanded, so a loop is caught while two separate
    // includes of one file are allowed. The layer's own file runs with an empty stack, and an
    // include at depth 16 is refused.
    if (stack.size() > maxIncludeDepth || std::find(stack.begin(), stack.end(), path) != stack.end()) {
        issues_.push_back("Configuration include loop or depth limit at " + path);
        return;
    }
    const auto file = files.find(path);
    if (file == files.end()) {
        issues_.push_back("Couldn't read " + path);
        return;
    }
    // Counted before the work is done, so a merge that would exceed a limit does none of it.
    ++expansions_;
    expandedBytes_ += file->second.size();
    // Both totals run across all layers, and repeated includes of a file count each time. Once a
    // limit is reached, later layers are skipped too.
    if (expansions_ > maxIncludeExpansions || expandedBytes_ > maxExpandedBytes) {
        limitReached_ = true;
        issues_.push_back("Configuration include expansion limit at " + path);
        return;
    }
    const RetroArchConfig config(file->second);
    int64_t number = 0;
    for (const auto& line : config.lines()) {
        ++number;
        // Tested before parse, which would take the line for a comment.
        if (isIncludeLine(line)) {
            const auto target = includeTarget(line);
            const auto resolvedPath = target ? resolved(*target, path) : std::nullopt;
            if (!resolvedPath) {
                issues_.push_back("Couldn't resolve include at " + path + ":" + std::to_string(number));
                continue;
            }
            stack.push_back(path);
            // Expanded in place, so a key in the included file beats the same key further down in
            // this one, and loses to one above.
            expand(*resolvedPath, files, stack, into);
            stack.pop_back();
            if (limitReached_) return;
            continue;
        }
        auto entry = RetroArchConfig::parse(line);
        if (!entry || into.count(entry->first)) continue;
        into.emplace(std::move(entry->first), Value{std::move(entry->second), path, number});
    }
}

// Values are written in quotes so that a "#" within them survives the second parse.
RetroArchConfig RetroArchConfigurationSnapshot::config() const {
    std::string text;
    for (const auto& [key, value] : values_) text += key + " = \"" + value.text + "\"\n";
    return RetroArchConfig(text);
}

// Unresolvable targets are skipped silently here; expand reports them as issues.
std::vector<std::string> RetroArchConfigurationSnapshot::includes(std::string_view text, std::string_view path) {
    std::vector<std::string> out;
    const RetroArchConfig config(text);
    for (const auto& line : config.lines()) {
        if (const auto target = includeTarget(line)) {
            if (auto p = resolved(*target, path)) out.push_back(std::move(*p));
        }
    }
    return out;
}

}  // namespace vantle
