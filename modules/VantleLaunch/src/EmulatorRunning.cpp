#include "EmulatorRunning.hpp"

#include "VantleADB/ADBClientProtocol.hpp"

namespace vantle {

bool emulatorRunning(ADBClientProtocol& client, const std::string& packageName,
                     const std::function<bool(const std::string& dump)>& inDump) {
    std::string dump;
    try {
        dump = client.shell("dumpsys activity activities");
    } catch (const std::exception&) {
        return true;
    }
    const bool recognisable = dump.find("ACTIVITY MANAGER") != std::string::npos ||
                              dump.find("ActivityRecord") != std::string::npos ||
                              dump.find("ResumedActivity") != std::string::npos;
    if (recognisable) return inDump(dump);
    try {
        return client.pidof(packageName).has_value();
    } catch (const std::exception&) {
        return false;
    }
}

}  // namespace vantle
