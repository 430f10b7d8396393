// The adb transport against the simulated handheld (tools/handheld-sim): an adb replacement that
// runs every shell command line in Android's mksh and toybox inside a sandbox, answers host commands
// with adb's texts and records every argument list it receives.

#include <stdlib.h>

#include <map>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "TestSupport.hpp"
#include "VantleADB/ADB.hpp"
#include "VantleADB/ADBError.hpp"
#include "VantleADB/ADBOutputParser.hpp"
#include "VantleADB/ProcessRunner.hpp"
#include "VantleADB/ShellBatch.hpp"
#include "VantleADB/ShellQuoting.hpp"
#include "VantleSupport/Log.hpp"
#include "VantleSupport/Text.hpp"

// Its own namespace: in a unity build this file shares a compilation with the suite's others.
namespace simulated_handheld_tests {

using namespace vantle;
using vantle::testing::errorOf;
using vantle::testing::readFile;
using vantle::testing::ScratchFolder;
using vantle::testing::writeFile;
namespace fs = std::filesystem;

namespace {

// The mDNS instance name in HostCommands spells this serial out again, so the two must change
// together.
constexpr const char* kSerial = "RP5SIM0001";
// The package and activity halves must match the install call in SetUp, or the starts below are
// refused.
constexpr const char* kRetroArch = "com.retroarch.aarch64/com.retroarch.browser.retroactivity.RetroActivityFuture";

// Unset and empty variables both give an empty string; building a std::string from the null
// pointer itself would be undefined.
std::string environment(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

// Gives each test a simulator home of its own with one handheld in it, so files, faults and the
// argument log never carry over between tests. A test arranges the handheld with ctl or by writing
// under sdcard, acts through client or adb, then reads lastArgv to see what was sent.
class SimulatedHandheld : public ::testing::Test {
protected:
    void SetUp() override {
        simADB = environment("VANTLE_SIM_ADB");
        simCtl = environment("VANTLE_SIM_CTL");
        // An unset simCtl is caught as well, since an empty path does not exist. The skip leaves
        // SetUp here, so adb and client stay null and the test body does not run.
        if (simADB.empty() || !fs::exists(simADB) || !fs::exists(simCtl)) GTEST_SKIP() << "the simulated handheld is not built";
        ::setenv("VANTLE_SIM_HOME", home.path().c_str(), 1);
        // The order counts: the home variable has to be set before the first control call, and
        // install refers to the id rp5 that add-device has just given.
        ctl({"init"});
        ctl({"add-device", "--id", "rp5", "--serial", kSerial});
        ctl({"install", "rp5", "com.retroarch.aarch64", "--activity", "com.retroarch.browser.retroactivity.RetroActivityFuture"});
        // The host's view of the handheld's /sdcard. A file written to sdcard / "Roms" / "a.gba"
        // is /sdcard/Roms/a.gba to the client, so tests can place and check files without going
        // through adb.
        sdcard = fs::path(ctl({"fs-root", "rp5"})) / "storage" / "emulated" / "0";
        fs::create_directories(sdcard / "Roms");
        adb = std::make_unique<ADB>(simADB, runner);
        client = adb->client(kSerial);
    }
    // The variable belongs to the whole process, so it must not outlive the scratch folder it
    // points to. This also runs after a skip, where removing an unset name does nothing.
    void TearDown() override { ::unsetenv("VANTLE_SIM_HOME"); }

    // Runs the control tool; its trimmed standard output.
    std::string ctl(const std::vector<std::string>& arguments) {
        // A failed control command is reported but does not end the test: gtest's fatal assertions
        // cannot be used in a function that returns a value.
        const auto result = runner->run(simCtl, arguments, 30);
        EXPECT_EQ(result.exitCode, 0) << result.stderrText;
        return text::trimmed(result.stdoutText);
    }
    // The argument list of the last adb call the simulator received.
    std::vector<std::string> lastArgv() {
        // The log holds one JSON array per line, newest last. Any adb call between an operation
        // and this check replaces the answer, so the check must follow directly.
        const auto lines = text::split(text::trimmed(readFile(home.path() / "argv.log")), '\n');
        if (lines.empty()) return {};
        return nlohmann::json::parse(lines.back()).get<std::vector<std::string>>();
    }
    // The whole command line is one argument after shell, so comparing with this also pins down
    // the quoting and spacing of the line.
    std::vector<std::string> shellCall(const std::string& command) { return {"-s", kSerial, "shell", command}; }

    // Holds the simulator's state and argv.log. It is declared first and so destroyed last, after
    // client, adb and runner are gone.
    ScratchFolder home;
    // The computer's side of push and pull, kept apart from the simulator's own files.
    ScratchFolder local;
    std::string simADB, simCtl;
    fs::path sdcard;
    // Shared by ctl and by the ADB object, so control calls and tested calls run their programs
    // the same way.
    std::shared_ptr<ProcessRunner> runner = std::make_shared<ProcessRunner>();
    std::unique_ptr<ADB> adb;
    std::shared_ptr<ADBClientProtocol> client;
};

}  // namespace

TEST_F(SimulatedHandheld, EachClientOperationSendsItsCommandLineAndReadsTheAnswer) {
    // Five bytes, the size the listing and stat checks below expect.
    writeFile(sdcard / "Roms" / "a.gba", "12345");
    writeFile(local.path() / "up.cfg", "video_fullscreen = \"true\"\n");

    EXPECT_EQ(client->shell("getprop ro.product.model"), "Retroid Pocket 5");
    EXPECT_EQ(lastArgv(), shellCall("getprop ro.product.model"));

    const auto files = client->listFiles("/sdcard/Roms");
    // A slash is added to the folder, since ls -l on a link to a folder would show the link
    // instead of its contents. The paths that come back still have a single slash.
    EXPECT_EQ(lastArgv(), shellCall("ls -lab '/sdcard/Roms/'"));
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].path, "/sdcard/Roms/a.gba");
    EXPECT_EQ(files[0].sizeBytes, 5);

