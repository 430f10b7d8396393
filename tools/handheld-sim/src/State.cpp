/*
 * Keeps the simulator's state on disk as JSON files for the host and the devices, with line logs
 * beside them. A change holds a separate lock file while the JSON is loaded, altered and renamed
 * into place; plain loads take no lock and rely on the rename for a complete file. Device state
 * passes through applyDeviceDefaults on load and again before it is stored, so callers can read
 * the defaulted fields directly. Logs are locked on the log file itself. The rest builds a
 * device's folder tree, matches serials to devices and supplies small string, time and path
 * helpers.
 */
#include "Sim.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <random>
#include <sstream>

namespace sim {

// Waits until the lock is free. A flock belongs to the open file description, so a second FileLock
// on the same path waits even inside the same process.
FileLock::FileLock(const fs::path& path) {
    // The device's folder is writable from its shell: a link planted there is never followed.
    fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd_ < 0) throw SimFailure("cannot open lock " + path.string() + ": " + std::strerror(errno));
    while (::flock(fd_, LOCK_EX) != 0) {
        if (errno != EINTR) throw SimFailure("cannot lock " + path.string());
    }
}

FileLock::~FileLock() {
    // Closing the descriptor gives up the lock; the lock file itself stays in place for the next
    // holder.
    if (fd_ >= 0) ::close(fd_);
}

std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw SimFailure("cannot read " + path.string());
    std::ostringstream buffer;
    // An empty file inserts no characters and sets failbit on the buffer; that is not checked, and
    // the result is an empty string.
    buffer << in.rdbuf();
    return buffer.str();
}

// The temporary file stands in the target's own folder, so the rename stays on one filesystem. The
// process id in its name keeps two processes that write the same file apart.
void writeFileAtomically(const fs::path& path, const std::string& text) {
    fs::path temporary = path;
    temporary += ".tmp" + std::to_string(::getpid());
    // A fresh file of our own: whatever stands at the name (a leftover, or a link the handheld's
    // shell planted in its writable folder) is removed, never written through.
    ::unlink(temporary.c_str());
    int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) throw SimFailure("cannot write " + temporary.string() + ": " + std::strerror(errno));
    size_t written = 0;
    while (written < text.size()) {
        // write may take only part of the text, so the loop goes on from the bytes already
        // accepted.
        ssize_t count = ::write(fd, text.data() + written, text.size() - written);
        if (count < 0 && errno == EINTR) continue;
        if (count <= 0) {
            ::close(fd);
            ::unlink(temporary.c_str());
            throw SimFailure("cannot write " + temporary.string());
        }
        written += static_cast<size_t>(count);
    }
    ::close(fd);
    fs::rename(temporary, path);
}

void appendLine(const fs::path& path, const std::string& line) {
    // One write(2) with O_APPEND keeps concurrent writers' lines whole; the exclusive lock on the
    // log itself lets a reader take the log (read it and empty it) with no line written between.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    // Logging is best effort: a log that cannot be opened drops the line, and the command that
    // wanted to log carries on.
    if (fd < 0) return;
    while (::flock(fd, LOCK_EX) != 0 && errno == EINTR) {
    }
    std::string text = line + "\n";
    ssize_t ignored = ::write(fd, text.data(), text.size());
    (void)ignored;
    ::close(fd);
}

