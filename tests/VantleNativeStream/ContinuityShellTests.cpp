/*
 * Runs ContinuityShell::run against a scripted client and checks the four ways a call can end: the
 * command's output, a refusal, a time-out or a cancellation. The client notes each command before
 * acting on its mode, so a test can tell a command that was sent from one that was stopped
 * earlier. The sleeper handed to run decides which side of the race between shell and timer can
 * finish: an endless one leaves the result to the shell, a manual clock lets the eight seconds
 * pass without real waiting.
 */
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <vector>

#include "../support/UntilStoppedSleeper.hpp"
#include "../VantleLaunch/UnusedClient.hpp"
#include "VantleADB/ADBError.hpp"
#include "VantleNativeStream/ContinuityShell.hpp"
#include "VantleSupport/Cancellation.hpp"

namespace vantle {
namespace {

// A client that records the commands it is sent and answers as told: with a text, with an adb
// error, or not at all until the caller stops it.
class ScriptedShellClient : public testsupport::UnusedClient {
public:
    enum class Mode { answer, fail, hang };
    explicit ScriptedShellClient(Mode mode, std::string output = {})
        : UnusedClient("sim"), mode_(mode), output_(std::move(output)) {}

    std::string shell(const std::string& command, std::stop_token stop) override {
        // Held while the command is recorded, since run may call from another thread than the one
        // reading sent(). In hang mode the wait below releases it, so sent() does not block
        // meanwhile.
        std::unique_lock lock(mutex_);
        sent_.push_back(command);
        if (mode_ == Mode::answer) return output_;
        if (mode_ == Mode::fail) throw ADBError::commandFailed(command, 1, "boom");
        // Nobody notifies this local variable and its predicate is always false, so only a stop
        // request ends the wait; a token already stopped ends it at once. The _any variant is
        // needed because std::condition_variable has no wait that takes a stop token.
        std::condition_variable_any never;
        never.wait(lock, stop, [] { return false; });
        throw ADBError::commandFailed(command, 143, "stopped");
    }

