// What a failed or interrupted play leaves behind: each failure the simulated handheld can produce,
// its published text, the rows in the library, and nothing of the launch left armed or running where
// the unwinding says so; and an emergency stop or a quit at each step of the launch.

#include "PlayTestSupport.hpp"
#include "../../support/TestThread.hpp"

#include <atomic>
#include <future>
#include <sstream>

#include "VantleSupport/Cancellation.hpp"

using namespace vantle;
using namespace vantle::playtest;
using Kind = SessionState::Kind;

namespace {

struct FailureCase {
    std::string name;
    std::function<void(PlayRoad&)> arrange;
    std::string thrown;            // the thrown error's whole text (empty: said in the person's words below)
    bool launchCheck = false;      // a failure of the launch's own checks (a `preflightFailed`)
    bool afterStream = false;      // the stream had started
    // For one of adb's raw errors, what the published failure says happened, in the person's words
    // (empty: the failure is published with the thrown error's own text).
    std::string said = {};
};

}  // namespace

class PlayFailures : public PlayRoad {
public:
    void arrangeMissingPackage() {
        runner_->run(adbPath_, {"-s", simSerial, "uninstall", retroArchPackage}, 60);
    }
    void arrangeBrokenActivity() {
        recipe_.activityComponent = "com.retroarch.aarch64/.Missing";
        recipe_ = database_->upsertRecipe(recipe_);
    }
    // Once RetroArch is asked to start, the activity dump shows it running but another activity in
    // front, until the launch gives up and wakes the handheld.
    void arrangeNeverResumed() {
        client_->startActivity(activity, {}, std::nullopt, true);
        std::string dump = client_->shell("dumpsys activity activities");
        client_->shell(std::string("am force-stop ") + retroArchPackage);
        std::string covered;
        std::istringstream lines(dump);
        for (std::string line; std::getline(lines, line);) {
            if (line.find("ResumedActivity") != std::string::npos) {
                const auto at = line.find(retroArchPackage);
                if (at != std::string::npos) line.replace(at, std::string(retroArchPackage).size(), "com.android.launcher3");
            }
            covered += line + "\n";
        }
        nlohmann::json fault = nlohmann::json::array();
        fault.push_back({{"match", "dumpsys activity activities"}, {"stdout", covered}, {"exitCode", 0}});
        onCommand = [this, fault](const std::string& command) {
            if (command.starts_with("startActivity")) set("/faults/failCommand", fault.dump());
            if (command.find("KEYCODE_WAKEUP") != std::string::npos) set("/faults/failCommand", "[]");
        };
    }
    std::function<void(const std::string&)> onCommand;
    void stopDuringEachStep(bool quit);
    void arrangeVanishing() { set("/faults/vanish", R"({"afterMs": 0, "match": "am start"})"); }
    // The game starts, and the handheld goes with the first look at what runs.
    void arrangeGoneOnceStarted() {
        onCommand = [this](const std::string& command) {
            if (command.starts_with("startActivity")) set("/faults/vanish", R"({"afterMs": 0, "match": "dumpsys"})");
        };
    }
};

