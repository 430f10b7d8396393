#include "VantleADB/ADBClientProtocol.hpp"

#include "VantleADB/ADBError.hpp"
#include "VantleADB/ADBOutputParser.hpp"

namespace vantle {

// For implementations without a batched form: one stat per path, in order; the first failure ends
// the call with no partial map.
std::map<std::string, RemoteFileStat> ADBClientProtocol::stats(const std::vector<std::string>& paths,
                                                               std::stop_token stop) {
    std::map<std::string, RemoteFileStat> result;
    for (const auto& path : paths) result[path] = stat(path, stop);
    return result;
}

// For implementations that keep only standard output: a failed command's complaint is its standard
// error.
CommandResult ADBClientProtocol::shellOutcome(const std::string& command, std::stop_token stop) {
    CommandResult result;
    try {
        result.stdoutText = shell(command, std::move(stop));
    } catch (const ADBError& error) {
        if (error.kind() != ADBError::Case::commandFailed) throw;
        result.exitCode = error.exitCode();
        result.stderrText = error.stderrText();
    }
    return result;
}

// For implementations without a batched form: one shell call per command, in order; a command that
// fails is a part with its exit status and complaint, any other failure ends the call.
std::vector<ShellPart> ADBClientProtocol::shellBatch(const std::vector<std::string>& commands, std::stop_token stop) {
    std::vector<ShellPart> parts;
    for (const auto& command : commands) {
        ShellPart part{command, {}, true};
        try {
            part.result.stdoutText = shell(command, stop);
        } catch (const ADBError& error) {
            if (error.kind() != ADBError::Case::commandFailed) throw;
            part.result.exitCode = error.exitCode();
            part.result.stderrText = error.stderrText();
        }
        parts.push_back(std::move(part));
    }
    return parts;
}

// For implementations without a batched form: one press per key, in order; the first failure ends
// the call.
void ADBClientProtocol::sendKeys(const std::vector<std::string>& keys, std::optional<int> display,
                                 std::stop_token stop) {
    for (const auto& key : keys) sendKey(key, display, stop);
}

ADBClientProtocol::Reachability ADBClientProtocol::probeReachability(std::stop_token stop) {
    return isReachable(std::move(stop)) ? Reachability::reachable : Reachability::unreachable;
}

ADBClientProtocol::Reachability ADBClientProtocol::probeReachabilityWithin(Duration, std::stop_token stop) {
    return probeReachability(std::move(stop));
}

ADBClientProtocol::Reachability ADBClientProtocol::probeReachabilityPatiently(
    std::stop_token stop, const std::optional<ProbeDeadline>& deadline) {
    for (int probe = 0; probe < reachabilityProbes && !stop.stop_requested(); ++probe) {
        Reachability answer = Reachability::unanswered;
        if (deadline) {
            const Duration left = deadline->at - deadline->clock.monotonicNow();
            if (left <= Duration::zero()) break;
            answer = probeReachabilityWithin(left, stop);
        } else {
            answer = probeReachability(stop);
        }
        if (answer != Reachability::unanswered) return answer;
    }
    return Reachability::unanswered;
}

void ADBClientProtocol::restartInTCPMode(int port, std::stop_token) {
    throw ADBError::commandFailed("tcpip " + std::to_string(port), -1, "this handheld's client can't restart adbd");
}

std::optional<std::string> ADBClientProtocol::wifiAddress(std::stop_token stop) {
    try {
        return ADBOutputParser::parseInetAddress(shell("ip -f inet addr show wlan0", std::move(stop)));
    } catch (const ADBError& error) {
        // `Device "wlan0" does not exist.`: a handheld without Wi-Fi. adb's own failures (offline,
        // unauthorized, gone, out of time) say something about the handheld and go on.
        if (error.kind() == ADBError::Case::commandFailed && error.stderrText().find("does not exist") != std::string::npos)
            return std::nullopt;
        throw;
    }
}

}  // namespace vantle
