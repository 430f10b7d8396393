// The coordinator over the session engine's own roads and the simulated handheld, while the user
// acts: the application going away while a Play still prepares, and a quit of a session whose
// stream failed.

#include <gtest/gtest.h>

#include <QCoreApplication>

#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <future>
#include <mutex>
#include <thread>

#include "CoordinatorTestSupport.hpp"
#include "EventLoopWait.hpp"
#include "NESGameRecords.hpp"
#include "RecordingPlayerSurface.hpp"
#include "SessionTestSupport.hpp"
#include "VantleController/EngineSessionRoads.hpp"
#include "VantleController/SessionCoordinator.hpp"
#include "VantleController/SetupIssue.hpp"
#include "VantleNativeStream/NativeStreamManager.hpp"
#include "VantleStream/StreamError.hpp"
#include "../support/InOwnProcess.hpp"
#include "../support/LogCapture.hpp"
#include "VantleADB/ProcessRunner.hpp"
#include "VantleNativeStream/PhysicalDisconnectWatcher.hpp"
#include "VantleNativeStream/StreamServerFile.hpp"

namespace vantle {
namespace {

namespace fs = std::filesystem;
using controllertest::ScopedEnv;
using controllertest::waitFor;
using sessiontest::readFile;
using sessiontest::SimulatedHandheld;
using testsupport::TempDir;

constexpr const char* savePath = "/storage/emulated/0/RetroArch/saves/Demo Quest.srm";

// A stream driver that records its starts and stops and runs from its start to its stop.
class RecordingStream final : public StreamManaging {
public:
    std::vector<std::string> calls() const {
        std::lock_guard lock(mutex_);
        return calls_;
    }
    std::string verifyInstallation() override { return "4.1"; }
    using StreamManaging::start;
    std::optional<std::int64_t> start(const std::string& serial, StreamProfile, InputMode,
                                      const std::optional<std::string>&, const std::optional<std::string>&,
                                      const std::optional<std::string>&, const std::optional<IntentExtras>&, bool,
                                      std::stop_token) override {
        note("start " + serial);
        running_ = true;
        return std::nullopt;
    }
    void stop() override {
        note("stop");
        running_ = false;
    }
    void setUnexpectedExitHandler(UnexpectedExitHandler handler) override {
        std::lock_guard lock(mutex_);
        exitHandler_ = std::move(handler);
    }
    // The stream ends on its own, as a server that died or a cut cable ends it.
    void endOnItsOwn(const StreamError& error) {
        UnexpectedExitHandler handler;
        {
            std::lock_guard lock(mutex_);
            handler = exitHandler_;
        }
        running_ = false;
        if (handler) handler(error);
    }
    bool isRunning() override { return running_; }
    bool supportsPhysicalDisconnectRecovery() override { return recovers; }
    std::atomic<bool> recovers{true};
    void togglePauseMenu() override {}
    void setGamePaused(bool) override {}
    void setPauseMenuHandler(PauseMenuHandler) override {}

private:
    void note(std::string call) {
        std::lock_guard lock(mutex_);
        calls_.push_back(std::move(call));
    }
    mutable std::mutex mutex_;
    std::vector<std::string> calls_;
    std::atomic<bool> running_{false};
    UnexpectedExitHandler exitHandler_;
};

// The application's main thread once its event loop has ended: what is handed to it waits and
// never runs. The test lets go of it at the end.
class StillMainThread final : public MainThreadScheduler {
public:
    struct Timer final : Pending {
        void cancel() override {}
    };
    std::shared_ptr<Pending> after(Duration, std::function<void()>) override { return std::make_shared<Timer>(); }
    void post(std::function<void()> task) override {
        std::lock_guard lock(mutex_);
        waiting_.push_back(std::move(task));
    }
    std::size_t waiting() const {
        std::lock_guard lock(mutex_);
        return waiting_.size();
    }
    // Destroys what waits, unrun.
    void letGo() {
        std::vector<std::function<void()>> gone;
        std::lock_guard lock(mutex_);
        gone.swap(waiting_);
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::function<void()>> waiting_;
};

// Game windows made on that main thread (none ever is).
class StillWindows final : public PlayerSurfaceFactory {
public:
    std::unique_ptr<PlayerSurface> create(const std::string&, PlayerChromeLayout::Size, Preferences&) override {
        ADD_FAILURE() << "a game window was made on a main thread that does not turn";
        return nullptr;
    }
    std::shared_ptr<MainThreadScheduler> mainThread() override { return main; }
    std::shared_ptr<StillMainThread> main = std::make_shared<StillMainThread>();
};

// The simulator's adb behind a gate: the `nth` adb call whose command line holds `pattern` waits,
// once it has said so, until the test opens the gate.
class GatedADB {
public:
    explicit GatedADB(const fs::path& folder, const std::string& realADB) : folder_(folder) {
        fs::create_directories(folder_);
        path_ = folder_ / "adb";
        std::ofstream script(path_);
        const std::string dir = folder_.string();
        script << "#!/bin/sh\n"
                  "gate='" << dir << "'\n"
                  "if [ -f \"$gate/pattern\" ]; then\n"
                  "  case \"$*\" in *\"$(cat \"$gate/pattern\")\"*)\n"
                  "    n=$(( $(cat \"$gate/count\" 2>/dev/null || echo 0) + 1 )); echo $n > \"$gate/count\"\n"
                  "    if [ \"$n\" = \"$(cat \"$gate/nth\")\" ]; then\n"
                  "      : > \"$gate/reached\"\n"
                  "      while [ ! -e \"$gate/open\" ]; do sleep 0.05; done\n"
                  "    fi;;\n"
                  "  esac\n"
                  "fi\n"
                  "exec '" << realADB << "' \"$@\"\n";
        script.close();
        fs::permissions(path_, fs::perms::owner_all);
    }
    const fs::path& path() const { return path_; }
    void arm(const std::string& pattern, int nth) {
        for (const char* name : {"count", "reached", "open"}) fs::remove(folder_ / name);
        testsupport::writeFile(folder_ / "nth", std::to_string(nth));
        testsupport::writeFile(folder_ / "pattern", pattern);
    }
    void disarm() { fs::remove(folder_ / "pattern"); }
    bool reached() const { return fs::exists(folder_ / "reached"); }
    void open() { testsupport::writeFile(folder_ / "open", ""); }

private:
    fs::path folder_;
    fs::path path_;
};

// adb's commands as the application runs them, with a short limit for those that hold `pattern`: a
// step the handheld leaves unanswered runs out of time as it would at its usual limit, sooner. The
// limit counts from the command's start, so it must also cover the gate's own shell getting to its
// hold (several seconds on a loaded machine); the hold itself lasts until the test opens it.
constexpr double shortLimitSeconds = 4.0;
class ShortLimitRunner final : public CommandRunning {
public:
    ShortLimitRunner(std::string pattern, double seconds) : pattern_(std::move(pattern)), seconds_(seconds) {}
    CommandResult run(const std::string& executablePath, const std::vector<std::string>& arguments,
                      double timeoutSeconds, const RunOptions& options) override {
        for (const auto& argument : arguments) {
            if (argument.find(pattern_) != std::string::npos) timeoutSeconds = seconds_;
        }
        return real_.run(executablePath, arguments, timeoutSeconds, options);
    }

private:
    std::string pattern_;
    double seconds_;
    ProcessRunner real_;
};

class PlayOnTheEngine : public SimulatedHandheld {
protected:
    void SetUp() override {
        SimulatedHandheld::SetUp();
        if (HasFatalFailure()) return;
        putDemoQuest(
            "savefile_directory = \"/storage/emulated/0/RetroArch/saves\"\n"
            "savestate_directory = \"/storage/emulated/0/RetroArch/states\"\n"
            "savefiles_in_content_dir = \"false\"\nsavestates_in_content_dir = \"false\"\n"
            "sort_savefiles_enable = \"false\"\nsort_savestates_enable = \"false\"\n"
            "network_cmd_enable = \"false\"\nnetwork_cmd_port = \"55355\"\n");
        put(savePath, std::string(2048, '\x5a'));
        gate_.emplace(home_.path() / "gate", adbPath_);
        adbEnv_.emplace("VANTLE_ADB_PATH", gate_->path().string());
        driverEnv_.emplace("VANTLE_STREAM_DRIVER", std::nullopt);
    }
    void TearDown() override {
        if (gate_) gate_->open();
        if (coordinator_ && native_ && coordinator_->sessionManager()) coordinator_->sessionManager()->emergencyStop();
        coordinator_.reset();
        if (native_) native_->stop();
        native_.reset();
        if (windows_) windows_->main->shutdown();
    }

