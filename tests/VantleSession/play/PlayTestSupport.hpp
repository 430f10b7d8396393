#pragma once

// The play road's tests: the simulated handheld with RetroArch installed, a game whose ROM, core,
// configuration (written by a real RetroArch) and save file lie on it, the library in a real SQLite
// file, and the real native stream driver showing the simulator's stream server in a game window
// double. The manager runs on a manual clock.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "NESGameRecords.hpp"
#include "RealRetroArch.hpp"
#include "RecordingPlayerSurface.hpp"
#include "SessionTestSupport.hpp"
#include "VantleLaunch/RetroArchAdapter.hpp"
#include "VantleNativeStream/NativeStreamManager.hpp"
#include "VantleStream/ScrcpyEncoderGate.hpp"
#include "VantleStream/StreamError.hpp"
#include "VantleSupport/Log.hpp"
#include "VantleSupport/Preferences.hpp"

namespace vantle::playtest {

using namespace vantle::sessiontest;
using testing::RecordingPlayerSurface;
using testing::RecordingSurfaceFactory;
namespace fs = std::filesystem;

inline constexpr const char* configPath = retroArchNESConfig;
inline constexpr const char* romPath = demoQuestROM;
inline constexpr const char* corePath = nestopiaCore;
inline constexpr const char* activity = retroArchNESActivity;

// Polls `condition` until it holds; the limit only ends a hung test.
bool eventually(const std::function<bool()>& condition, std::chrono::seconds limit = std::chrono::seconds(90));

// Sleeps of the exit wait (0.1 s) take a real millisecond and leave the manual clock alone, so
// that a play waiting for a quit never outruns the quit's own waits on the shared clock: the wait
// ends when the quit has ended, whatever the machine's speed. Every other sleep advances the clock.
class ExitWaitPacer final : public Sleeper {
public:
    explicit ExitWaitPacer(ManualClock& clock) : clock_(clock) {}
    bool sleepFor(Duration duration, std::stop_token stop) override {
        if (duration == std::chrono::milliseconds(100)) {
            ++exitWaitPauses;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            return !stop.stop_requested();
        }
        return clock_.sleepFor(duration, stop);
    }
    std::atomic<int> exitWaitPauses{0};

private:
    ManualClock& clock_;
};

// A sleeper that sleeps until it is stopped: the focus watchdog makes its first check and then
// waits for the session's end.
class UntilStopped final : public Sleeper {
public:
    bool sleepFor(Duration, std::stop_token stop) override {
        std::mutex m;
        std::condition_variable_any cv;
        std::unique_lock lock(m);
        cv.wait(lock, stop, [] { return false; });
        return false;
    }
};

// A stream driver double for what the engine decides on its own (phases, claims, unwinding, focus
// and the pause menu): it answers as told and records what it was asked, in order.
class LightDriver final : public StreamManaging {
public:
    std::atomic<bool> recovers{true};
    std::optional<std::int64_t> display;        // what start answers
    std::atomic<bool> paused{false};
    std::atomic<bool> frontsCore{true};
    std::atomic<bool> dieOnStart{false};        // the stream is not running once start returned
    std::atomic<bool> failArming{false};
    std::function<void()> onStart;              // runs inside start
    std::vector<std::string> calls() const {
        std::lock_guard lock(mutex_);
        return calls_;
    }
    int count(const std::string& call) const {
        const auto all = calls();
        return static_cast<int>(std::count(all.begin(), all.end(), call));
    }
    std::optional<PlayerSessionInfo> info() const {
        std::lock_guard lock(mutex_);
        return info_;
    }
    PauseMenuHandler pauseHandler() const {
        std::lock_guard lock(mutex_);
        return pauseHandler_;
    }
    SlotQueryHandler slotHandler() const {
        std::lock_guard lock(mutex_);
        return slotHandler_;
    }

