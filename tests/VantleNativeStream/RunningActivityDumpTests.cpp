/*
 * Checks how RunningActivityDump reads the text of Android's activity dump for one package, and
 * how its small helpers read log lines, digests and sizes. A display heading opens a section, a
 * history line of the package inside it opens a record, and the lines below that record supply its
 * pid, state and extras. Dumps come either from fixture files through realDump or from a few lines
 * put together by joined, and both go to the same parse call. The tests share constant strings and
 * no changing state, so they can run in any order.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "VantleNativeStream/RunningActivityDump.hpp"

namespace vantle {
namespace {

// A fixture that cannot be opened fails the test through EXPECT_TRUE but still returns empty text,
// because the ASSERT macros need a function returning void. Without that check, rows that expect
// no observation would pass on a missing file.
std::string realDump(const std::string& name) {
    std::ifstream in(std::string(VANTLE_FIXTURES_DIR) + "/real/dumpsys-activity/" + name, std::ios::binary);
    EXPECT_TRUE(in) << name;
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Every line gets a line feed, the last one too, so text built here ends in an empty line. The
// exact excerpt comparison further down depends on it.
std::string joined(const std::vector<std::string>& lines) {
    std::string text;
    for (const auto& line : lines) text += line + "\n";
    return text;
}

// The record names task 18 and the header below names task 17, so a test can tell from the number
// which of the two the parser used. The leading spaces matter, since an unindented line closes the
// display section.
const std::string histLine = "    * Hist  #0: ActivityRecord{a1 u0 emu.pkg/.Main t18}";
const std::string taskHeader = "  * Task{b2 #17 type=standard A=10090:emu.pkg U=0 visible=true sz=1}";

TEST(RunningActivityDump, RealDumpsReadAsTheyShow) {
    struct Row {
        std::string file;
        std::string package;
        // Empty means parse must find no record of the package in that dump.
        std::optional<RunningTaskObservation> expected;
    };
    // Builds the expected result for a package with exactly one record. Task, pid and display are
    // neighbouring integers, so swapping two of them still compiles and shows up only as a failing
    // row.
    auto single = [](std::string package, std::string component, int64_t task, std::optional<int64_t> pid,
                     int64_t display, std::string state) {
        RunningTaskObservation o;
        o.packageName = std::move(package);
        o.component = std::move(component);
        o.taskID = task;
        o.pid = pid;
        o.displayID = display;
        o.activityState = std::move(state);
        o.recordCount = 1;
        return o;
    };
    const std::vector<Row> rows = {
        {"android17-emulator-pixel10-home.txt", "com.google.android.apps.nexuslauncher",
         single("com.google.android.apps.nexuslauncher", "com.google.android.apps.nexuslauncher/.NexusLauncherActivity",
                2, 1033, 0, "RESUMED")},
        // The vendor form closes the activity reference before the task: "…/.CameraLauncher} t12}".
        {"android13-mtk-tablet-camera-brace-t-format.txt", "com.mediatek.camera",
         single("com.mediatek.camera", "com.mediatek.camera/.CameraLauncher", 12, 3784, 0, "STOPPED")},
        // Old layout: "TaskRecord{" is not a task header here, so the task comes from "t75".
        {"android9-gwm-haval-headunit-multidisplay.txt", "com.beantechs.vehiclecenter",
         single("com.beantechs.vehiclecenter", "com.beantechs.vehiclecenter/.activity.MainActivity", 75, 7087, 0,
                "RESUMED")},
        {"android9-gwm-haval-headunit-multidisplay.txt", "com.beantechs.settings",
         single("com.beantechs.settings", "com.beantechs.settings/.ui.activity.MainActivity", 74, 6209, 0, "PAUSED")},
        // A destroyed activity with "app=null": no pid, and none from a missing pidof output.
        {"recent-emulator-nexuslauncher-plus-paused-search-app.txt", "com.google.android.googlequicksearchbox",
         single("com.google.android.googlequicksearchbox",
                "com.google.android.googlequicksearchbox/.InternalGoogleAppActivityEntrypoint", 9, std::nullopt, 0,
                "DESTROYED")},
        {"android17-emulator-pixel10-home.txt", "com.retroarch.aarch64", std::nullopt},
        // "com.android.settings" must not match records of other packages that start the same way.
        {"android9-gwm-haval-headunit-multidisplay.txt", "com.beantechs", std::nullopt},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.file + " " + row.package);
        auto observed = RunningActivityDump::parse(realDump(row.file), row.package);
        // Both sides must agree on presence before either optional is read. A mismatch leaves the
        // whole test, so the rows after it do not run.
        ASSERT_EQ(observed.has_value(), row.expected.has_value());
        if (!observed) continue;
        EXPECT_EQ(observed->component, row.expected->component);
        EXPECT_EQ(observed->taskID, row.expected->taskID);
        EXPECT_EQ(observed->pid, row.expected->pid);
        EXPECT_EQ(observed->displayID, row.expected->displayID);
        EXPECT_EQ(observed->activityState, row.expected->activityState);
        EXPECT_EQ(observed->recordCount, 1);
        EXPECT_FALSE(observed->ambiguous);
        EXPECT_TRUE(observed->rawExcerpt.starts_with("Display #0\n")) << observed->rawExcerpt;
        EXPECT_LE(observed->rawExcerpt.size(), RunningActivityDump::excerptLimit);
    }
}

TEST(RunningActivityDump, RealSettingsTaskHoldsTwoDistinctRecords) {
    // Three history lines of one task: two SubSettings records print the same display, task,
    // component and pid and count once; Settings is the second.
    auto observed = RunningActivityDump::parse(realDump("android13-mtk-tablet-camera-brace-t-format.txt"),
                                               "com.android.settings");
    ASSERT_TRUE(observed);
    // Two distinct records leave no single answer, so component, task and extras stay empty
    // instead of coming from the first record. The excerpt is still filled, here right up to its
    // limit.
    EXPECT_TRUE(observed->ambiguous);
    EXPECT_EQ(observed->recordCount, 2);
    EXPECT_EQ(observed->component, std::nullopt);
    EXPECT_EQ(observed->taskID, std::nullopt);
    EXPECT_TRUE(observed->intentExtras.empty());
    EXPECT_EQ(observed->rawExcerpt.size(), RunningActivityDump::excerptLimit);
}

TEST(RunningActivityDump, RecordsOpenOnlyInsideDisplaySections) {
    const std::string record = joined({histLine, "      app=ProcessRecord{c1 4567:emu.pkg/u0a12}"});
    EXPECT_EQ(RunningActivityDump::parse(record, "emu.pkg"), std::nullopt);
    // CR LF line ends read as plain line ends.
    const std::string crlf = "Display #0 (activities)\r\n" + histLine + "\r\n      mState=PAUSED\r\n";
    ASSERT_TRUE(RunningActivityDump::parse(crlf, "emu.pkg"));
    EXPECT_EQ(RunningActivityDump::parse(crlf, "emu.pkg")->activityState, "PAUSED");
    // An unindented line closes the section.
    EXPECT_EQ(RunningActivityDump::parse("Display #0\nOTHER SECTION\n" + record, "emu.pkg"), std::nullopt);
    // Run instead of Hist never opens a record.
    EXPECT_EQ(RunningActivityDump::parse("Display #0\n    * Run #0: ActivityRecord{a1 u0 emu.pkg/.Main t18}\n",
                                         "emu.pkg"),
              std::nullopt);
    // The excerpt starts with a heading rebuilt from the display id, which is why "(virtual)" is
    // absent from the expected text below.
    auto observed = RunningActivityDump::parse("Display #7 (virtual)\n" + record, "emu.pkg");
    ASSERT_TRUE(observed);
    EXPECT_EQ(observed->displayID, 7);
    EXPECT_EQ(observed->pid, 4567);
    // The empty line after the final line feed belongs to the block.
    EXPECT_EQ(observed->rawExcerpt, "Display #7\n" + record);
}

// A task number seen before the history line wins over the one inside the record: header 17 beats
// t18, and so does mTaskId=21. The record's own number is used when the current display has given
// none.
TEST(RunningActivityDump, TaskComesFromHeaderElseFromTheRecord) {
    auto withHeader = RunningActivityDump::parse(joined({"Display #0", taskHeader, histLine}), "emu.pkg");
    ASSERT_TRUE(withHeader);
    EXPECT_EQ(withHeader->taskID, 17);
    auto without = RunningActivityDump::parse(joined({"Display #0", histLine}), "emu.pkg");
    ASSERT_TRUE(without);
    EXPECT_EQ(without->taskID, 18);
    // mTaskId= on any indented line sets the task; a new display clears it.
    auto labelled = RunningActivityDump::parse(joined({"Display #0", "    mTaskId=21", histLine}), "emu.pkg");
    EXPECT_EQ(labelled->taskID, 21);
    auto cleared = RunningActivityDump::parse(joined({"Display #0", taskHeader, "Display #3", histLine}), "emu.pkg");
    EXPECT_EQ(cleared->taskID, 18);
    EXPECT_EQ(cleared->displayID, 3);
}

TEST(RunningActivityDump, BlockEndsAtStopLinesOrAfterFortyLines) {
    // Another package's history line ends the block: its process record is not ours.
    auto stopped = RunningActivityDump::parse(
        joined({"Display #0", histLine, "    * Hist  #1: ActivityRecord{a2 u0 other.pkg/.X t19}",
                "      app=ProcessRecord{c1 999:other.pkg/u0a1}"}),
        "emu.pkg");
    // The record itself must still be found; only the pid 999, which stands after the other
    // package's line, must be left out.
    ASSERT_TRUE(stopped);
    EXPECT_EQ(stopped->pid, std::nullopt);

    // Index 0 is the display and index 1 the history line, so index 2 + i is line i + 1 after the
    // history line. Index 41 is therefore the 40th line, the last one read, and index 42 the 41st.
    std::vector<std::string> lines = {"Display #0", histLine};
    for (int i = 0; i < 60; ++i) lines.push_back("      filler " + std::to_string(i));
    lines[2 + 40] = "      app=ProcessRecord{c1 4567:emu.pkg/u0a12}";  // the 41st line after the history line
    auto capped = RunningActivityDump::parse(joined(lines), "emu.pkg");
    ASSERT_TRUE(capped);
    EXPECT_EQ(capped->pid, std::nullopt);
    lines[2 + 39] = "      app=ProcessRecord{c1 4567:emu.pkg/u0a12}";  // the 40th
    // The 41st line still holds the same process record, but the case above shows it is not read,
    // so this pid can only come from the 40th.
    EXPECT_EQ(RunningActivityDump::parse(joined(lines), "emu.pkg")->pid, 4567);

    // The walk resumes after the block: a second history line of the package beyond 40 lines is a
    // second record.
    lines[2 + 45] = "    * Hist  #1: ActivityRecord{a3 u0 emu.pkg/.Other t18}";
    // Index 47 is the 46th line after the first history line, outside the first block. Its
    // component differs from the first record's, so it is not merged as a duplicate.
    auto two = RunningActivityDump::parse(joined(lines), "emu.pkg");
    ASSERT_TRUE(two);
    EXPECT_EQ(two->recordCount, 2);
}

TEST(RunningActivityDump, StateAndExtrasTakeTheFirstLineThatGivesThem) {
    struct Row {
        std::vector<std::string> lines;
        // Empty means the record is found but its state stays unset.
        std::optional<std::string> state;
    };
    // The key must stand alone, so "windowstate=" gives nothing. The value runs over letters and
    // underscores and keeps its case: "RESUMED2X" stops at the digit, "Stopped_now" is kept whole.
    // A "Resumed:" line counts when it names this record, not one of another package.
    const std::vector<Row> rows = {
        {{"      state=RESUMED", "      mState=PAUSED"}, "RESUMED"},
        {{"      mState=PAUSED stopped=false"}, "PAUSED"},
        {{"      windowstate=RESUMED"}, std::nullopt},
        {{"      state=RESUMED2X"}, "RESUMED"},
        {{"      state=Stopped_now"}, "Stopped_now"},
        {{"      Resumed: ActivityRecord{a1 u0 emu.pkg/.Main t18}"}, "RESUMED"},
        {{"      Resumed: ActivityRecord{a9 u0 other.pkg/.Main t3}"}, std::nullopt},
    };
    for (const auto& row : rows) {
        std::vector<std::string> lines = {"Display #0", histLine};
        lines.insert(lines.end(), row.lines.begin(), row.lines.end());
        auto observed = RunningActivityDump::parse(joined(lines), "emu.pkg");
        ASSERT_TRUE(observed);
        EXPECT_EQ(observed->activityState, row.state) << row.lines.front();
    }

    // The empty bundle on the Intent line does not count as the first one, so the ROM line
    // supplies the extras and LATER is ignored.
    auto extras = RunningActivityDump::parse(
        joined({"Display #0", histLine, "      Intent { (has extras) } Bundle[{}]",
                "      extras=Bundle[{ROM=/sdcard/roms/a,b.gba, LIBRETRO=/cores/mgba.so, =x, noequals, EMPTY=}]",
                "      extras=Bundle[{LATER=1}]"}),
        "emu.pkg");
    ASSERT_TRUE(extras);
    // Entries are split at commas, so a value containing one is cut: "/sdcard/roms/a,b.gba"
    // becomes "/sdcard/roms/a" and the rest, having no equals sign, is dropped. An entry without a
    // key is dropped too, while EMPTY keeps its empty value.
    const std::map<std::string, std::string> expected = {
        {"ROM", "/sdcard/roms/a"}, {"LIBRETRO", "/cores/mgba.so"}, {"EMPTY", ""}};
    EXPECT_EQ(extras->intentExtras, expected);
}

// The pidof output is a fallback. It counts when it holds exactly one number, and a process record
// in the dump wins over it, so 4567 stands against 999.
TEST(RunningActivityDump, PidofSuppliesOnlyAMissingSinglePid) {
    const std::string dump = joined({"Display #0", histLine});
    EXPECT_EQ(RunningActivityDump::parse(dump, "emu.pkg", "4567\n")->pid, 4567);
    EXPECT_EQ(RunningActivityDump::parse(dump, "emu.pkg", "4567 4568")->pid, std::nullopt);
    EXPECT_EQ(RunningActivityDump::parse(dump, "emu.pkg", "4567,4568")->pid, std::nullopt);
    EXPECT_EQ(RunningActivityDump::parse(dump, "emu.pkg", "")->pid, std::nullopt);
    const std::string withProcess = joined({"Display #0", histLine, "      app=ProcessRecord{c1 4567:emu.pkg/u0a12}"});
    EXPECT_EQ(RunningActivityDump::parse(withProcess, "emu.pkg", "999")->pid, 4567);
}

TEST(RunningActivityDump, ExcerptIsCutOnCharacterBoundaries) {
    std::string ascii(3000, 'a');
    auto cutASCII = RunningActivityDump::parse(joined({"Display #0", histLine + " " + ascii}), "emu.pkg");
    EXPECT_EQ(cutASCII->rawExcerpt.size(), 2048u);
    std::string wide;
    for (int i = 0; i < 1000; ++i) wide += "\u20ac";  // three bytes each
    const std::string prefix = "Display #0\n" + histLine + " ";
    auto cutWide = RunningActivityDump::parse(joined({"Display #0", histLine + " " + wide}), "emu.pkg");
    ASSERT_TRUE(cutWide);
    // The prefix is 67 bytes, which leaves 1981 of 2048. That holds 660 whole three-byte
    // characters, 1980 bytes, so the excerpt ends at 2047 instead of splitting the next character.
    EXPECT_EQ(cutWide->rawExcerpt.size(), prefix.size() + 3 * ((2048 - prefix.size()) / 3));
    EXPECT_TRUE(cutWide->rawExcerpt.ends_with("\u20ac"));
}

TEST(RunningActivityDump, EvidenceHelpers) {
    // Matching ignores case and the last matching line wins. The marker keeps that whole line,
    // "[INFO]" included.
    auto marker = RunningActivityDump::contentLoadMarker(
        "Loading Content file: /a.gba\nother\n[INFO] LOADING CONTENT /b.gba\n\n");
    ASSERT_TRUE(marker);
    EXPECT_EQ(marker->kind, "logcat.contentLoad");
    EXPECT_EQ(marker->value, "[INFO] LOADING CONTENT /b.gba");
    EXPECT_EQ(RunningActivityDump::contentLoadMarker("nothing here\n"), std::nullopt);
    // The line is 616 characters long, and the value is cut to 500.
    EXPECT_EQ(RunningActivityDump::contentLoadMarker("Loading content " + std::string(600, 'x'))->value.size(), 500u);

    const std::string digest(64, 'A');
    EXPECT_EQ(RunningActivityDump::sha256Hex(digest + "  /data/local/tmp/f.png"), std::string(64, 'a'));
    // Of 72 hex digits in a row the first 64 are taken; 63 are too few and give nothing. Upper
    // case comes back as lower case.
    EXPECT_EQ(RunningActivityDump::sha256Hex("ab" + std::string(70, 'f')), "ab" + std::string(62, 'f'));
    EXPECT_EQ(RunningActivityDump::sha256Hex(std::string(63, 'a')), std::nullopt);

    for (const char* good : {"1280x720", "1280x720/240", "1x1"})
        EXPECT_TRUE(RunningActivityDump::isGameAspectSize(good)) << good;
    // Both numbers must be present and above zero, with no sign and no third dimension.
    for (const char* bad : {"1280x720x2", "x720", "1280x", "0x720", "1280x0", "", "1280", "ax720", "-5x720"})
        EXPECT_FALSE(RunningActivityDump::isGameAspectSize(bad)) << bad;

    for (const char* good : {"com.retroarch.aarch64", "org.ppsspp.ppsspp", "a_b.C9"})
        EXPECT_TRUE(RunningActivityDump::isSafePackageName(good)) << good;
    // Only ASCII letters, digits, dots and underscores pass, so a hyphen or an accented letter is
    // refused just like spaces, quotes and other shell characters. An empty name is refused as
    // well.
    for (const char* bad : {"", "com.retro-arch", "a;reboot", "a b", "a'b", "caf\u00e9", "a/b", "a$(x)"})
        EXPECT_FALSE(RunningActivityDump::isSafePackageName(bad)) << bad;
}

}  // namespace
}  // namespace vantle
