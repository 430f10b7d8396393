// The probes around a launch: force-stop and settle, and the checks that the emulator started, came
// to the front and sits on the expected display. Every probe is best effort: a question adb cannot
// answer never fails a launch on its own; only a positive observation does.

#include <cstdint>
#include <utility>
#include <vector>

#include "ResumedActivity.hpp"
#include "VantleADB/ShellQuoting.hpp"
#include "VantleSession/SessionManager.hpp"
#include "VantleSupport/IgnoredFailure.hpp"
#include "VantleSupport/Log.hpp"
#include "VantleSupport/TextScan.hpp"

namespace vantle {
namespace {

constexpr const char* activityDump = "dumpsys activity activities";

std::vector<std::string_view> nonEmptyLines(std::string_view text) {
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    while (start <= text.size()) {
        const auto end = text.find('\n', start);
        const auto line = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        if (!line.empty()) lines.push_back(line);
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    return lines;
}

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

// The number of the first "Display #<digits>" in the line: nothing when there is no such match,
// and an unset value (inner none) when the digits do not form an integer.
std::optional<std::optional<int64_t>> displayHeader(std::string_view line) {
    constexpr std::string_view marker = "Display #";
    for (auto at = line.find(marker); at != std::string_view::npos; at = line.find(marker, at + 1)) {
        auto digits = at + marker.size();
        auto end = digits;
        while (end < line.size() && line[end] >= '0' && line[end] <= '9') ++end;
        if (end == digits) continue;
        int64_t value = 0;
        for (auto i = digits; i < end; ++i) {
            if (value > (INT64_MAX - (line[i] - '0')) / 10) return std::optional<int64_t>();
            value = value * 10 + (line[i] - '0');
        }
        return std::optional<int64_t>(value);
    }
    return std::nullopt;
}

}  // namespace

void SessionManager::forceStopAndSettle(ADBClientProtocol& client) {
    // The force-stop and the first look whether it took travel in one shell call.
    std::optional<ActivityLook> first;
    try {
        const std::string package = adapter()->packageName();
        shell::requireSafePackageName(package);
        const auto parts = client.shellBatch({"am force-stop " + shell::quoted(package, "package name"), activityDump,
                                              shellbatch::pidofCommand(package)});
        try {
            ActivityLook look;
            look.dump = parts.at(1).output();
            look.pid = parts.at(2).processID();
            first = look;
        } catch (const std::exception&) {
            // The settle reads again.
        }
        parts.at(0).output();
    } catch (const std::exception& error) {
        logLine(logtag::session, std::string("pre-launch force-stop failed: ") + error.what());
    }
    const MonotonicTime deadline = monotonicNow() + timings_.forceStopSettleTimeout;
    while (monotonicNow() < deadline) {
        try {
            const ActivityLook look = first ? *std::exchange(first, std::nullopt)
                                            : lookAtActivities(client, adapter()->packageName());
            if (!emulatorRunsIn(client, look)) return;
        } catch (const std::exception&) {
            return;
        }
        pause(timings_.forceStopSettlePoll);
    }
}

std::optional<SessionManager::ActivityLook> SessionManager::verifyLaunched(ADBClientProtocol& client) {
    pause(timings_.launchSettle);
    for (int attempt = 0; attempt < timings_.launchVerifyAttempts; ++attempt) {
        // The dump and pidof of one read also serve the checks that follow.
        const ActivityLook look = lookAtActivities(client, adapter()->packageName());
        try {
            if (emulatorRunsIn(client, look)) return look;
        } catch (const std::exception&) {
            return std::nullopt;  // unanswerable: counted as started
        }
        if (attempt + 1 < timings_.launchVerifyAttempts) pause(timings_.launchVerifyInterval);
    }
    throw SessionError::preflightFailed(adapter()->packageName() + " did not start");
}

std::optional<SessionManager::ActivityLook> SessionManager::verifyResumed(ADBClientProtocol& client,
                                                                          const std::optional<ActivityLook>& first) {
    const std::string package = adapter()->packageName();
    for (int attempt = 0; attempt < timings_.resumedVerifyAttempts; ++attempt) {
        const ActivityLook look = attempt == 0 && first && first->dump ? *first : lookAtActivities(client, package);
        if (!look.dump) return std::nullopt;  // unreadable: counted as in front
        if (namesTopResumedActivity(*look.dump, package, "topResumedActivity")) return look;
        pause(timings_.resumedVerifyInterval);
    }
    throw SessionError::preflightFailed(adapter()->packageName() +
                                        " launched but never became active \u2014 check the handheld isn't asleep");
}

bool SessionManager::verifyOnDisplay(ADBClientProtocol& client, int64_t display) {
    std::string dump;
    try {
        dump = client.shell(activityDump);
    } catch (const std::exception& error) {
        // Not read is not refuted: the game is taken to be where it was sent, as the launch's
        // earlier look found it in front.
        logDropped(logtag::session, "read which display the game is on", error);
        return true;
    }
    const std::string package = adapter()->packageName();
    // The display section a line belongs to, when it belongs to one. (A plain flag and id rather
    // than an optional: g++'s optimiser takes the optional's value for unset when it is compared.)
    bool inSection = false;
    int64_t current = 0;
    bool verdict = true;
    for (const auto line : nonEmptyLines(dump)) {
        if (const auto header = displayHeader(line)) {
            // A display whose number does not fit is no display the game was sent to.
            inSection = header->has_value();
            current = header->value_or(0);
            continue;
        }
        if (line.front() != ' ' && line.front() != '\t') inSection = false;  // a top-level line ends the section
        if (!contains(line, "ActivityRecord{") || !contains(line, package) || contains(line, "topResumedActivity")) {
            continue;
        }
        if (text::trimmedHorizontalView(line).starts_with("Resumed:")) continue;
        if (inSection && current == display) return true;
        verdict = false;
    }
    return verdict;
}

bool SessionManager::waitForProcessDeath(ADBClientProtocol& client) {
    const MonotonicTime deadline = monotonicNow() + timings_.processExitTimeout;
    while (true) {
        try {
            if (!client.pidof(adapter()->packageName())) return true;
        } catch (const std::exception&) {
            return true;  // a query that fails counts as the process being gone
        }
        if (monotonicNow() >= deadline) return false;
        pause(timings_.processExitPoll);
    }
}

}  // namespace vantle
