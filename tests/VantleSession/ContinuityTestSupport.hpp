#pragma once

// Shared pieces of the continuity tests (pickup, leave, warm switch): a stream driver double that
// records every call with its arguments, and a simulated handheld running RetroArch with the
// configuration real RetroArch wrote, in a library on a real SQLite file.

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "NESGameRecords.hpp"
#include "RealRetroArch.hpp"
#include "SessionTestSupport.hpp"
#include "VantleSupport/Clock.hpp"

namespace vantle::sessiontest {

// The stream driver double. The real native driver needs a window and the stream server; these
// roads only drive it through the contract, which this double answers as scripted.
class ContinuityStream final : public StreamManaging {
public:
    struct Start {
        std::string serial;
        std::optional<std::string> title;
        std::optional<std::string> displaySize;
        std::optional<std::string> resumeComponent;
        bool resumeExtras = false;
        bool turnScreenOff = true;
    };

    // Scripted answers.
    bool physicalRecovery = true;
    bool preserves = false;
    bool running = true;
    bool returnPaused = true;  // what prepareForHandheldReturn answers
    bool paused = false;
    std::optional<std::int64_t> startDisplay;
    std::optional<std::vector<std::uint8_t>> lastFrame;
    // Run during the matching call, before it answers.
    std::function<void()> onStart;
    std::function<void()> onStop;
    std::function<void()> onPrepareForHandheldReturn;
    std::function<void()> onBeginPlayerTeardown;
    std::function<void()> onGracefulExit;
    std::optional<StreamError> startFailure;

    std::vector<std::string> calls() const {
        std::lock_guard lock(mutex_);
        return calls_;
    }
    bool called(const std::string& call) const {
        const auto all = calls();
        return std::find(all.begin(), all.end(), call) != all.end();
    }
    std::vector<Start> starts() const {
        std::lock_guard lock(mutex_);
        return starts_;
    }
    std::optional<PlayerSessionInfo> info() const {
        std::lock_guard lock(mutex_);
        return info_;
    }
    UnexpectedExitHandler exitHandler() const {
        std::lock_guard lock(mutex_);
        return exitHandler_;
    }