namespace {

// The log's text under its lock; emptied as well when `empty` is set.
std::string readLog(const fs::path& path, bool empty) {
    // Emptying needs a writable descriptor, reading does not. O_CREAT is left out, so looking at a
    // missing log does not create it; that case returns an empty text below.
    int fd = ::open(path.c_str(), (empty ? O_RDWR : O_RDONLY) | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        if (errno == ENOENT) return {};
        throw SimFailure("cannot read " + path.string() + ": " + std::strerror(errno));
    }
    while (::flock(fd, empty ? LOCK_EX : LOCK_SH) != 0 && errno == EINTR) {
    }
    std::string text;
    char buffer[65536];
    for (;;) {
        ssize_t count = ::read(fd, buffer, sizeof buffer);
        if (count < 0 && errno == EINTR) continue;
        if (count <= 0) break;
        text.append(buffer, static_cast<size_t>(count));
    }
    // Still under the exclusive lock taken before the first read. Writers open the log with
    // O_APPEND, so their next line lands at the new end, offset 0, and leaves no gap where the old
    // text was.
    if (empty && ::ftruncate(fd, 0) != 0) {
        ::close(fd);
        throw SimFailure("cannot empty " + path.string());
    }
    ::close(fd);
    return text;
}

}  // namespace

std::string readLogLines(const fs::path& path) { return readLog(path, false); }

std::string takeLogLines(const fs::path& path) { return readLog(path, true); }

// Parse errors are turned into SimFailure with the path added, so callers such as deviceIds can
// catch one type for unreadable and broken files alike.
Json readJson(const fs::path& path) {
    std::string text = readFile(path);
    try {
        return Json::parse(text);
    } catch (const std::exception& error) {
        throw SimFailure("broken JSON in " + path.string() + ": " + error.what());
    }
}

// The text is built before any file is touched: if dump throws, as it does on strings that are not
// valid UTF-8, the stored file stays as it was.
void writeJson(const fs::path& path, const Json& value) { writeFileAtomically(path, value.dump(2) + "\n"); }

Home::Home(fs::path root) : root_(std::move(root)) {}

Home Home::fromEnvironment() {
    const char* value = std::getenv("VANTLE_SIM_HOME");
    // An empty value counts as unset; taken as a path, it would put host.json and devices/ in the
    // current folder.
    if (value == nullptr || *value == '\0') throw SimFailure("VANTLE_SIM_HOME is not set");
    return Home(fs::path(value));
}

std::vector<std::string> Home::deviceIds() const {
    std::vector<std::pair<long long, std::string>> found;
    std::error_code error;
    // With the error code given, a missing devices folder yields an empty range and so an empty
    // list, not an exception.
    for (const auto& entry : fs::directory_iterator(devicesDir(), error)) {
        if (!fs::exists(entry.path() / "device.json")) continue;
        long long order = 0;
        try {
            // Read without applyDeviceDefaults, since only the order is wanted; a missing one
            // counts as 0, the same as the default.
            Json state = readJson(entry.path() / "device.json");
            order = state.value("order", 0LL);
        } catch (const SimFailure&) {
            // An unreadable device file sorts as one without an order.
        }
        found.emplace_back(order, entry.path().filename().string());
    }
    // Pairs compare by order first, then by folder name: (0, "b"), (0, "a"), (-1, "c") come out as
    // c, a, b.
    std::sort(found.begin(), found.end());
    std::vector<std::string> ids;
    for (auto& item : found) ids.push_back(item.second);
    return ids;
}

static Json defaultHost() {
    // The library reads a brace list of pairs that start with a string as an object. The empty
    // values are spelled Json::array() or Json::object() to fix their type.
    return Json{{"server", Json{{"running", false}}},
                {"forwards", Json::array()},
                {"nextForwardPort", 27183},
                {"endpoints", Json::object()},
                {"pairing", Json::object()},
                {"mdns", Json::array()},
                {"nextTransportId", 1}};
}

Json Home::host() const {
    Json host = defaultHost();
    if (fs::exists(hostFile())) {
        Json stored = readJson(hostFile());
        // The merge is shallow: a stored key replaces the default value whole. A stored "server"
        // of {"port": 1} would therefore come back without "running". Keys that have no default
        // are kept.
        for (auto& [key, value] : stored.items()) host[key] = value;
    }
    return host;
}