    EXPECT_EQ(client->stat("/sdcard/Roms/a.gba").sizeBytes, 5);
    EXPECT_EQ(lastArgv(), shellCall("stat -c '%s %Y' '/sdcard/Roms/a.gba'"));
    // A missing file is an answer here and not an error, unlike a missing folder in listFiles.
    EXPECT_FALSE(client->stat("/sdcard/Roms/none.gba").exists);

    // One call covers several paths, so %n is added to tell which answer belongs to which file.
    // The result has an entry for the missing path too; at would throw otherwise.
    const auto stats = client->stats({"/sdcard/Roms/a.gba", "/sdcard/Roms/none.gba"});
    EXPECT_EQ(lastArgv(), shellCall("stat -c '%s %Y %n' '/sdcard/Roms/a.gba' '/sdcard/Roms/none.gba'"));
    EXPECT_TRUE(stats.at("/sdcard/Roms/a.gba").exists);
    EXPECT_FALSE(stats.at("/sdcard/Roms/none.gba").exists);

    const auto packages = client->installedPackages();
    EXPECT_EQ(lastArgv(), shellCall("pm list packages"));
    // The entries are bare package names, without the package: prefix that pm prints on each line.
    EXPECT_NE(std::find(packages.begin(), packages.end(), "com.retroarch.aarch64"), packages.end());

    // A ROM named with "Error" is echoed back in the intent and is still a successful start.
    client->startActivity(kRetroArch, {{"ROM", "/sdcard/Roms/Trial and Error.gba"}}, 0, true, std::nullopt,
                          "android.intent.action.MAIN", std::nullopt);
    // Display 0 and the true flag become --display 0 and --activity-clear-task, while the two
    // empty optionals add nothing to the line.
    EXPECT_EQ(lastArgv(), shellCall(std::string("am start --display 0 --activity-clear-task -a 'android.intent.action.MAIN' -n '") +
                                    kRetroArch + "' -e 'ROM' '/sdcard/Roms/Trial and Error.gba'"));
    // Relies on the start above: it is what gives the package a process to find.
    const auto pid = client->pidof("com.retroarch.aarch64");
    EXPECT_EQ(lastArgv(), shellCall("pidof 'com.retroarch.aarch64'"));
    EXPECT_TRUE(pid.has_value());
    EXPECT_EQ(client->pidof("com.not.running"), std::nullopt);

    client->sendKey("KEYCODE_BACK", 0);
    EXPECT_EQ(lastArgv(), shellCall("input -d 0 keyevent 'KEYCODE_BACK'"));
    // Focus is moved by a touch, a tap at 4 4 on the given display.
    client->focusDisplay(0);
    EXPECT_EQ(lastArgv(), shellCall("input touchscreen -d 0 tap 4 4"));

