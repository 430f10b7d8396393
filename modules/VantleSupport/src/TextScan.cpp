/*
 * Scans UTF-8 text directly, without ICU conversion, for trimming, splitting, number parsing and
 * validation. Splitting, trimming and validation share one decoder, which moves forward at least
 * one byte even on malformed input, so their loops end. The parsers are strict: they take the
 * whole input or return nothing, and do not trim spaces first.
 */
#include "VantleSupport/TextScan.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "VantleSupport/Text.hpp"

namespace vantle::text {
namespace {

// Decodes the character starting at `i`; `length` receives its byte count. A malformed sequence
// decodes as U+FFFD of length 1.
char32_t decodeAt(std::string_view s, std::size_t i, std::size_t& length) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    // Gives the low six bits of a continuation byte, or -1 if the byte is of another kind or past
    // the end, so a cut-off sequence is not read beyond the text.
    auto cont = [&](std::size_t k) -> int {
        if (i + k >= s.size()) return -1;
        const auto b = static_cast<unsigned char>(s[i + k]);
        return (b & 0xC0) == 0x80 ? (b & 0x3F) : -1;
    };
    length = 1;
    if (b0 < 0x80) return b0;
    if ((b0 & 0xE0) == 0xC0) {
        const int c1 = cont(1);
        // Lead bytes C0 and C1 could just encode ASCII in two bytes, a form UTF-8 forbids. For a
        // valid pair such as C3 A9, 3 * 64 + 41 gives 233, "é".
        if (c1 < 0 || b0 < 0xC2) return 0xFFFD;
        length = 2;
        return (char32_t(b0 & 0x1F) << 6) | char32_t(c1);
    }
    if ((b0 & 0xF0) == 0xE0) {
        const int c1 = cont(1), c2 = cont(2);
        if (c1 < 0 || c2 < 0) return 0xFFFD;
        const char32_t c = (char32_t(b0 & 0x0F) << 12) | (char32_t(c1) << 6) | char32_t(c2);
        // Refuses values that fit in two bytes. Surrogates pass through here, and isValidUTF8
        // rejects them itself.
        if (c < 0x800) return 0xFFFD;
        length = 3;
        return c;
    }
    if ((b0 & 0xF8) == 0xF0) {
        const int c1 = cont(1), c2 = cont(2), c3 = cont(3);
        if (c1 < 0 || c2 < 0 || c3 < 0) return 0xFFFD;
        const char32_t c =
            (char32_t(b0 & 0x07) << 18) | (char32_t(c1) << 12) | (char32_t(c2) << 6) | char32_t(c3);
        if (c < 0x10000 || c > 0x10FFFF) return 0xFFFD;
        length = 4;
        return c;
    }
    return 0xFFFD;
}

// Byte offset where the character ending at `end` (exclusive) starts.
std::size_t previousStart(std::string_view s, std::size_t end) {
    std::size_t i = end - 1;
    std::size_t steps = 0;
    while (i > 0 && steps < 3 && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) {
        --i;
        ++steps;
    }
    std::size_t length = 0;
    decodeAt(s, i, length);
    // If the character found does not finish exactly at end, the last byte is taken alone as
    // malformed.
    return i + length == end ? i : end - 1;
}

// Drops empty pieces: in "a\r\n\nb", "a" is stored at the first break, the next two breaks find
// nothing since start, and "b" is added after the loop.
template <typename Predicate>
std::vector<std::string> splitWhere(std::string_view s, Predicate isSeparator) {
    std::vector<std::string> out;
    std::size_t start = 0, i = 0;
    while (i < s.size()) {
        std::size_t length = 0;
        const char32_t c = decodeAt(s, i, length);
        if (isSeparator(c)) {
            if (i > start) out.emplace_back(s.substr(start, i - start));
            start = i + length;
        }
        i += length;
    }
    if (s.size() > start) out.emplace_back(s.substr(start));
    return out;
}

}  // namespace

