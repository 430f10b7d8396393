#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <stdexcept>
#include <thread>

#include "TestSupport.hpp"
#include "VantleADB/ADBError.hpp"
#include "VantleADB/ProcessRunner.hpp"
#include "VantleSupport/Cancellation.hpp"

using namespace vantle;
using vantle::testing::readFile;
using vantle::testing::ScratchFolder;

namespace {

bool processExists(pid_t pid) { return ::kill(pid, 0) == 0 || errno != ESRCH; }

// Waits for the child to write its pid (a whole line) to `file`; false only for a hung child.
bool waitForPid(const std::filesystem::path& file) {
    return waitUntil([&] { return readFile(file).ends_with('\n'); }, std::chrono::seconds(60),
                     std::chrono::milliseconds(5), SystemClock::shared(),
                     SystemSleeper::shared()) == WaitOutcome::satisfied;
}

pid_t readPid(const std::filesystem::path& file) {
    if (!waitForPid(file)) throw std::runtime_error("the child never wrote its pid to " + file.string());
    const auto pid = static_cast<pid_t>(std::stol(readFile(file)));
    if (pid <= 1) throw std::runtime_error("not a child's pid: " + readFile(file));
    return pid;
}

// Time that stands still until the test lets it go, then runs as the system's: a run's time-out
// cannot fire before the child has got where the test needs it, however slowly it starts.
class HeldClock final : public Clock {
public:
    WallTime now() const override { return SystemClock::shared().now(); }
    MonotonicTime monotonicNow() const override {
        return released_ ? SystemClock::shared().monotonicNow() : start_;
    }
    void release() { released_ = true; }

private:
    const MonotonicTime start_ = SystemClock::shared().monotonicNow();
    std::atomic<bool> released_{false};
};

}  // namespace

TEST(ProcessRunner, ReturnsOutputAndExitStatusWithoutJudgingIt) {
    ProcessRunner runner;
    EXPECT_EQ(runner.run("/bin/true", {}, 10), (CommandResult{"", "", 0}));
    EXPECT_EQ(runner.run("/bin/sh", {"-c", "printf out; printf err >&2; exit 1"}, 10), (CommandResult{"out", "err", 1}));
    EXPECT_EQ(runner.run("/bin/sh", {"-c", "exit 7"}, 10).exitCode, 7);
}

TEST(ProcessRunner, PassesArgumentsUntouchedWithoutAShell) {
    ProcessRunner runner;
    const std::vector<std::string> args{"$(echo no)", "a b", "'q'", "", ";|&", "ünï"};
    const auto result = runner.run("/usr/bin/printf", {"[%s]", args[0], args[1], args[2], args[3], args[4], args[5]}, 10);
    EXPECT_EQ(result.stdoutText, "[$(echo no)][a b]['q'][][;|&][ünï]");
}

TEST(ProcessRunner, LaunchFailures) {
    ProcessRunner runner;
    try {
        runner.run("/nonexistent/adb", {"devices"}, 5);
        FAIL() << "expected adbNotFound";
    } catch (const ADBError& e) {
        EXPECT_EQ(e, ADBError::adbNotFound());
    }
    ScratchFolder scratch;
    const auto notExecutable = scratch.path() / "adb";
    vantle::testing::writeFile(notExecutable, "#!/bin/sh\n");
    try {
        runner.run(notExecutable.string(), {"devices", "-l"}, 5);
        FAIL() << "expected commandFailed";
    } catch (const ADBError& e) {
        EXPECT_EQ(e.kind(), ADBError::Case::commandFailed);
        EXPECT_EQ(e.command(), notExecutable.string() + " devices -l");
        EXPECT_EQ(e.exitCode(), -1);
        EXPECT_EQ(e.stderrText(), "Permission denied");
    }
}

TEST(ProcessRunner, AnArgumentHoldingNULIsRefusedNotCut) {
    // An argument list cannot carry NUL; passed on, "/sdcard/a\0b" would silently become
    // "/sdcard/a" and name another file.
    ProcessRunner runner;
    ScratchFolder scratch;
    const auto ran = scratch.path() / "ran";
    for (const auto& argument : {std::string("/sdcard/a\0b", 11), std::string(1, '\0')}) {
        const auto e = vantle::testing::errorOf(
            [&] { runner.run("/bin/sh", {"-c", "touch " + ran.string(), argument}, 10); });
        EXPECT_EQ(e.kind(), ADBError::Case::unsafeValue);
        EXPECT_EQ(e.message(), "Refused to send an unsafe adb argument to the handheld: it contains a NUL character");
    }
    EXPECT_EQ(vantle::testing::errorOf([&] { runner.run(std::string("/bin/true\0x", 11), {}, 10); }).kind(),
              ADBError::Case::unsafeValue);
    EXPECT_FALSE(std::filesystem::exists(ran));
}

