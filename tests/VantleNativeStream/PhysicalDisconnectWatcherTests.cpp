// The physical-disconnect watcher: its script runs detached in the simulated handheld's real shell
// (mksh and toybox), fed by the lease this PC writes.

#include <gtest/gtest.h>

#include <algorithm>

#include "StreamSimSupport.hpp"
#include "VantleADB/ADBClientProtocol.hpp"
#include "VantleNativeStream/PhysicalDisconnectWatcher.hpp"
#include "VantleStream/StreamError.hpp"

using namespace vantle;
using namespace vantle::testing;

namespace {

constexpr const char* kComponent = "com.example.emu/com.example.emu.Main$Inner";

class WatcherTest : public StreamSimTest {
protected:
    // The handheld's uptime in whole seconds (the simulated handheld shares this machine's).
    static long long uptimeSeconds() { return std::stoll(readWhole("/proc/uptime")); }
    // Keeps a watcher's lease fresh however slowly the test runs: a time ahead of the uptime.
    void holdLease(const std::string& id) {
        writeWhole(handheldTmp() / ("vantle-physical-" + id + ".lease"), std::to_string(uptimeSeconds() + 100000) + "\n");
    }

    void TearDown() override {
        // Every watcher a test started ends before its handheld's folder goes.
        for (const auto& id : started_) {
            writeWhole(handheldTmp() / ("vantle-physical-" + id + ".cancel"), "");
            eventually([&] { return !text::startsWith(status(id), "watching"); });
        }
        StreamSimTest::TearDown();
    }

    std::string status(const std::string& id) {
        return text::trimmed(readWhole(handheldTmp() / ("vantle-physical-" + id + ".status")));
    }
    std::string arm(PhysicalDisconnectWatcher& watcher, const std::string& component = kComponent) {
        const auto id = watcher.arm(component, 12, 4242);
        started_.push_back(id);
        return id;
    }
    // The keys the handheld received through `input keyevent`.
    std::vector<std::string> keyEvents() {
        std::vector<std::string> keys;
        const auto state = device();
        if (!state.contains("inputLog")) return keys;
        for (const auto& entry : state["inputLog"]) {
            if (entry.value("command", "") != "keyevent") continue;
            for (const auto& arg : entry["args"]) keys.push_back(arg.get<std::string>());
        }
        return keys;
    }

