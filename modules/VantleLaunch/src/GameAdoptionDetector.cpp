/*
 * Gathers evidence about a running RetroArch through shell commands and turns it into an adoption
 * verdict, a parsed task and the foreground activity. Detection starts with the activity dump;
 * which RetroArch records it holds decides which further commands are sent. These pass through one
 * helper that checks them against the list of permitted observations and turns a failure into a
 * missing answer. Commands are built by the same functions that later recognise them, so builder
 * and check have to change together. Cancellation is tested before each command and ends the whole
 * detection.
 */
#include "VantleLaunch/GameAdoptionDetector.hpp"

#include <nlohmann/json.hpp>

#include "VantleADB/ADBClient.hpp"
#include "VantleLaunch/ActivityDumpRead.hpp"
#include "VantleLaunch/GameAdopter.hpp"
#include "VantleLaunch/RetroArchConfig.hpp"
#include "VantleLaunch/RunningActivityParser.hpp"
#include "VantleModels/ContinuityRules.hpp"
#include "VantleSupport/Cancellation.hpp"
#include "VantleSupport/Text.hpp"
#include "VantleSupport/TextScan.hpp"

namespace vantle {
namespace {

using Shell = GameAdoptionDetector::Shell;

// The command is split around the port so that isGetStatus can cut the port out again. The reading
// side waits at most two seconds for one line, so a RetroArch that does not answer cannot hold up
// the detection.
constexpr std::string_view statusPrefix = "{ echo -n GET_STATUS | timeout 2 nc -u 127.0.0.1 ";
constexpr std::string_view statusSuffix =
    " 2>/dev/null & } | { IFS= read -r -n 4096 -t 2 reply; print -rn -- \"$reply\"; }";

// Cuts out the path, rebuilds the command with catCommand and compares, so the path has to meet
// that builder's rules. For "cat '/a' '/b'" the cut leaves a path with quotes in it, which the
// builder refuses.
bool isQuotedCat(std::string_view command) {
    constexpr std::string_view open = "cat '";
    // The bare text "cat '" passes both the prefix and the suffix test with the same quote; the
    // size test rejects it before the length below would wrap around.
    if (!text::startsWith(command, open) || !text::endsWith(command, "'") || command.size() < open.size() + 1) return false;
    const auto path = command.substr(open.size(), command.size() - open.size() - 1);
    const auto rebuilt = GameAdoptionDetector::catCommand(path);
    return rebuilt && *rebuilt == command;
}

bool isQuotedStat(std::string_view command) {
    constexpr std::string_view open = "stat -c '%Y' ";
    if (!text::startsWith(command, open)) return false;
    const auto rest = command.substr(open.size());
    // A lone quote is both first and last character, so the length is tested before the two ends
    // are cut off.
    if (rest.size() < 2 || rest.front() != '\'' || rest.back() != '\'') return false;
    const auto rebuilt = GameAdoptionDetector::statMtimeCommand(rest.substr(1, rest.size() - 2));
    return rebuilt && *rebuilt == command;
}

bool isGetStatus(std::string_view command) {
    if (!text::startsWith(command, statusPrefix) || !text::endsWith(command, statusSuffix)) return false;
    if (command.size() < statusPrefix.size() + statusSuffix.size()) return false;
    const auto port = command.substr(statusPrefix.size(), command.size() - statusPrefix.size() - statusSuffix.size());
    if (port.empty() || port.size() > 5) return false;
    for (const char c : port) {
        if (c < '0' || c > '9') return false;
    }
    const auto value = text::parseInt64(port);
    if (!value || *value < 1 || *value > 65535) return false;
    // Rebuilding from the number rejects other spellings of a port: "00080" parses as 80, and the
    // rebuilt command then differs.
    return GameAdoptionDetector::getStatusShellCommand(static_cast<int>(*value)) == command;
}

// The caller's shell and the detection's stop token, checked before every command is sent.
struct Steps {
    // Held by reference, so the caller's function must outlive this object.
    const Shell& shell;
    std::stop_token stop;
};

// Returns nothing when the command is missing, not permitted, failed or answered with blanks, so
// callers treat these alike. Other output is returned untrimmed.
std::optional<std::string> runQuiet(const std::optional<std::string>& command, const Steps& steps) {
    if (!command || !GameAdoptionDetector::commandIsReadOnlyObservation(*command)) return std::nullopt;
    throwIfCancelled(steps.stop);
    std::string output;
    try {
        output = steps.shell(*command);
    } catch (const CancellationError&) {
        // Handled apart so that a cancellation leaves the detection and is not taken for a command
        // without an answer.
        throw;
    } catch (const std::exception&) {
        // A stopped detection ends, whatever error its last command ended with.
        throwIfCancelled(steps.stop);
        return std::nullopt;
    }
    if (text::trimmed(output).empty()) return std::nullopt;
    return output;
}

// A missing, empty, non-numeric or out-of-range value, such as "70000", gives the default port.
int networkPort(const std::optional<std::string>& value) {
    if (!value || value->empty()) return GameAdoptionDetector::defaultNetworkPort;
    const auto port = text::parseInt64(*value);
    if (!port || *port < 1 || *port > 65535) return GameAdoptionDetector::defaultNetworkPort;
    return static_cast<int>(*port);
}

struct NetworkConfig {
    bool enabled = false;
    int port = GameAdoptionDetector::defaultNetworkPort;
};

// Reads the file the launch intent names, or the package's default one when the extra is missing
// or blank. An unreadable file counts as network commands switched off.
NetworkConfig readNetworkConfig(const ParsedActivity& record, const std::string& packageName, const Steps& shell) {
    std::string path;
    if (const auto extra = record.intentExtras.find("CONFIGFILE"); extra != record.intentExtras.end()) {
        path = text::trimmed(extra->second);
    }
    if (path.empty()) path = "/storage/emulated/0/Android/data/" + packageName + "/files/retroarch.cfg";
    const auto text = runQuiet(GameAdoptionDetector::catCommand(path), shell);
    if (!text) return {};
    const RetroArchConfig config(*text);
    return {config.value("network_cmd_enable") == "true", networkPort(config.value("network_cmd_port"))};
}

// The flag has three states: true asks on the default port without reading the configuration,
// false asks nothing, and no value lets the configuration decide both whether and where to ask.
std::optional<std::string> retroArchStatus(std::optional<bool> enabled, const ParsedActivity* record,
                                           const std::optional<std::string>& packageName, const Steps& shell) {
    int port = GameAdoptionDetector::defaultNetworkPort;
    if (enabled) {
        if (!*enabled) return std::nullopt;
    } else {
        if (!record || !packageName) return std::nullopt;
        const auto config = readNetworkConfig(*record, *packageName, shell);
        if (!config.enabled) return std::nullopt;
        port = config.port;
    }
    const auto reply = runQuiet(GameAdoptionDetector::getStatusShellCommand(port), shell);
    if (!reply) return std::nullopt;
    // Zero bytes go first, so that whitespace standing before a trailing one is trimmed as well.
    std::string cleaned = text::trimmed(text::withoutNULs(*reply));
    if (cleaned.empty()) return std::nullopt;
    return cleaned;
}

// Returns the history's first path only if the history file was modified during this process's
// lifetime; an older file would name a game from an earlier session. Each command is sent only
// after the one before it answered, and any gap gives nothing.
std::optional<std::string> recentHistoryPath(const std::string& packageName, int64_t pid, const Steps& shell) {
    const std::string historyPath = GameAdoptionDetector::defaultHistoryPath(packageName);
    const auto historyCommand = GameAdoptionDetector::catCommand(historyPath);
    const auto processCommand = GameAdoptionDetector::catCommand("/proc/" + std::to_string(pid) + "/stat");
    if (!historyCommand || !processCommand) return std::nullopt;

    const auto history = runQuiet(historyCommand, shell);
    if (!history) return std::nullopt;
    const auto mtimeText = runQuiet(GameAdoptionDetector::statMtimeCommand(historyPath), shell);
    if (!mtimeText) return std::nullopt;
    const auto processStat = runQuiet(processCommand, shell);
    if (!processStat) return std::nullopt;
    const auto clock = runQuiet(std::string(GameAdoptionDetector::deviceClockCommand), shell);
    if (!clock) return std::nullopt;
    std::vector<std::string> clockLines;
    for (auto& line : text::split(*clock, '\n')) {
        if (!line.empty()) clockLines.push_back(std::move(line));
    }
    if (clockLines.size() < 2) return std::nullopt;
    const auto ticksText = runQuiet(std::string(GameAdoptionDetector::clockTicksCommand), shell);
    if (!ticksText) return std::nullopt;

    const auto modified = text::parseDouble(text::trimmed(*mtimeText));
    const auto now = text::parseDouble(text::trimmed(clockLines[0]));
    const auto uptimeTokens = text::whitespaceTokens(clockLines[1]);
    const auto uptime = uptimeTokens.empty() ? std::nullopt : text::parseDouble(uptimeTokens.front());
    const auto ticksPerSecond = text::parseDouble(text::trimmed(*ticksText));
    // The ticks are a divisor below, so zero is refused; the negated comparison also refuses NaN.
    if (!modified || !now || !uptime || !ticksPerSecond || !(*ticksPerSecond > 0)) return std::nullopt;

    // The process name stands in parentheses and may itself contain spaces or a closing one, so
    // fields are counted from the last.
    const auto close = processStat->rfind(')');
    if (close == std::string::npos) return std::nullopt;
    const auto fields = text::whitespaceTokens(std::string_view(*processStat).substr(close + 1));
    // The first field after the name is the third of the stat line, so index 19 is the
    // twenty-second, the start time in clock ticks since boot.
    if (fields.size() < 20) return std::nullopt;
    const auto startTicks = text::parseDouble(fields[19]);
    if (!startTicks) return std::nullopt;
    // Boot time plus the start offset: with a clock of 1000000, an uptime of 5000 and 450000 ticks
    // at 100 per second, the process started at 995000 + 4500 = 999500.
    const double processStart = *now - *uptime + *startTicks / *ticksPerSecond;
    // Two seconds of slack at both ends absorb rounding and the delay between commands. In the
    // example above, times from 999498 to 1000002 are accepted.
    if (!(processStart - 2 <= *modified && *modified <= *now + 2)) return std::nullopt;

    // Parsing without exceptions turns malformed text into a discarded value, so a half-written
    // history gives no path instead of an error.
    const auto json = nlohmann::json::parse(*history, nullptr, false);
    if (json.is_discarded() || !json.is_object()) return std::nullopt;
    const auto items = json.find("items");
    if (items == json.end() || !items->is_array() || items->empty() || !items->front().is_object()) return std::nullopt;
    const auto path = items->front().find("path");
    if (path == items->front().end() || !path->is_string()) return std::nullopt;
    const std::string value = path->get<std::string>();
    if (!text::startsWith(value, "/")) return std::nullopt;
    return value;
}

}  // namespace

// Only a known RetroArch package gets a command, so no other text reaches the quotes.
std::optional<std::string> GameAdoptionDetector::pidofCommand(std::string_view packageName) {
    if (!RetroArchPackages::all().count(std::string(packageName))) return std::nullopt;
    return "pidof '" + std::string(packageName) + "'";
}

std::optional<std::string> GameAdoptionDetector::catCommand(std::string_view path) {
    if (!text::startsWith(path, "/") || text::codePointCount(path) > 4096) return std::nullopt;
    // A quote would end the quoted path early. The explicit length of 5 keeps the zero byte in the
    // set, which would otherwise end at it.
    if (path.find_first_of(std::string_view("'\\\n\r\0", 5)) != std::string_view::npos) return std::nullopt;
    return "cat '" + std::string(path) + "'";
}

std::optional<std::string> GameAdoptionDetector::statMtimeCommand(std::string_view path) {
    // Borrows the path rules of catCommand; the command it builds is dropped.
    if (!catCommand(path)) return std::nullopt;
    return "stat -c '%Y' '" + std::string(path) + "'";
}

std::string GameAdoptionDetector::defaultHistoryPath(std::string_view packageName) {
    return "/storage/emulated/0/Android/data/" + std::string(packageName) + "/files/content_history.lpl";
}

std::string GameAdoptionDetector::getStatusShellCommand(int port) {
    return std::string(statusPrefix) + std::to_string(port) + std::string(statusSuffix);
}

// The clock command is compared first, so the character and forbidden-command tests do not apply
// to it. For the rest, those tests come before any match and overrule it.
bool GameAdoptionDetector::commandIsReadOnlyObservation(std::string_view command) {
    if (command == deviceClockCommand) return true;
    if (command.find_first_of(std::string_view("\n\r\0", 3)) != std::string_view::npos) return false;
    if (LiveContinuitySafety::isForbiddenShell(command)) return false;
    if (command == dumpsysActivityCommand || command == boundedLaunchLogCommand || command == deviceEpochCommand ||
        command == clockTicksCommand) {
        return true;
    }
    for (const auto& package : RetroArchPackages::all()) {
        if (pidofCommand(package) == command) return true;
    }
    return isQuotedCat(command) || isQuotedStat(command) || isGetStatus(command);
}

GameAdoptionResult GameAdoptionDetector::detect(ADBClient& client, const std::vector<Game>& library,
                                                std::optional<bool> networkCommandsEnabled, std::stop_token stop) const {
    return detect([&client, stop](const std::string& command) { return client.shell(command, commandTimeoutSeconds, stop); },
                  library, networkCommandsEnabled, stop);
}

// Sends the dump first, then pidof, the status query and, if needed, the log and history. Failures
// after the dump only leave evidence out; the adopter then judges what remains.
GameAdoptionResult GameAdoptionDetector::detect(const Shell& shellCommand, const std::vector<Game>& library,
                                                std::optional<bool> networkCommandsEnabled, std::stop_token stop) const {
    const Steps shell{shellCommand, stop};
    const std::string dumpCommand(dumpsysActivityCommand);
    // The dump does not go through runQuiet, so it needs its own check, and a refusal here throws
    // instead of giving an empty answer.
    if (!commandIsReadOnlyObservation(dumpCommand)) throw AdoptionCommandRefusal();
    throwIfCancelled(stop);
    std::string dump;
    try {
        dump = shellCommand(dumpCommand);
    } catch (const CancellationError&) {
        throw;
    } catch (const std::exception&) {
        throwIfCancelled(stop);
        // A failed dump says nothing about whether RetroArch runs, so the verdict is unknown, not
        // "not running".
        return {GameAdoptionVerdict::unknown("dumpsys activity activities failed"), std::nullopt, std::nullopt,
                std::nullopt};
    }

    const auto read = ActivityDumpRead::read(dump);
    std::vector<const ParsedActivity*> records;
    std::set<std::string> packages;
    for (const auto& activity : read.activities) {
        if (RetroArchPackages::all().count(activity.packageName)) {
            records.push_back(&activity);
            packages.insert(activity.packageName);
        }
    }
    // Two records of one package leave the record null but the package set. The process and ROM
    // lookups are then skipped, while the task is still parsed.
    const ParsedActivity* record = records.size() == 1 ? records.front() : nullptr;
    const std::optional<std::string> package =
        packages.size() == 1 ? std::optional<std::string>(*packages.begin()) : std::nullopt;

    std::optional<std::string> pidofOutput;
    if (record) pidofOutput = runQuiet(pidofCommand(record->packageName), shell);
    const auto status = retroArchStatus(networkCommandsEnabled, record, package, shell);

    std::optional<std::string> launchLog, historyROMPath;
    // Log and history stand in for a missing ROM extra, and both need the process id to tie a path
    // to this run.
    const bool needsROMEvidence = record && !record->intentExtras.count("ROM") && record->resolvedPID();
    if (needsROMEvidence) {
        launchLog = runQuiet(std::string(boundedLaunchLogCommand), shell);
        // The history is the last resort. Several paths in the log also skip it, and the adopter
        // then reports them as ambiguous.
        if (GameAdopter::launchPaths(launchLog, record->resolvedPID()).empty()) {
            historyROMPath = recentHistoryPath(record->packageName, *record->resolvedPID(), shell);
        }
    }

    AdoptionInput input;
    input.dumpsysActivity = dump;
    input.pidofOutput = pidofOutput;
    input.launchLog = launchLog;
    input.historyROMPath = historyROMPath;
    input.retroArchStatus = status;
    input.library = library;

    GameAdoptionResult result;
    // Task, verdict and foreground are all derived from the same dump text, so they describe the
    // same moment.
    if (package) result.task = RunningActivityParser().parse(dump, *package, pidofOutput);
    result.verdict = GameAdopter().adopt(input);
    result.foreground = RunningActivityParser::foreground(dump);
    result.retroArchStatus = status;
    return result;
}

}  // namespace vantle