TEST(ProcessRunner, LargeOutputOnBothPipesDoesNotDeadlock) {
    ProcessRunner runner;
    // 4 MiB on each pipe, interleaved: far more than a pipe holds.
    const auto result = runner.run(
        "/bin/sh", {"-c", "head -c 4194304 /dev/zero | tr '\\0' a & head -c 4194304 /dev/zero | tr '\\0' b >&2; wait"}, 60);
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.stdoutText.size(), 4194304u);
    EXPECT_EQ(result.stderrText.size(), 4194304u);
    EXPECT_EQ(result.stdoutText.find_first_not_of('a'), std::string::npos);
    EXPECT_EQ(result.stderrText.find_first_not_of('b'), std::string::npos);
}

TEST(ProcessRunner, InvalidUTF8ComesBackWithReplacementCharacters) {
    ProcessRunner runner;
    const auto result = runner.run("/usr/bin/printf", {"ok \\377 \\303\\251 \\343\\201 \\355\\240\\200 end"}, 10);
    EXPECT_EQ(result.stdoutText, "ok \uFFFD \u00E9 \uFFFD \uFFFD\uFFFD\uFFFD end");
}

TEST(ProcessRunner, TimeOutStopsTheChildAndReportsTheCommandLine) {
    ScratchFolder scratch;
    const auto pidFile = scratch.path() / "pid";
    HeldClock clock;
    ProcessRunner runner(clock);
    std::jthread releaser([&] {
        waitForPid(pidFile);
        clock.release();
    });
    try {
        runner.run("/bin/sh", {"-c", "echo $$ > " + pidFile.string() + "; exec sleep 30"}, 0.5);
        FAIL() << "expected timeout";
    } catch (const ADBError& e) {
        EXPECT_EQ(e, ADBError::timeout("/bin/sh -c echo $$ > " + pidFile.string() + "; exec sleep 30", 0.5));
        EXPECT_EQ(e.message(), "adb /bin/sh -c echo $$ > " + pidFile.string() + "; exec sleep 30 timed out after 0.5s");
    }
    // Reaped by the run: no zombie is left, and the pid is gone.
    EXPECT_FALSE(processExists(readPid(pidFile)));
}

