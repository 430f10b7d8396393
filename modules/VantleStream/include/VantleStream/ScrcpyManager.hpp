#pragma once

#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "VantleADB/CommandRunning.hpp"
#include "VantleStream/ScrcpyProcess.hpp"
#include "VantleStream/StreamManaging.hpp"
#include "VantleSupport/Clock.hpp"

namespace vantle {

// The legacy stream driver: runs the external scrcpy program, which shows the stream in its own
// window. It checks the program's version, builds its command line, starts and stops it, and
// reports an exit it did not ask for once to the unexpected-exit handler.
class ScrcpyManager final : public StreamManaging {
public:
    using Locate = std::function<std::optional<std::string>()>;
    // Runs the program for its version output; throws StreamError.
    using VersionProbe = std::function<std::string(const std::string& path)>;
    using Spawn = std::function<std::shared_ptr<ScrcpyProcess>(
        const std::string& path, const std::vector<std::string>& arguments,
        const std::map<std::string, std::string>& environment)>;

    // With the default locator, the version probe and child process over `runner`.
    ScrcpyManager(std::string expectedVersion, std::optional<std::string> adbPath,
                  std::shared_ptr<CommandRunning> runner, Sleeper& sleeper = SystemSleeper::shared());
    ScrcpyManager(std::string expectedVersion, std::optional<std::string> adbPath, Locate locate,
                  VersionProbe versionProbe, Spawn spawn, Sleeper& sleeper = SystemSleeper::shared());
    ~ScrcpyManager() override;

    std::string verifyInstallation() override;
    using StreamManaging::start;
    // Uses only the serial, profile, mode and window title; always answers none. Starting the
    // program waits for nothing: a halt counts before the program is started.
    std::optional<std::int64_t> start(const std::string& serial, StreamProfile profile, InputMode mode,
                                      const std::optional<std::string>& windowTitle,
                                      const std::optional<std::string>& displaySize,
                                      const std::optional<std::string>& resumeComponent,
                                      const std::optional<IntentExtras>& resumeExtras, bool turnScreenOff,
                                      std::stop_token halt) override;
    void stop() override;
    void setUnexpectedExitHandler(UnexpectedExitHandler handler) override;
    bool isRunning() override;
    void togglePauseMenu() override {}
    void setGamePaused(bool) override {}
    void setPauseMenuHandler(PauseMenuHandler) override {}

    // The version in the first line of "scrcpy --version" output ("scrcpy 4.1 <…>" gives "4.1").
    static std::optional<std::string> parseVersion(const std::string& output);
    // Runs `path --version` and answers its standard output, read while it runs. A program that
    // cannot start is scrcpyNotFound; one still running after 5 seconds is a versionMismatch
    // with found "(timed out)".
    static std::string probeVersion(CommandRunning& runner, const std::string& path,
                                    const std::string& expectedVersion);

    static constexpr double versionProbeTimeoutSeconds = 5.0;

private:
    void childTerminated(std::int32_t exitCode, const std::shared_ptr<ScrcpyProcess>& child);
    // Takes the child out and ends it; called without the lock.
    void stopChild();

    const std::string expectedVersion_;
    const std::optional<std::string> adbPath_;
    const Locate locate_;
    const VersionProbe versionProbe_;
    const Spawn spawn_;
    Sleeper& sleeper_;

    std::mutex mutex_;
    std::condition_variable startDone_;
    std::shared_ptr<ScrcpyProcess> child_;
    std::optional<std::string> serial_;
    std::optional<std::string> verifiedVersion_;
    bool startInProgress_ = false;
    UnexpectedExitHandler exitHandler_;
    // Shared with the children's termination callbacks so that a late callback after the driver
    // is gone does nothing.
    std::shared_ptr<std::function<void(std::int32_t, const std::shared_ptr<ScrcpyProcess>&)>> onChildExit_;
};

}  // namespace vantle
