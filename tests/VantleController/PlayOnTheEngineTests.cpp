// The coordinator over the session engine's own roads and the simulated handheld, while the user
// acts: the application going away while a Play still prepares, and a quit of a session whose
// stream failed.

#include <gtest/gtest.h>

#include <QCoreApplication>

#include <atomic>
#include <chrono>
#include <fstream>
#include <future>
#include <mutex>
#include <thread>

#include "CoordinatorTestSupport.hpp"
#include "EventLoopWait.hpp"
#include "NESGameRecords.hpp"
#include "SessionTestSupport.hpp"
#include "VantleController/EngineSessionRoads.hpp"
#include "VantleController/SessionCoordinator.hpp"
#include "VantleNativeStream/NativeStreamManager.hpp"
#include "VantleStream/StreamError.hpp"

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
        coordinator_.reset();
    }

    // A fresh coordinator over a fresh data folder, its library holding the handheld and the game;
    // its stream driver is the recording one, or the built-in one over a main thread that never
    // turns (`stillWindows`).
    void makeCoordinator(std::shared_ptr<StillWindows> stillWindows = nullptr) {
        data_.emplace();
        dataEnv_.reset();
        dataEnv_.emplace("VANTLE_DATA_DIR", (data_->path() / "Vantle").string());
        CoordinatorServices services;
        services.locateADB = controllertest::adbFromOverrideOnly;
        stream_ = std::make_shared<RecordingStream>();
        services.makeStreamDriver = [this, stillWindows](const StreamDriverRequest& request) -> std::shared_ptr<StreamManaging> {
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

    std::optional<GatedADB> gate_;
    std::optional<TempDir> data_;
    std::optional<ScopedEnv> dataEnv_, adbEnv_, driverEnv_;
    std::shared_ptr<RecordingStream> stream_;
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

}  // namespace
}  // namespace vantle