    // A fresh coordinator over a fresh data folder, its library holding the handheld and the game;
    // its stream driver is the recording one, or the built-in one over a main thread that never
    // turns (`stillWindows`), or the built-in one showing the simulator's stream server in game
    // windows of the stream suite's double (`windows`).
    void makeCoordinator(std::shared_ptr<StillWindows> stillWindows = nullptr,
                         std::shared_ptr<testing::RecordingSurfaceFactory> windows = nullptr) {
        data_.emplace();
        dataEnv_.reset();
        dataEnv_.emplace("VANTLE_DATA_DIR", (data_->path() / "Vantle").string());
        CoordinatorServices services;
        services.locateADB = controllertest::adbFromOverrideOnly;
        services.adbRunner = adbRunner_;
        stream_ = std::make_shared<RecordingStream>();
        services.makeStreamDriver = [this, stillWindows, windows](const StreamDriverRequest& request) -> std::shared_ptr<StreamManaging> {
            if (windows) {
                NativeStreamManager::Options options;
                options.serverPath = std::getenv("VANTLE_SIM_SCRCPY_SERVER");
                // The server's start-up time is the machine's: a busy one gets as long as it needs.
                options.sessionOptions.timings.connectTimeout = std::chrono::seconds(20);
                options.sessionOptions.timings.firstBytesTimeout = std::chrono::seconds(20);
                options.sessionOptions.timings.connectAttempts = 240;
                options.gamepadVerdicts = request.gamepadVerdicts;
                native_ = NativeStreamManager::create(request.adb, streamPreferences_, windows, options);
                return native_;
            }
            if (!stillWindows) return stream_;
            NativeStreamManager::Options options;
            options.serverPath = (home_.path() / "scrcpy-server").string();
            testsupport::writeFile(*options.serverPath, "server");
            return NativeStreamManager::create(request.adb, streamPreferences_, stillWindows, options);
        };
        services.makeRoads = [](const std::shared_ptr<SessionManager>& engine) {
            return std::make_shared<EngineSessionRoads>(engine);
        };
        coordinator_ = std::make_unique<SessionCoordinator>(std::make_shared<InMemoryPreferences>(), services);
        auto database = coordinator_->ensureStore();
        const auto records = sessiontest::storeDemoQuest(*database, sessiontest::simSerial, "RP5");
        game_ = records.game;
        device_ = records.device;
        coordinator_->setDevices(database->devices());
        coordinator_->setGames(database->games());
        coordinator_->setADBStates({{sessiontest::simSerial, ADBDeviceStatus::device}});
        coordinator_->ensureSession();
    }

    bool retroArchRuns() { return client_->pidof(sessiontest::retroArchPackage).has_value(); }

    bool retroArchStarted() {
        for (const auto& call : adbCommands()) {
            if (call.dump().find("am start") != std::string::npos && call.dump().find("retroarch") != std::string::npos)
                return true;
        }
        return false;
    }

    // Whether the emulator was started, and then forced to stop, among the adb calls.
    std::pair<bool, bool> startedThenForced() {
        bool started = false;
        bool forced = false;
        for (const auto& call : adbCommands()) {
            const std::string line = call.dump();
            if (line.find("am start") != std::string::npos && line.find("retroarch") != std::string::npos) started = true;
            else if (started && line.find("force-stop") != std::string::npos) forced = true;
        }
        return {started, forced};
    }