    // Port 0 leaves the choice to adb, so the log shows tcp:0 and the real port is known only from
    // the answer. The removal has to name that returned port.
    const int port = client->forward(0, "localabstract:scrcpy_0001");
    EXPECT_EQ(lastArgv(), (std::vector<std::string>{"-s", kSerial, "forward", "tcp:0", "localabstract:scrcpy_0001"}));
    EXPECT_GT(port, 0);
    client->removeForward(port);
    EXPECT_EQ(lastArgv(), (std::vector<std::string>{"-s", kSerial, "forward", "--remove", "tcp:" + std::to_string(port)}));

    client->push((local.path() / "up.cfg").string(), "/data/local/tmp/up.cfg");
    EXPECT_EQ(lastArgv(), (std::vector<std::string>{"-s", kSerial, "push", (local.path() / "up.cfg").string(), "/data/local/tmp/up.cfg"}));
    // Reads back the file pushed just before, so the content check below covers both directions.
    client->pull("/data/local/tmp/up.cfg", (local.path() / "down.cfg").string());
    EXPECT_EQ(lastArgv(), (std::vector<std::string>{"-s", kSerial, "pull", "/data/local/tmp/up.cfg", (local.path() / "down.cfg").string()}));
    EXPECT_EQ(readFile(local.path() / "down.cfg"), "video_fullscreen = \"true\"\n");

    EXPECT_TRUE(client->isReachable());
    EXPECT_EQ(lastArgv(), (std::vector<std::string>{"-s", kSerial, "get-state"}));
}

TEST_F(SimulatedHandheld, RefusedStartsAndMissingThings) {
    const auto refused = errorOf([&] { client->startActivity("com.retroarch.aarch64/.Nope", {}, std::nullopt, false); });
    EXPECT_EQ(refused.kind(), ADBError::Case::commandFailed);
    // The exit code is 0 although the start was refused, so success cannot be judged by it; the
    // client has to read the text that am prints.
    EXPECT_EQ(refused.exitCode(), 0);
    EXPECT_NE(refused.stderrText().find("does not exist"), std::string::npos);

    EXPECT_EQ(errorOf([&] { client->listFiles("/sdcard/Nope"); }), ADBError::pathNotFound("/sdcard/Nope"));
    EXPECT_EQ(errorOf([&] { client->pull("/sdcard/nope.srm", (local.path() / "x").string()); }).kind(),
              ADBError::Case::pullFailed);
}

TEST_F(SimulatedHandheld, HostileFileNamesArriveAsOneArgument) {
    // Characters that a shell would expand, split on or treat as a comment, along with some that
    // are awkward in a listing: the backslash is also the mark ls -b uses for escapes, and outer
    // spaces are lost by careless trimming.
    const std::vector<std::string> names{
        "a b.gba", "it's.gba", "say \"hi\".gba", "$(id).gba", "`id`.gba", "a;b.gba", "a|b.gba", "#hash.gba",
        "100% real.gba", "_under.gba", "Pokémon ポケモン.gba", "back\\slash.gba", "star*.gba", "-dash.gba",
        "$HOME.gba", "a && b.gba", "  spaced  "};
    // Each file gets its own size, 1 byte for the first name, 2 for the second and so on, so an
    // answer matched to the wrong name shows up. They are written directly on the host, with no
    // shell involved.
    for (std::size_t i = 0; i < names.size(); ++i) writeFile(sdcard / "Roms" / names[i], std::string(i + 1, 'r'));
    writeFile(local.path() / "save.srm", "save");

    std::vector<std::string> paths;
    for (const auto& name : names) paths.push_back("/sdcard/Roms/" + name);
    // Has to come before the loop, which pushes a .srm file beside each of these; the count at the
    // end compares this earlier listing.
    const auto listed = client->listFiles("/sdcard/Roms/");
    const auto stats = client->stats(paths);
    for (std::size_t i = 0; i < names.size(); ++i) {
        SCOPED_TRACE(names[i]);
        // One argument, unexpanded, in the handheld's shell.
        EXPECT_EQ(client->shell("printf '[%s]' " + shell::quoted(paths[i])), "[" + paths[i] + "]");
        const auto found = std::find_if(listed.begin(), listed.end(), [&](const RemoteFile& f) { return f.name == names[i]; });
        // Fatal, because found is dereferenced in the next checks.
        ASSERT_NE(found, listed.end());
        EXPECT_EQ(found->path, paths[i]);
        EXPECT_EQ(found->sizeBytes, static_cast<std::int64_t>(i + 1));
        EXPECT_TRUE(stats.at(paths[i]).exists);
        EXPECT_EQ(stats.at(paths[i]).sizeBytes, static_cast<std::int64_t>(i + 1));
        // The single and the batched call use different stat formats and must still agree about
        // the same file.
        EXPECT_EQ(client->stat(paths[i]), stats.at(paths[i]));

        // The local name is a plain numbered one, such as pulled 0, so any trouble comes from the
        // remote name.
        const fs::path pulled = local.path() / ("pulled " + std::to_string(i));
        client->pull(paths[i], pulled.string());
        EXPECT_EQ(readFile(pulled), std::string(i + 1, 'r'));
        client->push((local.path() / "save.srm").string(), "/sdcard/Roms/" + names[i] + ".srm");
        EXPECT_EQ(readFile(sdcard / "Roms" / (names[i] + ".srm")), "save");
    }
    // Equal counts, with every name found above, mean that nothing extra was listed.
    EXPECT_EQ(listed.size(), names.size());
}