bool isLineBreak(char32_t c) { return (c >= 0x0A && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029; }

bool isHorizontalSpace(char32_t c) { return c == '\t' || (!isLineBreak(c) && isUnicodeWhitespace(c)); }

std::string trimmedHorizontal(std::string_view s) { return std::string(trimmedHorizontalView(s)); }

// The result points into s, so it is valid only while that text lives; trimmedHorizontal returns a
// copy instead.
std::string_view trimmedHorizontalView(std::string_view s) {
    std::size_t begin = 0;
    while (begin < s.size()) {
        std::size_t length = 0;
        if (!isHorizontalSpace(decodeAt(s, begin, length))) break;
        begin += length;
    }
    std::size_t end = s.size();
    while (end > begin) {
        const std::size_t start = previousStart(s, end);
        std::size_t length = 0;
        if (!isHorizontalSpace(decodeAt(s, start, length)) || start + length != end) break;
        end = start;
    }
    return s.substr(begin, end - begin);
}

std::vector<std::string> linesDroppingEmpty(std::string_view s) { return splitWhere(s, isLineBreak); }

std::vector<std::string> whitespaceTokens(std::string_view s) {
    return splitWhere(s, [](char32_t c) { return isLineBreak(c) || isUnicodeWhitespace(c) || c == '\t'; });
}

std::optional<int64_t> parseInt64(std::string_view s) {
    if (s.empty()) return std::nullopt;
    bool negative = false;
    if (s.front() == '+' || s.front() == '-') {
        negative = s.front() == '-';
        s.remove_prefix(1);
    }
    if (s.empty()) return std::nullopt;
    // Collected unsigned because the lowest int64 is one larger in size than the highest.
    uint64_t magnitude = 0;
    for (const char ch : s) {
        if (ch < '0' || ch > '9') return std::nullopt;
        const uint64_t digit = static_cast<uint64_t>(ch - '0');
        // Tested before multiplying, as the product itself could wrap: it holds exactly when
        // magnitude * 10 + digit would exceed the uint64 range.
        if (magnitude > (std::numeric_limits<uint64_t>::max() - digit) / 10) return std::nullopt;
        magnitude = magnitude * 10 + digit;
    }
    constexpr uint64_t maxPositive = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
    if (negative) {
        if (magnitude > maxPositive + 1) return std::nullopt;
        // 9223372036854775808 does not fit a positive int64, so it cannot be cast and then negated
        // like the others.
        if (magnitude == maxPositive + 1) return std::numeric_limits<int64_t>::min();
        return -static_cast<int64_t>(magnitude);
    }
    if (magnitude > maxPositive) return std::nullopt;
    return static_cast<int64_t>(magnitude);
}

std::optional<double> parseDouble(std::string_view s) {
    if (s.empty()) return std::nullopt;
    // std::from_chars accepts no leading plus, so one is removed: "+1.5" gives 1.5, "++1.5"
    // nothing.
    if (s.front() == '+') s.remove_prefix(1);
    if (s.empty() || s.front() == '+') return std::nullopt;
    double value = 0;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
    if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
    return value;
}

bool isValidUTF8(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size()) {
        std::size_t length = 0;
        const char32_t c = decodeAt(s, i, length);
        // A decoding error has length 1 while a genuine U+FFFD in the text takes three bytes,
        // which tells them apart.
        if (c == 0xFFFD && !(length == 3 && s.substr(i, 3) == "\xEF\xBF\xBD")) return false;
        if (c >= 0xD800 && c <= 0xDFFF) return false;
        i += length;
    }
    return true;
}

// Decodes percent escapes only; a plus sign stays a plus sign.
std::optional<std::string> percentDecoded(std::string_view s) {
    auto hex = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '%') {
            out += s[i];
            continue;
        }
        // Two digits must follow the percent sign, so "100%" and "%4" give nothing, while "%41"
        // gives 4 * 16 + 1 = 65, "A".
        if (i + 2 >= s.size()) return std::nullopt;
        const int high = hex(s[i + 1]), low = hex(s[i + 2]);
        if (high < 0 || low < 0) return std::nullopt;
        out += static_cast<char>(high * 16 + low);
        i += 2;
    }
    // Checked after decoding because one character may span several escapes: "%C3%A9" gives "é",
    // but "%C3" alone is refused.
    if (!isValidUTF8(out)) return std::nullopt;
    return out;
}

std::string withoutNULs(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (const char ch : s) {
        if (ch != '\0') out.push_back(ch);
    }
    return out;
}

// Changes A to Z only, so the bytes of other characters and the length stay the same, unlike with
// lowercased.
std::string asciiLowercased(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

}  // namespace vantle::text