    std::optional<GatedADB> gate_;
    std::shared_ptr<CommandRunning> adbRunner_;
    std::optional<TempDir> data_;
    std::optional<ScopedEnv> dataEnv_, adbEnv_, driverEnv_;
    std::shared_ptr<RecordingStream> stream_;
    std::shared_ptr<NativeStreamManager> native_;
    std::shared_ptr<testing::RecordingSurfaceFactory> windows_;
    InMemoryPreferences streamPreferences_;
    std::unique_ptr<SessionCoordinator> coordinator_;
    Game game_;
    Device device_;
};

// The application goes away (its coordinator with it) while a Play is still at a step before
// anything is armed (or, at the wake, once it has bound its session and may have pushed its
// override, before any stream or launch; or while the game window waits to be made on a main
// thread that no longer turns, as Ctrl+Q leaves it): the play stops at its next step, or gives up
// the wait, instead of going on to a stream start that needs the main thread, which is busy ending
// the coordinator. Nothing streams, nothing is launched, the saves and the handheld are as they were.
TEST_F(PlayOnTheEngine, QuittingTheApplicationAtEachStepBeforeThePlayArmsStopsIt) {
    struct Step {
        const char* name;
        std::string pattern;  // a command line of the step (none: the game window's creation)
        int nth;              // which one of the commands holding it
        bool mayBeArmed = false;  // the play binds its session while this step's command travels
    };
    const Step steps[] = {
        {"the running-game probe", "dumpsys activity activities", 1},
        {"preflight", "pm path", 1},
        {"the running-emulator check", "dumpsys activity activities", 2},
        {"the protective save copy", "Demo Quest.srm", 1},
        {"the wake", "KEYCODE_WAKEUP", 1, true},
        {"the game window's creation", "", 0, true},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        const bool windowStep = step.pattern.empty();
        const auto windows = windowStep ? std::make_shared<StillWindows>() : nullptr;
        makeCoordinator(windows);
        adbCommands();
        if (!windowStep) gate_->arm(step.pattern, step.nth);
        coordinator_->play(game_);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        const auto there = [&] { return windowStep ? windows->main->waiting() > 0 : gate_->reached(); };
        while (!there() && std::chrono::steady_clock::now() < deadline) {
            QCoreApplication::processEvents();
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        ASSERT_TRUE(there()) << "the play never reached the step";
        if (!step.mayBeArmed) {
            EXPECT_FALSE(coordinator_->sessionManager()->hasArmedSession());
        }
        // The step's command finishes once the coordinator is going; the play must not go on.
        std::thread opener([&] {
            if (windowStep) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            gate_->open();
        });
        // The coordinator's end, bounded: the limit only ends a hang, after which the main thread's
        // waiting tasks are let go so that the test can end.
        auto ended = std::async(std::launch::async, [&] { coordinator_.reset(); });
        const bool hung = ended.wait_for(std::chrono::seconds(120)) != std::future_status::ready;
        if (windows) windows->main->letGo();
        ended.wait();
        opener.join();
        gate_->disarm();
        EXPECT_FALSE(hung) << "the application's end waited for the main thread";
        if (!windowStep) {
            ASSERT_TRUE(stream_);
            EXPECT_TRUE(stream_->calls().empty()) << stream_->calls().front();
        }
        EXPECT_FALSE(retroArchStarted());
        EXPECT_FALSE(retroArchRuns());
        EXPECT_EQ(readFile(local(savePath)), std::string(2048, '\x5a'));
    }
}

// A stream that failed while the game played leaves the session failed and the game running on the
// handheld; a quit asked for through the continuity controls then says what it does (asks the
// emulator to close) and does just that: when RetroArch does not take the quit command, it still
// runs afterwards and nothing forced it.
TEST_F(PlayOnTheEngine, AQuitAfterTheStreamFailedAsksTheEmulatorToCloseAndForcesNothing) {
    gate_->disarm();
    makeCoordinator();
    auto& c = *coordinator_;
    c.play(game_);
    ASSERT_TRUE(waitFor([&] { return c.state() == SessionState::streaming() && c.playInFlight() == 0; }, 120000));
    ASSERT_TRUE(retroArchRuns());
    // The stream ends while the handheld still answers: the session stays for a reattach.
    stream_->recovers = false;
    stream_->endOnItsOwn(StreamError::exitedUnexpectedly(1, "server died"));
    ASSERT_TRUE(waitFor([&] { return c.state().isFailed(); }, 120000));
    ASSERT_TRUE(c.hasArmedSession());
    ASSERT_TRUE(retroArchRuns());

    // RetroArch takes no quit command now.
    set("/retroarch", R"({"quitPresses": 1000})");
    adbCommands();
    c.requestContinuity(ContinuityCommand::quitSession, *device_.id);
    ASSERT_TRUE(c.continuityReceipt());
    EXPECT_TRUE(c.continuityReceipt()->accepted);
    EXPECT_EQ(c.continuityReceipt()->message,
              "Quit requested. The stream already failed, so this asks the emulator on the handheld to close. It does "
              "not move the game.");
    ASSERT_TRUE(waitFor([&] { return c.state() == SessionState::exiting(); }, 30000));
    ASSERT_TRUE(waitFor([&] { return c.state().isFailed(); }, 120000));
    EXPECT_TRUE(retroArchRuns()) << "the quit forced the emulator";
    bool forced = false;
    for (const auto& call : adbCommands()) forced = forced || call.dump().find("force-stop") != std::string::npos;
    EXPECT_FALSE(forced);
}

// Without the decoding library a game already running on the handheld is not taken into a stream
// that could show nothing: a pickup (the road the pause menu's "Resume here" takes too) and a
// reattach after a drop are refused before they ask anything of the handheld, with the library
// and its package named, the setup issue raised and the game left running where it is.
TEST_F(PlayOnTheEngine, WithoutTheDecodingLibraryAPickupAndAReattachAreRefusedAndTouchNothing) {
    if (!std::getenv("VANTLE_TEST_SONAME_LIBAVCODEC")) {
        EXPECT_TRUE(testsupport::passesInOwnProcess({{"VANTLE_TEST_SONAME_LIBAVCODEC", "libavcodec-vantle-absent.so.59"}}))
            << "the test failed without the library";
        return;
    }
    gate_->disarm();
    makeCoordinator();
    auto& c = *coordinator_;
    const std::string refusal =
        "Can't show the game here: libavcodec-vantle-absent.so.59 isn't installed, and Vantle shows games with it. "
        "Install libavcodec-vantle-absent59, then restart Vantle. The game goes on on the handheld.";
    const auto pictureIssue = [&] {
        for (const auto& issue : c.issues())
            if (issue.kind == SetupIssue::Kind::pictureLibraryMissing) return true;
        return false;
    };
    // What changes a handheld (a start, a stop, a push, a forward, a key) among the adb calls.
    const auto changes = [&] {
        std::vector<std::string> out;
        for (const auto& call : adbCommands()) {
            const std::string line = call.dump();
            for (const char* word : {"am start", "force-stop", "\"push\"", "\"forward\"", "input keyevent", "app_process"})
                if (line.find(word) != std::string::npos) out.push_back(line);
        }
        return out;
    };

    // Demo Quest runs on the handheld's own screen, and the coordinator has seen it.
    client_->startActivity(sessiontest::retroArchNESActivity,
                           {{"ROM", sessiontest::demoQuestROM}, {"LIBRETRO", sessiontest::nestopiaCore}}, std::nullopt, true);
    ASSERT_TRUE(retroArchRuns());
    bool probed = false;
    c.probeRunningGames([&] { probed = true; });
    ASSERT_TRUE(waitFor([&] { return probed; }));
    ASSERT_EQ(c.runningGameObservations().count(*device_.id), 1u);
    adbCommands();
    std::optional<std::optional<std::string>> answer;
    c.playExistingGameOnMac(*device_.id, [&](const std::optional<std::string>& failure) { answer = failure; });
    ASSERT_TRUE(waitFor([&] { return answer.has_value(); }, 120000));
    EXPECT_EQ(*answer, refusal);
    EXPECT_EQ(c.errorMessage(), refusal);
    EXPECT_TRUE(stream_->calls().empty()) << stream_->calls().front();
    EXPECT_EQ(changes(), std::vector<std::string>());
    EXPECT_TRUE(retroArchRuns());
    EXPECT_FALSE(c.hasArmedSession());
    ASSERT_TRUE(waitFor([&] { return pictureIssue(); }));

    // A session streams (started on the engine itself: the coordinator's Play would refuse), and
    // its stream drops while the handheld still answers.
    client_->shell("am force-stop com.retroarch.aarch64");
    ASSERT_TRUE(waitFor([&] { return !retroArchRuns(); }));
    c.sessionManager()->play(game_);
    ASSERT_TRUE(waitFor([&] { return c.state() == SessionState::streaming(); }, 120000));
    stream_->recovers = false;
    stream_->endOnItsOwn(StreamError::exitedUnexpectedly(1, "server died"));
    ASSERT_TRUE(waitFor([&] { return c.state().isFailed() && c.hasArmedSession(); }, 120000));
    const auto startsBefore = stream_->calls().size();
    adbCommands();
    c.reattach();
    ASSERT_TRUE(waitFor([&] { return c.errorMessage() == refusal; }, 120000)) << c.errorMessage().value_or("");
    EXPECT_EQ(stream_->calls().size(), startsBefore) << stream_->calls().back();
    EXPECT_TRUE(adbCommands().empty()) << "the handheld was asked something";
    EXPECT_TRUE(c.state().isFailed());
    EXPECT_TRUE(c.hasArmedSession()) << "the session stays for a reattach once the library is there";
    EXPECT_TRUE(retroArchRuns());
}

// A Play whose handheld answers none of its reachability probes in time is refused with nothing sent
// to the handheld; one whose handheld is unplugged while its stream starts (its server's launch
// command cut off as the server is judged on the gamepad, or before) fails with nothing launched.
// Either names the handheld as the person knows it, never by its serial or in adb's words.
TEST_F(PlayOnTheEngine, APlayRefusedForAHandheldThatDoesNotAnswerOrIsUnpluggedNamesItByItsName) {
    gate_->disarm();
    struct Case {
        const char* what;
        std::vector<std::pair<std::string, std::string>> faults;
        std::string said;
    };
    const Case cases[] = {
        {"no answer in time",
         {{"/faults/lateGetState",
           R"({"delayMs": 6500, "times": )" + std::to_string(ADBClientProtocol::reachabilityProbes) + "}"}},
         "Retroid Pocket 5 didn't answer in time. Nothing was launched \u2014 try Play again."},
        // Found off, the screen keeps the server's controller half a second longer before it reads.
        {"unplugged while its stream starts",
         {{"/screenOn", "false"}, {"/faults/vanish", R"({"afterMs": 1000, "match": "app_process"})"}},
         "Retroid Pocket 5 can't be reached. Plug it in again or check its Wi-Fi connection, then try again."},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.what);
        coordinator_.reset();
        if (native_) native_->stop();
        native_.reset();
        windows_ = std::make_shared<testing::RecordingSurfaceFactory>();
        makeCoordinator(nullptr, windows_);
        auto& c = *coordinator_;
        for (const auto& [pointer, value] : each.faults) set(pointer, value);
        adbCommands();
        c.play(game_);
        ASSERT_TRUE(waitFor([&] { return c.state().isFailed() && c.playInFlight() == 0; }, 120000))
            << c.errorMessage().value_or("") << " / " << describe(c.state());
        const std::string said = c.errorMessage().value_or("");
        EXPECT_EQ(said, each.said);
        EXPECT_EQ(said.find(sessiontest::simSerial), std::string::npos) << "named by its serial: " << said;
        EXPECT_FALSE(retroArchStarted());
        EXPECT_FALSE(c.hasArmedSession());
    }
}

// A step of the launch that the handheld leaves unanswered until its time runs out (here the push of
// the disconnect watcher, once the game is in front on the handheld) is told in the person's words:
// what was being done, that the handheld and the game were left as they are, what to try. The raw
// adb text goes to the log only; the game goes on on the handheld, nothing forced it to stop.
TEST_F(PlayOnTheEngine, ALaunchStepThatRunsOutOfTimeIsSaidInThePersonsWordsAndLeavesTheGameAsItIs) {
    windows_ = std::make_shared<testing::RecordingSurfaceFactory>();
    adbRunner_ = std::make_shared<ShortLimitRunner>(PhysicalDisconnectWatcher::handheldScriptPath, shortLimitSeconds);
    makeCoordinator(nullptr, windows_);
    auto& c = *coordinator_;
    testsupport::LogCapture log;
    gate_->arm(PhysicalDisconnectWatcher::handheldScriptPath, 1);
    adbCommands();
    c.play(game_);
    ASSERT_TRUE(waitFor([&] { return c.state().isFailed() && c.playInFlight() == 0; }, 120000))
        << c.errorMessage().value_or("") << " / " << describe(c.state());
    EXPECT_TRUE(gate_->reached());
    const std::string said =
        "Couldn't start Demo Quest on the PC: the handheld didn't answer in time. Vantle left the handheld and the "
        "game as they are. Check the handheld's cable or Wi-Fi connection, then try again.";
    EXPECT_EQ(c.errorMessage(), said);
    EXPECT_EQ(describe(c.state()), describe(SessionState::failed(said)));
    EXPECT_EQ(c.menuStatusLine(), "Session failed: " + said);
    const auto lines = log.lines();
    const std::string raw =
        std::string("push ") + PhysicalDisconnectWatcher::handheldScriptPath + " timed out after 4.0s";
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const std::string& line) {
        return line.find("play of Demo Quest failed") != std::string::npos && line.find(raw) != std::string::npos;
    })) << ::testing::PrintToString(lines);
    EXPECT_TRUE(retroArchRuns()) << "the game was ended";
    const auto [started, forced] = startedThenForced();
    EXPECT_TRUE(started);
    EXPECT_FALSE(forced) << "the game was forced to stop after its start";
    EXPECT_FALSE(c.hasArmedSession());
}