// The state is read after the lock is taken, so change sees the latest stored value and two
// processes cannot overwrite each other's edits. If change throws, nothing is written. It must not
// call updateHost itself, as the inner call would wait for the outer lock forever.
void Home::updateHost(const std::function<void(Json&)>& change) const {
    // Opening the lock file can create the file but not its parent folder, so the folder has to
    // exist first.
    fs::create_directories(root_);
    // The lock is a file of its own because writeJson replaces host.json by a rename: a lock on
    // the old file would not hold back a process that opens the new one.
    FileLock lock(hostLock());
    Json value = host();
    change(value);
    writeJson(hostFile(), value);
}

Device::Device(fs::path dir) : dir_(std::move(dir)) {}

// The defaults are filled in memory only and reach the disk through update. Until then, a device
// file without a bootId gives a new random one on each load.
Json Device::load() const {
    Json state = readJson(stateFile());
    applyDeviceDefaults(state);
    return state;
}

// Works like updateHost, with the same rule: change must not call update for the same device, or
// it waits for its own lock.
Json Device::update(const std::function<void(Json&)>& change) const {
    FileLock lock(lockFile());
    Json state = load();
    change(state);
    // Needed a second time because change may have removed fields or added short forms, such as a
    // package given as a bare name. It also throws before the write if the state is no longer an
    // object.
    applyDeviceDefaults(state);
    writeJson(stateFile(), state);
    return state;
}

namespace {

// A null counts as missing, so writing null to a field resets it to its default. The value
// argument is computed even when it is not used.
void setDefault(Json& object, const char* key, Json value) {
    if (!object.contains(key) || object[key].is_null()) object[key] = std::move(value);
}

std::string randomHex(size_t length) {
    static const char* digits = "0123456789abcdef";
    std::random_device device;
    std::string text;
    // 16 divides the 32-bit range of the random numbers evenly, so the remainder favours no digit.
    for (size_t i = 0; i < length; ++i) text += digits[device() % 16];
    return text;
}

// What a model's build says about itself: maker and board platform (the SoC family), as the
// handhelds of the device manifest report them in getprop.
struct ModelFacts {
    const char* model;
    const char* manufacturer;
    const char* platform;  // ro.board.platform
    // May differ from the platform, as several platforms share one hardware name.
    const char* hardware;  // ro.hardware
};

const ModelFacts kModels[] = {
    {"Retroid Pocket 2+", "Retroid", "ums312", "ums312"},
    {"Retroid Pocket 2S", "Retroid", "ums312", "ums312"},
    {"Retroid Pocket 3", "Retroid", "ums312", "ums312"},
    {"Retroid Pocket 3+", "Retroid", "ums512", "ums512"},
    {"Retroid Pocket Flip", "Retroid", "ums512", "ums512"},
    {"Retroid Pocket 4", "Retroid", "mt6877", "mt6877"},
    {"Retroid Pocket 4 Pro", "Retroid", "mt6893", "mt6893"},
    {"Retroid Pocket 5", "Retroid", "kona", "qcom"},
    {"Retroid Pocket Mini", "Retroid", "kona", "qcom"},
    {"Retroid Pocket Flip 2", "Retroid", "kona", "qcom"},
    {"Retroid Pocket 6", "Retroid", "kalama", "qcom"},
    {"Odin", "AYN", "sdm845", "qcom"},
    {"Odin Lite", "AYN", "mt6877", "mt6877"},
    {"Odin 2", "AYN", "kalama", "qcom"},
    {"Odin 2 Mini", "AYN", "kalama", "qcom"},
    {"Odin 2 Portal", "AYN", "kalama", "qcom"},
    {"Odin 3", "AYN", "sun", "qcom"},
    {"Pocket Air", "AYANEO", "mt6893", "mt6893"},
    {"Pocket S", "AYANEO", "kalama", "qcom"},
    {"Pocket DMG", "AYANEO", "kalama", "qcom"},
    {"Pocket DS", "AYANEO", "kalama", "qcom"},
    {"Pocket EVO", "AYANEO", "kalama", "qcom"},
    {"Pocket Micro", "AYANEO", "mt6789", "mt6789"},
    {"RG405M", "Anbernic", "ums512", "ums512"},
    {"RG405V", "Anbernic", "ums512", "ums512"},
    {"RG505", "Anbernic", "ums512", "ums512"},
    {"RG406V", "Anbernic", "ums9620", "ums9620"},
    {"RG406H", "Anbernic", "ums9620", "ums9620"},
    {"RG556", "Anbernic", "ums9620", "ums9620"},
    {"RG Cube", "Anbernic", "ums9620", "ums9620"},
    {"RG477M", "Anbernic", "mt6897", "mt6897"},
    {"RG557", "Anbernic", "mt6897", "mt6897"},
    {"RG353", "Anbernic", "rk356x", "rk30board"},
    {"RG503", "Anbernic", "rk356x", "rk30board"},
    {"RG ARC", "Anbernic", "rk356x", "rk30board"},
    {"X55", "Powkiddy", "rk356x", "rk30board"},
    {"RGB30", "Powkiddy", "rk356x", "rk30board"},
    {"X28", "Powkiddy", "ums512", "ums512"},
    {"X18S", "Powkiddy", "ums512", "ums512"},
    {"XP Plus", "GPD", "mt6893", "mt6893"},
    {"XP", "GPD", "mt6785", "mt6785"},
};

// The whole string must match, case included, so a model whose name merely begins like a row's is
// not found. The result points into the static table and stays valid for the whole run; null means
// an unknown model.
const ModelFacts* factsOf(const std::string& model) {
    for (const auto& facts : kModels) {
        if (model == facts.model) return &facts;
    }
    return nullptr;
}

}  // namespace