// Names holding line breaks come back whole from Android's own ls, however they are made; nothing
// is invented from the pieces of a name or of a link's target, and a name that is not text is left
// out with a logged reason.
TEST_F(SimulatedHandheld, ListingNamesWithLineBreaksInventsNothing) {
    const fs::path roms = sdcard / "Roms";
    // Looks just like a row of ls -l. A reader that split the raw output at line breaks would
    // report a phantom.gba of 999 bytes.
    const std::string phantomLine = "-rw-r--r-- 1 root root 999 2026-01-01 00:00 phantom.gba";
    writeFile(roms / "two\nlines.gba", "12");
    writeFile(roms / ("crafted\n" + phantomLine), "123");
    writeFile(roms / "cr\rname.gba", "1234");
    writeFile(roms / "real.gba", "12345");
    writeFile(roms / "stray\xFF.gba", "1");
    // The target does not exist, and need not: the listing describes the link itself.
    fs::create_symlink("target\n" + phantomLine, roms / "link");

    std::vector<std::string> logged;
    // The sink holds a reference to logged, so it is taken out again straight after the listing.
    // With nothing else running in between, the single line expected below can only come from
    // listFiles.
    setLogSink([&](std::string_view line) { logged.emplace_back(line); });
    const auto listed = client->listFiles("/sdcard/Roms");
    setLogSink({});

    std::map<std::string, std::int64_t> sizes;
    for (const auto& file : listed) sizes[file.name] = file.sizeBytes;
    // The size of a link is the length of its target text: 7 bytes for target and the line break
    // plus 55 for the crafted row, 62 in all. The name with the byte FF is absent, as that byte
    // cannot occur in UTF-8.
    const std::map<std::string, std::int64_t> expected{
        {"two\nlines.gba", 2},
        {"crafted\n" + phantomLine, 3},
        {"cr\rname.gba", 4},
        {"real.gba", 5},
        {"link", static_cast<std::int64_t>(("target\n" + phantomLine).size())},
    };
    EXPECT_EQ(sizes, expected);
    const auto twoLines = std::find_if(listed.begin(), listed.end(), [](const RemoteFile& f) { return f.name == "two\nlines.gba"; });
    ASSERT_NE(twoLines, listed.end());
    EXPECT_EQ(twoLines->path, "/sdcard/Roms/two\nlines.gba");
    ASSERT_EQ(logged.size(), 1u);
    // The name is logged in escaped form, FF being 377 in octal, so the log line stays readable
    // text.
    EXPECT_EQ(logged.front(), "[adb] Left out an entry of /sdcard/Roms whose name \"stray\\377.gba\" is not UTF-8 text.\n");
}

