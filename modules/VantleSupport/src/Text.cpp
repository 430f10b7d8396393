/*
 * Provides Unicode-aware text operations on UTF-8 strings by converting to ICU's UTF-16 form,
 * working there and converting back. Searches bring both sides to the same form before looking for
 * one in the other, while ordering goes through collators kept per thread. The prefix, suffix and
 * split helpers at the end work on plain bytes and need no conversion.
 */
#include "VantleSupport/Text.hpp"

#include <memory>
#include <string>

#include <unicode/brkiter.h>
#include <unicode/coll.h>
#include <unicode/listformatter.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

namespace vantle::text {
namespace {

// Malformed UTF-8 turns into U+FFFD here, so functions that convert there and back may change such
// bytes.
icu::UnicodeString u(std::string_view s) {
    return icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size())));
}

std::string utf8(const icu::UnicodeString& s) {
    std::string out;
    s.toUTF8String(out);
    return out;
}

// ICU collators are not safe to share between threads; each thread keeps its own.
icu::Collator& collator(bool numeric) {
    struct Pair {
        std::unique_ptr<icu::Collator> plain, numeric;
    };
    // Built on a thread's first comparison; a later change of the default locale does not reach
    // collators that already exist.
    thread_local Pair pair = [] {
        Pair p;
        UErrorCode status = U_ZERO_ERROR;
        // The POSIX locale's collation is code-point order, which no person expects; use the root
        // collation there.
        icu::Locale locale = icu::Locale::getDefault();
        const std::string name = locale.getName();
        if (name.empty() || name == "c" || name.find("POSIX") != std::string::npos) locale = icu::Locale::getRoot();
        p.plain.reset(icu::Collator::createInstance(locale, status));
        if (U_FAILURE(status) || !p.plain) {
            // ICU calls do nothing when status already holds a failure, so it is reset before the
            // second try.
            status = U_ZERO_ERROR;
            p.plain.reset(icu::Collator::createInstance(icu::Locale::getRoot(), status));
        }
        p.plain->setStrength(icu::Collator::SECONDARY);  // letters and accents count, case does not
        // Cloned after the strength is set, so both collators ignore case alike and differ just in
        // how they treat digits.
        p.numeric.reset(p.plain->clone());
        status = U_ZERO_ERROR;
        p.numeric->setAttribute(UCOL_NUMERIC_COLLATION, UCOL_ON, status);
        return p;
    }();
    return numeric ? *pair.numeric : *pair.plain;
}

int sign(UCollationResult r) { return r == UCOL_LESS ? -1 : (r == UCOL_GREATER ? 1 : 0); }

// ICU owns this shared instance, so it is returned by reference and must not be deleted.
const icu::Normalizer2& nfd() {
    UErrorCode status = U_ZERO_ERROR;
    return *icu::Normalizer2::getNFDInstance(status);
}

const icu::Normalizer2& nfc() {
    UErrorCode status = U_ZERO_ERROR;
    return *icu::Normalizer2::getNFCInstance(status);
}

// Decomposing splits "é" into "e" and U+0301, and dropping the mark leaves "e". Letters without a
// decomposition, such as "ø", stay as they are. The final composition rejoins what was split but
// not removed, such as Hangul syllables.
icu::UnicodeString stripMarks(const icu::UnicodeString& s) {
    UErrorCode status = U_ZERO_ERROR;
    icu::UnicodeString d = nfd().normalize(s, status);
    icu::UnicodeString out;
    for (int32_t i = 0; i < d.length();) {
        const UChar32 c = d.char32At(i);
        if (u_charType(c) != U_NON_SPACING_MARK && u_charType(c) != U_ENCLOSING_MARK) out.append(c);
        // Characters above U+FFFF take two UTF-16 units, so the step is not always one.
        i += U16_LENGTH(c);
    }
    return nfc().normalize(out, status);
}

icu::UnicodeString folded(const icu::UnicodeString& s) {
    icu::UnicodeString f(s);
    f.foldCase();
    return f;
}

}  // namespace

bool isUnicodeWhitespace(char32_t c) { return u_isUWhiteSpace(static_cast<UChar32>(c)); }

std::string trimmed(std::string_view s) {
    const icu::UnicodeString us = u(s);
    int32_t start = 0, end = us.length();
    while (start < end) {
        const UChar32 c = us.char32At(start);
        if (!u_isUWhiteSpace(c)) break;
        start += U16_LENGTH(c);
    }
    while (end > start) {
        // Steps back a whole code point, so a surrogate pair is not cut in half.
        const int32_t prev = us.moveIndex32(end, -1);
        if (!u_isUWhiteSpace(us.char32At(prev))) break;
        end = prev;
    }
    return utf8(us.tempSubStringBetween(start, end));
}

bool isBlank(std::string_view s) { return trimmed(s).empty(); }

std::string lowercased(std::string_view s) {
    icu::UnicodeString us = u(s);
    // The root locale keeps the result the same for every user; Turkish rules would turn "I" into
    // a dotless "ı".
    us.toLower(icu::Locale::getRoot());
    return utf8(us);
}

std::string uppercased(std::string_view s) {
    icu::UnicodeString us = u(s);
    // The result can be longer than the input: "ß" becomes "SS".
    us.toUpper(icu::Locale::getRoot());
    return utf8(us);
}

std::string caseFolded(std::string_view s) { return utf8(folded(u(s))); }

std::string decomposed(std::string_view s) {
    UErrorCode status = U_ZERO_ERROR;
    return utf8(nfd().normalize(u(s), status));
}

