// Android's service commands inside the handheld's shell: am, pm, cmd, getprop, settings, wm,
// input, pidof, logcat, su, screencap. They answer from the device state.
#include "Services.hpp"
#include "RetroArch.hpp"
#include "DisplayLabel.hpp"
#include "Picture.hpp"

#include "Sandbox.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

namespace sim {

// Writes by length, not up to a NUL, because images and packed folders pass through here as well
// as text. The output sits in stdio's buffer until a flush or a normal exit.
void say(const std::string& text) { std::fwrite(text.data(), 1, text.size(), stdout); }
void complain(const std::string& text) { std::fwrite(text.data(), 1, text.size(), stderr); }

// Each service command finds its device through this variable, which sandboxArguments sets to
// kSandboxDeviceDir. An unset or empty variable throws, so the callers need no check of their own.
Device currentDevice() {
    const char* dir = std::getenv("SIM_DEVICE_DIR");
    if (dir == nullptr || *dir == '\0') throw SimFailure("not running inside a simulated handheld (SIM_DEVICE_DIR unset)");
    return Device(fs::path(dir));
}

// The result points into `state`, so the caller has to keep that object alive and unmodified while
// using it. With two entries of one name the first is found.
const Json* findPackage(const Json& state, const std::string& name) {
    for (const auto& package : state["packages"]) {
        if (package.value("name", "") == name) return &package;
    }
    return nullptr;
}

// A leading dot stands for the package: "com.a/.Main" becomes "com.a/com.a.Main". Text without a
// slash and activities written in full come back unchanged.
std::string expandComponent(const std::string& component) {
    size_t slash = component.find('/');
    if (slash == std::string::npos) return component;
    std::string package = component.substr(0, slash);
    std::string activity = component.substr(slash + 1);
    if (startsWith(activity, ".")) activity = package + activity;
    return package + "/" + activity;
}

// Expands first, so both spellings of a component give the same result: "com.a/com.a.Main" and
// "com.a/.Main" both become "com.a/.Main". An activity outside the package, such as
// "com.a/org.b.Main", keeps its full name.
std::string shortComponent(const std::string& component) {
    std::string full = expandComponent(component);
    size_t slash = full.find('/');
    if (slash == std::string::npos) return full;
    std::string package = full.substr(0, slash);
    std::string activity = full.substr(slash + 1);
    if (startsWith(activity, package + ".")) activity = activity.substr(package.size());
    return package + "/" + activity;
}

// Turns a small number into a hexadecimal id that looks arbitrary but is the same on every run.
// The mask keeps 28 bits, hence at most seven digits; 1 gives "e3779b1". The multiplier is odd, so
// different values below 2^28 keep different ids.
std::string hexId(long long value) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%llx", static_cast<unsigned long long>(value * 2654435761LL) & 0xfffffffULL);
    return buffer;
}

namespace {

// ---------------------------------------------------------------- getprop / setprop

int getpropMain(const std::vector<std::string>& args) {
    Json state = currentDevice().load();
    const Json& props = state["properties"];
    if (args.empty()) {
        // The map puts the listing in key order whatever order the state holds. Values that are
        // not strings are shown as their JSON text, so a number 33 prints as 33.
        std::map<std::string, std::string> sorted;
        for (auto& [key, value] : props.items()) sorted[key] = value.is_string() ? value.get<std::string>() : value.dump();
        std::string listing;
        for (auto& [key, value] : sorted) listing += "[" + key + "]: [" + value + "]\n";
        say(listing);
        return 0;
    }
    std::string key = args[0];
    if (props.contains(key)) {
        const Json& value = props[key];
        say((value.is_string() ? value.get<std::string>() : value.dump()) + "\n");
    } else {
        // An unset property is no error: the second argument is printed as the default, or an
        // empty line without one, and the status stays 0.
        say((args.size() > 1 ? args[1] : std::string()) + "\n");
    }
    return 0;
}

int setpropMain(const std::vector<std::string>& args) {
    if (args.size() != 2) {
        complain("usage: setprop NAME VALUE\n");
        return 1;
    }
    // Properties under "ro." are read-only to the shell, so the refusal comes before anything is
    // stored.
    if (startsWith(args[0], "ro.")) {
        complain("Failed to set property '" + args[0] + "' to '" + args[1] + "'.\nSee dmesg for error reason.\n");
        return 1;
    }
    currentDevice().update([&](Json& state) { state["properties"][args[0]] = args[1]; });
    return 0;
}

// ---------------------------------------------------------------- settings

int settingsMain(const std::vector<std::string>& args) {
    if (args.size() < 2) {
        complain("usage:  settings [--user <USER_ID> | current] get namespace key\n");
        return 255;
    }
    std::vector<std::string> rest = args;
    // The option and its value are dropped together, and only when a word follows them, so rest[0]
    // below exists in every case. "--user 0 get secure x" goes on as "get secure x".
    if (rest[0] == "--user" && rest.size() > 2) rest.erase(rest.begin(), rest.begin() + 2);
    std::string verb = rest[0];
    std::string space = rest.size() > 1 ? rest[1] : "";
    // The namespace is checked before the verb, so a call with both wrong complains about the
    // namespace. Past this point `space` is one of three known keys.
    if (space != "secure" && space != "system" && space != "global") {
        complain("Invalid namespace '" + space + "'\n");
        return 255;
    }
    Device device = currentDevice();
    if (verb == "get" && rest.size() > 2) {
        Json state = device.load();
        const Json& values = state["settings"][space];
        // A key that is not set prints the word null with status 0; the caller cannot tell it from
        // a stored text "null".
        say((values.contains(rest[2]) ? values[rest[2]].get<std::string>() : std::string("null")) + "\n");
        return 0;
    }
    if (verb == "put" && rest.size() > 3) {
        device.update([&](Json& state) { state["settings"][space][rest[2]] = rest[3]; });
        return 0;
    }
    if (verb == "delete" && rest.size() > 2) {
        bool existed = false;
        // Whether a row was there is learned inside the update, on the same state the erase works
        // on, and carried out through the captured flag.
        device.update([&](Json& state) { existed = state["settings"][space].erase(rest[2]) > 0; });
        say(std::string("Deleted ") + (existed ? "1" : "0") + " rows\n");
        return 0;
    }
    if (verb == "list") {
        Json state = device.load();
        std::map<std::string, std::string> sorted;
        for (auto& [key, value] : state["settings"][space].items()) sorted[key] = value.get<std::string>();
        for (auto& [key, value] : sorted) say(key + "=" + value + "\n");
        return 0;
    }
    complain("Invalid command: " + verb + "\n");
    return 255;
}

// ---------------------------------------------------------------- pm

std::optional<Json> readSimApk(const std::string& path, std::string* failure) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        *failure = "Error: Can't open file: " + path + "\n";
        return std::nullopt;
    }
    std::string first;
    std::getline(in, first);
    Json package;
    if (startsWith(first, "SIMAPK")) {
        // The text after the six letters of the marker is cut into words, so a value cannot
        // contain a blank.
        for (const auto& word : splitWords(first.substr(6))) {
            size_t equals = word.find('=');
            if (equals == std::string::npos) continue;
            std::string key = word.substr(0, equals);
            std::string value = word.substr(equals + 1);
            if (key == "package") package["name"] = value;
            else if (key == "versionCode") package["versionCode"] = std::atoll(value.c_str());
            else if (key == "versionName") package["versionName"] = value;
            else if (key == "activities") {
                package["activities"] = Json::array();
                std::stringstream list(value);
                std::string activity;
                while (std::getline(list, activity, ',')) package["activities"].push_back(activity);
            }
        }
    }
    // The package name is the one field that must be present. A file whose first line lacks the
    // marker leaves `package` without fields and is turned away here too.
    if (!package.contains("name")) {
        *failure = "Failure [INSTALL_PARSE_FAILED_NOT_APK: Failed to parse " + path +
                   ": Failed to load asset path " + path + "]\n";
        return std::nullopt;
    }
    return package;
}

int pmList(const std::vector<std::string>& args) {
    if (args.empty() || (args[0] != "packages" && args[0] != "package")) {
        complain("Error: unknown list type '" + (args.empty() ? std::string() : args[0]) + "'\n");
        return 255;
    }
    bool withPath = false, thirdParty = false, systemOnly = false, versions = false, uids = false;
    std::string filter;
    // --user has to swallow its value, or the user id would be taken for the name filter. Other
    // unknown options are skipped, and of several bare words the last is the filter.
    for (size_t i = 1; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg == "-f") withPath = true;
        else if (arg == "-3") thirdParty = true;
        else if (arg == "-s") systemOnly = true;
        else if (arg == "--show-versioncode") versions = true;
        else if (arg == "-U") uids = true;
        else if (arg == "--user" && i + 1 < args.size()) ++i;
        else if (!arg.empty() && arg[0] == '-') continue;
        else filter = arg;
    }
    Json state = currentDevice().load();
    std::string listing;
    for (const auto& package : state["packages"]) {
        std::string name = package.value("name", "");
        bool system = package.value("system", false);
        // The two switches exclude each other's packages, so -3 together with -s lists nothing.
        // The filter below is a plain substring: "retro" finds "com.retroarch".
        if (thirdParty && system) continue;
        if (systemOnly && !system) continue;
        if (!filter.empty() && name.find(filter) == std::string::npos) continue;
        // With all three extras a line reads "package:/data/app/x/base.apk=com.a versionCode:3
        // uid:10100"; the order of the parts is fixed whatever the order of the options.
        std::string line = "package:";
        if (withPath) line += package.value("path", "") + "=";
        line += name;
        if (versions) line += " versionCode:" + std::to_string(package.value("versionCode", 1LL));
        if (uids) line += " uid:" + std::to_string(package.value("uid", 10100));
        listing += line + "\n";
    }
    say(listing);
    return 0;
}