TEST(ProcessRunner, AChildIgnoringSIGTERMIsKilledAndReaped) {
    ScratchFolder scratch;
    const auto pidFile = scratch.path() / "pid";
    HeldClock clock;
    ProcessRunner runner(clock);
    std::jthread releaser([&] {
        waitForPid(pidFile);
        clock.release();
    });
    // The shell ignores SIGTERM and keeps it ignored across exec, so only SIGKILL ends sleep.
    EXPECT_THROW(runner.run("/bin/sh", {"-c", "trap '' TERM; echo $$ > " + pidFile.string() + "; exec sleep 30"}, 0.3),
                 ADBError);
    const pid_t pid = readPid(pidFile);
    EXPECT_FALSE(processExists(pid));
    // It was ours and it was reaped: waiting for it again finds no such child.
    EXPECT_EQ(::waitpid(pid, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
}

TEST(ProcessRunner, ABackgroundProcessHoldingThePipesDoesNotHangTheRun) {
    ProcessRunner runner;
    ScratchFolder scratch;
    const auto pidFile = scratch.path() / "pid";
    // The child leaves a grandchild holding stdout open for 60 s; the run ends about 5 s after the
    // child, with the output read so far.
    const auto result = runner.run("/bin/sh", {"-c", "sleep 60 & echo $! > " + pidFile.string() + "; echo started"}, 30);
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.stdoutText, "started\n");
    ::kill(readPid(pidFile), SIGKILL);
}

TEST(ProcessRunner, CancellationSendsSIGTERMAndWaitsForTheEnd) {
    ProcessRunner runner;
    ScratchFolder scratch;
    const auto pidFile = scratch.path() / "pid";
    std::stop_source stop;
    std::jthread canceller([&] {
        waitForPid(pidFile);
        stop.request_stop();
    });
    RunOptions options;
    options.stop = stop.get_token();
    EXPECT_THROW(runner.run("/bin/sh", {"-c", "echo $$ > " + pidFile.string() + "; exec sleep 30"}, 30, options),
                 CancellationError);
    EXPECT_FALSE(processExists(readPid(pidFile)));

    // Already cancelled before the run: the child is launched, stopped at once, and the run fails.
    std::stop_source cancelled;
    cancelled.request_stop();
    options.stop = cancelled.get_token();
    EXPECT_THROW(runner.run("/bin/sleep", {"30"}, 30, options), CancellationError);
}

TEST(ProcessRunner, AStoppedRunEndsWithItsChildThoughAGrandchildStillHoldsThePipes) {
    // A reader stopped on request (the handheld's button log, a stream's server) leaves nothing
    // to wait for once its child is gone: its output is thrown away, so a process the child left
    // behind with the pipes open does not hold the stop for the output grace.
    ProcessRunner runner;
    ScratchFolder scratch;
    const auto pidFile = scratch.path() / "pid";
    const auto grandchildFile = scratch.path() / "grandchild";
    const auto grandchildDone = scratch.path() / "grandchild-done";
    std::stop_source stop;
    std::jthread canceller([&] {
        waitForPid(pidFile);
        waitForPid(grandchildFile);
        stop.request_stop();
    });
    RunOptions options;
    options.stop = stop.get_token();
    options.outputGraceSeconds = 600;
    // The grandchild marks its end just before it lets go of the pipes.
    EXPECT_THROW(runner.run("/bin/sh",
                            {"-c", "(sleep 20; touch " + grandchildDone.string() + ") & echo $! > " +
                                       grandchildFile.string() + "; echo $$ > " + pidFile.string() +
                                       "; exec sleep 30"},
                            60, options),
                 CancellationError);
    EXPECT_FALSE(std::filesystem::exists(grandchildDone)) << "the stop waited for the grandchild to let go of the pipes";
    ::kill(readPid(grandchildFile), SIGKILL);
}

TEST(ProcessRunner, TimeOutOutranksCancellation) {
    ScratchFolder scratch;
    const auto pidFile = scratch.path() / "pid";
    HeldClock clock;
    ProcessRunner runner(clock);
    std::stop_source stop;
    RunOptions options;
    options.stop = stop.get_token();
    // The child ignores the SIGTERM of the cancellation and is still running at the time-out: the
    // run is cancelled once the child ignores SIGTERM, and only then can the time-out come.
    std::jthread canceller([&] {
        waitForPid(pidFile);
        stop.request_stop();
        clock.release();
    });
    try {
        runner.run("/bin/sh", {"-c", "trap '' TERM; echo $$ > " + pidFile.string() + "; exec sleep 30"}, 0.5, options);
        FAIL() << "expected timeout";
    } catch (const ADBError& e) {
        EXPECT_EQ(e.kind(), ADBError::Case::timeout);
    }
}

TEST(ProcessRunner, StandardInputPayloadStaysOutOfTheArguments) {
    ProcessRunner runner;
    RunOptions options;
    options.standardInput = "481516\n";
    // The child sees the payload on its input, and its own argument list does not hold it.
    const auto result = runner.run("/bin/sh", {"-c", "read -r code; echo \"got $code\"; tr '\\0' ' ' < /proc/$$/cmdline"},
                                   10, options);
    EXPECT_EQ(result.stdoutText.substr(0, 11), "got 481516\n");
    EXPECT_EQ(result.stdoutText.find("481516", 11), std::string::npos);

    // A child that never reads its input still finishes normally.
    options.standardInput = std::string(1 << 20, 'x');
    EXPECT_EQ(runner.run("/bin/true", {}, 10, options).exitCode, 0);
}

TEST(ProcessRunner, TheChildGetsNoStrayDescriptors) {
    ProcessRunner runner;
    // A descriptor the application opened without close-on-exec must not reach the child.
    const int leaky = ::open("/dev/null", O_RDONLY);
    ASSERT_GE(leaky, 3);
    const auto result = runner.run("/bin/sh", {"-c", "ls /proc/$$/fd"}, 10);
    ::close(leaky);
    EXPECT_EQ(result.stdoutText, "0\n1\n2\n");
}

TEST(ProcessRunner, ManyRunsAtOnceThroughOneRunner) {
    ProcessRunner runner;
    std::vector<std::string> outputs(16);
    {
        std::vector<std::jthread> threads;
        for (std::size_t i = 0; i < outputs.size(); ++i)
            threads.emplace_back([&, i] { outputs[i] = runner.run("/bin/echo", {std::to_string(i)}, 30).stdoutText; });
    }
    for (std::size_t i = 0; i < outputs.size(); ++i) EXPECT_EQ(outputs[i], std::to_string(i) + "\n");
}

TEST(ProcessRunner, DecodeUTF8Lossy) {
    struct Case {
        std::string in, out;
    };
    const std::vector<Case> cases{
        {"plain", "plain"},
        {"\xC3\xA9\xE3\x83\x9D\xF0\x9F\x8E\xAE", "\xC3\xA9\xE3\x83\x9D\xF0\x9F\x8E\xAE"},
        {"\xC0\xAF", "\uFFFD\uFFFD"},            // overlong
        {"\xF0\x9F\x8E", "\uFFFD"},               // truncated at the end
        {"a\xE3\x83" "b", "a\uFFFD" "b"},         // truncated in the middle: one replacement
        {"\xED\xA0\x80", "\uFFFD\uFFFD\uFFFD"},  // a surrogate
        {"\xF4\x90\x80\x80", "\uFFFD\uFFFD\uFFFD\uFFFD"},  // above U+10FFFF
    };
    for (const auto& c : cases) EXPECT_EQ(decodeUTF8Lossy(c.in), c.out) << c.in;
}

TEST(ProcessRunner, KeepsOnlyTheTailOfLongOutput) {
    ProcessRunner runner;
    RunOptions options;
    options.keepLastBytes = 8192;
    // 300000 bytes of "a" then a marker, on both streams, far more than a pipe holds at once.
    const auto result = runner.run(
        "/bin/sh", {"-c", "head -c 300000 /dev/zero | tr '\\0' a; printf END; head -c 300000 /dev/zero | tr '\\0' b >&2; printf TAIL >&2"},
        30, options);
    EXPECT_EQ(result.stdoutText.size(), 8192u);
    EXPECT_TRUE(result.stdoutText.ends_with("aaaEND"));
    EXPECT_EQ(result.stderrText.size(), 8192u);
    EXPECT_TRUE(result.stderrText.ends_with("bbbTAIL"));
}

TEST(ProcessRunner, SetsEnvironmentOverridesOnTopOfTheInheritedOnes) {
    ProcessRunner runner;
    ::setenv("VANTLE_RUNNER_INHERITED", "kept", 1);
    ::setenv("VANTLE_RUNNER_REPLACED", "old", 1);
    RunOptions options;
    options.environmentOverrides = {{"VANTLE_RUNNER_REPLACED", "new value"}, {"VANTLE_RUNNER_ADDED", "$(no)"}};
    const auto result = runner.run(
        "/bin/sh", {"-c", "printf '%s|%s|%s' \"$VANTLE_RUNNER_INHERITED\" \"$VANTLE_RUNNER_REPLACED\" \"$VANTLE_RUNNER_ADDED\"; env | grep -c '^VANTLE_RUNNER_REPLACED=' >&2"},
        10, options);
    EXPECT_EQ(result.stdoutText, "kept|new value|$(no)");
    EXPECT_EQ(result.stderrText, "1\n");
    for (const auto& bad : std::vector<std::pair<std::string, std::string>>{
             {"", "x"}, {"A=B", "x"}, {"A", std::string("x\0y", 3)}}) {
        RunOptions refused;
        refused.environmentOverrides = {bad};
        EXPECT_THROW(runner.run("/bin/true", {}, 10, refused), ADBError);
    }
}

TEST(ProcessRunner, KillEndsAChildThatIgnoresTermination) {
    ProcessRunner runner;
    ScratchFolder folder;
    const auto ready = folder.path() / "ready";
    std::stop_source kill;
    std::jthread killer([&] {
        // Wait until the child has set up its trap, then ask for the kill.
        while (readFile(ready).empty()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        kill.request_stop();
    });
    RunOptions options;
    options.kill = kill.get_token();
    const auto result = runner.run(
        "/bin/sh", {"-c", "trap '' TERM; echo up > '" + ready.string() + "'; while :; do sleep 1 >/dev/null 2>&1; done"}, 1e9, options);
    EXPECT_EQ(result.exitCode, SIGKILL);
}

namespace {

TEST(ProcessRunner, StreamsOutputAsItArrivesAndNamesTheChild) {
    ProcessRunner runner;
    RunOptions options;
    std::string streamed;
    std::int64_t pid = 0;
    std::promise<void> firstLine;
    bool signalled = false;
    options.onStarted = [&](std::int64_t p) { pid = p; };
    options.onStandardOutput = [&](std::string_view bytes) {
        streamed.append(bytes);
        if (!signalled && streamed.find('\n') != std::string::npos) {
            signalled = true;
            firstLine.set_value();
        }
    };
    // The child writes one line, then waits until the test has seen it: the line came while it ran.
    const std::string gate = (std::filesystem::temp_directory_path() / ("runner-gate-" + std::to_string(::getpid()))).string();
    std::filesystem::remove(gate);
    auto run = std::async(std::launch::async, [&] {
        return runner.run("/bin/sh", {"-c", "echo first; while [ ! -e \"$0\" ]; do sleep 0.01; done; echo second; echo err >&2", gate},
                          60, options);
    });
    ASSERT_EQ(firstLine.get_future().wait_for(std::chrono::seconds(60)), std::future_status::ready);
    std::ofstream(gate).close();
    const auto result = run.get();
    std::filesystem::remove(gate);
    EXPECT_EQ(streamed, "first\nsecond\n");
    EXPECT_EQ(result.stdoutText, "");  // handed over, not kept
    EXPECT_EQ(result.stderrText, "err\n");
    EXPECT_GT(pid, 0);
}

}  // namespace
