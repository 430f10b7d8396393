// `am`: start, force-stop, kill, broadcast and services, acting on the device's tasks and
// processes. The companion's receiver answers broadcasts as the app would.
#include "Services.hpp"

#include <algorithm>
#include <cstdlib>
#include <map>
#include <random>

namespace sim {
namespace {

// Holds the command line of one am call as parseIntent reads it; intentText turns it back into
// text and the am functions act on it. Empty text fields other than flags are left out of the
// printed form.
struct Intent {
    std::string action;
    std::string data;
    std::string type;
    std::string component;
    std::string package;
    std::vector<std::string> categories;
    std::string flags;
    std::vector<std::pair<std::string, std::string>> extras;  // key, value as text
    // Unset differs from 0: without --display, amStart leaves a running task on the display it
    // has.
    std::optional<int> display;
    bool clearTask = false;
    bool wait = false;
    bool stopFirst = false;
    long addedFlags = 0;  // flags the switches set while parsing
    std::vector<std::string> unknown;
};

// Walks the words once, left to right, and reports no errors. A repeated single-value switch keeps
// its last value, while categories and extras pile up. An unrecognised dash word is skipped alone,
// so a value after it ends up in unknown.
Intent parseIntent(const std::vector<std::string>& args) {
    Intent intent;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // Moves i onto the value, so the loop does not read it again as a switch. A switch that
        // ends the line gets an empty string instead of an access beyond the vector.
        auto next = [&]() -> std::string { return i + 1 < args.size() ? args[++i] : std::string(); };
        if (arg == "-a") intent.action = next();
        else if (arg == "-d") intent.data = next();
        else if (arg == "-t") intent.type = next();
        else if (arg == "-n") intent.component = next();
        else if (arg == "-p") intent.package = next();
        else if (arg == "-c") intent.categories.push_back(next());
        else if (arg == "-f") intent.flags = next();
        else if (arg == "-e" || arg == "--es") {
            // The key is read in its own statement because C++ does not fix the order in which
            // function arguments are evaluated; two next() calls in one call could swap key and
            // value.
            std::string key = next();
            intent.extras.emplace_back(key, next());
        } else if (arg == "--ez" || arg == "--ei" || arg == "--el" || arg == "--ef" || arg == "--eu" || arg == "--ecn" ||
                   arg == "--eia" || arg == "--esa" || arg == "--ela") {
            std::string key = next();
            intent.extras.emplace_back(key, next());
        } else if (arg == "--esn") intent.extras.emplace_back(next(), "");
        else if (arg == "--display") intent.display = std::atoi(next().c_str());
        else if (arg == "--activity-clear-task") intent.clearTask = true;
        else if (arg == "-W") intent.wait = true;
        else if (arg == "-S") intent.stopFirst = true;
        else if (arg == "--user" || arg == "--windowingMode" || arg == "--activityType" || arg == "--task" ||
                 arg == "--start-profiler" || arg == "--sampling" || arg == "-P" || arg == "-R" ||
                 arg == "--receiver-permission") {
            // The value is consumed and dropped; otherwise the 0 of --user 0 would land in unknown
            // and could hide a component given after it.
            next();
        } else if (arg == "--receiver-foreground") {
            intent.addedFlags |= 0x10000000;  // FLAG_RECEIVER_FOREGROUND
        } else if (arg == "--include-stopped-packages") {
            intent.addedFlags |= 0x20;  // FLAG_INCLUDE_STOPPED_PACKAGES
        } else if (arg == "--exclude-stopped-packages") {
            intent.addedFlags |= 0x10;
        } else if (!arg.empty() && arg[0] == '-') {
            continue;  // other switches (--activity-*, --receiver-*)
        } else {
            intent.unknown.push_back(arg);
        }
    }
    // The component may also come as a bare word, pkg/.Main for instance. One given with -n wins,
    // and a first word without a slash is not taken.
    if (intent.component.empty() && !intent.unknown.empty() && intent.unknown[0].find('/') != std::string::npos) {
        intent.component = intent.unknown[0];
    }
    return intent;
}

// Builds Android's printed intent form, with the parts in a fixed order and single spaces between
// them. A start shows flg= in every case, while other commands show it only when a flag was given.
// A start with nothing but action X gives Intent { act=X flg=0x10000000 }.
std::string intentText(const Intent& intent, bool forStart) {
    std::vector<std::string> parts;
    if (!intent.action.empty()) parts.push_back("act=" + intent.action);
    if (!intent.categories.empty()) {
        std::string joined;
        for (const auto& category : intent.categories) joined += (joined.empty() ? "" : ",") + category;
        parts.push_back("cat=[" + joined + "]");
    }
    if (!intent.data.empty()) parts.push_back("dat=" + intent.data);
    if (!intent.type.empty()) parts.push_back("typ=" + intent.type);
    std::string flags = intent.flags;
    if (forStart) {
        // Base 0 lets strtol read 0x20 and 32 as the same number; text that is no number counts as
        // 0. With -f 0x20 and --activity-clear-task the start prints 0x10008020.
        long value = flags.empty() ? 0 : std::strtol(flags.c_str(), nullptr, 0);
        value |= 0x10000000;  // FLAG_ACTIVITY_NEW_TASK, added by am for a start
        if (intent.clearTask) value |= 0x8000;
        char buffer[32];
        std::snprintf(buffer, sizeof buffer, "0x%lx", value);
        flags = buffer;
    } else if (!flags.empty() || intent.clearTask || intent.addedFlags != 0) {
        long value = (flags.empty() ? 0 : std::strtol(flags.c_str(), nullptr, 0)) | intent.addedFlags;
        if (intent.clearTask) value |= 0x8000;  // FLAG_ACTIVITY_CLEAR_TASK, set while parsing
        char buffer[32];
        std::snprintf(buffer, sizeof buffer, "0x%lx", value);
        flags = buffer;
    }
    if (!flags.empty()) parts.push_back("flg=" + flags);
    if (!intent.package.empty()) parts.push_back("pkg=" + intent.package);
    if (!intent.component.empty()) parts.push_back("cmp=" + shortComponent(intent.component));
    if (!intent.extras.empty()) parts.push_back("(has extras)");
    std::string text = "Intent { ";
    for (size_t i = 0; i < parts.size(); ++i) text += (i ? " " : "") + parts[i];
    return text + " }";
}

bool isRetroArch(const std::string& package) { return package.find("retroarch") != std::string::npos; }

// Android names each activity record by its identity hash: a number no other live record of the
// system shares. Every `am` is a process of its own, so the number comes from the system's entropy
// (not from an unseeded generator, which would hand every process the same first number), and one
// that a listed task already holds is drawn again.
long long newRecordId(const Json& state) {
    std::random_device entropy;
    std::uniform_int_distribution<long long> pick(1000000, 100999999);
    while (true) {
        long long id = pick(entropy);
        bool taken = id == 101347192;  // the launcher's home record
        if (state.contains("tasks"))
            for (const auto& task : state.at("tasks")) taken = taken || task.value("recordId", 0LL) == id;
        if (!taken) return id;
    }
}

// Writes the log lines that follow a start: the system's START line, a process line if one was
// created, then what the app itself logs. amStart calls it after its update, so task already holds
// the final pid.
void logStart(const Device& device, const Json& task, const Intent& intent, bool newProcess) {
    int pid = task.value("pid", 0);
    std::string component = task.value("component", "");
    std::string package = task.value("package", "");
    // substr(7) cuts "Intent " and keeps the opening brace, so the line reads START u0 { act=X ...
    // } from uid 2000. The system's lines carry pid 1432, the app's lines its own.
    writeLog(device, 1432, 'I', "ActivityTaskManager",
             "START u0 " + intentText(intent, true).substr(7) + " from uid 2000" +
                 (intent.display ? " (display " + std::to_string(*intent.display) + ")" : ""));
    if (newProcess) {
        // The app's user name comes from its uid: 10100 - 10000 gives u0a100.
        writeLog(device, 1432, 'I', "ActivityManager",
                 "Start proc " + std::to_string(pid) + ":" + package + "/u0a" + std::to_string(task.value("uid", 10100) - 10000) +
                     " for next-top-activity {" + shortComponent(component) + "}");
    }
    std::map<std::string, std::string> extras(intent.extras.begin(), intent.extras.end());
    if (isRetroArch(package)) {
        // RetroArch's own start-up lines; before 1.15 they read "[ENV]: key: [value]".
        bool old = device.load()["retroarch"].value("logFormat", "new") == "old";
        auto line = [&](const char* newLabel, const char* oldLabel, const std::string& value) {
            // With the old format a ROM x prints as [ENV]: auto-start game [x], with the new one
            // as [ENV] Auto-start game "x".
            writeLog(device, pid, 'I', "RetroArch",
                     old ? std::string("[ENV]: ") + oldLabel + " [" + value + "]" : std::string("[ENV] ") + newLabel + " \"" + value + "\".");
        };
        writeLog(device, pid, 'I', "RetroArch", "[ENV] Checking arguments passed from intent ...");
        if (extras.count("CONFIGFILE")) line("Config file:", "config file:", extras["CONFIGFILE"]);
        if (extras.count("LIBRETRO")) line("Libretro path:", "libretro path:", extras["LIBRETRO"]);
        if (extras.count("ROM")) line("Auto-start game", "auto-start game", extras["ROM"]);
        // A new RetroArch process loads the content it was started with, as RetroArch 1.14 logs it.
        if (newProcess && extras.count("ROM") && extras.count("LIBRETRO"))
            writeLog(device, pid, 'I', "RetroArch", "[INFO] [Content]: Loading content file: \"" + extras["ROM"] + "\".");
        return;
    }
    std::string listed;
    for (const auto& [key, value] : intent.extras) listed += (listed.empty() ? "" : ", ") + key + "=" + value;
    writeLog(device, pid, 'I', package, "onCreate intent " + intentText(intent, true) + (listed.empty() ? "" : " extras=[" + listed + "]"));
}

// Returns a pointer into state, or null if no display has the id. An entry without an id counts as
// display 0.
Json* findDisplay(Json& state, int id) {
    for (auto& display : state["displays"]) {
        if (display.value("id", 0) == id) return &display;
    }
    return nullptr;
}

// Drops the package's tasks and its process by building new arrays, so pointers into the old ones
// are dead afterwards. A missing array comes out empty. Process names must match in full: one
// named pkg:remote stays.
void removePackageTasks(Json& state, const std::string& package) {
    Json tasks = Json::array();
    for (auto& task : state["tasks"]) if (task.value("package", "") != package) tasks.push_back(task);
    state["tasks"] = tasks;
    Json processes = Json::array();
    for (auto& process : state["processes"]) if (process.value("name", "") != package) processes.push_back(process);
    state["processes"] = processes;
}

// Checks the component, the activity and the display on a loaded snapshot, then makes its changes
// in one update and logs last. The first two failures return 0 and show only in the error text; a
// missing display returns 255.
int amStart(const std::vector<std::string>& args) {
    Intent intent = parseIntent(args);
    Device device = currentDevice();
    Json state = device.load();
    if (intent.component.empty()) {
        say("Starting: " + intentText(intent, false) + "\n");
        complain("Error: Activity not started, unable to resolve " + intentText(intent, true) + "\n");
        return 0;
    }
    std::string full = expandComponent(intent.component);
    std::string package = full.substr(0, full.find('/'));
    std::string activity = full.substr(full.find('/') + 1);
    say("Starting: " + intentText(intent, false) + "\n");
    // Points into the snapshot, whose package list must stay alive and unchanged until the update
    // below has read the uid through it.
    const Json* installed = findPackage(state, package);
    bool knownActivity = installed != nullptr;
    // A package that lists no activities accepts any name; one with a list accepts only those,
    // with both sides expanded before they are compared.
    if (installed != nullptr && !installed->value("activities", Json::array()).empty()) {
        knownActivity = false;
        for (const auto& listed : (*installed)["activities"]) {
            if (expandComponent(package + "/" + listed.get<std::string>()) == full) knownActivity = true;
        }
    }
    if (!knownActivity) {
        complain("Error type 3\nError: Activity class {" + full + "} does not exist.\n");
        return 0;
    }
    int displayId = intent.display.value_or(0);
    if (findDisplay(state, displayId) == nullptr) {
        complain("Exception occurred while executing 'start':\njava.lang.IllegalArgumentException: Display " +
                 std::to_string(displayId) + " does not exist\n");
        return 255;
    }
    bool newProcess = false;
    Json started;
    device.update([&](Json& value) {
        // Runs before the process lookup, so -S leads to a new pid and a cold start.
        if (intent.stopFirst) removePackageTasks(value, package);
        int pid = 0;
        for (auto& process : value["processes"]) {
            if (process.value("name", "") == package) pid = process.value("pid", 0);
        }
        if (pid == 0) {
            // 4200 is used when the state has no counter yet; the next pid then lies 1 to 7
            // higher, from 4201 to 4207.
            pid = value.value("nextPid", 4200);
            value["nextPid"] = pid + 1 + static_cast<int>(std::rand() % 7);
            value["processes"].push_back(Json{{"pid", pid}, {"name", package}, {"startedAt", std::time(nullptr)}});
            newProcess = true;
            // A new RetroArch process starts playing, not paused.
            if (isRetroArch(package) && value["retroarch"].is_object()) value["retroarch"].erase("paused");
        }
        Json* existing = nullptr;
        for (auto& task : value["tasks"]) {
            if (task.value("package", "") == package) existing = &task;
        }
        Json extras = Json::object();
        for (const auto& [key, text] : intent.extras) extras[key] = text;
        Json task;
        // A running task is copied as it stands: it keeps its ids, component and extras, and the
        // new intent's are not stored in it. Only the fields set after this block change.
        if (existing != nullptr && !intent.clearTask) {
            task = *existing;
            if (!intent.display) displayId = task.value("display", 0);
        } else {
            // Clearing a task reuses its taskId but gives it a new recordId and the new intent.
            // Without an existing task the counter is used and moved on: 20 is taken, 21 stored.
            int taskId = existing != nullptr && intent.clearTask ? existing->value("taskId", 0) : value.value("nextTaskId", 20);
            if (existing == nullptr || !intent.clearTask) value["nextTaskId"] = taskId + 1;
            task = Json{{"taskId", taskId}, {"package", package}, {"component", full}, {"action", intent.action},
                        {"data", intent.data}, {"type", intent.type}, {"extras", extras},
                        {"flags", intentText(intent, true)}, {"recordId", newRecordId(value)}};
        }
        task["display"] = displayId;
        task["pid"] = pid;
        // installed cannot be null here, since a null one left knownActivity false and amStart
        // returned.
        task["uid"] = installed->value("uid", 10100);
        task["state"] = "RESUMED";
        task["startedAt"] = std::time(nullptr);
        // The started task goes on top of its display; the one it covers pauses.
        Json tasks = Json::array();
        // The list is ordered bottom to top. Leaving out the package's tasks and appending the
        // started one gives it a single entry, at the end.
        for (auto& other : value["tasks"]) {
            if (other.value("package", "") == package) continue;
            if (other.value("display", 0) == displayId && other.value("state", "") == "RESUMED") other["state"] = "PAUSED";
            tasks.push_back(other);
        }
        tasks.push_back(task);
        value["tasks"] = tasks;
        value["focusedDisplay"] = displayId;
        started = task;
    });
    logStart(device, started, intent, newProcess);
    // -W adds the result block of a waiting start. HOT covers every start into a live process,
    // including one created by amStartService; the times are constants.
    if (intent.wait) {
        say(std::string("Status: ok\nLaunchState: ") + (newProcess ? "COLD" : "HOT") + "\nActivity: " + shortComponent(full) +
            "\nTotalTime: 312\nWaitTime: 318\nComplete\n");
    }
    return 0;
}

int amForceStop(const std::vector<std::string>& args) {
    std::string package;
    for (size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--user") ++i;
        else package = args[i];
    }
    if (package.empty()) {
        complain("Exception occurred while executing 'force-stop':\njava.lang.IllegalArgumentException: Argument expected after \"force-stop\"\n");
        return 255;
    }
    Device device = currentDevice();
    bool stopped = false;
    device.update([&](Json& value) {
        // Comparing the entry counts before and after shows whether anything was removed; stopping
        // an idle package writes no log line and still returns 0.
        size_t before = value["tasks"].size() + value["processes"].size();
        removePackageTasks(value, package);
        stopped = before != value["tasks"].size() + value["processes"].size();
    });
    if (stopped) writeLog(device, 1432, 'I', "ActivityManager", "Force stopping " + package + " appid=10100 user=0: from pid 2000");
    return 0;
}

// Standard Base64 with padding: three bytes make 24 bits, read as four 6-bit indexes. "Man" is
// 0x4D616E, indexes 19, 22, 5 and 46, so TWFu.
std::string base64(const std::string& bytes) {
    static const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string text;
    size_t i = 0;
    for (; i + 2 < bytes.size(); i += 3) {
        // Without the unsigned casts a byte above 0x7F could be sign-extended and overwrite the
        // bits of its neighbours.
        uint32_t n = (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                     static_cast<unsigned char>(bytes[i + 2]);
        text += alphabet[(n >> 18) & 63];
        text += alphabet[(n >> 12) & 63];
        text += alphabet[(n >> 6) & 63];
        text += alphabet[n & 63];
    }
    // One byte left: "M" gives the bits 010011 and 01, the latter filled up to 010000, so TQ==.
    if (i + 1 == bytes.size()) {
        uint32_t n = static_cast<unsigned char>(bytes[i]) << 16;
        text += alphabet[(n >> 18) & 63];
        text += alphabet[(n >> 12) & 63];
        text += "==";
    } else if (i + 2 == bytes.size()) {
        uint32_t n = (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8);
        text += alphabet[(n >> 18) & 63];
        text += alphabet[(n >> 12) & 63];
        text += alphabet[(n >> 6) & 63];
        text += '=';
    }
    return text;
}

const char* kCompanion = "app.vantle.companion";

bool hasPermission(const Json& package, const std::string& name) {
    for (const auto& granted : package.value("granted", Json::array())) {
        if (granted == "android.permission." + name) return true;
    }
    return false;
}

// The companion's BridgeReceiver: records the command and answers with its status record.
std::string companionReply(const Device& device, const Intent& intent) {
    std::string prefix = std::string(kCompanion) + ".";
    // An action with the prefix is cut to what follows it, such as POLL; others pass unchanged and
    // match no branch unless they already are that short word.
    std::string action = startsWith(intent.action, prefix) ? intent.action.substr(prefix.size()) : intent.action;
    Json reply;
    device.update([&](Json& state) {
        Json& companion = state["companion"];
        if (!companion.is_object()) companion = Json::object();
        const Json* package = findPackage(state, kCompanion);
        Json extras = Json::object();
        for (const auto& [key, value] : intent.extras) extras[key] = value;
        // Recorded before the branches run, so actions without a branch are listed too. The loop
        // below drops the oldest beyond 100.
        Json received = companion.value("received", Json::array());
        received.push_back(Json{{"action", action}, {"extras", extras}});
        while (received.size() > 100) received.erase(received.begin());
        companion["received"] = received;
        // Both grants are needed. A permission value in the state overrides them, yet an absent
        // package still yields false.
        bool permission = package != nullptr && hasPermission(*package, "WRITE_SECURE_SETTINGS") &&
                          hasPermission(*package, "ACCESS_FINE_LOCATION");
        if (companion.contains("permission")) permission = companion["permission"].get<bool>() && (package != nullptr);
        if (action == "SETUP") {
            companion["network"] = extras.value("network", "");
            companion["enabled"] = companion.value("setupSucceeds", true);
            companion["status"] = companion.value("setupSucceeds", true) ? "Ready to reconnect on " + extras.value("network", "")
                                                                         : "Setup failed";
        }
        if (action == "CLOSE_PAUSE" && !companion.value("closePauseKeepsActivity", false)) {
            // The pause activity finishes; on each display it covered, the task underneath resumes.
            const std::string pause = std::string(kCompanion) + "/" + kCompanion + ".PauseActivity";
            Json tasks = Json::array();
            std::vector<int> uncovered;
            // Only a resumed pause activity leaves its display uncovered; one already paused is
            // removed without waking anything.
            for (auto& task : state["tasks"]) {
                if (task.value("component", "") != pause) tasks.push_back(task);
                else if (task.value("state", "") == "RESUMED") uncovered.push_back(task.value("display", 0));
            }
            for (int display : uncovered) {
                bool resumed = false;
                // If something else is already resumed there, nothing more is woken, so this step
                // does not give a display a second resumed task.
                for (const auto& task : tasks) {
                    if (task.value("display", 0) == display && task.value("state", "") == "RESUMED") resumed = true;
                }
                // Searches from the end, where the topmost task lies. i-- > 0 tests before
                // decreasing, so three tasks give 2, 1, 0 and an empty list gives none.
                for (size_t i = tasks.size(); i-- > 0 && !resumed;) {
                    if (tasks[i].value("display", 0) != display) continue;
                    tasks[i]["state"] = "RESUMED";
                    resumed = true;
                }
            }
            state["tasks"] = tasks;
        }
        // The ack must equal the request on offer; one for an older request leaves the present one
        // in place. As the reply is built later, an accepted request is missing from it.
        if (action == "POLL" && extras.contains("ack") && companion.contains("request") &&
            companion["request"].is_string() && extras.value("ack", "") == companion["request"].get<std::string>()) {
            // The PC took the request: the app stops offering it (its answer follows as RESULT).
            companion.erase("request");
            companion.erase("requestToken");
            companion.erase("requestKind");
        }
        if (action == "PAUSE_BUTTON") {
            // A registration lasts until it is released or replaced; the app then writes a line
            // "<session> <word>" under its log tag for each press (handheld-sim-ctl pause-button).
            const std::string session = extras.value("session", "");
            if (extras.value("release", "") == "true") {
                // Only the session that holds the registration can release it, so a late release
                // from an earlier stream does not end a newer one's.
                if (companion.value("pauseButton", Json::object()).value("session", "") == session) companion.erase("pauseButton");
            } else if (!session.empty()) {
                companion["pauseButton"] = Json{{"session", session}, {"menu", extras.value("menu", "") == "true"}};
            }
        }
        // This place matters: the reply is built after an acknowledged request is removed but
        // before RESULT clears one, so the answer to RESULT still shows it. Absent request fields
        // are sent as null.
        reply = Json{{"version", companion.value("version", 1)},
                     {"enabled", companion.value("enabled", false)},
                     {"permission", permission},
                     {"network", companion.value("network", "")},
                     {"status", companion.value("status", "Not set up")},
                     {"request", companion.value("request", Json())},
                     {"requestToken", companion.value("requestToken", Json())},
                     {"requestKind", companion.value("requestKind", Json())}};
        if (action == "RESULT") {
            companion.erase("request");
            companion.erase("requestToken");
            companion.erase("requestKind");
        }
    });
    return reply.dump();
}

// Returns 0 on each path. The companion is reached by component, by -p, or by an action with its
// prefix and no component; companionReply then updates the state and supplies the answer.
int amBroadcast(const std::vector<std::string>& args) {
    Intent intent = parseIntent(args);
    Device device = currentDevice();
    Json state = device.load();
    say("Broadcasting: " + intentText(intent, false) + "\n");
    std::string full = expandComponent(intent.component);
    std::string package = full.substr(0, full.find('/'));
    bool toCompanion = (package == kCompanion || intent.package == kCompanion ||
                        (intent.component.empty() && startsWith(intent.action, std::string(kCompanion) + ".")));
    if (toCompanion && findPackage(state, kCompanion) != nullptr) {
        std::string receiver = std::string(kCompanion) + "/" + kCompanion + ".BridgeReceiver";
        // A component naming another class gets an empty result, and the command is neither
        // recorded nor answered.
        if (!intent.component.empty() && full != receiver) {
            say("Broadcast completed: result=0\n");
            return 0;
        }
        // Result -1 is Android's RESULT_OK. Base64 has no quote characters, so the JSON's own
        // quotes cannot end the data="..." text early.
        say("Broadcast completed: result=-1, data=\"" + base64(companionReply(device, intent)) + "\"\n");
        return 0;
    }
    say("Broadcast completed: result=0\n");
    return 0;
}

// Records the service and makes sure its package has a process, but creates no task and checks no
// service name: an installed package is enough. Without one the error is text only and the return
// value stays 0.
int amStartService(const std::vector<std::string>& args, const std::string& verb) {
    Intent intent = parseIntent(args);
    Device device = currentDevice();
    Json state = device.load();
    say("Starting service: " + intentText(intent, false) + "\n");
    std::string full = expandComponent(intent.component);
    std::string package = full.substr(0, full.find('/'));
    if (findPackage(state, package) == nullptr) {
        complain("Error: Not found; no service started.\n");
        return 0;
    }
    device.update([&](Json& value) {
        Json services = value.value("services", Json::array());
        if (std::find(services.begin(), services.end(), Json(full)) == services.end()) services.push_back(full);
        value["services"] = services;
        bool running = false;
        for (auto& process : value["processes"]) if (process.value("name", "") == package) running = true;
        if (!running) {
            // Uses the same counter as amStart, which later finds this process by name and reuses
            // its pid.
            int pid = value.value("nextPid", 4200);
            value["nextPid"] = pid + 3;
            value["processes"].push_back(Json{{"pid", pid}, {"name", package}, {"startedAt", std::time(nullptr)}});
        }
    });
    (void)verb;
    return 0;
}

}  // namespace

// Picks the handler by the first word, hands it the rest and passes its return value on. A missing
// or unknown verb returns 1, and kill-all succeeds without changing anything.
int amMain(const std::vector<std::string>& args) {
    if (args.empty()) {
        complain("usage: am [start|force-stop|kill|broadcast|startservice|start-foreground-service] ...\n");
        return 1;
    }
    std::vector<std::string> rest(args.begin() + 1, args.end());
    const std::string& verb = args[0];
    if (verb == "start" || verb == "start-activity") return amStart(rest);
    if (verb == "force-stop" || verb == "kill" || verb == "stop-app") return amForceStop(rest);
    if (verb == "broadcast") return amBroadcast(rest);
    if (verb == "startservice" || verb == "start-service" || verb == "start-foreground-service") return amStartService(rest, verb);
    if (verb == "kill-all") return 0;
    complain("Unknown command: " + verb + "\n");
    return 1;
}

}  // namespace sim