int pmMain(const std::vector<std::string>& args) {
    if (args.empty()) {
        complain("usage: pm [list|path|install|uninstall|grant|revoke|dump|clear] ...\n");
        return 1;
    }
    std::string verb = args[0];
    std::vector<std::string> rest(args.begin() + 1, args.end());
    Device device = currentDevice();
    if (verb == "list") return pmList(rest);
    if (verb == "path") {
        std::string name;
        // The last word that is not an option wins, so in "path --user 0 com.a" the user id is
        // taken first and then replaced by the package name.
        for (const auto& arg : rest) if (arg.empty() || arg[0] != '-') name = arg;
        Json state = device.load();
        const Json* package = findPackage(state, name);
        // An unknown package prints nothing; the status 1 is the whole answer.
        if (package == nullptr) return 1;
        say("package:" + package->value("path", "") + "\n");
        return 0;
    }
    if (verb == "install") {
        bool replace = false;
        std::string path;
        for (const auto& arg : rest) {
            if (arg == "-r") replace = true;
            else if (!arg.empty() && arg[0] != '-') path = arg;
        }
        // The checks run from the outside in: full storage first, then the file, its package name,
        // and last whether the package is there already. Nothing has been stored when one of them
        // fails.
        Json state = device.load();
        if (state["faults"].value("storageFull", false)) {
            say("Failure [INSTALL_FAILED_INSUFFICIENT_STORAGE]\n");
            return 1;
        }
        std::string failure;
        auto parsed = readSimApk(path, &failure);
        if (!parsed) {
            if (startsWith(failure, "Error")) complain(failure);
            else say(failure);
            return 1;
        }
        std::string name = (*parsed)["name"];
        if (!isValidPackageName(name)) {
            say("Failure [INSTALL_PARSE_FAILED_BAD_PACKAGE_NAME: Invalid manifest package: " + name + "]\n");
            return 1;
        }
        bool exists = findPackage(state, name) != nullptr;
        // From sdk 24 on an installed package is replaced even without -r; below that the switch
        // is required. A state without an sdk counts as 33.
        if (exists && !replace && state.value("sdk", 33) < 24) {
            say("Failure [INSTALL_FAILED_ALREADY_EXISTS: Attempt to re-install " + name + " without first uninstalling.]\n");
            return 1;
        }
        // The list is rebuilt without the old entry and the new one is put at its end, so a name
        // occurs once afterwards. The old entry is kept aside for the uid and permissions the new
        // one takes over.
        device.update([&](Json& value) {
            Json kept = Json::array();
            Json previous;
            for (auto& package : value["packages"]) {
                if (package.value("name", "") == name) previous = package;
                else kept.push_back(package);
            }
            Json installed = *parsed;
            installed["path"] = "/data/app/~~sim==/" + name + "-1/base.apk";
            // A replaced package keeps its uid. A new one gets 10100 plus the number of other
            // packages, so with three installed it is 10103.
            installed["uid"] = previous.is_object() ? previous.value("uid", 10100) : 10100 + static_cast<int>(kept.size());
            if (previous.is_object() && previous.contains("granted")) installed["granted"] = previous["granted"];
            kept.push_back(installed);
            value["packages"] = kept;
            applyDeviceDefaults(value);
        });
        std::error_code error;
        // The data folder is made after the state is stored, and a failure to make it does not
        // fail the install. An existing folder is left as it is, so a replaced package keeps its
        // data.
        fs::create_directories(fs::path("/data/data") / name, error);
        say("Success\n");
        return 0;
    }
    if (verb == "uninstall") {
        std::string name;
        for (const auto& arg : rest) if (!arg.empty() && arg[0] != '-') name = arg;
        // Set inside the update, which rebuilds the package list and the task list in one step, so
        // no state is stored in which the package is gone but its tasks are still there.
        bool removed = false;
        device.update([&](Json& value) {
            Json kept = Json::array();
            for (auto& package : value["packages"]) {
                if (package.value("name", "") == name) removed = true;
                else kept.push_back(package);
            }
            value["packages"] = kept;
            Json tasks = Json::array();
            for (auto& task : value["tasks"]) if (task.value("package", "") != name) tasks.push_back(task);
            value["tasks"] = tasks;
        });
        if (!removed) {
            say("Failure [DELETE_FAILED_INTERNAL_ERROR]\n");
            return 1;
        }
        say("Success\n");
        return 0;
    }
    if (verb == "grant" || verb == "revoke") {
        if (rest.size() < 2) {
            complain("Error: no package specified\n");
            return 1;
        }
        std::string name = rest[0];
        std::string permission = rest[1];
        Json state = device.load();
        // The package and the permission prefix are checked before the update, so a refused call
        // leaves the state alone. These refusals end with 255, as an exception in the service,
        // while too few arguments give 1.
        if (findPackage(state, name) == nullptr) {
            complain("Exception occurred while executing '" + verb + "':\njava.lang.IllegalArgumentException: Unknown package: " +
                     name + "\n");
            return 255;
        }
        if (!startsWith(permission, "android.permission.")) {
            complain("Exception occurred while executing '" + verb +
                     "':\njava.lang.IllegalArgumentException: Unknown permission: " + permission + "\n");
            return 255;
        }
        device.update([&](Json& value) {
            for (auto& package : value["packages"]) {
                if (package.value("name", "") != name) continue;
                Json granted = package.value("granted", Json::array());
                Json kept = Json::array();
                // The permission is taken out first and put back only for a grant. Granting twice
                // therefore leaves one entry, and revoking one that was not granted changes
                // nothing.
                for (auto& item : granted) if (item != permission) kept.push_back(item);
                if (verb == "grant") kept.push_back(permission);
                package["granted"] = kept;
            }
        });
        return 0;
    }
    if (verb == "clear") {
        std::string name = rest.empty() ? "" : rest.back();
        Json state = device.load();
        if (findPackage(state, name) == nullptr) {
            say("Failed\n");
            return 1;
        }
        std::error_code error;
        // Empties the folder but leaves the folder itself. The error code form makes a folder that
        // is not there an empty listing, and the answer is still Success.
        for (const auto& entry : fs::directory_iterator(fs::path("/data/data") / name, error)) fs::remove_all(entry.path(), error);
        say("Success\n");
        return 0;
    }
    if (verb == "dump") {
        std::string name = rest.empty() ? "" : rest.back();
        Json state = device.load();
        const Json* package = findPackage(state, name);
        // An unknown package gives an empty answer with status 0, so callers have to look at the
        // text and not at the status.
        if (package == nullptr) return 0;
        std::string text = "Packages:\n  Package [" + name + "] (" + hexId(package->value("uid", 10100)) + "):\n";
        text += "    userId=" + std::to_string(package->value("uid", 10100)) + "\n";
        // The code path is the folder around the package file:
        // "/data/app/~~sim==/com.a-1/base.apk" is shown as "/data/app/~~sim==/com.a-1".
        text += "    codePath=" + fs::path(package->value("path", "")).parent_path().string() + "\n";
        text += "    versionCode=" + std::to_string(package->value("versionCode", 1LL)) + " minSdk=21 targetSdk=33\n";
        // RetroArch's package names the RetroArch the handheld runs unless given a name of its own.
        const bool retroArch = package->value("name", "").find("retroarch") != std::string::npos;
        text += "    versionName=" + package->value("versionName", retroArch ? retroArchVersion(state) : std::string("1.0")) + "\n";
        text += "    runtime permissions:\n";
        for (const auto& permission : package->value("granted", Json::array())) {
            text += "      " + permission.get<std::string>() + ": granted=true\n";
        }
        say(text);
        return 0;
    }
    if (verb == "resolve-activity") {
        // The home screen's activity, as the launcher answers the HOME intent.
        if (std::find(rest.begin(), rest.end(), "android.intent.category.HOME") != rest.end()) {
            say("priority=0 preferredOrder=0 match=0x108000 specificIndex=-1 isDefault=true\n"
                "com.android.launcher3/.uioverrides.QuickstepLauncher\n");
            return 0;
        }
        std::string name = rest.empty() ? "" : rest.back();
        Json state = device.load();
        const Json* package = findPackage(state, name);
        // Having no activity is answered in words with status 0, and a package that is not
        // installed gets the same answer. Otherwise the first listed activity is taken as the one
        // to launch.
        if (package == nullptr || package->value("activities", Json::array()).empty()) {
            say("No activity found\n");
            return 0;
        }
        std::string activity = (*package)["activities"][0];
        say("priority=0 preferredOrder=0 match=0x108000 specificIndex=-1 isDefault=true\n" + shortComponent(name + "/" + activity) + "\n");
        return 0;
    }
    complain("Unknown command: " + verb + "\n");
    return 1;
}

// ---------------------------------------------------------------- pidof, wm, input

int pidofMain(const std::vector<std::string>& args) {
    // The ids of all processes of all names given are gathered on one line, separated by blanks.
    // Options are skipped, names must match in full, and finding none is told by status 1 without
    // output.
    Json state = currentDevice().load();
    std::string found;
    for (const auto& name : args) {
        if (!name.empty() && name[0] == '-') continue;
        for (const auto& process : state["processes"]) {
            if (process.value("name", "") == name) {
                if (!found.empty()) found += " ";
                found += std::to_string(process.value("pid", 0));
            }
        }
    }
    if (found.empty()) return 1;
    say(found + "\n");
    return 0;
}

// Returns a pointer into `state`, or null for an unknown id. A display without an id counts as
// display 0.
Json* displayById(Json& state, int id) {
    for (auto& display : state["displays"]) {
        if (display.value("id", 0) == id) return &display;
    }
    return nullptr;
}

int wmMain(const std::vector<std::string>& args) {
    if (args.empty()) {
        complain("usage: wm [size|density] ...\n");
        return 1;
    }
    std::vector<std::string> rest(args.begin() + 1, args.end());
    int displayId = 0;
    // Takes "-d ID" out wherever it stands, so the code below sees the plain arguments: "size -d 4
    // reset" leaves "reset" for display 4. The loop stops one word early because the option needs
    // a value after it.
    for (size_t i = 0; i + 1 < rest.size(); ++i) {
        if (rest[i] == "-d") {
            displayId = std::atoi(rest[i + 1].c_str());
            rest.erase(rest.begin() + static_cast<long>(i), rest.begin() + static_cast<long>(i) + 2);
            break;
        }
    }
    Device device = currentDevice();
    Json state = device.load();
    Json* display = displayById(state, displayId);
    if (display == nullptr) {
        complain("Exception occurred while executing '" + args[0] + "':\njava.lang.IllegalArgumentException: Display " +
                 std::to_string(displayId) + " does not exist\n");
        return 255;
    }
    if (args[0] == "size") {
        if (rest.empty()) {
            std::string text = "Physical size: " + std::to_string(display->value("width", 0)) + "x" + std::to_string(display->value("height", 0)) + "\n";
            // An override does not replace the physical size, it is reported on a second line. The
            // two override fields are set and erased together, so testing one is enough.
            if (display->contains("overrideWidth")) {
                text += "Override size: " + std::to_string((*display)["overrideWidth"].get<int>()) + "x" +
                        std::to_string((*display)["overrideHeight"].get<int>()) + "\n";
            }
            say(text);
            return 0;
        }
        // The display has to be looked up again in the state the update works on. The pointer from
        // above belongs to the copy loaded earlier, and a change made through it would not be
        // stored.
        device.update([&](Json& value) {
            Json* target = displayById(value, displayId);
            if (rest[0] == "reset") {
                target->erase("overrideWidth");
                target->erase("overrideHeight");
            } else {
                size_t x = rest[0].find('x');
                (*target)["overrideWidth"] = std::atoi(rest[0].substr(0, x).c_str());
                (*target)["overrideHeight"] = std::atoi(rest[0].substr(x + 1).c_str());
            }
        });
        return 0;
    }
    if (args[0] == "density") {
        if (rest.empty()) {
            std::string text = "Physical density: " + std::to_string(display->value("density", 0)) + "\n";
            if (display->contains("overrideDensity")) text += "Override density: " + std::to_string((*display)["overrideDensity"].get<int>()) + "\n";
            say(text);
            return 0;
        }
        device.update([&](Json& value) {
            Json* target = displayById(value, displayId);
            // Reset removes the key instead of storing the physical value, because the presence of
            // the key is what makes the query above print an override line.
            if (rest[0] == "reset") target->erase("overrideDensity");
            else (*target)["overrideDensity"] = std::atoi(rest[0].c_str());
        });
        return 0;
    }
    complain("Error: unknown command '" + args[0] + "'\n");
    return 1;
}


