#include <gtest/gtest.h>

#include <functional>
#include <thread>

#include "../VantleLaunch/UnusedClient.hpp"
#include "TestSupport.hpp"
#include "VantleADB/ADBClient.hpp"
#include "VantleADB/ADBError.hpp"
#include "VantleADB/ADBInvoker.hpp"
#include "VantleADB/ProcessRunner.hpp"

using namespace vantle;
using vantle::testing::errorOf;
using vantle::testing::FakeADB;
using vantle::testing::readFile;
using vantle::testing::writeFile;
namespace fs = std::filesystem;

namespace {

constexpr const char* kSerial = "192.0.2.20:5555";

// GoogleTest builds a new fixture for each test, so canned replies and recorded calls do not leak
// from one test into the next.
class ADBClientTest : public ::testing::Test {
protected:
    FakeADB adb;
    std::shared_ptr<ProcessRunner> runner = std::make_shared<ProcessRunner>();
    // Must stay below adb and runner: members are initialized in declaration order, and this
    // initializer reads both.
    ADBClient client{kSerial, adb.path(), runner};

    // The whole command line is one argument after "shell", whatever spaces it holds. That is why
    // the batching test can measure a command with call.at(3).
    std::vector<std::string> shellCall(const std::string& command) { return {"-s", kSerial, "shell", command}; }
};

}  // namespace

TEST_F(ADBClientTest, EachOperationSendsItsExactCommandLine) {
    struct Case {
        std::string name;
        std::function<void(ADBClient&)> call;
        std::vector<std::string> argv;
        // Needed where the call parses its reply: stat wants "1 2" and forward with port 0 wants a
        // port number. An empty reply is enough for the other rows.
        std::string cannedOut = "";
    };
    // Values are wrapped in single quotes, and a quote inside one is written as '\'' (close,
    // escaped quote, reopen), so My 'Roms' becomes 'My '\''Roms'\'''. listFiles ends the path in
    // exactly one slash, adding it to "/sdcard/My 'Roms'" but not to "/sdcard/". stats keeps a
    // repeated path in the command. pull and push pass their paths unquoted, as separate adb
    // arguments.
    const std::vector<Case> cases{
        {"shell", [](ADBClient& c) { c.shell("echo 'hi' | wc -c"); }, shellCall("echo 'hi' | wc -c")},
        {"listFiles", [](ADBClient& c) { c.listFiles("/sdcard/My 'Roms'"); }, shellCall("ls -lab '/sdcard/My '\\''Roms'\\''/'")},
        {"listFiles slash", [](ADBClient& c) { c.listFiles("/sdcard/"); }, shellCall("ls -lab '/sdcard/'")},
        {"stat", [](ADBClient& c) { c.stat("/sdcard/a b"); }, shellCall("stat -c '%s %Y' '/sdcard/a b'"), "1 2"},
        {"stats", [](ADBClient& c) { c.stats({"/a", "/b c", "/a"}); }, shellCall("stat -c '%s %Y %n' '/a' '/b c' '/a'")},
        {"packages", [](ADBClient& c) { c.installedPackages(); }, shellCall("pm list packages")},
        {"startActivity full",
         [](ADBClient& c) {
             // The extras are given as ROM, CONFIG but expected as CONFIG, ROM: they are sent in
             // key order, which keeps the command line predictable. Display 7 and the true flag
             // become --display 7 and --activity-clear-task.
             c.startActivity("com.example.emu/.Main", {{"ROM", "/sdcard/roms/a.gba"}, {"CONFIG", "x"}}, 7, true,
                             "/sdcard/roms/a.gba", "android.intent.action.VIEW", std::nullopt);
         },
         shellCall("am start --display 7 --activity-clear-task -a 'android.intent.action.VIEW' -n 'com.example.emu/.Main' "
                   "-d '/sdcard/roms/a.gba' -e 'CONFIG' 'x' -e 'ROM' '/sdcard/roms/a.gba'")},
        {"startActivity plain", [](ADBClient& c) { c.startActivity("com.x/.Main", {}, std::nullopt, false); },
         shellCall("am start -n 'com.x/.Main'")},
        {"startActivity type",
         [](ADBClient& c) {
             // Display 0 is still sent as --display 0; std::nullopt is what leaves the option out.
             // The missing data and action likewise drop -d and -a.
             c.startActivity("com.x/com.x.Main", {{"b", "it's"}, {"a", "1"}}, 0, false, std::nullopt, std::nullopt,
                             "application/x-gba");
         },
         shellCall("am start --display 0 -n 'com.x/com.x.Main' -t 'application/x-gba' -e 'a' '1' -e 'b' 'it'\\''s'")},
        {"sendKey display", [](ADBClient& c) { c.sendKey("KEYCODE_BACK", 3); }, shellCall("input -d 3 keyevent 'KEYCODE_BACK'")},
        {"sendKey", [](ADBClient& c) { c.sendKey("KEYCODE_BACK", std::nullopt); }, shellCall("input keyevent 'KEYCODE_BACK'")},
        {"sendKeys in one call",
         [](ADBClient& c) { c.sendKeys({"KEYCODE_WAKEUP", "KEYCODE_ESCAPE", "KEYCODE_BACK"}, 3); },
         shellCall("input -d 3 keyevent 'KEYCODE_WAKEUP' 'KEYCODE_ESCAPE' 'KEYCODE_BACK'")},
        {"focusDisplay", [](ADBClient& c) { c.focusDisplay(7); }, shellCall("input touchscreen -d 7 tap 4 4")},
        {"forward", [](ADBClient& c) { EXPECT_EQ(c.forward(0, "localabstract:scrcpy_1"), 40123); },
         {"-s", kSerial, "forward", "tcp:0", "localabstract:scrcpy_1"}, "40123\n"},
        {"forward fixed", [](ADBClient& c) { EXPECT_EQ(c.forward(27183, "localabstract:x"), 27183); },
         {"-s", kSerial, "forward", "tcp:27183", "localabstract:x"}},
        {"removeForward", [](ADBClient& c) { c.removeForward(27183); }, {"-s", kSerial, "forward", "--remove", "tcp:27183"}},
        {"pull", [](ADBClient& c) { c.pull("/sdcard/a b.srm", "/home/u/a b.srm"); },
         {"-s", kSerial, "pull", "/sdcard/a b.srm", "/home/u/a b.srm"}},
        {"push", [](ADBClient& c) { c.push("/home/u/x.cfg", "/data/local/tmp/x.cfg"); },
         {"-s", kSerial, "push", "/home/u/x.cfg", "/data/local/tmp/x.cfg"}},
        {"pidof", [](ADBClient& c) { c.pidof("com.retroarch.aarch64"); }, shellCall("pidof 'com.retroarch.aarch64'")},
        {"isReachable", [](ADBClient& c) { c.isReachable(); }, {"-s", kSerial, "get-state"}, "device\n"},
    };
    for (const auto& c : cases) {
        // Without this, calls() would still hold the calls of the earlier rows and the count of
        // one below would fail from the second row on.
        adb.forgetCalls();
        adb.answer(c.cannedOut);
        c.call(client);
        const auto calls = adb.calls();
        // Has to be an ASSERT, since front() on an empty list is undefined. It also catches an
        // operation that quietly makes a second adb call.
        ASSERT_EQ(calls.size(), 1u) << c.name;
        EXPECT_EQ(calls.front(), c.argv) << c.name;
    }
}

