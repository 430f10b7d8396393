#pragma once

#include "VantleADB/CommandRunning.hpp"
#include "VantleSupport/Clock.hpp"

namespace vantle {

// Runs executables with posix_spawn and collects their output with poll on the calling thread.
// Holds no state of its own: one runner serves any number of runs at once.
//
// - Output is read while the child runs, so a child writing more than a pipe holds never stalls.
// - Every descriptor the runner opens is close-on-exec, and the child starts with only its
//   standard input, output and error open.
// - The child is reaped exactly once, by the run that started it, and is never signalled after
//   it was reaped (signals go through a pidfd), so a recycled process id is never hit.
// - Output is collected up to end of file on both pipes, or up to 5 s (RunOptions may say
//   otherwise) after the child ended when something it left behind keeps them open.
class ProcessRunner final : public CommandRunning {
public:
    // `clock` is read for every deadline of a run (time-out, kill delay, output grace).
    explicit ProcessRunner(const Clock& clock = SystemClock::shared()) : clock_(clock) {}

    CommandResult run(const std::string& executablePath, const std::vector<std::string>& arguments,
                      double timeoutSeconds, const RunOptions& options = {}) override;

    // Time between SIGTERM and SIGKILL after a time-out.
    static constexpr double killDelaySeconds = 0.3;
    // How long output is still collected after the child ended while its pipes stay open.
    static constexpr double outputGraceSeconds = 5.0;

private:
    const Clock& clock_;
};

// Decodes bytes as UTF-8, replacing each invalid sequence by U+FFFD; never fails.
std::string decodeUTF8Lossy(const std::string& bytes);

}  // namespace vantle
