/*
 * Builds the bubblewrap command line that gives a command the handheld's view of the file system,
 * and starts it either in place of the current process or as a child. Control runs from
 * sandboxArguments, which lays out namespaces, mounts and environment and puts the command last,
 * to execSandbox or runSandbox, which hand the finished list to execv. Nothing is shared between
 * calls, but the list of strings must stay alive and unchanged while the pointers made from it are
 * in use.
 */
#include "Sandbox.hpp"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace sim {

// bwrap carries out its file system options in the order given, so positions matter here. /dev has
// to exist before the control folder is mounted below it, the empty mount on its fs/ has to follow
// that bind, and the root turns read-only once the mount points are made. The command goes last
// because bwrap takes the first word that is not an option as the program.
std::vector<std::string> sandboxArguments(const Device& device, const SandboxOptions& options,
                                          const std::vector<std::string>& command) {
    fs::path system = systemFolder();
    fs::path root = device.fsRoot();
    std::vector<std::string> args = {
        "bwrap",
        "--unshare-user", "--uid", "2000", "--gid", "2000",
        "--unshare-ipc",
        // Its own PID and UTS namespaces: the handheld sees its own processes and is "localhost".
        "--unshare-pid",
        "--unshare-uts", "--hostname", "localhost",
        "--ro-bind", "/usr", "/usr",
        "--symlink", "usr/lib", "/lib",
        "--symlink", "usr/lib64", "/lib64",
        "--ro-bind", system.string(), "/system",
        "--symlink", "/system/etc", "/etc",
        "--dev", "/dev",
        "--proc", "/proc",
    };
    // With --as-pid-1 the command itself is pid 1, where bwrap would otherwise put a small init of
    // its own, so it has to reap orphaned processes itself. The other branch ties the sandbox to
    // its caller through --die-with-parent, which a device init that outlives its caller cannot
    // have.
    if (options.deviceInit) {
        args.insert(args.end(), {"--as-pid-1", "--cap-add", "CAP_SYS_ADMIN", "--cap-add", "CAP_NET_ADMIN", "--cap-add",
                                 "CAP_SETPCAP"});
    } else {
        args.insert(args.end(), {"--cap-drop", "ALL", "--die-with-parent"});
    }
    if (options.networkNamespace) args.push_back("--unshare-net");
    const char* bind = "--bind";
    args.insert(args.end(), {bind, (root / "storage").string(), "/storage",
                             bind, (root / "data").string(), "/data",
                             "--symlink", "/storage/self/primary", "/sdcard",
                             "--bind", device.dir().string(), kSandboxDeviceDir,
                             // The control folder's fs/ is hidden behind an empty mount: through it
                             // the shell could swap storage/ or data/ for a link to a host folder,
                             // which the next call would mount as /storage or /data.
                             "--tmpfs", std::string(kSandboxDeviceDir) + "/fs"});
    for (const auto& [host, inside] : options.extraReadOnlyBinds) {
        args.insert(args.end(), {"--ro-bind", host, inside});
    }
    // Android's root folder is read-only; everything writable is a mount of the device's own folders.
    args.insert(args.end(), {"--remount-ro", "/"});
    args.insert(args.end(), {"--clearenv",
                             "--setenv", "PATH", "/product/bin:/apex/com.android.runtime/bin:/system/bin:/system/xbin",
                             "--setenv", "ANDROID_ROOT", "/system",
                             "--setenv", "ANDROID_DATA", "/data",
                             "--setenv", "EXTERNAL_STORAGE", "/sdcard",
                             "--setenv", "TMPDIR", "/data/local/tmp",
                             "--setenv", "HOSTNAME", "localhost",
                             "--setenv", "HOME", "/",
                             "--setenv", "SHELL", "/system/bin/sh",
                             // Android's C library always speaks UTF-8; without this toybox would
                             // print non-ASCII file names as escapes.
                             "--setenv", "LC_ALL", "C.UTF-8",
                             "--setenv", "SIM_DEVICE_DIR", kSandboxDeviceDir});
    // These must come after --clearenv, which would wipe them if it stood later in the list.
    for (const auto& [name, value] : commandEnvironment(options.storageFull)) args.insert(args.end(), {"--setenv", name, value});
    args.insert(args.end(), {"--chdir", "/"});
    args.insert(args.end(), command.begin(), command.end());
    return args;
}

