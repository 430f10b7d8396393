/*
 * Wraps PCRE2 for UTF-8 text: a pattern is compiled once in the constructor and then used by the
 * matching and replacing methods. Searches go through firstMatch, which copies the result out of
 * PCRE2's own memory before that memory is freed. Offsets and lengths are in bytes of the subject.
 * Compile, search and replacement failures are thrown as RegexError.
 */
#include "VantleSupport/Regex.hpp"

// Must come before pcre2.h, which uses it to map the plain function names to their 8-bit versions.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

namespace vantle {

// Owns the compiled pattern. The pointer is still null if compilation fails and the constructor
// throws, hence the check in the destructor.
struct Regex::Impl {
    pcre2_code* code = nullptr;
    ~Impl() {
        if (code) pcre2_code_free(code);
    }
};

namespace {

// Result memory for one call, so matches running on the same Regex do not share it. Copying is off
// because two owners would free the same block.
struct MatchData {
    pcre2_match_data* data;
    explicit MatchData(const pcre2_code* code) : data(pcre2_match_data_create_from_pattern(code, nullptr)) {
        if (!data) throw RegexError("Out of memory while matching a regular expression.");
    }
    ~MatchData() { pcre2_match_data_free(data); }
    MatchData(const MatchData&) = delete;
    MatchData& operator=(const MatchData&) = delete;
};

std::string errorText(int code) {
    PCRE2_UCHAR buffer[256];
    pcre2_get_error_message(code, buffer, sizeof buffer);
    return reinterpret_cast<const char*>(buffer);
}

// PCRE2 reports pairs of start and end offsets: pair 0 is the whole match and pair i is group i.
// The groups list therefore has one entry more than the pattern has groups, with the whole match
// at index 0.
RegexMatch toMatch(std::string_view subject, pcre2_match_data* data, int rc) {
    RegexMatch m;
    PCRE2_SIZE* ov = pcre2_get_ovector_pointer(data);
    const std::uint32_t pairs = pcre2_get_ovector_count(data);
    m.offset = ov[0];
    m.length = ov[1] - ov[0];
    m.groups.resize(pairs);
    for (std::uint32_t i = 0; i < pairs; ++i) {
        // rc is one more than the highest group that matched. For "(a)|(b)" on "a" it is 2, so
        // group 2 is skipped by the first test; on "b" it is 3, and group 1 is caught by the unset
        // test.
        if (static_cast<int>(i) >= rc || ov[2 * i] == PCRE2_UNSET) continue;
        m.groups[i] = std::string(subject.substr(ov[2 * i], ov[2 * i + 1] - ov[2 * i]));
    }
    return m;
}

}  // namespace

Regex::Regex(std::string_view pattern) : Regex(pattern, Options{}) {}

Regex::Regex(std::string_view pattern, Options options) : pattern_(pattern), impl_(std::make_unique<Impl>()) {
    // UCP makes classes such as \w follow Unicode, and the last flag lets a subject with malformed
    // UTF-8 be searched instead of failing with an error.
    std::uint32_t flags = PCRE2_UTF | PCRE2_UCP | PCRE2_MATCH_INVALID_UTF;
    if (options.caseInsensitive) flags |= PCRE2_CASELESS;
    if (options.multiline) flags |= PCRE2_MULTILINE;
    if (options.dotAll) flags |= PCRE2_DOTALL;
    int error = 0;
    PCRE2_SIZE errorOffset = 0;
    impl_->code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern_.data()), pattern_.size(), flags, &error,
                                &errorOffset, nullptr);
    if (!impl_->code) {
        throw RegexError("Invalid regular expression at offset " + std::to_string(errorOffset) + ": " +
                         errorText(error));
    }
    pcre2_jit_compile(impl_->code, PCRE2_JIT_COMPLETE);  // best effort; the interpreter is the fallback
}

Regex::~Regex() = default;
Regex::Regex(Regex&&) noexcept = default;
Regex& Regex::operator=(Regex&&) noexcept = default;