// After a launch that failed the library window is told where the game is, once the failure is said:
// a step that ran out of time once the game was started (the push of the disconnect watcher) leaves
// it running on the handheld, which is said with the handheld's name and offered to be picked up or
// quit there; Quit on the handheld then closes it as a quit does, backs its save up on this PC and
// forces nothing. A step that ran out of time before anything was started (the protective save
// copy) leaves nothing running, and that is said too.
TEST_F(PlayOnTheEngine, AFailedLaunchSaysWhereItsGameIsAndAGameLeftRunningIsQuitThereWithItsSavesBackedUp) {
    using Where = SessionCoordinator::LaunchWhereabouts::Where;
    struct Case {
        const char* name;
        std::string step;  // a command line of the step that runs out of time
        std::string failure;  // how the failure's words begin
        Where where;
        std::string said;
    };
    const Case cases[] = {
        {"the game was started", PhysicalDisconnectWatcher::handheldScriptPath,
         "Couldn't start Demo Quest on the PC: the handheld didn't answer in time.", Where::running,
         "Demo Quest is still running on Retroid Pocket 5: play it on this PC, or quit it there with its saves "
         "backed up."},
        {"nothing was started", "Demo Quest.srm", "Couldn't look at the game's saves on the handheld before the launch.",
         Where::notRunning, "Demo Quest isn't running on Retroid Pocket 5."},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.name);
        coordinator_.reset();
        if (native_) native_->stop();
        native_.reset();
        client_->shell("am force-stop com.retroarch.aarch64");
        ASSERT_TRUE(waitFor([&] { return !retroArchRuns(); }));
        windows_ = std::make_shared<testing::RecordingSurfaceFactory>();
        adbRunner_ = std::make_shared<ShortLimitRunner>(each.step, shortLimitSeconds);
        makeCoordinator(nullptr, windows_);
        auto& c = *coordinator_;
        gate_->arm(each.step, 1);
        c.play(game_);
        ASSERT_TRUE(waitFor([&] { return c.state().isFailed() && c.playInFlight() == 0; }, 120000))
            << c.errorMessage().value_or("") << " / " << describe(c.state());
        EXPECT_TRUE(gate_->reached());
        const std::string failure = c.errorMessage().value_or("");
        EXPECT_EQ(failure.rfind(each.failure, 0), 0u) << failure;
        ASSERT_TRUE(waitFor([&] { return c.launchWhereabouts().has_value(); }, 60000));
        const auto where = *c.launchWhereabouts();
        EXPECT_EQ(where.text, each.said);
        EXPECT_EQ(where.where, each.where);
        EXPECT_EQ(where.gameID, *game_.id);
        EXPECT_EQ(where.deviceID, *device_.id);
        EXPECT_EQ(where.handheldName, "Retroid Pocket 5");
        EXPECT_EQ(c.errorMessage(), failure) << "the failure's own words were replaced";
        EXPECT_EQ(retroArchRuns(), each.where == Where::running);
        EXPECT_FALSE(c.hasArmedSession());
        if (each.where != Where::running) {
            EXPECT_EQ(c.runningGameObservations().count(*device_.id), 0u);
            continue;
        }
        // What the probe keeps for a pickup: the game on the handheld's own screen, its task and process.
        ASSERT_EQ(c.runningGameObservations().count(*device_.id), 1u);
        EXPECT_EQ(c.runningGameObservations().at(*device_.id).gameID, game_.id);

        // Quit on the handheld: the game is asked to close, its save is backed up, nothing is forced.
        gate_->disarm();
        adbCommands();
        std::optional<std::optional<std::string>> answer;
        c.setErrorMessage(std::nullopt);
        EXPECT_FALSE(c.launchWhereabouts()) << "where the game was outlived its failure";
        c.quitOnHandheld(*device_.id, [&](const std::optional<std::string>& failed) { answer = failed; });
        ASSERT_TRUE(waitFor([&] { return answer.has_value(); }, 120000));
        EXPECT_EQ(*answer, std::nullopt);
        ASSERT_TRUE(waitFor([&] { return c.state() == SessionState::idle() && !c.hasArmedSession(); }, 120000))
            << describe(c.state()) << " / " << c.errorMessage().value_or("");
        EXPECT_FALSE(retroArchRuns()) << "the game goes on on the handheld";
        bool forced = false;
        for (const auto& call : adbCommands()) forced = forced || call.dump().find("force-stop") != std::string::npos;
        EXPECT_FALSE(forced) << "the game was forced to stop";
        auto database = c.ensureStore();
        EXPECT_TRUE(database->openSessions().empty());
        std::optional<SaveBackup> copy;
        for (const auto& backup : database->backups(*game_.id)) {
            if (backup.sessionID && backup.remotePath == savePath) copy = backup;
        }
        ASSERT_TRUE(copy) << "no backup of the save after the quit";
        EXPECT_EQ(readFile(copy->localPath), std::string(2048, '\x5a'));
        EXPECT_EQ(c.errorMessage(), std::nullopt);
    }
}

