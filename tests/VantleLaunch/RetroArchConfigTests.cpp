/*
 * Drives RetroArchConfig from strings held in memory, so no file or device takes part. The tests
 * start at the grammar of one line, go on to lookup and rewriting over a whole text, and end at
 * the typed getters and the summary a user reads. What ties them together is that the object keeps
 * the lines it was given: lookups search those lines, set changes or adds one of them, and text
 * joins them again.
 */
#include <gtest/gtest.h>

#include <string>

#include "VantleLaunch/RetroArchConfig.hpp"

using namespace vantle;

TEST(RetroArchConfig, LineGrammar) {
    using Entry = std::optional<std::pair<std::string, std::string>>;
    const std::vector<std::pair<std::string, Entry>> rows = {
        {"a = \"x\" # note", Entry({"a", "x"})},
        {"a = x # note", Entry({"a", "x"})},
        {"a = \"x # y\"", Entry({"a", "x # y"})},
        {"a = \"\"", Entry({"a", ""})},
        {"a =", Entry({"a", ""})},
        {"a=1=2", Entry({"a", "1=2"})},
        {"\t a\t=\u00A0\"v\" trailing", Entry({"a", "v"})},
        {"a = \"x", std::nullopt},
        {"a = \"", std::nullopt},
        {"= 5", std::nullopt},
        {"# a = \"1\"", std::nullopt},
        {"#include \"other.cfg\"", std::nullopt},
        {"   ", std::nullopt},
        {"no equals sign", std::nullopt},
    };
    for (const auto& [line, expected] : rows) EXPECT_EQ(RetroArchConfig::parse(line), expected) << line;
}

TEST(RetroArchConfig, FirstEntryWinsAndRewritesInPlace) {
    // The key stands twice with different values, so the checks can tell which one is used. The
    // first is read, and set changes that same line while the later duplicate keeps its place and
    // text.
    RetroArchConfig config("# saving\nsavestate_auto_save = \"false\"\nx = 1\nsavestate_auto_save = \"true\"\n");
    EXPECT_EQ(config.value("savestate_auto_save"), "false");
    config.set("savestate_auto_save", "true");
    EXPECT_EQ(config.text(),
              "# saving\nsavestate_auto_save = \"true\"\nx = 1\nsavestate_auto_save = \"true\"\n");

    // Malformed and commented entries are not entries: a new line is appended, they stay.
    RetroArchConfig malformed("savestate_auto_load = \"true\n# savefile_directory = \"/a\"\n");
    EXPECT_EQ(malformed.value("savestate_auto_load"), std::nullopt);
    malformed.set("savestate_auto_load", "true");
    malformed.set("savefile_directory", "/b");
    EXPECT_EQ(malformed.lines(), (std::vector<std::string>{"savestate_auto_load = \"true", "# savefile_directory = \"/a\"",
                                                           "savestate_auto_load = \"true\"", "savefile_directory = \"/b\""}));

    // Keys are matched by exact case, so this line is an entry, but for another key.
    EXPECT_EQ(RetroArchConfig("Savefile_Directory = \"/x\"\n").savefileDirectory(), std::nullopt);
}

TEST(RetroArchConfig, LineEnds) {
    // CRLF is accepted on input and written back as plain LF. A final line end closes the last
    // line rather than opening an empty one, so "a = 1\n\n" gives two lines, not three.
    const RetroArchConfig crlf("a = \"1\"\r\nb = \"2\"\r\n");
    EXPECT_EQ(crlf.lines(), (std::vector<std::string>{"a = \"1\"", "b = \"2\""}));
    EXPECT_EQ(crlf.text(), "a = \"1\"\nb = \"2\"\n");
    EXPECT_EQ(RetroArchConfig("a = 1").text(), "a = 1\n");
    EXPECT_TRUE(RetroArchConfig("").lines().empty());
    EXPECT_EQ(RetroArchConfig("").text(), "");
    EXPECT_EQ(RetroArchConfig("a = 1\n\n").lines(), (std::vector<std::string>{"a = 1", ""}));
    EXPECT_EQ(RetroArchConfig("a = 1\rb\n").lines(), std::vector<std::string>{"a = 1\rb"}) << "a lone CR stays";
}

TEST(RetroArchConfig, SaveFlagsAndDirectories) {
    const RetroArchConfig config(
        "savefiles_in_content_dir = \"true\"\nsort_savefiles_enable = \"TRUE\"\nsavestates_in_content_dir = true\n"
        "savefile_directory = \"default\"\nsavestate_directory = \"/storage/emulated/0/RetroArch/states\"\n");
    EXPECT_TRUE(config.savefilesInContentDir());
    EXPECT_FALSE(config.sortSavefiles()) << "only \"true\" counts";
    EXPECT_TRUE(config.savestatesInContentDir()) << "an unquoted value reads the same";
    EXPECT_FALSE(config.sortSavestatesByContent());
    // The word "default" is a marker, not a path: it reads as no directory, just like an absent
    // key.
    EXPECT_EQ(config.savefileDirectory(), std::nullopt);
    EXPECT_EQ(config.savestateDirectory(), "/storage/emulated/0/RetroArch/states");
    EXPECT_EQ(RetroArchConfig::observedKeys().size(), 11u);
    EXPECT_EQ(RetroArchConfig::observedKeys().front(), "savefile_directory");
    EXPECT_EQ(RetroArchConfig::observedKeys().back(), "autosave_interval");
}

TEST(RetroArchConfig, SavingSummary) {
    EXPECT_EQ(RetroArchConfig("").savingSummary(),
              "Save on exit: Not verified\nResume on launch: Not verified\nIn-game saves: Not verified");
    // Zero is a setting of its own, and a leading plus sign is accepted. A negative number, a
    // word, an empty value and twenty nines, which overflow a 64-bit integer, all count as
    // unverified instead of being clamped.
    const std::vector<std::pair<std::string, std::string>> intervals = {
        {"0", "On clean exit only"}, {"10", "Every 10 seconds"}, {"+7", "Every 7 seconds"}, {"-5", "Not verified"},
        {"ten", "Not verified"},     {"", "Not verified"},       {"99999999999999999999", "Not verified"}};
    for (const auto& [value, phrase] : intervals) {
        const RetroArchConfig config("savestate_auto_save = \"true\"\nsavestate_auto_load = \"false\"\nautosave_interval = \"" +
                                     value + "\"\n");
        EXPECT_EQ(config.savingSummary(), "Save on exit: On\nResume on launch: Off\nIn-game saves: " + phrase) << value;
    }
    // Two includes, one of them indented, add a single notice. Hardcore mode set to "false" adds
    // none, even with achievements on.
    EXPECT_EQ(RetroArchConfig("cheevos_enable = \"true\"\ncheevos_hardcore_mode_enable = \"false\"\n#include \"a.cfg\"\n"
                              "  #include \"b.cfg\"\n")
                  .savingSummary(),
              "Save on exit: Not verified\nResume on launch: Not verified\nIn-game saves: Not verified\n"
              "This configuration includes other files; inherited settings need verification.");
    // The include comes first in the text but its notice stays last, so the order of the notices
    // is fixed by the summary.
    EXPECT_EQ(RetroArchConfig("#include \"a.cfg\"\ncheevos_enable = \"true\"\ncheevos_hardcore_mode_enable = \"true\"\n")
                  .savingSummary(),
              "Save on exit: Not verified\nResume on launch: Not verified\nIn-game saves: Not verified\n"
              "Hardcore achievements are enabled; automatic state loading is restricted.\n"
              "This configuration includes other files; inherited settings need verification.");
}
