// How the session engine sees the emulator's task on the handheld: read-only probes of the
// activity manager ("dumpsys activity activities" and "pidof").

#include "ResumedActivity.hpp"
#include "VantleLaunch/RunningActivityParser.hpp"
#include "VantleSession/SessionManager.hpp"

namespace vantle {

std::optional<RunningTaskObservation> SessionManager::observeRunningTask(
    ADBClientProtocol& client, const std::optional<std::string>& packageName) {
    const std::string package = packageName ? *packageName : adapter()->packageName();
    std::string dump;
    try {
        dump = client.shell("dumpsys activity activities");
    } catch (const std::exception&) {
        return std::nullopt;
    }
    std::optional<std::string> pidofText;
    try {
        if (const auto pid = client.pidof(package)) pidofText = std::to_string(*pid);
    } catch (const std::exception&) {
        // No pid from the query: the record's own pid decides.
    }
    return RunningActivityParser().parse(dump, package, pidofText);
}

bool SessionManager::emulatorResumedOnPhysical(ADBClientProtocol& client, const std::string& package) {
    std::string dump;
    try {
        dump = client.shell("dumpsys activity activities");
    } catch (const std::exception&) {
        return false;
    }
    return namesTopResumedActivity(dump, package, "topResumedActivity=");
}

}  // namespace vantle
