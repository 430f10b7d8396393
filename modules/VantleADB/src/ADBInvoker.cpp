#include "VantleADB/ADBInvoker.hpp"

#include "VantleADB/ADBError.hpp"
#include "VantleADB/ADBOutputParser.hpp"
#include "VantleSupport/TextScan.hpp"

namespace vantle {

namespace {
bool has(const std::string& s, std::string_view part) { return s.find(part) != std::string::npos; }
}  // namespace

std::optional<ADBError> ADBInvoker::deviceError(const std::string& stderrText, const std::string& serial) {
    for (const auto raw : ADBOutputParser::lines(stderrText)) {
        const std::string line = text::asciiLowercased(raw);
        const bool considered = has(line, "error:") || line.rfind("adb:", 0) == 0 || has(line, "device unauthorized") ||
                                has(line, "device offline") || has(line, "no devices/emulators");
        if (!considered) continue;
        if (has(line, "unauthorized")) return ADBError::unauthorized(serial);
        if (has(line, "offline") && has(line, "device")) return ADBError::offline(serial);
        if ((has(line, "not found") || has(line, "no devices")) && has(line, "device"))
            return ADBError::unreachable(serial);
    }
    return std::nullopt;
}

CommandResult ADBInvoker::run(const std::vector<std::string>& arguments, double timeoutSeconds,
                              const std::string& label, const RunOptions& options) const {
    // The runner enforces the time-out itself (SIGTERM, then SIGKILL) and returns only once adb has
    // ended, so a second timer here could not end the call any sooner.
    CommandResult result;
    try {
        result = runner.run(executablePath, arguments, timeoutSeconds, options);
    } catch (const ADBError& error) {
        throw error.relabeled(label);
    }
    if (auto error = deviceError(result.stderrText, serial.value_or("unknown"))) throw *error;
    // A transfer that succeeded names its files on standard output ("/sdcard/Error: device
    // offline.txt: 1 file pulled"); only a failed one can carry adb's complaint there.
    if (deviceErrorsOnStandardOutput && result.exitCode != 0)
        if (auto error = deviceError(result.stdoutText, serial.value_or("unknown"))) throw *error;
    return result;
}

}  // namespace vantle