// The order matters, since later defaults are derived from earlier ones. Values already present
// are kept, so a derived value that has been stored no longer follows its source: after an update
// with sdk 33, setting sdk to 28 leaves dumpsysFormat at "modern" and ro.build.version.sdk at "33"
// unless these are changed too.
void applyDeviceDefaults(Json& d) {
    if (!d.is_object()) throw SimFailure("a device state must be a JSON object");
    setDefault(d, "serial", "SIMDEV0001");
    setDefault(d, "transport", "usb");
    setDefault(d, "usb", "1-1");
    // A USB device starts out connected; one with another transport starts disconnected, and
    // listedSerials leaves out the serial of a "tcp" device until this is set.
    setDefault(d, "connected", d["transport"] == "usb");
    setDefault(d, "wifiConnected", false);
    setDefault(d, "state", "device");
    setDefault(d, "model", "Retroid Pocket 5");
    setDefault(d, "product", "RP5");
    setDefault(d, "device", "RP5");
    // Looked up after the model default is set, so a device without a model gets that model's
    // facts. A model that is not a string gives null instead of throwing.
    const ModelFacts* facts = d["model"].is_string() ? factsOf(d["model"].get<std::string>()) : nullptr;
    setDefault(d, "manufacturer", facts != nullptr ? facts->manufacturer : "Retroid");
    setDefault(d, "androidVersion", "13");
    setDefault(d, "sdk", 33);
    // The switch lies between 28, which gives "android9", and 29, which gives "modern". sdk must
    // be a JSON number; get<int> throws on a string.
    setDefault(d, "dumpsysFormat", d["sdk"].get<int>() < 29 ? "android9" : "modern");
    setDefault(d, "rooted", false);
    setDefault(d, "transportId", 1);
    setDefault(d, "order", 0);
    setDefault(d, "properties", Json::object());
    setDefault(d, "settings", Json{{"secure", Json::object()}, {"system", Json::object()}, {"global", Json::object()}});
    setDefault(d, "packages", Json::array());
    setDefault(d, "displays", Json::array({Json{{"id", 0}, {"width", 1080}, {"height", 1920}, {"density", 320}}}));
    setDefault(d, "battery", Json::object());
    setDefault(d, "focusedDisplay", 0);
    setDefault(d, "tasks", Json::array());
    setDefault(d, "processes", Json::array());
    setDefault(d, "nextPid", 4200);
    setDefault(d, "nextTaskId", 20);
    // Drawn only when missing: every call reads the state, and a random device is not free.
    if (!d.contains("bootId") || d["bootId"].is_null()) {
        // The lengths 8-4-4-4-12 give the 36-character layout of a UUID. All its digits are
        // random, with no version or variant marked.
        d["bootId"] = randomHex(8) + "-" + randomHex(4) + "-" + randomHex(4) + "-" + randomHex(4) + "-" + randomHex(12);
    }
    setDefault(d, "sdCards", Json::array());
    setDefault(d, "faults", Json::object());
    setDefault(d, "retroarch", Json::object());

    // An ordered_json object keeps its fields in a vector, so a new top-level key may move them
    // all and leave this reference, and props below, dangling. Add new top-level defaults above
    // this line.
    Json& battery = d["battery"];
    setDefault(battery, "level", 80);
    setDefault(battery, "scale", 100);
    setDefault(battery, "status", 2);
    setDefault(battery, "health", 2);
    setDefault(battery, "ac", false);
    setDefault(battery, "usb", d["transport"] == "usb");
    setDefault(battery, "wireless", false);
    setDefault(battery, "dock", false);
    setDefault(battery, "present", true);
    setDefault(battery, "voltage", 4123);
    setDefault(battery, "temperature", 290);
    setDefault(battery, "technology", "Li-ion");
    setDefault(battery, "chargeCounter", 3400000);

    for (auto& display : d["displays"]) {
        setDefault(display, "id", 0);
        setDefault(display, "width", 1080);
        setDefault(display, "height", 1920);
        setDefault(display, "density", 320);
        int id = display["id"].get<int>();
        setDefault(display, "name", id == 0 ? "Built-in Screen" : "Display " + std::to_string(id));
        // The base does not fit in 32 bits, hence the LL. Display 2 gets
        // "local:4619827259835644674".
        setDefault(display, "uniqueId", id == 0 ? "local:0" : "local:" + std::to_string(4619827259835644672LL + id));
    }

    Json& props = d["properties"];
    std::string serial = d["serial"].get<std::string>();
    // A serial with a colon is a network address (host:port) and cannot serve as the hardware's
    // own serial, so a fixed one stands in. A given hardwareSerial wins over both.
    std::string hardwareSerial = d.value("hardwareSerial", serial.find(':') == std::string::npos ? serial : std::string("SIMHW0001"));
    setDefault(props, "ro.product.model", d["model"]);
    setDefault(props, "ro.product.brand", d["manufacturer"]);
    setDefault(props, "ro.product.manufacturer", d["manufacturer"]);
    setDefault(props, "ro.product.device", d["device"]);
    setDefault(props, "ro.product.name", d["product"]);
    setDefault(props, "ro.build.version.release", d["androidVersion"]);
    // Given as text, like the other properties here: sdk 33 becomes "33".
    setDefault(props, "ro.build.version.sdk", std::to_string(d["sdk"].get<int>()));
    setDefault(props, "ro.serialno", hardwareSerial);
    setDefault(props, "ro.boot.serialno", hardwareSerial);
    setDefault(props, "ro.build.type", "user");
    setDefault(props, "ro.debuggable", "0");
    setDefault(props, "ro.hardware", facts != nullptr ? facts->hardware : "qcom");
    // For an unknown model the two properties below stay unset, while ro.hardware has a general
    // fallback.
    if (facts != nullptr) {
        setDefault(props, "ro.board.platform", facts->platform);
        setDefault(props, "ro.boot.hardware", facts->hardware);
    }
    setDefault(props, "ro.product.board", d["device"]);
    setDefault(props, "ro.product.cpu.abilist", "arm64-v8a,armeabi-v7a,armeabi");
    setDefault(props, "ro.build.id", "TQ3A.230805.001");
    setDefault(props, "ro.build.tags", "release-keys");
    setDefault(props, "ro.product.locale", "en-US");
    if (!d["displays"].empty() && d["displays"][0].is_object()) {
        // Taken from the first display in the list, whatever its id; the loop above has already
        // given it a density.
        setDefault(props, "ro.sf.lcd_density", std::to_string(d["displays"][0].value("density", 320)));
    }
    setDefault(props, "ro.product.cpu.abi", "arm64-v8a");
    setDefault(props, "persist.sys.timezone", "Etc/UTC");
    setDefault(props, "sys.boot_completed", "1");
    // Built on each call, even when a fingerprint is stored, so the four fields must be JSON
    // strings: androidVersion is "13", not 13, or get throws.
    setDefault(props, "ro.build.fingerprint",
               d["manufacturer"].get<std::string>() + "/" + d["product"].get<std::string>() + "/" +
                   d["device"].get<std::string>() + ":" + d["androidVersion"].get<std::string>() +
                   "/TQ3A.230805.001/20240101:user/release-keys");

    // The default above applies only when settings is missing altogether; these lines complete one
    // that was given with, say, just "global".
    setDefault(d["settings"], "secure", Json::object());
    setDefault(d["settings"], "system", Json::object());
    setDefault(d["settings"], "global", Json::object());
    setDefault(d["settings"]["secure"], "android_id", "a1b2c3d4e5f60718");
    setDefault(d["settings"]["global"], "adb_enabled", "1");
    setDefault(d["settings"]["global"], "stay_on_while_plugged_in", "0");

    for (auto& package : d["packages"]) {
        // The short form "com.a.b" becomes {"name": "com.a.b"}, so the code below and later
        // readers meet objects only.
        if (package.is_string()) package = Json{{"name", package}};
        std::string name = package.value("name", "");
        setDefault(package, "versionCode", 1);
        // RetroArch's package names the version of the RetroArch it runs (retroArchVersion) unless given one.
        if (name.find("retroarch") == std::string::npos) setDefault(package, "versionName", "1.0");
        setDefault(package, "system", false);
        // For "com.a.b", 7 characters long, this gives "/data/app/~~sim7==/com.a.b-1/base.apk", or
        // "/system/app/com.a.b/com.a.b.apk" for a system package. Nothing random goes in, so the
        // path is the same on each load.
        setDefault(package, "path", package["system"].get<bool>()
                                        ? "/system/app/" + name + "/" + name + ".apk"
                                        : "/data/app/~~sim" + std::to_string(name.size()) + "==/" + name + "-1/base.apk");
        setDefault(package, "activities", Json::array());
        setDefault(package, "uid", 10100);
    }
}