// The power manager's side of key events: sleep puts the handheld to sleep and turns its panel off,
// wake-up wakes it and turns the panel on (also after a stream server switched the panel off while
// the handheld stayed awake), and power toggles between the two by whether the handheld is awake.
void applyPowerKeys(Json& state, const std::vector<std::string>& arguments) {
    for (const auto& key : arguments) {
        if (!key.empty() && key[0] == '-') continue;  // --longpress, --doubletap, --delay …
        // Read afresh for each key, so a list acts step by step: two power keys in one call cancel
        // each other out.
        bool awake = state.value("awake", true);
        if (key == "KEYCODE_SLEEP" || key == "223" || key == "KEYCODE_SOFT_SLEEP" || key == "276") {
            awake = false;
        } else if (key == "KEYCODE_WAKEUP" || key == "224") {
            awake = true;
        } else if (key == "KEYCODE_POWER" || key == "26") {
            awake = !awake;
        } else {
            // Other keys leave both fields alone, so pressing a letter while the handheld sleeps
            // does not wake it.
            continue;
        }
        state["awake"] = awake;
        state["screenOn"] = awake;
    }
}

// HOME on the handheld's own screen brings the launcher to the front: the apps there stop, their
// processes keep running (a later "am start" of the same activity brings it back).
static void applyHomeKey(Json& state, const std::vector<std::string>& keys) {
    // Key names and numbers are compared as whole words, so "3" is HOME while "30" is not.
    if (std::find(keys.begin(), keys.end(), "KEYCODE_HOME") == keys.end() && std::find(keys.begin(), keys.end(), "3") == keys.end())
        return;
    for (auto& task : state["tasks"]) {
        // A task that names no display belongs to the handheld's own screen, display 0. Tasks on
        // other displays keep their state.
        if (task.value("display", 0) == 0) task["state"] = "STOPPED";
    }
    state["focusedDisplay"] = 0;
}

int inputMain(const std::vector<std::string>& args) {
    std::vector<std::string> rest = args;
    static const std::vector<std::string> sources = {"keyboard", "mouse", "joystick", "touchnavigation", "touchpad",
                                                     "trackball", "dpad", "stylus", "gamepad", "touchscreen"};
    std::string source;
    // The source, then -d, then the command are looked for in that order, each only at the front.
    // A "-d" after the command therefore stays among the command's own arguments.
    if (!rest.empty() && std::find(sources.begin(), sources.end(), rest[0]) != sources.end()) {
        source = rest[0];
        rest.erase(rest.begin());
    }
    // -1 means that no display was named, which has to differ from naming display 0: the log
    // records the display only when one was given, and a tap moves the focus only then.
    int displayId = -1;
    if (rest.size() > 1 && rest[0] == "-d") {
        displayId = std::atoi(rest[1].c_str());
        rest.erase(rest.begin(), rest.begin() + 2);
    }
    if (rest.empty()) {
        complain("Usage: input [<source>] [-d DISPLAY_ID] <command> [<arg>...]\n");
        return 1;
    }
    Device device = currentDevice();
    Json state = device.load();
    // Checked before anything is written, so a call for an unknown display leaves no entry in the
    // input log.
    if (displayId >= 0 && displayById(state, displayId) == nullptr) {
        complain("Error: Invalid display id " + std::to_string(displayId) + "\n");
        return 1;
    }
    std::string verb = rest[0];
    if (verb != "keyevent" && verb != "tap" && verb != "swipe" && verb != "text" && verb != "press" && verb != "draganddrop" &&
        verb != "roll" && verb != "motionevent" && verb != "keycombination") {
        complain("Error: Unknown command: " + verb + "\n");
        return 1;
    }
    // The log entry and the effects of the event are stored by one update, so a reader does not
    // find the event logged with its effect still to come.
    device.update([&](Json& value) {
        Json event = {{"command", verb}, {"args", Json(std::vector<std::string>(rest.begin() + 1, rest.end()))}};
        if (!source.empty()) event["source"] = source;
        if (displayId >= 0) event["display"] = displayId;
        Json log = value.value("inputLog", Json::array());
        // New events go at the end and the oldest are dropped from the front, which keeps the log
        // at 200 entries or fewer.
        log.push_back(event);
        while (log.size() > 200) log.erase(log.begin());
        value["inputLog"] = log;
        // A tap moves the focus to the display it names; without -d the focus stays where it was.
        if (verb == "tap" && displayId >= 0) value["focusedDisplay"] = displayId;
        if (verb == "keyevent") {
            const std::vector<std::string> keys(rest.begin() + 1, rest.end());
            applyPowerKeys(value, keys);
            // HOME acts on the handheld's own screen, which is display 0 or no display named. Sent
            // to another display it is logged and nothing more.
            if (displayId <= 0) applyHomeKey(value, keys);
        }
    });
    return 0;
}

// ---------------------------------------------------------------- logcat

struct LogLine {
    std::string stamp;  // "MM-DD HH:MM:SS.mmm"
    int pid = 0;
    int tid = 0;
    char level = 'I';
    std::string tag;
    std::string message;
    // The stored line as it was read; formatLog hands it back for every format it does not build
    // itself, the default "threadtime" among them.
    std::string raw;
};

// Takes apart a stored line such as "01-08 12:00:00.000  1234  1240 I Tag: hello": 18 characters
// of time stamp, process id, thread id, level, then tag and message. Lines shorter than 33
// characters or without the two numbers give nothing, and logcatMain leaves those out.
std::optional<LogLine> parseStoredLine(const std::string& line) {
    LogLine parsed;
    parsed.raw = line;
    if (line.size() < 33) return std::nullopt;
    parsed.stamp = line.substr(0, 18);
    std::istringstream in(line.substr(18));
    std::string level;
    if (!(in >> parsed.pid >> parsed.tid >> level)) return std::nullopt;
    parsed.level = level.empty() ? 'I' : level[0];
    std::string rest;
    std::getline(in, rest);
    // Drops the blanks between level and tag. If there is nothing but blanks the text is kept as
    // it is, since npos is no valid start for substr.
    rest = rest.substr(rest.find_first_not_of(' ') == std::string::npos ? 0 : rest.find_first_not_of(' '));
    // The first ": " ends the tag, so later colons stay in the message. Without one the whole rest
    // is the tag and the message is empty.
    size_t colon = rest.find(": ");
    if (colon == std::string::npos) {
        parsed.tag = rest;
    } else {
        parsed.tag = rest.substr(0, colon);
        parsed.message = rest.substr(colon + 2);
    }
    return parsed;
}

// From the parts of one line, "time" makes "01-08 12:00:00.000 I/Tag( 1234): hello" and "brief"
// the same without the stamp. The process id is padded to five places. An unknown format falls
// back to the stored line instead of failing.
std::string formatLog(const LogLine& line, const std::string& format) {
    char buffer[64];
    if (format == "time") {
        std::snprintf(buffer, sizeof buffer, "(%5d): ", line.pid);
        return line.stamp + " " + line.level + "/" + line.tag + buffer + line.message;
    }
    if (format == "raw") return line.message;
    if (format == "brief") {
        std::snprintf(buffer, sizeof buffer, "(%5d): ", line.pid);
        return std::string(1, line.level) + "/" + line.tag + buffer + line.message;
    }
    return line.raw;
}

int levelRank(char level) {
    static const std::string order = "VDIWEFS";
    size_t at = order.find(level);
    return at == std::string::npos ? 0 : static_cast<int>(at);
}

