#pragma once

#include <functional>
#include <string>

namespace vantle {

class ADBClientProtocol;

// Whether an emulator runs, as both adapters judge it: an unreadable activity dump counts as
// running; a recognisable dump answers `inDump`; a dump of unknown shape falls back to pidof of the
// package (a failed pidof answers false).
bool emulatorRunning(ADBClientProtocol& client, const std::string& packageName,
                     const std::function<bool(const std::string& dump)>& inDump);

}  // namespace vantle