std::string adbState(const Json& device) {
    std::string state = device.value("state", "device");
    // The empty result is the sign by which listedSerials leaves the device out; states such as
    // "offline" or "unauthorized" still count as listed.
    if (state == "absent") return "";
    return state;
}

std::string wifiIp(const Json& device) {
    if (device.contains("wifiIp") && device["wifiIp"].is_string()) return device["wifiIp"].get<std::string>();
    std::string address;
    if (device.contains("wifiAddress") && device["wifiAddress"].is_string()) address = device["wifiAddress"].get<std::string>();
    else if (device.value("transport", "usb") == "tcp") address = device.value("serial", "");
    // Cuts at the last colon to drop the port: "host:5555" gives "host". An address without a
    // colon gives an empty result.
    const size_t colon = address.rfind(':');
    return colon == std::string::npos ? std::string() : address.substr(0, colon);
}

// A USB device with Wi-Fi connected is listed twice, first under its own serial, then under its
// Wi-Fi address. A disconnected "tcp" device without a connected Wi-Fi address gives an empty
// list.
std::vector<std::string> listedSerials(const Json& device) {
    std::vector<std::string> serials;
    if (adbState(device).empty()) return serials;
    bool network = device.value("transport", "usb") == "tcp";
    if (!network || device.value("connected", false)) serials.push_back(device.value("serial", ""));
    if (device.contains("wifiAddress") && device.value("wifiConnected", false)) {
        serials.push_back(device["wifiAddress"].get<std::string>());
    }
    return serials;
}

