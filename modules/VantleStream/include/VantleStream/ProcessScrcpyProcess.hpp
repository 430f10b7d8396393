#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "VantleADB/CommandRunning.hpp"
#include "VantleStream/ScrcpyProcess.hpp"

namespace vantle {

// The scrcpy program run by the process runner on a thread of its own: standard output is
// dropped as it arrives, the error output's tail is kept, and the end is reported once.
class ProcessScrcpyProcess final : public ScrcpyProcess {
public:
    // Starts the program with the arguments (never through a shell) and, when given, these
    // variables on top of the application's environment. Throws StreamError::scrcpyNotFound when
    // the path is not an executable file.
    ProcessScrcpyProcess(std::shared_ptr<CommandRunning> runner, const std::string& path,
                         std::vector<std::string> arguments, std::map<std::string, std::string> environment = {});
    // Ends a program that still runs and waits for it.
    ~ProcessScrcpyProcess() override;

    bool isRunning() const override;
    std::string stderrTail() const override;
    void setOnTermination(TerminationHandler handler) override;
    void terminate() override;
    void kill() override;

private:
    void finished(std::int32_t exitCode, std::string stderrTail);
    void fireIfDone(std::unique_lock<std::mutex>& lock);

    mutable std::mutex mutex_;
    bool running_ = true;
    std::optional<std::int32_t> exitCode_;
    std::string stderrTail_;
    bool fired_ = false;
    TerminationHandler onTermination_;
    std::stop_source terminate_;
    std::stop_source kill_;
    std::jthread thread_;
};

}  // namespace vantle
