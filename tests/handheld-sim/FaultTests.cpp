// Fault switches: the handheld answers as a real one does when it vanishes, stalls, fills up or fails.
#include "SimHarness.hpp"

#include <chrono>
#include <fstream>

using namespace simtest;

namespace {

// Every test works on one handheld, serial RP5, and switches a fault on by setting a value under
// `/faults` in its state. The adb calls that follow show the effect, and usually one call the
// fault must leave alone.
class SimFaults : public SimTest {
protected:
    void SetUp() override {
        SimTest::SetUp();
        id_ = addDevice({"--serial", "RP5"});
    }
    // The id `addDevice` returned. `set`, `state` and `fsRoot` take it, while adb command lines
    // name the handheld by its serial.
    std::string id_;
};

TEST_F(SimFaults, VanishingMidCommandCutsTheOutputAndLeavesTheDeviceGone) {
    // The cut comes a fixed time after the command starts: long enough for the sandbox to start and
    // print on a loaded machine, far short of the command's end.
    set(id_, "/faults/vanish", R"({"afterMs": 2000, "match": "sleep"})");
    // A command that does not match runs normally.
    EXPECT_EQ(shell("RP5", "echo fine").out, "fine\n");
    // "before" is printed at once and the cut at 2000 ms falls inside the five-second sleep, so
    // "after" is never reached.
    Result cut = shell("RP5", "echo before; sleep 5; echo after");
    EXPECT_EQ(cut.status, 255);
    EXPECT_EQ(cut.out, "before\n");
    // The cut command itself ends with 255. Later ones end with 1 and adb's text for an unknown
    // serial, because the handheld is no longer attached.
    Result next = shell("RP5", "true");
    EXPECT_EQ(next.status, 1);
    EXPECT_EQ(next.err, "error: device 'RP5' not found\n");
    EXPECT_EQ(adb({"devices"}).out, "List of devices attached\n\n");
    // The fault is used up when it fires, so its entry is gone from the state.
    EXPECT_FALSE(state(id_)["faults"].contains("vanish"));
}

TEST_F(SimFaults, VanishingMidPullLeavesWhatArrivedAndTheDeviceGone) {
    const fs::path saves = fsRoot(id_) / "storage/emulated/0/saves";
    fs::create_directories(saves);
    // Both files hold 100 bytes, more than the 40-byte limit, so only the name in `match` can
    // decide which pull is cut.
    std::ofstream(saves / "a.srm") << std::string(100, 'a');
    std::ofstream(saves / "b.srm") << std::string(100, 'b');
    set(id_, "/faults/vanish", R"({"afterBytes": 40, "match": "b.srm"})");
    // A pull of another path, and a shell command, are not cut.
    EXPECT_EQ(shell("RP5", "echo fine").out, "fine\n");
    EXPECT_EQ(adb({"-s", "RP5", "pull", "/sdcard/saves/a.srm", (scratch_ / "a.srm").string()}).status, 0);
    EXPECT_EQ(readText(scratch_ / "a.srm"), std::string(100, 'a'));
    Result cut = adb({"-s", "RP5", "pull", "/sdcard/saves/b.srm", (scratch_ / "b.srm").string()});
    EXPECT_EQ(cut.status, 255);
    // The first 40 of the 100 bytes stay in the local file; a cut pull does not remove what it has
    // written.
    EXPECT_EQ(readText(scratch_ / "b.srm"), std::string(40, 'b'));
    EXPECT_EQ(adb({"devices"}).out, "List of devices attached\n\n");
    EXPECT_FALSE(state(id_)["faults"].contains("vanish"));
}

TEST_F(SimFaults, SlowAnswersDelayEveryDeviceCommand) {
    set(id_, "/faults/slowMs", "300");
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(adb({"-s", "RP5", "get-state"}).out, "device\n");
    // Only a lower bound is checked, since a loaded machine may take any time longer than the 300
    // ms.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(300));
}

TEST_F(SimFaults, CannedFailureReplacesAMatchingCommand) {
    set(id_, "/faults/failCommand", R"([{"match": "dumpsys battery", "stderr": "Can't find service: battery\n", "exitCode": 1}])");
    // The `\n` inside the raw string is a JSON escape, so the canned text arrives with a real line
    // break at its end.
    Result failed = shell("RP5", "dumpsys battery");
    EXPECT_EQ(failed.status, 1);
    EXPECT_EQ(failed.err, "Can't find service: battery\n");
    EXPECT_EQ(shell("RP5", "dumpsys display").status, 0);
}

TEST_F(SimFaults, FullStorageRefusesWritesAndInstalls) {
    set(id_, "/faults/storageFull", "true");
    fs::path local = scratch_ / "a.nes";
    // The unnamed stream closes at the end of the statement, so the bytes are in the file before
    // the push reads it.
    std::ofstream(local) << "rom";
    Result push = adb({"-s", "RP5", "push", local.string(), "/sdcard/a.nes"});
    EXPECT_EQ(push.status, 1);
    EXPECT_EQ(push.out, "adb: error: failed to copy '" + local.string() + "' to '/sdcard/a.nes': remote No space left on device\n");
    // Writes fail as on a full partition: the file may be created, but no data lands in it.
    Result write = shell("RP5", "echo x > /sdcard/b.txt");
    EXPECT_NE(write.status, 0);
    EXPECT_NE(write.err.find("No space left on device"), std::string::npos) << write.err;
    EXPECT_EQ(readText(fsRoot(id_) / "storage/emulated/0/b.txt"), "");
    Result database = shell("RP5", "sqlite3 /data/local/tmp/x.db 'create table t(a)'");
    EXPECT_NE(database.status, 0);
    EXPECT_NE(database.err.find("disk is full"), std::string::npos) << database.err;
    // Written straight into the folder behind the handheld's `/data/local/tmp`, not through adb,
    // so the full storage does not stop it and the install has a package to refuse.
    std::ofstream(fsRoot(id_) / "data/local/tmp/c.apk") << "SIMAPK package=app.vantle.companion versionCode=1\n";
    Result install = shell("RP5", "pm install -r /data/local/tmp/c.apk");
    EXPECT_EQ(install.out, "Failure [INSTALL_FAILED_INSUFFICIENT_STORAGE]\n");
    // Reading and deleting still work.
    EXPECT_EQ(shell("RP5", "cat /data/local/tmp/c.apk").out, "SIMAPK package=app.vantle.companion versionCode=1\n");
    EXPECT_EQ(shell("RP5", "rm /sdcard/b.txt").status, 0);
}

TEST_F(SimFaults, RefusedConnections) {
    set(id_, "/wifiAddress", "\"192.168.1.34:38177\"");
    set(id_, "/faults/refuseConnect", "true");
    EXPECT_EQ(adb({"connect", "192.168.1.34:38177"}).out, "failed to connect to '192.168.1.34:38177': Connection refused\n");
    set(id_, "/faults/refuseConnect", "false");
    // The handheld's own switch is off again by now, so this refusal can come only from the rule
    // set for the address.
    ASSERT_EQ(ctl({"endpoint", "192.168.1.34:38177", "refuse"}).status, 0);
    EXPECT_EQ(adb({"connect", "192.168.1.34:38177"}).out, "failed to connect to '192.168.1.34:38177': Connection refused\n");
    ASSERT_EQ(ctl({"endpoint", "192.168.1.34:38177", "clear"}).status, 0);
    EXPECT_EQ(adb({"connect", "192.168.1.34:38177"}).out, "connected to 192.168.1.34:38177\n");
}

TEST_F(SimFaults, UnauthorizedAndOfflineHandheldsRefuseEveryDeviceCommand) {
    for (const char* stateName : {"unauthorized", "offline", "authorizing"}) {
        set(id_, "/state", std::string("\"") + stateName + "\"");
        for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
                 {"-s", "RP5", "shell", "true"}, {"-s", "RP5", "pull", "/sdcard/x", scratch_.string()},
                 {"-s", "RP5", "forward", "tcp:0", "tcp:1"}}) {
            Result result = adb(args);
            EXPECT_EQ(result.status, 1) << stateName << " " << args[2];
            // Both streams are searched because adb's file sync may report on standard output
            // where other commands use standard error. Only "authorizing" is worded differently in
            // the error: "device still authorizing".
            EXPECT_NE((result.err + result.out).find(std::string("device ") + (std::string(stateName) == "authorizing" ? "still authorizing" : stateName)),
                      std::string::npos)
                << stateName << " " << args[2] << ": " << result.err;
        }
        // The list shows the plain state word for all three, so a handheld that refuses commands
        // still appears in it.
        EXPECT_EQ(adb({"devices"}).out, std::string("List of devices attached\nRP5\t") + stateName + "\n\n");
    }
}

}  // namespace
