// How the session engine sees the emulator's task on the handheld: read-only probes of the
// activity manager ("dumpsys activity activities" and "pidof").

#include "ResumedActivity.hpp"
#include "VantleLaunch/RunningActivityParser.hpp"
#include "VantleSession/SessionManager.hpp"
#include "VantleSupport/IgnoredFailure.hpp"

namespace vantle {

SessionManager::ActivityLook SessionManager::lookAtActivities(ADBClientProtocol& client, const std::string& package,
                                                              std::stop_token stop) {
    ActivityLook look;
    std::vector<std::string> commands{shellbatch::activityDumpCommand};
    bool withPID = false;
    try {
        commands.push_back(shellbatch::pidofCommand(package));
        withPID = true;
    } catch (const std::exception&) {
        // A name pidof cannot be asked about: the dump alone.
    }
    std::vector<ShellPart> parts;
    try {
        parts = client.shellBatch(commands, stop);
        look.dump = parts.at(0).output();
    } catch (const std::exception& error) {
        // An unread look: its caller takes the empty dump for "not known".
        logDropped(logtag::session, "read the handheld's activities", error);
        return look;
    }
    try {
        if (withPID && parts.size() > 1) look.pid = parts[1].processID();
    } catch (const std::exception&) {
        // No pid from the query: the record's own pid decides.
    }
    return look;
}

std::optional<RunningTaskObservation> SessionManager::observationIn(const ActivityLook& look,
                                                                     const std::string& package) {
    if (!look.dump) return std::nullopt;
    const std::optional<std::string> pidofText = look.pid ? std::optional(std::to_string(*look.pid)) : std::nullopt;
    return RunningActivityParser().parse(*look.dump, package, pidofText);
}

bool SessionManager::emulatorRunsIn(ADBClientProtocol& client, const ActivityLook& look) {
    const auto emulator = adapter();
    if (look.dump) {
        if (const auto answer = emulator->isRunningIn(*look.dump, look.pid.has_value())) return *answer;
    }
    return emulator->isRunning(client);
}

std::optional<RunningTaskObservation> SessionManager::observeRunningTask(
    ADBClientProtocol& client, const std::optional<std::string>& packageName) {
    const std::string package = packageName ? *packageName : adapter()->packageName();
    return observationIn(lookAtActivities(client, package), package);
}

bool SessionManager::emulatorResumedOnPhysical(ADBClientProtocol& client, const std::string& package) {
    std::string dump;
    try {
        dump = client.shell("dumpsys activity activities");
    } catch (const std::exception& error) {
        logDropped(logtag::session, "read whether the emulator is in front on the handheld's screen", error);
        return false;
    }
    return namesTopResumedActivity(dump, package, "topResumedActivity=");
}

}  // namespace vantle
