// The handheld's shell: bubblewrap around mksh and toybox, with the device's folders mounted where
// Android has them.
#pragma once

#include "Sim.hpp"

namespace sim {

struct SandboxOptions {
    bool networkNamespace = false;  // own loopback (used when a network-command responder runs)
    bool storageFull = false;  // writes of data under /storage and /data fail with ENOSPC
    // The device's init: pid 1 of the handheld's PID namespace, outliving its caller, keeping the
    // capabilities it needs to give a command its own loopback (its children drop them).
    bool deviceInit = false;
    std::vector<std::pair<std::string, std::string>> extraReadOnlyBinds;  // host path, sandbox path
};

// Where the device's control folder appears inside the sandbox (read by the service commands).
inline constexpr const char* kSandboxDeviceDir = "/dev/.handheld-sim";

// The bwrap argument list that runs `command` (argv inside the sandbox).
std::vector<std::string> sandboxArguments(const Device& device, const SandboxOptions& options,
                                          const std::vector<std::string>& command);

// The environment a command gets on top of the handheld's own (sanitizer settings, TZ, the
// full-storage library).
std::vector<std::pair<std::string, std::string>> commandEnvironment(bool storageFull);

// Replaces this process with the sandboxed command (never returns on success).
[[noreturn]] void execSandbox(const std::vector<std::string>& arguments);

// Runs the sandboxed command as a child with inherited standard streams and returns its exit
// status (or 255 when it could not run). With a deadline (ms > 0) the child is killed at the
// deadline and `killed` set.
int runSandbox(const std::vector<std::string>& arguments, long deadlineMs, bool* killed,
               int stdinFd = -1, int stdoutFd = -1);

}  // namespace sim
