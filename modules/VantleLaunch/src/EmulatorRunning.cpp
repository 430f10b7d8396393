#include "EmulatorRunning.hpp"

#include <exception>

#include "VantleADB/ADBClientProtocol.hpp"
#include "VantleSupport/Cancellation.hpp"
#include "VantleSupport/IgnoredFailure.hpp"

namespace vantle {

namespace {

// Reads the activity dump, a second time when the first read fails (one flaky adb reply is not an
// answer); the second failure is thrown: whether the emulator runs is then unknown.
std::string readDump(ADBClientProtocol& client) {
    try {
        return client.shell("dumpsys activity activities");
    } catch (const CancellationError&) {
        throw;
    } catch (const std::exception& error) {
        logDropped(logtag::session, "read the handheld's activities at the first try", error);
    }
    return client.shell("dumpsys activity activities");
}

bool recognisable(const std::string& dump) {
    return dump.find("ACTIVITY MANAGER") != std::string::npos || dump.find("ActivityRecord") != std::string::npos ||
           dump.find("ResumedActivity") != std::string::npos;
}

}  // namespace

bool emulatorRunningIn(const std::string& dump, bool processFound,
                       const std::function<bool(const std::string& dump)>& inDump) {
    return recognisable(dump) ? inDump(dump) : processFound;
}

bool emulatorRunning(ADBClientProtocol& client, const std::string& packageName,
                     const std::function<bool(const std::string& dump)>& inDump) {
    const std::string dump = readDump(client);
    if (recognisable(dump)) return inDump(dump);
    try {
        return client.pidof(packageName).has_value();
    } catch (const std::exception&) {
        return false;
    }
}

}  // namespace vantle