int logcatMain(const std::vector<std::string>& args) {
    bool dump = false;
    // A negative number means no limit for `tail` and no restriction for `pid`.
    long tail = -1;
    int pid = -1;
    std::string format = "threadtime";
    std::vector<std::pair<std::string, char>> filters;
    bool silenceOthers = false;
    Device device = currentDevice();
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg == "-d") dump = true;
        else if (arg == "-c") {
            // Opening with trunc empties the file. The command ends here, so options after -c are
            // not read.
            std::ofstream(device.logcatFile(), std::ios::trunc).close();
            return 0;
        } else if (arg == "-t" && i + 1 < args.size()) {
            // -t prints the last lines and ends, while -T below sets the same limit but goes on
            // following the log.
            tail = std::atol(args[++i].c_str());
            dump = true;
        } else if (startsWith(arg, "-t") && arg.size() > 2) {
            tail = std::atol(arg.c_str() + 2);
            dump = true;
        } else if (arg == "-T" && i + 1 < args.size()) {
            tail = std::atol(args[++i].c_str());
        } else if (startsWith(arg, "--pid=")) pid = std::atoi(arg.c_str() + 6);
        else if (arg == "--pid" && i + 1 < args.size()) pid = std::atoi(args[++i].c_str());
        else if (arg == "-v" && i + 1 < args.size()) format = args[++i];
        else if (startsWith(arg, "-v") && arg.size() > 2) format = arg.substr(2);
        else if (arg == "-s") silenceOthers = true;
        else if (arg == "-b" && i + 1 < args.size()) ++i;
        else if (!arg.empty() && arg[0] == '-') continue;
        else {
            // A filter is TAG:LEVEL, split at the last colon so that a tag may itself contain one;
            // without a level it means V. "*:S" is no filter but the switch that silences tags not
            // named, just as -s is.
            size_t colon = arg.rfind(':');
            std::string tag = colon == std::string::npos ? arg : arg.substr(0, colon);
            char level = colon == std::string::npos || colon + 1 >= arg.size() ? 'V' : arg[colon + 1];
            if (tag == "*" && level == 'S') silenceOthers = true;
            else filters.emplace_back(tag, level);
        }
    }
    // The process id is tested first and excludes a line whatever the filters say. Then the first
    // filter that fits the tag decides alone, so order matters: with "Tag:W *:E" a warning of Tag
    // is shown and a warning of another tag is not.
    auto wanted = [&](const LogLine& line) {
        if (pid >= 0 && line.pid != pid) return false;
        for (const auto& [tag, level] : filters) {
            if (tag == line.tag || tag == "*") return levelRank(line.level) >= levelRank(level);
        }
        return !silenceOthers;
    };
    std::vector<std::string> lines;
    {
        std::ifstream in(device.logcatFile());
        std::string line;
        while (std::getline(in, line)) lines.push_back(line);
    }
    std::vector<std::string> shown;
    for (const auto& raw : lines) {
        auto parsed = parseStoredLine(raw);
        if (parsed && wanted(*parsed)) shown.push_back(formatLog(*parsed, format));
    }
    // The limit counts lines that passed the filters, not stored ones: with five shown and -t 2
    // the first three are erased. The size test before it keeps the end iterator minus `tail`
    // inside the list.
    if (tail >= 0 && static_cast<size_t>(tail) < shown.size()) shown.erase(shown.begin(), shown.end() - tail);
    std::string text = "--------- beginning of main\n";
    for (const auto& line : shown) text += line + "\n";
    say(text);
    std::fflush(stdout);
    if (dump) return 0;
    // Without -d logcat follows the log until it is killed.
    size_t seen = lines.size();
    while (true) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        // The file is opened anew each round and the lines already handled are skipped by number.
        // `seen` therefore counts all stored lines, also those filtered out; counting the shown
        // ones would print old lines again.
        std::ifstream in(device.logcatFile());
        std::string line;
        size_t index = 0;
        while (std::getline(in, line)) {
            if (index++ < seen) continue;
            auto parsed = parseStoredLine(line);
            if (parsed && wanted(*parsed)) say(formatLog(*parsed, format) + "\n");
        }
        seen = std::max(seen, index);
        // Standard output is buffered when it goes to a pipe, so without the flush a reader of a
        // running logcat would wait for lines that have already been found.
        std::fflush(stdout);
    }
}

// ---------------------------------------------------------------- su

int suMain(const std::vector<std::string>& args) {
    Json state = currentDevice().load();
    // An unrooted handheld answers as if there were no su at all, with the shell's status 127 for
    // a command not found.
    if (!state.value("rooted", false)) {
        complain("/system/bin/sh: su: inaccessible or not found\n");
        return 127;
    }
    std::vector<std::string> command;
    size_t i = 0;
    // Both spellings of the command form are accepted, with an optional user in front: "su 0 -c ls
    // /sdcard" and "su 0 ls /sdcard" each run sh -c with the remaining words as one text. Without
    // a command an interactive shell is started.
    if (i < args.size() && (args[i] == "0" || args[i] == "root")) ++i;
    if (i < args.size() && args[i] == "-c") {
        command = {"/system/bin/sh", "-c", joinArgs(args, i + 1)};
    } else if (i < args.size()) {
        command = {"/system/bin/sh", "-c", joinArgs(args, i)};
    } else {
        command = {"/system/bin/sh"};
    }
    std::vector<char*> argv;
    // The pointers refer to the strings in `command`, which must not change before execv. On
    // success execv does not return, so the lines after it run only when the shell could not be
    // started.
    for (auto& word : command) argv.push_back(word.data());
    argv.push_back(nullptr);
    ::execv(argv[0], argv.data());
    complain("su: cannot run shell\n");
    return 1;
}

// ---------------------------------------------------------------- cmd

int cmdMain(const std::vector<std::string>& args) {
    if (args.empty()) {
        complain("cmd: No service specified; use -l to list all running services. Use -w to start and wait for a service.\n");
        return 20;
    }
    std::vector<std::string> rest(args.begin() + 1, args.end());
    // Each service gets the words after its name and runs the same code as the direct command, so
    // "cmd package list packages" and "pm list packages" cannot drift apart.
    if (args[0] == "package") return pmMain(rest);
    if (args[0] == "activity") return amMain(rest);
    if (args[0] == "input") return inputMain(rest);
    if (args[0] == "settings") return settingsMain(rest);
    // Only these two window verbs are known; another one ends as an unknown service with status
    // 20.
    if (args[0] == "window" && !rest.empty() && (rest[0] == "size" || rest[0] == "density")) return wmMain(rest);
    complain("cmd: Can't find service: " + args[0] + "\n");
    return 20;
}

// ---------------------------------------------------------------- screencap

uint32_t crc32(const std::string& data, uint32_t crc = 0) {
    // The inversion here and at the end lets a result be passed in again as `crc` to go on with
    // more data. In the inner loop 0 minus the low bit is either zero or all ones, which applies
    // the polynomial just when the bit was set.
    crc = ~crc;
    for (unsigned char byte : data) {
        crc ^= byte;
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// PNG stores its numbers with the highest byte first: 0x01020304 becomes the bytes 01 02 03 04
// whatever the order of the machine.
std::string bigEndian(uint32_t value) {
    std::string bytes(4, '\0');
    for (int i = 0; i < 4; ++i) bytes[i] = static_cast<char>((value >> (24 - 8 * i)) & 0xff);
    return bytes;
}

// The length counts the data alone, while the checksum covers the type and the data. A chunk
// without data, such as IEND, still carries a checksum over its type.
std::string pngChunk(const std::string& type, const std::string& data) {
    return bigEndian(static_cast<uint32_t>(data.size())) + type + data + bigEndian(crc32(type + data));
}

// A PNG of width x height RGB pixels (`rgb`, row by row), with stored (uncompressed) deflate blocks.
std::string rgbPng(int width, int height, const std::string& rgb) {
    std::string raw;
    raw.reserve(static_cast<size_t>(height) * (1 + static_cast<size_t>(width) * 3));
    for (int y = 0; y < height; ++y) {
        // Each row of a PNG starts with a byte that names its filter; 0 means the pixels follow
        // unfiltered. The bytes reserved above count it as the 1 in front of the row.
        raw += '\0';
        raw.append(rgb, static_cast<size_t>(y) * width * 3, static_cast<size_t>(width) * 3);
    }
    std::string deflate = "\x78\x01";
    // The two sums of Adler-32, which zlib wants after the data. They run over the rows with their
    // filter bytes, before these are cut into blocks.
    uint32_t a = 1, b = 0;
    for (unsigned char byte : raw) {
        a = (a + byte) % 65521;
        b = (b + a) % 65521;
    }
    // A stored block holds at most 65535 bytes because its length has 16 bits: 70000 bytes make a
    // block of 65535 and a last one of 4465. The test for 0 gives empty data its one final block,
    // without which the stream would have no end.
    for (size_t at = 0; at < raw.size() || at == 0; at += 65535) {
        size_t length = std::min<size_t>(65535, raw.size() - at);
        bool last = at + length >= raw.size();
        deflate += static_cast<char>(last ? 1 : 0);
        // The length goes low byte first and is followed by its complement in the same order,
        // which a decoder uses to check it. The numbers around the deflate data are high byte
        // first.
        deflate += static_cast<char>(length & 0xff);
        deflate += static_cast<char>(length >> 8);
        deflate += static_cast<char>(~length & 0xff);
        deflate += static_cast<char>((~length >> 8) & 0xff);
        deflate += raw.substr(at, length);
        if (last) break;
    }
    deflate += bigEndian((b << 16) | a);
    // Eight bits per channel and colour type 2, RGB, with the other settings 0. The explicit
    // length is needed because a string made from the literal alone would end at its first zero
    // byte.
    std::string header = bigEndian(static_cast<uint32_t>(width)) + bigEndian(static_cast<uint32_t>(height)) + std::string("\x08\x02\x00\x00\x00", 5);
    return std::string("\x89PNG\r\n\x1a\n", 8) + pngChunk("IHDR", header) + pngChunk("IDAT", deflate) + pngChunk("IEND", "");
}

// What the display shows, as RGB: the stream server's picture of its label (frame 0: the strip all
// zeros, the square at its start); a display of odd size is drawn in the background colour only.
std::string displayPicture(int width, int height, const std::string& label) {
    std::string rgb(static_cast<size_t>(width) * height * 3, '\0');
    if (width % 2 != 0 || height % 2 != 0) {
        for (size_t i = 0; i < rgb.size(); i += 3) {
            rgb[i] = 0x30;
            rgb[i + 1] = 0x30;
            rgb[i + 2] = 0x30;
        }
        return rgb;
    }
    const std::vector<uint8_t> yuv = renderPicture(width, height, label, 0);
    // The picture is one block: a full-size Y plane, then U and V with half the width and half the
    // height. For 4x2 pixels Y takes 8 bytes, U starts at 8 and V at 10. Odd sizes cannot be
    // halved this way and have been dealt with above.
    const uint8_t* yPlane = yuv.data();
    const uint8_t* uPlane = yPlane + static_cast<size_t>(width) * height;
    const uint8_t* vPlane = uPlane + static_cast<size_t>(width / 2) * (height / 2);
    auto clamp = [](int value) { return static_cast<char>(value < 0 ? 0 : value > 255 ? 255 : value); };
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            // BT.601, limited range, as the encoder's picture is meant.
            const int c = 298 * (yPlane[static_cast<size_t>(y) * width + x] - 16);
            // One chroma sample serves a square of 2x2 pixels, which is why both coordinates are
            // halved. Subtracting 128 puts the neutral value at zero.
            const int d = uPlane[static_cast<size_t>(y / 2) * (width / 2) + x / 2] - 128;
            const int e = vPlane[static_cast<size_t>(y / 2) * (width / 2) + x / 2] - 128;
            char* pixel = &rgb[(static_cast<size_t>(y) * width + x) * 3];
            // The factors are scaled by 256; adding 128 rounds before the shift takes the scale
            // away. White, Y 235 with neutral chroma, gives 298 * 219 + 128 = 65390, shifted to
            // 255. Strong colours can land outside 0 to 255, so each channel is clamped.
            pixel[0] = clamp((c + 409 * e + 128) >> 8);
            pixel[1] = clamp((c - 100 * d - 208 * e + 128) >> 8);
            pixel[2] = clamp((c + 516 * d + 128) >> 8);
        }
    }
    return rgb;
}

