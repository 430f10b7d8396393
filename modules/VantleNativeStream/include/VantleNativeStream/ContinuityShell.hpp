#pragma once

#include <stop_token>
#include <string>

#include "VantleADB/ADBClientProtocol.hpp"
#include "VantleSupport/Clock.hpp"
#include "VantleSupport/Error.hpp"

namespace vantle {

// A handheld command the continuity shell would not send. Carries the exact command text.
class ContinuityShellError : public Error {
public:
    enum class Case { forbidden };

    static ContinuityShellError forbidden(std::string command);

    Case kind() const { return Case::forbidden; }
    const std::string& command() const { return command_; }

    friend bool operator==(const ContinuityShellError& a, const ContinuityShellError& b) {
        return a.command_ == b.command_;
    }

private:
    ContinuityShellError(std::string message, std::string command);
    std::string command_;
};

// Runs the display transfer's read-only handheld commands: nothing that moves a task or stack
// between displays, and only the command shapes the transfer needs (the activity dump, the display
// list, pidof of a plain package name, the content-load log read and the screen digest). No command
// runs longer than eight seconds.
class ContinuityShell {
public:
    ContinuityShell() = delete;

    static constexpr double timeoutSeconds = 8.0;

    // The command's standard output. Throws ContinuityShellError::forbidden (nothing was sent),
    // ADBError::timeout with the command and 8.0, or, for the concrete adb client, its own error.
    // Any other client's failure reads as the timeout, as it cannot say more reliably.
    static std::string run(ADBClientProtocol& client, const std::string& command, Sleeper& sleeper,
                           std::stop_token stop = {});
    static std::string run(ADBClientProtocol& client, const std::string& command, std::stop_token stop = {});

    // Whether the command is one the shell would send.
    static bool isAllowed(const std::string& command);

    // The fixed command texts the display transfer sends.
    static constexpr const char* activityDumpCommand = "dumpsys activity activities";
    static constexpr const char* displayListCommand = "dumpsys display";
    static constexpr const char* contentLoadLogCommand = "logcat -d -t 2500 | grep -F 'Loading content' || true";
    static constexpr const char* screenFramePath = "/data/local/tmp/vantle-continuity-frame.png";
    // "pidof" and the package; the name must pass RunningActivityDump::isSafePackageName.
    static std::string pidofCommand(const std::string& packageName);
    // Captures the display to a PNG on the handheld, hashes it there, prints the eight bytes of the
    // PNG's width and height in decimal, and removes it again.
    static std::string screenDigestCommand(int64_t displayID);
};

}  // namespace vantle
