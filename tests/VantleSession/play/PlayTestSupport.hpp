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

#include "RealRetroArch.hpp"
#include "RecordingPlayerSurface.hpp"
#include "SessionTestSupport.hpp"
#include "VantleLaunch/RetroArchAdapter.hpp"
#include "VantleNativeStream/NativeStreamManager.hpp"
#include "VantleStream/ScrcpyEncoderGate.hpp"
#include "VantleSupport/Log.hpp"
#include "VantleSupport/Preferences.hpp"

namespace vantle::playtest {

using namespace vantle::sessiontest;
using testing::RecordingPlayerSurface;
using testing::RecordingSurfaceFactory;
namespace fs = std::filesystem;

inline constexpr const char* configPath = "/storage/emulated/0/Android/data/com.retroarch.aarch64/files/retroarch.cfg";
inline constexpr const char* romPath = "/storage/emulated/0/ROMs/NES/Demo Quest.nes";
inline constexpr const char* corePath = "/data/data/com.retroarch.aarch64/cores/nestopia_libretro_android.so";
inline constexpr const char* activity = "com.retroarch.aarch64/com.retroarch.browser.retroactivity.RetroActivityFuture";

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

// Every adb command line of the argv log joined by blanks.
std::vector<std::string> commandLines(const std::vector<nlohmann::json>& argv);

class PlayRoad : public SimulatedHandheld {
protected:
    void SetUp() override;
    void TearDown() override;

    // The manager over the given stream driver (the native one when none).
    void makeManager(std::shared_ptr<StreamManaging> driver = nullptr);
    std::shared_ptr<NativeStreamManager> makeNativeDriver(std::shared_ptr<ADBServing> adb = nullptr);

    std::vector<SessionState::Kind> phases();
    // Runs play and answers the text of what it threw; empty when it returned.
    std::string playOutcome();
    bool retroArchRuns();
    nlohmann::json device() { return state(""); }
    nlohmann::json forwards();
    std::vector<std::string> eventKinds();
    std::string sql(const std::string& query);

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
