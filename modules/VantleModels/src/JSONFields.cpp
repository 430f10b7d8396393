/*
 * Converts points in time to and from the UTC text of the JSON forms. Both directions go through a
 * 64-bit count of nanoseconds since 1970, split into whole seconds and a fraction. formatTime
 * takes the count apart into date, clock and fraction, while parseTime moves a position through
 * the text with readDigits and expect, checks the ranges and joins the parts again with overflow
 * checks.
 */
#include "JSONFields.hpp"

#include <chrono>
#include <cstdio>

namespace vantle::jsonform {

using namespace std::chrono;

std::string formatTime(WallTime time) {
    // Whole seconds and the nanoseconds after them, counted so that nothing overflows at the ends
    // of the clock's range.
    const long long count = duration_cast<nanoseconds>(time.time_since_epoch()).count();
    long long wholeSeconds = count / 1'000'000'000;
    long long fraction = count % 1'000'000'000;
    // Division truncates toward zero, so a time before 1970 can leave a negative remainder. A
    // quarter second before 1970 gives 0 and -250000000, corrected to -1 and 750000000 and written
    // as 1969-12-31T23:59:59.75Z.
    if (fraction < 0) {
        fraction += 1'000'000'000;
        --wholeSeconds;
    }
    const sys_seconds instant{seconds{wholeSeconds}};
    // Rounds down, not toward zero, so that a time before 1970 falls on its own day and the clock
    // part is not negative.
    const auto day = floor<days>(instant);
    const year_month_day date{day};
    const hh_mm_ss<seconds> clock{instant - day};

    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%04d-%02u-%02uT%02d:%02d:%02lld", static_cast<int>(date.year()),
                  static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                  static_cast<int>(clock.hours().count()), static_cast<int>(clock.minutes().count()),
                  static_cast<long long>(clock.seconds().count()));
    std::string text = buffer;
    if (fraction != 0) {
        char digits[16];
        // Padding to nine digits keeps the place value: 50 ms becomes "050000000" and is trimmed
        // to "05". The trimming stops because a nonzero fraction has a nonzero digit.
        std::snprintf(digits, sizeof digits, "%09lld", fraction);
        std::string fractionText = digits;
        while (fractionText.back() == '0') fractionText.pop_back();
        text += "." + fractionText;
    }
    return text + "Z";
}

namespace {

// Reads exactly count digits. The position moves only on success, but value may already be changed
// on failure.
bool readDigits(std::string_view text, std::size_t& at, std::size_t count, long long& value) {
    if (at + count > text.size()) return false;
    value = 0;
    for (std::size_t i = 0; i < count; ++i) {
        char c = text[at + i];
        if (c < '0' || c > '9') return false;
        value = value * 10 + (c - '0');
    }
    at += count;
    return true;
}

bool expect(std::string_view text, std::size_t& at, char c) {
    if (at >= text.size() || text[at] != c) return false;
    ++at;
    return true;
}

}  // namespace

std::optional<WallTime> parseTime(std::string_view text) {
    std::size_t at = 0;
    long long y, mo, d, h, mi, s;
    // Each call advances the position, so their order is the format itself, and the first mismatch
    // ends the chain.
    if (!readDigits(text, at, 4, y) || !expect(text, at, '-') || !readDigits(text, at, 2, mo) ||
        !expect(text, at, '-') || !readDigits(text, at, 2, d) || !expect(text, at, 'T') ||
        !readDigits(text, at, 2, h) || !expect(text, at, ':') || !readDigits(text, at, 2, mi) ||
        !expect(text, at, ':') || !readDigits(text, at, 2, s))
        return std::nullopt;
    long long nanos = 0;
    if (at < text.size() && text[at] == '.') {
        ++at;
        std::size_t digits = 0;
        while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
            // A tenth digit is refused, not rounded away, since the count holds nothing finer than
            // a nanosecond.
            if (++digits > 9) return std::nullopt;
            nanos = nanos * 10 + (text[at] - '0');
            ++at;
        }
        if (digits == 0) return std::nullopt;
        // Scales the digits to nanoseconds: ".25" is read as 25 with two digits, and seven more
        // zeros make 250000000.
        for (; digits < 9; ++digits) nanos *= 10;
    }
    if (!expect(text, at, 'Z') || at != text.size()) return std::nullopt;
    if (h > 23 || mi > 59 || s > 59) return std::nullopt;
    const year_month_day date{year{static_cast<int>(y)}, month{static_cast<unsigned>(mo)},
                              day{static_cast<unsigned>(d)}};
    // Catches dates that have the right shape but do not exist, such as 2026-02-30.
    if (!date.ok()) return std::nullopt;
    // Seconds fit easily for four-digit years; the count of nanoseconds only within the clock's
    // range (1677-09-21 to 2262-04-11), and a time outside it is refused.
    long long wholeSeconds = sys_days{date}.time_since_epoch().count() * 86'400LL + h * 3'600 + mi * 60 + s;
    // Before 1970 the fraction is counted back from the next second, so that the first instants of
    // the range do not overflow on the way.
    if (wholeSeconds < 0 && nanos > 0) {
        // For 1969-12-31T23:59:59.75Z this turns -1 and 750000000 into 0 and -250000000, which is
        // the same instant.
        ++wholeSeconds;
        nanos -= 1'000'000'000;
    }
    long long count = 0;
    if (__builtin_mul_overflow(wholeSeconds, 1'000'000'000LL, &count) || __builtin_add_overflow(count, nanos, &count))
        return std::nullopt;
    return WallTime{duration_cast<WallTime::duration>(nanoseconds{count})};
}

}  // namespace vantle::jsonform