// A pickup whose step the handheld leaves unanswered until its time runs out (here bringing the
// running game's activity to the front, once its saves are copied) is told in the person's words, as the session's failure and as the
// answer to the pickup; the game goes on on the handheld as it was.
TEST_F(PlayOnTheEngine, APickupStepThatRunsOutOfTimeIsSaidInThePersonsWordsAndTheGameGoesOn) {
    adbRunner_ = std::make_shared<ShortLimitRunner>("--activity-reorder-to-front", shortLimitSeconds);
    makeCoordinator();
    auto& c = *coordinator_;
    gate_->disarm();
    // Demo Quest runs on the handheld's own screen, started as RetroArch's launcher starts a game.
    client_->startActivity(sessiontest::retroArchNESActivity,
                           {{"ROM", sessiontest::demoQuestROM},
                            {"LIBRETRO", sessiontest::nestopiaCore},
                            {"CONFIGFILE", sessiontest::retroArchNESConfig}},
                           std::nullopt, true);
    ASSERT_TRUE(retroArchRuns());
    bool probed = false;
    c.probeRunningGames([&] { probed = true; });
    ASSERT_TRUE(waitFor([&] { return probed; }));
    ASSERT_EQ(c.runningGameObservations().count(*device_.id), 1u);
    const auto pid = client_->pidof(sessiontest::retroArchPackage);
    testsupport::LogCapture log;
    gate_->arm("--activity-reorder-to-front", 1);
    std::optional<std::optional<std::string>> answer;
    c.playExistingGameOnMac(*device_.id, [&](const std::optional<std::string>& failure) { answer = failure; });
    ASSERT_TRUE(waitFor([&] { return answer.has_value(); }, 120000));
    EXPECT_TRUE(gate_->reached());
    const std::string said =
        "Couldn't bring Demo Quest to the PC: the handheld didn't answer in time. The game goes on on the handheld "
        "as it was. Check the handheld's cable or Wi-Fi connection, then try again.";
    EXPECT_EQ(*answer, said);
    EXPECT_EQ(c.errorMessage(), said);
    ASSERT_TRUE(waitFor([&] { return c.state().isFailed(); }));
    EXPECT_EQ(describe(c.state()), describe(SessionState::failed(said)));
    const auto lines = log.lines();
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const std::string& line) {
        return line.find("pickup of Demo Quest failed") != std::string::npos &&
               line.find("timed out after 4.0s") != std::string::npos;
    })) << ::testing::PrintToString(lines);
    EXPECT_EQ(client_->pidof(sessiontest::retroArchPackage), pid) << "the game was ended or started anew";
    EXPECT_FALSE(c.hasArmedSession());
}

