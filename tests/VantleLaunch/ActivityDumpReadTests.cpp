/*
 * Checks how the text of "dumpsys activity" is turned into activity records and a foreground
 * activity. Recorded dumps are first read whole and compared record by record, then short
 * handwritten dumps each isolate one rule: display sections, merging, states, intent extras, task
 * numbers and process ids. The handwritten ones depend on exact indentation and line order, since
 * the reader uses both to decide where a section or record ends. The foreground has three outcomes
 * that the tests keep apart: one activity, none, or undecided, which foregroundUnresolved reports.
 */
#include <gtest/gtest.h>

#include <string>

#include "TestSupport.hpp"
#include "VantleLaunch/ActivityDumpRead.hpp"

using namespace vantle;

namespace {

// Puts a CR before each LF, so "a\nb" becomes "a\r\nb". The input must have plain LF ends; a text
// that already had CR LF would come out with two CRs.
std::string crlf(const std::string& text) {
    std::string out;
    for (const char ch : text) {
        if (ch == '\n') out += '\r';
        out += ch;
    }
    return out;
}

// Returns the first record with this identity, or null when there is none. The pointer leads into
// read.activities, so it is valid only while that result lives and its list is unchanged.
const ParsedActivity* byIdentity(const ActivityDumpRead& read, const std::string& identity) {
    for (const auto& a : read.activities) {
        if (a.identity == identity) return &a;
    }
    return nullptr;
}

// What one record of a recorded dump must read as. The package name is not listed because the test
// derives it from the component.
struct Expected {
    std::string identity;
    std::string component;
    std::optional<int64_t> display;
    std::string state;
    // One number is enough: in these dumps every task candidate of a record has to agree on it.
    int64_t task;
    // Empty when no process id can be resolved, as for the destroyed search activity.
    std::optional<int64_t> pid;
};

struct FixtureCase {
    std::string file;
    std::vector<Expected> records;  // every record, in dump order
    // Identity of the activity in front; empty means nothing is in front, which is different from
    // an undecided foreground.
    std::optional<std::string> foreground;
};

}  // namespace

// Every real dump reads into the records a person sees in it, also with CR LF line ends.
TEST(ActivityDumpRead, RealDumps) {
    const std::vector<FixtureCase> cases = {
        {"android9-gwm-haval-headunit-multidisplay.txt",
         {{"53d1401", "com.beantechs.vehiclecenter/.activity.MainActivity", 0, "RESUMED", 75, 7087},
          {"ef3303e", "com.beantechs.settings/.ui.activity.MainActivity", 0, "PAUSED", 74, 6209},
          {"59ec35b", "com.beantechs.mediacenter/.mainmodel1xos.ui.MediaCenterActivity", 0, "PAUSED", 71, 3537},
          {"904fbc4", "com.beantechs.applist/.MainActivity", 0, "STOPPED", 73, 6153}},
         "53d1401"},
        // The vendor's extra brace after the component does not end up in the component; the
        // device was asleep, so the camera's own record says STOPPED and nothing is in front.
        {"android13-mtk-tablet-camera-brace-t-format.txt",
         {{"1f72345", "com.mediatek.camera/.CameraLauncher", 0, "STOPPED", 12, 3784},
          {"87df51", "com.android.launcher3/.uioverrides.QuickstepLauncher", 0, "STOPPED", 9, 2713},
          {"3d4e9b7", "com.android.settings/.SubSettings", 0, "STOPPED", 10, 2705},
          {"4e6bd8c", "com.android.settings/.SubSettings", 0, "STOPPED", 10, 2705},
          {"d0b8638", "com.android.settings/.Settings", 0, "STOPPED", 10, 2705},
          {"586ae51", "com.debug.loggerui/.MainActivity", 0, "STOPPED", 11, 4006}},
         std::nullopt},
        {"android17-emulator-pixel10-home.txt",
         {{"101347192", "com.google.android.apps.nexuslauncher/.NexusLauncherActivity", 0, "RESUMED", 2, 1033}},
         "101347192"},
        {"recent-emulator-nexuslauncher-plus-paused-search-app.txt",
         {{"16812046", "com.google.android.apps.nexuslauncher/.NexusLauncherActivity", 0, "RESUMED", 4, 5282},
          {"261306187", "com.google.android.googlequicksearchbox/.InternalGoogleAppActivityEntrypoint", 0, "DESTROYED",
           9, std::nullopt}},
         "16812046"},
    };
    for (const auto& c : cases) {
        const std::string text = testsupport::realFixture("dumpsys-activity/" + c.file);
        const auto read = ActivityDumpRead::read(text);
        SCOPED_TRACE(c.file);
        // ASSERT, because the loop below indexes read.activities by the expected count and would
        // run past the end of a shorter list.
        ASSERT_EQ(read.activities.size(), c.records.size());
        for (std::size_t i = 0; i < c.records.size(); ++i) {
            const auto& got = read.activities[i];
            const auto& want = c.records[i];
            EXPECT_EQ(got.identity, want.identity);
            EXPECT_EQ(got.component, want.component);
            // The package is the part before the slash: "com.android.settings/.SubSettings" gives
            // "com.android.settings".
            EXPECT_EQ(got.packageName, want.component.substr(0, want.component.find('/')));
            EXPECT_EQ(got.displayID, want.display);
            EXPECT_EQ(got.activityState, want.state) << want.identity;
            // Without this check an empty candidate list would pass, as the loop on the next line
            // would have nothing to compare.
            ASSERT_FALSE(got.taskIDCandidates.empty());
            for (const auto task : got.taskIDCandidates) EXPECT_EQ(task, want.task) << want.identity;
            EXPECT_EQ(got.resolvedPID(), want.pid) << want.identity;
            EXPECT_TRUE(got.intentExtras.empty()) << "real dumps print (has extras) only";
        }
        EXPECT_FALSE(read.foregroundUnresolved);
        // Reduces the foreground to its identity, so that "none" on both sides compares equal and
        // the optional is not dereferenced when empty.
        EXPECT_EQ(read.foreground ? std::optional<std::string>(read.foreground->identity) : std::nullopt, c.foreground);
        EXPECT_EQ(ActivityDumpRead::read(crlf(text)), read) << "CR LF line ends read alike";
    }
}

