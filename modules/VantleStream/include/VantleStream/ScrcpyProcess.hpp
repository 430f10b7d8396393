#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace vantle {

// One running scrcpy program.
class ScrcpyProcess {
public:
    using TerminationHandler = std::function<void(std::int32_t exitCode)>;

    virtual ~ScrcpyProcess() = default;

    virtual bool isRunning() const = 0;
    // The last at most 8192 bytes of the program's error output, as UTF-8.
    virtual std::string stderrTail() const = 0;
    // Called once, from any thread, after the program has ended and its error output is read. A
    // handler set after that is called at once on the setter's thread; an empty one removes it.
    virtual void setOnTermination(TerminationHandler handler) = 0;
    // Asks the program to end (SIGTERM); nothing once it has ended.
    virtual void terminate() = 0;
    // Ends the program by force (SIGKILL); nothing once it has ended.
    virtual void kill() = 0;

    static constexpr std::size_t stderrTailLimit = 8192;
};

}  // namespace vantle