int screencapMain(const std::vector<std::string>& args) {
    bool png = false;
    int displayId = 0;
    std::string file;
    for (size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "-p") png = true;
        else if (args[i] == "-d" && i + 1 < args.size()) displayId = std::atoi(args[++i].c_str());
        else if (!args[i].empty() && args[i][0] != '-') file = args[i];
    }
    Json state = currentDevice().load();
    Json* display = displayById(state, displayId);
    if (display == nullptr) {
        complain("Display Id '" + std::to_string(displayId) + "' is not valid.\n");
        return 1;
    }
    // The physical size is used, so an override set through wm does not change the size of the
    // image.
    int width = display->value("width", 1080);
    int height = display->value("height", 1920);
    // A file name ending in .png asks for a PNG even without -p; standard output gets one only
    // with -p.
    if (!file.empty() && endsWith(file, ".png")) png = true;
    std::string image;
    if (png) {
        image = rgbPng(width, height,
                       displayIsBlack(state, displayId) ? std::string(static_cast<size_t>(width) * height * 3, '\0')
                                                        : displayPicture(width, height, displayLabel(state, displayId)));
    } else {
        // The raw form is a header of width, height and a format number, four bytes each, then
        // four bytes per pixel. At 1080x1920 that makes 12 + 8294400 bytes. The pixels are a
        // constant filler here; the picture of the display is drawn for PNG alone.
        image = std::string(reinterpret_cast<const char*>(&width), 4) + std::string(reinterpret_cast<const char*>(&height), 4) +
                std::string("\x01\x00\x00\x00", 4) + std::string(static_cast<size_t>(width) * height * 4, '\x20');
    }
    if (file.empty()) {
        say(image);
        return 0;
    }
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    if (!out) {
        complain("Error opening file: " + file + " (Permission denied)\n");
        return 1;
    }
    out << image;
    return 0;
}

// ---------------------------------------------------------------- RetroArch network commands

// The library name a core reports (what RetroArch 1.14 puts first in its status), by the core's
// file name; an unknown core is named by its file name.
std::string coreLibraryName(const std::string& corePath) {
    static const std::pair<const char*, const char*> names[] = {
        {"nestopia", "Nestopia"}, {"fceumm", "FCEUmm"}, {"quicknes", "QuickNES"}, {"mesen", "Mesen"},
        {"snes9x", "Snes9x"}, {"snes9x2010", "Snes9x 2010"}, {"bsnes", "bsnes"}, {"mgba", "mGBA"}, {"gpsp", "gpSP"},
        {"vba_next", "VBA Next"}, {"gambatte", "Gambatte"}, {"sameboy", "SameBoy"}, {"genesis_plus_gx", "Genesis Plus GX"},
        {"picodrive", "PicoDrive"}, {"pcsx_rearmed", "PCSX-ReARMed"}, {"swanstation", "SwanStation"},
        {"duckstation", "DuckStation"}, {"mednafen_psx_hw", "Beetle PSX HW"}, {"mednafen_psx", "Beetle PSX"},
        {"mupen64plus_next_gles3", "Mupen64Plus-Next"}, {"mupen64plus_next", "Mupen64Plus-Next"},
        {"parallel_n64", "ParaLLEl N64"}, {"ppsspp", "PPSSPP"}, {"flycast", "Flycast"}, {"dolphin", "Dolphin"},
        {"melonds", "melonDS"}, {"desmume", "DeSmuME"}, {"citra", "Citra"}, {"stella", "Stella"},
        {"fbneo", "FinalBurn Neo"}, {"mame2003_plus", "MAME 2003-Plus"}, {"yabasanshiro", "YabaSanshiro"},
        {"mednafen_pce_fast", "Beetle PCE Fast"}, {"mednafen_wswan", "Beetle WonderSwan"}, {"handy", "Handy"},
        {"prosystem", "ProSystem"}, {"opera", "Opera"}, {"dosbox_pure", "DOSBox-pure"}, {"puae", "PUAE"},
    };
    // Works for a bare file name too: without a slash find_last_of gives npos, and adding 1 wraps
    // to 0, so the whole text is kept.
    std::string stem = corePath.substr(corePath.find_last_of('/') + 1);
    // The longest suffix has to come first, because the others' ".so" also ends the longer names.
    // "mgba_libretro_android.so" is cut to "mgba", which the table names "mGBA"; with ".so" tried
    // first it would stay unknown.
    for (const char* suffix : {"_libretro_android.so", "_libretro.so", ".so"}) {
        if (endsWith(stem, suffix)) {
            stem = stem.substr(0, stem.size() - std::strlen(suffix));
            break;
        }
    }
    for (const auto& [file, name] : names) {
        // The comparison is for the whole name, so "snes9x" and "snes9x2010" do not get in each
        // other's way and the order of the table is free.
        if (stem == file) return name;
    }
    return stem;
}

// Computes the same checksum as crc32 above, but through a table of 256 entries and in pieces of
// 64 KiB, so a large ROM is not held in memory. `ok` tells only whether the file could be opened;
// when it could not, the result is 0, the same as for an empty file.
uint32_t crc32Of(const std::string& path, bool* ok) {
    static uint32_t table[256];
    static bool made = false;
    if (!made) {
        for (uint32_t i = 0; i < 256; ++i) {
            uint32_t c = i;
            for (int k = 0; k < 8; ++k) c = (c & 1) != 0 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            table[i] = c;
        }
        made = true;
    }
    std::ifstream in(path, std::ios::binary);
    *ok = static_cast<bool>(in);
    uint32_t crc = 0xFFFFFFFFu;
    char buffer[65536];
    // The last read comes up short and ends the loop, but gcount still counts the bytes it
    // brought, so they go into the checksum first.
    while (in) {
        in.read(buffer, sizeof buffer);
        std::streamsize got = in.gcount();
        for (std::streamsize i = 0; i < got; ++i) crc = table[(crc ^ static_cast<uint8_t>(buffer[i])) & 0xFF] ^ (crc >> 8);
    }
    return crc ^ 0xFFFFFFFFu;
}

// What RetroArch answers to GET_STATUS: the configured `retroarch.status` when set; otherwise, for a
// RetroArch task started with a ROM and a core, PLAYING (PAUSED after PAUSE_TOGGLE) with the core's
// name, the ROM's name without extension and the file's CRC-32; CONTENTLESS when no content loaded
// (no ROM, no core, or a ROM file that is not there).
std::string retroArchStatus(const Json& state) {
    const Json& retroarch = state["retroarch"];
    // A configured status goes first and is given back word for word, without looking at tasks or
    // files.
    if (retroarch.contains("status") && retroarch["status"].is_string()) return retroarch["status"].get<std::string>();
    std::string package = retroarch.value("package", "");
    const Json* running = nullptr;
    // The loop does not stop at a hit, so with several matching tasks the last one in the list is
    // used. Without a configured package a name containing "retroarch" is enough.
    for (const auto& task : state["tasks"]) {
        std::string name = task.value("package", "");
        if (package.empty() ? name.find("retroarch") != std::string::npos : name == package) running = &task;
    }
    if (running == nullptr || !(*running).contains("extras") || !(*running)["extras"].is_object()) return "CONTENTLESS";
    const Json& extras = (*running)["extras"];
    std::string rom = extras.value("ROM", "");
    std::string core = extras.value("LIBRETRO", "");
    if (startsWith(rom, "file://")) rom = rom.substr(7);
    if (rom.empty() || core.empty()) return "CONTENTLESS";
    bool readable = false;
    uint32_t crc = crc32Of(rom, &readable);
    if (!readable) return "CONTENTLESS";
    std::string name = rom.substr(rom.find_last_of('/') + 1);
    // Only the last extension goes: "Game v1.1.gba" becomes "Game v1.1". A dot at the very start
    // is part of the name, so ".hidden" stays whole instead of becoming empty.
    if (name.rfind('.') != std::string::npos && name.rfind('.') > 0) name = name.substr(0, name.rfind('.'));
    char crcText[16];
    // The checksum is written without leading zeros, so 0x0012ab34 appears as "12ab34". A complete
    // answer reads "PLAYING mGBA,Game,crc32=12ab34".
    std::snprintf(crcText, sizeof crcText, "%x", crc);
    return std::string(retroarch.value("paused", false) ? "PAUSED " : "PLAYING ") + coreLibraryName(core) + "," + name +
           ",crc32=" + crcText;
}

// Whether a process other than this one lives in this process's network namespace: what a command
// left running in the background there can still send to RetroArch.
bool othersInNetworkNamespace() {
    // readlink writes no terminating zero. Clearing the buffer and offering it one byte less than
    // its size provides one, which the strcmp below relies on.
    char own[128] = {};
    if (::readlink("/proc/self/ns/net", own, sizeof own - 1) <= 0) return false;
    const std::string self = std::to_string(::getpid());
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
        const std::string name = entry.path().filename().string();
        // Numeric names under /proc are processes; the rest is skipped, and so is this process,
        // which would otherwise match itself each time.
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos || name == self) continue;
        char theirs[128] = {};
        // A process that ended since the listing, or whose link may not be read, is passed over.
        // Two processes share a namespace exactly when their links read the same.
        if (::readlink(("/proc/" + name + "/ns/net").c_str(), theirs, sizeof theirs - 1) <= 0) continue;
        if (std::strcmp(own, theirs) == 0) return true;
    }
    return false;
}

