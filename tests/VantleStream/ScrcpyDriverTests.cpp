/*
 * Runs the scrcpy driver against small shell scripts that stand in for the program, so that
 * finding, probing, starting, stopping and reporting go through real child processes. A test
 * writes a script into its own scratch folder, a manager locates it, probes its version and spawns
 * it, and the test then reads the files the script left behind. Processes run in real time, while
 * the manager's own sleeps go to a manual clock. The encoder gate's live serial is reached through
 * a static call, shared by the whole test program, so the tests that start a manager use different
 * serials.
 */
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "VantleADB/ProcessRunner.hpp"
#include "VantleStream/ProcessScrcpyProcess.hpp"
#include "VantleStream/ScrcpyArguments.hpp"
#include "VantleStream/ScrcpyEncoderGate.hpp"
#include "VantleStream/ScrcpyLocator.hpp"
#include "VantleStream/ScrcpyManager.hpp"

namespace vantle {
namespace {

namespace fs = std::filesystem;

// A file that cannot be opened reads as an empty string, so tests wait for a file to exist before
// they read it.
std::string readText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The temporary stream closes at the end of its statement, before the mode changes and before
// anything runs the script; Linux refuses to execute a file that is still open for writing. An
// existing file is truncated, so a script can be rewritten in place.
void writeText(const fs::path& path, const std::string& text, bool executable = false) {
    std::ofstream(path, std::ios::binary) << text;
    if (executable) fs::permissions(path, fs::perms::owner_all, fs::perm_options::replace);
}

// Waits for a condition that another thread or process makes true; the limit only ends a hung test.
template <typename Condition>
bool eventually(Condition condition) {
    // Real time, not a test's manual clock, because the thing waited for happens in another
    // process or thread. The condition is tested before the limit, so one that already holds
    // returns without sleeping, and one that comes true during the last sleep still counts.
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds{60};
    while (!condition()) {
        if (std::chrono::steady_clock::now() > giveUp) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds{5});
    }
    return true;
}

// A temporary folder owned by one test and deleted with its contents. Tests declare it first so
// that it is destroyed last, after the managers and processes whose scripts live in it.
class Scratch {
public:
    Scratch() {
        // mkdtemp overwrites the six X characters in place, so it needs a mutable buffer; the name
        // it returns points into that buffer and is copied into the path before the buffer goes
        // away.
        std::string pattern = (fs::temp_directory_path() / "vantle-scrcpy-XXXXXX").string();
        path_ = ::mkdtemp(pattern.data());
    }
    ~Scratch() {
        // The overload with an error code keeps a failed removal from throwing out of a
        // destructor, which would end the whole test program.
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

// A stand-in for the scrcpy program: "--version" prints `versionOutput`; any other call writes its
// arguments (one a line), its ADB variable and its pid into the folder, then runs `then`.
fs::path fakeScrcpy(const fs::path& folder, const std::string& versionOutput, const std::string& then,
                    const std::string& name = "scrcpy") {
    const fs::path script = folder / name;
    const std::string dir = folder.string();
    // The order of these steps matters to readers. The arguments go to a temporary name and are
    // renamed, so a test that sees "argv" sees all of it, and "adb" is already written by then.
    // The pid follows in the same way, before `then` runs. A version output has to end the script
    // itself, or the probe would go on to record its own arguments.
    writeText(script,
              "#!/bin/sh\n"
              "if [ \"$1\" = --version ]; then\n" + versionOutput + "\nfi\n"
              "printf '%s\\n' \"$@\" > '" + dir + "/argv.tmp'\n"
              "printf '%s' \"${ADB-unset}\" > '" + dir + "/adb'\n"
              "mv '" + dir + "/argv.tmp' '" + dir + "/argv'\n"
              "echo $$ > '" + dir + "/pid.tmp'; mv '" + dir + "/pid.tmp' '" + dir + "/pid'\n" + then + "\n",
              true);
    return script;
}

const std::string prints41 = "echo 'scrcpy 4.1 <https://github.com/Genymobile/scrcpy>'; exit 0";
// With exec the sleep takes over the shell's process, so the recorded pid is that of the sleeping
// program and a signal sent to it leaves no child behind.
const std::string staysRunning = "exec sleep 100000";

// The newline that ends the last line adds no empty element: "a\nb\n" gives {"a", "b"}, which
// matches a script that prints a newline after each argument.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::stringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

// A clock that moves ten seconds every time it is read, so a process runner's five-second limit
// has passed at its first look, whatever the machine's speed.
class SteppingClock final : public Clock {
public:
    WallTime now() const override { return WallTime{} + step(); }
    MonotonicTime monotonicNow() const override { return MonotonicTime{} + step(); }

private:
    // Wall and monotonic time share one counter. The first read gives 10 s, so a five-second limit
    // set from it ends at 15 s, and the second read already gives 20 s. The counter is atomic so
    // that reads from several threads each get a step of their own.
    Duration step() const { return std::chrono::seconds{10 * ++reads_}; }
    mutable std::atomic<long> reads_{0};
};

// Builds a manager whose locator returns the given path without searching. The lambdas share
// ownership of the runner, which therefore outlives this function. The sleeper is handed over by
// reference, so callers declare their clock before the manager.
ScrcpyManager makeManager(const fs::path& scrcpy, std::optional<std::string> adbPath, Sleeper& sleeper) {
    auto runner = std::make_shared<ProcessRunner>();
    const std::string path = scrcpy.string();
    return ScrcpyManager(
        "4.1", std::move(adbPath), [path] { return std::optional<std::string>(path); },
        [runner](const std::string& p) { return ScrcpyManager::probeVersion(*runner, p, "4.1"); },
        [runner](const std::string& p, const std::vector<std::string>& arguments,
                 const std::map<std::string, std::string>& environment) -> std::shared_ptr<ScrcpyProcess> {
            return std::make_shared<ProcessScrcpyProcess>(runner, p, arguments, environment);
        },
        sleeper);
}

TEST(ScrcpyLocator, TriesTheChosenPathThenPathThenTheSystemFolders) {
    Scratch scratch;
    const fs::path first = scratch.path() / "first";
    const fs::path second = scratch.path() / "second";
    fs::create_directories(first);
    fs::create_directories(second);
    const fs::path inSecond = fakeScrcpy(second, prints41, "exit 0");
    const fs::path notExecutable = scratch.path() / "plain";
    writeText(notExecutable, "#!/bin/sh\n");
    // Because this folder comes earlier on PATH than the real script, the search has to pass over
    // it to succeed.
    fs::create_directories(first / "scrcpy");  // a folder named like the program is not it

    std::map<std::string, std::string> variables;
    // Captures the map by reference, so each change below is seen by the next call without
    // touching the real environment of the test program.
    const auto environment = [&variables](const std::string& name) -> std::optional<std::string> {
        auto found = variables.find(name);
        if (found == variables.end()) return std::nullopt;
        return found->second;
    };
    // The relative entry and the empty one between the two colons yield no candidate, and the
    // trailing slash on the last entry does not end up doubled in its path.
    variables["PATH"] = "relative/bin::" + first.string() + ":" + second.string() + "/";
    EXPECT_EQ(ScrcpyLocator::candidatePaths(environment),
              (std::vector<std::string>{(first / "scrcpy").string(), (second / "scrcpy").string(),
                                        "/usr/local/bin/scrcpy", "/usr/bin/scrcpy"}));
    // Candidates are listed without a look at the disk; it is locate that rejects the folder in
    // "first" and goes on to the script in "second".
    EXPECT_EQ(ScrcpyLocator::locate(environment), inSecond.string());

    // An empty variable counts as no choice, and the search goes on to PATH.
    variables["VANTLE_SCRCPY_PATH"] = "";
    EXPECT_EQ(ScrcpyLocator::locate(environment), inSecond.string());
    // A chosen path without execute permission still heads the candidates, but locate falls
    // through to PATH instead of failing.
    variables["VANTLE_SCRCPY_PATH"] = notExecutable.string();
    EXPECT_EQ(ScrcpyLocator::candidatePaths(environment).front(), notExecutable.string());
    EXPECT_EQ(ScrcpyLocator::locate(environment), inSecond.string());
    const fs::path chosen = fakeScrcpy(scratch.path(), prints41, "exit 0", "chosen-scrcpy");
    variables["VANTLE_SCRCPY_PATH"] = chosen.string();
    EXPECT_EQ(ScrcpyLocator::locate(environment), chosen.string());

    variables.clear();
    EXPECT_EQ(ScrcpyLocator::candidatePaths(environment),
              (std::vector<std::string>{"/usr/local/bin/scrcpy", "/usr/bin/scrcpy"}));
    // A system folder already on PATH is looked in once, where PATH puts it.
    variables["PATH"] = "/usr/bin:" + first.string() + ":/usr/bin/";
    // "/usr/bin" and "/usr/bin/" are the same folder and give one candidate, in first place. The
    // system folder that PATH does not name is appended at the end.
    EXPECT_EQ(ScrcpyLocator::candidatePaths(environment),
              (std::vector<std::string>{"/usr/bin/scrcpy", (first / "scrcpy").string(), "/usr/local/bin/scrcpy"}));
}

TEST(ScrcpyManager, ParsesTheVersionFromTheFirstLine) {
    // Spaces before and after the name are skipped and a carriage return ends the version. The
    // name is case-sensitive, "v4.1" and "." are not versions, and an empty first line gives none
    // even when the second line would match.
    const std::vector<std::pair<std::string, std::optional<std::string>>> rows = {
        {"scrcpy 4.1 <https://github.com/Genymobile/scrcpy>\n\nDependencies (compiled / linked):\n", "4.1"},
        {"   scrcpy   4.1\r\nmore", "4.1"},
        {"scrcpy v4.1", std::nullopt},
        {"scrcpy", std::nullopt},
        {"scrcpy .", std::nullopt},
        {"scrcpy 3.3.1", "3.3.1"},
        {"Scrcpy 4.1", std::nullopt},
        {"\nscrcpy 4.1", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [output, version] : rows) EXPECT_EQ(ScrcpyManager::parseVersion(output), version) << output;
}

TEST(ScrcpyManager, VerifiesTheVersionTheProgramPrints) {
    Scratch scratch;
    ManualClock clock;
    struct Row {
        std::string versionOutput;
        std::optional<std::string> mismatchMessage;  // none: verified
    };
    // When no version can be parsed, the message carries the trimmed first line instead, so
    // silence leaves two spaces in a row. In the fourth row the correct version on the second line
    // does not help.
    const std::vector<Row> rows = {
        {prints41, std::nullopt},
        {"echo 'scrcpy 3.3.1 <https://github.com/Genymobile/scrcpy>'; exit 0", "scrcpy 3.3.1 found, but 4.1 is required"},
        {"exit 0", "scrcpy  found, but 4.1 is required"},
        {"echo '  not scrcpy at all  '; echo 'scrcpy 4.1'; exit 0", "scrcpy not scrcpy at all found, but 4.1 is required"},
        // More than a pipe holds: read while the program runs, so not a time-out.
        {"echo 'scrcpy 4.1'; head -c 1048576 /dev/zero | tr '\\0' x; exit 0", std::nullopt},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.versionOutput);
        // The same script file is rewritten for each row, and a new manager is needed because a
        // manager keeps the result of its first successful check.
        auto manager = makeManager(fakeScrcpy(scratch.path(), row.versionOutput, "exit 0"), std::nullopt, clock);
        if (!row.mismatchMessage) {
            EXPECT_EQ(manager.verifyInstallation(), "4.1");
            continue;
        }
        try {
            manager.verifyInstallation();
            ADD_FAILURE() << "verified";
        } catch (const StreamError& error) {
            EXPECT_EQ(error.errorCase(), StreamError::Case::versionMismatch);
            EXPECT_EQ(error.message(), *row.mismatchMessage);
        }
    }
}

TEST(ScrcpyManager, MissingOrSilentProgramIsReportedAsSuch) {
    Scratch scratch;
    ManualClock clock;
    // The probe and the spawn throw a type that the handler below does not catch, so reaching
    // either one fails the test.
    ScrcpyManager missing("4.1", std::nullopt, [] { return std::optional<std::string>(); },
                          [](const std::string&) -> std::string { throw std::logic_error("not probed"); },
                          [](const std::string&, const std::vector<std::string>&,
                             const std::map<std::string, std::string>&) -> std::shared_ptr<ScrcpyProcess> {
                              throw std::logic_error("not spawned");
                          },
                          clock);
    try {
        missing.verifyInstallation();
        ADD_FAILURE();
    } catch (const StreamError& error) {
        EXPECT_EQ(error.errorCase(), StreamError::Case::scrcpyNotFound);
        EXPECT_EQ(error.message(), "scrcpy not found");
    }
    // A path with no file behind it cannot be started, and that too has to surface as a
    // StreamError.
    ProcessRunner realTime;
    EXPECT_THROW(ScrcpyManager::probeVersion(realTime, (scratch.path() / "absent").string(), "4.1"), StreamError);

    // Prints nothing and never ends: after five seconds (on a clock that runs ahead) it reads as
    // a version that timed out.
    SteppingClock stepping;
    ProcessRunner runner(stepping);
    const fs::path silent = fakeScrcpy(scratch.path(), "exec sleep 100000", "exit 0");
    try {
        ScrcpyManager::probeVersion(runner, silent.string(), "4.1");
        ADD_FAILURE();
    } catch (const StreamError& error) {
        EXPECT_EQ(error.errorCase(), StreamError::Case::versionMismatch);
        EXPECT_EQ(error.message(), "scrcpy (timed out) found, but 4.1 is required");
    }
}

TEST(ScrcpyArguments, OneCommandLinePerProfileAndMode) {
    // Host controls turn the keyboard off and pass the gamepad through; handheld controls, in the
    // second case, do the reverse. The mouse is off in both. Without a title there is no
    // "--window-title" option at all.
    EXPECT_EQ(ScrcpyArguments::build("ABC123", StreamProfile::p720, InputMode::hostControls, std::nullopt),
              (std::vector<std::string>{"-s", "ABC123", "--max-size", "1280", "--video-bit-rate", "8M", "--max-fps",
                                        "60", "--turn-screen-off", "--mouse=disabled", "--keyboard=disabled",
                                        "--gamepad=uhid", "--no-clipboard-autosync"}));
    // The title holds spaces, quotes and shell syntax and still has to be one unaltered element,
    // since the list goes to the program as separate arguments and not through a shell.
    EXPECT_EQ(ScrcpyArguments::build("192.168.1.5:5555", StreamProfile::p1080, InputMode::handheldControls,
                                     "Zelda – \"Minish\" $(x)"),
              (std::vector<std::string>{"-s", "192.168.1.5:5555", "--max-size", "1920", "--video-bit-rate", "16M",
                                        "--max-fps", "60", "--turn-screen-off", "--mouse=disabled", "--keyboard=sdk",
                                        "--gamepad=disabled", "--no-clipboard-autosync", "--window-title",
                                        "Zelda – \"Minish\" $(x)"}));
}

TEST(ScrcpyManager, StartsTheProgramWithItsArgumentsAndAdbAndStopsIt) {
    Scratch scratch;
    ManualClock clock;
    ::setenv("ADB", "/inherited/adb", 1);
    const fs::path scrcpy = fakeScrcpy(scratch.path(), prints41, staysRunning);
    // The first pass gives an ADB path, with a space in it, that must replace the inherited
    // variable; the second gives none, so the program must see the value set above.
    for (const auto& adbPath : {std::optional<std::string>("/opt/android sdk/adb"), std::optional<std::string>()}) {
        // Without this the second pass could find the first pass's file and compare stale
        // arguments.
        fs::remove(scratch.path() / "argv");
        auto manager = makeManager(scrcpy, adbPath, clock);
        std::atomic<int> exits{0};
        manager.setUnexpectedExitHandler([&](const StreamError&) { ++exits; });
        EXPECT_EQ(manager.start("SERIAL1", StreamProfile::p1080, InputMode::handheldControls, "Game", "960x720",
                                "com.retroarch/.Main", std::nullopt, false),
                  std::nullopt);
        ASSERT_TRUE(eventually([&] { return fs::exists(scratch.path() / "argv"); }));
        // The size "960x720" and the component handed to start add nothing to the command line in
        // this call.
        EXPECT_EQ(lines(readText(scratch.path() / "argv")),
                  ScrcpyArguments::build("SERIAL1", StreamProfile::p1080, InputMode::handheldControls, "Game"));
        EXPECT_EQ(readText(scratch.path() / "adb"), adbPath.value_or("/inherited/adb"));
        EXPECT_TRUE(manager.isRunning());
        EXPECT_TRUE((ScrcpyEncoderGate::liveSerial() == std::optional<std::string>("SERIAL1")));
        manager.stop();
        EXPECT_FALSE(manager.isRunning());
        EXPECT_FALSE((ScrcpyEncoderGate::liveSerial() == std::optional<std::string>("SERIAL1")));
        manager.stop();  // nothing left to stop
        // A stop that was asked for is not an unexpected exit.
        EXPECT_EQ(exits, 0);
    }
}

TEST(ScrcpyManager, StopKillsAProgramThatIgnoresTermination) {
    Scratch scratch;
    ManualClock clock;
    // It says so once it ignores termination: a stop before that would end it at once.
    const fs::path ignoring = scratch.path() / "ignoring";
    // The shell ignores SIGTERM, and so do the sleeps it starts. Their output is sent elsewhere so
    // that a sleep outliving the killed shell does not hold the program's pipes open.
    const fs::path scrcpy = fakeScrcpy(scratch.path(), prints41,
                                       "trap '' TERM; : > '" + ignoring.string() +
                                           "'; while :; do sleep 1 >/dev/null 2>&1; done");
    auto manager = makeManager(scrcpy, std::nullopt, clock);
    manager.start("SERIAL2", StreamProfile::p720, InputMode::hostControls);
    ASSERT_TRUE(eventually([&] { return fs::exists(ignoring); }));
    // The pid file is complete here, because the script writes it before it creates the marker
    // just waited for.
    const pid_t pid = std::stoi(readText(scratch.path() / "pid"));
    manager.stop();
    // The grace period between the polite signal and the kill passes on the manual clock, so the
    // test does not really wait two seconds.
    EXPECT_EQ(clock.slept(), std::chrono::seconds{2});
    // Signal 0 delivers nothing and just asks whether the process exists. It still succeeds for a
    // dead process that has not been reaped, hence the polling.
    EXPECT_TRUE(eventually([&] { return ::kill(pid, 0) != 0; }));
}

TEST(ScrcpyManager, AnExitOnItsOwnIsReportedOnceWithTheErrorTail) {
    Scratch scratch;
    ManualClock clock;
    // The script waits for this file, so it cannot exit before start has returned.
    const fs::path go = scratch.path() / "go";
    // 10000 bytes of error output, then a last line, then exit status 3.
    const fs::path scrcpy = fakeScrcpy(
        scratch.path(), prints41,
        "while [ ! -e '" + go.string() + "' ]; do sleep 0.01; done; head -c 10000 /dev/zero | tr '\\0' e >&2; "
        "echo 'ERROR: device disconnected' >&2; exit 3");
    auto manager = makeManager(scrcpy, std::nullopt, clock);
    std::mutex mutex;
    std::condition_variable reported;
    std::vector<StreamError> errors;
    // The report can arrive on another thread, so the list is guarded by the mutex.
    manager.setUnexpectedExitHandler([&](const StreamError& error) {
        std::lock_guard lock(mutex);
        errors.push_back(error);
        reported.notify_all();
    });
    manager.start("SERIAL3", StreamProfile::p720, InputMode::hostControls);
    writeText(go, "");
    {
        std::unique_lock lock(mutex);
        // The predicate covers a report that came before the wait began. The lock is released at
        // the end of this block, ahead of the calls into the manager.
        ASSERT_TRUE(reported.wait_for(lock, std::chrono::seconds{60}, [&] { return !errors.empty(); }));
    }
    EXPECT_FALSE(manager.isRunning());
    EXPECT_FALSE((ScrcpyEncoderGate::liveSerial() == std::optional<std::string>("SERIAL3")));
    // Stopping after the exit must not add a second report, which is why the count is checked
    // afterwards.
    manager.stop();
    std::lock_guard lock(mutex);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].errorCase(), StreamError::Case::exitedUnexpectedly);
    EXPECT_EQ(errors[0].exitCode(), 3);
    // More was written than the limit, so the tail is exactly full and holds the end of the
    // output, not its beginning.
    EXPECT_EQ(errors[0].stderrTail().size(), ScrcpyProcess::stderrTailLimit);
    EXPECT_TRUE(errors[0].stderrTail().ends_with("eee\nERROR: device disconnected\n") ||
                errors[0].stderrTail().ends_with("eeeERROR: device disconnected\n"));
}

TEST(ScrcpyManager, ASecondStartEndsTheFirstWithoutReportingIt) {
    Scratch scratch;
    ManualClock clock;
    const fs::path scrcpy = fakeScrcpy(scratch.path(), prints41, staysRunning);
    int probes = 0;
    auto runner = std::make_shared<ProcessRunner>();
    // Put together by hand instead of with makeManager so that the probe can count its calls.
    ScrcpyManager manager(
        "4.1", std::nullopt, [path = scrcpy.string()] { return std::optional<std::string>(path); },
        [&](const std::string& p) {
            ++probes;
            return ScrcpyManager::probeVersion(*runner, p, "4.1");
        },
        [runner](const std::string& p, const std::vector<std::string>& arguments,
                 const std::map<std::string, std::string>& environment) -> std::shared_ptr<ScrcpyProcess> {
            return std::make_shared<ProcessScrcpyProcess>(runner, p, arguments, environment);
        },
        clock);
    std::atomic<int> exits{0};
    manager.setUnexpectedExitHandler([&](const StreamError&) { ++exits; });
    manager.start("FIRST", StreamProfile::p720, InputMode::hostControls);
    ASSERT_TRUE(eventually([&] { return fs::exists(scratch.path() / "pid"); }));
    const pid_t first = std::stoi(readText(scratch.path() / "pid"));
    fs::remove(scratch.path() / "pid");
    manager.start("SECOND", StreamProfile::p720, InputMode::hostControls);
    // The second start has to end the first program, not merely forget it.
    EXPECT_TRUE(eventually([&] { return ::kill(first, 0) != 0; }));
    EXPECT_FALSE((ScrcpyEncoderGate::liveSerial() == std::optional<std::string>("FIRST")));
    EXPECT_TRUE((ScrcpyEncoderGate::liveSerial() == std::optional<std::string>("SECOND")));
    EXPECT_EQ(probes, 1);  // the version is checked once per driver
    manager.stop();
    EXPECT_EQ(exits, 0);
}

TEST(ProcessScrcpyProcess, ReportsTheEndOnceEvenToALateHandler) {
    Scratch scratch;
    auto runner = std::make_shared<ProcessRunner>();
    const fs::path scrcpy = fakeScrcpy(scratch.path(), prints41, "echo bye >&2; exit 5");
    ProcessScrcpyProcess process(runner, scrcpy.string(), {"-s", "X"});
    ASSERT_TRUE(eventually([&] { return !process.isRunning(); }));
    // Once the process no longer counts as running, its error output has been read to the end.
    EXPECT_EQ(process.stderrTail(), "bye\n");
    process.terminate();  // ended: nothing happens
    process.kill();
    std::vector<std::int32_t> calls;
    // The program has already ended, so this call itself delivers the exit code. The second
    // handler gets nothing, which leaves a single 5 in the list.
    process.setOnTermination([&](std::int32_t code) { calls.push_back(code); });
    process.setOnTermination([&](std::int32_t code) { calls.push_back(code); });
    EXPECT_EQ(calls, std::vector<std::int32_t>{5});

    EXPECT_THROW(ProcessScrcpyProcess(runner, (scratch.path() / "argv-missing").string(), {}), StreamError);
}

// A program whose own child keeps its output open after it ended: its end is reported a second
// after it ended, while that child still runs, not only once the child lets go of the pipes.
TEST(ProcessScrcpyProcess, ReportsTheEndASecondAfterItEvenWhileADescendantHoldsItsOutput) {
    Scratch scratch;
    auto runner = std::make_shared<ProcessRunner>();
    const std::string done = (scratch.path() / "descendant-done").string();
    // The background subshell inherits the output pipes and keeps them open for about four
    // seconds, while the script itself exits at once with status 3. A report one second later
    // therefore comes well before the marker file exists.
    const fs::path scrcpy = fakeScrcpy(scratch.path(), prints41, "(sleep 4; : > '" + done + "') & exit 3");
    ProcessScrcpyProcess process(runner, scrcpy.string(), {"-s", "X"});
    std::mutex mutex;
    std::optional<std::int32_t> code;
    // Starts as true so that the final check passes just when the handler really ran and found no
    // marker.
    bool descendantDone = true;
    process.setOnTermination([&](std::int32_t exitCode) {
        std::lock_guard lock(mutex);
        // Checked inside the handler, because by the time the test thread wakes up the descendant
        // might have finished.
        descendantDone = fs::exists(done);
        code = exitCode;
    });
    ASSERT_TRUE(eventually([&] {
        std::lock_guard lock(mutex);
        return code.has_value();
    }));
    std::lock_guard lock(mutex);
    EXPECT_EQ(code, std::optional<std::int32_t>(3));
    EXPECT_FALSE(descendantDone) << "the end was reported only when the descendant had finished";
}

}  // namespace
}  // namespace vantle
