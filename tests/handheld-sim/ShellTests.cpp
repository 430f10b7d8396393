// The handheld's shell: Android's mksh and toybox in a sandbox that only writes the device's folders.
#include "SimHarness.hpp"
#include "StreamClient.hpp"

#include <chrono>
#include <fstream>
#include <optional>
#include <regex>
#include <thread>

using namespace simtest;

namespace {

class SimShell : public SimTest {
protected:
    void SetUp() override {
        SimTest::SetUp();
        id_ = addDevice({"--serial", "RP5"});
    }
    std::string id_;
};

TEST_F(SimShell, RunsMkshWithToyboxAndPassesTheExitStatus) {
    Result version = shell("RP5", "echo $KSH_VERSION; readlink /system/bin/ls; id -u");
    ASSERT_EQ(version.status, 0) << version.err;
    auto got = lines(version.out);
    ASSERT_EQ(got.size(), 3u);
    EXPECT_NE(got[0].find("MIRBSD KSH"), std::string::npos);
    EXPECT_NE(got[1].find("toybox"), std::string::npos);
    EXPECT_EQ(got[2], "2000");
    EXPECT_EQ(shell("RP5", "exit 3").status, 3);
    EXPECT_EQ(shell("RP5", "ls /nonexistent").status, 1);
    // adb joins its arguments with spaces; the shell splits them again.
    Result joined = adb({"-s", "RP5", "shell", "echo", "a", "'b  c'"});
    EXPECT_EQ(joined.out, "a b  c\n");
    // Standard error stays separate.
    Result streams = shell("RP5", "echo out; echo err >&2");
    EXPECT_EQ(streams.out, "out\n");
    EXPECT_EQ(streams.err, "err\n");
}

TEST_F(SimShell, ListingAndStatHaveToyboxFormsLikeRealHandhelds) {
    fs::path games = fsRoot(id_) / "storage/emulated/0/My Games";
    fs::create_directories(games);
    std::ofstream(games / "rom name.zip") << "12345";
    Result listing = shell("RP5", "ls -la '/sdcard/My Games/'");
    ASSERT_EQ(listing.status, 0) << listing.err;
    // toybox's long form as captured on a phone: mode, links, owner, group, size, ISO date and time, name.
    std::regex toyboxLine(R"([-dl][rwxsStT-]{9} +\d+ \S+ +\S+ +\d+ \d{4}-\d{2}-\d{2} \d{2}:\d{2} .+)");
    int matched = 0;
    for (const auto& line : fixtureLines("ls-pm/ls-l-sdcard-toybox-2025-remoteadb212.txt")) {
        if (std::regex_match(line, toyboxLine)) ++matched;
    }
    EXPECT_GT(matched, 5);
    auto got = lines(listing.out);
    ASSERT_EQ(got.size(), 4u) << listing.out;
    EXPECT_TRUE(std::regex_match(got[0], std::regex("total \\d+")));
    for (size_t i = 1; i < got.size(); ++i) EXPECT_TRUE(std::regex_match(got[i], toyboxLine)) << got[i];
    EXPECT_TRUE(std::regex_match(got[3], std::regex("-rw-.* 5 \\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2} rom name\\.zip")));

    Result stat = shell("RP5", "stat -c '%s %Y %n' '/sdcard/My Games/rom name.zip' /sdcard/none");
    EXPECT_EQ(stat.status, 1);
    EXPECT_TRUE(std::regex_match(stat.out, std::regex("5 \\d+ /sdcard/My Games/rom name\\.zip\n"))) << stat.out;
    EXPECT_NE(stat.err.find("/sdcard/none"), std::string::npos);
    EXPECT_NE(shell("RP5", "ls -la /sdcard/none").err.find("No such file or directory"), std::string::npos);
}

TEST_F(SimShell, HandheldHasItsOwnProcessesAndNameAndAnswersAsAnArmDevice) {
    Result who = shell("RP5", "hostname; uname -m; uname -a; cat /proc/sys/kernel/hostname");
    ASSERT_EQ(who.status, 0) << who.err;
    auto got = lines(who.out);
    ASSERT_EQ(got.size(), 4u) << who.out;
    EXPECT_EQ(got[0], "localhost");
    EXPECT_EQ(got[1], "aarch64");
    EXPECT_TRUE(std::regex_match(got[2], std::regex("Linux localhost \\S+-android\\S* #1 .* aarch64 Toybox"))) << got[2];
    EXPECT_EQ(got[3], "localhost");

    // Every shell of the handheld sees the same processes, and only the handheld's: init is pid 1 and
    // neither the host's processes nor kernel threads are listed.
    EXPECT_EQ(shell("RP5", "sleep 600 > /dev/null 2>&1 &").status, 0);
    Result listing = shell("RP5", "ps -A -o PID,ARGS");
    ASSERT_EQ(listing.status, 0) << listing.err;
    auto processes = lines(listing.out);
    ASSERT_GE(processes.size(), 3u) << listing.out;
    EXPECT_TRUE(std::regex_match(processes[1], std::regex(" *1 init"))) << listing.out;
    EXPECT_NE(listing.out.find("sleep 600"), std::string::npos) << listing.out;
    EXPECT_EQ(listing.out.find("kthreadd"), std::string::npos) << listing.out;
    EXPECT_EQ(listing.out.find("HandheldSimTests"), std::string::npos) << listing.out;
    EXPECT_EQ(shell("RP5", "pkill -f 'sleep 60[0]'").status, 0);
    EXPECT_NE(shell("RP5", "pgrep -f 'sleep 60[0]'").status, 0);

    // Another handheld is another system: it does not see this one's processes.
    addDevice({"--id", "other", "--serial", "OTHER"});
    EXPECT_EQ(shell("RP5", "sleep 601 > /dev/null 2>&1 &").status, 0);
    EXPECT_NE(shell("OTHER", "pgrep -f 'sleep 60[1]'").status, 0);
    // A reboot ends every process of the handheld.
    EXPECT_EQ(adb({"-s", "RP5", "reboot"}).status, 0);
    EXPECT_NE(shell("RP5", "pgrep -f 'sleep 60[1]'").status, 0);
}

TEST_F(SimShell, AndroidFoldersAreTheDevicesOwn) {
    Result layout = shell("RP5", "readlink /sdcard; readlink /storage/self/primary; echo x > /data/local/tmp/t; "
                                 "echo y > /sdcard/Download/u; ls /storage/emulated/0/Download");
    ASSERT_EQ(layout.status, 0) << layout.err;
    EXPECT_EQ(layout.out, "/storage/self/primary\n/storage/emulated/0\nu\n");
    EXPECT_EQ(readText(fsRoot(id_) / "data/local/tmp/t"), "x\n");
    EXPECT_EQ(readText(fsRoot(id_) / "storage/emulated/0/Download/u"), "y\n");
    // sqlite3 and sha256sum are there as on a handheld with a shell userland.
    Result tools = shell("RP5", "cd /data/local/tmp && sqlite3 d.db 'create table t(a); insert into t values(42); select a from t;' "
                                "&& printf abc | sha256sum");
    EXPECT_EQ(tools.out, "42\nba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad  -\n") << tools.err;
}

TEST_F(SimShell, SandboxCannotWriteOutsideTheStateFolder) {
    fs::path outside = scratch_ / "host-file.txt";
    std::ofstream(outside) << "host";
    std::string hostPath = outside.string();
    std::string hostDir = scratch_.string();
    // Each attempt must fail; the host file and folder must stay as they were.
    const std::vector<std::string> attempts = {
        "echo bad > " + hostPath,
        "echo bad > " + hostDir + "/new.txt",
        "mkdir -p " + hostDir + "/made",
        "echo bad > /usr/evil",
        "echo bad > /system/bin/evil",
        "echo bad > /etc/evil",
        "echo bad > /evil",
        "echo 1 > /proc/sys/kernel/sysrq",
        "ln -s " + hostDir + " /sdcard/escape && echo bad > /sdcard/escape/through-link.txt",
        "cd /sdcard/../../.. && echo bad > escaped.txt",
    };
    for (const auto& attempt : attempts) {
        Result result = shell("RP5", attempt);
        EXPECT_NE(result.status, 0) << attempt << "\n" << result.out;
    }
    EXPECT_EQ(readText(outside), "host");
    size_t entries = 0;
    for (auto it = fs::directory_iterator(scratch_); it != fs::directory_iterator(); ++it) ++entries;
    EXPECT_EQ(entries, 1u);
    EXPECT_FALSE(fs::exists("/usr/evil"));
    EXPECT_FALSE(fs::exists("/evil"));
    // The host's files are not even visible.
    EXPECT_NE(shell("RP5", "cat " + hostPath).status, 0);

    // adb push follows the handheld's links inside the sandbox, never on the host.
    fs::create_directory_symlink(scratch_, fsRoot(id_) / "storage/emulated/0/trap");
    fs::path local = home_.parent_path() / "payload.bin";
    std::ofstream(local) << "payload";
    Result push = adb({"-s", "RP5", "push", local.string(), "/sdcard/trap/pushed.bin"});
    EXPECT_NE(push.status, 0);
    EXPECT_FALSE(fs::exists(scratch_ / "pushed.bin"));
    Result pull = adb({"-s", "RP5", "pull", "/sdcard/trap/host-file.txt", (home_.parent_path() / "got.txt").string()});
    EXPECT_NE(pull.status, 0);
}

TEST_F(SimShell, LinksPlantedByTheShellLeadNoLaterCallToTheHost) {
    std::string hostDir = scratch_.string();
    // The control folder's copy of the file tree cannot be swapped for a link to a host folder, so
    // a later shell's /storage and /data stay the device's own.
    shell("RP5", "cd /dev/.handheld-sim/fs && mv storage s2 && ln -s " + hostDir + " storage");
    shell("RP5", "cd /dev/.handheld-sim/fs && mv data d2 && ln -s " + hostDir + " data");
    shell("RP5", "echo bad > /storage/planted.txt; echo bad > /data/planted.txt");
    // A link in place of the device's lock makes the next state change fail, not create a host file.
    shell("RP5", "ln -s " + hostDir + "/by-lock.txt /dev/.handheld-sim/device.lock");
    adb({"-s", "RP5", "reboot"});
    fs::remove(home_ / "devices" / id_ / "device.lock");
    // adb install stages the file where the handheld's links cannot send it to the host.
    shell("RP5", "rm -rf /data/local/tmp && ln -s " + hostDir + " /data/local/tmp");
    fs::path apk = home_.parent_path() / "c.apk";
    std::ofstream(apk) << "SIMAPK package=app.vantle.companion versionCode=7\nbinary";
    Result install = adb({"-s", "RP5", "install", apk.string()});
    EXPECT_EQ(install.out, "Performing Streamed Install\nSuccess\n") << install.err;

    // Setting up the handheld from the host leaves the handheld's links unfollowed too.
    shell("RP5", "cd /sdcard/Android && rm -rf data && ln -s " + hostDir + " data");
    EXPECT_EQ(ctl({"install", id_, "org.sim.linked"}).status, 0);
    EXPECT_EQ(ctl({"set", id_, "/sdCards", R"(["../../../../../../../../../)" + hostDir + R"(/card", "1234-ABCD"])"}).status, 0);
    EXPECT_TRUE(fs::is_directory(fsRoot(id_) / "storage/1234-ABCD"));

    std::vector<std::string> found;
    for (const auto& entry : fs::directory_iterator(scratch_)) found.push_back(entry.path().filename().string());
    EXPECT_TRUE(found.empty()) << found.front();
    EXPECT_EQ(shell("RP5", "ls /storage/emulated/0/Download").status, 0);
}

// A command whose adb call goes away ends with it. With RetroArch running each command has the
// network-command responder in front of it; the command still ends when its call does.
TEST_F(SimShell, CommandEndsWhenItsAdbCallGoesAway) {
    ASSERT_EQ(ctl({"install", id_, "com.retroarch.aarch64", "--activity", ".RetroActivityFuture"}).status, 0);
    const auto runs = [&](const std::string& pattern) { return shell("RP5", "pgrep -f '" + pattern + "'").status == 0; };
    const auto waitFor = [&](const std::string& pattern, bool running) {
        // Only a hung handheld makes this wait long.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (runs(pattern) != running) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return true;
    };
    struct Case {
        const char* name;
        bool retroArchRunning;
        const char* command;
        const char* pattern;
    };
    for (const Case& c : {Case{"plain shell", false, "sleep 6031", "sleep 603[1]"},
                          Case{"behind the responder", true, "sleep 6041", "sleep 604[1]"}}) {
        SCOPED_TRACE(c.name);
        if (c.retroArchRunning) {
            const fs::path config = fsRoot(id_) / "storage/emulated/0/Android/data/com.retroarch.aarch64/files/retroarch.cfg";
            fs::create_directories(config.parent_path());
            std::ofstream(config) << "network_cmd_enable = \"true\"\n";
            ASSERT_EQ(shell("RP5", "am start -n com.retroarch.aarch64/.RetroActivityFuture").status, 0);
        }
        std::optional<Background> call;
        call.emplace(adbPath_, std::vector<std::string>{"-s", "RP5", "shell", c.command}, home_, scratch_ / "call.txt");
        ASSERT_TRUE(waitFor(c.pattern, true)) << "the command never ran";
        call.reset();  // the adb call is killed
        EXPECT_TRUE(waitFor(c.pattern, false)) << shell("RP5", "ps -A -o PID,PPID,ARGS").out;
    }
}

}  // namespace