// Where RetroArch keeps the save state of `slot` for the content it runs, as RetroArch 1.14 on Android
// places it: the content's name without extension plus ".state" (slot 0) or ".state<n>", in the
// configured savestate_directory, or, when it names none (no key, "default" or empty), in RetroArch's
// own states folder on shared storage (RetroArch/states, where it keeps them once it may write there);
// sort_savestates_by_content_enable extends the folder by the content's folder name and then
// sort_savestates_enable by the core's name; savestates_in_content_dir puts it beside the content
// whatever the rest says. The configuration is the file of the task's CONFIGFILE extra, else
// RetroArch's own retroarch.cfg. Nothing without content.
std::optional<fs::path> retroArchStatePath(const Json& state, int slot) {
    const Json* running = runningRetroArch(state);
    if (running == nullptr || !(*running).contains("extras") || !(*running)["extras"].is_object()) return std::nullopt;
    const Json& extras = (*running)["extras"];
    std::string rom = extras.value("ROM", "");
    const std::string core = extras.value("LIBRETRO", "");
    if (startsWith(rom, "file://")) rom = rom.substr(7);
    if (rom.empty() || core.empty() || !fs::is_regular_file(rom)) return std::nullopt;
    const std::string config = retroArchConfigOf(*running);
    // A key that is not set reads as empty text, so the tests for "true" below fail and each
    // switch is off by default.
    const auto setting = [&](const std::string& key) { return retroArchSetting(config, key, 0).value_or(""); };
    const fs::path content(rom);
    fs::path folder = content.parent_path();
    // With default folders, both sort switches on and slot 3, "/storage/roms/gba/Game.gba" under
    // mGBA is kept in "/storage/emulated/0/RetroArch/states/gba/mGBA/Game.state3". The content's
    // folder goes before the core's name, so the order of the two lines is part of the path.
    if (setting("savestates_in_content_dir") != "true") {
        const std::string directory = setting("savestate_directory");
        const bool named = !directory.empty() && directory != "default";
        folder = named ? fs::path(directory) : fs::path("/storage/emulated/0/RetroArch/states");
        if (setting("sort_savestates_by_content_enable") == "true") folder /= content.parent_path().filename();
        if (setting("sort_savestates_enable") == "true") folder /= coreLibraryName(core);
    }
    // Slot 0 has no number in its name: "Game.state", then "Game.state1" and so on.
    return folder / (content.stem().string() + ".state" + (slot > 0 ? std::to_string(slot) : std::string()));
}

// A datagram an "overtakeDatagram" fault holds back: it is taken once another datagram has been
// taken after it arrived (`retroarch.datagramsTaken` moved past `takenBefore`).
struct HeldDatagram {
    std::string text;
    // The sender is kept with the text, because the answer is sent when the datagram is finally
    // taken, and by then another sender may have been heard.
    sockaddr_in from{};
    socklen_t fromLength = 0;
    long long takenBefore = 0;
    // When it was held back, on the steady clock, so that changing the system time does not
    // stretch or cut the hold.
    std::chrono::steady_clock::time_point since;
};

// RetroArch's side of one command line of a datagram (closing `sock` when RetroArch quits).
void takeNetworkCommand(const Device& device, const std::string& received, int& sock, int& quits,
                        const sockaddr_in& from, socklen_t fromLength) {
    // Logged before it is acted on, so the log also holds lines that are unknown or have no
    // effect.
    appendLine(device.networkCommandLog(), received);
    Json current = device.load();
    const Json& retroarch = current["retroarch"];
    std::string reply;
    if (received == "GET_STATUS") {
        reply = "GET_STATUS " + retroArchStatus(current) + "\n";
    } else if (received == "PAUSE_TOGGLE") {
        // The toggle reads the old value from the state being updated and not from `current`,
        // which was loaded earlier and may be out of date.
        device.update([](Json& value) { value["retroarch"]["paused"] = !value["retroarch"].value("paused", false); });
    } else if (received == "FAST_FORWARD") {
        device.update([](Json& value) {
            value["retroarch"]["fastForward"] = !value["retroarch"].value("fastForward", false);
        });
    } else if (startsWith(received, "SET_STATE_SLOT ")) {
        char* end = nullptr;
        // The number starts after the 15 characters of the command word and its blank. It counts
        // only if there are digits, nothing follows them and it lies in 0 to 999: "SET_STATE_SLOT
        // 3" selects slot 3, while "SET_STATE_SLOT 3x" is ignored and the old slot stays.
        const long slot = std::strtol(received.c_str() + 15, &end, 10);
        if (end != received.c_str() + 15 && *end == '\0' && slot >= 0 && slot <= 999) {
            device.update([slot](Json& value) { value["retroarch"]["stateSlot"] = slot; });
        }
    } else if (received == "SAVE_STATE") {
        // RetroArch writes the state of the content it runs into the current slot's file.
        if (const auto path = retroArchStatePath(current, retroarch.is_object() ? retroarch.value("stateSlot", 0) : 0)) {
            // The folders may not exist yet, for example on the first save with sorting on. A
            // failure here is ignored.
            std::error_code ignored;
            fs::create_directories(path->parent_path(), ignored);
            std::ofstream(*path, std::ios::binary | std::ios::trunc) << "RASTATE simulated state of " << path->stem().string();
            device.update([&](Json& value) { value["retroarch"]["savedState"] = path->string(); });
        }
    } else if (received == "LOAD_STATE") {
        // A slot without a file loads nothing (RetroArch only says so on its own screen).
        const auto path = retroArchStatePath(current, retroarch.is_object() ? retroarch.value("stateSlot", 0) : 0);
        if (path && fs::is_regular_file(*path)) {
            // The path is recorded in the state, where it shows which file was loaded; the file's
            // contents are not read.
            device.update([&](Json& value) { value["retroarch"]["loadedState"] = path->string(); });
        }
    } else if (received == "VERSION") {
        reply = retroArchVersion(current) + "\n";
    } else if (received == "QUIT") {
        // With quitPresses set to 2 the first QUIT is only counted and RetroArch runs on. The
        // count lives in the responder and not in the stored state, so it starts at 0 with each
        // shell.
        if (++quits >= retroarch.value("quitPresses", 1)) {
            // RetroArch is gone: later datagrams find no listener.
            ::close(sock);
            // `sock` is the caller's variable, and -1 is the sign that RetroArch has quit:
            // takeDatagram stops reading lines, serveFor only sleeps, and the closed descriptor is
            // not used again.
            sock = -1;
            // Copied before the update. Tasks and processes are then filtered by the same rule,
            // the configured package or else a name containing "retroarch", so neither list keeps
            // a trace of it.
            std::string package = retroarch.value("package", "");
            device.update([&](Json& value) {
                Json tasks = Json::array();
                Json processes = Json::array();
                for (auto& task : value["tasks"]) {
                    bool match = package.empty() ? task.value("package", "").find("retroarch") != std::string::npos
                                                 : task.value("package", "") == package;
                    if (!match) tasks.push_back(task);
                }
                for (auto& process : value["processes"]) {
                    bool match = package.empty() ? process.value("name", "").find("retroarch") != std::string::npos
                                                 : process.value("name", "") == package;
                    if (!match) processes.push_back(process);
                }
                value["tasks"] = tasks;
                value["processes"] = processes;
            });
        }
    }
    if (!reply.empty() && sock >= 0) {
        ::sendto(sock, reply.data(), reply.size(), 0, reinterpret_cast<const sockaddr*>(&from), fromLength);
    }
}

// A datagram as RetroArch takes it: every line a command of its own, in order (a line it does not
// know is passed over, the rest still taken).
void takeDatagram(const Device& device, const std::string& text, int& sock, int& quits, const sockaddr_in& from,
                  socklen_t fromLength) {
    std::istringstream lines(text);
    std::string line;
    // A QUIT that closes the socket ends the loop, so lines after it in the same datagram are
    // dropped, as they would be by a program that has gone.
    while (sock >= 0 && std::getline(lines, line)) {
        line = trim(line);
        if (!line.empty()) takeNetworkCommand(device, line, sock, quits, from, fromLength);
    }
    // Counted once per datagram, after all its lines, and not once per command. releaseOvertaken
    // compares this number to see whether another datagram has gone through since one was held.
    device.update([](Json& value) {
        value["retroarch"]["datagramsTaken"] = value["retroarch"].value("datagramsTaken", 0LL) + 1;
    });
}

// Takes the datagram waiting on `sock`, unless an "overtakeDatagram" fault holds it back.
void answerNetworkCommand(const Device& device, int& sock, int& quits, std::optional<HeldDatagram>& held) {
    char buffer[4096];
    sockaddr_in from{};
    socklen_t fromLength = sizeof from;
    ssize_t size = ::recvfrom(sock, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &fromLength);
    // An empty datagram or a failed receive is dropped without being counted.
    if (size <= 0) return;
    const std::string received(buffer, static_cast<size_t>(size));
    const Json state = device.load();
    const Json& faults = state["faults"];
    // One datagram can be held at a time. While one is held, a second that matches is taken
    // normally and so becomes the one that overtakes the first.
    if (!held && faults.contains("overtakeDatagram") && faults["overtakeDatagram"].is_object()) {
        const std::string match = faults["overtakeDatagram"].value("match", "");
        if (!match.empty() && received.find(match) != std::string::npos) {
            const Json& retroarch = state["retroarch"];
            held = HeldDatagram{received, from, fromLength,
                                retroarch.is_object() ? retroarch.value("datagramsTaken", 0LL) : 0LL,
                                std::chrono::steady_clock::now()};
            return;
        }
    }
    takeDatagram(device, received, sock, quits, from, fromLength);
}

// Takes a held datagram once another one overtook it (or, bounding the hold, after half a minute).
void releaseOvertaken(const Device& device, int& sock, int& quits, std::optional<HeldDatagram>& held) {
    if (!held || sock < 0) return;
    const Json state = device.load();
    const Json& retroarch = state["retroarch"];
    const long long taken = retroarch.is_object() ? retroarch.value("datagramsTaken", 0LL) : 0LL;
    // The hold goes on while the counter has not moved and 30 seconds have not passed. Held at a
    // count of 4, the datagram is released as soon as the count is 5.
    if (taken <= held->takenBefore && std::chrono::steady_clock::now() - held->since < std::chrono::seconds(30)) return;
    // Copied out and the place cleared before it is taken, so `held` is empty again and the next
    // matching datagram can be held.
    const HeldDatagram datagram = *held;
    held.reset();
    takeDatagram(device, datagram.text, sock, quits, datagram.from, datagram.fromLength);
}

// A setting of RetroArch's configuration file as RetroArch reads it: `key = "value"` lines (the
// quotes may be left out), `#` comments, and `#include "path"` read where it stands (a relative path
// from the including file's folder); the first definition of a key wins. Nothing when no file that
// is read defines the key.
// The port RetroArch's network commands listen on, read as the running RetroArch read its
// configuration: the file of its CONFIGFILE extra, else its own retroarch.cfg. Nothing when
// `network_cmd_enable` is not "true" there (off is RetroArch's default) or no RetroArch runs.
std::optional<int> retroArchCommandPort(const Json& state) {
    const Json& retroarch = state["retroarch"];
    const Json* running = runningRetroArch(state);
    if (running == nullptr) return std::nullopt;
    const std::string config = retroArchConfigOf(*running);
    // An absent switch compares unequal to "true" as well, so no port is opened unless the
    // configuration asks for it.
    if (retroArchSetting(config, "network_cmd_enable") != "true") return std::nullopt;
    // Three sources, the later one winning: 55355, the state's own `port`, and `network_cmd_port`
    // from the configuration. Text that is not a whole number from 1 to 65535 leaves the earlier
    // value in place.
    int port = retroarch.is_object() ? retroarch.value("port", 55355) : 55355;
    if (const auto configured = retroArchSetting(config, "network_cmd_port")) {
        char* end = nullptr;
        const long value = std::strtol(configured->c_str(), &end, 10);
        if (!configured->empty() && *end == '\0' && value > 0 && value < 65536) port = static_cast<int>(value);
    }
    return port;
}