TEST_F(SimulatedHandheld, UnauthorizedOfflineAndVanishedHandhelds) {
    struct Case {
        std::string state;
        ADBError expected;
        // No value means the handheld does not appear in the device list at all.
        std::optional<ADBDeviceStatus> listedAs;
    };
    const std::vector<Case> cases{
        {"unauthorized", ADBError::unauthorized(kSerial), ADBDeviceStatus::unauthorized},
        {"offline", ADBError::offline(kSerial), ADBDeviceStatus::offline},
        {"absent", ADBError::unreachable(kSerial), std::nullopt},
    };
    // One client is used through all three states, so it must find out the state anew with each
    // call.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.state);
        ctl({"set", "rp5", "/state", c.state});
        EXPECT_EQ(errorOf([&] { client->shell("true"); }), c.expected);
        EXPECT_EQ(errorOf([&] { client->listFiles("/sdcard"); }), c.expected);
        EXPECT_EQ(errorOf([&] { client->stats({"/sdcard/a", "/sdcard/b"}); }), c.expected);
        EXPECT_EQ(errorOf([&] { client->pull("/sdcard/a", (local.path() / "a").string()); }), c.expected);
        EXPECT_EQ(errorOf([&] { client->push("/etc/hostname", "/sdcard/a"); }), c.expected);
        // Reports false for each of these states, where the other client calls throw.
        EXPECT_FALSE(client->isReachable());
        // Listing devices is a host command, so it succeeds even when the handheld itself cannot
        // be used.
        const auto devices = adb->devices();
        if (c.listedAs) {
            EXPECT_EQ(devices, (std::vector<ADBDeviceState>{{kSerial, *c.listedAs}}));
        } else {
            EXPECT_TRUE(devices.empty());
        }
    }

    // A handheld that disappears in the middle of a command: the command fails, the next one finds
    // the handheld gone.
    ctl({"set", "rp5", "/state", "device"});
    // The handheld goes 300 ms into a command containing sleep, long before the five seconds are
    // over, so the command has started but cannot finish.
    ctl({"set", "rp5", "/faults/vanish", R"({"afterMs": 300, "match": "sleep"})"});
    const auto cut = errorOf([&] { client->shell("echo partial; sleep 5"); });
    // A command cut off after it began is a failed command with code 255, even though it had
    // printed something. Only the next call, which never starts, reports the handheld as
    // unreachable.
    EXPECT_EQ(cut.kind(), ADBError::Case::commandFailed);
    EXPECT_EQ(cut.exitCode(), 255);
    EXPECT_EQ(errorOf([&] { client->shell("true"); }), ADBError::unreachable(kSerial));
}

TEST_F(SimulatedHandheld, AFailingStatBatchIsAnErrorNotMissingFiles) {
    writeFile(sdcard / "Roms" / "a.gba", "a");
    ctl({"set", "rp5", "/faults/failCommand",
         R"([{"match": "stat -c", "stderr": "/system/bin/sh: stat: inaccessible or not found\n", "exitCode": 127}])"});
    // Exit code 127 means the shell could not run stat at all. Taking the lack of output for
    // missing files would report a.gba as gone although it is there.
    const auto e = errorOf([&] { client->stats({"/sdcard/Roms/a.gba", "/sdcard/Roms/b.gba"}); });
    EXPECT_EQ(e.kind(), ADBError::Case::commandFailed);
    EXPECT_EQ(e.exitCode(), 127);
}