    std::vector<std::string> sent() const {
        std::lock_guard lock(mutex_);
        return sent_;
    }

private:
    Mode mode_;
    std::string output_;
    mutable std::mutex mutex_;
    std::vector<std::string> sent_;
};

// A timer that never runs out by itself: it returns only when the shell has won and stops it.
using EndlessSleeper = testsupport::UntilStoppedSleeper;

TEST(ContinuityShell, SendsTheTransferCommandsAndReturnsTheirOutput) {
    const std::vector<std::string> commands = {
        ContinuityShell::activityDumpCommand,
        ContinuityShell::displayListCommand,
        ContinuityShell::contentLoadLogCommand,
        ContinuityShell::pidofCommand("com.retroarch.aarch64"),
        ContinuityShell::screenDigestCommand(0),
        ContinuityShell::screenDigestCommand(17),
    };
    // Without "|| true", a log with no matching line would make grep, and so the whole command,
    // exit with 1.
    EXPECT_EQ(commands[2], "logcat -d -t 2500 | grep -F 'Loading content' || true");
    // Index 5 is display 17. The status is saved before rm runs, so a failed capture, digest or od
    // still decides the exit code after the file is deleted. od skips 16 bytes and prints 8, where
    // a PNG holds its width and height.
    EXPECT_EQ(commands[5],
              "screencap -p -d 17 /data/local/tmp/vantle-continuity-frame.png && sha256sum "
              "/data/local/tmp/vantle-continuity-frame.png && od -An -tu1 -j16 -N8 "
              "/data/local/tmp/vantle-continuity-frame.png; status=$?; rm -f "
              "/data/local/tmp/vantle-continuity-frame.png; exit $status");
    for (const auto& command : commands) {
        // The answer contains the command, so each pass expects a different text and a mixed-up or
        // altered output would show.
        ScriptedShellClient client(ScriptedShellClient::Mode::answer, "out:" + command);
        EndlessSleeper timer;
        EXPECT_EQ(ContinuityShell::run(client, command, timer), "out:" + command);
        EXPECT_EQ(client.sent(), std::vector<std::string>{command});
    }
}

TEST(ContinuityShell, RefusesTaskMovesAndEverythingOutsideItsCommands) {
    // Several entries begin with a permitted command and go on, so matching only the start would
    // let them through: "dumpsys activity activities; am display move-stack 3 0" is one. A newline
    // separates shell commands just as a semicolon does, hence the "\nreboot" entry.
    const std::vector<std::string> refused = {
        // Task and stack moves, in any spelling.
        "am display move-stack 3 0",
        "am stack move-task 12 0 true",
        "cmd activity stack movetask 12 0",
        "service call activity MOVE_TASK_TO_DISPLAY 12 0",
        "dumpsys activity activities; am display move-stack 3 0",
        // Variants a deny-list lets through.
        "am task move 12 0",
        "cmd activity task resize 12 0 0 10 10",
        "wm display 0",
        "input keyevent KEYCODE_HOME",
        // Near misses of the allowed shapes.
        "dumpsys activity activities && reboot",
        "dumpsys display; rm -rf /sdcard",
        "pidof com.retroarch;reboot",
        "pidof ",
        "pidof com.retro-arch",
        "pidof a b",
        "screencap -p -d 0 /sdcard/x.png && sha256sum /sdcard/x.png; status=$?; rm -f /sdcard/x.png; exit $status",
        ContinuityShell::screenDigestCommand(3) + "; reboot",
        "screencap -p -d -1 /data/local/tmp/vantle-continuity-frame.png && sha256sum "
        "/data/local/tmp/vantle-continuity-frame.png; status=$?; rm -f /data/local/tmp/vantle-continuity-frame.png; "
        "exit $status",
        // The digest without the picture's size, and the size read from another file.
        "screencap -p -d 3 /data/local/tmp/vantle-continuity-frame.png && sha256sum "
        "/data/local/tmp/vantle-continuity-frame.png; status=$?; rm -f /data/local/tmp/vantle-continuity-frame.png; "
        "exit $status",
        "screencap -p -d 3 /data/local/tmp/vantle-continuity-frame.png && sha256sum "
        "/data/local/tmp/vantle-continuity-frame.png && od -An -tu1 -j16 -N8 /data/system/x; status=$?; rm -f "
        "/data/local/tmp/vantle-continuity-frame.png; exit $status",
        std::string(ContinuityShell::contentLoadLogCommand) + "\nreboot",
        "",
    };
    for (const auto& command : refused) {
        // In answer mode a command that got through would return normally and reach ADD_FAILURE.
        ScriptedShellClient client(ScriptedShellClient::Mode::answer);
        EndlessSleeper timer;
        try {
            ContinuityShell::run(client, command, timer);
            ADD_FAILURE() << "sent: " << command;
        } catch (const ContinuityShellError& error) {
            EXPECT_EQ(error.kind(), ContinuityShellError::Case::forbidden);
            EXPECT_EQ(error, ContinuityShellError::forbidden(command));
            EXPECT_EQ(error.command(), command);
        }
        // The error alone could also come after sending; an empty record shows the refusal came
        // first.
        EXPECT_TRUE(client.sent().empty()) << command;
    }
}

TEST(ContinuityShell, AnyOtherClientTimesOutAtEightSeconds) {
    struct Row {
        ScriptedShellClient::Mode mode;
        const char* what;
    };
    for (const Row& row : {Row{ScriptedShellClient::Mode::hang, "never answers"},
                           Row{ScriptedShellClient::Mode::fail, "fails at once"}}) {
        SCOPED_TRACE(row.what);
        ScriptedShellClient client(row.mode);
        ManualClock clock;
        try {
            ContinuityShell::run(client, ContinuityShell::activityDumpCommand, clock);
            ADD_FAILURE() << "no time-out";
        } catch (const ADBError& error) {
            // Both rows expect this same error: the client's own "boom" failure must not reach the
            // caller.
            EXPECT_EQ(error, ADBError::timeout("dumpsys activity activities", 8.0));
        }
        // A client that fails at once may end the race before the clock has slept in full, so only
        // the upper bound holds for both rows. With a hanging client nothing but the timer can
        // finish, so the sleep must be exactly eight seconds.
        EXPECT_LE(clock.slept(), std::chrono::seconds{8});
        if (row.mode == ScriptedShellClient::Mode::hang) {
            EXPECT_EQ(clock.slept(), std::chrono::seconds{8});
        }
    }
}

TEST(ContinuityShell, StopsWhenCancelled) {
    ScriptedShellClient client(ScriptedShellClient::Mode::hang);
    EndlessSleeper timer;
    std::stop_source stop;
    // Requested before run is called, so the token is already stopped on entry. Neither the client
    // nor the timer finishes by itself here, which leaves cancellation as the only way out.
    stop.request_stop();
    EXPECT_THROW(ContinuityShell::run(client, ContinuityShell::activityDumpCommand, timer, stop.get_token()),
                 CancellationError);
}

}  // namespace
}  // namespace vantle
