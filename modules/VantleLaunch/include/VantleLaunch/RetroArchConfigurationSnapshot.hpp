#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "VantleLaunch/RetroArchConfig.hpp"

namespace vantle {

// The effective RetroArch configuration merged from already-fetched files: a base file with its
// include directives, then override files in order. Remembers which file and line set each key,
// and every reason why the picture may be incomplete.
//
// An include is expanded wherever it stands, as RetroArch does, so files that include one another
// several times multiply the work; the whole merge stops at `maxIncludeExpansions` expanded files or
// `maxExpandedBytes` of expanded text and reports that as an issue. A save or state folder written
// from RetroArch's home folder ("~/…") is an issue too: where it lies on the handheld is unknown.
class RetroArchConfigurationSnapshot {
public:
    static constexpr std::size_t maxIncludeExpansions = 256;
    static constexpr std::size_t maxExpandedBytes = 16 * 1024 * 1024;

    struct Value {
        std::string text;  // the parsed value
        std::string path;  // the handheld file whose line set it
        int64_t line = 0;  // 1-based line number in that file
        bool operator==(const Value&) const = default;
    };

    // `files` maps handheld paths to their texts; a missing text is an issue, not a failure.
    RetroArchConfigurationSnapshot(const std::string& basePath, const std::vector<std::string>& overrides,
                                   const std::map<std::string, std::string>& files);

    const std::map<std::string, Value>& values() const { return values_; }
    const std::vector<std::string>& issues() const { return issues_; }
    bool isComplete() const { return issues_.empty(); }
    // The keys among "savefile_directory" and "savestate_directory" whose effective folder is
    // unknown (each also has its issue).
    const std::vector<std::string>& unknownFolderKeys() const { return unknownFolderKeys_; }
    // The effective values as a configuration: keys sorted, each value quoted.
    RetroArchConfig config() const;

    // The resolved paths of a file's include directives, in order; unusable ones are skipped.
    static std::vector<std::string> includes(std::string_view text, std::string_view path);

    bool operator==(const RetroArchConfigurationSnapshot&) const = default;

private:
    void expand(const std::string& path, const std::map<std::string, std::string>& files,
                std::vector<std::string>& stack, std::map<std::string, Value>& into);

    std::map<std::string, Value> values_;
    std::vector<std::string> issues_;
    std::vector<std::string> unknownFolderKeys_;
    // Work done by the merge so far, and whether it stopped at its limit.
    std::size_t expansions_ = 0;
    std::size_t expandedBytes_ = 0;
    bool limitReached_ = false;
};

}  // namespace vantle
