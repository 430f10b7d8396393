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
class RetroArchConfigurationSnapshot {
public:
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
};

}  // namespace vantle
