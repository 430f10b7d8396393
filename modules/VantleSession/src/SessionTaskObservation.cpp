// How the session engine sees the emulator's task on the handheld: read-only probes of the
// activity manager ("dumpsys activity activities" and "pidof").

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
    std::size_t start = 0;
    while (start <= dump.size()) {
        const auto end = dump.find('\n', start);
        const std::string_view line(dump.data() + start, (end == std::string::npos ? dump.size() : end) - start);
        if (line.find("topResumedActivity=") != std::string_view::npos &&
            line.find(package) != std::string_view::npos) {
            return true;
        }
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return false;
}

}  // namespace vantle
