/*
 * Runs the detector against a scripted handheld shell and checks the verdict together with the
 * exact commands sent. The activity dump comes first, and its outcome decides whether anything
 * else is asked. For a single RetroArch record the detector goes on to the process id and the
 * configuration, which in turn decides whether RetroArch is asked for its status. Without a ROM
 * extra, the log and the content history can name the game. A separate table fixes which command
 * texts count as read-only observation.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "TestSupport.hpp"
#include "VantleLaunch/GameAdoptionDetector.hpp"

using namespace vantle;
using vantle::testsupport::libraryGame;

namespace {

// This path and the next are part of the scripted command texts, so they must match what the
// detector derives for the package character by character.
const std::string configPath = "/storage/emulated/0/Android/data/com.retroarch.aarch64/files/retroarch.cfg";
const std::string historyPath = "/storage/emulated/0/Android/data/com.retroarch.aarch64/files/content_history.lpl";

// A handheld shell whose answers the test scripts (per exact command); an unscripted command fails
// as a non-zero exit would. Records every command sent.
struct ScriptedShell {
    // Keyed by the complete command text; one different space or quote makes the command count as
    // unscripted.
    std::map<std::string, std::string> answers;
    // Grows over all calls on this object, so a test that checks the list more than once has to
    // clear it in between.
    std::vector<std::string> sent;

    // The returned function holds a pointer to this object, which must therefore stay alive and in
    // place while the detector uses it.
    GameAdoptionDetector::Shell shell() {
        return [this](const std::string& command) {
            // Recorded before the lookup, so commands that fail show up in the list as well.
            sent.push_back(command);
            const auto it = answers.find(command);
            if (it == answers.end()) throw std::runtime_error("exit status 1");
            return it->second;
        };
    }
};

// A dump with one resumed RetroArch record in task 20. With no extras passed it has no ROM extra,
// which sends the detector on to log and history.
std::string retroArchDump(const std::string& extras = "", int pid = 4200) {
    std::string text =
        "ACTIVITY MANAGER ACTIVITIES (dumpsys activity activities)\nDisplay #0 (activities from top to bottom):\n"
        "  * Task{fd9d5ab #20 type=standard A=10100:com.retroarch.aarch64}\n"
        "    topResumedActivity=ActivityRecord{47930886 u0 com.retroarch.aarch64/com.retroarch.browser.retroactivity.RetroActivityFuture t20}\n"
        "    * Hist  #0: ActivityRecord{47930886 u0 com.retroarch.aarch64/com.retroarch.browser.retroactivity.RetroActivityFuture t20}\n"
        "      app=ProcessRecord{e247fe8 " + std::to_string(pid) + ":com.retroarch.aarch64/u0a100}\n"
        "      Intent { flg=0x10000000 cmp=com.retroarch.aarch64/com.retroarch.browser.retroactivity.RetroActivityFuture (has extras) }\n";
    if (!extras.empty()) text += "      extras=Bundle[{" + extras + "}]\n";
    return text + "      state=RESUMED stopped=false\n";
}

// Built by the detector itself, so the scripted key follows any change to the wording of the
// query.
std::string statusCommand(int port) { return GameAdoptionDetector::getStatusShellCommand(port); }

// /proc/<pid>/stat of a process started `startTicks` clock ticks after boot.
std::string procStat(int pid, long startTicks) {
    // The start time is field 22 of this line. The pid, the name and the state S are fields 1 to 3
    // and the fillers 1 to 18 are fields 4 to 21, so startTicks lands in the right place. The
    // fillers are small, so reading a neighbouring field would give a start far too early.
    std::string line = std::to_string(pid) + " (retroarch.aarch64) S 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 ";
    return line + std::to_string(startTicks) + " 19 20 21\n";
}

}  // namespace

TEST(GameAdoptionDetector, AllowList) {
    const std::vector<std::pair<std::string, bool>> rows = {
        {"dumpsys activity activities", true},
        {"logcat -d -t 5000", true},
        {"date +%s", true},
        {"date +%s; cat /proc/uptime", true},
        {"getconf CLK_TCK", true},
        {"pidof 'com.retroarch.aarch64'", true},
        {"pidof 'com.retroarch'", true},
        {"pidof 'org.ppsspp.ppsspp'", false},
        {"pidof com.retroarch", false},
        {"cat '/sdcard/RetroArch/retroarch.cfg'", true},
        {"cat /sdcard/RetroArch/retroarch.cfg", false},
        {"cat '/sdcard/a.cfg' '/data/x'", false},
        {"cat '/sdcard/a.cfg'; rm -rf /sdcard", false},
        {"cat 'relative.cfg'", false},
        {"stat -c '%Y' '/sdcard/a.lpl'", true},
        {"stat -c '%Y' /sdcard/a.lpl", false},
        {statusCommand(55355), true},
        {statusCommand(1), true},
        {statusCommand(65535), true},
        {"echo -n GET_STATUS | timeout 2 nc -u -w 1 127.0.0.1 0 || true", false},
        {"echo -n GET_STATUS | timeout 2 nc -u -w 1 127.0.0.1 65536 || true", false},
        {"echo -n GET_STATUS | timeout 2 nc -u -w 1 127.0.0.1 055355 || true", false},
        {"echo -n GET_STATUS | timeout 2 nc -u -w 1 127.0.0.1 +55355 || true", false},
        {"echo -n GET_STATUS | timeout 2 nc -u -w 1 10.0.0.2 55355 || true", false},
        {"printf 'GET_STATUS' | timeout 2 nc -u -w 1 127.0.0.1 55355", false},
        {"dumpsys activity activities\n", false},
        {"am display move-stack 5 1", false},
        {"cmd activity stack movetask 5 1", false},
    };
    for (const auto& [command, allowed] : rows) {
        EXPECT_EQ(GameAdoptionDetector::commandIsReadOnlyObservation(command), allowed) << command;
    }
    // A single quote in the path would end the shell quoting early, so no command is built.
    EXPECT_EQ(GameAdoptionDetector::catCommand("/a/it's.cfg"), std::nullopt);
    // With the slash this is 4097 characters, one too many; the next line has exactly 4096 and is
    // accepted.
    EXPECT_EQ(GameAdoptionDetector::catCommand("/" + std::string(4096, 'a')), std::nullopt);
    EXPECT_TRUE(GameAdoptionDetector::catCommand("/" + std::string(4095, 'a')));
}

// The status query hands "GET_STATUS" to nc in one write. nc is already reading the pipe and sends
// what each read returns as a datagram of its own; Android's printf (toybox) writes byte by byte,
// so RetroArch now and then got "G" and "ET_STATUS", understood neither and never answered.
TEST(GameAdoptionDetector, StatusQueryHandsTheCommandToNcInOneWrite) {
    if (!testsupport::androidShellAvailable()) GTEST_SKIP() << "mksh or toybox is not installed";
    const std::string command = statusCommand(55355);
    const auto echo = command.find("echo ");
    const auto pipe = command.find(" | ");
    // The order is checked as well: were the pipe found before the echo, the length passed to
    // substr below would wrap around.
    ASSERT_TRUE(echo != std::string::npos && pipe != std::string::npos && echo < pipe) << command;
    // Runs just the part before the pipe, so nothing is sent over the network. The list must hold
    // one entry, without a newline at its end.
    EXPECT_EQ(testsupport::androidShellWrites(command.substr(echo, pipe - echo)), std::vector<std::string>{"GET_STATUS"});
}

TEST(GameAdoptionDetector, WithoutRetroArchOnlyTheDumpIsSent) {
    const GameAdoptionDetector detector;
    ScriptedShell handheld;
    handheld.answers["dumpsys activity activities"] =
        testsupport::realFixture("dumpsys-activity/android17-emulator-pixel10-home.txt");
    // Leaving the setting out and passing false must behave alike when RetroArch is not running:
    // no status query.
    for (const auto enabled : {std::optional<bool>(), std::optional<bool>(false)}) {
        handheld.sent.clear();
        const auto result = detector.detect(handheld.shell(), {}, enabled);
        EXPECT_EQ(result.verdict, GameAdoptionVerdict::notRunning());
        EXPECT_EQ(handheld.sent, std::vector<std::string>{"dumpsys activity activities"});
        // There is no RetroArch record to describe as a task, yet the foreground activity is still
        // reported.
        EXPECT_FALSE(result.task);
        ASSERT_TRUE(result.foreground);
        EXPECT_EQ(result.foreground->component, "com.google.android.apps.nexuslauncher/.NexusLauncherActivity");
    }
    handheld.sent.clear();
    handheld.answers[statusCommand(55355)] = "GET_STATUS CONTENTLESS\n";
    // Passing true sends the query even without a RetroArch record; as no configuration was read,
    // it goes to the default port 55355.
    const auto forced = detector.detect(handheld.shell(), {}, true);
    EXPECT_EQ(handheld.sent, (std::vector<std::string>{"dumpsys activity activities", statusCommand(55355)}));
    EXPECT_EQ(forced.retroArchStatus, "GET_STATUS CONTENTLESS");

    ScriptedShell broken;
    // No answers are scripted, so the first command throws. The detector must turn that into a
    // verdict and send nothing further.
    EXPECT_EQ(detector.detect(broken.shell(), {}).verdict, GameAdoptionVerdict::unknown("dumpsys activity activities failed"));
    EXPECT_EQ(broken.sent.size(), 1u);
}

TEST(GameAdoptionDetector, RetroArchConfigurationDecidesTheStatusQuery) {
    const GameAdoptionDetector detector;
    struct Row {
        std::string config;
        std::optional<int> port;  // none: no query
    };
    // Only the exact lower-case value "true" switches the query on. A port that is out of range or
    // not a number falls back to 55355, while "+55400" is read as 55400.
    const std::vector<Row> rows = {
        {"", std::nullopt},
        {"network_cmd_enable = \"false\"\n", std::nullopt},
        {"network_cmd_enable = \"TRUE\"\n", std::nullopt},
        {"network_cmd_enable = \"true\"\n", 55355},
        {"network_cmd_enable = \"true\"\nnetwork_cmd_port = \"0\"\n", 55355},
        {"network_cmd_enable = \"true\"\nnetwork_cmd_port = \"70000\"\n", 55355},
        {"network_cmd_enable = \"true\"\nnetwork_cmd_port = \"port\"\n", 55355},
        {"network_cmd_enable = \"true\"\nnetwork_cmd_port = \"+55400\"\n", 55400},
    };
    for (const auto& r : rows) {
        ScriptedShell handheld;
        handheld.answers["dumpsys activity activities"] = retroArchDump("ROM=/roms/a.nes");
        handheld.answers["pidof 'com.retroarch.aarch64'"] = "4200\n";
        // An empty row still needs a readable configuration, so it gets an unrelated setting; this
        // tests a missing key, not a missing file.
        handheld.answers["cat '" + configPath + "'"] = r.config.empty() ? "video_driver = \"gl\"\n" : r.config;
        // The text has 22 characters and two NULs follow, hence 24. The length must be given,
        // because a string built from the bare literal would end at the first NUL.
        if (r.port) handheld.answers[statusCommand(*r.port)] = std::string("GET_STATUS CONTENTLESS\0\0", 24);
        // The third argument is left out so that the configuration decides about the query.
        const auto result = detector.detect(handheld.shell(), {libraryGame(1, "/roms/a.nes")});
        SCOPED_TRACE(r.config);
        std::vector<std::string> expected = {"dumpsys activity activities", "pidof 'com.retroarch.aarch64'",
                                             "cat '" + configPath + "'"};
        if (r.port) expected.push_back(statusCommand(*r.port));
        // Compares order and completeness: with a ROM extra present, neither the log nor the
        // history may be asked for.
        EXPECT_EQ(handheld.sent, expected);
        EXPECT_EQ(result.retroArchStatus, r.port ? std::optional<std::string>("GET_STATUS CONTENTLESS") : std::nullopt);
        ASSERT_TRUE(result.task);
        EXPECT_EQ(result.task->pid, 4200);
        EXPECT_EQ(result.task->taskID, 20);
    }

    // A configuration path the shell could not quote safely is never read, so nothing is asked.
    ScriptedShell handheld;
    // The single quote makes the path unusable for a cat command. No answer is scripted for pidof
    // either, and the game is still adopted from the ROM extra.
    handheld.answers["dumpsys activity activities"] = retroArchDump("ROM=/roms/a.nes, CONFIGFILE=/sdcard/it's.cfg");
    const auto result = detector.detect(handheld.shell(), {libraryGame(1, "/roms/a.nes")});
    EXPECT_EQ(handheld.sent, (std::vector<std::string>{"dumpsys activity activities", "pidof 'com.retroarch.aarch64'"}));
    EXPECT_EQ(result.verdict, GameAdoptionVerdict::adopted(1, GameSystem::nes, "/roms/a.nes"));

    // A reply of NUL characters only is no reply.
    ScriptedShell silent;
    silent.answers["dumpsys activity activities"] = retroArchDump("ROM=/roms/a.nes");
    silent.answers[statusCommand(55355)] = std::string(4, '\0');
    // The query is forced on, so the absent status comes from the reply itself and not from a
    // query that was skipped.
    EXPECT_EQ(detector.detect(silent.shell(), {}, true).retroArchStatus, std::nullopt);
}

TEST(GameAdoptionDetector, TwoRetroArchRecordsSendNothingMore) {
    const GameAdoptionDetector detector;
    ScriptedShell handheld;
    // The second copy is cut at its task line, so it joins the dump under display 2 without
    // repeating the headings. Both records have the same identity and task number, yet they must
    // count as two.
    handheld.answers["dumpsys activity activities"] =
        retroArchDump() + "Display #2 (activities from top to bottom):\n" + retroArchDump().substr(retroArchDump().find("  * Task"));
    const auto result = detector.detect(handheld.shell(), {});
    // More commands could not settle which record is meant, so the detector stops after the dump.
    EXPECT_EQ(handheld.sent, std::vector<std::string>{"dumpsys activity activities"});
    EXPECT_EQ(result.verdict, GameAdoptionVerdict::ambiguous({}, "RetroArch has 2 activity records"));
    // A task is still returned, but marked as ambiguous and with the record count, so a caller can
    // tell it from a single clear one.
    ASSERT_TRUE(result.task);
    EXPECT_TRUE(result.task->ambiguous);
    EXPECT_EQ(result.task->recordCount, 2);
}

TEST(GameAdoptionDetector, ContentHistoryWithinTheProcessLifetime) {
    const GameAdoptionDetector detector;
    // Boot 1000 s ago at 100 ticks per second; the process started 400 s after boot (at 1700400).
    const double now = 1700000000 + 1000;
    // A playlist with a single entry; its path is what the history can contribute.
    const auto history = [](const std::string& path) {
        return "{\"version\": \"1.5\", \"items\": [{\"path\": \"" + path + "\", \"core_name\": \"Nestopia\"}]}";
    };
    struct Row {
        std::string name;
        double modified;
        std::string historyText;
        bool used;
    };
    const double start = 1700000000 + 400;
    // The first row is the one accepted: it shows that a write slightly before the computed start
    // still counts. The others each break one condition: too old, later than the handheld's clock,
    // a relative path, no entry, or text that is not JSON.
    const std::vector<Row> rows = {
        {"written 1 s before the start", start - 1, history("/roms/b.nes"), true},
        {"written 3 s before the start", start - 3, history("/roms/b.nes"), false},
        {"written 3 s after the clock", now + 3, history("/roms/b.nes"), false},
        {"relative path", start + 10, history("roms/b.nes"), false},
        {"no items", start + 10, "{\"items\": []}", false},
        {"not JSON", start + 10, "/roms/b.nes\n", false},
    };
    for (const auto& r : rows) {
        ScriptedShell handheld;
        handheld.answers["dumpsys activity activities"] = retroArchDump();
        handheld.answers["pidof 'com.retroarch.aarch64'"] = "4200";
        // Holds the start marker but no auto-start line, so the log names no game and the history
        // gets its turn.
        handheld.answers["logcat -d -t 5000"] = "12-13 13:00:00.000  600  620 I ActivityManager: Start proc 4200:com.retroarch.aarch64/u0a85\n";
        handheld.answers["cat '" + historyPath + "'"] = r.historyText;
        handheld.answers["stat -c '%Y' '" + historyPath + "'"] = std::to_string(static_cast<long>(r.modified)) + "\n";
        // 40000 ticks at 100 per second are 400 s after boot. Boot is 1700001000 - 1000 =
        // 1700000000, so the process started at 1700000400, the value of start above.
        handheld.answers["cat '/proc/4200/stat'"] = procStat(4200, 40000);
        // Clock and uptime come from one command, so that hardly any time passes between the two
        // readings from which the boot time is derived. The first uptime number is the one that
        // counts from boot.
        handheld.answers["date +%s; cat /proc/uptime"] = std::to_string(static_cast<long>(now)) + "\n1000.00 3950.12\n";
        handheld.answers["getconf CLK_TCK"] = "100\n";
        const auto result = detector.detect(handheld.shell(), {libraryGame(2, "/roms/b.nes")});
        // A refused history leaves the same verdict as having none; it is not reported as an
        // error.
        EXPECT_EQ(result.verdict, r.used ? GameAdoptionVerdict::adopted(2, GameSystem::nes, "/roms/b.nes")
                                         : GameAdoptionVerdict::unknown("RetroArch is running but its launch intent has no ROM extra"))
            << r.name;
        // Whatever path the detection took, each command it sent must also pass the allow list
        // tested above.
        for (const auto& command : handheld.sent) EXPECT_TRUE(GameAdoptionDetector::commandIsReadOnlyObservation(command)) << command;
    }
}