std::vector<std::pair<std::string, std::string>> commandEnvironment(bool storageFull) {
    std::vector<std::pair<std::string, std::string>> env;
    // Sanitizer settings travel so that an instrumented build behaves the same inside.
    std::string asanOptions;
    for (const char* name : {"ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS", "TZ"}) {
        if (const char* value = std::getenv(name)) {
            std::string text = value;
            // The caller's text is replaced, not extended: whenever LSAN_OPTIONS is set, leak
            // detection is off inside.
            if (std::string(name) == "LSAN_OPTIONS") text = "detect_leaks=0";
            if (std::string(name) == "ASAN_OPTIONS") {
                // Held back until the end because the full-storage case may add to it. With "a=1"
                // set and storage full the result is "a=1:verify_asan_link_order=0"; with nothing
                // set it is the second part without the colon.
                asanOptions = text;
                continue;
            }
            env.emplace_back(name, text);
        }
    }
    if (storageFull) {
        env.emplace_back("LD_PRELOAD", "/system/lib/libsimstoragefull.so");
        // An instrumented service command must accept the preloaded library before its runtime.
        asanOptions += std::string(asanOptions.empty() ? "" : ":") + "verify_asan_link_order=0";
    }
    if (!asanOptions.empty()) env.emplace_back("ASAN_OPTIONS", asanOptions);
    return env;
}

// The pointers borrow the strings' own buffers, so `arguments` must outlive the returned list.
// execv finds the end of the list by the null entry.
static std::vector<char*> pointers(const std::vector<std::string>& arguments) {
    std::vector<char*> list;
    for (const auto& argument : arguments) list.push_back(const_cast<char*>(argument.c_str()));
    list.push_back(nullptr);
    return list;
}

static const char* bwrapPath() {
    // An empty variable counts as unset and gives the default path.
    const char* configured = std::getenv("VANTLE_SIM_BWRAP");
    return configured != nullptr && *configured != '\0' ? configured : "/usr/bin/bwrap";
}

void execSandbox(const std::vector<std::string>& arguments) {
    auto argv = pointers(arguments);
    ::execv(bwrapPath(), argv.data());
    std::fprintf(stderr, "handheld-sim: cannot run bwrap: %s\n", std::strerror(errno));
    std::_Exit(255);
}

int runSandbox(const std::vector<std::string>& arguments, long deadlineMs, bool* killed, int stdinFd,
               int stdoutFd) {
    if (killed != nullptr) *killed = false;
    // Built before the fork, so the child has nothing left to allocate between fork and execv.
    auto argv = pointers(arguments);
    pid_t child = ::fork();
    if (child < 0) return 255;
    if (child == 0) {
        if (stdinFd >= 0) ::dup2(stdinFd, 0);
        if (stdoutFd >= 0) ::dup2(stdoutFd, 1);
        ::execv(bwrapPath(), argv.data());
        std::_Exit(255);
    }
    auto start = std::chrono::steady_clock::now();
    int status = 0;
    while (true) {
        // Without a deadline this blocks until the child ends; with one it returns at once and the
        // loop looks again every 2 ms. An interrupted wait is simply tried again.
        pid_t done = ::waitpid(child, &status, deadlineMs > 0 ? WNOHANG : 0);
        if (done == child) break;
        if (done < 0 && errno != EINTR) return 255;
        if (deadlineMs > 0) {
            auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
            if (elapsed.count() >= deadlineMs) {
                ::kill(child, SIGKILL);
                ::waitpid(child, &status, 0);
                if (killed != nullptr) *killed = true;
                return 255;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    // The shell's convention for a death by signal: SIGKILL, number 9, gives 137.
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return 255;
}

}  // namespace sim