    std::vector<std::string> started_;
};

TEST_F(WatcherTest, ArmedWatcherRunsDetachedWithEveryValueIntactAndStopsOnCancel) {
    PhysicalDisconnectWatcher watcher(client_);
    const auto id = arm(watcher);
    const auto lease = text::trimmed(readWhole(handheldTmp() / ("vantle-physical-" + id + ".lease")));
    holdLease(id);
    ASSERT_EQ(id.size(), 12u);
    EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_EQ(watcher.armedID(), id);

    // The script arrived as pushed, and the class name with its "$" was not expanded on the way.
    EXPECT_EQ(readWhole(handheldTmp() / "vantle-physical-disconnect.sh"),
              readWhole(*PhysicalDisconnectWatcher::scriptResource()));
    EXPECT_EQ(status(id), std::string("watching ") + kComponent + " 12 4242");
    EXPECT_FALSE(lease.empty());
    EXPECT_EQ(lease.find_first_not_of("0123456789"), std::string::npos) << lease;

    // The lease and the start travel in one shell call, the lease first.
    const std::string start = "setsid sh '/data/local/tmp/vantle-physical-disconnect.sh' '" + id + "' '" +
                              kComponent + "' '12' '4242' </dev/null >/dev/null 2>&1 &";
    const std::string leaseWrite = "vantle-physical-" + id + ".lease.new";
    int starts = 0, together = 0;
    for (const auto& call : argvLog()) {
        if (call.size() != 4 || call[2] != "shell") continue;
        const auto at = call[3].find(start);
        if (at == std::string::npos) continue;
        ++starts;
        const auto lease = call[3].find(leaseWrite);
        if (lease != std::string::npos && lease < at) ++together;
    }
    EXPECT_EQ(starts, 1);
    EXPECT_EQ(together, 1) << "the lease and the start went in separate calls";

    // Covered and uncovered.
    watcher.setCovered(true);
    EXPECT_TRUE(fs::exists(handheldTmp() / ("vantle-physical-" + id + ".cover")));
    watcher.setCovered(false);
    EXPECT_FALSE(fs::exists(handheldTmp() / ("vantle-physical-" + id + ".cover")));

    watcher.setCovered(true);
    watcher.cancel();
    EXPECT_FALSE(watcher.armedID());
    EXPECT_TRUE(fs::exists(handheldTmp() / ("vantle-physical-" + id + ".cancel")));
    EXPECT_FALSE(fs::exists(handheldTmp() / ("vantle-physical-" + id + ".cover")));
    ASSERT_TRUE(eventually([&] { return status(id) == "cancelled"; })) << status(id);
    // A cancelled watcher leaves the screen to the PC that cancelled it.
    EXPECT_TRUE(keyEvents().empty());
}

TEST_F(WatcherTest, RenewalRewritesTheLeaseWithTheHandheldsUptime) {
    PhysicalDisconnectWatcher watcher(client_);
    const auto id = arm(watcher);
    const auto leaseFile = handheldTmp() / ("vantle-physical-" + id + ".lease");
    // A mark the script reads as fresh (ahead of the handheld's uptime), which only a renewal replaces.
    const std::string mark = std::to_string(uptimeSeconds() + 100000);
    writeWhole(leaseFile, mark + "\n");
    ASSERT_TRUE(watcher.renew());
    const auto lease = text::trimmed(readWhole(leaseFile));
    ASSERT_FALSE(lease.empty());
    EXPECT_EQ(lease.find_first_not_of("0123456789"), std::string::npos);
    EXPECT_NE(lease, mark);
    EXPECT_LE(std::stoll(lease), uptimeSeconds());

    // Periodic renewals, on a period short enough that the test need not wait long.
    PhysicalDisconnectWatcher::Options options;
    options.renewalPeriod = std::chrono::milliseconds(50);
    PhysicalDisconnectWatcher fast(client_, options);
    const auto fastID = arm(fast);
    std::atomic<int> renewals{0};
    fast.startRenewals([&](const std::string& renewed) {
        EXPECT_EQ(renewed, fastID);
        ++renewals;
    });
    const auto fastLease = handheldTmp() / ("vantle-physical-" + fastID + ".lease");
    writeWhole(fastLease, mark + "\n");
    EXPECT_TRUE(eventually([&] { return renewals.load() >= 2 && text::trimmed(readWhole(fastLease)) != mark; }));
    fast.cancel();
    EXPECT_FALSE(fast.armedID());
    // Read by the PC at any moment, the status is the watcher's whole word: still watching until
    // it sees the cancel file, then cancelled, and nothing in between.
    const std::string watching = "watching " + std::string(kComponent) + " 12 4242";
    std::vector<std::string> seen;
    EXPECT_TRUE(eventually([&] {
        seen.push_back(status(fastID));
        return seen.back() != watching;
    })) << "still watching";
    for (const auto& read : seen) EXPECT_TRUE(read == watching || read == "cancelled") << "status after cancel: \"" << read << "\"";
}

TEST_F(WatcherTest, ReArmingEndsThePreviousWatcherFirst) {
    PhysicalDisconnectWatcher watcher(client_);
    const auto first = arm(watcher);
    holdLease(first);
    const auto second = arm(watcher);
    holdLease(second);
    ASSERT_NE(first, second);
    EXPECT_EQ(watcher.armedID(), second);
    EXPECT_TRUE(fs::exists(handheldTmp() / ("vantle-physical-" + first + ".cancel")));
    ASSERT_TRUE(eventually([&] { return status(first) == "cancelled"; })) << status(first);
    EXPECT_TRUE(text::startsWith(status(second), "watching"));
    EXPECT_FALSE(fs::exists(handheldTmp() / ("vantle-physical-" + second + ".cancel")));
}

TEST_F(WatcherTest, ExpiredLeaseTurnsTheScreenBackOnAndEndsTheWatcher) {
    PhysicalDisconnectWatcher watcher(client_);
    const auto id = arm(watcher);
    // The stream had switched the panel off; then the PC went away: no renewal, and the lease is far
    // behind the handheld's uptime.
    ctl({"set", "rp5", "/screenOn", "false"});
    writeWhole(handheldTmp() / ("vantle-physical-" + id + ".lease"), "1\n");
    ASSERT_TRUE(eventually([&] { return status(id) == "expired"; })) << status(id);
    ASSERT_TRUE(eventually([&] { return keyEvents().size() >= 2; }));
    EXPECT_EQ(keyEvents(), (std::vector<std::string>{"KEYCODE_SLEEP", "KEYCODE_WAKEUP"}));
    EXPECT_TRUE(device().value("screenOn", false));

    // A lease that vanished or holds no number counts as run out just the same.
    for (const std::string& content : {std::string("garbage\n"), std::string()}) {
        const auto other = arm(watcher);
        const auto leaseFile = handheldTmp() / ("vantle-physical-" + other + ".lease");
        if (content.empty()) {
            fs::remove(leaseFile);
        } else {
            writeWhole(leaseFile, content);
        }
        EXPECT_TRUE(eventually([&] { return status(other) == "expired"; })) << status(other);
    }
}

TEST_F(WatcherTest, ArmingIsRefusedBeforeAnythingReachesTheHandheld) {
    PhysicalDisconnectWatcher watcher(client_);
    struct Case {
        std::string component;
        std::int64_t task, pid;
    };
    const std::vector<Case> refused = {
        {kComponent, 0, 4242},
        {kComponent, 12, 0},
        {"com.example.emu", 12, 4242},
        {"com.example.emu/", 12, 4242},
        {"/com.example.emu.Main", 12, 4242},
        {"com.example.emu/.Main/x", 12, 4242},
        {"com.example.emu/.Main;reboot", 12, 4242},
        {"com.example.emu/.Main 'x'", 12, 4242},
    };
    const auto before = argvLog().size();
    for (const auto& c : refused) {
        try {
            watcher.arm(c.component, c.task, c.pid);
            ADD_FAILURE() << "armed " << c.component;
        } catch (const StreamError& error) {
            EXPECT_EQ(error.reason(), "physical-display recovery could not be armed") << c.component;
        }
    }
    EXPECT_EQ(argvLog().size(), before);
}

TEST_F(WatcherTest, ScriptThatNeverReportsFailsTheArmingAndIsToldToStop) {
    writeWhole(root_ / "silent.sh", "exit 0\n");
    ManualClock clock;
    PhysicalDisconnectWatcher::Options options;
    options.scriptPath = root_ / "silent.sh";
    options.sleeper = &clock;
    PhysicalDisconnectWatcher watcher(client_, options);
    try {
        watcher.arm(kComponent, 12, 4242);
        FAIL() << "armed";
    } catch (const StreamError& error) {
        EXPECT_EQ(error.reason(), "handheld disconnect watcher did not start");
    }
    EXPECT_FALSE(watcher.armedID());
    EXPECT_EQ(clock.slept(), std::chrono::milliseconds(900));  // ten reads, nine pauses of 0.1 s
    std::size_t statusReads = 0, cancels = 0;
    for (const auto& call : argvLog()) {
        if (call.size() == 4 && text::startsWith(call[3], "cat '/data/local/tmp/vantle-physical-")) ++statusReads;
        if (call.size() == 4 && text::startsWith(call[3], "touch '/data/local/tmp/vantle-physical-")) ++cancels;
    }
    EXPECT_EQ(statusReads, 10u);
    EXPECT_EQ(cancels, 1u);
}

}  // namespace
