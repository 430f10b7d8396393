// Android's service commands of the simulated handheld, in the formats of the captures.
#include "SimHarness.hpp"

#include <algorithm>
#include <fstream>
#include <regex>
#include <set>

using namespace simtest;

namespace {

// Some tests spell this name out again with escaped dots inside regular expressions, so a change
// here must be made there too.
const char* kRetroArch = "com.retroarch.aarch64";
// The class lies in another Java package than the application, so it is written in full after the
// slash instead of in the short form with a leading dot.
const char* kRetroActivity = "com.retroarch.browser.retroactivity.RetroActivityFuture";

// Gives a test one handheld with two displays and two installed packages. The sizes, densities and
// version code chosen in SetUp come back as expected values in the tests, so changing them here
// breaks those.
class SimServices : public SimTest {
protected:
    // A failed ASSERT in SetUp keeps googletest from running the test body, so the tests can take
    // the device and both packages as given.
    void SetUp() override {
        SimTest::SetUp();
        // The serial RP5 is what adb and the device shell go by, while the returned id is what
        // ctl, state, set and fsRoot take. The display ids 0 and 2 leave out 1, so a position in
        // the list cannot pass for an id.
        id_ = addDevice({"--serial", "RP5", "--json",
                         R"({"displays": [{"id": 0, "width": 1080, "height": 2424, "density": 420}, {"id": 2, "width": 1920, "height": 1080, "density": 240}]})"});
        // The order of the two installs counts: the last test reaches RetroArch as /packages/0.
        ASSERT_EQ(ctl({"install", id_, kRetroArch, "--version", "1700", "--activity", kRetroActivity}).status, 0);
        // Installed without a version, so the test of the version names sees the default, 1.0.
        ASSERT_EQ(ctl({"install", id_, "org.ppsspp.ppsspp", "--activity", ".PpssppActivity"}).status, 0);
    }
    // For commands that must succeed. The check is not fatal, so the output is returned even after
    // a failure, and stderr appears in the failure message alone. Tests that expect an error or
    // read stderr call shell directly. For commands joined by semicolons the status is that of the
    // last one.
    std::string sh(const std::string& command) {
        Result result = shell("RP5", command);
        EXPECT_EQ(result.status, 0) << command << "\n" << result.err;
        return result.out;
    }
    // RetroArch's own configuration on the handheld (what it reads without a CONFIGFILE extra).
    void putRetroArchConfig(const std::string& text, const std::string& name = "retroarch.cfg") {
        // The handheld sees this file as /storage/emulated/0/Android/data/<package>/files/<name>,
        // the path that a CONFIGFILE extra or an #include line must use.
        const fs::path file = fsRoot(id_) / "storage/emulated/0/Android/data" / kRetroArch / "files" / name;
        fs::create_directories(file.parent_path());
        // Opening truncates, so a second call replaces the earlier text. The temporary stream is
        // closed at the end of the statement, so the next device command reads a complete file.
        std::ofstream(file, std::ios::binary) << text;
    }
    std::string id_;
};

TEST_F(SimServices, GetpropListsSortedBracketPairsAndSingleValues) {
    // The key needs at least one character, but the value may be empty, as in "[some.key]: []".
    std::regex propLine(R"(\[[^\]]+\]: \[.*\])");
    // Same line shape as the full listings captured from Android 13 handhelds.
    for (const auto& line : fixtureLines("getprop/android13-motorola-edge20-full.txt")) {
        // rfind with position 0 can match at the start of the string alone, which makes it a
        // prefix test; the same idiom is used further down. One matching line of the capture is
        // enough to hold the regex to real output, so the loop stops there.
        if (line.rfind("[ro.", 0) == 0) {
            EXPECT_TRUE(std::regex_match(line, propLine)) << line;
            break;
        }
    }
    auto listing = lines(sh("getprop"));
    ASSERT_GT(listing.size(), 10u);
    for (const auto& line : listing) EXPECT_TRUE(std::regex_match(line, propLine)) << line;
    // Whole lines are compared, brackets included. For the keys a and a.b this puts "[a.b]: "
    // before "[a]: ", because '.' is a smaller character than ']', while sorting by the bare keys
    // would give the opposite order.
    EXPECT_TRUE(std::is_sorted(listing.begin(), listing.end()));
    EXPECT_EQ(sh("getprop ro.build.version.sdk"), "33\n");
    EXPECT_EQ(sh("getprop ro.product.model"), "Retroid Pocket 5\n");
    // An unknown property is not an error: getprop prints an empty line, or the given fallback,
    // and exits with 0, which sh checks. The settings command answers the word null instead.
    EXPECT_EQ(sh("getprop no.such.key"), "\n");
    EXPECT_EQ(sh("getprop no.such.key fallback"), "fallback\n");
    EXPECT_EQ(sh("settings get secure android_id"), "a1b2c3d4e5f60718\n");
    EXPECT_EQ(sh("settings get global no_such"), "null\n");
}

TEST_F(SimServices, PackageManagerListsInCapturedForms) {
    // \S+ also takes '=' characters within the path, so the last ".apk=" separates the path from
    // the package name.
    std::regex withPath(R"(package:/\S+\.apk=[\w.]+)");
    for (const auto& line : fixtureLines("ls-pm/pm-list-packages-f-genymotion-msf14140.txt")) {
        EXPECT_TRUE(std::regex_match(line, withPath)) << line;
    }
    auto plain = lines(sh("pm list packages"));
    // The comparison is exact, so the launcher, which owns a window on an idle display, must not
    // turn up in this list.
    EXPECT_EQ(plain, (std::vector<std::string>{"package:com.retroarch.aarch64", "package:org.ppsspp.ppsspp"}));
    for (const auto& line : lines(sh("pm list packages -f"))) EXPECT_TRUE(std::regex_match(line, withPath)) << line;
    // The filter is a substring of the package name, and 1700 is the version given in SetUp.
    EXPECT_EQ(sh("pm list packages --show-versioncode retroarch"), "package:com.retroarch.aarch64 versionCode:1700\n");
    std::string path = sh("pm path com.retroarch.aarch64");
    EXPECT_TRUE(std::regex_match(path, std::regex("package:/data/app/.*/base\\.apk\n"))) << path;
    EXPECT_EQ(shell("RP5", "pm path com.missing").status, 1);

    Result grant = shell("RP5", "pm grant com.missing android.permission.ACCESS_FINE_LOCATION");
    // 255 is what an exit status of -1 becomes when cut to one byte.
    EXPECT_EQ(grant.status, 255);
    EXPECT_EQ(lines(grant.err).at(0), "Exception occurred while executing 'grant':");
    // A package name is never a path.
    std::ofstream(fsRoot(id_) / "data/local/tmp/evil.apk") << "SIMAPK package=../../../../evil versionCode=1\n";
    Result evil = shell("RP5", "pm install /data/local/tmp/evil.apk");
    EXPECT_EQ(evil.status, 1);
    // pm reports this failure on stdout, with exit status 1, so the text is looked for in out and
    // not in err.
    EXPECT_EQ(evil.out.rfind("Failure [INSTALL_PARSE_FAILED_BAD_PACKAGE_NAME", 0), 0u) << evil.out;
    // ctl turns such a name down with status 2, both for packages and for device ids. The disk is
    // checked as well as the status, since a refusal printed after a directory was created would
    // still be wrong.
    EXPECT_EQ(ctl({"install", id_, "../../evil"}).status, 2);
    EXPECT_FALSE(fs::exists(home_.parent_path() / "evil"));
    EXPECT_EQ(ctl({"add-device", "--id", "../escape"}).status, 2);
    EXPECT_FALSE(fs::exists(home_.parent_path() / "escape"));

    EXPECT_EQ(sh("pm uninstall org.ppsspp.ppsspp"), "Success\n");
    // The package is gone after the first call, so the same command now has nothing to remove. Its
    // answer is again on stdout.
    Result again = shell("RP5", "pm uninstall org.ppsspp.ppsspp");
    EXPECT_EQ(again.out, "Failure [DELETE_FAILED_INTERNAL_ERROR]\n");
}

TEST_F(SimServices, StartCreatesATaskAndProcessOnTheDisplayAndForceStopEndsIt) {
    // The quotes keep the ROM path with its space a single word in the device's shell. In the
    // echoed intent, --activity-clear-task shows as flg=0x8000 and the extras as "(has extras)",
    // while the display is not mentioned.
    std::string start = sh(std::string("am start --display 2 --activity-clear-task -n '") + kRetroArch + "/" + kRetroActivity +
                           "' -e 'CONFIGFILE' '/sdcard/ra.cfg' -e 'LIBRETRO' 'fceumm_libretro_android.so' -e 'ROM' '/sdcard/roms/a b.nes'");
    EXPECT_EQ(start, std::string("Starting: Intent { flg=0x8000 cmp=") + kRetroArch + "/" + kRetroActivity + " (has extras) }\n");
    std::string pid = sh(std::string("pidof ") + kRetroArch);
    ASSERT_TRUE(std::regex_match(pid, std::regex("[0-9]+\n"))) << pid;
    // The newline has to go because the pid is spliced into a regular expression and into the
    // logcat command below.
    pid.pop_back();

    auto task = state(id_)["tasks"].at(0);
    EXPECT_EQ(task["display"], 2);
    EXPECT_EQ(task["extras"]["ROM"], "/sdcard/roms/a b.nes");
    EXPECT_EQ(state(id_)["focusedDisplay"], 2);

    std::string dump = sh("dumpsys activity activities");
    std::smatch record;
    // The captured number is the id of the topmost task on display 2. The match results point into
    // dump, so the dump has to be a named string that outlives them.
    ASSERT_TRUE(std::regex_search(dump, record, std::regex("Display #2 \\(activities from top to bottom\\):\n  \\* Task\\{[0-9a-f]+ #(\\d+) ")));
    std::string taskId = record[1];
    // The task id from the display's header is built into the record's text, so the searches below
    // accept just the record that belongs to that task. The identity is decimal here; the Android
    // 9 layout has another form.
    std::string recordText = "ActivityRecord\\{\\d+ u0 com\\.retroarch\\.aarch64/com\\.retroarch\\.browser\\.retroactivity\\.RetroActivityFuture t" + taskId + "\\}";
    // The newlines on both sides tie the pattern to a complete line with this exact indentation,
    // which parsers of the dump may depend on.
    EXPECT_TRUE(std::regex_search(dump, std::regex("\n    topResumedActivity=" + recordText + "\n")));
    // The pid must be the one that pidof gave, which links the activity's record to its process.
    EXPECT_TRUE(std::regex_search(dump, std::regex("\n      app=ProcessRecord\\{[0-9a-f]+ " + pid + ":com\\.retroarch\\.aarch64/u0a\\d+\\}\n")));
    EXPECT_TRUE(std::regex_search(dump, std::regex("\n      state=RESUMED ")));
    EXPECT_TRUE(std::regex_search(dump, std::regex("\n  ResumedActivity: " + recordText + "\n")));
    EXPECT_TRUE(std::regex_search(dump, std::regex("\n  mFocusedApp=" + recordText + "\n")));
    // As in AOSP, the extras themselves are not printed.
    EXPECT_EQ(dump.find("a b.nes"), std::string::npos);
    EXPECT_NE(dump.find("(has extras)"), std::string::npos);
    EXPECT_NE(sh("dumpsys input").find("\n  FocusedDisplayId: 2\n"), std::string::npos);

    // RetroArch's own log carries the extras, in the new [ENV] wording.
    auto log = lines(sh("logcat -d -t 5000 --pid=" + pid + " -v threadtime -s RetroArch"));
    std::regex threadtime(R"(\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} +\d+ +\d+ [VDIWEF] RetroArch: .*)");
    // One header line and five messages. The check is fatal because the lines are indexed below.
    ASSERT_EQ(log.size(), 6u);
    EXPECT_EQ(log[0], "--------- beginning of main");
    // Starts at 1 because the header line does not have the threadtime form.
    for (size_t i = 1; i < log.size(); ++i) EXPECT_TRUE(std::regex_match(log[i], threadtime)) << log[i];
    EXPECT_NE(log[2].find("[ENV] Config file: \"/sdcard/ra.cfg\"."), std::string::npos);
    EXPECT_NE(log[3].find("[ENV] Libretro path: \"fceumm_libretro_android.so\"."), std::string::npos);
    EXPECT_NE(log[4].find("[ENV] Auto-start game \"/sdcard/roms/a b.nes\"."), std::string::npos);
    // Then it loads the content, in RetroArch 1.14's words.
    EXPECT_NE(log[5].find("[INFO] [Content]: Loading content file: \"/sdcard/roms/a b.nes\"."), std::string::npos);
    // A second start of the running RetroArch loads nothing new.
    sh(std::string("am start --display 2 -n '") + kRetroArch + "/" + kRetroActivity + "' -e 'ROM' '/sdcard/roms/a b.nes'");
    // Six lines from the first start, header included, and two more for the second. The task was
    // running already, so no loading line is among the expected additions.
    EXPECT_EQ(lines(sh("logcat -d -t 5000 -s RetroArch")).size(), 6u + 2u);

    EXPECT_EQ(sh(std::string("am force-stop ") + kRetroArch), "");
    // pidof exits with 1 when no process has the name, so sh would report a failure here.
    EXPECT_EQ(shell("RP5", std::string("pidof ") + kRetroArch).status, 1);
    EXPECT_TRUE(state(id_)["tasks"].empty());
}

TEST_F(SimServices, StartOfAMissingActivityPrintsErrorsLikeAndroid) {
    Result missing = shell("RP5", "am start -n com.example.none/.Main");
    // am exits with 0 although nothing was started, so a caller has to read stderr to learn of the
    // failure.
    EXPECT_EQ(missing.status, 0);
    EXPECT_EQ(missing.out, "Starting: Intent { cmp=com.example.none/.Main }\n");
    // The intent line repeats the component as it was typed, while the error expands it: .Main
    // becomes com.example.none.Main.
    EXPECT_EQ(missing.err, "Error type 3\nError: Activity class {com.example.none/com.example.none.Main} does not exist.\n");
    // The handheld has displays 0 and 2, so 9 is unknown. The activity itself exists, so the
    // display is the reason for the exception, and no task may be left behind.
    Result display = shell("RP5", std::string("am start --display 9 -n ") + kRetroArch + "/" + kRetroActivity);
    EXPECT_NE(display.err.find("Exception"), std::string::npos);
    EXPECT_TRUE(state(id_)["tasks"].empty());
}

TEST_F(SimServices, NewerTaskCoversTheOlderOnTheSameDisplay) {
    // Neither start names a display, so both tasks land on the same one and the second covers the
    // first.
    sh(std::string("am start -n ") + kRetroArch + "/" + kRetroActivity);
    sh("am start -n org.ppsspp.ppsspp/.PpssppActivity");
    auto tasks = state(id_)["tasks"];
    ASSERT_EQ(tasks.size(), 2u);
    // The state keeps the tasks oldest first, so index 0 is the covered one.
    EXPECT_EQ(tasks[0]["state"], "PAUSED");
    EXPECT_EQ(tasks[1]["state"], "RESUMED");
    std::string dump = sh("dumpsys activity activities");
    // The dump runs the other way, from top to bottom: the first mention of the newer task must
    // come before that of the older.
    EXPECT_LT(dump.find("org.ppsspp.ppsspp/.PpssppActivity"), dump.find("com.retroarch.aarch64/"));
    EXPECT_NE(dump.find("mLastPausedActivity: ActivityRecord{"), std::string::npos);
    // Each record has an identity of its own, as Android's identity hashes are, though every `am` is a
    // process of its own: a reader that keys the records by it sees both games.
    EXPECT_NE(tasks[0]["recordId"], tasks[1]["recordId"]);
    std::set<std::string> identities;
    const std::regex history(R"(\* Hist +#\d+: ActivityRecord\{(\S+) )");
    // The set drops duplicates, so two records with the same identity would leave two entries
    // where three are expected. The iterator reads from dump, which must stay unchanged during the
    // loop.
    for (auto it = std::sregex_iterator(dump.begin(), dump.end(), history); it != std::sregex_iterator(); ++it)
        identities.insert((*it)[1]);
    EXPECT_EQ(identities.size(), 3u) << dump;  // the two games and the launcher
}

// One pattern is tried on both sides, so a shape that was adjusted to the simulator alone fails
// against the capture.
struct CapturedShape {
    const char* capture;   // file under tests/fixtures/real/
    const char* command;   // what the handheld is asked
    const char* shape;     // a line of the capture and of our answer both have this form
};

TEST_F(SimServices, DumpLinesHaveTheShapesOfTheCaptures) {
    sh(std::string("am start -n ") + kRetroArch + "/" + kRetroActivity);
    // The patterns must match a whole line, so two leading spaces mean exactly two, while " +"
    // accepts any indentation from one space up. A trailing ".*" leaves the rest of a long line
    // free to differ. RetroArch is started first, so the rows about focus and resumed activities
    // have something to show.
    const std::vector<CapturedShape> table = {
        {"dumpsys-activity/recent-emulator-nexuslauncher-plus-paused-search-app.txt", "dumpsys activity activities",
         R"( +\* Hist  #\d+: ActivityRecord\{\d+ u0 [\w.]+/[\w.]+ t\d+\})"},
        {"dumpsys-activity/android17-emulator-pixel10-home.txt", "dumpsys activity activities",
         R"(  ResumedActivity: ActivityRecord\{\d+ u0 [\w.]+/[\w.]+ t\d+\})"},
        {"dumpsys-activity/android17-emulator-pixel10-home.txt", "dumpsys activity activities",
         R"( +topResumedActivity=ActivityRecord\{\d+ u0 [\w.]+/[\w.]+ t\d+\})"},
        {"dumpsys-activity/android17-emulator-pixel10-home.txt", "dumpsys activity activities",
         R"( +app=ProcessRecord\{[0-9a-f]+ \d+:[\w.]+/u0a\d+\})"},
        {"dumpsys-activity/android17-emulator-pixel10-home.txt", "dumpsys activity activities",
         R"(Display #\d+ \(activities from top to bottom\):)"},
        {"dumpsys-window/window-focus-excerpt-emulator-chrome-decimal-id.txt", "dumpsys window",
         R"(  mCurrentFocus=Window\{[0-9a-f]+ u0 [\w.]+/[\w.]+\})"},
        {"dumpsys-window/window-focus-excerpt-emulator-chrome-decimal-id.txt", "dumpsys window",
         R"(  mFocusedApp=ActivityRecord\{\d+ u0 [\w.]+/[\w.]+ t\d+\})"},
        {"dumpsys-input/input-dispatcher-focused-display-blissos-x86-issue103.txt", "dumpsys input", R"(  FocusedDisplayId: \d+)"},
        {"dumpsys-input/android13-mtk-tablet-input-focused-display.txt", "dumpsys input", R"(  FocusedApplications:)"},
        {"dumpsys-display/android13-mtk-tablet-480x800.txt", "dumpsys display",
         R"(  mViewports=\[DisplayViewport\{type=INTERNAL, valid=true, isActive=(true|false), displayId=0, uniqueId='local:0', physicalPort=0, orientation=0, logicalFrame=Rect\(0, 0 - \d+, \d+\), physicalFrame=Rect\(0, 0 - \d+, \d+\), deviceWidth=\d+, deviceHeight=\d+\}.*)"},
        {"dumpsys-display/android13-mtk-tablet-480x800.txt", "dumpsys display",
         R"(  DisplayDeviceInfo\{"Built-in Screen": uniqueId="local:0", \d+ x \d+, modeId 1, defaultModeId 1, supportedModes \[\{id=1, width=\d+, height=\d+, fps=[\d.]+, alternativeRefreshRates=\[\]\}\].*)"},
        {"dumpsys-display/android13-mtk-tablet-480x800.txt", "dumpsys display", R"(  Display \d+:)"},
        {"dumpsys-display/android13-mtk-tablet-480x800.txt", "dumpsys display", R"(    mDisplayId=\d+)"},
    };
    for (const auto& row : table) {
        std::regex shape(row.shape);
        auto hasShape = [&](const std::vector<std::string>& text) {
            // One line of the right shape is enough; the rest of the text is not judged.
            return std::any_of(text.begin(), text.end(), [&](const std::string& line) { return std::regex_match(line, shape); });
        };
        // The two messages tell the sides apart: if the capture lacks the shape, the pattern is
        // wrong; if the command lacks it, the simulator's output has drifted. Neither check is
        // fatal, so the remaining rows still run.
        EXPECT_TRUE(hasShape(fixtureLines(row.capture))) << "capture " << row.capture << " lacks " << row.shape;
        EXPECT_TRUE(hasShape(lines(sh(row.command)))) << row.command << " lacks " << row.shape;
    }
}

// set takes its value as JSON text. A string therefore carries quotes of its own inside the C++
// literal, while numbers and true are written bare.
TEST_F(SimServices, AndroidNineLayoutForOlderHandhelds) {
    set(id_, "/dumpsysFormat", "\"android9\"");
    sh(std::string("am start -n ") + kRetroArch + "/" + kRetroActivity);
    std::string dump = sh("dumpsys activity activities");
    // These names belong to the older layout, with stacks and TaskRecord in place of the "* Task{"
    // lines that the default format prints.
    for (const char* marker : {"Stack #", "TaskRecord{", "Run #0: ActivityRecord{", "mResumedActivity: ActivityRecord{",
                               "mFocusedStack=ActivityStack{"}) {
        EXPECT_NE(dump.find(marker), std::string::npos) << marker;
    }
    // Android 9 prints hexadecimal record identities.
    EXPECT_TRUE(std::regex_search(dump, std::regex("ResumedActivity: ActivityRecord\\{[0-9a-f]+ u0 com\\.retroarch\\.aarch64/")));
    std::string captured = readText(fs::path(VANTLE_FIXTURES_DIR) / "real/dumpsys-activity/android9-gwm-haval-headunit-multidisplay.txt");
    // The same literal, with its four leading spaces, is looked for in the capture and in the
    // dump, so the indentation is held to the real output.
    EXPECT_NE(captured.find("    mResumedActivity: ActivityRecord{"), std::string::npos);
    EXPECT_NE(dump.find("    mResumedActivity: ActivityRecord{"), std::string::npos);
    // Its input dump names one focused application and window, without display ids.
    std::string input = sh("dumpsys input");
    EXPECT_EQ(input.find("FocusedDisplayId"), std::string::npos);
    EXPECT_TRUE(std::regex_search(input, std::regex("\n  FocusedApplication: name='AppWindowToken\\{[0-9a-f]+ token=Token\\{[0-9a-f]+ "
                                                    "ActivityRecord\\{[0-9a-f]+ u0 com\\.retroarch\\.aarch64/\\S+ t\\d+\\}\\}\\}'")));
    EXPECT_NE(input.find("\n  FocusedWindow: name='Window{"), std::string::npos);
}

TEST_F(SimServices, BatteryDisplayAndWindowManagerFormats) {
    // The keys in the captures' order: an Android 13 handheld has no dock line, later ones do.
    auto keysOf = [](const std::vector<std::string>& dump) {
        std::vector<std::string> keys;
        for (const auto& line : dump) {
            if (line.rfind("  ", 0) == 0 && line[2] != ' ') keys.push_back(line.substr(2, line.find(':') - 2));
        }
        return keys;
    };
    auto battery = lines(sh("dumpsys battery"));
    ASSERT_FALSE(battery.empty());
    EXPECT_EQ(battery[0], "Current Battery Service state:");
    // Starts behind the header line. A value has to be a single word without spaces.
    for (size_t i = 1; i < battery.size(); ++i) {
        EXPECT_TRUE(std::regex_match(battery[i], std::regex("  [A-Za-z ]+: \\S+"))) << battery[i];
    }
    // The lists are compared whole, so a missing, extra or moved key fails.
    EXPECT_EQ(keysOf(battery), keysOf(fixtureLines("dumpsys-battery/android13-mtk-tablet-usb-charging.txt")));
    EXPECT_NE(sh("dumpsys battery").find("\n  level: 80\n"), std::string::npos);
    set(id_, "/sdk", "36");
    auto later = keysOf(lines(sh("dumpsys battery")));
    auto captured = keysOf(fixtureLines("dumpsys-battery/emulator-android17-pixel10-avd.txt"));
    // The ranges below reach five elements past begin(), which is undefined for a shorter vector,
    // so these checks have to be fatal. With sdk 36 just the first five keys are compared; the sdk
    // then goes back to 33 for the rest of the test.
    ASSERT_GE(later.size(), 5u);
    ASSERT_GE(captured.size(), 5u);
    EXPECT_EQ(std::vector<std::string>(later.begin(), later.begin() + 5),
              std::vector<std::string>(captured.begin(), captured.begin() + 5));
    set(id_, "/sdk", "33");

    // The expected text comes from an emulator's capture and fits because display 0 is created
    // with the same size and density. The fixture's lines come without their newline, so it is
    // added here.
    EXPECT_EQ(sh("wm size"), fixtureLines("wm/wm-size-android17-emulator.txt").at(0) + "\n");
    EXPECT_EQ(sh("wm density"), fixtureLines("wm/wm-density-android17-emulator.txt").at(0) + "\n");
    sh("wm size 720x1280; wm density 320");
    // An override adds a second line and leaves the physical value as it was.
    EXPECT_EQ(sh("wm size"), "Physical size: 1080x2424\nOverride size: 720x1280\n");
    EXPECT_EQ(sh("wm density"), "Physical density: 420\nOverride density: 320\n");
    // Without -d the command acts on display 0, so the override must not show on display 2.
    EXPECT_EQ(sh("wm size -d 2"), "Physical size: 1920x1080\n");

    std::string display = sh("dumpsys display");
    EXPECT_NE(display.find("displayId=2, uniqueId='local:"), std::string::npos);
    EXPECT_NE(display.find("  Display 2:\n    mDisplayId=2\n"), std::string::npos);
    EXPECT_NE(display.find("DisplayDeviceInfo{\"Built-in Screen\": uniqueId=\"local:0\", 1080 x 2424"), std::string::npos);

    // A touch moves the focus: nothing was started on display 2 in this test, yet it becomes the
    // focused display.
    sh("input touchscreen -d 2 tap 4 4");
    EXPECT_NE(sh("dumpsys input").find("  FocusedDisplayId: 2\n"), std::string::npos);
    EXPECT_EQ(state(id_)["inputLog"].back()["command"], "tap");
    EXPECT_NE(sh("dumpsys window").find("mCurrentFocus="), std::string::npos);
}

TEST_F(SimServices, PowerKeysSwitchThePanelAsThePowerManagerDoes) {
    // Reads the state anew at each call. A state without the field counts as a lit panel.
    auto screen = [&] { return state(id_).value("screenOn", true); };
    // A stream server switched the panel off while the handheld stayed awake.
    ASSERT_EQ(ctl({"set", id_, "/screenOn", "false"}).status, 0);
    // The steps share one handheld, so each begins where the one before ended, and their order
    // cannot be changed freely. Starting awake with a dark panel, the expected values run on, off,
    // on, off, on, on. Two keys in one command are pressed one after the other, and a key can be
    // given by name or by number.
    const struct {
        std::string keys;
        bool screenOn;
    } steps[] = {
        {"KEYCODE_SLEEP KEYCODE_WAKEUP", true},  // sleep then wake-up lights the panel again
        {"KEYCODE_POWER", false},                // awake: power puts it to sleep
        {"26", true},                            // asleep: power wakes it
        {"223", false},
        {"--longpress KEYCODE_WAKEUP", true},
        {"KEYCODE_BACK", true},                  // other keys leave the panel alone
    };
    for (const auto& step : steps) {
        sh("input keyevent " + step.keys);
        EXPECT_EQ(screen(), step.screenOn) << step.keys;
    }
}

TEST_F(SimServices, ScreencapIsAPngOfTheDisplaysSize) {
    // exec-out passes the bytes through unchanged. A PNG signature contains both CR LF and a lone
    // LF, so any newline translation on the way would show up in the comparison below.
    Result png = adb({"-s", "RP5", "exec-out", "screencap -p -d 2"});
    ASSERT_EQ(png.status, 0) << png.err;
    // 33 bytes are the signature (8) and the complete IHDR chunk: length (4), type (4), data (13)
    // and checksum (4). The fixed offsets below stay within them.
    ASSERT_GT(png.out.size(), 33u);
    EXPECT_EQ(png.out.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
    // The chunk's type follows the 8 bytes of the signature and the 4 of the chunk's length.
    EXPECT_EQ(png.out.substr(12, 4), "IHDR");
    // PNG stores its numbers with the high byte first. The cast to unsigned char comes first
    // because char may be signed: 1920 is 00 00 07 80, and a negative 0x80 would be widened to
    // ffffff80 and spoil the upper bytes.
    auto number = [&](size_t at) {
        return (static_cast<uint32_t>(static_cast<unsigned char>(png.out[at])) << 24) |
               (static_cast<uint32_t>(static_cast<unsigned char>(png.out[at + 1])) << 16) |
               (static_cast<uint32_t>(static_cast<unsigned char>(png.out[at + 2])) << 8) |
               static_cast<uint32_t>(static_cast<unsigned char>(png.out[at + 3]));
    };
    // The IHDR data starts at 8 + 4 + 4 = 16 with the width, and the height follows at 20. Display
    // 2 is 1920 wide and 1080 high.
    EXPECT_EQ(number(16), 1920u);
    EXPECT_EQ(number(20), 1080u);
    // The closing chunk has no data, so it is 12 bytes long: length, type and checksum. Its type
    // therefore begins 8 bytes before the end.
    EXPECT_EQ(png.out.substr(png.out.size() - 8, 4), "IEND");
}

// Expects nothing but characters of the alphabet and '=' padding, which the regular expression of
// its caller guarantees; for another character find would return npos.
std::string decodeBase64(const std::string& text) {
    const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string bytes;
    // bits is the number of collected bits minus 8, so it reaches 0 or more as soon as a full byte
    // is ready. For "TQ==": T is 19 and leaves bits at -2; Q is 16 and makes value 19 * 64 + 16 =
    // 1232 with bits at 4; 1232 >> 4 is 77, the letter M. The '=' then ends the loop.
    int value = 0, bits = -8;
    for (char c : text) {
        if (c == '=') break;
        value = (value << 6) + static_cast<int>(alphabet.find(c));
        bits += 6;
        if (bits >= 0) {
            // The mask removes the bits of bytes that were written earlier and still stand higher
            // up in value.
            bytes += static_cast<char>((value >> bits) & 0xff);
            bits -= 8;
        }
    }
    return bytes;
}

TEST_F(SimServices, ScreencapShowsWhatTheDisplayShows) {
    // Returns the whole file, so the comparisons below are byte for byte. They hold only if the
    // encoder puts nothing variable, such as a time, into the picture.
    auto capture = [&] {
        Result png = adb({"-s", "RP5", "exec-out", "screencap -p -d 2"});
        EXPECT_EQ(png.status, 0) << png.err;
        return png.out;
    };
    const std::string empty = capture();
    sh(std::string("am start --display 2 -n '") + kRetroArch + "/" + kRetroActivity +
       "' -e 'LIBRETRO' 'fceumm_libretro_android.so' -e 'ROM' '/sdcard/roms/Demo.nes'");
    const std::string game = capture();
    EXPECT_NE(game, empty);
    EXPECT_EQ(capture(), game);  // a still picture: the same bytes each time
    // Another emulator showing a game of the same name draws the same picture.
    sh(std::string("am force-stop ") + kRetroArch);
    // With the game gone the first picture comes back, so the capture depends on what is shown now
    // and not on what ran before.
    EXPECT_EQ(capture(), empty);
    // This game arrives as the intent's data URI and not as a ROM extra, and with another
    // extension. The name Demo is what the two starts have in common.
    sh("am start --display 2 -n org.ppsspp.ppsspp/.PpssppActivity -d file:///sdcard/psp/Demo.iso");
    EXPECT_EQ(capture(), game);
    // A game showing a black screen is captured black, then as before once it draws again.
    const auto tasks = nlohmann::json::parse(ctl({"get", id_, "/tasks"}).out);
    std::string pointer;
    // A JSON pointer addresses a task by its position, so the position is searched for by package
    // and not assumed to be 0.
    for (std::size_t i = 0; i < tasks.size(); ++i) {
        if (tasks[i].value("package", "") == "org.ppsspp.ppsspp") pointer = "/tasks/" + std::to_string(i) + "/blackScreen";
    }
    // Stops the test if no such task was found, since the calls below need a path to the flag.
    ASSERT_FALSE(pointer.empty());
    ASSERT_EQ(ctl({"set", id_, pointer, "true"}).status, 0);
    const std::string black = capture();
    EXPECT_NE(black, game);
    // A black game is still a task on the display, so its picture must differ from the idle one
    // too.
    EXPECT_NE(black, empty);
    ASSERT_EQ(ctl({"set", id_, pointer, "false"}).status, 0);
    EXPECT_EQ(capture(), game);
}

TEST_F(SimServices, CompanionReceiverAnswersWithBase64Status) {
    // For the shell, 'O'\''Brien Wi-Fi' closes the quote, adds an escaped apostrophe and opens the
    // quote again, which makes the single word O'Brien Wi-Fi. The backslash is doubled for C++.
    const std::string setup =
        "am broadcast --receiver-foreground --include-stopped-packages -n app.vantle.companion/.BridgeReceiver "
        "-a app.vantle.companion.SETUP --es 'network' 'O'\\''Brien Wi-Fi' --ez wireless false";
    // The companion is not installed yet. The broadcast completes even so, with exit status 0, and
    // result=0 without data is the sign that no receiver answered.
    EXPECT_EQ(lines(sh(setup)).back(), "Broadcast completed: result=0");

    ASSERT_EQ(ctl({"install", id_, "app.vantle.companion"}).status, 0);
    sh("pm grant app.vantle.companion android.permission.WRITE_SECURE_SETTINGS; "
       "pm grant app.vantle.companion android.permission.ACCESS_FINE_LOCATION");
    std::string reply = lines(sh(setup)).back();
    std::smatch data;
    // -1 is Android's RESULT_OK, so here the negative number means success. The match refers to
    // reply, which must live as long as data is used.
    ASSERT_TRUE(std::regex_match(reply, data, std::regex("Broadcast completed: result=-1, data=\"([A-Za-z0-9+/=]+)\""))) << reply;
    auto status = nlohmann::json::parse(decodeBase64(data[1]));
    EXPECT_EQ(status["enabled"], true);
    EXPECT_EQ(status["permission"], true);
    EXPECT_EQ(status["network"], "O'Brien Wi-Fi");
    EXPECT_TRUE(status["request"].is_null());
    auto received = state(id_)["companion"]["received"];
    EXPECT_EQ(received.back()["action"], "SETUP");
    // The extra was sent with --ez as a boolean, but the log of received intents holds it as the
    // text "false".
    EXPECT_EQ(received.back()["extras"]["wireless"], "false");
}

TEST_F(SimServices, RetroArchAnswersNetworkCommandsOnTheHandheldsLoopback) {
    set(id_, "/retroarch", R"({"status": "PLAYING nes,Demo Game (USA),crc32=1a2b3c4d"})");
    putRetroArchConfig("network_cmd_enable = \"true\"\n");
    // No RetroArch running: nothing listens. (The shell's own echo and print write a command in one
    // piece; toybox's printf writes byte by byte, which nc may send as several datagrams.)
    EXPECT_EQ(shell("RP5", "echo -n GET_STATUS | timeout 2 nc -u -w 1 127.0.0.1 55355").out, "");
    sh(std::string("am start -n ") + kRetroArch + "/" + kRetroActivity);
    Result status = shell("RP5", "echo -n GET_STATUS | timeout 2 nc -u -w 1 127.0.0.1 55355");
    EXPECT_EQ(status.out, "GET_STATUS PLAYING nes,Demo Game (USA),crc32=1a2b3c4d\n");
    // The first QUIT ends RetroArch, so the second reaches no listener. Without -w it is timeout
    // that may end nc, so shell is used and the status is not checked.
    shell("RP5", "print -nr -- 'QUIT' | timeout 2 nc -u 127.0.0.1 55355; print -nr -- 'QUIT' | timeout 2 nc -u 127.0.0.1 55355");
    EXPECT_TRUE(state(id_)["tasks"].empty());
    // The log holds what was received, not what was sent: the GET_STATUS before the start and the
    // second QUIT are both absent.
    EXPECT_EQ(readText(home_ / "devices" / id_ / "network-commands.log"), "GET_STATUS\nQUIT\n");
}

TEST_F(SimServices, RetroArchStartedWithARomReportsItPlayingAsRetroArchDoes) {
    putRetroArchConfig("network_cmd_enable = \"true\"\n");
    fs::path rom = fsRoot(id_) / "storage/emulated/0/ROMs/nes/Super Mario Bros. 3 (USA).nes";
    fs::create_directories(rom.parent_path());
    std::ofstream(rom, std::ios::binary) << "123456789";  // CRC-32 cbf43926
    const std::string ask = "echo -n GET_STATUS | timeout 2 nc -u -w 1 127.0.0.1 55355";
    sh(std::string("am start -n ") + kRetroArch + "/" + kRetroActivity);
    EXPECT_EQ(shell("RP5", ask).out, "GET_STATUS CONTENTLESS\n");  // the menu, no content
    // -S stops the running RetroArch first. Without it the start would reach the process that is
    // showing the menu, and a running RetroArch loads nothing new.
    sh(std::string("am start -S -n ") + kRetroArch + "/" + kRetroActivity +
       " -e ROM '/storage/emulated/0/ROMs/nes/Super Mario Bros. 3 (USA).nes'"
       " -e LIBRETRO /data/data/com.retroarch.aarch64/cores/nestopia_libretro_android.so");
    // Nestopia comes from the core's file name, the title from the ROM's. Only the last extension
    // is cut off, so the dot in "Bros. 3" stays. The checksum is taken from the bytes written
    // above.
    EXPECT_EQ(shell("RP5", ask).out, "GET_STATUS PLAYING Nestopia,Super Mario Bros. 3 (USA),crc32=cbf43926\n");
    shell("RP5", "echo -n PAUSE_TOGGLE | timeout 2 nc -u -w 1 127.0.0.1 55355");
    // The pause changes the first word; the content and its checksum are still reported.
    EXPECT_EQ(shell("RP5", ask).out, "GET_STATUS PAUSED Nestopia,Super Mario Bros. 3 (USA),crc32=cbf43926\n");
    // A ROM that is not there loads nothing.
    sh(std::string("am start -S -n ") + kRetroArch + "/" + kRetroActivity +
       " -e ROM /sdcard/ROMs/nes/Missing.nes -e LIBRETRO /data/data/com.retroarch.aarch64/cores/fceumm_libretro_android.so");
    // The core was given and the command itself succeeds, so the status answer is how a caller
    // learns that nothing was loaded.
    EXPECT_EQ(shell("RP5", ask).out, "GET_STATUS CONTENTLESS\n");
}

// RetroArch listens for network commands only when the configuration it was started with turns
// them on (they are off by default): the file of its CONFIGFILE extra with what it includes, else its
// own retroarch.cfg. The first definition of a setting wins, as RetroArch reads it.
TEST_F(SimServices, RetroArchListensOnlyWhenItsConfigurationTurnsNetworkCommandsOn) {
    // The directory into which putRetroArchConfig writes, as the handheld sees it; the include
    // line and the CONFIGFILE extra are built from it.
    const std::string files = std::string("/storage/emulated/0/Android/data/") + kRetroArch + "/files/";
    struct Case {
        const char* name;
        std::string own;           // the handheld's retroarch.cfg
        std::string session;       // a second file, given as CONFIGFILE when not empty
        std::string ask;           // the nc line
        bool answers;
    };
    const std::string ask = "echo -n VERSION | timeout 2 nc -u -w 1 127.0.0.1 55355";
    const std::string include = "#include \"" + files + "retroarch.cfg\"\n";
    // In the cases with an include, the session file's own lines stand before it and so win. With
    // "true" in the session file and "false" in the included one the answer comes; with the two
    // values exchanged it does not.
    const Case cases[] = {
        {"own configuration, no setting", "video_driver = \"gl\"\n", "", ask, false},
        {"own configuration, off", "network_cmd_enable = \"false\"\n", "", ask, false},
        {"own configuration, on", "network_cmd_enable = \"true\"\n", "", ask, true},
        {"own configuration, on without quotes", "network_cmd_enable = true\n", "", ask, true},
        {"started with a file that turns them on before its include of one that is off",
         "network_cmd_enable = \"false\"\n", "network_cmd_enable = \"true\"\n" + include, ask, true},
        {"started with a file that includes one that turns them on", "network_cmd_enable = \"true\"\n",
         "config_save_on_exit = \"false\"\n" + include, ask, true},
        {"started with a file that turns them off, its own is on", "network_cmd_enable = \"true\"\n",
         "network_cmd_enable = \"false\"\n" + include, ask, false},
        {"started with a file that turns them on, its own is off; no include", "network_cmd_enable = \"false\"\n",
         "network_cmd_enable = \"true\"\n", ask, true},
        {"a port of its own", "network_cmd_enable = \"true\"\nnetwork_cmd_port = \"55400\"\n", "",
         "echo -n VERSION | timeout 2 nc -u -w 1 127.0.0.1 55400", true},
        {"a port of its own, asked on the usual one", "network_cmd_enable = \"true\"\nnetwork_cmd_port = \"55400\"\n", "",
         ask, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Rewritten for each case, so no setting is carried over. A session file from an earlier
        // case may still lie beside it, but without a CONFIGFILE extra it is not read.
        putRetroArchConfig(c.own);
        std::string start = std::string("am start -S -n ") + kRetroArch + "/" + kRetroActivity;
        if (!c.session.empty()) {
            putRetroArchConfig(c.session, "vantle-session.cfg");
            start += " -e CONFIGFILE " + files + "vantle-session.cfg";
        }
        sh(start);
        // A silent RetroArch gives an empty output, not an error text.
        EXPECT_EQ(shell("RP5", c.ask).out, c.answers ? "1.14.0\n" : "");
        sh(std::string("am force-stop ") + kRetroArch);
    }
    // What reached RetroArch is what it listened for.
    const auto received = readText(home_ / "devices" / id_ / "network-commands.log");
    // The log grows over the whole loop with one line per received command, and six of the ten
    // cases expect an answer. A new case with an answer has to raise this number.
    EXPECT_EQ(std::count(received.begin(), received.end(), '\n'), 6) << received;
}

TEST_F(SimServices, EachModelHasTheBuildPropertiesItsMakerGivesIt) {
    struct Case {
        std::string model;
        std::string manufacturer;
        std::string platform;
    };
    const Case cases[] = {
        {"Retroid Pocket 5", "Retroid", "kona"},
        {"Retroid Pocket 4 Pro", "Retroid", "mt6893"},
        {"Odin 2", "AYN", "kalama"},
        {"RG405M", "Anbernic", "ums512"},
        {"RGB30", "Powkiddy", "rk356x"},
    };
    int n = 0;
    // These devices are added beside RP5, with M0 to M4 as both id and serial, so a request must
    // name the right one to get its properties.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.model);
        std::string serial("M");
        serial += std::to_string(n++);
        addDevice({"--id", serial, "--serial", serial, "--model", c.model});
        Result props = shell(serial, "getprop ro.product.model; getprop ro.product.manufacturer; getprop ro.product.brand; "
                                     "getprop ro.board.platform");
        // The manufacturer stands twice because the brand is expected to be the same text.
        EXPECT_EQ(props.out, c.model + "\n" + c.manufacturer + "\n" + c.manufacturer + "\n" + c.platform + "\n");
    }
}

TEST_F(SimServices, HostLogcatInTimeFormatAndProcessClockFiles) {
    double uptimeBeforeStart = 0;
    // Read on the host before the start, as the lower bound for the start time below. If the file
    // cannot be opened the value stays 0, which makes that bound a loose one.
    std::ifstream("/proc/uptime") >> uptimeBeforeStart;
    sh(std::string("am start -n ") + kRetroArch + "/" + kRetroActivity + " -e ROM /sdcard/x.nes");
    // `adb logcat -v time` lines have the form of the Android 15 RetroArch capture.
    std::regex timeLine(R"(\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} [VDIWEF]/RetroArch\( *\d+\): .*)");
    EXPECT_TRUE(std::regex_match(fixtureLines("logcat/retroarch-env-newformat-android15-argosy187.txt").at(0), timeLine));
    Result log = adb({"-s", "RP5", "logcat", "-d", "-v", "time", "-s", "RetroArch"});
    ASSERT_EQ(log.status, 0) << log.err;
    auto got = lines(log.out);
    // The header and two messages. The header has no time stamp, so the loop begins at 1.
    ASSERT_EQ(got.size(), 3u) << log.out;
    for (size_t i = 1; i < got.size(); ++i) EXPECT_TRUE(std::regex_match(got[i], timeLine)) << got[i];

    // The start time of the simulated process, as /proc/<pid>/stat gives it, lies between the start
    // command and now (the handheld's clock counts whole seconds).
    std::string pid = sh(std::string("pidof ") + kRetroArch);
    pid.pop_back();
    // Three commands with one line of output each, so the lines can be told apart by their
    // position.
    auto fields = lines(sh("cat /proc/" + pid + "/stat; cat /proc/uptime; getconf CLK_TCK"));
    ASSERT_EQ(fields.size(), 3u);
    std::smatch stat;
    // The kernel keeps 15 characters of a process name, and Android uses the last ones:
    // com.retroarch.aarch64 becomes troarch.aarch64. After the pid, the name and the state S, 18
    // fields are skipped, so the third group is field 22, the start time in clock ticks.
    ASSERT_TRUE(std::regex_match(fields[0], stat, std::regex(pid + " \\((troarch\\.aarch64)\\) S( \\S+){18} (\\d+) .*")));
    // Ticks divided by ticks per second: at 100 per second, 12345 would be 123.45 seconds after
    // boot.
    double startSeconds = std::stod(stat[3]) / std::stod(fields[2]);
    // stod stops at the space, so the first number of the line, the uptime, is taken and the idle
    // time ignored.
    double uptime = std::stod(fields[1]);
    EXPECT_LE(startSeconds, uptime + 1);
    EXPECT_GE(startSeconds, uptimeBeforeStart - 2);

    std::string bootId = sh("cat /proc/sys/kernel/random/boot_id");
    EXPECT_EQ(bootId, state(id_)["bootId"].get<std::string>() + "\n");
    EXPECT_EQ(adb({"-s", "RP5", "reboot"}).status, 0);
    // A reboot makes a new boot id and ends the tasks, so a reader can tell from the id that what
    // it knew about processes is out of date.
    EXPECT_NE(sh("cat /proc/sys/kernel/random/boot_id"), bootId);
    EXPECT_TRUE(state(id_)["tasks"].empty());
}

// The companion's pause activity over RetroArch: each display's section of the window dump names
// its own focused window; CLOSE_PAUSE finishes the activity and RetroArch takes the focus again.
TEST_F(SimServices, PauseActivityTakesTheFocusOfItsDisplayUntilClosePause) {
    ASSERT_EQ(ctl({"install", id_, "app.vantle.companion"}).status, 0);
    sh(std::string("am start --display 2 -n ") + kRetroArch + "/" + kRetroActivity);
    // Cuts one display's section out of the dump and returns its focus line. The space at the end
    // of the header keeps display 2 from matching 20. The search for the next header starts behind
    // this one, and the last section runs to the end. A missing display or line gives an empty
    // string, in which the finds below match nothing.
    auto focusOf = [&](int display) {
        const std::string dump = sh("dumpsys window displays");
        const std::string header = "  Display: mDisplayId=" + std::to_string(display) + " ";
        const auto at = dump.find(header);
        if (at == std::string::npos) return std::string();
        const auto end = dump.find("  Display: mDisplayId=", at + header.size());
        const std::string section = dump.substr(at, end == std::string::npos ? std::string::npos : end - at);
        const auto focus = section.find("mCurrentFocus=");
        return focus == std::string::npos ? std::string() : section.substr(focus, section.find('\n', focus) - focus);
    };
    EXPECT_NE(focusOf(2).find(kRetroArch), std::string::npos);
    // Nothing was started on display 0, so the launcher has the focus there while RetroArch has it
    // on display 2.
    EXPECT_NE(focusOf(0).find("com.android.launcher3"), std::string::npos);
    sh("am start --display 2 -n 'app.vantle.companion/.PauseActivity'");
    EXPECT_NE(focusOf(2).find("app.vantle.companion/app.vantle.companion.PauseActivity"), std::string::npos);
    const std::string closePause =
        "am broadcast --receiver-foreground --include-stopped-packages -n app.vantle.companion/.BridgeReceiver "
        "-a app.vantle.companion.CLOSE_PAUSE --ez wireless false";
    sh(closePause);
    EXPECT_NE(focusOf(2).find(kRetroArch), std::string::npos);
    // The pause activity's task is gone, not just hidden, and RetroArch's is the one left.
    EXPECT_EQ(state(id_)["tasks"].size(), 1u);

    // An app that keeps its activity on CLOSE_PAUSE leaves the focus where it is.
    set(id_, "/companion/closePauseKeepsActivity", "true");
    sh("am start --display 2 -n 'app.vantle.companion/.PauseActivity'");
    sh(closePause);
    EXPECT_NE(focusOf(2).find("PauseActivity"), std::string::npos);
}

// The companion's pause-button lines: written only for a registered stream, read with logcat's
// raw format (the message text alone).
TEST_F(SimServices, PauseButtonPressesAreLoggedForTheRegisteredSession) {
    ASSERT_EQ(ctl({"install", id_, "app.vantle.companion"}).status, 0);
    // Before a stream has registered, a press is refused and not silently dropped.
    EXPECT_NE(ctl({"pause-button", id_, "menu"}).status, 0);
    // Ends in a space because the extras are appended to it directly.
    const std::string base =
        "am broadcast --receiver-foreground --include-stopped-packages -n app.vantle.companion/.BridgeReceiver "
        "-a app.vantle.companion.PAUSE_BUTTON ";
    sh(base + "--es 'menu' 'false' --es 'session' 'abc123' --ez wireless false");
    EXPECT_EQ(state(id_)["companion"]["pauseButton"]["session"], "abc123");
    ASSERT_EQ(ctl({"pause-button", id_, "menu"}).status, 0);
    Result raw = adb({"-s", "RP5", "logcat", "-d", "-v", "raw", "VantlePause:I", "*:S"});
    ASSERT_EQ(raw.status, 0) << raw.err;
    // A line is the session's name, a space and the button, so a reader can skip presses meant for
    // another stream.
    EXPECT_EQ(lines(raw.out).back(), "abc123 menu");
    // A release of another session keeps the registration; its own release ends it.
    sh(base + "--es 'release' 'true' --es 'session' 'other' --ez wireless false");
    EXPECT_TRUE(state(id_)["companion"].contains("pauseButton"));
    sh(base + "--es 'release' 'true' --es 'session' 'abc123' --ez wireless false");
    EXPECT_FALSE(state(id_)["companion"].contains("pauseButton"));
    EXPECT_NE(ctl({"pause-button", id_, "menu"}).status, 0);
}

TEST_F(SimServices, SuOnlyOnRootedHandhelds) {
    Result missing = shell("RP5", "su -c 'echo hi'");
    // 127 is the shell's status for a command that was not found.
    EXPECT_EQ(missing.status, 127);
    EXPECT_EQ(missing.err, "/system/bin/sh: su: inaccessible or not found\n");
    set(id_, "/rooted", "true");
    // The device's shell takes off the double quotes and hands su one argument; the single quotes
    // inside are resolved when su runs it as a command.
    EXPECT_EQ(sh("su -c \"echo 'hi there'\""), "hi there\n");
}

// The RetroArch the handheld runs names one release everywhere: its package's versionName (unless
// the package is given one of its own) and its VERSION network command; other packages keep theirs.
TEST_F(SimServices, RetroArchsPackageNamesTheReleaseItRuns) {
    // Returns what follows "versionName=", which is 12 characters long, up to the end of the line.
    // Without such a line the result is empty, and the comparisons below fail.
    const auto versionName = [&](const char* package) {
        const std::string dump = sh(std::string("pm dump ") + package);
        const auto at = dump.find("versionName=");
        return at == std::string::npos ? std::string() : dump.substr(at + 12, dump.find('\n', at) - at - 12);
    };
    // The same 1.14.0 is the answer to the VERSION command in the test of the network settings.
    EXPECT_EQ(versionName(kRetroArch), "1.14.0");
    EXPECT_EQ(versionName("org.ppsspp.ppsspp"), "1.0");
    set(id_, "/retroarch/version", "\"1.21.0\"");
    EXPECT_EQ(versionName(kRetroArch), "1.21.0");
    set(id_, "/packages/0/versionName", "\"1.22.0_GIT\"");
    // A name set on the package itself wins over the release, which is still 1.21.0 at this point.
    EXPECT_EQ(versionName(kRetroArch), "1.22.0_GIT");
}

}  // namespace