    std::string verifyInstallation() override { return "4.1"; }
    std::optional<std::int64_t> start(const std::string& serial, StreamProfile, InputMode,
                                      const std::optional<std::string>& title, const std::optional<std::string>& size,
                                      const std::optional<std::string>& component,
                                      const std::optional<IntentExtras>& extras, bool screenOff,
                                      std::stop_token) override {
        {
            std::lock_guard lock(mutex_);
            calls_.push_back("start");
            starts_.push_back(Start{serial, title, size, component, extras.has_value(), screenOff});
        }
        if (onStart) std::exchange(onStart, nullptr)();
        if (startFailure) throw *startFailure;
        return startDisplay;
    }
    void stop() override {
        record("stop");
        if (onStop) std::exchange(onStop, nullptr)();
    }
    void closePlayerWindow() override { record("closePlayerWindow"); }
    void setWindowTitle(const std::string& title) override { record("setWindowTitle " + title); }
    void setResumeTarget(const std::optional<std::string>& component, const std::optional<IntentExtras>&) override {
        record("setResumeTarget " + component.value_or("-"));
    }
    bool isGamePaused() override { return paused; }
    void setUnexpectedExitHandler(UnexpectedExitHandler handler) override {
        std::lock_guard lock(mutex_);
        calls_.push_back(handler ? "setUnexpectedExitHandler" : "clearUnexpectedExitHandler");
        exitHandler_ = std::move(handler);
    }
    std::optional<std::vector<std::uint8_t>> lastFramePNG() override { return lastFrame; }
    bool isRunning() override { return running; }
    bool preservesContentOnTeardown() override { return preserves; }
    bool supportsPhysicalDisconnectRecovery() override { return physicalRecovery; }
    void armPhysicalDisconnectRecovery(const std::string& component, std::int64_t taskID, std::int64_t pid) override {
        record("armPhysicalDisconnectRecovery " + component + " " + std::to_string(taskID) + " " + std::to_string(pid));
    }
    void togglePauseMenu() override { record("togglePauseMenu"); }
    void setGamePaused(bool value) override {
        record(value ? "pause" : "unpause");
        paused = value;
    }
    bool prepareForHandheldReturn() override {
        record("prepareForHandheldReturn");
        if (onPrepareForHandheldReturn) std::exchange(onPrepareForHandheldReturn, nullptr)();
        if (returnPaused) paused = true;
        return returnPaused;
    }
    void setGameAspectRatio(std::optional<double> ratio) override {
        record("setGameAspectRatio " + (ratio ? std::to_string(*ratio) : std::string("-")));
    }
    void darkenHandheldScreen() override { record("darkenHandheldScreen"); }
    void setPauseMenuHandler(PauseMenuHandler) override { record("setPauseMenuHandler"); }
    void setSessionInfo(const PlayerSessionInfo& info) override {
        std::lock_guard lock(mutex_);
        calls_.push_back("setSessionInfo");
        info_ = info;
    }
    void beginPlayerTeardown() override {
        record("beginPlayerTeardown");
        if (onBeginPlayerTeardown) std::exchange(onBeginPlayerTeardown, nullptr)();
    }
    void prepareForGracefulExit() override {
        record("prepareForGracefulExit");
        if (onGracefulExit) std::exchange(onGracefulExit, nullptr)();
    }
    void restorePauseOverlay() override { record("restorePauseOverlay"); }
    void setFirstPaintPoster(const std::optional<std::vector<std::uint8_t>>& png) override {
        record(png ? "setFirstPaintPoster" : "setFirstPaintPoster none");
    }
    void setGameKeys(const std::optional<GameKeys>& keys) override {
        std::lock_guard lock(mutex_);
        gameKeys_.push_back(keys);
    }
    std::vector<std::optional<GameKeys>> gameKeysGiven() const {
        std::lock_guard lock(mutex_);
        return gameKeys_;
    }

private:
    void record(std::string call) {
        std::lock_guard lock(mutex_);
        calls_.push_back(std::move(call));
    }
    mutable std::mutex mutex_;
    std::vector<std::string> calls_;
    std::vector<Start> starts_;
    std::optional<PlayerSessionInfo> info_;
    std::vector<std::optional<GameKeys>> gameKeys_;
    UnexpectedExitHandler exitHandler_;
};

inline constexpr const char* retroArchActivity = retroArchNESActivity;
inline constexpr const char* retroArchBaseConfig = retroArchNESConfig;
inline constexpr const char* nesCore = "/data/data/com.retroarch.aarch64/cores/nestopia_libretro_android.so";

// A library on a real SQLite file, a handheld with RetroArch installed and its configuration as
// RetroArch 1.14 writes it, and a manager over them on a manual clock.
class ContinuityTest : public SimulatedHandheld {
protected:
    void SetUp() override;

    // A library game of the handheld whose ROM file lies on it.
    Game addGame(const std::string& name, const std::string& romPath, GameSystem system = GameSystem::nes);
    // RetroArch started on the handheld for the game, as a frontend starts it, as task `taskID`
    // with process `pid` (none: the handheld chooses).
    void startOnHandheld(const Game& game, std::optional<int> taskID = std::nullopt, std::optional<int> pid = std::nullopt,
                         const std::string& configFile = retroArchBaseConfig);
    // The handheld's RetroArch configuration with network commands turned on, as a user who turned
    // them on has it: RetroArch started with it answers them.
    void retroArchNetworkCommandsOn();
    // The RetroArch tasks on the handheld as its state holds them.
    nlohmann::json tasks();
    // The shell command lines received since the last call (the argv log is cleared).
    std::vector<std::string> shellCommands();
    std::vector<SessionState> phases() { return manager_->states().drain(); }
    std::vector<std::string> keysSent();
    std::optional<Session> sessionRow(int64_t gameID);
    std::vector<PlayEventKind> events(int64_t gameID);

    ManualClock clock_;
    TempDir dataRoot_;
    std::filesystem::path backupsDir_ = dataRoot_.path() / "Backups";
    std::shared_ptr<VantleDatabase> database_;
    std::shared_ptr<DatabaseSessionStore> store_;
    std::shared_ptr<ContinuityStream> stream_ = std::make_shared<ContinuityStream>();
    std::unique_ptr<SessionManager> manager_;
    Device device_;
};

}  // namespace vantle::sessiontest
