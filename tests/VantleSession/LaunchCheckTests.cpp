// The probes around a launch and the task observation, judged from the simulated handheld's activity
// dumps in both layouts Android prints (Android 10 and later, and Android 9), on a manual clock.

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>

#include "SessionTestSupport.hpp"
#include "VantleLaunch/RetroArchAdapter.hpp"
#include "VantleSupport/Log.hpp"

using namespace vantle;
using namespace vantle::sessiontest;
using namespace std::chrono_literals;

namespace {

constexpr const char* retroArchComponent =
    "com.retroarch.aarch64/com.retroarch.browser.retroactivity.RetroActivityFuture";
constexpr const char* otherComponent = "org.example.other/.MainActivity";

// Each test runs once per dump layout, named by the parameter. The handheld has a main display 0
// and a virtual display 7, and a second app that can cover the emulator or run beside it. Waits go
// through the manual clock, so the tests can state exactly how long a probe slept.
class LaunchChecks : public SimulatedHandheld, public ::testing::WithParamInterface<const char*> {
protected:
    void SetUp() override {
        SimulatedHandheld::SetUp();
        if (HasFatalFailure()) return;
        set("/dumpsysFormat", std::string("\"") + GetParam() + "\"");
        // The system version has to agree with the layout, so the older dump comes with SDK 28.
        // Values are JSON text, which is why the version string carries its own quotes and the
        // number does not.
        if (std::string(GetParam()) == "android9") {
            set("/sdk", "28");
            set("/androidVersion", "\"9\"");
        }
        set("/displays", R"([{"id": 0, "width": 1920, "height": 1080, "density": 320},
                             {"id": 7, "width": 1440, "height": 1080, "density": 320,
                              "name": "vantle-game", "uniqueId": "virtual:com.android.shell,2000,vantle-game,0"}])");
        installRetroArch();
        control({"install", simDevice, "org.example.other", "--activity", ".MainActivity"});
        manager_ = makeManager(adb_, std::make_shared<ScriptedStream>(), memoryStore(clock_),
                               std::make_shared<RetroArchAdapter>(), backups_.path(), clock_);
    }

    void startOn(const std::string& component, int display) {
        client_->startActivity(component, {}, display, false);
    }
    // Answers a JSON null when the emulator has no task, so callers test is_null() before reading
    // fields.
    nlohmann::json retroArchTask() {
        for (const auto& task : state("/tasks")) {
            if (task.value("package", "") == retroArchPackage) return task;
        }
        return nullptr;
    }
    // Makes matching shell commands fail with exit code 1 from here to the end of the test. The
    // match is pasted into JSON unescaped, so it must hold no quotes or backslashes.
    void failShell(const std::string& match) {
        set("/faults/failCommand", R"([{"match": ")" + match + R"(", "stderr": "Failure\n", "exitCode": 1}])");
    }

    ManualClock clock_;
    TempDir backups_;
    std::unique_ptr<SessionManager> manager_;
};

}  // namespace

INSTANTIATE_TEST_SUITE_P(DumpLayouts, LaunchChecks, ::testing::Values("modern", "android9"));

// Only a readable dump that shows the emulator on some other display fails the check. No record of
// it, or no dump at all, passes.
TEST_P(LaunchChecks, OnDisplayFollowsTheDumpsDisplaySections) {
    EXPECT_TRUE(manager_->verifyOnDisplay(*client_, 7)) << "no record of the emulator at all";
    startOn(otherComponent, 0);
    startOn(retroArchComponent, 7);
    EXPECT_TRUE(manager_->verifyOnDisplay(*client_, 7));
    // Display 0 does hold an activity, but it belongs to the other app, so the emulator's record
    // on 7 decides.
    EXPECT_FALSE(manager_->verifyOnDisplay(*client_, 0));
    failShell("dumpsys activity");
    EXPECT_TRUE(manager_->verifyOnDisplay(*client_, 0)) << "an unreadable dump passes";
}