// Runs the shell as a child while RetroArch answers its network commands (UDP on the sandbox's own
// loopback), when its configuration turned them on, for as long as the shell lives, and after it for
// as long as what it left running in the background lives: a send started in the background reaches
// RetroArch as on a handheld, while the command's adb call has already returned.
int shellWithResponder(const std::vector<std::string>& args) {
    Device device = currentDevice();
    Json state = device.load();
    // -1 stands for no listener. The shell runs all the same, and the loops below only wait for
    // it.
    int sock = -1;
    if (const auto port = retroArchCommandPort(state)) {
        // Bound before the shell is forked, so the very first datagram a command sends finds a
        // listener. The close-on-exec flag keeps the socket out of programs started from here.
        sock = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(static_cast<uint16_t>(*port));
        if (sock >= 0 && ::bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            ::close(sock);
            // If the port cannot be had, the shell still runs, just without anyone answering
            // network commands.
            sock = -1;
        }
    }
    std::vector<std::string> command = {"/system/bin/sh"};
    command.insert(command.end(), args.begin(), args.end());
    const pid_t responder = ::getpid();
    pid_t child = ::fork();
    if (child == 0) {
        if (sock >= 0) ::close(sock);
        // The command is what adb runs: when init ends this responder because the adb call went
        // away, the command ends with it (what it started in the background keeps running).
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        // Covers a responder that ended before prctl took effect: no signal would come for that,
        // but the parent is then another process. The number taken before the fork makes this
        // visible, and 137 is the status of a process ended by SIGKILL.
        if (::getppid() != responder) std::_Exit(137);
        std::vector<char*> argv;
        for (auto& word : command) argv.push_back(word.data());
        argv.push_back(nullptr);
        ::execv(argv[0], argv.data());
        // Reached only when the shell could not be started. _Exit leaves the output buffers and
        // exit handlers inherited from the parent alone.
        std::_Exit(127);
    }
    int status = 0;
    int quits = 0;
    std::optional<HeldDatagram> held;
    // One short turn of RetroArch: wait for a datagram up to the given time, take it, then see
    // whether a held one is due. The last step runs also when nothing arrived, because the time
    // limit of a hold has to pass without traffic too. Without a socket it sleeps, or the loop
    // around it would spin.
    const auto serveFor = [&](int milliseconds) {
        if (sock < 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
            return;
        }
        pollfd entry{sock, POLLIN, 0};
        if (::poll(&entry, 1, milliseconds) > 0) answerNetworkCommand(device, sock, quits, held);
        releaseOvertaken(device, sock, quits, held);
    };
    while (true) {
        // Asks without blocking, since this one process both waits for the shell and answers the
        // network.
        pid_t done = ::waitpid(child, &status, WNOHANG);
        if (done == child) break;
        serveFor(5);
    }
    // What reached RetroArch before the shell ended is taken, as the running RetroArch would.
    while (sock >= 0) {
        pollfd entry{sock, POLLIN, 0};
        // A timeout of 0 takes what is already queued and stops at the first moment nothing is
        // waiting.
        if (::poll(&entry, 1, 0) <= 0) break;
        answerNetworkCommand(device, sock, quits, held);
    }
    // The parent goes on below and returns the shell's status, while the forked copy keeps its own
    // descriptor of the same socket, with the counted quits and the held datagram. It is started
    // only if there is a datagram still to release or someone left to send one.
    if (sock >= 0 && (held || othersInNetworkNamespace()) && ::fork() == 0) {
        // Lingers, detached from adb's streams, while the background work lives; the command's
        // status goes back at once.
        const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
        // As long as a process holds adb's streams open the call does not look finished to the
        // other side, so all three are pointed at /dev/null.
        for (int fd = 0; fd < 3 && null >= 0; ++fd) ::dup2(null, fd);
        int idle = 0;
        while (sock >= 0) {
            serveFor(5);
            // Walking /proc is costly next to a poll, so it is done every fourth turn, about every
            // 20 ms when nothing arrives. A held datagram keeps the process alive until it has
            // been taken.
            if (++idle % 4 == 0 && !held && !othersInNetworkNamespace()) break;
        }
        std::_Exit(0);
    }
    if (sock >= 0) ::close(sock);
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    // Death by a signal is reported as a shell does it, so SIGTERM, number 15, gives 143.
    return 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
}

// ---------------------------------------------------------------- cat