// Text without records is not an error: an empty string and a service's error message both read as
// the empty result.
TEST(ActivityDumpRead, EmptyAndUnrelatedText) {
    EXPECT_EQ(ActivityDumpRead::read(""), ActivityDumpRead::empty());
    EXPECT_EQ(ActivityDumpRead::read("Error: no such service\n"), ActivityDumpRead::empty());
}

TEST(ActivityDumpRead, HistoryLinesOutsideDisplaySections) {
    // A complete history line that names its task but has no display line above it.
    const std::string line = "  * Hist #0: ActivityRecord{aa u0 emu.pkg/.Main t5}\n";
    const auto without = ActivityDumpRead::read("ACTIVITIES\n" + line);
    ASSERT_EQ(without.activities.size(), 1u);
    // With no display line in the whole text the record is still read, but its display stays
    // unknown and is not taken to be 0.
    EXPECT_EQ(without.activities[0].displayID, std::nullopt);

    // The same record with a display line after it. One display line anywhere switches the reader
    // to sections, so a record standing before the first section is dropped.
    const auto with = ActivityDumpRead::read("ACTIVITIES\n" + line + "Display #0 (activities)\n");
    EXPECT_TRUE(with.activities.empty());

    // Without any display line, nothing after the first global marker is a record.
    const auto afterMarker =
        ActivityDumpRead::read("ACTIVITIES\n  Resumed: ActivityRecord{bb u0 x.y/.A t1}\n" + line);
    EXPECT_TRUE(afterMarker.activities.empty());
}