TEST_P(LaunchChecks, ResumedWaitsForTheEmulatorInFront) {
    startOn(retroArchComponent, 0);
    manager_->verifyResumed(*client_);
    EXPECT_EQ(clock_.slept(), 0ms);

    startOn(otherComponent, 0);  // covers the emulator on every attempt
    try {
        manager_->verifyResumed(*client_);
        ADD_FAILURE() << "the covered emulator passed";
    } catch (const SessionError& error) {
        EXPECT_EQ(error.message(), "Preflight failed: com.retroarch.aarch64 launched but never became active "
                                   "\u2014 check the handheld isn't asleep");
    }
    // The emulator in front was accepted without a pause, so the whole total of 2000 ms belongs to
    // the covered call, which gives up after eight pauses.
    EXPECT_EQ(clock_.slept(), 8 * 250ms);

    failShell("dumpsys activity");
    manager_->verifyResumed(*client_);
    EXPECT_EQ(clock_.slept(), 8 * 250ms) << "an unreadable dump passes at once";
}

TEST_P(LaunchChecks, LaunchedChecksThreeTimes) {
    try {
        manager_->verifyLaunched(*client_);
        ADD_FAILURE() << "nothing runs, yet the launch passed";
    } catch (const SessionError& error) {
        EXPECT_EQ(error.message(), "Preflight failed: com.retroarch.aarch64 did not start");
    }
    // One pause of 350 ms comes before the first check and 450 ms before each of the other two:
    // 350 + 900 = 1250 ms.
    EXPECT_EQ(clock_.slept(), 350ms + 2 * 450ms);

    // The emulator appears during the second pause between checks: found by the third check.
    Duration before = clock_.slept();
    // The hook sees totals that already include the current pause: 350, 800, then 1250 ms. It
    // therefore starts the emulator at the end of the last pause, just before the third check.
    clock_.onSleep([&](Duration) {
        if (clock_.slept() - before == 350ms + 2 * 450ms) startOn(retroArchComponent, 0);
    });
    manager_->verifyLaunched(*client_);
    EXPECT_EQ(clock_.slept() - before, 350ms + 2 * 450ms);
    // The hook refers to the local `before`, while clock_ outlives the test body, so it is removed
    // once it has served.
    clock_.onSleep({});

    before = clock_.slept();
    manager_->verifyLaunched(*client_);
    EXPECT_EQ(clock_.slept() - before, 350ms) << "running at the first check";
}

TEST_P(LaunchChecks, AnUnanswerableRunningCheckCountsAsStarted) {
    failShell("dumpsys activity");
    manager_->verifyLaunched(*client_);
    // Only the pause before the first check was slept: a failed query is accepted at once and not
    // tried again.
    EXPECT_EQ(clock_.slept(), 350ms);
}

TEST_P(LaunchChecks, ForceStopSettlesOrGivesUpQuietly) {
    startOn(retroArchComponent, 0);
    manager_->forceStopAndSettle(*client_);
    EXPECT_TRUE(retroArchTask().is_null());
    EXPECT_EQ(clock_.slept(), 0ms);

    std::vector<std::string> log;
    // The sink writes into the local `log`, so it is taken out again right after the call.
    setLogSink([&](std::string_view line) { log.emplace_back(line); });
    startOn(retroArchComponent, 0);
    failShell("am force-stop");
    manager_->forceStopAndSettle(*client_);
    setLogSink({});
    EXPECT_FALSE(retroArchTask().is_null()) << "a stop that failed leaves the emulator running";
    // The first stop slept 0 ms, so this total is the second call's alone. It waits out 1500 ms
    // for a process that stays, overshoots by less than 150 ms, and returns without throwing.
    EXPECT_GE(clock_.slept(), 1500ms);
    EXPECT_LT(clock_.slept(), 1500ms + 150ms);
    // One line for the failed stop; running out of time while settling adds none.
    ASSERT_EQ(log.size(), 1u);
    EXPECT_TRUE(log[0].starts_with("[session] pre-launch force-stop failed: ")) << log[0];
    EXPECT_TRUE(log[0].ends_with("\n"));
}