TEST_F(ADBClientTest, ShellJudgesTheExitStatusAndNormalizesOutput) {
    adb.answer("a\r\nb\r\n\r\n");
    // Carriage returns before line feeds go, and so do the line ends at the close:
    // "a\r\nb\r\n\r\n" becomes "a\nb".
    EXPECT_EQ(client.shell("x"), "a\nb");
    adb.answer("partial", "  sh: boom: not found \n", 127);
    // The error carries the trimmed standard error and leaves out the "partial" on standard
    // output. Its command is the bare "boom", without the "shell" prefix that a time-out carries.
    EXPECT_EQ(errorOf([&] { client.shell("boom"); }), ADBError::commandFailed("boom", 127, "sh: boom: not found"));
}

TEST_F(ADBClientTest, DeviceErrorLinesBecomeTypedErrors) {
    struct Case {
        std::string stderrText;
        int exitCode;
        ADBError expected;
    };
    const std::vector<Case> cases{
        {"error: device unauthorized.\nThis adb server's $ADB_VENDOR_KEYS is not set\n", 1, ADBError::unauthorized(kSerial)},
        {"error: device offline\n", 0, ADBError::offline(kSerial)},
        {"adb: error: failed to get feature set: device '192.168.1.87:5555' not found\n", 1, ADBError::unreachable(kSerial)},
        {"error: device '192.0.2.20:5555' not found\n", 1, ADBError::unreachable(kSerial)},
        {"adb: no devices/emulators found\n", 1, ADBError::unreachable(kSerial)},
    };
    // Both shell and pull must recognise the same lines, so the check cannot live in one operation
    // alone. The reachability calls turn the same condition into an answer instead of throwing.
    for (const auto& c : cases) {
        adb.answer("", c.stderrText, c.exitCode);
        EXPECT_EQ(errorOf([&] { client.shell("true"); }), c.expected) << c.stderrText;
        EXPECT_EQ(errorOf([&] { client.pull("/a", "/b"); }), c.expected) << c.stderrText;
        EXPECT_FALSE(client.isReachable());
        // This is unreachable rather than unanswered because adb did reply; unanswered is kept for
        // a probe that ran out of time.
        EXPECT_EQ(client.probeReachability(), ADBClientProtocol::Reachability::unreachable) << c.stderrText;
    }
    // Considered but matching nothing: left to the operation to judge.
    adb.answer("", "adb: error: failed to stat remote object '/a': No such file or directory\n", 1);
    EXPECT_EQ(errorOf([&] { client.pull("/a", "/b"); }),
              ADBError::pullFailed("/a", "adb: error: failed to stat remote object '/a': No such file or directory"));
}

