/*
 * Checks a typed key and value store held in memory: a missing key reads as nullopt, each type
 * comes back as it was stored, and text and numbers convert where they can. Tests write through a
 * setter and read through typed getters, which return an empty optional when the value doesn't fit
 * the type asked for.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "VantleSupport/Preferences.hpp"

using namespace vantle;

TEST(Preferences, AbsentDiffersFromPresent) {
    InMemoryPreferences prefs;
    EXPECT_FALSE(prefs.contains("vantle.player.volume"));
    EXPECT_FALSE(prefs.doubleValue("vantle.player.volume"));
    // Zero is a stored value like any other: the optional is engaged, so a volume of 0 is not
    // mistaken for one never set.
    prefs.setDouble("vantle.player.volume", 0.0);
    ASSERT_TRUE(prefs.doubleValue("vantle.player.volume"));
    EXPECT_EQ(*prefs.doubleValue("vantle.player.volume"), 0.0);
    prefs.remove("vantle.player.volume");
    EXPECT_FALSE(prefs.contains("vantle.player.volume"));
}

TEST(Preferences, RoundTripsEveryType) {
    InMemoryPreferences prefs;
    prefs.setBool("b", true);
    prefs.setInteger("i", 65535);
    prefs.setDouble("d", 0.75);
    prefs.setText("t", "Pokémon");
    prefs.setData("x", PreferenceData{0, 1, 255});
    EXPECT_EQ(prefs.boolValue("b"), true);
    EXPECT_EQ(prefs.integer("i"), 65535);
    EXPECT_EQ(prefs.doubleValue("d"), 0.75);
    EXPECT_EQ(prefs.text("t"), "Pokémon");
    EXPECT_EQ(prefs.data("x"), (PreferenceData{0, 1, 255}));
    auto keys = prefs.keys();
    // Sorted first, so the check does not depend on the order in which keys() returns them.
    std::sort(keys.begin(), keys.end());
    EXPECT_EQ(keys, (std::vector<std::string>{"b", "d", "i", "t", "x"}));
}

TEST(Preferences, ConvertsWhatASettingsFileStoresAsText) {
    InMemoryPreferences prefs;
    struct Row {
        PreferenceValue stored;
        std::optional<bool> asBool;
        std::optional<std::int64_t> asInt;
        std::optional<double> asDouble;
    };
    // Numbers in text are read after trimming, and fractions are cut, not rounded: "2.5" gives 2
    // and 1.9 gives 1. As a bool, the text "42" gives nothing, while the stored number 1.9 gives
    // true.
    const std::vector<Row> rows{
        {std::string("true"), true, std::nullopt, std::nullopt},
        {std::string("42"), std::nullopt, 42, 42.0},
        {std::string(" 1 "), true, 1, 1.0},
        {std::string("2.5"), std::nullopt, 2, 2.5},
        {std::string("handheld"), std::nullopt, std::nullopt, std::nullopt},
        {std::int64_t{0}, false, 0, 0.0},
        {1.9, true, 1, 1.9},
    };
    for (const auto& row : rows) {
        // Each row overwrites the same key, so the new value also replaces the type of the one
        // before.
        prefs.set("k", row.stored);
        EXPECT_EQ(prefs.boolValue("k"), row.asBool);
        EXPECT_EQ(prefs.integer("k"), row.asInt);
        EXPECT_EQ(prefs.doubleValue("k"), row.asDouble);
    }
    prefs.setData("k", {1, 2});
    EXPECT_FALSE(prefs.text("k"));
}
