/*
 * Checks the JSON that a LaunchCommand writes and reads, and the texts and equality of
 * LaunchError. The first test fixes the exact output and then reads it back, the second feeds
 * decoding good and bad input, and the third covers the errors on their own.
 */
#include <gtest/gtest.h>

#include "VantleLaunch/LaunchCommand.hpp"
#include "VantleLaunch/LaunchError.hpp"

using namespace vantle;

TEST(LaunchCommand, JSONFormIsCompactOrderedAndLeavesOutAbsentFields) {
    LaunchCommand command;
    command.component = "com.retroarch.aarch64/com.retroarch.browser.retroactivity.RetroActivityFuture";
    command.packageName = "com.retroarch.aarch64";
    // ROM is assigned first but expected second: the extras come out sorted by key. The quotes in
    // the name and the slashes are escaped, while é stays as plain UTF-8.
    command.extras = {{"ROM", "/storage/emulated/0/ROMs/Pokémon \"Red\".gb"}, {"LIBRETRO", "a"}};
    EXPECT_EQ(command.toJSON(),
              R"({"component":"com.retroarch.aarch64\/com.retroarch.browser.retroactivity.RetroActivityFuture",)"
              R"("extras":{"LIBRETRO":"a","ROM":"\/storage\/emulated\/0\/ROMs\/Pokémon \"Red\".gb"},)"
              R"("packageName":"com.retroarch.aarch64"})");

    // Emptied extras must still be written as {}, because decoding refuses a command without that
    // key. The three optional fields get a key only once they are set.
    command.extras.clear();
    command.data = "file:///a%20b";
    command.action = "android.nfc.action.TECH_DISCOVERED";
    command.mimeType = "application/octet-stream";
    EXPECT_EQ(command.toJSON(),
              R"({"component":"com.retroarch.aarch64\/com.retroarch.browser.retroactivity.RetroActivityFuture",)"
              R"("extras":{},"packageName":"com.retroarch.aarch64","data":"file:\/\/\/a%20b",)"
              R"("action":"android.nfc.action.TECH_DISCOVERED","mimeType":"application\/octet-stream"})");
    // fromJSON returns an optional, so a failed decode simply compares unequal here.
    EXPECT_EQ(LaunchCommand::fromJSON(command.toJSON()), command);
}

TEST(LaunchCommand, DecodingRequiresTheFirstThreeKeys) {
    struct Case {
        const char* json;
        bool decodes;
    };
    // An unknown key and a null mimeType are tolerated, but a number for data or for an extra's
    // value rejects the whole command. Malformed text gives an empty result, not an exception.
    const Case cases[] = {
        {R"({"component":"a/b","extras":{},"packageName":"a"})", true},
        {R"({"component":"a/b","extras":{"K":"v"},"packageName":"a","action":"x","other":1})", true},
        {R"({"component":"a/b","extras":{},"packageName":"a","mimeType":null})", true},
        {R"({"component":"a/b","packageName":"a"})", false},
        {R"({"component":"a/b","extras":{"K":1},"packageName":"a"})", false},
        {R"({"extras":{},"packageName":"a"})", false},
        {R"({"component":"a/b","extras":{},"packageName":"a","data":7})", false},
        {R"(["component"])", false},
        {"not json", false},
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(LaunchCommand::fromJSON(c.json).has_value(), c.decodes) << c.json;

    const auto decoded = LaunchCommand::fromJSON(R"({"component":"a\/b","extras":{"K":"v"},"packageName":"a"})");
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->component, "a/b");
    EXPECT_EQ(decoded->extras.at("K"), "v");
    EXPECT_FALSE(decoded->mimeType);
}

TEST(LaunchError, DescriptionsCarryTheirPayload) {
    EXPECT_EQ(LaunchError::missingCore("mgba_libretro_android.so").message(),
              "Core missing on the handheld: mgba_libretro_android.so");
    EXPECT_EQ(LaunchError::noRecipe(GameSystem::gb).message(), "No launch recipe for GB");
    EXPECT_EQ(LaunchError::packageNotInstalled("").message(), "Not installed on the handheld: ");
    EXPECT_EQ(LaunchError::noRecipe(GameSystem::ps1), LaunchError::noRecipe(GameSystem::ps1));
    // Same payload, different kind: the kind has to take part in the comparison.
    EXPECT_FALSE(LaunchError::missingCore("a") == LaunchError::packageNotInstalled("a"));
}
