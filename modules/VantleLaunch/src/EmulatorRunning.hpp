#pragma once

#include <functional>
#include <string>

namespace vantle {

class ADBClientProtocol;

// Whether an emulator runs, as both adapters judge it: a recognisable activity dump answers
// `inDump`; a dump of unknown shape falls back to pidof of the package (a failed pidof answers
// false). A dump that cannot be read is read once more; when that fails too, the answer is unknown
// and the read's error is thrown: a failed read never reads as a running emulator.
bool emulatorRunning(ADBClientProtocol& client, const std::string& packageName,
                     const std::function<bool(const std::string& dump)>& inDump);
// The same judgement from a dump and a pidof read together.
bool emulatorRunningIn(const std::string& dump, bool processFound,
                       const std::function<bool(const std::string& dump)>& inDump);

}  // namespace vantle