// If two devices list the same serial, the first in deviceIds order is returned. A broken
// device.json met before the match ends the search with the SimFailure from load.
std::optional<Device> findDeviceBySerial(const Home& home, const std::string& serial) {
    for (const auto& id : home.deviceIds()) {
        Device device(home.deviceDir(id));
        Json state = device.load();
        for (const auto& listed : listedSerials(state)) {
            if (listed == serial) return device;
        }
    }
    return std::nullopt;
}

namespace {

// Creates root/relative folder by folder without following links: the handheld's shell may have
// put a link anywhere in its tree, and what it points at is a path of the handheld, not of this
// host. A link (or a file) on the way leaves the rest as the handheld has it.
void makeOwnFolders(const fs::path& root, const fs::path& relative) {
    // relative must not start with "/": appending an absolute part replaces the path built so far
    // and would lead out of root.
    fs::path path = root;
    for (const auto& part : relative) {
        path /= part;
        std::error_code error;
        // symlink_status describes the entry itself; plain status would report a link to a folder
        // as a folder and let the walk pass through it. The type is tested rather than the error
        // code, because a missing entry is an expected case.
        auto status = fs::symlink_status(path, error);
        if (status.type() == fs::file_type::not_found) {
            fs::create_directory(path);
        } else if (status.type() != fs::file_type::directory) {
            return;
        }
    }
}

}  // namespace