// A stream server file that this PC refuses (its SHA-256 is not the one recorded in the settings) is
// said as this PC's refusal, with the way out, never as the handheld's failure; nothing is pushed or
// started on the handheld.
TEST_F(PlayOnTheEngine, AServerFileThisPCRefusesIsSaidAsThePCsRefusal) {
    gate_->disarm();
    windows_ = std::make_shared<testing::RecordingSurfaceFactory>();
    streamPreferences_.setText(StreamServerFile::digestPreference, std::string(64, '0'));
    makeCoordinator(nullptr, windows_);
    auto& c = *coordinator_;
    adbCommands();
    c.play(game_);
    ASSERT_TRUE(waitFor([&] { return c.state().isFailed() && c.playInFlight() == 0; }, 120000))
        << c.errorMessage().value_or("") << " / " << describe(c.state());
    const std::string message = c.errorMessage().value_or("");
    const std::string head = "This PC refused the stream server file " +
                             std::string(std::getenv("VANTLE_SIM_SCRCPY_SERVER")) +
                             ": its SHA-256 is not the one recorded as vantle.stream.serverSHA256 in ";
    EXPECT_EQ(message.substr(0, head.size()), head) << message;
    EXPECT_NE(message.find("Nothing was sent to the handheld. If this is the file you checked"), std::string::npos)
        << message;
    EXPECT_EQ(message.find("on the handheld ("), std::string::npos) << message;
    EXPECT_EQ(describe(c.state()), describe(SessionState::failed(message)));
    for (const auto& call : adbCommands()) {
        const std::string line = call.dump();
        EXPECT_EQ(line.find("scrcpy-server"), std::string::npos) << line;
        EXPECT_EQ(line.find("am start"), std::string::npos) << line;
    }
    EXPECT_FALSE(retroArchRuns());
    EXPECT_FALSE(c.hasArmedSession());
}

// What one adb call of a play is for, from its command line as the simulator logged it.
std::string purposeOf(const nlohmann::json& call) {
    const std::string line = call.dump();
    const auto has = [&](const char* part) { return line.find(part) != std::string::npos; };
    const std::string verb = call.size() > 2 && call[0] == "-s" ? call[2].get<std::string>() : std::string();
    if (verb == "get-state") return "reachable?";
    if (verb == "push") return has("scrcpy-server") ? "push the stream server" : has(".cfg") ? "push the override" : line;
    if (verb == "pull") return has("retroarch.cfg") ? "read the configuration" : has(".srm") ? "copy the save" : line;
    if (verb == "forward") return "forward";
    if (verb != "shell") return line;
    if (has("app_process")) return "launch the stream server";
    if (has("pkill")) return "end stale stream servers";
    if (has("KEYCODE_WAKEUP")) return "wake";
    if (has("am force-stop")) return "force-stop and look";
    if (has("am start")) return "start the emulator";
    if (has("pm list packages")) return "the ROM, packages, emulator and core";
    if (has("dumpsys activity activities") && has("pidof")) return "look";
    if (has("dumpsys activity activities")) return "look for a running game";
    if (has("stat ") && has("/config/")) return "the configuration's override files";
    if (has("stat ") && has("Demo Quest")) return "the saves' stats";
    return line;
}

