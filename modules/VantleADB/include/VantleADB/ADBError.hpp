#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "VantleSupport/Error.hpp"

namespace vantle {

// The one error of the adb transport. Each case carries its values and the user-ready text.
class ADBError : public Error {
public:
    enum class Case {
        pairingFailed,
        connectFailed,
        unauthorized,
        offline,
        unreachable,
        commandFailed,
        pathNotFound,
        packageNotFound,
        timeout,
        unexpectedOutput,
        pullFailed,
        adbNotFound,
        // VANTLE_ADB_PATH names a file that is missing or cannot be run; nothing else is tried.
        adbPathUnusable,
        // A value that cannot travel safely in a handheld command line (NUL or a line break in it,
        // or a package or component name of an unexpected shape). Nothing was run.
        unsafeValue,
    };

    static ADBError pairingFailed(std::string host, int port, std::string reason);
    static ADBError connectFailed(std::string host, int port, std::string reason);
    static ADBError unauthorized(std::string serial);
    static ADBError offline(std::string serial);
    static ADBError unreachable(std::string serial);
    static ADBError commandFailed(std::string command, std::int32_t exitCode, std::string stderrText);
    static ADBError pathNotFound(std::string path);
    static ADBError packageNotFound(std::string packageName);
    static ADBError timeout(std::string command, double seconds);
    static ADBError unexpectedOutput(std::string command, std::string output);
    static ADBError pullFailed(std::string remotePath, std::string reason);
    static ADBError adbNotFound();
    // `path` is what VANTLE_ADB_PATH holds, `problem` says what is wrong with it ("does not exist").
    static ADBError adbPathUnusable(std::string path, std::string problem);
    // `what` names the value ("path", "package name"), `problem` says what is wrong with it.
    static ADBError unsafeValue(std::string what, std::string problem);

    Case kind() const { return case_; }

    // Associated values; those a case does not carry are empty or zero.
    const std::string& host() const { return host_; }
    int port() const { return port_; }
    const std::string& reason() const { return reason_; }
    const std::string& serial() const { return serial_; }
    const std::string& command() const { return command_; }
    std::int32_t exitCode() const { return exitCode_; }
    const std::string& stderrText() const { return stderr_; }
    const std::string& path() const { return path_; }
    const std::string& packageName() const { return path_; }
    double seconds() const { return seconds_; }
    const std::string& output() const { return output_; }
    const std::string& remotePath() const { return path_; }

    // The same error with another command text (commandFailed, timeout and unexpectedOutput only;
    // every other case comes back unchanged).
    ADBError relabeled(const std::string& label) const;

    friend bool operator==(const ADBError& a, const ADBError& b);

    // Seconds as the error texts write them: shortest exact form, always with a decimal point
    // (20 → "20.0", 0.3 → "0.3").
    static std::string formatSeconds(double seconds);

private:
    explicit ADBError(Case c);
    static ADBError make(Case c, const std::function<void(ADBError&)>& fill);
    void refreshText();

    Case case_;
    std::string host_;
    int port_ = 0;
    std::string reason_;
    std::string serial_;
    std::string command_;
    std::int32_t exitCode_ = 0;
    std::string stderr_;
    std::string path_;  // the path, package name or remote path, by case
    double seconds_ = 0;
    std::string output_;
};

}  // namespace vantle