// Identity and display together tell records apart. "aa" appears twice under display 0, as Hist
// and as Run, and once under display 2, which must give two records and not one or three.
TEST(ActivityDumpRead, SameInstanceMergesWithinADisplayButNotAcrossDisplays) {
    const std::string dump =
        "Display #0 (activities from top to bottom):\n"
        "  * TaskRecord{9f #17 A=emu.pkg}\n"
        "    * Hist #0: ActivityRecord{aa u0 emu.pkg/.Main t17}\n"
        "        state=PAUSED\n"
        "    Running activities (most recent first):\n"
        "      TaskRecord{9f #18 A=emu.pkg}\n"
        "        Run #0: ActivityRecord{aa u0 emu.pkg/.Main t17}\n"
        "          app=ProcessRecord{c1 4567:emu.pkg/u0a12}\n"
        "Display #2 (activities from top to bottom):\n"
        "  * Task{77 #30 type=standard}\n"
        "    * Hist #0: ActivityRecord{aa u0 emu.pkg/.Main t30}\n";
    const auto read = ActivityDumpRead::read(dump);
    ASSERT_EQ(read.activities.size(), 2u);
    const auto& first = read.activities[0];
    EXPECT_EQ(first.displayID, 0);
    // The merged record keeps the text of both mentions.
    EXPECT_NE(first.excerpt.find("Hist #0"), std::string::npos);
    EXPECT_NE(first.excerpt.find("Run #0"), std::string::npos);
    // In reading order: 17 from the first TaskRecord line, 17 from t17 of the Hist line, 18 from
    // the second TaskRecord line, 17 from t17 of the Run line. Repeats and contradictions are
    // kept, not reduced to one number.
    EXPECT_EQ(first.taskIDCandidates, (std::vector<int64_t>{17, 17, 18, 17}));
    // Only the first mention prints a state, and only the second prints a process; the merge must
    // lose neither.
    EXPECT_EQ(first.activityState, "PAUSED");
    EXPECT_EQ(first.resolvedPID(), 4567);
    EXPECT_EQ(read.activities[1].displayID, 2);
    // Task #30 and t30 give the two entries; nothing from display 0 carries over.
    EXPECT_EQ(read.activities[1].taskIDCandidates, (std::vector<int64_t>{30, 30}));
}

TEST(ActivityDumpRead, TopResumedReference) {
    // Prints no state, so any state or foreground found below must come from the
    // topResumedActivity line.
    const std::string record = "    * Hist #0: ActivityRecord{aa u0 emu.pkg/.Main t5}\n";
    // Indented by four or more spaces inside a display section: the section goes on.
    auto read = ActivityDumpRead::read("Display #0 (x)\n  * Task{1 #5}\n    topResumedActivity=ActivityRecord{aa u0 emu.pkg/.Main t5}\n" + record);
    ASSERT_EQ(read.activities.size(), 1u);
    EXPECT_EQ(read.activities[0].displayID, 0);
    ASSERT_TRUE(read.foreground);
    EXPECT_EQ(read.foreground->identity, "aa");
    EXPECT_EQ(read.activities[0].activityState, std::nullopt) << "the reference picks the foreground, not the state";

    // Indented less: a global marker that ends the section; the record after it is not read and
    // the reference becomes a record of its own in front.
    read = ActivityDumpRead::read("Display #0 (x)\n  topResumedActivity=ActivityRecord{aa u0 emu.pkg/.Main t5}\n" + record);
    ASSERT_EQ(read.activities.size(), 1u);
    // The marker closed the Display #0 section, so the record made from it belongs to no display.
    EXPECT_EQ(read.activities[0].displayID, std::nullopt);
    EXPECT_EQ(read.activities[0].activityState, "RESUMED");
    // The 5 comes from t5 inside the reference itself, as this dump has no task line.
    EXPECT_EQ(read.activities[0].taskIDCandidates, std::vector<int64_t>{5});
    ASSERT_TRUE(read.foreground);
    EXPECT_EQ(read.foreground->identity, "aa");

    // One instance on two displays named as top resumed: undecided.
    read = ActivityDumpRead::read("Display #0 (x)\n" + record + "Display #3 (x)\n" + record +
                                  "    topResumedActivity=ActivityRecord{aa u0 emu.pkg/.Main t5}\n");
    // Both records are still reported; only the choice between them is left open.
    EXPECT_EQ(read.activities.size(), 2u);
    EXPECT_TRUE(read.foregroundUnresolved);
    EXPECT_FALSE(read.foreground);
}