    std::string verifyInstallation() override { return "4.1"; }
    using StreamManaging::start;
    std::optional<std::int64_t> start(const std::string& serial, StreamProfile, InputMode,
                                      const std::optional<std::string>&, const std::optional<std::string>& size,
                                      const std::optional<std::string>& component, const std::optional<IntentExtras>&,
                                      bool screenOff, std::stop_token) override {
        note("start " + serial + " size=" + size.value_or("-") + " resume=" + component.value_or("-") +
             (screenOff ? " off" : " on"));
        if (onStart) onStart();
        running_ = !dieOnStart;
        return display;
    }
    void stop() override {
        note("stop");
        running_ = false;
    }
    void setUnexpectedExitHandler(UnexpectedExitHandler) override { note("setUnexpectedExitHandler"); }
    bool isRunning() override { return running_; }
    bool supportsPhysicalDisconnectRecovery() override { return recovers; }
    void armPhysicalDisconnectRecovery(const std::string& component, std::int64_t task, std::int64_t pid) override {
        note("arm " + component + " " + std::to_string(task) + " " + std::to_string(pid));
        if (failArming) throw StreamError::serverStartFailed("the watcher could not be armed");
    }
    void darkenHandheldScreen() override { note("darken"); }
    void togglePauseMenu() override {}
    void setGamePaused(bool value) override { paused = value; }
    bool isGamePaused() override { return paused; }
    void setPauseMenuHandler(PauseMenuHandler handler) override {
        note("setPauseMenuHandler");
        std::lock_guard lock(mutex_);
        pauseHandler_ = std::move(handler);
    }
    void setSlotQueryHandler(SlotQueryHandler handler) override {
        std::lock_guard lock(mutex_);
        slotHandler_ = std::move(handler);
    }
    void setSessionInfo(const PlayerSessionInfo& info) override {
        std::lock_guard lock(mutex_);
        info_ = info;
    }
    void setDisplayFocusLost(bool lost) override { note(lost ? "focusLost true" : "focusLost false"); }
    bool frontCoreForCommand() override { return note("frontCore"), frontsCore.load(); }
    void recapturePausedFrame() override { note("recapture"); }
    void reportPauseActionResult(const PauseMenuAction& action, bool succeeded) override {
        std::lock_guard lock(mutex_);
        results_.emplace_back(action, succeeded);
    }
    // The answers the session engine gave to the pause menu's actions, in order.
    std::vector<std::pair<PauseMenuAction, bool>> results() const {
        std::lock_guard lock(mutex_);
        return results_;
    }
    void restorePauseOverlay() override { note("restorePauseOverlay"); }
    void setGameAspectRatio(std::optional<double> ratio) override {
        note("aspect " + (ratio ? std::to_string(*ratio) : std::string("-")));
    }

private:
    void note(std::string call) {
        std::lock_guard lock(mutex_);
        calls_.push_back(std::move(call));
    }
    mutable std::mutex mutex_;
    std::vector<std::string> calls_;
    std::atomic<bool> running_{false};
    std::optional<PlayerSessionInfo> info_;
    PauseMenuHandler pauseHandler_;
    SlotQueryHandler slotHandler_;
    std::vector<std::pair<PauseMenuAction, bool>> results_;
};

// The real adb service, whose clients call `hook` with a description of each command before it runs
// ("shell <line>", "stats", "pull <remote>", "push <remote>", "startActivity <component>", "key <name>").
class HookedADB final : public ADBServing {
public:
    using Hook = std::function<void(const std::string& command)>;
    HookedADB(std::shared_ptr<ADBServing> inner, Hook hook) : inner_(std::move(inner)), hook_(std::move(hook)) {}
    void pair(const std::string& h, int p, const std::string& c, std::stop_token s) override { inner_->pair(h, p, c, s); }
    std::string connect(const std::string& h, int p, std::stop_token s) override { return inner_->connect(h, p, s); }
    std::vector<ADBDeviceState> devices(std::stop_token s) override { return inner_->devices(s); }
    std::shared_ptr<ADBClientProtocol> client(const std::string& serial) override;

private:
    std::shared_ptr<ADBServing> inner_;
    Hook hook_;
};

// Every adb command line of the argv log joined by blanks.
std::vector<std::string> commandLines(const std::vector<nlohmann::json>& argv);

class PlayRoad : public SimulatedHandheld {
protected:
    void SetUp() override;
    void TearDown() override;

    // The manager over the given stream driver (the native one when none).
    void makeManager(std::shared_ptr<StreamManaging> driver = nullptr, std::shared_ptr<ADBServing> adb = nullptr);
    std::shared_ptr<NativeStreamManager> makeNativeDriver(std::shared_ptr<ADBServing> adb = nullptr);

    std::vector<SessionState::Kind> phases();
    // Quit Game chosen on the newest game window's pause sheet, as a person does: the game paused
    // again first (should the handheld's own pause button have resumed it meanwhile). False when the
    // sheet never took the choice.
    bool chooseQuitGameOnThePauseSheet();
    // Runs play and answers the text of what it threw; empty when it returned.
    std::string playOutcome();
    bool retroArchRuns();
    nlohmann::json device() { return state(""); }
    nlohmann::json forwards();
    std::vector<std::string> eventKinds();
    std::string sql(const std::string& query);
    // The log's lines so far.
    std::vector<std::string> logged() {
        std::lock_guard lock(logMutex_);
        return log_;
    }

    ManualClock clock_;
    ExitWaitPacer pacer_{clock_};
    UntilStopped watchdogSleeper_;
    TempDir data_;
    fs::path databaseFile_ = data_.path() / "vantle.sqlite";
    fs::path backups_ = data_.path() / "Backups";
    std::shared_ptr<VantleDatabase> database_;
    std::shared_ptr<DatabaseSessionStore> store_;
    std::shared_ptr<RecordingSurfaceFactory> factory_;
    InMemoryPreferences preferences_;
    std::shared_ptr<StreamManaging> driver_;
    std::shared_ptr<NativeStreamManager> native_;
    std::unique_ptr<SessionManager> manager_;
    Device device_;
    LaunchRecipe recipe_;
    Game game_;
    std::string config_;      // the configuration on the handheld
    std::string savePath_;    // the game's save file on the handheld
    std::string saveBytes_;
    std::mutex logMutex_;
    std::vector<std::string> log_;
};

}  // namespace vantle::playtest