TEST(ADBInvoker, DeviceErrorScan) {
    struct Case {
        std::string stderrText;
        std::optional<ADBError> expected;
    };
    // The scan goes line by line and ignores letter case. An error line that matches nothing does
    // not end it: in the row with two lines, the failed stat is passed over and the offline line
    // after it is still found. The caller's "S" is reported even where the text names 'R5CT'.
    const std::vector<Case> cases{
        {"error: device unauthorized.", ADBError::unauthorized("S")},
        {"ERROR: DEVICE OFFLINE", ADBError::offline("S")},
        {"* daemon started successfully\nerror: device 'R5CT' not found", ADBError::unreachable("S")},
        {"adb: error: failed to copy 'a' to 'b': remote Permission denied", std::nullopt},
        {"the device is offline", std::nullopt},  // not an error line
        {"adb: error: failed to stat remote object\nerror: device offline", ADBError::offline("S")},
        {"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(ADBInvoker::deviceError(c.stderrText, "S"), c.expected) << c.stderrText;
}

TEST(ADBInvoker, HostCommandsNameTheSerialUnknownAndErrorsTakeTheLabel) {
    FakeADB adb;
    ProcessRunner runner;
    // With no serial given, a device error has no handheld to name and falls back to "unknown".
    const ADBInvoker host{adb.path(), runner, std::nullopt};
    adb.answer("", "error: device unauthorized.\n", 1);
    EXPECT_THROW(
        {
            try {
                host.run({"devices"}, 15, "devices");
            } catch (const ADBError& e) {
                EXPECT_EQ(e, ADBError::unauthorized("unknown"));
                // Rethrown so that EXPECT_THROW sees it. Checking the value in a plain catch would
                // let the test pass if run() threw nothing.
                throw;
            }
        },
        ADBError);
    adb.answer("out", "", 3);
    EXPECT_EQ(host.run({"devices"}, 15, "devices").exitCode, 3);  // the status is the caller's to judge

    // The delay is far longer than the 0.3 second limit, so it is the limit that ends the call.
    adb.delay(30);
    try {
        host.run({"shell", "sleep 30"}, 0.3, "shell sleep 30");
        FAIL() << "expected a time-out";
    } catch (const ADBError& e) {
        // A time-out reports the label passed as the last argument, not text rebuilt from the
        // argument list, together with the limit that was exceeded.
        EXPECT_EQ(e, ADBError::timeout("shell sleep 30", 0.3));
    }
    try {
        // A program that cannot be started must be told apart from an adb that ran and failed.
        ADBInvoker{"/nonexistent/adb", runner, "S"}.run({"devices"}, 5, "devices");
        FAIL() << "expected adbNotFound";
    } catch (const ADBError& e) {
        EXPECT_EQ(e, ADBError::adbNotFound());
    }
}

TEST_F(ADBClientTest, ListFilesErrors) {
    adb.answer("", "ls: /sdcard/Nope/: No such file or directory\n", 1);
    // The error names the path as the caller gave it, without the slash that listFiles added for
    // ls.
    EXPECT_EQ(errorOf([&] { client.listFiles("/sdcard/Nope"); }), ADBError::pathNotFound("/sdcard/Nope"));
    // Because of that added slash, ls answers "Not a directory" for a plain file, and this counts
    // as pathNotFound too.
    adb.answer("", "ls: /sdcard/a.gba/: Not a directory\n", 1);
    EXPECT_EQ(errorOf([&] { client.listFiles("/sdcard/a.gba"); }), ADBError::pathNotFound("/sdcard/a.gba"));
    adb.answer("partial\n", "ls: /data: Permission denied\n", 1);
    // A denied folder exists, so it must not be reported as missing. The detail joins standard
    // error and then standard output with a line break, unlike shell, which drops the output here.
    EXPECT_EQ(errorOf([&] { client.listFiles("/data"); }),
              ADBError::commandFailed("ls -lab '/data/'", 1, "ls: /data: Permission denied\npartial"));
}

TEST_F(ADBClientTest, StatAnswers) {
    adb.answer("", "stat: '/x': No such file or directory\n", 1);
    // A missing file is an ordinary answer, given as a default RemoteFileStat, so callers need no
    // error handling for it.
    EXPECT_EQ(client.stat("/x"), RemoteFileStat{});
    adb.answer("", "stat: '/data/x': Permission denied\n", 1);
    // The exit status is 1 here as well, so only the message separates a denied path from a
    // missing one. Reading it as missing would tell the caller that an existing file is gone.
    EXPECT_EQ(errorOf([&] { client.stat("/data/x"); }).kind(), ADBError::Case::commandFailed);
    adb.answer("garbage\n");
    // The error keeps the raw reply with its line end, not a trimmed copy.
    EXPECT_EQ(errorOf([&] { client.stat("/y"); }), ADBError::unexpectedOutput("stat -c '%s %Y' '/y'", "garbage\n"));
}

TEST_F(ADBClientTest, StatsReadsMissingPathsAsAnswersButFailedBatchesAsErrors) {
    // Nothing asked means no adb call at all, rather than a stat command without paths.
    EXPECT_TRUE(client.stats({}).empty());
    EXPECT_TRUE(adb.calls().empty());

    // stat exits with 1 as soon as one path is missing, so that status alone cannot fail the
    // batch. In "20 1700000001 /c d" the path is everything after the second space. The line for
    // /unasked is ignored, which leaves three entries.
    adb.answer("10 1700000000 /a\n20 1700000001 /c d\n30 1700000002 /unasked\n", "stat: '/b': No such file or directory\n", 1);
    const auto result = client.stats({"/a", "/b", "/c d"});
    ASSERT_EQ(result.size(), 3u);
    EXPECT_TRUE(result.at("/a").exists);
    EXPECT_EQ(result.at("/a").sizeBytes, 10);
    EXPECT_EQ(result.at("/b"), RemoteFileStat{});
    EXPECT_EQ(result.at("/c d").sizeBytes, 20);

    // No stat on the handheld, a broken shell, a denied path: an error, never "all missing".
    for (const auto& [err, code] : std::vector<std::pair<std::string, int>>{
             {"/system/bin/sh: stat: inaccessible or not found\n", 127},
             {"stat: '/a': No such file or directory\nstat: '/data/b': Permission denied\n", 1},
             {"", 1}}) {
        // One "No such file" line does not excuse the rest: the second row also holds a denial and
        // fails as a whole. A status of 1 with no explanation fails too, since nothing shows that
        // the paths are really missing.
        adb.answer("", err, code);
        const auto e = errorOf([&] { client.stats({"/a", "/data/b"}); });
        EXPECT_EQ(e.kind(), ADBError::Case::commandFailed) << err;
        EXPECT_EQ(e.exitCode(), code);
    }
}

TEST_F(ADBClientTest, StatsSplitsLongPathListsIntoBatchesBelowTheLimit) {
    std::vector<std::string> paths;
    // The numbers keep the paths distinct, so the result can have as many entries as there are
    // paths.
    for (int i = 0; i < 40; ++i) paths.push_back("/sdcard/Roms/Game number " + std::to_string(i) + ".gba");
    adb.answer("", "stat: 'x': No such file or directory\n", 1);
    // The command starts with 18 characters and each quoted path with its space adds 33 or 34. At
    // most eight paths therefore fit into 300 (18 + 8 * 33 = 282, a ninth gives 315), and forty
    // paths take at least five calls.
    const auto result = client.stats(paths, 300);
    EXPECT_EQ(result.size(), paths.size());
    const auto calls = adb.calls();
    EXPECT_GT(calls.size(), 3u);
    std::size_t sent = 0;
    for (const auto& call : calls) {
        EXPECT_LE(call.at(3).size(), 300u);
        // Counts the opening quote plus the start of each path. Comparing the total with the input
        // shows whether paths were dropped at a batch border or sent twice.
        for (std::size_t at = call.at(3).find("'/sdcard"); at != std::string::npos; at = call.at(3).find("'/sdcard", at + 1))
            ++sent;
    }
    EXPECT_EQ(sent, paths.size());

    // The default limit keeps even thousands of long paths well below a single argument's 128 KiB.
    adb.forgetCalls();
    adb.answer("");
    // Repeated paths are not merged, so each takes 103 characters with quotes and space. That is
    // 309,000 in all, more than twice what a single argument may hold, so this list must be split.
    std::vector<std::string> many(3000, std::string(100, 'p'));
    client.stats(many);
    for (const auto& call : adb.calls()) EXPECT_LE(call.at(3).size(), ADBClient::statsBatchBytes);
}

TEST_F(ADBClientTest, ActivityStartsAreJudgedByTheActivityManagersOwnErrorLines) {
    const std::string component = "com.retroarch/.browser.retroactivity.RetroActivityFuture";
    struct Case {
        std::string out, err;
        int exitCode;
        bool succeeds;
    };
    // The verdict comes from lines that report an error, not from the words alone, and a refusal
    // may arrive on either stream. The warning that the task was brought to the front is no
    // failure. The last row has no error line, but its status of 1 is enough to fail it.
    const std::vector<Case> cases{
        // A ROM whose name holds "Error" or "Exception" is echoed back in the intent: a success.
        {"Starting: Intent { act=android.intent.action.VIEW dat=/sdcard/Roms/Trial and Error.gba cmp=com.retroarch/.X }\n", "", 0, true},
        {"Starting: Intent { dat=/sdcard/Exception Handling (USA).nds (has extras) }\n", "", 0, true},
        {"Starting: Intent { cmp=com.x/.Main }\nWarning: Activity not started, its current task has been brought to the front\n", "", 0, true},
        // Refusals, also with exit status 0.
        {"Starting: Intent { cmp=com.x/.Main }\n", "Error type 3\nError: Activity class {com.x/com.x.Main} does not exist.\n", 0, false},
        {"Starting: Intent { cmp=com.x/.Main }\n",
         "Exception occurred while executing 'start':\njava.lang.SecurityException: Permission Denial: starting Intent\n", 255, false},
        {"Starting: Intent { cmp=com.x/.Main }\njava.lang.SecurityException: Permission Denial: starting Intent\n", "", 0, false},
        {"Security exception: Permission Denial: starting Intent\n", "", 0, false},
        {"Starting: Intent { cmp=com.x/.Main }\n", "", 1, false},
    };
    for (const auto& c : cases) {
        adb.answer(c.out, c.err, c.exitCode);
        if (c.succeeds) {
            EXPECT_NO_THROW(client.startActivity(component, {}, std::nullopt, false)) << c.out;
        } else {
            const auto e = errorOf([&] { client.startActivity(component, {}, std::nullopt, false); });
            EXPECT_EQ(e.kind(), ADBError::Case::commandFailed) << c.out << c.err;
            // The real status is kept even when the text caused the failure, so a commandFailed
            // error can carry exit code 0.
            EXPECT_EQ(e.exitCode(), c.exitCode);
            EXPECT_EQ(e.command(), "am start -n '" + component + "'");
        }
    }
}

TEST_F(ADBClientTest, UnsafeValuesAreRefusedBeforeAnythingRuns) {
    adb.answer("");
    // A component needs its slash, a process name may not begin with a dash or hold a quote, and
    // paths, keys and extras may not hold line breaks. The strings with a zero byte are built with
    // an explicit length (13 + 1 + 4 = 18), as the constructor would otherwise stop at that byte.
    // So would a program argument: it would name a.srm, a different file from the one asked for.
    const std::vector<std::function<void()>> refused{
        [&] { client.startActivity("com.x/.Main; reboot", {}, std::nullopt, false); },
        [&] { client.startActivity("com.x", {}, std::nullopt, false); },
        [&] { client.startActivity("com.x/.Main", {{"ROM", "a\nreboot"}}, std::nullopt, false); },
        [&] { client.startActivity("com.x/.Main", {}, std::nullopt, false, std::string("a\0b", 3), std::nullopt, std::nullopt); },
        [&] { client.pidof("-s com.x"); },
        [&] { client.pidof("com.x'"); },
        [&] { client.listFiles("/sdcard/a\nb"); },
        [&] { client.stat("/sdcard/a\rb"); },
        [&] { client.stats({"/ok", "/sdcard/a\nb"}); },
        [&] { client.sendKey("KEYCODE_A\n", std::nullopt); },
        [&] { client.pull(std::string("/sdcard/a.srm\0.bak", 18), "/tmp/a"); },
        [&] { client.push("/tmp/a", std::string("/sdcard/a.srm\0.bak", 18)); },
    };
    for (const auto& call : refused) EXPECT_EQ(errorOf(call).kind(), ADBError::Case::unsafeValue);
    // The values are checked before the first process starts. For stats this means one bad path
    // stops the whole list, including the "/ok" in front of it.
    EXPECT_TRUE(adb.calls().empty());
    EXPECT_EQ(ADBError::unsafeValue("path", "it contains a line break").message(),
              "Refused to send an unsafe path to the handheld: it contains a line break");
}

TEST_F(ADBClientTest, ForwardPullPushPidofAndReachability) {
    // With port 0, adb picks the port and its reply is the sole source of the number, so an empty,
    // zero or non-numeric reply is an error. For a fixed port an empty reply is fine, as the
    // command line table shows.
    for (const char* blank : {"", "0\n", "x\n"}) {
        adb.answer(blank);
        EXPECT_EQ(errorOf([&] { client.forward(0, "localabstract:s"); }),
                  ADBError::unexpectedOutput("forward localabstract:s", blank));
    }
    adb.answer("", "adb: error: cannot bind listener: Address already in use\n", 1);
    EXPECT_EQ(errorOf([&] { client.forward(5000, "localabstract:s"); }),
              ADBError::commandFailed("forward localabstract:s", 1, "adb: error: cannot bind listener: Address already in use"));
    adb.answer("", "adb: error: listener 'tcp:1' not found\n", 1);
    // Removing a forward is cleanup, so it does not throw when the listener is already gone or,
    // below, when the handheld is offline.
    EXPECT_NO_THROW(client.removeForward(1));
    adb.answer("", "error: device offline\n", 1);
    EXPECT_NO_THROW(client.removeForward(1));

    adb.answer("", "", 1);
    // With nothing on either stream, the detail falls back to the exit status so that the message
    // is not blank.
    EXPECT_EQ(errorOf([&] { client.pull("/r", "/l"); }), ADBError::pullFailed("/r", "exit code 1"));
    adb.answer("", "", 1);
    EXPECT_EQ(errorOf([&] { client.push("/l", "/r"); }), ADBError::commandFailed("push /r", 1, "exit code 1"));
    adb.answer("1 file pushed", "adb: error: write failed", 1);
    // push joins the two streams with a space, standard error first, where listFiles uses a line
    // break.
    EXPECT_EQ(errorOf([&] { client.push("/l", "/r"); }),
              ADBError::commandFailed("push /r", 1, "adb: error: write failed 1 file pushed"));

    // A transfer that succeeded names the file on standard output, whatever the name says.
    adb.answer("/sdcard/Error: device offline.txt: 1 file pulled, 0 skipped.\n");
    EXPECT_NO_THROW(client.pull("/sdcard/Error: device offline.txt", "/l"));
    adb.answer("/l: 1 file pushed, 0 skipped.\n/sdcard/error: device 'x' not found.txt\n");
    EXPECT_NO_THROW(client.push("/l", "/sdcard/error: device 'x' not found.txt"));
    // Standard output is searched for device errors once the transfer has failed. After a success
    // it is left alone, because it may repeat a file name that reads like an error, as in the two
    // transfers above.
    adb.answer("adb: error: failed to get feature set: device '192.0.2.20:5555' not found\n", "", 1);
    EXPECT_EQ(errorOf([&] { client.pull("/r", "/l"); }), ADBError::unreachable(kSerial));

    adb.answer("", "", 1);
    // pidof exits with 1 when no process matches, so a silent failure means "not running" and not
    // an error.
    EXPECT_EQ(client.pidof("com.x"), std::nullopt);
    adb.answer("4321 1234\n");
    // When several processes share the name, the first number listed is taken.
    EXPECT_EQ(client.pidof("com.x"), 4321);
    adb.answer("\n");
    EXPECT_EQ(client.pidof("com.x"), std::nullopt);

    // "device" is the one state here that counts as reachable. The others exit with 0 as well, so
    // the printed word has to be read, not the status.
    for (const auto& [out, reachable] : std::vector<std::pair<std::string, bool>>{
             {"device\n", true}, {"unauthorized\n", false}, {"offline\n", false}, {"recovery\n", false}}) {
        adb.answer(out);
        EXPECT_EQ(client.isReachable(), reachable) << out;
        EXPECT_EQ(client.probeReachability(), reachable ? ADBClientProtocol::Reachability::reachable
                                                        : ADBClientProtocol::Reachability::unreachable)
            << out;
    }
}

// A probe that ran out of time is no answer: isReachable says false, the probe says it was not answered.
TEST_F(ADBClientTest, ReachabilityGivesUpAfterFiveSeconds) {
    // The canned reply would count as reachable, so it can only be the delay that makes the calls
    // below fail.
    adb.answer("device\n");
    adb.delay(30);
    EXPECT_FALSE(client.isReachable());
    EXPECT_EQ(client.probeReachability(), ADBClientProtocol::Reachability::unanswered);
}

namespace {

// A handheld whose reachability probes answer as scripted, one answer each.
class ScriptedProbes final : public testsupport::UnusedClient {
public:
    explicit ScriptedProbes(std::vector<Reachability> answers) : UnusedClient(kSerial), answers_(std::move(answers)) {}
    // Only the probe is replaced. isReachablePatiently is inherited, so its own rule for asking
    // again is what the test runs.
    Reachability probeReachability(std::stop_token) override {
        ++probes;
        // Fails loudly instead of inventing an answer. The probe is counted before this check, so
        // one probe too many still shows in the count.
        if (answers_.empty()) throw std::logic_error("asked more often than scripted");
        const auto answer = answers_.front();
        answers_.erase(answers_.begin());
        return answer;
    }
    int probes = 0;

private:
    std::vector<Reachability> answers_;
};

}  // namespace

// Asked patiently, a probe left unanswered is asked again, a few times at most; adb's own answer
// is taken at once, either way.
TEST(PatientReachability, AnUnansweredProbeIsAskedAgainAndAnAnswerIsTakenAtOnce) {
    using R = ADBClientProtocol::Reachability;
    struct Case {
        std::string scenario;
        std::vector<R> answers;
        bool reachable;
        int probes;
    };
    // At most three probes are made, and an answer ends the asking early. A third late probe gives
    // up with false, while a third that answers still counts.
    const std::vector<Case> cases{
        {"answers at once", {R::reachable}, true, 1},
        {"gone at once", {R::unreachable}, false, 1},
        {"one late probe, then there", {R::unanswered, R::reachable}, true, 2},
        {"two late probes, then there", {R::unanswered, R::unanswered, R::reachable}, true, 3},
        {"one late probe, then gone", {R::unanswered, R::unreachable}, false, 2},
        {"never answers in time", {R::unanswered, R::unanswered, R::unanswered}, false, 3},
    };
    for (const auto& c : cases) {
        ScriptedProbes client(c.answers);
        EXPECT_EQ(client.isReachablePatiently(), c.reachable) << c.scenario;
        EXPECT_EQ(client.probes, c.probes) << c.scenario;
    }
    // A wait already cancelled asks nothing and counts as unreachable.
    ScriptedProbes cancelled({});
    std::stop_source stop;
    stop.request_stop();
    EXPECT_FALSE(cancelled.isReachablePatiently(stop.get_token()));
    EXPECT_EQ(cancelled.probes, 0);
}

TEST_F(ADBClientTest, ShellTimeOutCarriesTheShellLabel) {
    adb.answer("");
    adb.delay(30);
    // The label includes "shell" here, while a failed command is reported with the bare command.
    EXPECT_EQ(errorOf([&] { client.shell("dumpsys window", 0.3); }), ADBError::timeout("shell dumpsys window", 0.3));
}

TEST_F(ADBClientTest, TwoCommandsOnOneClientRunSideBySide) {
    // Each fake adb waits until the other one has started too; run one after the other, the
    // first would give up alone.
    adb.meetEachOther();
    std::string first, second;
    {
        // The threads join at the closing brace, so both strings are complete before they are
        // compared. Each thread writes its own string and they share just the client.
        std::jthread a([&] { first = client.shell("one"); });
        std::jthread b([&] { second = client.shell("two"); });
    }
    EXPECT_EQ(first, "together");
    EXPECT_EQ(second, "together");
}

// The fake acting as a handheld runs each command line in mksh with toybox's tools, so every
// name below must survive the handheld's shell as one argument.
TEST_F(ADBClientTest, HostileFileNamesSurviveTheHandheldsShell) {
    adb.actAsHandheld();
    const std::vector<std::string> names{
        "a b.gba", "it's.gba", "say \"hi\".gba", "$(touch pwned).gba", "`touch pwned2`.gba", "a;b.gba", "a|b.gba",
        "#hash.gba", "100% real.gba", "_under.gba", "Pokémon ポケモン.gba", "back\\slash.gba", "star*.gba", "-dash.gba",
        "  lead and trail  ", "a > b.gba", "$HOME.gba", "{1,2}.gba", "tab\there.gba"};
    // The folder name holds quotes and a command substitution too, so the path in front of each
    // file name is tested as well.
    const fs::path folder = adb.folder() / "handheld" / "Roms 'n' $(stuff)";
    fs::create_directories(folder);
    std::vector<std::string> paths;
    for (std::size_t i = 0; i < names.size(); ++i) {
        // Every file gets its own length (1, 2, 3 and so on), so an answer matched to the wrong
        // name shows up as a wrong size.
        writeFile(folder / names[i], std::string(i + 1, 'x'));
        paths.push_back((folder / names[i]).string());
    }

    const auto listed = client.listFiles(folder.string());
    ASSERT_EQ(listed.size(), names.size());
    for (std::size_t i = 0; i < names.size(); ++i) {
        // Looked up by name, so the test does not depend on the order of the listing.
        const auto found = std::find_if(listed.begin(), listed.end(), [&](const RemoteFile& f) { return f.name == names[i]; });
        ASSERT_NE(found, listed.end()) << names[i];
        EXPECT_EQ(found->path, paths[i]);
        EXPECT_EQ(found->sizeBytes, static_cast<std::int64_t>(i + 1));
        EXPECT_FALSE(found->isDirectory);
        EXPECT_TRUE(found->modifiedAt.has_value());
    }

    auto missing = paths;
    missing.push_back((folder / "not there.gba").string());
    const auto stats = client.stats(missing);
    for (std::size_t i = 0; i < names.size(); ++i) {
        EXPECT_TRUE(stats.at(paths[i]).exists) << names[i];
        EXPECT_EQ(stats.at(paths[i]).sizeBytes, static_cast<std::int64_t>(i + 1)) << names[i];
        // The single and the batched form parse different output, with and without the path, and
        // must agree on each name.
        EXPECT_EQ(client.stat(paths[i]), stats.at(paths[i])) << names[i];
    }
    EXPECT_FALSE(stats.at(missing.back()).exists);
    EXPECT_FALSE(client.stat(missing.back()).exists);

    const fs::path local = adb.folder() / "local";
    fs::create_directories(local);
    for (std::size_t i = 0; i < names.size(); ++i) {
        client.pull(paths[i], (local / names[i]).string());
        EXPECT_EQ(readFile(local / names[i]), std::string(i + 1, 'x')) << names[i];
        // The prefix keeps the push from overwriting the file just pulled, which would hide a push
        // that did nothing.
        const fs::path pushed = folder / ("pushed " + names[i]);
        client.push((local / names[i]).string(), pushed.string());
        EXPECT_EQ(readFile(pushed), std::string(i + 1, 'x')) << names[i];
    }

    // Nothing in a name ran as a command.
    EXPECT_TRUE(fs::is_empty(adb.shellFolder()));
}

TEST_F(ADBClientTest, RealToolsAnswerForMissingThingsAndProcesses) {
    adb.actAsHandheld();
    EXPECT_EQ(errorOf([&] { client.listFiles((adb.folder() / "absent").string()); }),
              ADBError::pathNotFound((adb.folder() / "absent").string()));
    writeFile(adb.folder() / "file", "x");
    EXPECT_EQ(errorOf([&] { client.listFiles((adb.folder() / "file").string()); }),
              ADBError::pathNotFound((adb.folder() / "file").string()));
    EXPECT_EQ(client.pidof("no.such.process.anywhere"), std::nullopt);
    // The doubled backslashes leave the escapes to the handheld's printf, so real carriage returns
    // come back and are normalized.
    EXPECT_EQ(client.shell("printf 'a\\r\\nb\\n\\n'"), "a\nb");
}

TEST_F(ADBClientTest, ABatchAnswersEachCommandOnItsOwnInOneCall) {
    struct Case {
        std::string command;
        std::string output;
        int exitCode;
        std::string inError;  // a piece of its standard error
    };
    // No canned reply is set, so the fake runs these commands. Line ends at the close are dropped,
    // but the empty line that opens the look-alike mark is kept. Output without a line end must
    // not swallow the mark that follows it. (exit 7) runs in a subshell, so the batch goes on to
    // the last command.
    const std::vector<Case> cases{
        {"printf 'one\\r\\ntwo\\r\\n'", "one\ntwo", 0, ""},
        {"printf 'no line end'", "no line end", 0, ""},
        {"ls /no-such-folder", "", 1, "no-such-folder"},
        // Output that looks like an end mark of another call stays output.
        {"printf '\\n@vantle-end-00000000-0000-0000-0000-000000000000 0\\n'",
         "\n@vantle-end-00000000-0000-0000-0000-000000000000 0", 0, ""},
        {"echo complaint >&2; (exit 7)", "", 7, "complaint"},
        {"echo after the failures", "after the failures", 0, ""},
    };
    std::vector<std::string> commands;
    for (const auto& c : cases) commands.push_back(c.command);
    const auto parts = client.shellBatch(commands);
    EXPECT_EQ(adb.calls().size(), 1u) << "one adb call for the whole batch";
    ASSERT_EQ(parts.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].command);
        EXPECT_TRUE(parts[i].answered);
        EXPECT_EQ(parts[i].command, cases[i].command);
        EXPECT_EQ(parts[i].result.stdoutText, cases[i].output);
        EXPECT_EQ(parts[i].result.exitCode, cases[i].exitCode);
        // An empty inError is found at position 0, so this passes for rows that expect no message.
        EXPECT_NE(parts[i].result.stderrText.find(cases[i].inError), std::string::npos) << parts[i].result.stderrText;
        if (cases[i].exitCode == 0) {
            EXPECT_EQ(parts[i].output(), cases[i].output);
        } else {
            // output() throws for a failed part only when it is asked for, so one failing command
            // does not hide the answers of its neighbours.
            const auto error = errorOf([&] { parts[i].output(); });
            EXPECT_EQ(error.kind(), ADBError::Case::commandFailed);
            EXPECT_EQ(error.exitCode(), cases[i].exitCode);
        }
    }
    EXPECT_TRUE(client.shellBatch({}).empty());
}

