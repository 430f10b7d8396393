/*
 * Runs a short allow-list of shell commands on the handheld and turns each outcome into output, a
 * refusal, a time-out or a cancellation. The command builders and isAllowed() spell out the same
 * text separately, so a change to the line built by screenDigestCommand() needs the same change in
 * the pattern, or run() refuses it. An ADBClient receives the time limit with the call; for
 * another client, a shell thread and a timer thread race to settle one shared Race.
 */
#include "VantleNativeStream/ContinuityShell.hpp"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "VantleADB/ADBClient.hpp"
#include "VantleADB/ADBError.hpp"
#include "VantleModels/ContinuityRules.hpp"
#include "VantleNativeStream/RunningActivityDump.hpp"
#include "VantleSupport/Cancellation.hpp"
#include "VantleSupport/Regex.hpp"

namespace vantle {
namespace {

// Limits only the raced path. The ADBClient path and the time-out error use timeoutSeconds, so
// change the two together.
constexpr auto timeoutDuration = std::chrono::seconds{8};

// What the racing shell and timer threads share; whichever finishes first settles it.
struct Race {
    std::mutex mutex;
    std::condition_variable changed;
    bool settled = false;
    std::optional<std::string> output;  // set when the shell answered first
};

// The first caller decides the result and later calls change nothing, so a timer that fires after
// the answer cannot erase it.
void settle(Race& race, std::optional<std::string> output) {
    {
        std::lock_guard lock(race.mutex);
        if (race.settled) return;
        race.settled = true;
        race.output = std::move(output);
    }
    race.changed.notify_all();
}

}  // namespace

ContinuityShellError::ContinuityShellError(std::string message, std::string command)
    : Error(message), command_(std::move(command)) {}

ContinuityShellError ContinuityShellError::forbidden(std::string command) {
    return ContinuityShellError("The handheld command \"" + command +
                                    "\" was refused: it is not one of the read-only commands of a display transfer.",
                                std::move(command));
}

std::string ContinuityShell::pidofCommand(const std::string& packageName) { return "pidof " + packageName; }

// The exit status is saved before rm, so the frame file is removed on failure too and the caller
// still sees the failing step's status. The od step prints bytes 16 to 23, where a PNG keeps its
// width and height.
std::string ContinuityShell::screenDigestCommand(int64_t displayID) {
    const std::string frame = screenFramePath;
    return "screencap -p -d " + std::to_string(displayID) + " " + frame + " && sha256sum " + frame +
           " && od -An -tu1 -j16 -N8 " + frame + "; status=$?; rm -f " + frame + "; exit $status";
}

bool ContinuityShell::isAllowed(const std::string& command) {
    if (LiveContinuitySafety::isForbiddenShell(command)) return false;
    if (command == activityDumpCommand || command == displayListCommand || command == contentLoadLogCommand)
        return true;
    const std::string pidof = "pidof ";
    // The name goes into the shell line unquoted, so it has to pass the package name check first.
    if (command.starts_with(pidof)) return RunningActivityDump::isSafePackageName(command.substr(pidof.size()));
    // The id is 0 or up to ten digits with no leading zero: 0 and 42 match, while -1, 07 and an
    // eleven-digit id are refused.
    static const Regex screenDigest(R"(screencap -p -d (0|[1-9][0-9]{0,9}) )" + std::string(screenFramePath) +
                                    " && sha256sum " + screenFramePath + " && od -An -tu1 -j16 -N8 " + screenFramePath +
                                    R"(; status=\$\?; rm -f )" +
                                    screenFramePath + R"(; exit \$status)");
    return screenDigest.matches(command);
}

std::string ContinuityShell::run(ADBClientProtocol& client, const std::string& command, std::stop_token stop) {
    return run(client, command, SystemSleeper::shared(), stop);
}

std::string ContinuityShell::run(ADBClientProtocol& client, const std::string& command, Sleeper& sleeper,
                                 std::stop_token stop) {
    if (!isAllowed(command)) throw ContinuityShellError::forbidden(command);
    if (auto* concrete = dynamic_cast<ADBClient*>(&client)) return concrete->shell(command, timeoutSeconds, stop);

    // Any other client has no time-out of its own: race its shell against the timer. Both threads
    // are stopped and joined before returning, so neither outlives the call.
    auto race = std::make_shared<Race>();
    // If stop was already requested, this settles the race at once, before either thread starts.
    std::stop_callback onStop(stop, [&race] { settle(*race, std::nullopt); });
    {
        std::jthread shellThread([&client, &command, race](std::stop_token own) {
            std::optional<std::string> output;
            try {
                // The timer ends only the wait below; the join still needs this call to return, so
                // a client has to react to its token.
                output = client.shell(command, own);
            } catch (...) {
                // Every failure of a foreign client reads as the time-out.
            }
            settle(*race, std::move(output));
        });
        std::jthread timerThread([&sleeper, race](std::stop_token own) {
            sleeper.sleepFor(timeoutDuration, own);
            settle(*race, std::nullopt);
        });
        std::unique_lock lock(race->mutex);
        race->changed.wait(lock, [&] { return race->settled; });
        // The losing thread still takes this mutex in settle(), so the lock must be released
        // before the joins at the end of the block.
        lock.unlock();
        shellThread.request_stop();
        timerThread.request_stop();
    }
    // Output that arrived first wins over a stop request. Reading without the lock works because a
    // settled race is no longer written.
    if (stop.stop_requested() && !race->output) throw CancellationError();
    if (!race->output) throw ADBError::timeout(command, timeoutSeconds);
    return *race->output;
}

}  // namespace vantle