bool Regex::matches(std::string_view subject) const {
    MatchData md(impl_->code);
    // Anchoring both ends makes PCRE2 try other alternatives until the whole subject fits: "a|ab"
    // matches "ab" here, though a plain search would stop at "a".
    const int rc = pcre2_match(impl_->code, reinterpret_cast<PCRE2_SPTR>(subject.data()), subject.size(), 0,
                               PCRE2_ANCHORED | PCRE2_ENDANCHORED, md.data, nullptr);
    // A matching error counts as no match here, whereas firstMatch throws.
    return rc >= 0;
}

bool Regex::contains(std::string_view subject) const { return firstMatch(subject).has_value(); }

std::optional<RegexMatch> Regex::firstMatch(std::string_view subject, std::size_t startOffset) const {
    if (startOffset > subject.size()) return std::nullopt;
    MatchData md(impl_->code);
    // The full subject is passed with an offset, not a cut string, so ^, \b and lookbehinds still
    // see the text before it and offsets count from the subject's start.
    const int rc = pcre2_match(impl_->code, reinterpret_cast<PCRE2_SPTR>(subject.data()), subject.size(),
                               startOffset, 0, md.data, nullptr);
    if (rc == PCRE2_ERROR_NOMATCH) return std::nullopt;
    if (rc < 0) throw RegexError("Regular expression matching failed: " + errorText(rc));
    return toMatch(subject, md.data, rc);
}

std::vector<RegexMatch> Regex::allMatches(std::string_view subject) const {
    std::vector<RegexMatch> out;
    std::size_t offset = 0;
    // The end position is included because an empty match may sit there: "x*" on "ab" matches at
    // 0, 1 and 2.
    while (offset <= subject.size()) {
        auto m = firstMatch(subject, offset);
        if (!m) break;
        std::size_t next = m->offset + m->length;
        if (m->length == 0) {
            // Step over one whole UTF-8 character after an empty match.
            next = m->offset + 1;
            while (next < subject.size() && (static_cast<unsigned char>(subject[next]) & 0xC0) == 0x80) ++next;
        }
        out.push_back(std::move(*m));
        offset = next;
    }
    return out;
}

std::string Regex::replaceAll(std::string_view subject, std::string_view replacement) const {
    // OVERFLOW_LENGTH makes PCRE2 report the size it needs when the buffer is too small;
    // UNSET_EMPTY inserts nothing for a group that took no part.
    std::uint32_t options = PCRE2_SUBSTITUTE_GLOBAL | PCRE2_SUBSTITUTE_OVERFLOW_LENGTH | PCRE2_SUBSTITUTE_UNSET_EMPTY;
    std::string output(subject.size() + replacement.size() + 64, '\0');
    for (int attempt = 0; attempt < 2; ++attempt) {
        PCRE2_SIZE length = output.size();
        const int rc = pcre2_substitute(impl_->code, reinterpret_cast<PCRE2_SPTR>(subject.data()), subject.size(), 0,
                                        options, nullptr, nullptr, reinterpret_cast<PCRE2_SPTR>(replacement.data()),
                                        replacement.size(), reinterpret_cast<PCRE2_UCHAR*>(output.data()), &length);
        if (rc >= 0) {
            output.resize(length);
            return output;
        }
        if (rc == PCRE2_ERROR_NOMEMORY) {
            // length now holds the full size needed, including the closing zero byte, so the
            // second attempt has room.
            output.assign(length + 1, '\0');
            continue;
        }
        throw RegexError("Regular expression replacement failed: " + errorText(rc));
    }
    throw RegexError("Regular expression replacement failed.");
}

std::optional<std::size_t> Regex::groupIndex(std::string_view name) const {
    const std::string n(name);
    const int rc = pcre2_substring_number_from_name(impl_->code, reinterpret_cast<PCRE2_SPTR>(n.c_str()));
    if (rc < 0) return std::nullopt;
    return static_cast<std::size_t>(rc);
}

}  // namespace vantle
