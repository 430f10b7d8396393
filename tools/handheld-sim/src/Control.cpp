// handheld-sim-ctl: sets up and inspects the state folder for tests and the demo.
#include <algorithm>
#include "DeviceInit.hpp"
#include "Picture.hpp"
#include "Sim.hpp"

#include <cctype>
#include <cstdio>
#include <iostream>

namespace sim {
namespace {

void print(const std::string& text) { std::fwrite(text.data(), 1, text.size(), stdout); }

const char* kUsage =
    "usage: handheld-sim-ctl COMMAND …   (state folder: $VANTLE_SIM_HOME)\n"
    "  init                                   create the state folder (adb server running)\n"
    "  add-device [--id ID] [--file JSON] [--serial S] [--transport usb|tcp] [--state S]\n"
    "             [--model M] [--android V] [--sdk N] [--rooted] [--wifi HOST:PORT] [--json TEXT]\n"
    "  remove-device ID\n"
    "  get ID [/json/pointer]                 print the device state or one value\n"
    "  set ID /json/pointer VALUE             VALUE is JSON (or else taken as text)\n"
    "  unset ID /json/pointer\n"
    "  install ID PACKAGE [--version N] [--activity A]… [--system] [--path P]\n"
    "  fs-root ID                             host folder holding the device's /\n"
    "  log ID TAG MESSAGE [--pid N] [--level L]  append a logcat line\n"
    "  pause-button ID WORD                 the companion reports a pause-button press (menu, up, ...)\n"
    "  host-get [/json/pointer]  host-set /json/pointer VALUE\n"
    "  endpoint HOST:PORT refuse|timeout|clear [--delay-ms N]\n"
    "  pairing HOST:PORT CODE [--guid G] [--protocol-fault]\n"
    "  mdns add NAME TYPE HOST:PORT | mdns clear\n"
    "  argv [--clear|--take]                  print (or clear, or print and clear) the recorded adb command lines\n"
    "  stream-frame --size WxH --label TEXT --frame N --out FILE\n"
    "                                         write the I420 picture the stream server encodes\n";

// Anything that parses as JSON keeps its type: 5 is stored as a number and true as a boolean,
// while abc fails to parse and becomes text. To store the text 5, pass it in JSON quotes.
Json parseValue(const std::string& text) {
    try {
        return Json::parse(text);
    } catch (const std::exception&) {
        return Json(text);
    }
}

// Takes the first name-value pair out of args, so what remains after the options are read is
// either positional or unknown. A name that ends the line has no value: the fallback is returned
// and the word stays in args.
std::string optionValue(std::vector<std::string>& args, const std::string& name, const std::string& fallback = "") {
    for (size_t i = 0; i + 1 < args.size(); ++i) {
        if (args[i] == name) {
            std::string value = args[i + 1];
            args.erase(args.begin() + static_cast<long>(i), args.begin() + static_cast<long>(i) + 2);
            return value;
        }
    }
    return fallback;
}

// Collects a repeated option in order: --activity A --activity B gives A, B. The byte 1 fallback
// marks the end, so an empty value is still collected.
std::vector<std::string> optionValues(std::vector<std::string>& args, const std::string& name) {
    std::vector<std::string> values;
    while (true) {
        std::string value = optionValue(args, name, "\x01");
        if (value == "\x01") break;
        values.push_back(value);
    }
    return values;
}

// Removes only the first match; a second copy stays in args, where addDevice rejects it.
bool optionFlag(std::vector<std::string>& args, const std::string& name) {
    for (size_t i = 0; i < args.size(); ++i) {
        if (args[i] == name) {
            args.erase(args.begin() + static_cast<long>(i));
            return true;
        }
    }
    return false;
}

// The id is checked before it becomes part of a path. A folder without a state file counts as no
// device, and both cases throw the same message.
Device existingDevice(const Home& home, const std::string& id) {
    if (!isValidDeviceId(id)) throw SimFailure("no device '" + id + "'");
    Device device(home.deviceDir(id));
    if (!fs::exists(device.stateFile())) throw SimFailure("no device '" + id + "'");
    return device;
}

// Turns a serial into a usable folder name: host:5555 becomes host_5555 and an empty serial
// becomes device. The cast matters because isalnum is undefined for negative char values.
std::string safeId(const std::string& serial) {
    std::string id;
    for (char c : serial) id += std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' || c == '.' ? c : '_';
    return id.empty() ? "device" : id;
}

// Layers the state: the file first, --json over it, then the single options, then the defaults.
// The checks run before anything is written, so a refused device leaves no folder. args is a copy,
// since the option helpers take words out of it.
int addDevice(const Home& home, std::vector<std::string> args) {
    Json state = Json::object();
    std::string file = optionValue(args, "--file");
    if (!file.empty()) state = readJson(file);
    std::string json = optionValue(args, "--json");
    if (!json.empty()) {
        Json extra = Json::parse(json);
        // Merges top-level keys only: an object given here replaces the whole object of the same
        // key from the file.
        for (auto& [key, value] : extra.items()) state[key] = value;
    }
    std::string id = optionValue(args, "--id");
    for (const char* key : {"serial", "transport", "state", "model"}) {
        std::string value = optionValue(args, std::string("--") + key);
        if (!value.empty()) state[key] = value;
    }
    std::string android = optionValue(args, "--android");
    if (!android.empty()) state["androidVersion"] = android;
    std::string sdk = optionValue(args, "--sdk");
    if (!sdk.empty()) state["sdk"] = std::stoi(sdk);
    std::string wifi = optionValue(args, "--wifi");
    if (!wifi.empty()) state["wifiAddress"] = wifi;
    if (optionFlag(args, "--rooted")) state["rooted"] = true;
    // Works only after the options have been taken out; what is left was not recognised or lacked
    // its value.
    if (!args.empty()) throw SimFailure("unknown add-device argument '" + args[0] + "'");
    // Counted before this device is written: with two present it gets transportId 3 and order 2,
    // unless the state already names them.
    int count = static_cast<int>(home.deviceIds().size());
    if (!state.contains("transportId")) state["transportId"] = count + 1;
    if (!state.contains("order")) state["order"] = count;
    applyDeviceDefaults(state);
    // Must follow applyDeviceDefaults, since the state may have held no serial until then.
    if (id.empty()) id = safeId(state["serial"].get<std::string>());
    if (!isValidDeviceId(id)) throw SimFailure("a device id may hold letters, digits, '-', '_' and '.' only: '" + id + "'");
    // One address is one handheld on a network: `adb connect` to it could reach only one of two.
    const auto addresses = [](const Json& device) {
        std::vector<std::string> found;
        // For a tcp device the serial itself is the network address, so a device can have two.
        if (device.value("transport", "usb") == "tcp") found.push_back(device.value("serial", ""));
        if (device.contains("wifiAddress") && device["wifiAddress"].is_string())
            found.push_back(device["wifiAddress"].get<std::string>());
        return found;
    };
    // The same handheld on another transport (its USB and its Wi-Fi connection) is one handheld.
    const auto hardwareSerial = [](const Json& device) {
        const Json& props = device.value("properties", Json::object());
        return props.value("ro.serialno", std::string());
    };
    for (const auto& other : home.deviceIds()) {
        // Adding an id that exists replaces that device's state, so its own address is no clash.
        if (other == id) continue;
        const Json taken = Device(home.deviceDir(other)).load();
        // An empty hardware serial proves nothing, so two devices without one are still compared
        // by address.
        if (!hardwareSerial(state).empty() && hardwareSerial(state) == hardwareSerial(taken)) continue;
        for (const auto& address : addresses(state)) {
            const auto theirs = addresses(taken);
            if (std::find(theirs.begin(), theirs.end(), address) != theirs.end())
                throw SimFailure("handheld '" + other + "' is at " + address +
                                 " already: two handhelds cannot share one network address");
        }
    }
    Device device(home.deviceDir(id));
    fs::create_directories(device.dir());
    writeJson(device.stateFile(), state);
    prepareFileTree(device, state);
    print(id + "\n");
    return 0;
}

// The picture the stream server draws for one frame, as raw I420 (no state folder needed).
int streamFrame(std::vector<std::string> args) {
    std::string size = optionValue(args, "--size");
    std::string label = optionValue(args, "--label");
    std::string frame = optionValue(args, "--frame", "0");
    std::string out = optionValue(args, "--out");
    size_t x = size.find('x');
    // Also rejects leftover words. A missing x must be caught here, since the substr calls below
    // depend on its position.
    if (x == std::string::npos || out.empty() || !args.empty()) throw SimFailure("usage: stream-frame --size WxH --label TEXT --frame N --out FILE");
    int width = std::stoi(size.substr(0, x));
    int height = std::stoi(size.substr(x + 1));
    // I420 stores its two colour planes at half the width and half the height, so an odd side
    // would not divide evenly.
    if (width < 16 || height < 16 || width % 2 != 0 || height % 2 != 0) throw SimFailure("the size must be even and at least 16x16");
    std::vector<uint8_t> picture = renderPicture(width, height, label, std::stoull(frame));
    writeFileAtomically(out, std::string(picture.begin(), picture.end()));
    return 0;
}

}  // namespace

// Runs one command per call, tested in turn. A known command whose word count does not fit falls
// through to the usage text and returns 1. SimFailure and JSON errors are not caught here but go
// to the caller.
int ctlMain(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.empty() || args[0] == "--help" || args[0] == "-h") {
        print(kUsage);
        // Asking for help succeeds; giving no command prints the same text but returns 1.
        return args.empty() ? 1 : 0;
    }
    if (args[0] == "stream-frame") return streamFrame(std::vector<std::string>(args.begin() + 1, args.end()));
    Home home = Home::fromEnvironment();
    std::string command = args[0];
    args.erase(args.begin());
    fs::create_directories(home.devicesDir());
    if (command == "init") {
        home.updateHost([](Json& host) { host["server"]["running"] = true; });
        return 0;
    }
    if (command == "add-device") return addDevice(home, args);
    if (command == "remove-device" && args.size() == 1) {
        Device device = existingDevice(home, args[0]);
        // Stopped first, while the device's folder still exists.
        stopDevice(device);
        fs::remove_all(device.dir());
        return 0;
    }
    if (command == "get" && !args.empty()) {
        Json state = existingDevice(home, args[0]).load();
        // at() throws for a path that does not exist, so a mistyped pointer is an error and not a
        // null.
        if (args.size() > 1) state = state.at(Json::json_pointer(args[1]));
        print(state.dump(2) + "\n");
        return 0;
    }
    if (command == "set" && args.size() == 3) {
        Device device = existingDevice(home, args[0]);
        // Unlike the at() of get, operator[] creates missing keys along the pointer, so set can
        // add new branches.
        device.update([&](Json& state) { state[Json::json_pointer(args[1])] = parseValue(args[2]); });
        prepareFileTree(device, device.load());
        return 0;
    }
    if (command == "unset" && args.size() == 2) {
        existingDevice(home, args[0]).update([&](Json& state) {
            Json::json_pointer pointer(args[1]);
            // For /companion/request the parent is /companion and the key request. The contains
            // test keeps operator[] from creating a missing path just to erase from it.
            if (state.contains(pointer)) state[pointer.parent_pointer()].erase(pointer.back());
        });
        return 0;
    }
    if (command == "install" && args.size() >= 2) {
        Device device = existingDevice(home, args[0]);
        std::string name = args[1];
        if (!isValidPackageName(name)) throw SimFailure("not a package name: '" + name + "'");
        args.erase(args.begin(), args.begin() + 2);
        std::string version = optionValue(args, "--version", "1");
        std::string path = optionValue(args, "--path");
        std::vector<std::string> activities = optionValues(args, "--activity");
        bool system = optionFlag(args, "--system");
        device.update([&](Json& state) {
            Json kept = Json::array();
            // Installing again replaces the entry rather than updating it, so values held only in
            // the old one are gone.
            for (auto& package : state["packages"]) if (package.value("name", "") != name) kept.push_back(package);
            // The uid is 10100 plus the number of other packages: with two others, 10102. A
            // version that is no number makes stoll throw.
            Json package = {{"name", name}, {"versionCode", std::stoll(version)}, {"system", system}, {"activities", activities},
                            {"uid", 10100 + static_cast<int>(kept.size())}};
            if (!path.empty()) package["path"] = path;
            kept.push_back(package);
            state["packages"] = kept;
            applyDeviceDefaults(state);
        });
        prepareFileTree(device, device.load());
        return 0;
    }
    if (command == "fs-root" && args.size() == 1) {
        print(existingDevice(home, args[0]).fsRoot().string() + "\n");
        return 0;
    }
    if (command == "log" && args.size() >= 3) {
        Device device = existingDevice(home, args[0]);
        std::string tag = args[1];
        std::string message = args[2];
        args.erase(args.begin(), args.begin() + 3);
        int pid = std::stoi(optionValue(args, "--pid", "1000"));
        std::string level = optionValue(args, "--level", "I");
        writeLog(device, pid, level.empty() ? 'I' : level[0], tag, message);
        return 0;
    }
    if (command == "pause-button" && args.size() >= 2) {
        // A press of the handheld's pause button as the companion reports it: only while a stream
        // has registered with it.
        Device device = existingDevice(home, args[0]);
        Json state = device.load();
        const Json companion = state.value("companion", Json::object());
        // Set by the companion's PAUSE_BUTTON action; a missing registration and an empty session
        // both read as empty here.
        const std::string session = companion.value("pauseButton", Json::object()).value("session", "");
        if (session.empty()) {
            throw SimFailure("no pause-button registration");
        }
        // Session s1 and word menu give the message "s1 menu"; the word is not checked against a
        // list.
        writeLog(device, 2311, 'I', "VantlePause", session + " " + args[1]);
        return 0;
    }
    if (command == "host-get") {
        Json host = home.host();
        if (!args.empty()) host = host.at(Json::json_pointer(args[0]));
        print(host.dump(2) + "\n");
        return 0;
    }
    if (command == "host-set" && args.size() == 2) {
        home.updateHost([&](Json& host) { host[Json::json_pointer(args[0])] = parseValue(args[1]); });
        return 0;
    }
    if (command == "endpoint" && args.size() >= 2) {
        std::string address = args[0];
        std::string mode = args[1];
        args.erase(args.begin(), args.begin() + 2);
        long delay = std::stol(optionValue(args, "--delay-ms", "0"));
        home.updateHost([&](Json& host) {
            if (mode == "clear") {
                host["endpoints"].erase(address);
                return;
            }
            // The mode word becomes the key: refuse gives {"refuse": true, "delayMs": 0}.
            // Assigning a whole object means a later call replaces the earlier mode instead of
            // adding to it.
            host["endpoints"][address] = Json{{mode, true}, {"delayMs", delay}};
        });
        return 0;
    }
    if (command == "pairing" && args.size() >= 2) {
        std::string address = args[0];
        std::string code = args[1];
        args.erase(args.begin(), args.begin() + 2);
        std::string guid = optionValue(args, "--guid", "adb-SIM0001-a1b2c3");
        bool fault = optionFlag(args, "--protocol-fault");
        home.updateHost([&](Json& host) {
            // Keyed by address, so a second pairing for the same one replaces the first code.
            host["pairing"][address] = Json{{"code", code}, {"guid", guid}, {"protocolFault", fault}};
        });
        return 0;
    }
    if (command == "mdns" && !args.empty()) {
        if (args[0] == "clear") {
            home.updateHost([](Json& host) { host["mdns"] = Json::array(); });
            return 0;
        }
        if (args[0] == "add" && args.size() == 4) {
            home.updateHost([&](Json& host) {
                // Entries are appended without a duplicate check; clear empties the list.
                host["mdns"].push_back(Json{{"name", args[1]}, {"type", args[2]}, {"address", args[3]}});
            });
            return 0;
        }
    }
    if (command == "argv") {
        if (!args.empty() && args[0] == "--clear") {
            takeLogLines(home.argvLog());
            return 0;
        }
        if (!args.empty() && args[0] == "--take") {
            print(takeLogLines(home.argvLog()));
            return 0;
        }
        print(readLogLines(home.argvLog()));
        return 0;
    }
    // Reached by unknown commands and unfitting word counts. Using stderr keeps the usage out of
    // output a script reads from stdout.
    std::fputs(kUsage, stderr);
    return 1;
}

}  // namespace sim