TEST_P(LaunchChecks, ProcessDeathWaitsForPidofToFindNothing) {
    startOn(retroArchComponent, 0);
    // The process is alive, so the call uses up its wait of at least 2500 ms and answers false.
    EXPECT_FALSE(manager_->waitForProcessDeath(*client_));
    EXPECT_GE(clock_.slept(), 2500ms);
    client_->shell("am force-stop com.retroarch.aarch64");
    const Duration before = clock_.slept();
    EXPECT_TRUE(manager_->waitForProcessDeath(*client_));
    // Once the process is gone, the first query settles it and no time passes.
    EXPECT_EQ(clock_.slept(), before);
    // By design a query that cannot be answered counts as the process being gone.
    startOn(retroArchComponent, 0);
    set("/state", "\"absent\"");
    EXPECT_TRUE(manager_->waitForProcessDeath(*client_));
}

TEST_P(LaunchChecks, ObservationReportsTheTaskWhereItRuns) {
    EXPECT_FALSE(manager_->observeRunningTask(*client_, std::nullopt)) << "nothing runs";
    startOn(otherComponent, 0);
    startOn(retroArchComponent, 7);
    const auto task = retroArchTask();
    // Reading a field with value() from a JSON null would throw, so a missing task ends the test
    // here.
    ASSERT_FALSE(task.is_null());

    const auto seen = manager_->observeRunningTask(*client_, std::nullopt);
    ASSERT_TRUE(seen);
    EXPECT_EQ(seen->packageName, retroArchPackage);
    EXPECT_FALSE(seen->ambiguous);
    EXPECT_EQ(seen->taskID, task.value("taskId", int64_t{-1}));
    EXPECT_EQ(seen->pid, task.value("pid", int64_t{-1}));
    EXPECT_EQ(seen->displayID, 7);

    // Another package is looked for once another adapter is bound.
    manager_->bindAdapter(LaunchRecipe{.name = "Other", .packageName = "org.example.other"});
    const auto other = manager_->observeRunningTask(*client_, std::nullopt);
    ASSERT_TRUE(other);
    EXPECT_EQ(other->packageName, "org.example.other");
    EXPECT_EQ(other->displayID, 0);

    // A pid query that fails (its own command of the call that also reads the dump) leaves the
    // record's pid (where the layout prints one) alone.
    set("/faults/failService", R"([{"program": "pidof", "match": "", "stderr": "Failure\n", "exitCode": 1}])");
    // The package is named because the manager is still bound to org.example.other, which an empty
    // argument would look for.
    const auto withoutPidof = manager_->observeRunningTask(*client_, std::string(retroArchPackage));
    ASSERT_TRUE(withoutPidof);
    EXPECT_EQ(withoutPidof->taskID, seen->taskID);
    EXPECT_EQ(withoutPidof->displayID, 7);
}

TEST_P(LaunchChecks, ObservationWithoutADumpRunsNothingElse) {
    startOn(retroArchComponent, 0);
    failShell("dumpsys activity");
    // Reading the log also clears it, so the count below starts with the observation.
    adbCommands();
    EXPECT_FALSE(manager_->observeRunningTask(*client_, std::nullopt));
    const auto sent = adbCommands();
    // The failed dump is neither retried nor followed by another command.
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_NE(sent[0].dump().find("dumpsys activity activities"), std::string::npos);
    // Unlike verifyResumed, which lets an unreadable dump pass, this query answers false.
    EXPECT_FALSE(manager_->emulatorResumedOnPhysical(*client_, retroArchPackage));
}

TEST_P(LaunchChecks, ResumedOnPhysicalIsASubstringTestOfTheTopActivity) {
    EXPECT_FALSE(manager_->emulatorResumedOnPhysical(*client_, retroArchPackage));
    startOn(retroArchComponent, 0);
    EXPECT_TRUE(manager_->emulatorResumedOnPhysical(*client_, retroArchPackage));
    // "com.retroarch" is not the installed package, only a prefix of com.retroarch.aarch64, and
    // still matches. Callers need the full name to tell such packages apart.
    EXPECT_TRUE(manager_->emulatorResumedOnPhysical(*client_, "com.retroarch"));
    startOn(otherComponent, 0);
    // The emulator's task was not stopped, but the other app is now on top, and only the top
    // activity counts.
    EXPECT_FALSE(manager_->emulatorResumedOnPhysical(*client_, retroArchPackage));
}