// Can be run again on an existing tree, since it only adds what is missing. The state must already
// have its defaults, as from load or update: indexing a const Json with an absent key is
// undefined.
void prepareFileTree(const Device& device, const Json& state) {
    fs::path root = device.fsRoot();
    fs::create_directories(root);
    makeOwnFolders(root, "storage/emulated/0");
    makeOwnFolders(root, "storage/self");
    std::error_code error;
    if (fs::symlink_status(root / "storage/self/primary", error).type() == fs::file_type::not_found) {
        // The target is a path as the handheld sees it, so it leads to the shared storage only
        // where fs/ serves as the root folder.
        fs::create_directory_symlink("/storage/emulated/0", root / "storage/self/primary", error);
    }
    for (const char* folder : {"Android/data", "Download", "DCIM", "Pictures", "Music", "Movies", "Documents"}) {
        makeOwnFolders(root, fs::path("storage/emulated/0") / folder);
    }
    for (const char* folder : {"data/local/tmp", "data/data", "data/app", "data/system"}) makeOwnFolders(root, folder);
    for (const auto& card : state["sdCards"]) {
        std::string id = card.is_string() ? card.get<std::string>() : "";
        // The check keeps a card id such as ".." or "a/b" from naming a folder outside storage/.
        // An entry that is not a string became "" above and is refused as well.
        if (isValidDeviceId(id)) makeOwnFolders(root, fs::path("storage") / id);
    }
    for (const auto& package : state["packages"]) {
        std::string name = package.value("name", "");
        if (!isValidPackageName(name)) continue;
        makeOwnFolders(root, fs::path("data/data") / name);
        makeOwnFolders(root, fs::path("storage/emulated/0/Android/data") / name);
    }
}

bool isValidPackageName(const std::string& name) {
    size_t parts = 0;
    size_t start = 0;
    // The <= lets a trailing dot show up as an empty last part: in "com.a." start reaches 6, the
    // length, and the empty part is refused. The same step refuses an empty name. After a valid
    // last part, start is one past the length and the loop ends.
    while (start <= name.size()) {
        size_t end = name.find('.', start);
        if (end == std::string::npos) end = name.size();
        std::string part = name.substr(start, end - start);
        // The cast is needed because the <cctype> functions are undefined for negative char
        // values, which bytes above 127 may have.
        if (part.empty() || !std::isalpha(static_cast<unsigned char>(part[0]))) return false;
        for (char c : part) {
            if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_') return false;
        }
        ++parts;
        start = end + 1;
    }
    return parts >= 2;
}

