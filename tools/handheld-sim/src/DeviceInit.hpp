// The handheld's running system: one sandbox per device whose first process (`init`, pid 1 of the
// device's own PID namespace, host name "localhost") starts every shell command as its child, so all
// of the device's processes see each other (`ps -A`, `pkill`) and nothing of the host. adb reaches it
// through the socket file init.sock in the device's folder, handing over its standard streams.
#pragma once

#include "Sim.hpp"

#include <utility>

namespace sim {

struct DeviceCommand {
    std::vector<std::string> argv;                              // run with the handheld's PATH
    std::vector<std::pair<std::string, std::string>> env;       // added to the handheld's environment
    bool networkNamespace = false;                              // an own loopback for this command
};

// Runs `command` as a process of the handheld (its init starts on first use) with this process's
// standard streams, or `stdinFd`/`stdoutFd` where given. Returns the exit status (128 + signal for a
// killed command), 255 when the handheld could not run it. With a deadline (ms > 0) the command is
// killed then and `killed` set.
int runOnDevice(const Device& device, const DeviceCommand& command, long deadlineMs = 0, bool* killed = nullptr,
                int stdinFd = -1, int stdoutFd = -1);

// Ends every process of the handheld and its init (a reboot); the next command starts a new one.
void stopDevice(const Device& device);

// `init` inside the sandbox.
int initMain(int argc, char** argv);

}  // namespace sim
