/*
 * Checks a regular expression wrapper that works on UTF-8 text: Unicode classes, groups, options,
 * repeated matches and replacement. Patterns are compiled when a Regex is constructed, and that is
 * where a bad one throws. Offsets count bytes, while stepping through the text goes by whole
 * characters.
 */
#include <gtest/gtest.h>

#include "VantleSupport/Regex.hpp"

using namespace vantle;

TEST(Regex, UnicodePropertiesForWhiteSpaceLettersAndDigits) {
    // \s must match a no-break space, \w an accented letter, \d an Arabic-Indic digit
    EXPECT_TRUE(Regex(R"(^a\sb$)").matches("a\u00A0b"));
    EXPECT_TRUE(Regex(R"(^\w+$)").matches("Pokémon"));
    EXPECT_TRUE(Regex(R"(^\d$)").matches("\u0663"));
    EXPECT_TRUE(Regex(R"(^[[:alpha:]]+$)").matches("Ñandú"));
}

TEST(Regex, CapturesOffsetsAndNamedGroups) {
    Regex re(R"((?<serial>\S+)\s+(device|offline)(\s+usb:(\S+))?)");
    // The match can't start at "xx", because the word after it is neither device nor offline. The
    // search moves on to the serial at byte 3.
    auto m = re.firstMatch("xx emulator-5554\tdevice");
    ASSERT_TRUE(m);
    EXPECT_EQ(m->offset, 3u);
    EXPECT_EQ(m->groupOr(1), "emulator-5554");
    EXPECT_EQ(m->groupOr(2), "device");
    EXPECT_FALSE(m->group(3).has_value());  // optional group that did not take part
    EXPECT_EQ(re.groupIndex("serial"), 1u);
    EXPECT_FALSE(re.groupIndex("nope"));
}

TEST(Regex, WholeMatchVersusContainment) {
    Regex re("[a-z]+");
    EXPECT_TRUE(re.matches("abc"));
    // matches needs the pattern to cover the whole text, so the trailing digit fails it; contains
    // accepts a match anywhere.
    EXPECT_FALSE(re.matches("abc1"));
    EXPECT_TRUE(re.contains("1abc1"));
}

TEST(Regex, OptionsCaseMultilineDotAll) {
    EXPECT_TRUE(Regex("émulateur", {.caseInsensitive = true}).contains("ÉMULATEUR"));
    // With multiline, ^ and $ also hold at inner line ends, so both activity lines match although
    // the text starts with another line.
    auto lines = Regex(R"(^mResumedActivity: (.*)$)", {.multiline = true}).allMatches(
        "x\nmResumedActivity: a\r\nmResumedActivity: b\n");
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[1].groupOr(1), "b");
    EXPECT_TRUE(Regex("a.b", {.dotAll = true}).contains("a\nb"));
    EXPECT_FALSE(Regex("a.b").contains("a\nb"));
}

TEST(Regex, AllMatchesStepsOverEmptyMatchesByCharacter) {
    // In bytes, the matches are empty at 0, "x" from 2 to 3, empty at 3 and empty at the end, 5.
    auto matches = Regex("x*").allMatches("éxé");
    // empty, "x", empty, empty: never splits the two-byte é
    for (const auto& m : matches) EXPECT_TRUE(m.whole().empty() || m.whole() == "x");
    EXPECT_EQ(matches.size(), 4u);
}

TEST(Regex, ReplaceAllWithGroupsAndGrowth) {
    Regex re(R"(\s*\((?:USA|Europe)\))");
    // The leading \s* takes the space before each bracket too, so no double or trailing space is
    // left.
    EXPECT_EQ(re.replaceAll("Tetris (USA) and Tetris (Europe)", ""), "Tetris and Tetris");
    // Four bytes grow to twenty, so the result can't be assumed to fit in the size of the input.
    EXPECT_EQ(Regex("(a)").replaceAll("aaaa", "[$1$1$1]"), "[aaa][aaa][aaa][aaa]");
}

TEST(Regex, InvalidPatternIsAClearError) {
    try {
        Regex bad("(unclosed");
        FAIL() << "expected RegexError";
    } catch (const RegexError& e) {
        EXPECT_NE(std::string(e.what()).find("offset"), std::string::npos);
    }
}

TEST(Regex, InvalidUtf8SubjectDoesNotThrow) {
    // The byte 0xFF never occurs in valid UTF-8; the search still finds what follows it.
    EXPECT_TRUE(Regex("abc").contains(std::string("\xFF") + "abc"));
}
