#include "VantleStream/ProcessScrcpyProcess.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <limits>

#include "VantleStream/StreamError.hpp"
#include "VantleSupport/Error.hpp"
#include "VantleSupport/Log.hpp"

namespace vantle {

ProcessScrcpyProcess::ProcessScrcpyProcess(std::shared_ptr<CommandRunning> runner, const std::string& path,
                                           std::vector<std::string> arguments,
                                           std::map<std::string, std::string> environment) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode) || ::access(path.c_str(), X_OK) != 0)
        throw StreamError::scrcpyNotFound();
    RunOptions options;
    options.stop = terminate_.get_token();
    options.kill = kill_.get_token();
    options.keepLastBytes = stderrTailLimit;
    options.environmentOverrides = std::move(environment);
    // The end is reported once the error output is read, or one second after the end when a
    // descendant of the program keeps that pipe open.
    options.outputGraceSeconds = 1.0;
    thread_ = std::jthread([this, runner = std::move(runner), path, arguments = std::move(arguments),
                            options = std::move(options)] {
        std::int32_t exitCode = -1;
        std::string tail;
        try {
            CommandResult result = runner->run(path, arguments, std::numeric_limits<double>::infinity(), options);
            exitCode = result.exitCode;
            tail = std::move(result.stderrText);
        } catch (const Error& error) {
            // Ended on request (SIGTERM), or could not start after all: the end is still reported.
            exitCode = options.stop.stop_requested() ? 15 : -1;
            tail = error.message();
        }
        // Last use of this object on this thread: the handler may release it.
        finished(exitCode, std::move(tail));
    });
}

ProcessScrcpyProcess::~ProcessScrcpyProcess() {
    terminate_.request_stop();
    if (thread_.get_id() == std::this_thread::get_id()) {
        // Released by its own termination handler: the thread touches nothing after it.
        thread_.detach();
        return;
    }
    if (thread_.joinable()) thread_.join();
}

bool ProcessScrcpyProcess::isRunning() const {
    std::lock_guard lock(mutex_);
    return running_;
}

std::string ProcessScrcpyProcess::stderrTail() const {
    std::lock_guard lock(mutex_);
    return stderrTail_;
}

void ProcessScrcpyProcess::setOnTermination(TerminationHandler handler) {
    std::unique_lock lock(mutex_);
    onTermination_ = std::move(handler);
    fireIfDone(lock);
}

void ProcessScrcpyProcess::terminate() {
    if (isRunning()) terminate_.request_stop();
}

void ProcessScrcpyProcess::kill() {
    if (isRunning()) kill_.request_stop();
}

void ProcessScrcpyProcess::finished(std::int32_t exitCode, std::string stderrTail) {
    std::unique_lock lock(mutex_);
    running_ = false;
    exitCode_ = exitCode;
    if (stderrTail.size() > stderrTailLimit) stderrTail.erase(0, stderrTail.size() - stderrTailLimit);
    stderrTail_ = std::move(stderrTail);
    fireIfDone(lock);
}

void ProcessScrcpyProcess::fireIfDone(std::unique_lock<std::mutex>& lock) {
    if (running_ || fired_ || !exitCode_ || !onTermination_) return;
    fired_ = true;
    TerminationHandler handler = onTermination_;
    const std::int32_t code = *exitCode_;
    lock.unlock();
    handler(code);
}

}  // namespace vantle