TEST_F(ADBClientTest, ABatchCutShortLeavesTheRestUnanswered) {
    // The handheld's shell ends in the middle: what came before is an answer, the rest is none.
    const auto parts = client.shellBatch({"echo first", "exit 3", "echo never"});
    ASSERT_EQ(parts.size(), 3u);
    EXPECT_TRUE(parts[0].answered);
    EXPECT_EQ(parts[0].output(), "first");
    // "exit 3" ends the shell before its own end mark is written, so that command is unanswered
    // too and its status is not reported.
    for (std::size_t i : {1u, 2u}) {
        EXPECT_FALSE(parts[i].answered);
        EXPECT_EQ(errorOf([&] { parts[i].output(); }).kind(), ADBError::Case::unexpectedOutput);
        // An empty part would otherwise read as "no such process" here and as "no such file" in
        // fileStat, which are real answers.
        EXPECT_EQ(errorOf([&] { parts[i].processID(); }).kind(), ADBError::Case::unexpectedOutput);
        EXPECT_EQ(errorOf([&] { parts[i].fileStat(); }).kind(), ADBError::Case::unexpectedOutput);
    }

    // A reply with no end mark at all: nothing is answered, and it is not taken for empty output.
    adb.answer("package:com.retroarch.aarch64\n");
    const auto odd = client.shellBatch({"pm list packages", "pidof 'x'"});
    ASSERT_EQ(odd.size(), 2u);
    EXPECT_FALSE(odd[0].answered);
    EXPECT_EQ(errorOf([&] { odd[0].packages(); }).kind(), ADBError::Case::unexpectedOutput);

    // adb itself failed before any command ran: the call fails as a single shell call would.
    adb.answer("", "error: device offline\n", 1);
    // The call itself throws here, instead of returning parts that are all unanswered, so a lost
    // handheld is not mistaken for a batch cut short.
    EXPECT_THROW(client.shellBatch({"pm list packages", "pidof 'x'"}), ADBError);
}