TEST_F(SimulatedHandheld, HostCommands) {
    EXPECT_EQ(adb->devices(), (std::vector<ADBDeviceState>{{kSerial, ADBDeviceStatus::device}}));
    EXPECT_EQ(lastArgv(), (std::vector<std::string>{"devices", "-l"}));

    ctl({"add-device", "--id", "wifi", "--serial", "192.168.1.50:5555", "--transport", "tcp"});
    EXPECT_EQ(adb->connect("192.168.1.50", 5555), "192.168.1.50:5555");
    EXPECT_EQ(lastArgv(), (std::vector<std::string>{"connect", "192.168.1.50:5555"}));
    EXPECT_EQ(adb->devices().size(), 2u);
    // Makes this address refuse, so that the error can be checked to carry adb's own text along
    // with host and port.
    ctl({"endpoint", "192.168.1.60:5555", "refuse"});
    EXPECT_EQ(errorOf([&] { adb->connect("192.168.1.60", 5555); }),
              ADBError::connectFailed("192.168.1.60", 5555, "failed to connect to '192.168.1.60:5555': Connection refused"));

    // The code goes on standard input: it is in no argument list the simulator received.
    ctl({"pairing", "192.168.1.50:37000", "482913"});
    EXPECT_EQ(errorOf([&] { adb->pair("192.168.1.50", 37000, "111111"); }),
              ADBError::pairingFailed("192.168.1.50", 37000, "Failed: Wrong password or connection was dropped."));
    EXPECT_NO_THROW(adb->pair("192.168.1.50", 37000, "482913"));
    EXPECT_EQ(lastArgv(), (std::vector<std::string>{"pair", "192.168.1.50:37000"}));
    // Searches the log of the whole test so far, the failed attempt included, and not just the
    // last call.
    EXPECT_EQ(readFile(home.path() / "argv.log").find("482913"), std::string::npos);

    ctl({"mdns", "add", "adb-RP5SIM0001-AbCdEf", "_adb-tls-connect._tcp", "192.168.1.50:41000"});
    ctl({"mdns", "add", "studio-Xy12Ab34", "_adb-tls-pairing._tcp", "192.168.1.50:37001"});
    const auto services = adb->mdnsServices();
    EXPECT_EQ(lastArgv(), (std::vector<std::string>{"mdns", "services"}));
    // The service type is shortened to its kind: _adb-tls-connect._tcp becomes connect and
    // _adb-tls-pairing._tcp becomes pairing.
    EXPECT_EQ(services, (std::vector<ADBServiceEndpoint>{{"adb-RP5SIM0001-AbCdEf", "connect", "192.168.1.50", 41000},
                                                         {"studio-Xy12Ab34", "pairing", "192.168.1.50", 37001}}));
    // The serial is the part of adb-RP5SIM0001-AbCdEf between the adb- prefix and the last dash.
    EXPECT_EQ(services[0].advertisedHardwareSerial(), "RP5SIM0001");
    // Both services share one address, so only kind and name tell them apart: the answer must be
    // port 37001, not 41000.
    const auto pairing = adb->waitForEndpoint(5, 0.1, [](const ADBServiceEndpoint& e) {
        return e.kind == "pairing" && e.instanceName() == "studio-Xy12Ab34";
    });
    EXPECT_EQ(pairing.port, 37001);

    // The classic way onto Wi-Fi: the handheld's Wi-Fi address, adbd restarted on a TCP port, and
    // the connection there dropped again; a handheld without Wi-Fi (or without wlan0) has no address.
    EXPECT_EQ(client->wifiAddress(), std::nullopt);
    ctl({"set", "rp5", "/wifiIp", "192.168.1.77"});
    // The answer differs from the one just before, so the address must be asked for each time and
    // not remembered.
    EXPECT_EQ(client->wifiAddress(), "192.168.1.77");
    EXPECT_EQ(lastArgv(), shellCall("ip -f inet addr show wlan0"));
    EXPECT_NO_THROW(client->restartInTCPMode(5555));
    EXPECT_EQ(lastArgv(), (std::vector<std::string>{"-s", kSerial, "tcpip", "5555"}));
    EXPECT_EQ(adb->connect("192.168.1.77", 5555), "192.168.1.77:5555");
    adb->disconnect("192.168.1.77:5555");
    EXPECT_EQ(lastArgv(), (std::vector<std::string>{"disconnect", "192.168.1.77:5555"}));
    EXPECT_EQ(adb->devices().size(), 2u);
    EXPECT_NO_THROW(adb->disconnect("192.168.1.77:5555"));  // nothing held: nothing to drop
    ctl({"set", "rp5", "/faults/failService",
         R"([{"program": "ip", "match": "wlan0", "stderr": "Device \"wlan0\" does not exist.\n", "exitCode": 1}])"});
    EXPECT_EQ(client->wifiAddress(), std::nullopt);
    ctl({"set", "rp5", "/state", "offline"});
    // An empty address means only that there is no Wi-Fi address. A handheld that cannot answer is
    // still an error, so callers can tell the two apart.
    EXPECT_EQ(errorOf([&] { client->wifiAddress(); }), ADBError::offline(kSerial));
    EXPECT_EQ(errorOf([&] { client->restartInTCPMode(5555); }), ADBError::offline(kSerial));
    ctl({"set", "rp5", "/state", "device"});

    adb->killServer();
    EXPECT_EQ(lastArgv(), (std::vector<std::string>{"kill-server"}));
    adb->prewarmServer();
    EXPECT_EQ(lastArgv(), (std::vector<std::string>{"start-server"}));
}

