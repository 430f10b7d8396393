#pragma once

#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "VantleModels/LiveContinuity.hpp"
#include "VantleSupport/Error.hpp"

namespace vantle {

class ADBClient;

// What detection found: the adoption verdict and the observations it was made from.
struct GameAdoptionResult {
    GameAdoptionVerdict verdict;
    std::optional<RunningTaskObservation> task;        // RetroArch's task, when one RetroArch package runs
    std::optional<RunningTaskObservation> foreground;  // the foreground activity of any app
    std::optional<std::string> retroArchStatus;        // the status reply, NULs removed and trimmed

    bool operator==(const GameAdoptionResult&) const = default;
};

// A command outside the detector's read-only allow-list was about to be sent.
class AdoptionCommandRefusal : public Error {
public:
    AdoptionCommandRefusal()
        : Error("Vantle refused to send a command to the handheld that is not a read-only observation.") {}
};

// Finds out, without changing anything on the handheld, whether a game runs there and whether it
// is exactly one library game. Every command it sends passes its allow-list of read-only
// observations first; a command outside the list is never sent.
class GameAdoptionDetector {
public:
    // Runs one command in the handheld's shell and returns its output; throws on any failure.
    using Shell = std::function<std::string(const std::string& command)>;

    static constexpr std::string_view dumpsysActivityCommand = "dumpsys activity activities";
    static constexpr std::string_view boundedLaunchLogCommand = "logcat -d -t 5000";
    static constexpr std::string_view deviceEpochCommand = "date +%s";
    static constexpr std::string_view deviceClockCommand = "date +%s; cat /proc/uptime";
    static constexpr std::string_view clockTicksCommand = "getconf CLK_TCK";
    static constexpr double commandTimeoutSeconds = 8.0;
    static constexpr int defaultNetworkPort = 55355;

    // "pidof '<package>'" for a RetroArch package; nothing for any other name.
    static std::optional<std::string> pidofCommand(std::string_view packageName);
    // "cat '<path>'" for an absolute path of at most 4096 characters without quote, backslash,
    // line break or NUL; nothing otherwise.
    static std::optional<std::string> catCommand(std::string_view path);
    // "stat -c '%Y' '<path>'" under the same conditions.
    static std::optional<std::string> statMtimeCommand(std::string_view path);
    static std::string defaultHistoryPath(std::string_view packageName);
    // Sends "GET_STATUS" to RetroArch's command port on the handheld's loopback address and prints
    // the reply as soon as it comes, waiting at most 2 seconds for it:
    // "{ echo -n GET_STATUS | timeout 2 nc -u 127.0.0.1 <port> 2>/dev/null & } |
    //  { IFS= read -r -n 4096 -t 2 reply; print -rn -- "$reply"; }".
    // - The shell's own echo writes the command in one piece. Android's printf (toybox) writes one
    //   byte at a time, and nc, already reading, can send the first bytes as a datagram of their
    //   own ("G", then "ET_STATUS"), which RetroArch does not understand.
    // - Neither toybox's nc nor busybox's leaves after a UDP reply (toybox's -q and -W take whole
    //   seconds and count from the end of its input or from the reply), so nc runs in the background
    //   and the shell's own read takes the reply: `read -n` returns with the first bytes that come,
    //   which nc writes in one piece, as it received them. The shell then ends at once; nc, holding
    //   none of adb's streams, is ended by `timeout` within its 2 seconds.
    // - RetroArch silent: the read gives up after 2 seconds and nothing is printed. The command
    //   always succeeds.
    static std::string getStatusShellCommand(int port);

    static bool commandIsReadOnlyObservation(std::string_view command);

    // Every command through the client's shell with an 8-second limit. `networkCommandsEnabled`:
    // true queries port 55355 directly, false never queries, absent lets RetroArch's configuration
    // decide. Throws only CancellationError: as soon as `stop` is triggered the command under way is
    // ended and nothing more is sent.
    GameAdoptionResult detect(ADBClient& client, const std::vector<Game>& library,
                              std::optional<bool> networkCommandsEnabled = std::nullopt, std::stop_token stop = {}) const;
    // The same with a shell of the caller's (its own limits and errors); `stop` is checked before
    // every command, and a CancellationError of the shell ends the detection.
    GameAdoptionResult detect(const Shell& shell, const std::vector<Game>& library,
                              std::optional<bool> networkCommandsEnabled = std::nullopt, std::stop_token stop = {}) const;
};

}  // namespace vantle
