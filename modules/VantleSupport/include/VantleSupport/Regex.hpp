#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "VantleSupport/Error.hpp"

namespace vantle {

class RegexError : public Error {
public:
    using Error::Error;
};

// One match: the whole match and each capture group; a group that did not take part is nullopt.
struct RegexMatch {
    std::size_t offset = 0;  // byte offset of the whole match in the subject
    std::size_t length = 0;
    std::vector<std::optional<std::string>> groups;  // groups[0] is the whole match

    const std::string& whole() const { return *groups.at(0); }
    std::optional<std::string> group(std::size_t i) const { return i < groups.size() ? groups[i] : std::nullopt; }
    std::string groupOr(std::size_t i, std::string fallback = {}) const {
        auto g = group(i);
        return g ? *g : fallback;
    }
};

// A compiled regular expression over UTF-8 text with Unicode properties: \s, \w, \d and
// POSIX classes know every Unicode letter, digit and white space, as the handheld's output needs.
class Regex {
public:
    struct Options {
        bool caseInsensitive = false;
        bool multiline = false;  // ^ and $ match at line ends
        bool dotAll = false;     // . matches a newline
    };

    explicit Regex(std::string_view pattern);
    Regex(std::string_view pattern, Options options);
    ~Regex();
    Regex(Regex&&) noexcept;
    Regex& operator=(Regex&&) noexcept;
    Regex(const Regex&) = delete;
    Regex& operator=(const Regex&) = delete;

    // The whole subject matches.
    bool matches(std::string_view subject) const;
    // Some part of the subject matches.
    bool contains(std::string_view subject) const;
    std::optional<RegexMatch> firstMatch(std::string_view subject, std::size_t startOffset = 0) const;
    std::vector<RegexMatch> allMatches(std::string_view subject) const;
    // Replaces every match; the template may use $0…$9 and ${name}.
    std::string replaceAll(std::string_view subject, std::string_view replacement) const;
    // Index of a named group, or nullopt.
    std::optional<std::size_t> groupIndex(std::string_view name) const;

    const std::string& pattern() const { return pattern_; }

private:
    struct Impl;
    std::string pattern_;
    std::unique_ptr<Impl> impl_;
};

}  // namespace vantle