TEST_F(SimulatedHandheld, ABatchedCallReadsRealCapturesPartByPart) {
    // Real captures, as the handheld's tools would print them, read through one call of Android's
    // shell together with the handheld's own answers.
    const fs::path real = fs::path(VANTLE_FIXTURES_DIR) / "real";
    const std::string dump = readFile(real / "dumpsys-activity" / "android13-mtk-tablet-camera-brace-t-format.txt");
    const std::string listing = readFile(real / "ls-pm" / "pm-list-packages-android9-gwm-haval.txt");
    // The captures become files on the handheld and are printed with cat, so long real output
    // passes through the batch unchanged by the simulator's own pm or dumpsys.
    writeFile(sdcard / "dump.txt", dump);
    writeFile(sdcard / "packages.txt", listing);
    writeFile(sdcard / "Roms" / "a.gba", "12345");
    client->startActivity(kRetroArch, {}, std::nullopt, true);
    const auto pid = client->pidof("com.retroarch.aarch64");
    // Without a value here, the comparison with parts[2] could pass with both sides empty.
    ASSERT_TRUE(pid);

    // Results are read by position below, so a new command belongs at the end or the indexes must
    // be adjusted.
    const std::vector<std::string> commands{"cat /sdcard/dump.txt",
                                            "cat /sdcard/packages.txt",
                                            shellbatch::pidofCommand("com.retroarch.aarch64"),
                                            shellbatch::pidofCommand("com.not.running"),
                                            shellbatch::statCommand("/sdcard/Roms/a.gba"),
                                            shellbatch::statCommand("/sdcard/Roms/none.gba"),
                                            shellbatch::packagesCommand};
    // Counting log lines around the call proves that all seven commands travel in one adb call.
    const std::size_t before = text::split(text::trimmed(readFile(home.path() / "argv.log")), '\n').size();
    const auto parts = client->shellBatch(commands);
    EXPECT_EQ(text::split(text::trimmed(readFile(home.path() / "argv.log")), '\n').size(), before + 1);
    ASSERT_EQ(parts.size(), commands.size());
    // Answered means that the command ran to its end, not that it succeeded: the pidof for the
    // package that is not running counts as answered with exit code 1.
    for (const auto& part : parts) EXPECT_TRUE(part.answered) << part.command;
    EXPECT_EQ(parts[0].output(), adbNormalizedOutput(dump));
    // Both sides use the same parser, so a difference here points to the batch having altered or
    // cut the text.
    EXPECT_EQ(parts[1].packages(), ADBOutputParser::parsePackages(listing));
    EXPECT_EQ(parts[2].processID(), pid);
    EXPECT_EQ(parts[3].processID(), std::nullopt);
    EXPECT_EQ(parts[3].result.exitCode, 1);
    EXPECT_EQ(parts[4].fileStat().sizeBytes, 5);
    EXPECT_FALSE(parts[5].fileStat().exists);
    const auto installed = parts[6].packages();
    EXPECT_NE(std::find(installed.begin(), installed.end(), "com.retroarch.aarch64"), installed.end());

    // One command of the line fails: its own part says so, the others still answer.
    ctl({"set", "rp5", "/faults/failService",
         R"([{"program": "dumpsys", "match": "activity", "stderr": "Can't find service: activity\n", "exitCode": 1}])"});
    const auto failing = client->shellBatch({shellbatch::activityDumpCommand, shellbatch::pidofCommand("com.retroarch.aarch64")});
    ASSERT_EQ(failing.size(), 2u);
    // The batch itself returns normally; the failure is thrown only when the output of that part
    // is read.
    const auto error = errorOf([&] { failing[0].output(); });
    EXPECT_EQ(error.kind(), ADBError::Case::commandFailed);
    EXPECT_EQ(error.exitCode(), 1);
    // The text belongs to this part alone and has lost the line end that the fault prints.
    EXPECT_EQ(error.stderrText(), "Can't find service: activity");
    EXPECT_EQ(failing[1].processID(), pid);

    // The handheld goes away in the middle of the line: nothing after the cut is an answer.
    ctl({"unset", "rp5", "/faults/failService"});
    ctl({"set", "rp5", "/faults/vanish", R"({"afterMs": 400, "match": "sleep 5"})"});
    // Losing the handheld does not make the batch throw, unlike a single shell call. The first
    // command had finished and keeps its answer, sleep 5 was cut off after 400 ms and the last one
    // never ran, yet each still has its place in the result.
    const auto cut = client->shellBatch({"echo before", "sleep 5", "echo after"});
    ASSERT_EQ(cut.size(), 3u);
    EXPECT_EQ(cut[0].output(), "before");
    EXPECT_FALSE(cut[1].answered);
    EXPECT_FALSE(cut[2].answered);
}

}  // namespace simulated_handheld_tests