TEST_F(PlayFailures, EachFailureEndsWithItsTextAndLeavesNothingBehind) {
    const std::vector<FailureCase> cases = {
        {"package missing", [](PlayRoad& t) { static_cast<PlayFailures&>(t).arrangeMissingPackage(); },
         "Package not installed: com.retroarch.aarch64", false, false},
        {"am error", [](PlayRoad& t) { static_cast<PlayFailures&>(t).arrangeBrokenActivity(); }, "", false, true,
         "the handheld couldn't start the emulator. Vantle left the handheld and the game as they are. Check that "
         "the emulator is installed and opens on the handheld, then try again."},
        {"task never resumed", [](PlayRoad& t) { static_cast<PlayFailures&>(t).arrangeNeverResumed(); },
         "Preflight failed: com.retroarch.aarch64 launched but never became active \u2014 check the handheld isn't "
         "asleep",
         true, true},
        {"vanished handheld", [](PlayRoad& t) { static_cast<PlayFailures&>(t).arrangeVanishing(); }, "", false, true,
         "the connection to the handheld broke off. Vantle left the handheld and the game as they are. Check the "
         "handheld's cable or Wi-Fi connection, then try again."},
        // Not "could not verify the game": the checks that follow the start take a handheld that
        // does not answer for one where the game started. The game was sent, so it may run there.
        {"handheld gone once the game started",
         [](PlayRoad& t) { static_cast<PlayFailures&>(t).arrangeGoneOnceStarted(); },
         "Retroid Pocket 5 can't be reached. Plug it in again or check its Wi-Fi connection, then try again. Vantle "
         "couldn't tell whether Demo Quest is still running on Retroid Pocket 5.",
         false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();  // a fresh handheld and library for each case
        if (IsSkipped() || HasFatalFailure()) return;
        onCommand = nullptr;
        c.arrange(*this);
        makeManager(nullptr, std::make_shared<HookedADB>(adb_, [this](const std::string& command) {
                        if (onCommand) onCommand(command);
                    }));
        const bool recovers = native_->supportsPhysicalDisconnectRecovery();
        const std::string outcome = playOutcome();
        EXPECT_FALSE(outcome.empty());
        if (!c.thrown.empty()) {
            EXPECT_EQ(outcome, c.thrown);
        }

        // The last phase is the failure, with the thrown error's text, or for adb's raw errors the
        // person's words for it.
        const auto states = manager_->states().drain();
        ASSERT_FALSE(states.empty());
        EXPECT_EQ(states.front(), SessionState::preflighting());
        const std::string published =
            c.said.empty() ? outcome : "Couldn't start " + game_.displayName + " on the PC: " + c.said;
        EXPECT_EQ(describe(states.back()), describe(SessionState::failed(published))) << outcome;
        // Nothing is recorded as a session, nothing as launched.
        EXPECT_TRUE(database_->sessions(game_.id).empty());
        EXPECT_TRUE(eventKinds().empty());
        // The stream is gone, and its forward and window. (A handheld that vanished has its forwards
        // dropped by the adb server in its own time.)
        EXPECT_FALSE(native_->isRunning());
        EXPECT_TRUE(eventually([&] { return forwards().empty(); })) << forwards().dump();
        EXPECT_TRUE(eventually([&] { return factory_->aliveCount() == 0; }));
        EXPECT_EQ(ScrcpyEncoderGate::liveCount(), 0);
        // Armed afterwards only where the unwinding keeps the session for a quit: a driver without
        // disconnect recovery whose failure was not one of the launch's own checks.
        const bool keptArmed = c.afterStream && !recovers && !c.launchCheck;
        EXPECT_EQ(manager_->hasArmedSession(), keptArmed);
        if (keptArmed) {
            EXPECT_EQ(playOutcome(), "A session is already running");
            manager_->emergencyStop();
            EXPECT_EQ(manager_->state(), SessionState::idle());
            EXPECT_FALSE(manager_->hasArmedSession());
        }
        if (c.launchCheck && !recovers) {
            EXPECT_FALSE(retroArchRuns());
        }
        TearDown();
    }
}

TEST_F(PlayFailures, AStreamThatCannotStartIsAStreamFailure) {
    makeManager();
    native_.reset();
    NativeStreamManager::Options options;
    options.serverPath = (data_.path() / "no-such-server").string();
    native_ = NativeStreamManager::create(adb_, preferences_, factory_, options);
    driver_ = native_;
    manager_ = std::make_unique<SessionManager>(adb_, driver_, store_, std::make_shared<RetroArchAdapter>(), backups_,
                                                SessionTimings{}, clock_, pacer_);
    const std::string outcome = playOutcome();
    const auto states = manager_->states().drain();
    ASSERT_EQ(states.size(), 3u);
    EXPECT_EQ(states[1], SessionState::launching());
    ASSERT_EQ(states[2].kind, Kind::failed);
    // The missing server file is said in its own words, which name where Vantle looked and what to
    // do, and the failure goes on as the server file's (the setup notice offers the download).
    const std::string said =
        "scrcpy-server 4.1 isn't installed \u2014 Vantle looks in resources/ beside Vantle, Vantle's data folder, "
        "/usr/local/share/scrcpy/ and /usr/share/scrcpy/ (VANTLE_SCRCPY_SERVER names another file).";
    EXPECT_EQ(states[2].message, said);
    EXPECT_EQ(outcome, said);
    EXPECT_FALSE(manager_->hasArmedSession());
    EXPECT_FALSE(retroArchRuns());
    EXPECT_TRUE(database_->sessions(game_.id).empty());
    EXPECT_TRUE(forwards().empty());
}

// The stream start hands back no running stream: the launch notices, and with a recovering driver
// the stream goes, the handheld's own screen is woken and nothing stays armed.
TEST_F(PlayFailures, AStreamThatEndsDuringTheLaunchIsUnwound) {
    auto driver = std::make_shared<LightDriver>();
    driver->dieOnStart = true;
    makeManager(driver);
    const std::string outcome = playOutcome();
    EXPECT_EQ(outcome, "Stream failed: the stream ended while the game was starting. Try Play again.");
    EXPECT_EQ(manager_->state(), SessionState::failed(outcome));
    EXPECT_FALSE(manager_->hasArmedSession());
    EXPECT_EQ(driver->calls().back(), "stop");
    bool woke = false;
    for (const auto& entry : state("/inputLog")) {
        woke = woke || (entry.value("command", "") == "keyevent" && entry["args"].back() == "KEYCODE_WAKEUP" &&
                        entry.value("display", -1) == 0);
    }
    EXPECT_TRUE(woke);
    EXPECT_TRUE(database_->sessions(game_.id).empty());
}

// The handheld gone as its game starts ends the stream too: the stream's end heard first is still said
// as the handheld gone, as when the launch's look meets the handheld first, not as a stream failure.
TEST_F(PlayFailures, AStreamLostWithItsHandheldDuringTheLaunchIsSaidAsTheHandheldGone) {
    auto driver = std::make_shared<LightDriver>();
    driver->dieOnStart = true;
    makeManager(driver, std::make_shared<HookedADB>(adb_, [this](const std::string& command) {
                    if (command.starts_with("startActivity")) set("/faults/vanish", R"({"afterMs": 0, "match": "dumpsys"})");
                }));
    const std::string outcome = playOutcome();
    EXPECT_EQ(outcome,
              "Retroid Pocket 5 can't be reached. Plug it in again or check its Wi-Fi connection, then try again. Vantle "
              "couldn't tell whether Demo Quest is still running on Retroid Pocket 5.");
    EXPECT_EQ(manager_->state(), SessionState::failed(outcome));
    EXPECT_FALSE(manager_->hasArmedSession());
    EXPECT_TRUE(database_->sessions(game_.id).empty());
}

// A recovering driver: the watcher is armed with RetroArch's task and process on the handheld's own
// screen before anything is recorded; a watcher that cannot be armed unwinds the launch.
TEST_F(PlayFailures, TheRecoveryIsArmedWithTheObservedTaskOrTheLaunchUnwinds) {
    auto driver = std::make_shared<LightDriver>();
    makeManager(driver);
    ASSERT_EQ(playOutcome(), "");
    const auto tasks = state("/tasks");
    std::string expected;
    for (const auto& task : tasks) {
        if (task.value("package", "") == retroArchPackage) {
            expected = std::string("arm ") + activity + " " + std::to_string(task.value("taskId", 0)) + " " +
                       std::to_string(task.value("pid", 0));
            EXPECT_EQ(task.value("display", -1), 0);
        }
    }
    const auto calls = driver->calls();
    const auto arm = std::find(calls.begin(), calls.end(), expected);
    ASSERT_NE(arm, calls.end()) << expected;
    EXPECT_EQ(*(arm + 1), "darken");
    // With recovery the stream shows the handheld's own screen, which stays lit until the launch darkens it.
    const auto start = std::find_if(calls.begin(), calls.end(), [](const std::string& c) { return c.starts_with("start "); });
    ASSERT_NE(start, calls.end());
    EXPECT_EQ(*start, std::string("start ") + simSerial + " size=- resume=" + activity + " on");
    manager_->emergencyStop();
    manager_->states().drain();

    driver->failArming = true;
    const std::string outcome = playOutcome();
    EXPECT_NE(outcome.find("the watcher could not be armed"), std::string::npos) << outcome;
    EXPECT_EQ(manager_->state(), SessionState::failed(outcome));
    EXPECT_FALSE(manager_->hasArmedSession());
    EXPECT_FALSE(driver->isRunning());
    EXPECT_EQ(database_->sessions(game_.id).size(), 1u);  // the first, ended by the stop
}

// A game the library does not hold is refused before anything is copied, started or streamed.
TEST_F(PlayFailures, AGameWithoutAnIdIsRefusedBeforeAnythingStarts) {
    auto driver = std::make_shared<LightDriver>();
    makeManager(driver);
    game_.id.reset();
    const std::string outcome = playOutcome();
    EXPECT_EQ(outcome, "Preflight failed: game has no id \u2014 cannot record session");
    EXPECT_TRUE(driver->calls().empty());
    EXPECT_FALSE(retroArchRuns());
    EXPECT_FALSE(manager_->hasArmedSession());
    EXPECT_FALSE(fs::exists(backups_));
}

// An emergency stop while the stream start is still retrying its sockets (the server never sends
// its first byte) ends that start at once: no further attempt is made, the launch is halted and
// nothing of it is left.
TEST_F(PlayFailures, EmergencyStopEndsAStreamStartThatIsStillRetrying) {
    static constexpr auto retryPause = std::chrono::milliseconds(137);
    struct CountingSleeper final : Sleeper {
        std::atomic<int> retries{0};
        std::atomic<int> afterStop{0};
        std::atomic<bool> stopAsked{false};
        bool sleepFor(Duration duration, std::stop_token stop) override {
            if (duration == retryPause) {
                ++retries;
                if (stopAsked) ++afterStop;
            }
            return SystemSleeper::shared().sleepFor(duration, stop);
        }
    } sleeper;
    set("/faults/stream", R"({"noFirstByte": true})");
    NativeStreamManager::Options options;
    options.serverPath = std::getenv("VANTLE_SIM_SCRCPY_SERVER");
    options.sessionOptions.timings.connectTimeout = std::chrono::seconds(20);
    options.sessionOptions.timings.firstBytesTimeout = std::chrono::seconds(1);
    options.sessionOptions.timings.connectAttempts = 40;
    options.sessionOptions.timings.retryPause = retryPause;
    options.sessionOptions.sleeper = &sleeper;
    native_ = NativeStreamManager::create(adb_, preferences_, factory_, options);
    makeManager(native_);
    std::promise<std::string> outcome;
    testsupport::TestThread player([&] { outcome.set_value(playOutcome()); },
                                   [&] {
                                       sleeper.stopAsked = true;
                                       manager_->emergencyStop();
                                   });
    ASSERT_TRUE(eventually([&] { return sleeper.retries >= 2; }));
    sleeper.stopAsked = true;
    manager_->emergencyStop();
    const int retriedAfterStop = sleeper.afterStop;
    player.join();
    EXPECT_EQ(outcome.get_future().get(), CancellationError().what());
    // (One pause may already have begun as the stop was asked.)
    EXPECT_LE(retriedAfterStop, 1) << "the start went on retrying after the emergency stop";
    EXPECT_FALSE(manager_->hasArmedSession());
    EXPECT_EQ(manager_->state(), SessionState::idle());
    EXPECT_FALSE(retroArchRuns());
    EXPECT_FALSE(native_->isRunning());
    EXPECT_TRUE(forwards().empty());
    EXPECT_TRUE(database_->sessions(game_.id).empty());
}

// An emergency stop or a quit at each step of the launch: the launch stops at its next step and the
// stop or quit ends what it had started. Nothing runs, nothing stays armed, nothing is recorded as a
// session.
void stopDuringEachLaunchStep(PlayFailures& t, bool quit);

TEST_F(PlayFailures, EmergencyStopDuringEachLaunchStepUnwindsFully) { stopDuringEachLaunchStep(*this, false); }
TEST_F(PlayFailures, QuitDuringEachLaunchStepUnwindsFully) { stopDuringEachLaunchStep(*this, true); }

void stopDuringEachLaunchStep(PlayFailures& t, bool quit) { t.stopDuringEachStep(quit); }

void PlayFailures::stopDuringEachStep(bool quit) {
    struct Step {
        std::string name;
        std::function<bool(const std::string&)> matches;
        bool bound;  // the session context is bound when the step runs
    };
    const std::vector<Step> steps = {
        {"preflight", [](const std::string& c) { return c.starts_with("shell pm path"); }, false},
        {"protective copy", [](const std::string& c) { return c == "stats"; }, false},
        {"wake", [](const std::string& c) { return c.find("KEYCODE_WAKEUP") != std::string::npos; }, false},
        {"override", [](const std::string& c) { return c.starts_with("push ") && c.find("vantle") != std::string::npos; }, true},
        {"stream start", [](const std::string& c) { return c == "stream"; }, true},
        {"force-stop", [](const std::string& c) { return c.starts_with("shell am force-stop"); }, true},
        {"am start", [](const std::string& c) { return c.starts_with("startActivity"); }, true},
    };
    {
        for (const auto& step : steps) {
            SCOPED_TRACE(std::string(quit ? "quit during " : "emergency stop during ") + step.name);
            SetUp();
            if (IsSkipped() || HasFatalFailure()) return;
            std::atomic<bool> fired{false};
            std::jthread stopper;
            HookedADB::Hook hook = [&](const std::string& command) {
                if (fired || !step.matches(command)) return;
                fired = true;
                stopper = std::jthread([&] { quit ? manager_->requestQuit() : manager_->emergencyStop(); });
                // The step goes on once the stop has asked the launch to halt.
                eventually([&] { return manager_->launchHaltRequested(); });
            };
            auto driver = std::make_shared<LightDriver>();
            driver->onStart = [&] { hook("stream"); };
            makeManager(driver, std::make_shared<HookedADB>(adb_, hook));
            const std::string outcome = playOutcome();
            ASSERT_TRUE(fired);
            stopper.join();
            EXPECT_EQ(outcome, CancellationError().what());
            EXPECT_EQ(manager_->state(), SessionState::idle());
            EXPECT_FALSE(manager_->hasArmedSession());
            EXPECT_FALSE(retroArchRuns());
            EXPECT_FALSE(driver->isRunning());
            EXPECT_TRUE(database_->sessions(game_.id).empty());
            // The game is the session's only once it is recorded: nothing of it is recorded here.
            EXPECT_TRUE(eventKinds().empty());
            // The manager takes the next play.
            EXPECT_EQ(playOutcome(), "");
            EXPECT_EQ(manager_->state(), SessionState::streaming());
            TearDown();
        }
    }
}