// The adb calls of one Play on PC, in the order they leave, as the simulator logs them: from the
// coordinator's look for a running game to the launch of the stream server each question waits
// for the one before it, and the reads that may travel together go in one shell call. The
// handheld's reachability is asked once; the look for the running emulator goes once the checks
// are over, before anything is copied; the stream server's file is pushed by the stream's start,
// after the stale servers are ended. Only the wake travels beside the others, while the override
// is written.
TEST_F(PlayOnTheEngine, ThePlayAsksTheHandheldInTheFewestRoundTripsItsOrderAllows) {
    gate_->disarm();
    windows_ = std::make_shared<testing::RecordingSurfaceFactory>();
    makeCoordinator(nullptr, windows_);
    auto& c = *coordinator_;
    adbCommands();
    c.play(game_);
    ASSERT_TRUE(waitFor([&] { return c.state() == SessionState::streaming() && c.playInFlight() == 0; }, 120000))
        << c.errorMessage().value_or("");
    std::vector<std::string> purposes;
    for (const auto& call : adbCommands()) purposes.push_back(purposeOf(call));

    const auto at = [&](const std::string& purpose) {
        return std::find(purposes.begin(), purposes.end(), purpose) - purposes.begin();
    };
    const auto launchAt = at("launch the stream server");
    ASSERT_LT(launchAt, std::ssize(purposes)) << ::testing::PrintToString(purposes);
    // The wake travels beside the others, once, after the protective copy.
    std::vector<std::string> inOrder;
    for (std::ptrdiff_t i = 0; i < launchAt; ++i) {
        if (purposes[i] != "wake") inOrder.push_back(purposes[i]);
    }
    const std::vector<std::string> before(purposes.begin(), purposes.begin() + launchAt);
    EXPECT_EQ(std::count(before.begin(), before.end(), "wake"), 1) << ::testing::PrintToString(purposes);
    EXPECT_GT(at("wake"), at("copy the save")) << ::testing::PrintToString(purposes);
    EXPECT_EQ(inOrder, (std::vector<std::string>{
                           "look for a running game",
                           "reachable?",
                           "the ROM, packages, emulator and core",
                           "read the configuration",
                           "the configuration's override files",
                           "look",
                           "the saves' stats",
                           "copy the save",
                           "push the override",
                           "end stale stream servers",
                           "push the stream server",
                           "forward",
                       }))
        << ::testing::PrintToString(purposes);
    // After the server's launch: the emulator force-stopped, started, and found running.
    const auto forceStop = at("force-stop and look");
    EXPECT_GT(forceStop, launchAt);
    EXPECT_GT(at("start the emulator"), forceStop);
    EXPECT_LT(at("start the emulator"), std::ssize(purposes));
    EXPECT_EQ(std::count(purposes.begin(), purposes.end(), "reachable?"), 1) << ::testing::PrintToString(purposes);
    EXPECT_EQ(c.errorMessage(), std::nullopt);
}

// A handheld that keeps /dev/uhid from the shell: its server ends with status 0 and says why on
// standard error only, half a second after the first picture when it found the screen off (its
// controller wakes it first). The Play streams on without the gamepad, says so once in the game
// window and starts the game once; the handheld is remembered with what the program knows of it,
// so that its next Play offers no gamepad at all and starts its server once.
TEST_F(PlayOnTheEngine, AHandheldThatRefusesTheGamepadPlaysOnWithoutItAndItsNextPlayStartsWithoutIt) {
    gate_->disarm();
    struct Case {
        const char* what;
        bool screenOff;
    };
    for (const auto& each : {Case{"the refusal as the gamepad is made", false},
                             Case{"the refusal half a second after the first picture", true}}) {
        SCOPED_TRACE(each.what);
        coordinator_.reset();
        if (native_) native_->stop();
        native_.reset();
        client_->shell("am force-stop com.retroarch.aarch64");
        control({"set", sessiontest::simDevice, "/uhid", "false"});
        windows_ = std::make_shared<testing::RecordingSurfaceFactory>();
        makeCoordinator(nullptr, windows_);
        auto& c = *coordinator_;
        testsupport::LogCapture log;
        for (int play = 1; play <= 2; ++play) {
            SCOPED_TRACE(play);
            control({"set", sessiontest::simDevice, "/screenOn", each.screenOff ? "false" : "true"});
            fs::remove(home_.path() / "devices" / sessiontest::simDevice / "control.bin");
            adbCommands();
            c.play(game_);
            ASSERT_TRUE(waitFor([&] { return c.state() == SessionState::streaming() && c.playInFlight() == 0; }, 120000))
                << c.errorMessage().value_or("") << " / " << describe(c.state());
            std::vector<std::string> purposes;
            for (const auto& call : adbCommands()) purposes.push_back(purposeOf(call));
            EXPECT_EQ(std::count(purposes.begin(), purposes.end(), "start the emulator"), 1)
                << ::testing::PrintToString(purposes);
            // The first Play's server ended of the gamepad and was started again without it; the
            // next Play's is started once, and never offered a virtual device.
            EXPECT_EQ(std::count(purposes.begin(), purposes.end(), "launch the stream server"), play == 1 ? 2 : 1)
                << ::testing::PrintToString(purposes);
            const std::string sent = readFile(home_.path() / "devices" / sessiontest::simDevice / "control.bin");
            EXPECT_EQ(std::count(sent.begin(), sent.end(), '\x0C'), play == 1 ? 1 : 0) << "UHID creates";
            EXPECT_EQ(c.gamepadVerdicts()->refused(sessiontest::simSerial), std::optional<bool>(true));
            // The stream goes on, its picture in the window, and the window says once how the keys
            // and controllers reach the game (RetroArch's keyboard binds) without the gamepad.
            const std::string notice = PlayerSessionModel::gameKeysNotice("RetroArch");
            std::optional<std::string> toast;
            EXPECT_TRUE(waitFor([&] {
                windows_->withNewest([&](testing::RecordingPlayerSurface& w) { toast = w.model().toast(); });
                return toast == std::optional<std::string>(notice);
            }, 60000)) << toast.value_or("no toast");
            std::shared_ptr<FramePresenter> presenter;
            ASSERT_TRUE(windows_->withNewest([&](testing::RecordingPlayerSurface& w) { presenter = w.presenter(); }));
            const auto shown = presenter->framesAccepted();
            EXPECT_TRUE(waitFor([&] { return presenter->framesAccepted() > shown + 5; }, 60000));
            const std::string said = "[stream] the game window says: " + notice + "\n";
            const auto lines = log.take();
            EXPECT_EQ(std::count(lines.begin(), lines.end(), said), 1) << ::testing::PrintToString(lines);
            EXPECT_EQ(c.state(), SessionState::streaming()) << "the stream ended";
            EXPECT_EQ(c.errorMessage(), std::nullopt);
            c.quit();
            ASSERT_TRUE(waitFor([&] { return c.state() == SessionState::idle() && !c.hasArmedSession(); }, 120000))
                << describe(c.state()) << " / " << c.errorMessage().value_or("");
        }
        control({"unset", sessiontest::simDevice, "/uhid"});
    }
}