std::string composed(std::string_view s) {
    UErrorCode status = U_ZERO_ERROR;
    return utf8(nfc().normalize(u(s), status));
}

std::string withoutDiacritics(std::string_view s) { return utf8(stripMarks(u(s))); }

// Zero means equal but for case, not identical: "Resume" and "resume" give 0, while "résumé"
// differs from both.
int compareCaseInsensitive(std::string_view a, std::string_view b) {
    UErrorCode status = U_ZERO_ERROR;
    return sign(collator(false).compare(u(a), u(b), status));
}

// Runs of digits compare by value, so "file2" comes before "file10".
int compareNumeric(std::string_view a, std::string_view b) {
    UErrorCode status = U_ZERO_ERROR;
    return sign(collator(true).compare(u(a), u(b), status));
}

bool lessNumeric(std::string_view a, std::string_view b) { return compareNumeric(a, b) < 0; }

// Comparing two keys byte by byte gives the same order as compareNumeric under the same collator,
// so a long sort can collate each string once.
std::string numericSortKey(std::string_view s) {
    const icu::UnicodeString us = u(s);
    icu::Collator& c = collator(true);
    std::string key(64, '\0');
    int32_t length = c.getSortKey(us, reinterpret_cast<uint8_t*>(key.data()), static_cast<int32_t>(key.size()));
    // ICU returns the full length needed even when the buffer is too small, so one retry at that
    // size is enough.
    if (length > static_cast<int32_t>(key.size())) {
        key.resize(static_cast<std::size_t>(length));
        length = c.getSortKey(us, reinterpret_cast<uint8_t*>(key.data()), length);
    }
    // The key ends in a zero byte, which plain comparison does not need.
    key.resize(length > 0 ? static_cast<std::size_t>(length - 1) : 0);
    return key;
}

bool containsIgnoringCaseAndDiacritics(std::string_view haystack, std::string_view needle) {
    // ICU's indexOf returns -1 for an empty needle, so that case is answered here.
    if (needle.empty()) return true;
    return folded(stripMarks(u(haystack))).indexOf(folded(stripMarks(u(needle)))) >= 0;
}

// Compares without normalising, so "é" as one character and as "e" plus an accent are different
// here, though containsIgnoringCase treats them as the same.
bool equalsIgnoringCase(std::string_view a, std::string_view b) { return folded(u(a)) == folded(u(b)); }

bool containsIgnoringCase(std::string_view haystack, std::string_view needle) {
    if (needle.empty()) return true;
    UErrorCode status = U_ZERO_ERROR;
    icu::UnicodeString h = nfc().normalize(u(haystack), status), n = nfc().normalize(u(needle), status);
    return folded(h).indexOf(folded(n)) >= 0;
}

// Counts what a reader sees as single characters: "e" followed by a combining accent is one, where
// codePointCount gives two.
std::size_t graphemeCount(std::string_view s) {
    const icu::UnicodeString us = u(s);
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> it(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    if (U_FAILURE(status)) return static_cast<std::size_t>(us.countChar32());
    it->setText(us);
    std::size_t count = 0;
    // The iterator starts at boundary 0 and each next() moves to the end of one cluster, so empty
    // text counts as 0.
    for (int32_t p = it->next(); p != icu::BreakIterator::DONE; p = it->next()) ++count;
    return count;
}

std::string prefixGraphemes(std::string_view s, std::size_t count) {
    const icu::UnicodeString us = u(s);
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> it(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    if (U_FAILURE(status)) return std::string(s);
    it->setText(us);
    int32_t end = 0;
    for (std::size_t n = 0; n < count; ++n) {
        const int32_t p = it->next();
        if (p == icu::BreakIterator::DONE) break;
        // Moves from boundary to boundary, so a cluster is kept whole or left out; a count past
        // the end keeps all the text.
        end = p;
    }
    return utf8(us.tempSubString(0, end));
}

std::size_t codePointCount(std::string_view s) { return static_cast<std::size_t>(u(s).countChar32()); }

// Uses English wording whatever the user's locale: two items give "a and b", three give "a, b, and
// c". If ICU fails, plain commas join them.
std::string joinedList(const std::vector<std::string>& items) {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::ListFormatter> f(icu::ListFormatter::createInstance(icu::Locale::getEnglish(), status));
    std::vector<icu::UnicodeString> us;
    us.reserve(items.size());
    for (const auto& i : items) us.push_back(u(i));
    icu::UnicodeString out;
    if (U_SUCCESS(status) && f) {
        f->format(us.data(), static_cast<int32_t>(us.size()), out, status);
        if (U_SUCCESS(status)) return utf8(out);
    }
    std::string joined;
    for (std::size_t i = 0; i < items.size(); ++i) joined += (i ? ", " : "") + items[i];
    return joined;
}

bool startsWith(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

bool endsWith(std::string_view s, std::string_view suffix) {
    // The size test must come first, since the unsigned subtraction would wrap for a short string.
    return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

// Keeps empty parts: "a::b" gives "a", "" and "b", and an empty input gives one empty part.
std::vector<std::string> split(std::string_view s, char separator) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (true) {
        const std::size_t pos = s.find(separator, start);
        if (pos == std::string_view::npos) {
            parts.emplace_back(s.substr(start));
            return parts;
        }
        parts.emplace_back(s.substr(start, pos - start));
        start = pos + 1;
    }
}

}  // namespace vantle::text
