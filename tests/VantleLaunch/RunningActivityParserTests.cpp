/*
 * Checks what is read from Android's activity dump about a running app: its component, task,
 * display, state and process. Parsing for a given package combines the dump with pidof output and
 * leaves a value empty when its sources disagree, while the foreground lookup takes the dump alone
 * and finds the activity in front. Short synthetic dumps pin down single rules, and recorded dumps
 * check them against real layouts. The last test covers cutting an excerpt to a byte limit without
 * splitting a character.
 */
#include <gtest/gtest.h>

#include <string>

#include "TestSupport.hpp"
#include "VantleLaunch/RunningActivityParser.hpp"

using namespace vantle;

namespace {

// The default header's #17 agrees with the record's t17; passing another header creates a conflict
// between the two. The process lines go last, inside the record.
std::string oneRecord(const std::string& processLines, const std::string& taskHeader = "  * Task{1 #17 type=standard}\n") {
    return "Display #0 (x)\n" + taskHeader +
           "    * Hist #0: ActivityRecord{aa u0 emu.pkg/.Main t17}\n"
           "      state=RESUMED\n" +
           processLines;
}

}  // namespace

TEST(RunningActivityParser, RecordsOfOtherPackagesGiveNothing) {
    const RunningActivityParser parser;
    EXPECT_EQ(parser.parse("", "emu.pkg", "4567"), std::nullopt);
    EXPECT_EQ(parser.parse(oneRecord(""), "emu", std::nullopt), std::nullopt) << "a prefix is another package";
    EXPECT_EQ(parser.parse(testsupport::realFixture("dumpsys-activity/android17-emulator-pixel10-home.txt"),
                           "com.retroarch.aarch64", std::nullopt),
              std::nullopt);
}

// The pid can come from the record's ProcessRecord and from pidof. One source alone is enough, and
// two must agree: 4567 with 4568 gives none. Several pids from pidof also give none, while text
// such as "error" counts as no pidof answer.
TEST(RunningActivityParser, PidReconciliation) {
    const RunningActivityParser parser;
    const std::string own = "      app=ProcessRecord{c1 4567:emu.pkg/u0a12}\n";
    // The process name differs from the package, yet its pid still counts: 999 is used alone and
    // conflicts with a pidof of 4567.
    const std::string other = "      app=ProcessRecord{c1 999:other.name/u0a12}\n";
    struct Row {
        std::string processes;
        std::optional<std::string> pidof;
        std::optional<int64_t> pid;
    };
    const std::vector<Row> rows = {
        {own, "4567", 4567},        {own, "4568", std::nullopt}, {own, "4567 4568\n", std::nullopt},
        {own, std::nullopt, 4567},  {own, "error", 4567},        {"", "4567", 4567},
        {"", "4567 4568", std::nullopt}, {"", std::nullopt, std::nullopt}, {other, "4567", std::nullopt},
        {other, std::nullopt, 999},
    };
    for (const auto& row : rows) {
        const auto o = parser.parse(oneRecord(row.processes), "emu.pkg", row.pidof);
        // An undecided pid leaves only that field empty; the observation itself is still returned.
        ASSERT_TRUE(o);
        EXPECT_EQ(o->pid, row.pid) << row.processes << " / " << row.pidof.value_or("(none)");
    }
}

TEST(RunningActivityParser, ObservationOfOneRecord) {
    const RunningActivityParser parser;
    auto o = parser.parse(oneRecord("      app=ProcessRecord{c1 4567:emu.pkg/u0a12}\n"), "emu.pkg", "4567");
    ASSERT_TRUE(o);
    EXPECT_EQ(o->component, "emu.pkg/.Main");
    EXPECT_EQ(o->taskID, 17) << "candidates [17, 17] agree";
    EXPECT_EQ(o->displayID, 0);
    EXPECT_EQ(o->activityState, "RESUMED");
    EXPECT_FALSE(o->ambiguous);
    EXPECT_EQ(o->recordCount, 1);
    // Position 0 means the excerpt starts at the record's own line, without the display and task
    // headers.
    EXPECT_EQ(o->rawExcerpt.rfind("    * Hist #0:", 0), 0u);

    o = parser.parse(oneRecord("", "  * Task{1 #18 type=standard}\n"), "emu.pkg", std::nullopt);
    EXPECT_EQ(o->taskID, std::nullopt) << "candidates [18, 17] disagree";

    // The real Android 9 dump names the task three times ("#75", "t75", again under Running).
    o = parser.parse(testsupport::realFixture("dumpsys-activity/android9-gwm-haval-headunit-multidisplay.txt"),
                     "com.beantechs.vehiclecenter", "7087\n");
    ASSERT_TRUE(o);
    EXPECT_EQ(o->taskID, 75);
    EXPECT_EQ(o->pid, 7087);
    EXPECT_EQ(o->displayID, 0);
    EXPECT_EQ(o->activityState, "RESUMED");
}

