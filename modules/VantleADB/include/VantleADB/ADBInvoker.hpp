#pragma once

#include <optional>
#include <string>
#include <vector>

#include "VantleADB/ADBError.hpp"
#include "VantleADB/CommandRunning.hpp"

namespace vantle {

// Runs one adb command: bounds it with a time-out, names its errors with a short label (the command
// without the executable's name: "devices", "shell ls -la '/sdcard/'") and turns adb's
// device-error lines on standard error into ADBError::unauthorized, offline or unreachable. It does
// not judge the exit status: the caller gets the result whatever it is.
struct ADBInvoker {
    std::string executablePath;
    CommandRunning& runner;
    // The handheld's serial, used only to fill device errors ("unknown" when absent); the caller
    // puts "-s <serial>" into the arguments itself.
    std::optional<std::string> serial;
    // Also look for device errors on standard output. Only for adb's own subcommands whose output
    // is adb's and never the handheld's (pull, push): adb prints their "device '…' not found" to
    // standard output. Only a non-zero exit status has it scanned: a successful transfer prints
    // the handheld's file names there. Shell output is never scanned, whatever a file on the
    // handheld says.
    bool deviceErrorsOnStandardOutput = false;

    CommandResult run(const std::vector<std::string>& arguments, double timeoutSeconds, const std::string& label,
                      const RunOptions& options = {}) const;

    // The device error that adb's standard error reports, if any.
    static std::optional<ADBError> deviceError(const std::string& stderrText, const std::string& serial);
};

}  // namespace vantle