TEST(ActivityDumpRead, StatesAndForegroundWithoutTopResumed) {
    // Builds two records, "aa" then "bb", with one line of detail each. The final mResumedActivity
    // line names "aa" but is read while "bb" is the open record.
    auto dump = [](const std::string& firstState, const std::string& secondState) {
        return "Display #0 (x)\n"
               "    * Hist #1: ActivityRecord{aa u0 a.pkg/.Main t5}\n        " + firstState + "\n"
               "    * Hist #0: ActivityRecord{bb u0 b.pkg/.Main t6}\n        " + secondState + "\n"
               "    mResumedActivity: ActivityRecord{aa u0 a.pkg/.Main t5}\n";
    };
    // The resumed line comes after "aa" closed, so it does not count for it.
    auto read = ActivityDumpRead::read(dump("visible=true", "mState=PAUSED"));
    EXPECT_EQ(read.activities[0].activityState, std::nullopt);
    EXPECT_FALSE(read.foreground);
    // Nothing is in front, yet this is not undecided: no record is RESUMED, so there are no
    // candidates to choose between.
    EXPECT_FALSE(read.foregroundUnresolved);

    // Two RESUMED records without a top resumed reference leave the foreground undecided. The
    // first state also stands in the middle of its line, after another key, and has to be found
    // there.
    read = ActivityDumpRead::read(dump("keysPaused=false state=RESUMED", "mState=RESUMED"));
    EXPECT_TRUE(read.foregroundUnresolved);
    EXPECT_FALSE(read.foreground);

    // "laststate=RESUMED" gives "aa" no state, which leaves "bb" as the only resumed record and so
    // the foreground.
    read = ActivityDumpRead::read(dump("laststate=RESUMED", "state=RESUMED"));
    EXPECT_EQ(read.activities[0].activityState, std::nullopt) << "a letter before \"state\" is another word";
    ASSERT_TRUE(read.foreground);
    EXPECT_EQ(read.foreground->identity, "bb");

    // A resumed line read while the record is open makes it RESUMED unless its own text says otherwise.
    read = ActivityDumpRead::read(
        "Display #0 (x)\n    * Hist #0: ActivityRecord{aa u0 a.pkg/.Main t5}\n"
        "    mResumedActivity: ActivityRecord{aa u0 a.pkg/.Main t5}\n");
    EXPECT_EQ(read.activities[0].activityState, "RESUMED");
    read = ActivityDumpRead::read(
        "Display #0 (x)\n    * Hist #0: ActivityRecord{aa u0 a.pkg/.Main t5}\n        mState=PAUSED\n"
        "    mResumedActivity: ActivityRecord{aa u0 a.pkg/.Main t5}\n");
    // The record's own mState=PAUSED wins over the resumed line that follows it.
    EXPECT_EQ(read.activities[0].activityState, "PAUSED");
}

// Extras come from a Bundle[{...}] or from lines of their own. Within one bundle the last of a
// repeated key counts, so "ROM=/1.gb, ROM=/2.gb" gives "/2.gb", while a later bundle does not
// replace the value of an earlier one.
TEST(ActivityDumpRead, IntentExtras) {
    // A comma does not by itself end a value. "/a, b.sfc" stays whole because "b.sfc" starts no
    // new key, while ", LIBRETRO=" does.
    EXPECT_EQ(ParsedActivity::extras("Bundle[{ROM=/a, b.sfc, LIBRETRO=/c.so}]"),
              (std::map<std::string, std::string>{{"ROM", "/a, b.sfc"}, {"LIBRETRO", "/c.so"}}));
    // Not every word before "=" is a key: "extra=1" remains part of the ROM path.
    EXPECT_EQ(ParsedActivity::extras("Bundle[{ROM=/a.sfc, extra=1}]"),
              (std::map<std::string, std::string>{{"ROM", "/a.sfc, extra=1"}}));
    // An indented KEY=value line is read even when the text has no bundle at all.
    EXPECT_EQ(ParsedActivity::extras("x\n    ROM=/x.sfc\n"), (std::map<std::string, std::string>{{"ROM", "/x.sfc"}}));
    // The bundle's ROM beats the one on its own line, but that does not shut out the other lines:
    // IME is still added.
    EXPECT_EQ(ParsedActivity::extras("Bundle[{ROM=/b.sfc}]\n    ROM=/x.sfc\n    IME=kbd\n"),
              (std::map<std::string, std::string>{{"ROM", "/b.sfc"}, {"IME", "kbd"}}));
    // The first bundle wins; an empty value is dropped; keys are case-sensitive; no bundle
    // without its closing "}]"; a parcelled icicle is not an extras bundle.
    EXPECT_EQ(ParsedActivity::extras("Bundle[{ROM=/1.gb, ROM=/2.gb}] Bundle[{ROM=/3.gb, APK=}] Bundle[{rom=/4.gb"),
              (std::map<std::string, std::string>{{"ROM", "/2.gb"}}));
    EXPECT_TRUE(ParsedActivity::extras("icicle=Bundle[mParcelledData.dataSize=7352]").empty());

    // The same reading through a whole dump, with a path full of spaces, dots and brackets. The
    // "(has extras)" line gives no values; they come from the bundle line after it.
    const auto read = ActivityDumpRead::read(
        "Display #0 (x)\n    * Hist #0: ActivityRecord{aa u0 com.retroarch.aarch64/com.retroarch.browser.retroactivity.RetroActivityFuture t5}\n"
        "      Intent { cmp=com.retroarch.aarch64/.X (has extras) }\n"
        "      extras=Bundle[{ROM=/storage/emulated/0/ROMs/nes/Super Mario Bros. 3 (USA).nes, LIBRETRO=/data/cores/nestopia_libretro_android.so}]\n");
    EXPECT_EQ(read.activities.at(0).intentExtras.at("ROM"), "/storage/emulated/0/ROMs/nes/Super Mario Bros. 3 (USA).nes");
}

