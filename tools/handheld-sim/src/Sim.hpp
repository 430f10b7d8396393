// The simulated handheld: shared state access for the adb front end, the control tool and the
// service commands that run inside the sandboxed shell.
#pragma once

#include <nlohmann/json.hpp>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace sim {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

// Thrown for a broken state folder or a wrong control command; main prints it and exits 2.
struct SimFailure : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// An exclusive advisory lock on a file, held for the object's life.
class FileLock {
public:
    explicit FileLock(const fs::path& path);
    ~FileLock();
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

private:
    int fd_ = -1;
};

std::string readFile(const fs::path& path);
// Writes through a temporary file and a rename, so readers never see half a file.
void writeFileAtomically(const fs::path& path, const std::string& text);
// Appends one line to a log under an exclusive lock on the log file itself (flock), which readers
// of the log take too: a shared one to read it, an exclusive one to take it.
void appendLine(const fs::path& path, const std::string& line);
// The log's lines as they stand (empty when there is no log).
std::string readLogLines(const fs::path& path);
// The log's lines, and the log emptied in the same hold of its lock: no line is lost in between.
std::string takeLogLines(const fs::path& path);
Json readJson(const fs::path& path);
void writeJson(const fs::path& path, const Json& value);

// The state folder ($VANTLE_SIM_HOME).
class Home {
public:
    explicit Home(fs::path root);
    static Home fromEnvironment();  // throws SimFailure when VANTLE_SIM_HOME is unset

    const fs::path& root() const { return root_; }
    fs::path hostFile() const { return root_ / "host.json"; }
    fs::path hostLock() const { return root_ / "host.lock"; }
    fs::path argvLog() const { return root_ / "argv.log"; }
    fs::path devicesDir() const { return root_ / "devices"; }
    fs::path deviceDir(const std::string& id) const { return devicesDir() / id; }

    // Ids (folder names) of all devices, sorted by their "order" then id.
    std::vector<std::string> deviceIds() const;
    Json host() const;  // host.json or the default host state
    // Read-modify-write of host.json under the host lock.
    void updateHost(const std::function<void(Json&)>& change) const;

private:
    fs::path root_;
};

// One simulated handheld: folder devices/<id>/ with device.json, fs/ (its file tree), logcat.txt.
class Device {
public:
    Device(fs::path dir);
    const fs::path& dir() const { return dir_; }
    std::string id() const { return dir_.filename().string(); }
    fs::path stateFile() const { return dir_ / "device.json"; }
    fs::path lockFile() const { return dir_ / "device.lock"; }
    fs::path fsRoot() const { return dir_ / "fs"; }
    fs::path logcatFile() const { return dir_ / "logcat.txt"; }
    fs::path networkCommandLog() const { return dir_ / "network-commands.log"; }

    Json load() const;
    // Read-modify-write of device.json under the device lock; returns the stored value.
    Json update(const std::function<void(Json&)>& change) const;

private:
    fs::path dir_;
};

// Fills every field a device needs with its default, keeping what is given.
void applyDeviceDefaults(Json& device);
// Creates the file tree of a device (storage, sdcard link, data folders, SD cards, package folders).
void prepareFileTree(const Device& device, const Json& state);

// The serials under which adb lists a device now: its own serial (unless it is a network device
// that is not connected) and its Wi-Fi address when connected.
std::vector<std::string> listedSerials(const Json& device);
// The handheld's Wi-Fi IPv4 address: `wifiIp`, else the host of its Wi-Fi (or network) address;
// empty when it has none.
std::string wifiIp(const Json& device);
// The state adb reports: "device", "unauthorized", "offline", "authorizing", "no permissions" (a
// USB handheld this PC does not let adb open); empty when absent.
std::string adbState(const Json& device);

std::optional<Device> findDeviceBySerial(const Home& home, const std::string& serial);

// Android's rule for package names: two or more dot-separated parts of letters, digits and "_",
// each starting with a letter. Anything else is never used as a folder name.
bool isValidPackageName(const std::string& name);
// A device id names a folder under devices/: letters, digits, "-", "_", "." (not "." or "..").
bool isValidDeviceId(const std::string& id);

// Shell quoting for messages and logs.
std::string shellQuote(const std::string& text);
std::string trim(const std::string& text);
std::vector<std::string> splitWords(const std::string& text);
bool startsWith(const std::string& text, const std::string& prefix);
bool endsWith(const std::string& text, const std::string& suffix);
std::string joinArgs(const std::vector<std::string>& args, size_t from);

// Current wall time as Android's logcat threadtime stamp ("MM-DD HH:MM:SS.mmm").
std::string logcatStamp();
// Appends one threadtime line to the device's log.
void writeLog(const Device& device, int pid, char level, const std::string& tag,
              const std::string& message);

int adbMain(int argc, char** argv);
int ctlMain(int argc, char** argv);
int serviceMain(const std::string& name, int argc, char** argv);

// Path of this executable (resolved), and the simulator's /system folder beside it.
fs::path selfExecutable();
fs::path systemFolder();

}  // namespace sim
