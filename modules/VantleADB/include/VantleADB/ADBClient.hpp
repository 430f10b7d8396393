#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "VantleADB/ADBClientProtocol.hpp"
#include "VantleADB/CommandRunning.hpp"

namespace vantle {

// The per-handheld adb client: every command names the handheld with "-s <serial>"; shell work
// travels as one command line through `adb -s <serial> shell`, every value in it quoted by
// shell::quoted. Holds no mutable state: any number of operations may run at once, each with its
// own adb process. Made by the device client pool.
class ADBClient final : public ADBClientProtocol {
public:
    ADBClient(std::string serial, std::string executablePath, std::shared_ptr<CommandRunning> runner);

    using ADBClientProtocol::startActivity;

    const std::string& serial() const override { return serial_; }
    const std::string& executablePath() const { return executablePath_; }
    const std::shared_ptr<CommandRunning>& runner() const { return runner_; }

    std::string shell(const std::string& command, std::stop_token stop = {}) override;
    std::string shell(const std::string& command, double timeoutSeconds, std::stop_token stop = {});
    CommandResult shellOutcome(const std::string& command, std::stop_token stop = {}) override;
    CommandResult shellOutcome(const std::string& command, double timeoutSeconds, std::stop_token stop = {});
    // The command's standard error joined to its standard output on the handheld, both handed to
    // `onOutput` as they arrive (on the calling thread, raw bytes in order) and, normalized, the
    // result's standard output once the command ended. For a long-running command whose words
    // matter before its end.
    CommandResult shellOutcomeAsItComes(const std::string& command, double timeoutSeconds,
                                        const std::function<void(std::string_view bytes)>& onOutput,
                                        std::stop_token stop = {});
    // One `adb shell` call for all the commands.
    std::vector<ShellPart> shellBatch(const std::vector<std::string>& commands, std::stop_token stop = {}) override;
    std::vector<RemoteFile> listFiles(const std::string& path, std::stop_token stop = {}) override;
    RemoteFileStat stat(const std::string& path, std::stop_token stop = {}) override;
    // Batched: as many paths per `stat` command as fit in `maxCommandBytes` of command line (at
    // least one), well below the handheld's limit for one argument. A batch that fails for any
    // reason other than missing paths fails the call.
    std::map<std::string, RemoteFileStat> stats(const std::vector<std::string>& paths,
                                                std::stop_token stop = {}) override;
    std::map<std::string, RemoteFileStat> stats(const std::vector<std::string>& paths, std::size_t maxCommandBytes,
                                                std::stop_token stop = {});
    std::vector<std::string> installedPackages(std::stop_token stop = {}) override;
    void startActivity(const std::string& component, const std::map<std::string, std::string>& extras,
                       std::optional<int> display, bool clearTask, const std::optional<std::string>& data,
                       const std::optional<std::string>& action, const std::optional<std::string>& mimeType,
                       std::stop_token stop = {}) override;
    void sendKey(const std::string& key, std::optional<int> display, std::stop_token stop = {}) override;
    // One `input keyevent` with every key: one adb call.
    void sendKeys(const std::vector<std::string>& keys, std::optional<int> display, std::stop_token stop = {}) override;
    void focusDisplay(int display, std::stop_token stop = {}) override;
    int forward(int localPort, const std::string& remote, std::stop_token stop = {}) override;
    void removeForward(int localPort, std::stop_token stop = {}) override;
    void restartInTCPMode(int port, std::stop_token stop = {}) override;
    void pull(const std::string& remotePath, const std::string& localPath, std::stop_token stop = {}) override;
    void pull(const std::string& remotePath, const std::string& localPath, double timeoutSeconds,
              std::stop_token stop = {});
    void push(const std::string& localPath, const std::string& remotePath, std::stop_token stop = {}) override;
    std::optional<std::int64_t> pidof(const std::string& name, std::stop_token stop = {}) override;
    bool isReachable(std::stop_token stop = {}) override;
    Reachability probeReachability(std::stop_token stop = {}) override;
    // get-state, bounded by `limit` and by reachabilityTimeout, whichever comes first.
    Reachability probeReachabilityWithin(Duration limit, std::stop_token stop = {}) override;

    // The command line that startActivity runs (also used to label its errors).
    static std::string activityStartCommand(const std::string& component, const std::map<std::string, std::string>& extras,
                                            std::optional<int> display, bool clearTask,
                                            const std::optional<std::string>& data,
                                            const std::optional<std::string>& action,
                                            const std::optional<std::string>& mimeType);
    // Whether a line of `am start` output is the activity manager reporting a failure ("Error:
    // Activity class {…} does not exist.", "Exception occurred while executing 'start':",
    // "java.lang.SecurityException: …"), as opposed to an echo of the intent that merely contains
    // such a word.
    static bool isActivityManagerErrorLine(std::string_view line);

    static constexpr double defaultTimeout = 15;
    static constexpr double transferTimeout = 30;
    static constexpr double reachabilityTimeout = 5;
    static constexpr std::size_t statsBatchBytes = 32 * 1024;

private:
    CommandResult runShell(const std::string& command, double timeoutSeconds, std::stop_token stop);
    CommandResult runADB(std::vector<std::string> arguments, double timeoutSeconds, const std::string& label,
                         std::stop_token stop, bool deviceErrorsOnStandardOutput = false,
                         std::function<void(std::string_view bytes)> onStandardOutput = {});

    std::string serial_;
    std::string executablePath_;
    std::shared_ptr<CommandRunning> runner_;
};

}  // namespace vantle