bool isValidDeviceId(const std::string& id) {
    // Dots are allowed inside an id, so the two names that mean the current and the parent folder
    // are excluded by hand. The slash fails the loop below, which keeps an id to one path
    // component.
    if (id.empty() || id == "." || id == "..") return false;
    for (char c : id) {
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '_' && c != '.') return false;
    }
    return true;
}

std::string shellQuote(const std::string& text) {
    std::string quoted = "'";
    for (char c : text) {
        // A single quote cannot stand inside single quotes, so the quoting is closed, an escaped
        // quote added and the quoting reopened: it's becomes 'it'\''s'. An empty text gives ''.
        if (c == '\'') quoted += "'\\''";
        else quoted += c;
    }
    return quoted + "'";
}

std::string trim(const std::string& text) {
    const char* space = " \t\r\n\v\f";
    size_t begin = text.find_first_not_of(space);
    // A blank text ends here; past this point a non-space character exists, so the search from the
    // end is sure to find one.
    if (begin == std::string::npos) return "";
    size_t end = text.find_last_not_of(space);
    return text.substr(begin, end - begin + 1);
}

// Splits at runs of whitespace and gives quotes no meaning: a "b c" yields three words.
std::vector<std::string> splitWords(const std::string& text) {
    std::vector<std::string> words;
    std::istringstream in(text);
    std::string word;
    while (in >> word) words.push_back(word);
    return words;
}

// Searching backwards from position 0 tests that one position only, so a long text is not scanned.
bool startsWith(const std::string& text, const std::string& prefix) { return text.rfind(prefix, 0) == 0; }

bool endsWith(const std::string& text, const std::string& suffix) {
    // The length is checked first because the unsigned subtraction would wrap round for a text
    // shorter than the suffix.
    return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// Joins with single spaces and no quoting, so an argument that contains spaces can no longer be
// told apart. A from beyond the end gives an empty string.
std::string joinArgs(const std::vector<std::string>& args, size_t from) {
    std::string joined;
    for (size_t i = from; i < args.size(); ++i) {
        if (i > from) joined += ' ';
        joined += args[i];
    }
    return joined;
}

std::string logcatStamp() {
    auto now = std::chrono::system_clock::now();
    std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    // Taken from the same instant as the seconds, so the milliseconds belong to the second that is
    // printed.
    auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
    std::tm local{};
    localtime_r(&seconds, &local);
    char buffer[64];
    // tm_mon counts from 0, hence the + 1. The time is in the host's local zone; the device's
    // persist.sys.timezone plays no part.
    std::snprintf(buffer, sizeof buffer, "%02d-%02d %02d:%02d:%02d.%03d", local.tm_mon + 1, local.tm_mday,
                  local.tm_hour, local.tm_min, local.tm_sec, static_cast<int>(millis));
    return buffer;
}

void writeLog(const Device& device, int pid, char level, const std::string& tag, const std::string& message) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, " %5d %5d %c ", pid, pid, level);
    appendLine(device.logcatFile(), logcatStamp() + buffer + tag + ": " + message);
}

fs::path selfExecutable() {
    std::error_code error;
    // The link names the running binary however it was started, whereas argv[0] may be a bare name
    // found through PATH.
    fs::path path = fs::read_symlink("/proc/self/exe", error);
    if (error) throw SimFailure("cannot find the simulator's own executable");
    return path;
}

fs::path systemFolder() {
    if (const char* value = std::getenv("VANTLE_SIM_SYSTEM"); value != nullptr && *value != '\0') return value;
    // Goes up two levels: an executable at /x/system/bin/sim gives /x/system.
    return selfExecutable().parent_path().parent_path();
}

}  // namespace sim