// The kernel's view of the simulated processes: /proc/<pid>/stat of a simulated app and the boot id
// come from the device state; everything else is toybox's cat.
std::optional<std::string> simulatedProcFile(const Json& state, const std::string& path) {
    // Gives the contents of a simulated file, or nothing when the path is not one of them; catMain
    // uses that answer both to choose its way and to get the text.
    if (path == "/proc/sys/kernel/random/boot_id") return state.value("bootId", "") + "\n";
    static const std::string prefix = "/proc/";
    if (!startsWith(path, prefix) || !endsWith(path, "/stat")) return std::nullopt;
    // Cuts the number out of "/proc/1234/stat". For "/proc/stat" the length wraps round to a huge
    // value, substr yields "stat", and the digit test below turns it away; "/proc/self/stat" fails
    // there too.
    std::string number = path.substr(prefix.size(), path.size() - prefix.size() - 5);
    if (number.empty() || number.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
    int pid = std::atoi(number.c_str());
    for (const auto& process : state["processes"]) {
        if (process.value("pid", 0) != pid) continue;
        std::string name = process.value("name", "");
        // The kernel keeps 15 characters of a process name, and for an app these are its end:
        // "com.retroarch.aarch64" shows as "troarch.aarch64".
        std::string comm = name.size() > 15 ? name.substr(name.size() - 15) : name;
        double uptime = 0;
        std::ifstream("/proc/uptime") >> uptime;
        // The boot time is the current time less the uptime. The start of the process is given in
        // hundredths of a second after it, so one started 100 seconds after boot gets 10000. A
        // start before the boot is raised to 0, since the field has no negative values.
        double bootTime = static_cast<double>(std::time(nullptr)) - uptime;
        long long started = process.value("startedAt", static_cast<long long>(std::time(nullptr)));
        long long ticks = static_cast<long long>((static_cast<double>(started) - bootTime) * 100.0);
        if (ticks < 0) ticks = 0;
        char line[512];
        std::snprintf(line, sizeof line,
                      "%d (%s) S 612 612 0 0 -1 1077952832 41234 0 12 0 310 95 0 0 10 -10 42 0 %lld 15848243200 38112 "
                      "18446744073709551615 1 1 0 0 0 0 4612 1 1073775864 0 0 0 17 3 0 0 0 0 0 0 0 0 0 0 0 0 0\n",
                      pid, comm.c_str(), ticks);
        return std::string(line);
    }
    return std::nullopt;
}

int catMain(const std::vector<std::string>& args, char** argv) {
    Json state = currentDevice().load();
    bool simulated = false;
    // Looks at all arguments before printing anything. With no simulated file among them toybox
    // takes over this process with the untouched argv, which must happen before output has been
    // written.
    for (const auto& arg : args) {
        if (simulatedProcFile(state, arg)) simulated = true;
    }
    if (!simulated) {
        ::execv("/system/bin/toybox", argv);
        complain("cat: cannot run toybox\n");
        return 1;
    }
    int status = 0;
    for (const auto& arg : args) {
        // One simulated file is enough for the whole list to be handled here, so the order of the
        // arguments is kept in the output.
        if (auto text = simulatedProcFile(state, arg)) {
            say(*text);
            continue;
        }
        std::ifstream file(arg, std::ios::binary);
        if (!file) {
            complain("cat: " + arg + ": No such file or directory\n");
            // A file that cannot be opened is reported and the rest still printed; the failure
            // shows in the final status.
            status = 1;
            continue;
        }
        // A new buffer for each file: copying an empty file sets the stream's fail bit, and a
        // shared buffer would then take nothing from the next one.
        std::ostringstream buffer;
        buffer << file.rdbuf();
        say(buffer.str());
    }
    return status;
}

// `uname`: the kernel's answers, except the machine, which is the handheld's (aarch64), and the
// release, which is an Android kernel's (device.json `kernelRelease`).
int unameMain(const std::vector<std::string>& args) {
    utsname names{};
    ::uname(&names);
    Json state = currentDevice().load();
    std::string release = state.value("kernelRelease", std::string("5.10.198-android13-4-00050-gb4d2a1e7c3f0"));
    std::string version = state.value("kernelVersion", std::string("#1 SMP PREEMPT Mon Jan 8 12:00:00 UTC 2024"));
    // The order matches the letters "snrvm" below, whose position is the index here. Index 5, the
    // operating system, is handled apart when printing.
    std::string fields[] = {"Linux", names.nodename, release, version, "aarch64"};
    std::vector<int> wanted;
    for (const auto& arg : args) {
        if (arg.size() < 2 || arg[0] != '-') {
            complain("uname: Unknown option '" + arg + "'\n");
            return 1;
        }
        for (size_t i = 1; i < arg.size(); ++i) {
            const std::string letters = "snrvm";
            char c = arg[i];
            if (c == 'a') {
                for (int k = 0; k < 5; ++k) wanted.push_back(k);
                wanted.push_back(5);  // the operating system
            } else if (c == 'p' || c == 'i') {
                wanted.push_back(4);
            } else if (c == 'o') {
                wanted.push_back(5);
            } else if (letters.find(c) != std::string::npos) {
                wanted.push_back(static_cast<int>(letters.find(c)));
            } else {
                complain(std::string("uname: Unknown option '") + c + "'\n");
                return 1;
            }
        }
    }
    // Without options uname prints the kernel's name, the same as -s.
    if (wanted.empty()) wanted.push_back(0);
    std::string line;
    // The wanted fields become flags, so the output keeps its fixed order and names a field once
    // however it was asked for: "uname -m -s -m" prints "Linux aarch64".
    std::vector<bool> seen(6, false);
    for (int field : wanted) seen[static_cast<size_t>(field)] = true;
    for (int field = 0; field < 6; ++field) {
        if (!seen[static_cast<size_t>(field)]) continue;
        if (!line.empty()) line += " ";
        line += field == 5 ? std::string("Toybox") : fields[field];
    }
    say(line + "\n");
    return 0;
}

// ---------------------------------------------------------------- ip

// `ip addr show [dev] [NAME]` (with `-f inet`, `-4`, or none): Android's iproute2 listing of the
// loopback and, when the handheld is on Wi-Fi (device.json `wifiIp`, else the host of its Wi-Fi
// address), wlan0 with its IPv4 address on a /24 network. Only the IPv4 lines are simulated.
int ipMain(const std::vector<std::string>& args) {
    size_t i = 0;
    while (i < args.size() && startsWith(args[i], "-")) {
        if (args[i] == "-f" || args[i] == "-family") {
            // The option needs a second word, so its presence is tested before it is read. Both
            // families are accepted, and the listing is the same for either.
            if (i + 1 >= args.size() || (args[i + 1] != "inet" && args[i + 1] != "inet6")) {
                complain("Error: argument \"" + (i + 1 < args.size() ? args[i + 1] : "") + "\" is wrong: invalid address family\n");
                return 255;
            }
            i += 2;
        } else if (args[i] == "-4" || args[i] == "-6" || args[i] == "-o" || args[i] == "-br") {
            ++i;
        } else {
            complain("Option \"" + args[i] + "\" is unknown, try \"ip -help\".\n");
            return 255;
        }
    }
    if (i >= args.size() || (args[i] != "addr" && args[i] != "address" && args[i] != "a")) {
        complain("Object \"" + (i < args.size() ? args[i] : "") + "\" is unknown, try \"ip help\".\n");
        return 255;
    }
    ++i;
    // The verb and "dev" may each be left out, so "ip addr", "ip addr show wlan0" and "ip addr
    // show dev wlan0" all end at the device name or at nothing, which means both devices.
    if (i < args.size() && (args[i] == "show" || args[i] == "list" || args[i] == "s")) ++i;
    if (i < args.size() && args[i] == "dev") ++i;
    const std::string wanted = i < args.size() ? args[i] : "";
    const std::string ip = wifiIp(currentDevice().load());
    if (!wanted.empty() && wanted != "lo" && wanted != "wlan0") {
        complain("Device \"" + wanted + "\" does not exist.\n");
        return 1;
    }
    std::string listing;
    if (wanted.empty() || wanted == "lo") {
        listing += "1: lo: <LOOPBACK,UP,LOWER_UP> mtu 65536 qdisc noqueue state UNKNOWN group default qlen 1000\n"
                   "    inet 127.0.0.1/8 scope host lo\n"
                   "       valid_lft forever preferred_lft forever\n";
    }
    // Without a Wi-Fi address wlan0 is left out of the listing. Asked for by name it then gives an
    // empty answer with status 0, unlike an unknown device, which is an error.
    if ((wanted.empty() || wanted == "wlan0") && !ip.empty()) {
        // On a /24 network the broadcast address keeps the first three numbers and has 255 as its
        // last.
        const std::string broadcast = ip.substr(0, ip.rfind('.') + 1) + "255";
        listing += "30: wlan0: <BROADCAST,MULTICAST,UP,LOWER_UP> mtu 1500 qdisc mq state UP group default qlen 3000\n"
                   "    inet " + ip + "/24 brd " + broadcast + " scope global wlan0\n"
                   "       valid_lft forever preferred_lft forever\n";
    }
    say(listing);
    return 0;
}

// ---------------------------------------------------------------- folder pull

// `sim-pack FOLDER`: the folder's directories and regular files as a stream for `adb pull` (links and
// special files are left out). Records: 'D' path | 'F' path size mode bytes | 'E' message; a path
// is relative to FOLDER; lengths and numbers are little-endian.
int packMain(const std::vector<std::string>& args) {
    if (args.size() != 1) return 2;
    // True only if all bytes went out, so a short write ends the stream where the result is
    // tested.
    auto put = [](const void* data, size_t size) { return std::fwrite(data, 1, size, stdout) == size; };
    auto putText = [&](char kind, const std::string& text) {
        uint32_t length = static_cast<uint32_t>(text.size());
        return put(&kind, 1) && put(&length, 4) && put(text.data(), text.size());
    };
    // Folders still to be read, as paths relative to the root, with the empty text for the root
    // itself. The last one added is read next. A folder is added when its 'D' record is written,
    // so a receiver learns of each folder before anything inside it.
    std::vector<std::string> pending = {""};
    std::string root = args[0];
    while (!root.empty() && root.size() > 1 && root.back() == '/') root.pop_back();
    while (!pending.empty()) {
        std::string relative = pending.back();
        pending.pop_back();
        std::string folder = relative.empty() ? root : root + "/" + relative;
        std::vector<std::string> names;
        std::error_code error;
        for (auto it = fs::directory_iterator(folder, error); !error && it != fs::directory_iterator(); it.increment(error)) {
            names.push_back(it->path().filename().string());
        }
        // Covers both opening a folder and reading on in it. An unreadable folder ends the whole
        // stream with an 'E' record and status 1, so a partial pull is not taken for a complete
        // one.
        if (error) {
            putText('E', "remote opendir '" + folder + "' failed: " + error.message());
            return 1;
        }
        // The file system lists names in no particular order; sorting makes the stream the same
        // for the same folder.
        std::sort(names.begin(), names.end());
        for (const auto& name : names) {
            std::string path = relative.empty() ? name : relative + "/" + name;
            std::string full = root + "/" + path;
            struct stat info {};
            // lstat looks at a link itself and does not follow it, so links fall through both
            // tests below. An entry that vanished since the listing is skipped.
            if (::lstat(full.c_str(), &info) != 0) continue;
            if (S_ISDIR(info.st_mode)) {
                putText('D', path);
                pending.push_back(path);
            } else if (S_ISREG(info.st_mode)) {
                // Opened before the 'F' record is begun. Once the size is written the receiver
                // expects that many bytes, and an error record could no longer be told from file
                // contents.
                std::ifstream in(full, std::ios::binary);
                if (!in) {
                    putText('E', "'" + full + "': remote open failed: Permission denied");
                    return 1;
                }
                uint64_t size = static_cast<uint64_t>(info.st_size);
                // Only the nine permission bits are sent: a regular file with mode 0100640 goes
                // out as 0640.
                uint32_t mode = static_cast<uint32_t>(info.st_mode & 0777);
                if (!putText('F', path) || !put(&size, 8) || !put(&mode, 4)) return 1;
                char buffer[65536];
                uint64_t left = size;
                // The size announced above is binding: a file that grows meanwhile is cut off at
                // it.
                while (left > 0 && in) {
                    in.read(buffer, static_cast<std::streamsize>(std::min<uint64_t>(left, sizeof buffer)));
                    auto got = static_cast<uint64_t>(in.gcount());
                    if (got == 0 || !put(buffer, got)) break;
                    left -= got;
                }
                // A file that shrank while it was read is padded, so the stream stays in step.
                std::string zeros(65536, '\0');
                while (left > 0) {
                    uint64_t piece = std::min<uint64_t>(left, zeros.size());
                    if (!put(zeros.data(), piece)) return 1;
                    left -= piece;
                }
            }
        }
    }
    // Much of the output may still be in the buffer, so a failed write can show up only here.
    return std::fflush(stdout) == 0 ? 0 : 1;
}

}  // namespace

// Applies a "failService" fault: the named service command whose arguments contain the rule's
// match prints the rule's texts and exits with its status instead of answering (one command of a
// shell line fails while the others on the line still answer). True when it did.
bool cannedServiceFailure(const std::string& name, const std::vector<std::string>& args, int* exitCode) {
    static const char* services[] = {"getprop", "setprop", "settings", "pm", "am", "cmd", "dumpsys", "pidof", "wm",
                                     "input", "logcat", "su", "screencap", "ip"};
    // Commands outside this list, such as cat, uname and the sim- helpers, cannot be made to fail
    // by a rule. The device state is not even loaded for them.
    if (std::find(std::begin(services), std::end(services), name) == std::end(services)) return false;
    const Json state = currentDevice().load();
    if (!state.contains("faults") || !state["faults"].contains("failService")) return false;
    const Json& faults = state["faults"]["failService"];
    // A single rule may be written without a list around it; wrapping it lets the loop below
    // handle both forms.
    const Json list = faults.is_array() ? faults : Json::array({faults});
    std::string joined;
    for (const auto& arg : args) joined += (joined.empty() ? "" : " ") + arg;
    for (const auto& rule : list) {
        // The match is looked for in the arguments joined by blanks, so "list packages" hits "pm
        // list packages -3". A rule without a match fits any arguments, one without a program fits
        // no command, and the first rule that fits is the one applied.
        if (rule.value("program", "") != name || joined.find(rule.value("match", "")) == std::string::npos) continue;
        say(rule.value("stdout", ""));
        complain(rule.value("stderr", ""));
        *exitCode = rule.value("exitCode", 1);
        return true;
    }
    return false;
}

int serviceMain(const std::string& name, int argc, char** argv) {
    // `argc` has to be at least 1, since the arguments start after the program's name.
    std::vector<std::string> args(argv + 1, argv + argc);
    // Faults are looked at before the command does any work, and by the name that was called: a
    // rule for "pm" does not touch "cmd package", which reaches pmMain from inside cmdMain.
    if (int exitCode = 0; cannedServiceFailure(name, args, &exitCode)) return exitCode;
    if (name == "getprop") return getpropMain(args);
    if (name == "setprop") return setpropMain(args);
    if (name == "settings") return settingsMain(args);
    if (name == "pm") return pmMain(args);
    if (name == "am") return amMain(args);
    if (name == "cmd") return cmdMain(args);
    if (name == "dumpsys") return dumpsysMain(args);
    if (name == "pidof") return pidofMain(args);
    if (name == "wm") return wmMain(args);
    if (name == "input") return inputMain(args);
    if (name == "logcat") return logcatMain(args);
    if (name == "su") return suMain(args);
    if (name == "screencap") return screencapMain(args);
    if (name == "sim-shell-with-responder") return shellWithResponder(args);
    // Gets the original argv as well, because it may pass the call on to toybox, which chooses its
    // command by the program name in argv[0].
    if (name == "cat") return catMain(args, argv);
    if (name == "uname") return unameMain(args);
    if (name == "ip") return ipMain(args);
    if (name == "sim-pack") return packMain(args);
    // These two are known by name but not simulated, so they fail with status 1, while an unknown
    // name gets the shell's 127 for a command not found.
    if (name == "app_process" || name == "monkey") {
        complain(name + ": not available on the simulated handheld\n");
        return 1;
    }
    complain(name + ": inaccessible or not found\n");
    return 127;
}

}  // namespace sim