// One dump with three records: "aa" has two processes, "bb" only a process of another name, and
// "cc" two processes under its own package name.
TEST(ActivityDumpRead, ProcessesAndTaskNumbers) {
    const auto read = ActivityDumpRead::read(
        "Display #0 (x)\n"
        "  * Task{1a2b #17 type=standard mTaskId=19}\n"
        "    * Hist #0: ActivityRecord{aa u0 emu.pkg/.Main t17}\n"
        "      app=ProcessRecord{ab12 4567:emu.pkg/u0a123}\n"
        "      other=ProcessRecord{ab13 4568:emu.pkg:remote/u0a123}\n"
        "  * Task{1a2c type=standard}\n"
        "    * Hist #0: ActivityRecord{bb u0 two.pkg/.Main t-1}\n"
        "      app=ProcessRecord{ab14 999:other.name/u0a1}\n"
        "  TaskRecord{42 A=x}\n"
        "    * Hist #0: ActivityRecord{cc u0 three.pkg/.Main t42}\n"
        "      app=ProcessRecord{ab15 70:three.pkg/u0a1}\n"
        "      app=ProcessRecord{ab16 71:three.pkg/u0a1}\n");
    // Stops here on a wrong count, as the records are then taken by index.
    ASSERT_EQ(read.activities.size(), 3u);
    const auto& a = read.activities[0];
    // In order: #17 and mTaskId=19 from the task line, then t17 from the record.
    EXPECT_EQ(a.taskIDCandidates, (std::vector<int64_t>{17, 19, 17}));
    EXPECT_EQ(a.processPIDs, (std::vector<int64_t>{4567, 4568}));
    // Process 4568 runs as "emu.pkg:remote", not under the bare package name, so it is listed
    // above but not here. That leaves 4567 as the single clear answer.
    EXPECT_EQ(a.packagePIDs, std::vector<int64_t>{4567});
    EXPECT_EQ(a.resolvedPID(), 4567);
    const auto& b = read.activities[1];
    // This task line carries no number, so only t-1 counts, and the negative value is kept as
    // printed. The 17 and 19 of the task before must not carry over.
    EXPECT_EQ(b.taskIDCandidates, std::vector<int64_t>{-1});
    EXPECT_EQ(b.resolvedPID(), 999) << "another process stands in when the package's own is not printed";
    // Dereferenced without a null check, so the dump above has to contain "cc".
    const auto& c = *byIdentity(read, "cc");
    // An older form of the task line without "#": the number is the first word in the braces, 42,
    // followed by t42 from the record.
    EXPECT_EQ(c.taskIDCandidates, (std::vector<int64_t>{42, 42}));
    EXPECT_EQ(c.resolvedPID(), std::nullopt) << "two different pids of the package";
}
