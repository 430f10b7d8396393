#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace vantle {

// What one finished run of an external executable produced. Output is UTF-8, with every invalid
// byte sequence replaced by U+FFFD.
struct CommandResult {
    std::string stdoutText;
    std::string stderrText;
    // The exit status; for a process ended by a signal, the signal's number.
    std::int32_t exitCode = 0;

    friend bool operator==(const CommandResult&, const CommandResult&) = default;
};

struct RunOptions {
    // Written to the child's standard input, which is then closed. Absent: the child shares the
    // application's standard input. Use it for secrets that must not show in the process list.
    std::optional<std::string> standardInput;
    // Triggering it sends the child SIGTERM; the run still waits for the child to end and then
    // throws CancellationError (unless the time-out fired, which outranks it).
    std::stop_token stop;
    // Triggering it ends the child by force (SIGKILL); the run then returns as for any other end.
    std::stop_token kill;
    // When not zero, only the last this many bytes of each output stream are kept, however much
    // the child writes over a long run.
    std::size_t keepLastBytes = 0;
    // Variables set for the child on top of the application's environment, replacing inherited
    // ones of the same name. A name must be non-empty and free of "="; neither may hold NUL.
    std::map<std::string, std::string> environmentOverrides;
    // When set, standard output is handed to it as it arrives, raw bytes in order, on the thread
    // that runs the child, and is left out of the result: for a child that streams until stopped.
    std::function<void(std::string_view bytes)> onStandardOutput;
    // When set, called with the child's process id once it has started (on the running thread).
    std::function<void(std::int64_t pid)> onStarted;
    // How long output is still collected after the child ended while something it left behind
    // keeps its pipes open; none: the runner's own grace.
    std::optional<double> outputGraceSeconds;
};

// Runs an external executable to its end and returns all of its output.
class CommandRunning {
public:
    virtual ~CommandRunning() = default;

    // Starts `executablePath` with `arguments` (separate arguments, never through a shell) and
    // returns once it has ended. A non-zero exit status is a result, not a failure. Throws
    // ADBError::adbNotFound (no such executable), ADBError::commandFailed (other launch failure,
    // exit code -1), ADBError::timeout (it ran longer than `timeoutSeconds`: SIGTERM, and SIGKILL
    // 0.3 s later) or CancellationError. A path or argument holding NUL, which an argument list
    // cannot carry, is refused with ADBError::unsafeValue before anything starts.
    virtual CommandResult run(const std::string& executablePath, const std::vector<std::string>& arguments,
                              double timeoutSeconds, const RunOptions& options = {}) = 0;
};

}  // namespace vantle
