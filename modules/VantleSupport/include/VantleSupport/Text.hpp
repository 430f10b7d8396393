#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace vantle::text {

// All functions take and give UTF-8. Invalid UTF-8 is read with U+FFFD in place of bad bytes.

// Removes leading and trailing Unicode white space (including no-break and ideographic spaces).
std::string trimmed(std::string_view s);
// True when the text is empty or only Unicode white space.
bool isBlank(std::string_view s);

std::string lowercased(std::string_view s);
std::string uppercased(std::string_view s);
// Unicode case folding ("Straße" and "STRASSE" fold alike).
std::string caseFolded(std::string_view s);
// Canonical decomposition (NFD) and composition (NFC).
std::string decomposed(std::string_view s);
std::string composed(std::string_view s);
// Removes combining marks after decomposition: "Pokémon" -> "Pokemon".
std::string withoutDiacritics(std::string_view s);

// Locale-aware comparison ignoring case (and only case): negative, zero or positive.
int compareCaseInsensitive(std::string_view a, std::string_view b);
// The order a file manager shows names in: ignoring case, digits compared as numbers
// ("Game 2" before "Game 10").
int compareNumeric(std::string_view a, std::string_view b);
bool lessNumeric(std::string_view a, std::string_view b);
// A byte string whose plain comparison gives the order of compareNumeric (equal keys: equal
// names). Made once per name, it sorts long lists without a collator call per comparison.
std::string numericSortKey(std::string_view s);
// Does `haystack` contain `needle`, ignoring case and diacritics ("pokemon" finds "Pokémon")?
bool containsIgnoringCaseAndDiacritics(std::string_view haystack, std::string_view needle);
// Equality ignoring case (by folding).
bool equalsIgnoringCase(std::string_view a, std::string_view b);
// Does `haystack` contain `needle`, ignoring case only?
bool containsIgnoringCase(std::string_view haystack, std::string_view needle);

// User-perceived characters.
std::size_t graphemeCount(std::string_view s);
// Unicode code points.
std::size_t codePointCount(std::string_view s);
// The first `count` user-perceived characters.
std::string prefixGraphemes(std::string_view s, std::size_t count);

// "A", "A and B", "A, B, and C" (English list formatting).
std::string joinedList(const std::vector<std::string>& items);

bool isUnicodeWhitespace(char32_t c);
bool startsWith(std::string_view s, std::string_view prefix);
bool endsWith(std::string_view s, std::string_view suffix);
std::vector<std::string> split(std::string_view s, char separator);

}  // namespace vantle::text
