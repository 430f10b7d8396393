#include "VantleADB/ADB.hpp"

#include <utility>

#include "VantleADB/ADBError.hpp"
#include "VantleADB/ADBInvoker.hpp"
#include "VantleADB/ADBLocator.hpp"
#include "VantleADB/ADBOutputParser.hpp"
#include "VantleSupport/Text.hpp"

namespace vantle {

namespace {

std::string locateOrThrow(std::optional<std::string> path) {
    if (path) return std::move(*path);
    if (auto found = ADBLocator::locate()) return *found;
    throw ADBError::adbNotFound();
}

std::string replaceAll(std::string text, const std::string& what, const std::string& with) {
    if (what.empty()) return text;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size()))
        text.replace(at, what.size(), with);
    return text;
}

// adb's notes about its own server ("* daemon not running; starting now at tcp:5037", "* daemon
// started successfully", "adb server version (41) doesn't match this client (39); killing...")
// are interleaved with the answer whenever a command starts the server; they are not part of it.
std::string withoutServerNotes(const std::string& output) {
    std::string kept;
    for (const auto line : ADBOutputParser::lines(output)) {
        const std::string trimmed = text::trimmed(line);
        if (text::startsWith(trimmed, "* daemon ") || text::startsWith(trimmed, "adb server version (")) continue;
        kept.append(line).push_back('\n');
    }
    return kept;
}

}  // namespace

ADB::ADB(std::optional<std::string> executablePath, std::shared_ptr<CommandRunning> runner)
    : executablePath_(locateOrThrow(std::move(executablePath))),
      runner_(std::move(runner)),
      pool_(std::make_shared<DeviceContextPool>()) {}

ADB::ADB(std::shared_ptr<CommandRunning> runner, std::string executablePath, std::shared_ptr<DeviceContextPool> pool)
    : executablePath_(std::move(executablePath)), runner_(std::move(runner)), pool_(std::move(pool)) {}

CommandResult ADB::run(const std::vector<std::string>& arguments, double timeoutSeconds, const std::string& label,
                       RunOptions options) {
    const ADBInvoker invoker{executablePath_, *runner_, std::nullopt};
    return invoker.run(arguments, timeoutSeconds, label, options);
}

void ADB::pair(const std::string& host, int pairingPort, const std::string& code, std::stop_token stop) {
    pair(host, pairingPort, code, pairingTimeout, std::move(stop));
}

void ADB::pair(const std::string& host, int pairingPort, const std::string& code, double timeoutSeconds,
               std::stop_token stop) {
    // adb reads the code from standard input when it is not an argument; passing it there keeps
    // it out of the process list. A line break would end the code early.
    if (code.find('\0') != std::string::npos) throw ADBError::unsafeValue("pairing code", "it contains a NUL character");
    if (code.find_first_of("\n\r") != std::string::npos)
        throw ADBError::unsafeValue("pairing code", "it contains a line break");
    const std::string target = host + ":" + std::to_string(pairingPort);
    RunOptions options;
    options.standardInput = code + "\n";
    options.stop = std::move(stop);
    CommandResult result;
    try {
        result = run({"pair", target}, timeoutSeconds, "pair " + target, options);
    } catch (const ADBError& error) {
        if (error.kind() == ADBError::Case::timeout)
            throw ADBError::pairingFailed(host, pairingPort, "timed out after " + ADBError::formatSeconds(timeoutSeconds) + "s");
        throw;
    }
    std::string stdoutText = result.stdoutText;
    // adb prompts for the code it then reads; the prompt is not part of its answer.
    constexpr std::string_view prompt = "Enter pairing code: ";
    if (text::startsWith(stdoutText, prompt)) stdoutText.erase(0, prompt.size());
    const std::string joined = stdoutText + result.stderrText;
    if (joined.find("Successfully paired to") != std::string::npos) return;
    throw ADBError::pairingFailed(host, pairingPort,
                                  replaceAll(text::trimmed(withoutServerNotes(joined)), code, "******"));
}

std::string ADB::connect(const std::string& host, int connectPort, std::stop_token stop) {
    return connect(host, connectPort, connectTimeout, std::move(stop));
}

std::string ADB::connect(const std::string& host, int connectPort, double timeoutSeconds, std::stop_token stop) {
    const std::string target = host + ":" + std::to_string(connectPort);
    RunOptions options;
    options.stop = std::move(stop);
    CommandResult result;
    try {
        result = run({"connect", target}, timeoutSeconds, "connect " + target, options);
    } catch (const ADBError& error) {
        if (error.kind() == ADBError::Case::timeout)
            throw ADBError::connectFailed(host, connectPort, "timed out after " + ADBError::formatSeconds(timeoutSeconds) + "s");
        throw;
    }
    const std::string joined = result.stdoutText + result.stderrText;
    if (text::lowercased(joined).find("connected to") != std::string::npos) return target;
    throw ADBError::connectFailed(host, connectPort, text::trimmed(withoutServerNotes(joined)));
}

std::vector<ADBDeviceState> ADB::devices(std::stop_token stop) {
    RunOptions options;
    options.stop = std::move(stop);
    const auto result = run({"devices", "-l"}, hostTimeout, "devices", options);
    if (result.exitCode != 0) throw ADBError::commandFailed("devices", result.exitCode, text::trimmed(result.stderrText));
    return ADBOutputParser::parseDevices(result.stdoutText);
}

std::vector<ADBServiceEndpoint> ADB::mdnsServices(std::stop_token stop) {
    RunOptions options;
    options.stop = std::move(stop);
    const auto result = run({"mdns", "services"}, hostTimeout, "mdns services", options);
    if (result.exitCode != 0)
        throw ADBError::commandFailed("mdns services", result.exitCode, text::trimmed(result.stderrText));
    return ADBOutputParser::parseMDNSServices(result.stdoutText);
}

void ADB::prewarmServer(std::stop_token stop) {
    // Ends at once when the caller stops (Vantle quitting while adb takes its time to start).
    RunOptions options;
    options.stop = std::move(stop);
    try {
        run({"start-server"}, hostTimeout, "start-server", options);
    } catch (...) {
        // Starting the server early only saves time later; the next command starts it anyway.
    }
}

void ADB::disconnect(const std::string& serial, std::stop_token stop) {
    RunOptions options;
    options.stop = std::move(stop);
    try {
        run({"disconnect", serial}, hostTimeout, "disconnect " + serial, options);
    } catch (...) {
        // Nothing held, or adb gone: there is no connection left to drop either way.
    }
}

void ADB::killServer() {
    try {
        run({"kill-server"}, hostTimeout, "kill-server");
    } catch (...) {
        // Nothing to stop, or adb is gone: either way no server is left to worry about.
    }
}

std::shared_ptr<ADBClientProtocol> ADB::client(const std::string& serial) {
    return pool_->client(serial, executablePath_, runner_);
}

}  // namespace vantle
