// The `adb` front end: host commands with adb's own texts, streams and exit statuses, and the
// device commands that reach the handheld's sandboxed shell.
#include "DeviceInit.hpp"
#include "Forwarder.hpp"
#include "Sandbox.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <thread>

namespace sim {
namespace {

// Writes by length, so a NUL byte or a percent sign in the text passes through unchanged. Standard
// output goes through stdio's buffer, so a command that prints first and then hands over to a
// sandbox flushes in between.
void out(const std::string& text) { std::fwrite(text.data(), 1, text.size(), stdout); }
void err(const std::string& text) { std::fwrite(text.data(), 1, text.size(), stderr); }

// Zero and negative delays return at once, so callers can pass a fault's value straight in, with 0
// standing for "not set".
void sleepMs(long ms) {
    if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// Appends one JSON array per call, without the program name. adbMain calls this before it parses
// anything, so calls that later fail on their options are logged as well. The folder is created
// first because the very first call may come before any state exists, and an error there is
// ignored.
void logArgv(const Home& home, int argc, char** argv) {
    Json line = Json::array();
    for (int i = 1; i < argc; ++i) line.push_back(argv[i]);
    std::error_code error;
    fs::create_directories(home.root(), error);
    appendLine(home.argvLog(), line.dump());
}

// adb numbers every connection; a handheld attached by USB and over Wi-Fi has two.
int transportIdFor(const Json& state, const std::string& serial) {
    // Without stored ids, the handheld's own serial gets 1 and its Wi-Fi address gets 101 (1 +
    // 100). When the Wi-Fi address is also the device's own serial there is just one connection,
    // and the plain id is used.
    int id = state.value("transportId", 1);
    if (serial == state.value("wifiAddress", "") && serial != state.value("serial", "")) {
        return state.value("wifiTransportId", id + 100);
    }
    return id;
}

// The device a command settled on. `state` is a copy taken when resolveTarget loaded it: a later
// `device.update` changes the stored state but not this copy, so code that waits has to load or
// resolve again.
struct Target {
    Device device;
    Json state;
    // The listed serial that matched, which for a handheld reached over Wi-Fi is its address and
    // not its own serial. Forwards are recorded under this text.
    std::string serial;
};

// The selection switches given before the command. resolveTarget applies them together, so a
// device must pass every one that is set, and with none set any listed device qualifies.
struct Options {
    std::optional<std::string> serial;
    std::optional<int> transportId;
    bool usbOnly = false;
    bool tcpOnly = false;
};

// Ends with its own newline. The `fail` helper in resolveTarget adds none, so each reason handed
// to it must bring one.
const char* kUnauthorizedReason =
    "device unauthorized.\n"
    "This adb server's $ADB_VENDOR_KEYS is not set\n"
    "Try 'adb kill-server' if that seems wrong.\n"
    "Otherwise check for a confirmation dialog on your device.\n";

// A USB handheld this PC may not open (Android's udev rules missing): how adb 29 lists it and what
// it says to any command for it.
const char* kNoPermissionsListed =
    "no permissions (user in plugdev group; are your udev rules wrong?); see "
    "[http://developer.android.com/tools/device.html]";
// Used as the reason in resolveTarget when the only matching connections are USB ones this PC may
// not open. The listing uses the shorter text above.
const char* kNoPermissionsReason =
    "insufficient permissions for device: user in plugdev group; are your udev rules wrong?\n"
    "See [http://developer.android.com/tools/device.html] for more information\n";

// The state as `adb devices` writes it.
std::string listedState(const std::string& state) {
    return state == "no permissions" ? std::string(kNoPermissionsListed) : state;
}

// Addresses whose `adb connect` reached a port but never came up (adb below 30 meeting a wireless
// debugging port that asks for TLS): adb's server keeps each as an offline transport until it is
// disconnected.
std::vector<std::string> offlineAddresses(const Home& home) {
    std::vector<std::string> addresses;
    const Json host = home.host();
    // The key is tested before it is read because `host` is const here, and a const lookup cannot
    // create a missing entry. A missing key, or a value that is not an array, gives an empty list.
    if (host.contains("offlineAddresses") && host["offlineAddresses"].is_array()) {
        for (const auto& address : host["offlineAddresses"])
            if (address.is_string()) addresses.push_back(address.get<std::string>());
    }
    return addresses;
}

bool isOfflineAddress(const Home& home, const std::string& address) {
    const auto addresses = offlineAddresses(home);
    return std::find(addresses.begin(), addresses.end(), address) != addresses.end();
}

// Finds the one device a device command addresses. On failure prints adb's error and returns
// nothing. `prefix` is "" or "adb: " (standard error); with `featureSet` the message is the file
// sync's "adb: error: failed to get feature set: …" on standard output, as push and pull print it.
std::optional<Target> resolveTarget(const Home& home, const Options& options, const std::string& prefix,
                                    bool needOnline = true, bool featureSet = false) {
    // Chooses the stream and the wording in one place, so that each exit below only has to name
    // its reason.
    auto fail = [&](const std::string& reason) {
        if (featureSet) out("adb: error: failed to get feature set: " + reason);
        else err(prefix + "error: " + reason);
    };
    // Holds one entry per connection and not per handheld: a device attached by USB and over Wi-Fi
    // adds two, each with its own serial.
    std::vector<Target> candidates;
    bool withoutPermission = false;
    for (const auto& id : home.deviceIds()) {
        Device device(home.deviceDir(id));
        Json state = device.load();
        for (const auto& serial : listedSerials(state)) {
            // A colon marks a HOST:PORT serial. The transport is checked too, so that a network
            // device whose serial has no colon still counts for `-e` and not for `-d`.
            bool network = serial.find(':') != std::string::npos || state.value("transport", "usb") == "tcp";
            if (options.serial && *options.serial != serial) continue;
            if (options.transportId && *options.transportId != transportIdFor(state, serial)) continue;
            if (options.usbOnly && network) continue;
            if (options.tcpOnly && !network) continue;
            // adb passes over a handheld it may not open, whatever the command (get-state too),
            // and says why when no other is left.
            if (!network && adbState(state) == "no permissions") {
                // Reached only after the filters above have passed, so the permission message is
                // about a handheld the caller could have meant. The same handheld's Wi-Fi serial
                // skips this branch and stays usable.
                withoutPermission = true;
                continue;
            }
            candidates.push_back(Target{device, state, serial});
        }
    }
    // The order of the reasons matters. A permission problem is the most specific, a kept offline
    // address would otherwise be reported as not found, and the general message is left for a call
    // that named neither a serial nor a transport id.
    if (candidates.empty()) {
        if (withoutPermission) fail(kNoPermissionsReason);
        // An address adb's server keeps as an offline transport (a connect that never came up).
        else if (options.serial && isOfflineAddress(home, *options.serial)) fail("device offline\n");
        else if (options.serial) fail("device '" + *options.serial + "' not found\n");
        else if (options.transportId) fail("no device with transport id '" + std::to_string(*options.transportId) + "'\n");
        else fail("no devices/emulators found\n");
        return std::nullopt;
    }
    // One handheld can cause this by itself. With USB and Wi-Fi both connected, a call without
    // switches finds two candidates, while `-d`, `-e`, `-s` or `-t` narrows them to one.
    if (candidates.size() > 1) {
        fail("more than one device/emulator\n");
        return std::nullopt;
    }
    Target target = candidates.front();
    // get-state passes false here, since it prints these states as its answer and must not fail on
    // them. The state "no permissions" can get this far only for a network serial, where it does
    // not block the command.
    if (needOnline) {
        std::string state = adbState(target.state);
        if (state == "unauthorized") {
            fail(kUnauthorizedReason);
            return std::nullopt;
        }
        if (state == "offline") {
            fail("device offline\n");
            return std::nullopt;
        }
        if (state == "authorizing") {
            fail("device still authorizing\n");
            return std::nullopt;
        }
    }
    // The delay comes after all the checks, so a call that cannot find its device fails promptly
    // and only a successful lookup is slow. Code that resolves twice waits twice.
    sleepMs(target.state["faults"].value("slowMs", 0L));
    return target;
}

// Starts the (simulated) adb server when it is not running; returns the host state, or none when
// the server cannot start (`server.startFails`): then adb's client has said so on standard error, as
// adb_connect() does ("* failed to start daemon") after launch_server() found no acknowledgement, and
// the command is to fail with "error: cannot connect to daemon".
std::optional<Json> ensureServer(const Home& home) {
    // This snapshot is what the caller gets back, even after the server has been marked as running
    // below. Its `server.running` may therefore still be false, and it should be used only for
    // settings that the start does not change.
    Json host = home.host();
    // A state without this flag counts as a running server, so nothing is printed on standard
    // error unless kill-server or a prepared state has set it to false.
    if (host["server"].value("running", true)) return host;
    if (host["server"].value("startFails", false)) {
        err("* daemon not running; starting now at tcp:5037\nADB server didn't ACK\n* failed to start daemon\n");
        return std::nullopt;
    }
    err("* daemon not running; starting now at tcp:5037\n* daemon started successfully\n");
    home.updateHost([](Json& value) { value["server"]["running"] = true; });
    return host;
}

// Works byte by byte and keeps only letters, digits and hyphens, so "Model X-2" becomes
// "Model_X-2". The long listing separates its fields by spaces, and a space inside the model would
// break the line for whoever parses it.
std::string sanitizeModel(const std::string& text) {
    std::string result = text;
    for (char& c : result) {
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-') c = '_';
    }
    return result;
}

// Builds the whole listing first and writes it once. Devices come in the order of their ids, one
// line per connection, followed by the addresses that are kept as offline.
int devicesCommand(const Home& home, bool longListing) {
    std::string listing = "List of devices attached\n";
    for (const auto& id : home.deviceIds()) {
        Json state = Device(home.deviceDir(id)).load();
        const std::string adbUSB = adbState(state);
        for (const auto& serial : listedSerials(state)) {
            bool network = serial.find(':') != std::string::npos || state.value("transport", "usb") == "tcp";
            // The USB device's permissions do not stand in the way of its Wi-Fi connection.
            const std::string adb = network && adbUSB == "no permissions" ? std::string("device") : adbUSB;
            if (!longListing) {
                listing += serial + "\t" + listedState(adb) + "\n";
                continue;
            }
            char padded[512];
            // Serials shorter than 22 characters are padded so that the states line up. A longer
            // one is printed in full and pushes its state to the right. snprintf cuts the line at
            // 511 characters rather than run past the buffer.
            std::snprintf(padded, sizeof padded, "%-22s %s", serial.c_str(), listedState(adb).c_str());
            std::string line = padded;
            // The port path falls back to "1-1" when the state has none, whereas an empty string
            // stored there leaves the field out.
            if (!network && !state.value("usb", "1-1").empty()) line += " usb:" + state.value("usb", "1-1");
            // The product, model and device fields are written only for a connection that is up.
            // An unauthorized or offline one shows just its state and its transport id.
            if (adb == "device") {
                line += " product:" + state.value("product", "") + " model:" + sanitizeModel(state.value("model", "")) +
                        " device:" + state.value("device", "");
            }
            line += " transport_id:" + std::to_string(transportIdFor(state, serial));
            listing += line + "\n";
        }
    }
    // Offline addresses are numbered by their place in the list, the first being 201. The numbers
    // are made up for this listing and stored nowhere, so they shift when an earlier address is
    // disconnected.
    int offlineId = 200;
    for (const auto& address : offlineAddresses(home)) {
        ++offlineId;
        if (!longListing) {
            listing += address + "\toffline\n";
            continue;
        }
        char padded[512];
        std::snprintf(padded, sizeof padded, "%-22s offline transport_id:%d", address.c_str(), offlineId);
        listing += std::string(padded) + "\n";
    }
    // The extra newline gives the blank line that closes the listing, also when no device is
    // attached.
    out(listing + "\n");
    return 0;
}

// Prints the state even when the device is unauthorized or offline, and exits 0 for it. Only a
// lookup that finds no device, or more than one, makes it fail.
int getStateCommand(const Home& home, const Options& options) {
    auto target = resolveTarget(home, options, "", false);
    if (!target) return 1;
    // A busy adb server or a loaded machine: the answer comes late. The call that takes the last
    // of the count removes the switch; without a count every call is late while it stays.
    long lateMs = 0;
    const Json& seen = target->state["faults"];
    if (seen.is_object() && seen.contains("lateGetState")) {
        // The fault is looked up again inside the update, because the stored state may have
        // changed since the target was loaded. If the switch is gone by then, `lateMs` stays 0 and
        // the answer comes at once.
        target->device.update([&](Json& state) {
            Json& faults = state["faults"];
            if (!faults.is_object() || !faults.contains("lateGetState")) return;
            Json& late = faults["lateGetState"];
            lateMs = late.value("delayMs", 0L);
            if (!late.contains("times")) return;
            // With `times` at 2, the first call stores 1 and the second reaches 0 and erases the
            // switch. Both calls are late, and the third is not.
            const long left = late.value("times", 0L) - 1;
            if (left <= 0) faults.erase("lateGetState");
            else late["times"] = left;
        });
    }
    if (lateMs > 0) {
        sleepMs(lateMs);
        // Resolved again after the wait, so the answer is the state at the end of the delay and
        // not the one from before it. A device that disappeared in the meantime gives the usual
        // error.
        target = resolveTarget(home, options, "", false);
        if (!target) return 1;
    }
    out(adbState(target->state) + "\n");
    return 0;
}

// Applies a "failCommand" fault whose match is contained in the command line; true when it did.
bool cannedFailure(const Json& state, const std::string& commandLine, int* exitCode) {
    // `exitCode` is written only when a rule applies. Rules are tried in their stored order and
    // the first match decides, so a narrow rule has to stand before a broad one.
    const Json& faults = state["faults"];
    if (!faults.contains("failCommand")) return false;
    // A fault may be a single rule or a list of them. A single one is wrapped so that the loop has
    // only one form to handle.
    Json list = faults["failCommand"].is_array() ? faults["failCommand"] : Json::array({faults["failCommand"]});
    for (const auto& rule : list) {
        // A rule without `match` fits every command line, since an empty text is found at the
        // start of any string. This differs from holdWhileSwitched, where an empty match holds
        // nothing.
        std::string match = rule.value("match", "");
        if (commandLine.find(match) == std::string::npos) continue;
        out(rule.value("stdout", ""));
        err(rule.value("stderr", ""));
        *exitCode = rule.value("exitCode", 1);
        return true;
    }
    return false;
}

// While RetroArch runs, a command gets the handheld's loopback with RetroArch on it; whether
// RetroArch listens there is its configuration's business (the responder reads it).
bool retroArchResponderNeeded(const Json& state) {
    // With a package configured, a task must have exactly that name. Without one, any task whose
    // package contains "retroarch" is enough, which covers the different builds of the app.
    const Json& retroarch = state["retroarch"];
    std::string package = retroarch.is_object() ? retroarch.value("package", "") : "";
    for (const auto& task : state["tasks"]) {
        if (package.empty() ? task.value("package", "").find("retroarch") != std::string::npos
                            : task.value("package", "") == package) {
            return true;
        }
    }
    return false;
}

// A "holdCommand" fault: a shell command line containing its match waits, unanswered, for as long
// as the switch stays (a handheld service that is slow to answer), then runs as usual.
void holdWhileSwitched(Target& target, const std::string& commandLine) {
    const auto held = [&](const Json& state) {
        const Json& faults = state["faults"];
        if (!faults.contains("holdCommand") || !faults["holdCommand"].is_object()) return false;
        const std::string match = faults["holdCommand"].value("match", "");
        // An empty or missing match holds no command. Otherwise an incomplete switch would block
        // every shell command until someone removed it.
        return !match.empty() && commandLine.find(match) != std::string::npos;
    };
    while (held(target.state)) {
        sleepMs(20);
        // The reload is what ends the wait, because the switch is removed from the stored state by
        // another process. It also leaves `target.state` fresh, so the faults the caller checks
        // next are those in force when the hold ended. There is no time limit.
        target.state = target.device.load();
    }
}

// Runs a command line in the handheld's shell and returns its exit status. The faults are applied
// in a fixed order: first the hold, then a canned failure, which never reaches the sandbox, and
// last the vanishing device. logcat and uninstall come through here too, so the same faults work
// for them.
int shellCommand(const Home& home, const Options& options, const std::vector<std::string>& args, size_t from) {
    auto target = resolveTarget(home, options, "");
    if (!target) return 1;
    // Only leading switches of one letter are dropped, and the first other word ends the loop. In
    // `-T -t ls -t` the first two go, while the last one stays with `ls`.
    while (from < args.size() && args[from].size() == 2 && args[from][0] == '-' &&
           std::string("TtnxE").find(args[from][1]) != std::string::npos) {
        ++from;  // -T, -t, -n, -x: terminal and protocol switches, meaningless here
    }
    std::string commandLine = joinArgs(args, from);
    holdWhileSwitched(*target, commandLine);
    int exitCode = 0;
    if (cannedFailure(target->state, commandLine, &exitCode)) return exitCode;

    DeviceCommand command;
    command.env = commandEnvironment(target->state["faults"].value("storageFull", false));
    // The responder variant takes the place of the shell and is given the same `-c` arguments
    // below, so it has to accept them as `sh` does. The private network namespace keeps its
    // loopback apart from the host's.
    if (retroArchResponderNeeded(target->state)) {
        command.networkNamespace = true;
        command.argv = {"/system/bin/handheld-sim", "sim-shell-with-responder"};
    } else {
        command.argv = {"/system/bin/sh"};
    }
    // Without a command line no `-c` is added, and the shell starts in its own default mode, as a
    // plain `adb shell` does.
    if (!commandLine.empty()) {
        command.argv.push_back("-c");
        command.argv.push_back(commandLine);
    }

    const Json& faults = target->state["faults"];
    if (faults.contains("vanish")) {
        const Json& vanish = faults["vanish"];
        std::string match = vanish.value("match", "");
        // An empty match makes the device vanish on the next shell command, whatever it is. The
        // check comes after the canned failures, so a command answered by one of those leaves this
        // fault in place.
        if (match.empty() || commandLine.find(match) != std::string::npos) {
            long afterMs = vanish.value("afterMs", 0L);
            std::fflush(stdout);
            // Cut off: adb exits 255 whether the command was killed or ended first (the handheld
            // went before adb had its status), so a fast command under load cuts off the same way.
            bool killed = false;
            // At least 1 ms is passed on, so a fault with a missing or zero `afterMs` still runs
            // the command with a cut-off.
            runOnDevice(target->device, command, afterMs > 0 ? afterMs : 1, &killed);
            // Both changes go into one update, so the device is never seen as absent with the
            // fault still set. Erasing the fault makes it fire once: a device brought back later
            // works normally.
            target->device.update([](Json& state) {
                state["state"] = "absent";
                state["faults"].erase("vanish");
            });
            return 255;
        }
    }
    // Whatever is still in stdio's buffers has to leave before the sandboxed command writes to the
    // same streams, or the two outputs would appear in the wrong order.
    std::fflush(stdout);
    std::fflush(stderr);
    return runOnDevice(target->device, command);
}

// Returns the text from the colon on, and the caller puts the path in front. One file of 2097152
// bytes in 0.5 seconds gives ": 1 file pushed, 0 skipped. 4.0 MB/s (2097152 bytes in 0.500s)". A
// time of zero gives a rate of 0 instead of a division by zero.
std::string transferSummary(const std::string& what, int files, long long bytes, double seconds) {
    char buffer[256];
    double rate = seconds > 0 ? bytes / seconds / 1048576.0 : 0;
    std::snprintf(buffer, sizeof buffer, ": %d file%s %s, 0 skipped. %.1f MB/s (%lld bytes in %.3fs)\n", files,
                  files == 1 ? "" : "s", what.c_str(), rate, bytes, seconds);
    return buffer;
}

// Pushes a folder: the host's tar reads it, the handheld's tar writes it inside the sandbox (so the
// handheld's links decide where files land). Like adb, an existing remote folder receives the folder
// by its name; otherwise the remote path becomes the folder.
bool pushFolder(const Target& target, const std::string& local, const std::string& remote, int* files, long long* bytes) {
    // A trailing slash leaves the last path component empty, so for "a/photos/" the name comes
    // from the parent path and is "photos" either way.
    std::string name = fs::path(local).lexically_normal().filename().string();
    if (name.empty()) name = fs::path(local).lexically_normal().parent_path().filename().string();
    // The remote path and the folder's name arrive as $1 and $2 and not as script text, so spaces
    // and quotes in them need no escaping. For an existing "/sdcard/" and the name "photos" the
    // target is "/sdcard/photos". The && chain keeps tar from unpacking elsewhere when the folder
    // cannot be made or entered.
    const char* script =
        "dst=$1; if [ -d \"$dst\" ]; then dst=\"${dst%/}/$2\"; fi; "
        "mkdir -p \"$dst\" && cd \"$dst\" && exec tar -xf -";
    auto arguments = sandboxArguments(target.device, SandboxOptions{}, {"/system/bin/sh", "-c", script, "sh", remote, name});
    int pipeEnds[2];
    // Close-on-exec keeps the pipe's own descriptors out of the programs started here, and dup2
    // gives the reader a copy without that flag. This matters for the end of the stream: the
    // unpacking tar sees it only once no process holds the write end, which is also why the parent
    // closes its copy before it starts the sandbox.
    if (::pipe2(pipeEnds, O_CLOEXEC) != 0) return false;
    pid_t reader = ::fork();
    if (reader == 0) {
        ::dup2(pipeEnds[1], 1);
        // The reader's complaints are dropped, and only its exit status counts.
        int devnull = ::open("/dev/null", O_WRONLY);
        if (devnull >= 0) ::dup2(devnull, 2);
        ::execl("/usr/bin/tar", "tar", "-C", local.c_str(), "-cf", "-", ".", static_cast<char*>(nullptr));
        // Reached only when tar could not be started. _Exit leaves without flushing the stdio
        // buffers copied from the parent, which would print their contents twice, and 127 is taken
        // as a failure by the parent's check.
        std::_Exit(127);
    }
    ::close(pipeEnds[1]);
    int devnull = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    // Blocks until the handheld's tar has ended, with the pipe as its input. The reader runs at
    // the same time in its own process, so a folder larger than the pipe's capacity does not
    // stall.
    int status = runSandbox(arguments, 0, nullptr, pipeEnds[0], devnull);
    ::close(pipeEnds[0]);
    ::close(devnull);
    // The reader has to be waited for whatever the sandbox returned: it frees the process entry,
    // and its status tells whether the archive was complete. The unpacking side can succeed on an
    // archive that the reader left short.
    int readerStatus = 0;
    ::waitpid(reader, &readerStatus, 0);
    if (status != 0 || !WIFEXITED(readerStatus) || WEXITSTATUS(readerStatus) != 0) return false;
    std::error_code error;
    // The totals are counted on the host's side after the transfer, so they describe the local
    // folder at that moment. They are added to the caller's running sums, as one push can carry
    // several folders and files.
    for (auto it = fs::recursive_directory_iterator(local, error); it != fs::recursive_directory_iterator(); it.increment(error)) {
        if (error) break;
        if (it->is_regular_file(error)) {
            ++*files;
            *bytes += static_cast<long long>(it->file_size(error));
        }
    }
    return true;
}

int pushCommand(const Home& home, const Options& options, const std::vector<std::string>& args, size_t from) {
    std::vector<std::string> operands;
    for (size_t i = from; i < args.size(); ++i) {
        // These switches are accepted and have no effect. They are dropped before the operands are
        // counted, because the last operand is the remote path.
        if (args[i] == "--sync" || args[i] == "-p" || args[i] == "-a" || args[i] == "-z" || args[i] == "-Z") continue;
        operands.push_back(args[i]);
    }
    if (operands.size() < 2) {
        err("adb: push requires an argument\n");
        return 1;
    }
    auto target = resolveTarget(home, options, "adb: ", true, true);
    if (!target) return 1;
    std::string remote = operands.back();
    int failures = 0;
    int files = 0;
    long long bytes = 0;
    auto start = std::chrono::steady_clock::now();
    // Every operand but the last is a source. One that fails is counted and the loop goes on, so
    // the remaining files are still copied.
    for (size_t i = 0; i + 1 < operands.size(); ++i) {
        const std::string& local = operands[i];
        std::error_code error;
        if (!fs::exists(local, error)) {
            err("adb: error: cannot stat '" + local + "': No such file or directory\n");
            ++failures;
            continue;
        }
        if (target->state["faults"].value("storageFull", false)) {
            out("adb: error: failed to copy '" + local + "' to '" + remote + "': remote No space left on device\n");
            ++failures;
            continue;
        }
        std::string name = fs::path(local).filename().string();
        if (fs::is_directory(local, error)) {
            if (!pushFolder(*target, local, remote, &files, &bytes)) {
                out("adb: error: failed to copy '" + local + "' to '" + remote + "': remote couldn't create file: Permission denied\n");
                ++failures;
            }
            continue;
        }
        // The copy runs inside the sandbox, so the handheld's own links and mounts decide where it lands.
        const char* script =
            "dst=$1; case $dst in */) dst=\"$dst$2\";; *) if [ -d \"$dst\" ]; then dst=\"$dst/$2\"; fi;; esac; "
            "dir=${dst%/*}; [ -n \"$dir\" ] && [ \"$dir\" != \"$dst\" ] && mkdir -p \"$dir\" 2>/dev/null; "
            "cat > \"$dst\" 2>/dev/null || { echo \"$dst\" >&2; exit 1; }";
        // The script settles the final path inside the sandbox. With the name "a.txt",
        // "/sdcard/x/" gives "/sdcard/x/a.txt", an existing folder "/sdcard" gives
        // "/sdcard/a.txt", and any other path is taken as the file itself. A path without a slash
        // has no parent to create, which the comparison of `dir` with `dst` detects.
        auto arguments = sandboxArguments(target->device, SandboxOptions{},
                                          {"/system/bin/sh", "-c", script, "sh", remote, name});
        // The file is opened on the host and handed over as the script's standard input, so the
        // sandbox needs no access to the host's path.
        int in = ::open(local.c_str(), O_RDONLY | O_CLOEXEC);
        if (in < 0) {
            err("adb: error: cannot open '" + local + "': Permission denied\n");
            ++failures;
            continue;
        }
        int devnull = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        int status = runSandbox(arguments, 0, nullptr, in, devnull);
        ::close(in);
        ::close(devnull);
        if (status != 0) {
            out("adb: error: failed to copy '" + local + "' to '" + remote +
                "': remote couldn't create file: Permission denied\n");
            ++failures;
            continue;
        }
        ++files;
        bytes += static_cast<long long>(fs::file_size(local, error));
    }
    // One failed source is enough for status 1 and no summary, although the others may have been
    // copied.
    if (failures > 0) return 1;
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // With a single source the summary names it; with several it names "." and gives the totals.
    out((operands.size() == 2 ? operands[0] : std::string(".")) + transferSummary("pushed", files, bytes, seconds));
    return 0;
}

// Opens (creating where missing) the folder `relative` below `root`, never following a link.
int openFolderBelow(int root, const std::string& relative) {
    // Works on a duplicate, so the caller keeps its own `root` open and every descriptor in the
    // loop can be closed alike. An empty `relative` returns that duplicate. The caller owns the
    // result and must close it.
    int current = ::dup(root);
    size_t at = 0;
    while (current >= 0 && at < relative.size()) {
        size_t slash = relative.find('/', at);
        std::string part = relative.substr(at, slash == std::string::npos ? std::string::npos : slash - at);
        at = slash == std::string::npos ? relative.size() : slash + 1;
        // Refusing ".." keeps the walk below `root`. An absolute path is refused as well, since
        // its leading slash makes the first part empty, and so is a doubled slash in the middle.
        if (part.empty() || part == "." || part == "..") {
            ::close(current);
            return -1;
        }
        ::mkdirat(current, part.c_str(), 0755);
        // The result of mkdirat is ignored because the folder may well exist already; this open
        // decides. It fails on a symbolic link and on anything that is not a directory. The -1
        // then ends the loop and is returned.
        int next = ::openat(current, part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        ::close(current);
        current = next;
    }
    return current;
}

// A read from a pipe may return less than was asked for, so this loops until the whole size has
// come. It returns false on an error or at the end of the data, in which case the buffer may be
// partly filled and must not be used.
bool readFully(int fd, void* data, size_t size) {
    auto* bytes = static_cast<char*>(data);
    while (size > 0) {
        ssize_t got = ::read(fd, bytes, size);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        bytes += got;
        size -= static_cast<size_t>(got);
    }
    return true;
}

// Pulls a folder as adb does: into `local` (made when missing), every directory and regular file
// below the remote folder, read inside the sandbox and written here without following links.
int pullFolder(const Target& target, const std::string& remote, const std::string& local,
               std::chrono::steady_clock::time_point start) {
    std::error_code error;
    fs::create_directories(local, error);
    // Only the destination named by the user may itself be reached through a link. Everything
    // below it is opened relative to this descriptor, with links refused.
    int root = ::open(local.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (root < 0) {
        out("adb: error: cannot create '" + local + "': " + std::strerror(errno) + "\n");
        return 1;
    }
    int pipeEnds[2];
    if (::pipe2(pipeEnds, O_CLOEXEC) != 0) {
        ::close(root);
        return 1;
    }
    auto arguments = sandboxArguments(target.device, SandboxOptions{}, {"/system/bin/handheld-sim", "sim-pack", remote});
    int status = 0;
    // The sandbox has to run beside the reading loop: run one after the other, it would block as
    // soon as the pipe was full. The thread closes the write end when the sandbox is done, which
    // gives the loop its end of data. `status` belongs to the thread until the join.
    std::thread runner([&] { status = runSandbox(arguments, 0, nullptr, -1, pipeEnds[1]); ::close(pipeEnds[1]); });
    int files = 0;
    long long bytes = 0;
    std::string failure;
    int in = pipeEnds[0];
    char kind = 0;
    // Each record is a kind byte, a 4-byte length and that many bytes of text. An 'F' record goes
    // on with an 8-byte size, a 4-byte mode and the content. The numbers are read straight into
    // variables, so the packer has to write them in this machine's byte order. The end of data
    // before a kind byte is the regular end.
    while (failure.empty() && readFully(in, &kind, 1)) {
        uint32_t length = 0;
        // The limit is checked before the text is allocated, so a garbled length ends the pull
        // instead of asking for up to 4 GB.
        if (!readFully(in, &length, 4) || length > 65536) {
            failure = "protocol fault";
            break;
        }
        std::string text(length, '\0');
        if (!readFully(in, text.data(), length)) {
            failure = "protocol fault";
            break;
        }
        // The packer reports its own error in the text, and it is shown to the user as the reason
        // for the failure.
        if (kind == 'E') {
            failure = text;
            break;
        }
        // A folder record creates the folder even when nothing is in it. Such a record has no
        // further fields, so the loop goes straight on to the next kind byte.
        if (kind == 'D') {
            int folder = openFolderBelow(root, text);
            if (folder < 0) failure = "cannot create '" + local + "/" + text + "'";
            else ::close(folder);
            continue;
        }
        uint64_t size = 0;
        uint32_t mode = 0;
        // The kind is tested first, so an unknown one ends the pull without reading fields it may
        // not have.
        if (kind != 'F' || !readFully(in, &size, 8) || !readFully(in, &mode, 4)) {
            failure = "protocol fault";
            break;
        }
        size_t slash = text.rfind('/');
        // The parent folders are created here when needed, so a file's record does not depend on a
        // folder record before it. For "a/b/c.txt" this opens "a/b" and leaves the name "c.txt".
        int folder = openFolderBelow(root, slash == std::string::npos ? "" : text.substr(0, slash));
        std::string name = slash == std::string::npos ? text : text.substr(slash + 1);
        // Every refused case ends as -1 and is reported once the content has been read. O_NOFOLLOW
        // refuses a link already standing at that name. The owner is given read and write whatever
        // the remote mode says, so 0444 is requested as 0644 and a later pull can overwrite the
        // file.
        int fd = folder < 0 || name.empty() || name == "." || name == ".."
                     ? -1
                     : ::openat(folder, name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, (mode & 0777) | 0600);
        if (folder >= 0) ::close(folder);
        char buffer[65536];
        uint64_t left = size;
        while (left > 0) {
            size_t piece = static_cast<size_t>(std::min<uint64_t>(left, sizeof buffer));
            if (!readFully(in, buffer, piece)) break;
            // A short write counts as a failure, as on a full disk. The loop goes on reading
            // without a file, and the check below then reports it.
            if (fd >= 0 && ::write(fd, buffer, piece) != static_cast<ssize_t>(piece)) {
                ::close(fd);
                fd = -1;
            }
            left -= piece;
        }
        // `left` above zero means the stream ended inside the content. The partly written file
        // stays on disk, but the pull is reported as failed.
        if (fd < 0 || left > 0) {
            if (fd >= 0) ::close(fd);
            failure = "cannot create '" + local + "/" + text + "'";
            break;
        }
        ::close(fd);
        ++files;
        bytes += static_cast<long long>(size);
    }
    ::close(in);
    // The read end has to be closed before this join. After an early break the packer may still be
    // writing: with no reader left its writes fail and it ends, whereas with the pipe open it
    // would block and the join would never return.
    runner.join();
    ::close(root);
    // A reason found in the stream wins over the bare exit status. Files completed before the
    // failure are left in place.
    if (!failure.empty() || status != 0) {
        out("adb: error: failed to copy '" + remote + "' to '" + local + "': " +
            (failure.empty() ? std::string("remote read failed") : failure) + "\n");
        return 1;
    }
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    out(remote + (endsWith(remote, "/") ? "" : "/") + transferSummary("pulled", files, bytes, seconds));
    return 0;
}

int pullCommand(const Home& home, const Options& options, const std::vector<std::string>& args, size_t from) {
    std::vector<std::string> operands;
    for (size_t i = from; i < args.size(); ++i) {
        if (args[i] == "-a" || args[i] == "-z" || args[i] == "-Z") continue;
        operands.push_back(args[i]);
    }
    if (operands.empty()) {
        err("adb: pull requires an argument\n");
        return 1;
    }
    auto target = resolveTarget(home, options, "adb: ", true, true);
    if (!target) return 1;
    std::string remote = operands[0];
    std::string local = operands.size() > 1 ? operands[1] : ".";
    // Trailing slashes are removed first, so "/sdcard/photos/" gives "photos". A name without any
    // slash is kept whole, because npos + 1 wraps to 0.
    std::string name = remote;
    while (name.size() > 1 && name.back() == '/') name.pop_back();
    name = name.substr(name.find_last_of('/') + 1);
    std::error_code error;
    // An existing local folder receives the file or folder under its remote name, which includes
    // the default ".". Any other local path is used as the target itself.
    if (fs::is_directory(local, error)) local = (fs::path(local) / name).string();

    // The exit statuses carry the answer: 3 for a missing path, 4 for a folder, 5 for one that
    // cannot be read. The words echoed along with them land in the partial file, which is deleted
    // in those cases.
    const char* script =
        "if [ ! -e \"$1\" ]; then echo missing; exit 3; fi; "
        "if [ -d \"$1\" ]; then echo directory; exit 4; fi; "
        "if [ ! -r \"$1\" ]; then echo denied; exit 5; fi; exec cat \"$1\"";
    auto arguments = sandboxArguments(target->device, SandboxOptions{}, {"/system/bin/sh", "-c", script, "sh", remote});
    // The content goes into a neighbour of the target and is renamed when complete, so a failed
    // pull leaves an existing local file untouched. Being in the same folder, the rename stays
    // within one file system.
    fs::path partial = local + ".sim-partial";
    int fd = ::open(partial.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        out("adb: error: cannot create '" + local + "': No such file or directory\n");
        return 1;
    }
    // pullFolder receives this time as well, so a folder's summary includes the first probe with
    // the script.
    auto start = std::chrono::steady_clock::now();
    int status = runSandbox(arguments, 0, nullptr, -1, fd);
    ::close(fd);
    // A handheld that vanishes half way through a transfer: the bytes that came so far stay where
    // adb was writing them, adb exits 255 as when its connection is cut, the device is gone.
    const Json& faults = target->state["faults"];
    // The whole file is fetched first and then cut to length, which gives the same number of bytes
    // on every run. Only a vanish fault with `afterBytes` applies here.
    if (status == 0 && faults.contains("vanish") && faults["vanish"].contains("afterBytes")) {
        const std::string match = faults["vanish"].value("match", "");
        if (match.empty() || remote.find(match) != std::string::npos) {
            const auto size = fs::file_size(partial, error);
            // For a file of 250 bytes, an `afterBytes` of 100 leaves 100. A negative value counts
            // as 0, and one above the size leaves the file whole.
            const auto keep = static_cast<std::uintmax_t>(std::max(0LL, faults["vanish"].value("afterBytes", 0LL)));
            if (!error && keep < size) fs::resize_file(partial, keep, error);
            fs::rename(partial, local, error);
            target->device.update([](Json& state) {
                state["state"] = "absent";
                state["faults"].erase("vanish");
            });
            return 255;
        }
    }
    if (status != 0) {
        fs::remove(partial, error);
        // A folder is found out only by this first attempt, so pulling one starts the sandbox
        // twice. Any status other than 3 and 4 is reported as a missing permission.
        if (status == 3) out("adb: error: failed to stat remote object '" + remote + "': No such file or directory\n");
        else if (status == 4) return pullFolder(*target, remote, local, start);
        else out("adb: error: failed to copy '" + remote + "' to '" + local + "': remote Permission denied\n");
        return 1;
    }
    fs::rename(partial, local, error);
    if (error) {
        out("adb: error: cannot create '" + local + "': " + error.message() + "\n");
        return 1;
    }
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    out(remote + transferSummary("pulled", 1, static_cast<long long>(fs::file_size(local, error)), seconds));
    return 0;
}

// A listening socket on 127.0.0.1:port (0: any free port); -1 and errno when the port is taken.
int listenLocal(int port, int* chosen) {
    // The socket is close-on-exec, so it does not leak into other programs. startForwarder gives
    // its child a copy on descriptor 3 without that flag.
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    // SO_REUSEADDR lets a port be bound again while connections of an earlier forwarder are still
    // in TIME_WAIT, as happens on a quick rebind.
    int yes = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    socklen_t length = sizeof address;
    // getsockname writes the bound address back into `address`. For port 0 that is how the port
    // picked by the kernel becomes known.
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 16) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        // close may change errno, and forwardCommand prints errno as the reason, so it is saved
        // across the call.
        int saved = errno;
        ::close(fd);
        errno = saved;
        return -1;
    }
    *chosen = ntohs(address.sin_port);
    return fd;
}

// Removes the forwards `drop` selects and ends their forwarders.
void removeForwards(const Home& home, const std::function<bool(const Json&)>& drop) {
    // The process ids are collected during the update and the forwarders stopped after it.
    // stopForwarder can wait about two seconds for each one, and that time is spent outside the
    // update. An entry without a pid yields 0, which stopForwarder ignores.
    std::vector<int> pids;
    home.updateHost([&](Json& host) {
        Json kept = Json::array();
        for (auto& forward : host["forwards"]) {
            if (drop(forward)) pids.push_back(forward.value("pid", 0));
            else kept.push_back(forward);
        }
        host["forwards"] = kept;
    });
    for (int pid : pids) stopForwarder(home, pid);
}

int forwardCommand(const Home& home, const Options& options, const std::vector<std::string>& args, size_t from) {
    std::vector<std::string> rest(args.begin() + static_cast<long>(from), args.end());
    // Listing needs no device, so it works with none attached, and it shows the forwards of all
    // serials.
    if (!rest.empty() && rest[0] == "--list") {
        Json host = home.host();
        std::string listing;
        for (const auto& forward : host["forwards"]) {
            listing += forward.value("serial", "") + " " + forward.value("local", "") + " " + forward.value("remote", "") + "\n";
        }
        out(listing);
        return 0;
    }
    if (!rest.empty() && rest[0] == "--remove-all") {
        // Only the forwards recorded under the resolved serial are removed. A handheld connected
        // by USB and over Wi-Fi has separate forwards for each connection.
        auto target = resolveTarget(home, options, "adb: ");
        if (!target) return 1;
        removeForwards(home, [&](const Json& forward) { return forward.value("serial", "") == target->serial; });
        return 0;
    }
    if (!rest.empty() && rest[0] == "--remove") {
        if (rest.size() < 2) {
            err("adb: usage: adb forward --remove LOCAL\n");
            return 1;
        }
        auto target = resolveTarget(home, options, "adb: ");
        if (!target) return 1;
        bool found = false;
        // The forward is matched by its local end alone. The predicate also notes whether it
        // matched, which is the only way to learn that nothing was removed.
        removeForwards(home, [&](const Json& forward) {
            bool match = forward.value("local", "") == rest[1];
            found = found || match;
            return match;
        });
        if (!found) {
            err("adb: error: listener '" + rest[1] + "' not found\n");
            return 1;
        }
        return 0;
    }
    bool noRebind = false;
    if (!rest.empty() && rest[0] == "--no-rebind") {
        noRebind = true;
        rest.erase(rest.begin());
    }
    if (rest.size() != 2) {
        err("adb: usage: adb forward LOCAL REMOTE\n");
        return 1;
    }
    auto target = resolveTarget(home, options, "adb: ");
    if (!target) return 1;
    std::string local = rest[0];
    std::string remote = rest[1];
    if (!startsWith(local, "tcp:")) {
        err("adb: error: cannot bind listener: unknown socket specification '" + local + "'\n");
        return 1;
    }
    const char* portText = local.c_str() + 4;
    char* end = nullptr;
    long port = std::strtol(portText, &end, 10);
    // An empty text, trailing characters and values outside 0 to 65535 are refused, so the later
    // cast to 16 bits loses nothing. Port 0 is allowed and asks for any free port.
    if (*portText == '\0' || *end != '\0' || port < 0 || port > 65535) {
        err("adb: error: cannot bind listener: invalid port '" + local.substr(4) + "'\n");
        return 1;
    }
    // A rebind replaces the forward on that port (and frees the port first).
    if (port != 0) {
        bool existing = false;
        for (const auto& forward : home.host()["forwards"]) existing = existing || forward.value("local", "") == local;
        if (existing && noRebind) {
            err("adb: error: cannot rebind existing socket\n");
            return 1;
        }
        if (existing) removeForwards(home, [&](const Json& forward) { return forward.value("local", "") == local; });
    }
    int chosen = 0;
    int listenFd = listenLocal(static_cast<int>(port), &chosen);
    if (listenFd < 0) {
        err("adb: error: cannot bind listener: cannot bind to 127.0.0.1:" + std::to_string(port) + ": " +
            std::strerror(errno) + " (" + std::to_string(errno) + ")\n");
        return 1;
    }
    // The real port is recorded in place of 0, so `--list` shows it and `--remove` finds it:
    // "tcp:0" may become "tcp:40123".
    local = "tcp:" + std::to_string(chosen);
    // The entry has to exist before the forwarder starts, because that process ends itself when it
    // does not find its forward in the list. Until the pid is filled in below, it accepts an entry
    // without one.
    home.updateHost([&](Json& host) {
        host["forwards"].push_back(Json{{"serial", target->serial}, {"local", local}, {"remote", remote}});
    });
    int pid = startForwarder(home, target->serial, local, remote, listenFd);
    ::close(listenFd);
    // From here on the entry belongs to that one process: a forwarder with another pid that finds
    // the same local and remote ends sees it is not its own and exits.
    home.updateHost([&](Json& host) {
        for (auto& forward : host["forwards"]) {
            if (forward.value("local", "") == local) forward["pid"] = pid;
        }
    });
    // The caller cannot know a port chosen by the kernel, so it is printed. For a fixed port
    // nothing is written.
    if (port == 0) out(std::to_string(chosen) + "\n");
    return 0;
}

// Declared ahead of its definition because connectCommand needs the version.
int adbMajorVersion(const Home& home);

// A device reachable at host:port for `adb connect`: its own serial, or its Wi-Fi address.
std::optional<std::pair<Device, bool>> deviceAtAddress(const Home& home, const std::string& address) {
    // The flag in the result is true when the address is the handheld's Wi-Fi address and false
    // when it is a network device's own serial. The callers use it to pick which connection flag
    // to change. Absent devices are passed over, as nothing would answer there.
    for (const auto& id : home.deviceIds()) {
        Device device(home.deviceDir(id));
        Json state = device.load();
        if (state.value("state", "device") == "absent") continue;
        if (state.value("transport", "usb") == "tcp" && state.value("serial", "") == address) return std::make_pair(device, false);
        if (state.value("wifiAddress", "") == address) return std::make_pair(device, true);
    }
    return std::nullopt;
}

// Once an address is given, each outcome is told on standard output with exit status 0, failed
// connections included. Callers have to read the text to know whether it worked.
int connectCommand(const Home& home, const std::vector<std::string>& args, size_t from) {
    if (from >= args.size()) {
        err("adb: usage: adb connect HOST[:PORT]\n");
        return 1;
    }
    std::string address = args[from];
    if (address.find(':') == std::string::npos) address += ":5555";
    Json host = home.host();
    // Per-address settings let a test delay, time out or refuse an address, whether or not a
    // device is there. An address without an entry gets an empty object and so none of these
    // effects.
    Json endpoint = host["endpoints"].value(address, Json::object());
    sleepMs(endpoint.value("delayMs", 0L));
    if (endpoint.value("timeout", false)) {
        out("failed to connect to '" + address + "': Connection timed out\n");
        return 0;
    }
    // adb's server still holds the transport of an earlier connect that never came up.
    if (isOfflineAddress(home, address)) {
        out("already connected to " + address + "\n");
        return 0;
    }
    auto found = deviceAtAddress(home, address);
    if (!found || endpoint.value("refuse", false)) {
        out("failed to connect to '" + address + "': Connection refused\n");
        return 0;
    }
    auto [device, viaWifi] = *found;
    Json state = device.load();
    if (state["faults"].value("refuseConnect", false)) {
        out("failed to connect to '" + address + "': Connection refused\n");
        return 0;
    }
    // Android 11's Wireless debugging port answers adb's hello with a request to start TLS. adb
    // before 30 does not know that request: it waits ten seconds for the connection to come up,
    // says it failed without a reason, and its server keeps the address as an offline transport.
    if (state.value("wifiTLS", false) && adbMajorVersion(home) < 30) {
        sleepMs(host.value("tlsGiveUpMs", 10000L));
        home.updateHost([&](Json& value) {
            if (!value.contains("offlineAddresses") || !value["offlineAddresses"].is_array())
                value["offlineAddresses"] = Json::array();
            // The address cannot be listed twice by repeated calls, because a later connect finds
            // it in the list and returns above.
            value["offlineAddresses"].push_back(address);
        });
        out("failed to connect to " + address + "\n");
        return 0;
    }
    // The two connections have separate flags, so bringing up Wi-Fi leaves the state of the
    // device's own connection alone.
    const char* flag = viaWifi ? "wifiConnected" : "connected";
    if (state.value(flag, false)) {
        out("already connected to " + address + "\n");
        return 0;
    }
    // The flag is set before the authorization check, so an unauthorized handheld counts as
    // connected although the command reports a failed authentication.
    device.update([&](Json& value) { value[flag] = true; });
    if (state.value("state", "device") == "unauthorized") {
        out("failed to authenticate to " + address + "\n");
        return 0;
    }
    out("connected to " + address + "\n");
    return 0;
}

int disconnectCommand(const Home& home, const std::vector<std::string>& args, size_t from) {
    // Without an address, all network connections are dropped and the kept offline addresses
    // forgotten. A USB handheld loses only its Wi-Fi connection; its `connected` flag is left as
    // it is.
    if (from >= args.size()) {
        home.updateHost([](Json& value) { value.erase("offlineAddresses"); });
        for (const auto& id : home.deviceIds()) {
            Device(home.deviceDir(id)).update([](Json& value) {
                if (value.value("transport", "usb") == "tcp") value["connected"] = false;
                value["wifiConnected"] = false;
            });
        }
        out("disconnected everything\n");
        return 0;
    }
    std::string address = args[from];
    if (address.find(':') == std::string::npos) address += ":5555";
    // Offline addresses are looked at first, since they are kept in the host state and need no
    // matching device.
    if (isOfflineAddress(home, address)) {
        home.updateHost([&](Json& value) {
            Json kept = Json::array();
            for (const auto& listed : value["offlineAddresses"])
                if (listed != address) kept.push_back(listed);
            value["offlineAddresses"] = kept;
        });
        out("disconnected " + address + "\n");
        return 0;
    }
    auto found = deviceAtAddress(home, address);
    if (found) {
        auto [device, viaWifi] = *found;
        const char* flag = viaWifi ? "wifiConnected" : "connected";
        // A known address whose flag is not set falls through to the error, so disconnecting twice
        // reports the second call as a failure.
        if (device.load().value(flag, false)) {
            device.update([&](Json& value) { value[flag] = false; });
            out("disconnected " + address + "\n");
            return 0;
        }
    }
    err("error: no such device '" + address + "'\n");
    return 1;
}

// The platform-tools version the simulated adb reports (host "adbVersion"); a current one by
// default. "29.0.6-debian" is Debian 12's, which has neither `pair` nor `mdns`.
std::string adbVersion(const Home& home) {
    const Json host = home.host();
    // A missing value or one that is not a string falls back to the default version.
    return host.contains("adbVersion") && host["adbVersion"].is_string() ? host["adbVersion"].get<std::string>()
                                                                          : "34.0.5-debian";
}

int adbMajorVersion(const Home& home) {
    // Reads digits up to the first other character: "29.0.6-debian" gives 29. A text that does not
    // start with a digit gives 0, which the callers treat as older than 30.
    const std::string version = adbVersion(home);
    int major = 0;
    for (char c : version) {
        if (c < '0' || c > '9') break;
        major = major * 10 + (c - '0');
    }
    return major;
}

int pairCommand(const Home& home, const std::vector<std::string>& args, size_t from) {
    if (from >= args.size()) {
        err("adb: usage: adb pair HOST[:PORT] [PAIRING CODE]\n");
        return 1;
    }
    std::string address = args[from];
    std::string code;
    if (from + 1 < args.size()) {
        code = args[from + 1];
    } else {
        out("Enter pairing code: ");
        // The prompt has no newline, so it must be flushed to be visible before the read. Only a
        // typed code is trimmed; one given as an argument is compared as it is.
        std::fflush(stdout);
        std::getline(std::cin, code);
        code = trim(code);
    }
    // Unlike connect, pairing has no default port, so an address without a colon fails. The last
    // colon is the one that splits host and port.
    size_t colon = address.rfind(':');
    if (colon == std::string::npos) {
        out("Failed: Unable to start pairing client.\n");
        return 1;
    }
    std::string hostPart = address.substr(0, colon);
    std::string portText = address.substr(colon + 1);
    // The order of the tests protects stol, which throws on text without digits and on values that
    // do not fit. By then the text is one to five digits, and the comparison refuses 65536 to
    // 99999.
    bool portOk = !portText.empty() && portText.size() <= 5 &&
                  portText.find_first_not_of("0123456789") == std::string::npos && std::stol(portText) <= 65535;
    if (!portOk) {
        err("Failed to parse address for pairing: bad port number '" + portText + "' in '" + address + "'\n");
        return 1;
    }
    if (hostPart.empty()) {
        err("Failed to parse address for pairing: no host in '" + address + "'\n");
        return 1;
    }
    Json host = home.host();
    if (!host["pairing"].contains(address)) {
        out("Failed: Unable to start pairing client.\n");
        return 1;
    }
    Json pairing = host["pairing"][address];
    sleepMs(pairing.value("delayMs", 0L));
    if (pairing.value("protocolFault", false)) {
        err("error: protocol fault (couldn't read status message): Success\n");
        return 1;
    }
    if (pairing.value("code", "") != code) {
        out("Failed: Wrong password or connection was dropped.\n");
        return 1;
    }
    // The pairing is recorded in the host state under its address. Pairing alone connects nothing;
    // `adb connect` is a separate step.
    home.updateHost([&](Json& value) { value["pairing"][address]["paired"] = true; });
    out("Successfully paired to " + address + " [guid=" + pairing.value("guid", "adb-SIM0001-a1b2c3") + "]\n");
    return 0;
}

int mdnsCommand(const Home& home, const std::vector<std::string>& args, size_t from) {
    std::string sub = from < args.size() ? args[from] : "";
    if (sub == "check") {
        out("mdns daemon version [Openscreen discovery 0.0.0]\n");
        return 0;
    }
    if (sub != "services") {
        err("adb: usage: adb mdns check|services\n");
        return 1;
    }
    std::string listing = "List of discovered mdns services\n";
    Json host = home.host();
    // Without an `mdns` entry in the host state the loop has nothing to visit, and the header is
    // printed alone.
    for (const auto& service : host["mdns"]) {
        listing += service.value("name", "") + "\t" + service.value("type", "_adb-tls-connect._tcp") + "\t" +
                   service.value("address", "") + "\n";
    }
    out(listing);
    return 0;
}

int installCommand(const Home& home, const Options& options, const std::vector<std::string>& args, size_t from) {
    std::string apk;
    std::vector<std::string> flags;
    // Arguments beginning with a hyphen are passed on to the package manager, and the last other
    // argument is taken as the file.
    for (size_t i = from; i < args.size(); ++i) {
        if (!args[i].empty() && args[i][0] == '-') flags.push_back(args[i]);
        else apk = args[i];
    }
    if (apk.empty() || !endsWith(apk, ".apk")) {
        err("adb: need APK file on command line\n");
        return 1;
    }
    std::error_code error;
    if (!fs::exists(apk, error)) {
        err("adb: failed to stat " + apk + ": No such file or directory\n");
        return 1;
    }
    auto target = resolveTarget(home, options, "adb: ");
    if (!target) return 1;
    out("Performing Streamed Install\n");
    // Flushed so that this line appears before the output of the package manager, which writes
    // from the sandbox.
    std::fflush(stdout);
    // The package manager inside does the work, reading the file through a read-only mount in the
    // sandbox's private /dev (a staging file in the device's tree would be created on the host,
    // through whatever links the handheld's shell left there).
    std::string staged = "/dev/.adb-install.apk";
    SandboxOptions sandbox;
    sandbox.storageFull = target->state["faults"].value("storageFull", false);
    // The path is made absolute so that the mount does not depend on the folder the sandbox is
    // started from.
    sandbox.extraReadOnlyBinds.emplace_back(fs::absolute(apk).string(), staged);
    std::vector<std::string> command = {"/system/bin/pm", "install"};
    command.insert(command.end(), flags.begin(), flags.end());
    command.push_back(staged);
    int status = runSandbox(sandboxArguments(target->device, sandbox, command), 0, nullptr);
    return status == 0 ? 0 : 1;
}

int simpleDeviceCommand(const Home& home, const Options& options, const std::string& command,
                        const std::vector<std::string>& args, size_t from) {
    // All commands handled here need a device that is online, even those that only print a text.
    auto target = resolveTarget(home, options, "");
    if (!target) return 1;
    if (command == "tcpip") {
        // adbd restarts listening on that TCP port, without TLS, at the handheld's Wi-Fi address
        // (until the handheld restarts); a connection over Wi-Fi made before is dropped.
        if (from >= args.size()) {
            err("adb: usage: adb tcpip PORT\n");
            return 1;
        }
        const std::string port = args[from];
        // The digits are checked before stol is called, so it cannot throw, and port 0 is refused
        // here although `forward` accepts it.
        if (port.empty() || port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos ||
            std::stol(port) < 1 || std::stol(port) > 65535) {
            err("adb: error: bad port number '" + port + "'\n");
            return 1;
        }
        // All fields change in one update so that they stay consistent. Without a Wi-Fi IP the old
        // address is erased, as nothing can be reached there. With one, `wifiTLS` is cleared, so a
        // later connect to the new address also works for an adb below 30.
        target->device.update([&](Json& state) {
            state["tcpipPort"] = std::stol(port);
            state["wifiConnected"] = false;
            const std::string ip = wifiIp(state);
            if (ip.empty()) {
                state.erase("wifiAddress");
            } else {
                state["wifiAddress"] = ip + ":" + port;
                state["wifiTLS"] = false;
            }
        });
        out("restarting in TCP mode port: " + port + "\n");
        return 0;
    }
    if (command == "usb") {
        out("restarting in USB mode\n");
        return 0;
    }
    if (command == "reboot") {
        // The device is stopped before its state is reset, so no process of the old boot is left
        // running once the lists of tasks and processes are empty.
        stopDevice(target->device);
        target->device.update([](Json& state) {
            state["tasks"] = Json::array();
            state["processes"] = Json::array();
            state.erase("bootId");  // a new boot, a new boot id
            state["focusedDisplay"] = 0;
        });
        return 0;
    }
    if (command == "root") {
        out(target->state.value("rooted", false) ? "restarting adbd as root\n" : "adbd cannot run as root in production builds\n");
        return target->state.value("rooted", false) ? 0 : 1;
    }
    if (command == "unroot") {
        out("adbd not running as root\n");
        return 0;
    }
    if (command == "get-serialno") {
        // Prints the serial the device was addressed by, which over Wi-Fi is the address.
        out(target->serial + "\n");
        return 0;
    }
    return 1;
}

}  // namespace

// Reads the options before the command, answers the commands that need no server, makes sure the
// server runs and then hands over to one function per command. That function's result becomes the
// exit status.
int adbMain(int argc, char** argv) {
    Home home = Home::fromEnvironment();
    logArgv(home, argc, argv);
    std::vector<std::string> args(argv + 1, argv + argc);
    Options options;
    size_t i = 0;
    // Options count only before the command. The first word that is none of them ends the loop, so
    // a `-s` after the command belongs to the command.
    while (i < args.size()) {
        const std::string& arg = args[i];
        if (arg == "-s") {
            if (i + 1 >= args.size()) {
                err("adb: -s requires an argument\n");
                return 1;
            }
            options.serial = args[i + 1];
            i += 2;
        } else if (startsWith(arg, "-s") && arg.size() > 2) {
            options.serial = arg.substr(2);
            ++i;
        } else if (arg == "-t") {
            if (i + 1 >= args.size()) {
                err("adb: -t requires an argument\n");
                return 1;
            }
            options.transportId = std::atoi(args[i + 1].c_str());
            i += 2;
        } else if (arg == "-d") {
            options.usbOnly = true;
            ++i;
        } else if (arg == "-e") {
            options.tcpOnly = true;
            ++i;
        } else if (arg == "-H" || arg == "-P" || arg == "-L") {
            // These options and their values are skipped without effect. If the value is missing,
            // `i` runs past the end, which the check for a missing command catches.
            i += 2;
        } else {
            break;
        }
    }
    // `-s` wins over the environment, and an empty variable counts as unset. The variable still
    // combines with `-d`, `-e` and `-t`, as resolveTarget applies all of them.
    if (!options.serial) {
        if (const char* env = std::getenv("ANDROID_SERIAL"); env != nullptr && *env != '\0') options.serial = env;
    }
    if (i >= args.size()) {
        err("adb: no command specified\n");
        return 1;
    }
    std::string command = args[i++];
    if (command == "version" || command == "--version") {
        // Debian's adb 29, word for word; it names the file it runs from.
        std::string installed = std::string(argv[0]).find('/') != std::string::npos ? fs::absolute(argv[0]).lexically_normal().string()
                                                                                     : selfExecutable().string();
        out("Android Debug Bridge version 1.0.41\nVersion " + adbVersion(home) + "\nInstalled as " + installed + "\n");
        return 0;
    }
    if (command == "kill-server") {
        // The forwarders are processes of their own and would outlive the server's flag, so they
        // are ended here for all serials.
        removeForwards(home, [](const Json&) { return true; });
        home.updateHost([](Json& host) { host["server"]["running"] = false; });
        return 0;
    }
    // adb's `devices` prints its header before it reaches the server (the header comes before the
    // daemon's lines in a real capture), so a server that cannot start leaves the header alone on
    // standard output.
    if (command == "devices" && !home.host()["server"].value("running", true) &&
        home.host()["server"].value("startFails", false)) {
        // Printed here only for the start that is going to fail. In every other case
        // devicesCommand writes the header, so it never appears twice.
        out("List of devices attached\n");
    }
    const std::optional<Json> started = ensureServer(home);
    if (!started) {
        err("error: cannot connect to daemon\n");
        return 1;
    }
    const Json& host = *started;
    // This delay affects every command that gets past the server start, in addition to a device's
    // own `slowMs`.
    sleepMs(host.value("slowMs", 0L));
    if (command == "start-server") return 0;
    if (command == "devices") {
        bool longListing = i < args.size() && args[i] == "-l";
        return devicesCommand(home, longListing);
    }
    if (command == "get-state") return getStateCommand(home, options);
    if (command == "shell" || command == "exec-out") return shellCommand(home, options, args, i);
    if (command == "logcat") {
        // Runs as a shell command on the handheld. Each argument is quoted because the words are
        // joined into one line that a shell reads again, and a filter such as `*:S` must arrive
        // unchanged. `exec` puts logcat in the shell's place.
        std::vector<std::string> shellArgs = {"exec", "logcat"};
        for (size_t k = i; k < args.size(); ++k) shellArgs.push_back(shellQuote(args[k]));
        return shellCommand(home, options, shellArgs, 0);
    }
    if (command == "push") return pushCommand(home, options, args, i);
    if (command == "pull") return pullCommand(home, options, args, i);
    if (command == "install") return installCommand(home, options, args, i);
    if (command == "uninstall") {
        std::vector<std::string> shellArgs = {"pm", "uninstall"};
        for (size_t k = i; k < args.size(); ++k) shellArgs.push_back(shellQuote(args[k]));
        return shellCommand(home, options, shellArgs, 0);
    }
    if (command == "forward") return forwardCommand(home, options, args, i);
    if (command == "connect") return connectCommand(home, args, i);
    if (command == "disconnect") return disconnectCommand(home, args, i);
    // Wireless-debugging pairing and adb's own mDNS browser came with adb 30.
    if ((command == "pair" || command == "mdns") && adbMajorVersion(home) < 30) {
        err("adb: unknown command " + command + "\n");
        return 1;
    }
    if (command == "pair") return pairCommand(home, args, i);
    if (command == "mdns") return mdnsCommand(home, args, i);
    if (command == "get-serialno" || command == "tcpip" || command == "usb" || command == "reboot" || command == "root" ||
        command == "unroot") {
        return simpleDeviceCommand(home, options, command, args, i);
    }
    if (command == "wait-for-device") {
        // Polls every 100 ms and loads the state anew each time, so it notices a device that
        // another process brings up. Only the serial is considered here, several matching devices
        // are no error, and there is no time limit.
        while (true) {
            for (const auto& id : home.deviceIds()) {
                Json state = Device(home.deviceDir(id)).load();
                for (const auto& serial : listedSerials(state)) {
                    if ((!options.serial || *options.serial == serial) && adbState(state) == "device") return 0;
                }
            }
            sleepMs(100);
        }
    }
    err("adb: unknown command " + command + "\n");
    return 1;
}

}  // namespace sim