// A quit while a slow handheld's stream server is still starting: no game was launched, so nothing
// on the handheld is asked to close (no key, no emulator command); the stream ends and the session
// with it.
TEST_F(PlayOnTheEngine, AQuitWhileTheStreamServerStartsSendsTheHandheldNothingToClose) {
    gate_->disarm();
    windows_ = std::make_shared<testing::RecordingSurfaceFactory>();
    makeCoordinator(nullptr, windows_);
    control({"set", sessiontest::simDevice, "/streamServerStartMs", "4000"});
    auto& c = *coordinator_;
    adbCommands();
    c.play(game_);
    std::vector<std::string> before;
    ASSERT_TRUE(waitFor([&] {
        for (const auto& call : adbCommands()) before.push_back(purposeOf(call));
        return std::count(before.begin(), before.end(), "launch the stream server") > 0;
    }, 120000)) << ::testing::PrintToString(before);
    c.quit();
    ASSERT_TRUE(waitFor([&] { return c.state() == SessionState::idle() && !c.hasArmedSession() && c.playInFlight() == 0; }, 120000))
        << describe(c.state()) << " / " << c.errorMessage().value_or("");
    std::vector<std::string> after;
    for (const auto& call : adbCommands()) after.push_back(purposeOf(call));
    for (const auto& purpose : after) {
        EXPECT_EQ(purpose.find("keyevent"), std::string::npos) << purpose;
        EXPECT_EQ(purpose.find("QUIT"), std::string::npos) << purpose;
        EXPECT_NE(purpose, "wake");
        EXPECT_NE(purpose, "start the emulator");
    }
    EXPECT_FALSE(retroArchStarted());
    EXPECT_FALSE(fs::exists(home_.path() / "devices" / sessiontest::simDevice / "control.bin"))
        << "a control message reached the handheld";
    control({"unset", sessiontest::simDevice, "/streamServerStartMs"});
}

// A quit that found the handheld silent, and the handheld back on a plain IP:port that the device
// link has not yet asked who it is (no mDNS name carries its serial). The address alone says
// nothing: another handheld may have it now. So the quit asks the new connection who it is at its
// next ask: another handheld there is asked that and nothing more, and the quit keeps waiting;
// the same handheld there takes the quit on at once, recorded as graceful with its save backed up.
TEST_F(PlayOnTheEngine, AQuitWaitingForASilentHandheldAsksANewPlainAddressWhoItIs) {
    gate_->disarm();
    makeCoordinator();
    auto& c = *coordinator_;
    c.play(game_);
    ASSERT_TRUE(waitFor([&] { return c.state() == SessionState::streaming() && c.playInFlight() == 0; }, 120000))
        << describe(c.state());
    const auto database = c.store();
    ASSERT_EQ(database->openSessions().size(), 1u);
    const auto sid = *database->openSessions().front().id;
    const auto row = [&]() -> std::optional<Session> {
        for (const auto& each : database->sessions(game_.id)) {
            if (each.id == sid) return each;
        }
        return std::nullopt;
    };
    const auto backupsBefore = database->backups(*game_.id).size();
    set("/hardwareSerial", std::string("\"") + sessiontest::simSerial + "\"");
    set("/faults/lateGetState", R"({"delayMs": 6500})");
    c.quit();
    ASSERT_TRUE(waitFor([&] { return c.state().awaitingHandheld; }, 120000)) << describe(c.state());

    // Another handheld comes up at the address first, and adb lists it.
    const std::string address = "127.0.0.7:5555";
    control({"add-device", "--id", "other", "--serial", address, "--transport", "tcp", "--json",
             R"({"hardwareSerial": "OTHER00042", "connected": true})"});
    adbCommands();
    c.setADBStates({{sessiontest::simSerial, ADBDeviceStatus::device}, {address, ADBDeviceStatus::device}});
    std::vector<std::string> toOther;
    const auto collect = [&] {
        for (const auto& call : adbCommands()) {
            const std::string line = call.dump();
            if (line.find("\"" + address + "\"") != std::string::npos) toOther.push_back(line);
        }
    };
    ASSERT_TRUE(waitFor([&] {
        collect();
        return !toOther.empty();
    }, 120000)) << "the new connection was never asked who it is";
    // A second ask of the quit finds it no better.
    ASSERT_TRUE(waitFor([&] {
        collect();
        return toOther.size() >= 2;
    }, 120000));
    for (const auto& line : toOther) EXPECT_NE(line.find("getprop ro.serialno"), std::string::npos) << line;
    EXPECT_TRUE(c.state().awaitingHandheld) << describe(c.state());
    EXPECT_TRUE(c.hasArmedSession());
    EXPECT_FALSE(row()->endedAt);

    // The other handheld goes; this one comes back at that address and answers.
    control({"remove-device", "other"});
    set("/serial", "\"" + address + "\"");
    set("/transport", "\"tcp\"");
    set("/connected", "true");
    set("/faults", "{}");
    c.setADBStates({{address, ADBDeviceStatus::device}});
    ASSERT_TRUE(waitFor([&] { return !c.hasArmedSession() && c.state() == SessionState::idle(); }, 120000))
        << describe(c.state());
    EXPECT_FALSE(c.hardwareSerialByADBSerial().contains(address)) << "the device link identified it first";
    const auto ended = row();
    ASSERT_TRUE(ended && ended->endedAt);
    EXPECT_EQ(ended->exitKind, SessionExitKind::graceful);
    EXPECT_FALSE(adb_->client(address)->pidof(sessiontest::retroArchPackage)) << "the game was not closed";
    ASSERT_EQ(database->backups(*game_.id).size(), backupsBefore + 1);
}

}  // namespace
}  // namespace vantle
