/*
 * Checks text helpers that follow Unicode rules instead of byte values: trimming, comparison,
 * ordering, counting, joining and splitting. Strings go in and come out as UTF-8. Functions differ
 * in what they ignore: some disregard letter case alone, others accents as well, so callers must
 * pick the one that fits.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "VantleSupport/Text.hpp"

using namespace vantle;

TEST(Text, TrimsUnicodeWhiteSpaceOnly) {
    // no-break space, ideographic space, em space, tab and newline all count as white space
    EXPECT_EQ(text::trimmed("\u00A0\u3000\t Pokémon Émeraude \u2003\n"), "Pokémon Émeraude");
    EXPECT_EQ(text::trimmed("   "), "");
    EXPECT_EQ(text::trimmed("a\u00A0b"), "a\u00A0b");  // inner spaces stay
    EXPECT_TRUE(text::isBlank("\u2028\u00A0"));
    EXPECT_FALSE(text::isBlank("\u200B"));  // zero-width space is not white space
}

TEST(Text, CaseFoldingAndCaseInsensitiveComparison) {
    // Folding can change the length: the ß becomes "ss", which is why both spellings meet.
    EXPECT_EQ(text::caseFolded("Straße"), text::caseFolded("STRASSE"));
    EXPECT_TRUE(text::equalsIgnoringCase("ÉCLAIR", "éclair"));
    // Ignoring case does not ignore accents; e and é stay different here.
    EXPECT_FALSE(text::equalsIgnoringCase("eclair", "éclair"));
    EXPECT_EQ(text::compareCaseInsensitive("zelda", "ZELDA"), 0);
    EXPECT_LT(text::compareCaseInsensitive("Éclair", "Zelda"), 0);  // accented letter sorts with its base
    EXPECT_EQ(text::lowercased("ÀÉÎ"), "àéî");
    EXPECT_TRUE(text::containsIgnoringCase("Super MARIO Bros", "mario"));
}

TEST(Text, DiacriticInsensitiveContainment) {
    // Accents are dropped on both sides, so either the text or the search term may carry them.
    EXPECT_TRUE(text::containsIgnoringCaseAndDiacritics("Pokémon Emerald", "pokemon"));
    EXPECT_TRUE(text::containsIgnoringCaseAndDiacritics("POKEMON", "Pokémon"));
    // decomposed input (e + combining acute) finds the composed one
    EXPECT_TRUE(text::containsIgnoringCaseAndDiacritics("Poke\u0301mon", "pokémon"));
    EXPECT_FALSE(text::containsIgnoringCaseAndDiacritics("Pokémon", "digimon"));
    EXPECT_EQ(text::withoutDiacritics("Ñandú"), "Nandu");
}

TEST(Text, NumericOrderingAsAFileManagerShowsIt) {
    std::vector<std::string> names{"Game 10", "game 2", "Game 1", "Game 02b", "apricot", "Äpfel"};
    // Digit runs compare as numbers, so 2 comes before 10, and 02 equals 2, which leaves the
    // trailing "b" to put "Game 02b" after "game 2". Äpfel precedes apricot because, with the
    // accent set aside, "apf" sorts before "apr".
    std::sort(names.begin(), names.end(), [](auto& a, auto& b) { return text::lessNumeric(a, b); });
    EXPECT_EQ(names, (std::vector<std::string>{"Äpfel", "apricot", "Game 1", "game 2", "Game 02b", "Game 10"}));
}

TEST(Text, GraphemesAndCodePoints) {
    const std::string family = "\U0001F468\u200D\U0001F469\u200D\U0001F467";  // one emoji, five code points
    // Three emoji held together by two zero-width joiners make one visible character of five code
    // points.
    EXPECT_EQ(text::graphemeCount(family), 1u);
    EXPECT_EQ(text::codePointCount(family), 5u);
    EXPECT_EQ(text::graphemeCount("e\u0301a"), 2u);
    // Cutting goes by visible characters: two of them are three code points here, and the accent
    // stays with its e.
    EXPECT_EQ(text::prefixGraphemes("e\u0301abc", 2), "e\u0301a");
    EXPECT_EQ(text::decomposed("é"), "e\u0301");
    EXPECT_EQ(text::composed("e\u0301"), "é");
}

TEST(Text, EnglishListJoining) {
    EXPECT_EQ(text::joinedList({}), "");
    EXPECT_EQ(text::joinedList({"A"}), "A");
    EXPECT_EQ(text::joinedList({"A", "B"}), "A and B");
    // From three items on, a comma also stands before "and"; two items get none.
    EXPECT_EQ(text::joinedList({"A", "B", "C"}), "A, B, and C");
}

TEST(Text, InvalidUtf8IsReadNotRejected) {
    const std::string bad = std::string("ab\xFF") + "c";
    // The bad byte counts as one code point, next to a, b and c, so the total is 4.
    EXPECT_EQ(text::codePointCount(bad), 4u);
    EXPECT_NO_THROW(text::trimmed(bad));
}

TEST(Text, SplitKeepsEmptyFields) {
    // Two tabs in a row enclose an empty field, which keeps later columns at their index.
    EXPECT_EQ(text::split("a\t\tb", '\t'), (std::vector<std::string>{"a", "", "b"}));
    // Empty text gives one empty field, not an empty list.
    EXPECT_EQ(text::split("", ','), (std::vector<std::string>{""}));
}