// With two matching records no single instance can be chosen, so even the task and pidof value
// they share are not reported.
TEST(RunningActivityParser, SeveralRecordsAreAmbiguous) {
    const RunningActivityParser parser;
    const std::string dump =
        "Display #0 (x)\n    * Hist #0: ActivityRecord{aa u0 emu.pkg/.Main t17}\n      state=RESUMED\n"
        "Display #5 (x)\n\n    * Hist #0: ActivityRecord{aa u0 emu.pkg/.Main t17}\n      state=PAUSED\n";
    const auto o = parser.parse(dump, "emu.pkg", "4567");
    ASSERT_TRUE(o);
    // The whole struct is compared, so the fields not set here must keep their defaults. The
    // excerpt holds just the two record lines, joined by a newline with none at the end.
    RunningTaskObservation expected;
    expected.packageName = "emu.pkg";
    expected.ambiguous = true;
    expected.recordCount = 2;
    expected.rawExcerpt =
        "    * Hist #0: ActivityRecord{aa u0 emu.pkg/.Main t17}\n    * Hist #0: ActivityRecord{aa u0 emu.pkg/.Main t17}";
    EXPECT_EQ(*o, expected);
    // The foreground pick is by state: only the display-0 instance is RESUMED.
    const auto fg = RunningActivityParser::foreground(dump);
    ASSERT_TRUE(fg);
    EXPECT_EQ(fg->displayID, 0);
}

TEST(RunningActivityParser, Foreground) {
    const auto fg = RunningActivityParser::foreground(
        testsupport::realFixture("dumpsys-activity/recent-emulator-nexuslauncher-plus-paused-search-app.txt"));
    ASSERT_TRUE(fg);
    EXPECT_EQ(fg->component, "com.google.android.apps.nexuslauncher/.NexusLauncherActivity");
    EXPECT_EQ(fg->taskID, 4);
    EXPECT_EQ(fg->pid, 5282);
    // Top resumed instance listed on two displays: nothing.
    const std::string record = "    * Hist #0: ActivityRecord{aa u0 emu.pkg/.Main t5}\n";
    // The top resumed line names the activity but not its display, and the same record stands
    // under displays 0 and 3, so neither can be picked.
    EXPECT_EQ(RunningActivityParser::foreground("Display #0 (x)\n" + record + "Display #3 (x)\n" + record +
                                                "    topResumedActivity=ActivityRecord{aa u0 emu.pkg/.Main t5}\n"),
              std::nullopt);
}

// The limit counts bytes: a text of exactly 2048 stays whole, and a longer ASCII text is cut to
// exactly 2048.
TEST(AdoptionExcerpt, CutsOnCharacterBoundaries) {
    EXPECT_EQ(AdoptionExcerpt::truncate(std::string(2048, 'a'), 2048).size(), 2048u);
    EXPECT_EQ(AdoptionExcerpt::truncate(std::string(3000, 'a'), 2048).size(), 2048u);
    // "é" is two bytes; placed so that byte 2048 is its second byte.
    const std::string text = std::string(2047, 'a') + "\xC3\xA9" + std::string(100, 'b');
    // Cutting at 2048 would keep only the first byte of the character, so all of it is dropped and
    // 2047 bytes remain.
    EXPECT_EQ(AdoptionExcerpt::truncate(text, 2048), std::string(2047, 'a'));
}
