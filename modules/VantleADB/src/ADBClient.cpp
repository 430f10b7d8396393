/*
 * Turns requests about one handheld into adb command lines, runs them and reads the replies back
 * as values or as ADBError. Each call ends in runADB, which selects the handheld by serial and
 * hands the run to an ADBInvoker. Shell commands reach it through runShell, while transfers,
 * forwards and the state probe call it directly. The methods here change none of the members set
 * at construction, so one call leaves nothing behind in the client for the next. The stat, package
 * and process reads share their parsing with shellbatch, so a command is read the same way alone
 * or in a batch.
 */
#include "VantleADB/ADBClient.hpp"

#include <algorithm>
#include <utility>

#include "VantleADB/ADBError.hpp"
#include "VantleADB/ADBInvoker.hpp"
#include "VantleADB/ADBOutputParser.hpp"
#include "VantleADB/ShellBatch.hpp"
#include "VantleADB/ShellQuoting.hpp"
#include "VantleSupport/Cancellation.hpp"
#include "VantleSupport/Log.hpp"
#include "VantleSupport/Regex.hpp"
#include "VantleSupport/Text.hpp"

namespace vantle {

namespace {

// Diagnostic lines about folder listings.
constexpr std::string_view listingLogTag = "[adb] ";

bool contains(std::string_view s, std::string_view part) { return s.find(part) != std::string_view::npos; }

// Drops every carriage return, not just one at the end of the line. That cannot damage a path from
// stats(), because shell::quoted refuses paths that contain one.
std::string stripCarriageReturns(std::string_view line) {
    std::string out;
    out.reserve(line.size());
    for (const char c : line)
        if (c != '\r') out.push_back(c);
    return out;
}

// stat's complaint about one path that does not exist, e.g. "stat: '/sdcard/x': No such file or
// directory"; anything else on standard error means the batch itself went wrong.
bool isMissingPathComplaint(std::string_view line) {
    return text::endsWith(line, ": No such file or directory") || text::endsWith(line, ": Not a directory");
}

}  // namespace

// Only stores its arguments; no adb process starts until the first operation. Sharing ownership of
// the runner keeps it alive for as long as this client is held.
ADBClient::ADBClient(std::string serial, std::string executablePath, std::shared_ptr<CommandRunning> runner)
    : serial_(std::move(serial)), executablePath_(std::move(executablePath)), runner_(std::move(runner)) {}

CommandResult ADBClient::runADB(std::vector<std::string> arguments, double timeoutSeconds, const std::string& label,
                                std::stop_token stop, bool deviceErrorsOnStandardOutput,
                                std::function<void(std::string_view bytes)> onStandardOutput) {
    // "-s SERIAL" is a global adb option and must come before the subcommand: {"get-state"}
    // becomes {"-s", SERIAL, "get-state"}. Without it adb has no way to choose when several
    // handhelds are connected.
    arguments.insert(arguments.begin(), {"-s", serial_});
    const ADBInvoker invoker{executablePath_, *runner_, serial_, deviceErrorsOnStandardOutput};
    RunOptions options;
    options.stop = std::move(stop);
    options.onStandardOutput = std::move(onStandardOutput);
    return invoker.run(arguments, timeoutSeconds, label, options);
}

// The whole command travels as one adb argument and is parsed by the handheld's shell, so values
// placed in it must already be quoted. The exit status is left in the result for the caller to
// judge.
CommandResult ADBClient::runShell(const std::string& command, double timeoutSeconds, std::stop_token stop) {
    return runADB({"shell", command}, timeoutSeconds, "shell " + command, std::move(stop));
}

std::string ADBClient::shell(const std::string& command, std::stop_token stop) {
    return shell(command, defaultTimeout, std::move(stop));
}

// Output is returned only for exit status 0. Otherwise the error carries standard error alone, and
// whatever the command printed on standard output is lost; shellOutcome keeps both.
std::string ADBClient::shell(const std::string& command, double timeoutSeconds, std::stop_token stop) {
    const auto result = runShell(command, timeoutSeconds, std::move(stop));
    if (result.exitCode != 0) throw ADBError::commandFailed(command, result.exitCode, text::trimmed(result.stderrText));
    return adbNormalizedOutput(result.stdoutText);
}

CommandResult ADBClient::shellOutcome(const std::string& command, std::stop_token stop) {
    return shellOutcome(command, defaultTimeout, std::move(stop));
}

// Unlike shell(), a non-zero exit status is returned as part of the outcome, not thrown.
// Exceptions from the run itself still pass through.
CommandResult ADBClient::shellOutcome(const std::string& command, double timeoutSeconds, std::stop_token stop) {
    auto result = runShell(command, timeoutSeconds, std::move(stop));
    result.stdoutText = adbNormalizedOutput(result.stdoutText);
    result.stderrText = adbNormalizedOutput(result.stderrText);
    return result;
}

CommandResult ADBClient::shellOutcomeAsItComes(const std::string& command, double timeoutSeconds,
                                               const std::function<void(std::string_view bytes)>& onOutput,
                                               std::stop_token stop) {
    // Collects the same bytes that go to onOutput, so the returned result holds the complete text
    // even when the runner streams it away. The callback refers to this local, which is sound
    // because it is used only while runADB is running.
    std::string output;
    // Merging standard error into standard output on the handheld keeps both in the order they
    // were printed. In a compound line such as "a; b" the redirection covers only the last
    // command. The label leaves the suffix out, so it shows the command as the caller gave it.
    auto result = runADB({"shell", command + " 2>&1"}, timeoutSeconds, "shell " + command, std::move(stop), false,
                         [&](std::string_view bytes) {
                             output.append(bytes);
                             if (onOutput) onOutput(bytes);
                         });
    // A runner that hands nothing over as it comes keeps it in the result, as any run does.
    result.stdoutText = adbNormalizedOutput(output + result.stdoutText);
    result.stderrText = adbNormalizedOutput(result.stderrText);
    return result;
}

std::vector<ShellPart> ADBClient::shellBatch(const std::vector<std::string>& commands, std::stop_token stop) {
    // Besides saving a call, this guarantees at least one part below, where parts.front() is read.
    if (commands.empty()) return {};
    const std::string mark = shellbatch::newMark();
    const std::string line = shellbatch::line(commands, mark);
    const auto result = runShell(line, defaultTimeout, std::move(stop));
    // One part comes back per command, in order. If the call breaks off midway, the parts already
    // answered are still returned and the rest have `answered` false, so callers have to check
    // each part or use its throwing readers.
    auto parts = shellbatch::split(commands, result.stdoutText, result.stderrText, mark);
    // No part answered and the call failed: adb or the handheld's shell failed, not a command.
    if (!parts.front().answered && result.exitCode != 0)
        throw ADBError::commandFailed(line, result.exitCode, text::trimmed(result.stderrText));
    return parts;
}

std::vector<RemoteFile> ADBClient::listFiles(const std::string& path, std::stop_token stop) {
    // The trailing slash makes ls list the contents of a folder reached through a symbolic link
    // instead of the link itself, and makes a plain file fail as "Not a directory". "/sdcard"
    // becomes "/sdcard/"; an empty path becomes "/", the root.
    const std::string folder = text::endsWith(path, "/") ? path : path + "/";
    // "-b" escapes every unprintable character and space in the names, so a name holding a line
    // break cannot pass for the start of another entry.
    const std::string command = "ls -lab " + shell::quoted(folder, "path");
    const auto result = runShell(command, defaultTimeout, std::move(stop));
    if (result.exitCode == 0) {
        // The parser gets the path as the caller wrote it, without the added slash. Entries it
        // could not read are logged and left out, so one odd line does not cost the whole listing.
        auto listing = ADBOutputParser::parseEscapedLS(result.stdoutText, path);
        for (const auto& reason : listing.skipped) logLine(listingLogTag, reason);
        return std::move(listing.files);
    }
    // Any non-zero exit status discards the listing, even if some entries were printed. Both
    // streams are searched, and a path that is not a folder is reported as pathNotFound, the same
    // as a missing one.
    const std::string combined = result.stderrText + result.stdoutText;
    if (contains(combined, "No such file") || contains(combined, "cannot access") || contains(combined, "Not a directory"))
        throw ADBError::pathNotFound(path);
    throw ADBError::commandFailed(command, result.exitCode, text::trimmed(combined));
}

RemoteFileStat ADBClient::stat(const std::string& path, std::stop_token stop) {
    const std::string command = shellbatch::statCommand(path);
    return shellbatch::readStat(command, runShell(command, defaultTimeout, std::move(stop)));
}

std::map<std::string, RemoteFileStat> ADBClient::stats(const std::vector<std::string>& paths, std::stop_token stop) {
    return stats(paths, statsBatchBytes, std::move(stop));
}

// Asks for many paths in as few stat calls as maxCommandBytes allows. The result has an entry for
// each distinct requested path, with `exists` false where stat reported nothing, and repeated
// paths share one entry. If any batch fails, the whole call throws and the answers of earlier
// batches are dropped.
std::map<std::string, RemoteFileStat> ADBClient::stats(const std::vector<std::string>& paths,
                                                       std::size_t maxCommandBytes, std::stop_token stop) {
    std::map<std::string, RemoteFileStat> result;
    if (paths.empty()) return result;

    // Quote everything first, so an unsafe path refuses the call before anything runs.
    std::vector<std::string> quotedPaths;
    quotedPaths.reserve(paths.size());
    for (const auto& p : paths) quotedPaths.push_back(shell::quoted(p, "path"));

    // "%n" prints the name as it was given, so replies are matched by path and not by position.
    // Missing paths leave gaps on standard output, which would shift any match by position.
    const std::string prefix = "stat -c '%s %Y %n'";
    std::map<std::string, RemoteFileStat> recorded;
    std::size_t next = 0;
    while (next < quotedPaths.size()) {
        std::string command = prefix;
        std::size_t inBatch = 0;
        // The first path of a batch is taken whatever its length; otherwise one longer than the
        // limit would never be consumed and the outer loop would not end. The 1 is the separating
        // space. With a limit of 60, the 18-byte prefix and quoted paths of 20 bytes give 39, then
        // 60, which still fits; a third would make 81 and opens the next batch.
        while (next < quotedPaths.size() &&
               (inBatch == 0 || command.size() + 1 + quotedPaths[next].size() <= maxCommandBytes)) {
            command += ' ';
            command += quotedPaths[next++];
            ++inBatch;
        }
        // `stop` is copied, not moved, because later batches need it too. The time-out applies to
        // each batch, so the whole call may take several times as long.
        const auto run = runShell(command, defaultTimeout, stop);
        if (run.exitCode != 0) {
            // stat exits 1 when some path is missing; that alone is an answer. Any other complaint
            // (no stat, a denied path, a broken shell) fails the call instead of reading as "missing".
            bool onlyMissing = false;
            // A failed run with nothing on standard error leaves both flags false and is thrown as
            // well, since no line explains the failure as a missing path.
            bool otherComplaint = false;
            for (const auto line : ADBOutputParser::lines(run.stderrText)) {
                const std::string trimmedLine = text::trimmed(line);
                if (trimmedLine.empty()) continue;
                if (isMissingPathComplaint(trimmedLine))
                    onlyMissing = true;
                else
                    otherComplaint = true;
            }
            if (!onlyMissing || otherComplaint)
                throw ADBError::commandFailed(command, run.exitCode, text::trimmed(run.stderrText));
        }
        // Runs after a failed batch too, once its complaints proved to be about missing paths
        // only: the paths that do exist were still printed.
        for (const auto line : ADBOutputParser::lines(run.stdoutText)) {
            const auto parsed = ADBOutputParser::parseStatBatchLine(stripCarriageReturns(line));
            if (parsed) recorded[parsed->path] = RemoteFileStat{true, parsed->sizeBytes, parsed->mtime};
        }
    }
    // Looks up the unquoted paths, since the handheld's shell removed the quotes before stat
    // printed the names.
    for (const auto& p : paths) {
        const auto found = recorded.find(p);
        result[p] = found != recorded.end() ? found->second : RemoteFileStat{};
    }
    return result;
}

std::vector<std::string> ADBClient::installedPackages(std::stop_token stop) {
    const std::string command = shellbatch::packagesCommand;
    return shellbatch::readPackages(command, runShell(command, defaultTimeout, std::move(stop)));
}

// Builds the command without running it, and throws on an unsafe value before anything reaches the
// handheld. Display 2 with clearTask and component com.example.app/.Main gives: am start --display
// 2 --activity-clear-task -n 'com.example.app/.Main'. The component is quoted although its shape
// was checked, because that check allows "$", which the shell would expand.
std::string ADBClient::activityStartCommand(const std::string& component, const std::map<std::string, std::string>& extras,
                                            std::optional<int> display, bool clearTask,
                                            const std::optional<std::string>& data,
                                            const std::optional<std::string>& action,
                                            const std::optional<std::string>& mimeType) {
    shell::requireSafeComponent(component);
    std::string command = "am start";
    if (display) command += " --display " + std::to_string(*display);
    if (clearTask) command += " --activity-clear-task";
    if (action) command += " -a " + shell::quoted(*action, "intent action");
    command += " -n " + shell::quoted(component, "activity component");
    if (data) command += " -d " + shell::quoted(*data, "intent data");
    if (mimeType) command += " -t " + shell::quoted(*mimeType, "intent type");
    // std::map orders keys byte by byte, which for UTF-8 is code point order.
    for (const auto& [key, value] : extras)
        command += " -e " + shell::quoted(key, "extra key") + " " + shell::quoted(value, "extra value");
    return command;
}

// Matches only at the start of the trimmed line, so error words inside an echoed intent or file
// name do not count. The pattern wants a dotted class name ending in Exception or Error, followed
// by a colon or the end of the line: "java.lang.SecurityException: Permission Denial" matches,
// "Trial and Error.gba" does not.
bool ADBClient::isActivityManagerErrorLine(std::string_view rawLine) {
    const std::string line = text::trimmed(rawLine);
    if (text::startsWith(line, "Error:") || text::startsWith(line, "Error type ") ||
        text::startsWith(line, "Exception occurred while executing") || text::startsWith(line, "Security exception:") ||
        text::startsWith(line, "Exception:"))
        return true;
    // An uncaught Java exception printed as its class name: "java.lang.SecurityException: Permission Denial…".
    static const Regex javaException(R"(^(?:[A-Za-z_$][A-Za-z0-9_$]*\.)+[A-Za-z_$][A-Za-z0-9_$]*(?:Exception|Error)(?::|$))");
    return javaException.contains(line);
}

void ADBClient::startActivity(const std::string& component, const std::map<std::string, std::string>& extras,
                              std::optional<int> display, bool clearTask, const std::optional<std::string>& data,
                              const std::optional<std::string>& action, const std::optional<std::string>& mimeType,
                              std::stop_token stop) {
    const std::string command = activityStartCommand(component, extras, display, clearTask, data, action, mimeType);
    const auto result = runShell(command, defaultTimeout, std::move(stop));
    const std::string combined = result.stdoutText + result.stderrText;
    // Exit status 0 alone is not taken as success, because am can print an error and still exit
    // with 0. A refusal found that way is thrown with exit code 0, so callers should not expect a
    // non-zero code in the error.
    bool refused = result.exitCode != 0;
    // The echo "Starting: Intent { … dat=/sdcard/roms/Trial and Error.gba … }" is not a refusal;
    // only the activity manager's own error lines are.
    for (const auto line : ADBOutputParser::lines(combined))
        if (!refused && isActivityManagerErrorLine(line)) refused = true;
    if (refused) throw ADBError::commandFailed(command, result.exitCode, text::trimmed(combined));
}

void ADBClient::sendKey(const std::string& key, std::optional<int> display, std::stop_token stop) {
    std::string command = "input";
    if (display) command += " -d " + std::to_string(*display);
    command += " keyevent " + shell::quoted(key, "key name");
    const auto result = runShell(command, defaultTimeout, std::move(stop));
    if (result.exitCode != 0) throw ADBError::commandFailed(command, result.exitCode, text::trimmed(result.stderrText));
}

// Sends all keys in order through one input command, which spares an adb call per key. Quoting
// happens while the command is built, so one unsafe key name refuses the whole sequence before any
// key is sent.
void ADBClient::sendKeys(const std::vector<std::string>& keys, std::optional<int> display, std::stop_token stop) {
    if (keys.empty()) return;
    std::string command = "input";
    if (display) command += " -d " + std::to_string(*display);
    command += " keyevent";
    for (const auto& key : keys) {
        command += ' ';
        command += shell::quoted(key, "key name");
    }
    const auto result = runShell(command, defaultTimeout, std::move(stop));
    if (result.exitCode != 0) throw ADBError::commandFailed(command, result.exitCode, text::trimmed(result.stderrText));
}

// Moves focus by a real touch near the top left corner of the display, so whatever is drawn at
// pixel 4,4 receives the tap.
void ADBClient::focusDisplay(int display, std::stop_token stop) {
    const std::string command = "input touchscreen -d " + std::to_string(display) + " tap 4 4";
    const auto result = runShell(command, defaultTimeout, std::move(stop));
    if (result.exitCode != 0) throw ADBError::commandFailed(command, result.exitCode, text::trimmed(result.stderrText));
}

// With local port 0 adb picks a free port and prints it, and that port is returned: "41237" yields
// 41237. Any other port is returned as requested, without reading the output. Text that is no
// number from 1 to 65535 counts as unexpected output.
int ADBClient::forward(int localPort, const std::string& remote, std::stop_token stop) {
    const std::string label = "forward " + remote;
    const auto result = runADB({"forward", "tcp:" + std::to_string(localPort), remote}, defaultTimeout, label, std::move(stop));
    if (result.exitCode != 0) throw ADBError::commandFailed(label, result.exitCode, text::trimmed(result.stderrText));
    if (localPort != 0) return localPort;
    const auto port = ADBOutputParser::readInteger(text::trimmed(result.stdoutText));
    if (!port || *port <= 0 || *port > 65535) throw ADBError::unexpectedOutput(label, result.stdoutText);
    return static_cast<int>(*port);
}

// A non-zero exit status is ignored as well, and so is a cancellation, so callers can use this
// during clean-up without handling errors.
void ADBClient::removeForward(int localPort, std::stop_token stop) {
    try {
        runADB({"forward", "--remove", "tcp:" + std::to_string(localPort)}, defaultTimeout, "forward --remove",
               std::move(stop));
    } catch (...) {
        // Removing a forward is best effort: a vanished handheld or forward leaves nothing to undo.
    }
}

void ADBClient::restartInTCPMode(int port, std::stop_token stop) {
    const std::string label = "tcpip " + std::to_string(port);
    const auto result = runADB({"tcpip", std::to_string(port)}, defaultTimeout, label, std::move(stop));
    // Success needs both exit status 0 and adb's restart note, on either stream. Returning means
    // the restart was announced; nothing here waits for the port to open or connects to it.
    const std::string joined = result.stdoutText + result.stderrText;
    // "restarting in TCP mode port: 5555"
    if (result.exitCode == 0 && joined.find("restarting in TCP mode") != std::string::npos) return;
    if (result.exitCode != 0) throw ADBError::commandFailed(label, result.exitCode, text::trimmed(result.stderrText));
    throw ADBError::unexpectedOutput(label, joined);
}

void ADBClient::pull(const std::string& remotePath, const std::string& localPath, std::stop_token stop) {
    pull(remotePath, localPath, transferTimeout, std::move(stop));
}

// Both paths go to adb as separate arguments, not through the handheld's shell, so they must not
// be shell-quoted; quotes would become part of the name. The final true is
// deviceErrorsOnStandardOutput, which ADBInvoker receives.
void ADBClient::pull(const std::string& remotePath, const std::string& localPath, double timeoutSeconds,
                     std::stop_token stop) {
    const auto result = runADB({"pull", remotePath, localPath}, timeoutSeconds, "pull " + remotePath, std::move(stop), true);
    if (result.exitCode == 0) return;
    // Standard error comes first in the reason, then standard output. When both are empty the exit
    // status stands in, as in "exit code 1", so the error never has a blank reason.
    std::string reason = text::trimmed(result.stderrText + " " + result.stdoutText);
    if (reason.empty()) reason = "exit code " + std::to_string(result.exitCode);
    throw ADBError::pullFailed(remotePath, reason);
}

// Failures are reported as commandFailed with the exit status, whereas pull uses pullFailed; code
// handling both directions has to expect both kinds.
void ADBClient::push(const std::string& localPath, const std::string& remotePath, std::stop_token stop) {
    const std::string label = "push " + remotePath;
    const auto result = runADB({"push", localPath, remotePath}, transferTimeout, label, std::move(stop), true);
    if (result.exitCode == 0) return;
    std::string reason = text::trimmed(result.stderrText + " " + result.stdoutText);
    if (reason.empty()) reason = "exit code " + std::to_string(result.exitCode);
    throw ADBError::commandFailed(label, result.exitCode, reason);
}

// An empty result covers a failed pidof as well as one that printed no id, but a run that throws,
// such as a time-out, still reaches the caller.
std::optional<std::int64_t> ADBClient::pidof(const std::string& name, std::stop_token stop) {
    return shellbatch::readProcessID(runShell(shellbatch::pidofCommand(name), defaultTimeout, std::move(stop)));
}

// Folds "unanswered" into false. Callers that must tell a busy adb server from a lost handheld
// need probeReachability.
bool ADBClient::isReachable(std::stop_token stop) { return probeReachability(std::move(stop)) == Reachability::reachable; }

ADBClientProtocol::Reachability ADBClient::probeReachability(std::stop_token stop) {
    return probeReachabilityWithin(std::chrono::duration_cast<Duration>(std::chrono::duration<double>(reachabilityTimeout)),
                                   std::move(stop));
}

ADBClientProtocol::Reachability ADBClient::probeReachabilityWithin(Duration limit, std::stop_token stop) {
    // The caller's limit can only shorten the probe, never extend it past reachabilityTimeout. A
    // limit of zero or less, such as a deadline already passed, answers "unanswered" without
    // starting adb.
    const double seconds = std::min(reachabilityTimeout, std::chrono::duration<double>(limit).count());
    if (seconds <= 0) return Reachability::unanswered;
    try {
        // Only the state "device" together with exit status 0 counts as reachable; another state
        // such as "offline" is a real answer and means unreachable.
        const auto result = runADB({"get-state"}, seconds, "get-state", std::move(stop));
        return result.exitCode == 0 && text::trimmed(result.stdoutText) == "device" ? Reachability::reachable
                                                                                    : Reachability::unreachable;
    } catch (const ADBError& error) {
        // A probe that ran out of time met a slow machine or a busy adb server, not an answer.
        return error.kind() == ADBError::Case::timeout ? Reachability::unanswered : Reachability::unreachable;
    } catch (const CancellationError&) {
        // A cancelled probe learned nothing about the handheld, so it must not be reported as
        // unreachable.
        return Reachability::unanswered;
    } catch (...) {
        // Turns any other failure of the run into an answer, so callers get a Reachability and
        // need no error handling of their own.
        return Reachability::unreachable;
    }
}

}  // namespace vantle
