// Cost of one call of the simulated handheld's adb, as an integration test pays it.
// Needs the target handheld-sim built in the same build tree.
#include <benchmark/benchmark.h>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "BenchFigures.hpp"

// Times whole child processes: each measured iteration spawns a program, discards its output and
// waits for it to end, so process start and exit are part of the figure. The simulated adb calls
// share one temporary state folder, built on first use and found by the children through an
// environment variable they inherit. The bwrap row needs none of that state.
extern char** environ;

namespace {

namespace fs = std::filesystem;

const std::string kBin = std::string(VANTLE_BINARY_DIR) + "/handheld-sim/bin/";

// Returns the exit code, or -1 if the spawn fails or a signal ends the child. Takes the arguments
// by value because argv needs writable strings that stay alive until the spawn.
int runQuiet(const std::string& program, std::vector<std::string> args) {
    // Must come before the pointers are collected, since inserting moves the strings.
    args.insert(args.begin(), program);
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Descriptors 1 and 2 are stdout and stderr, so printing to a terminal does not enter the
    // timing.
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", 01, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", 01, 0);
    pid_t pid = 0;
    // posix_spawn does not search PATH, so callers pass full paths.
    int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// One state folder with one handheld for the whole program.
struct SimHome {
    fs::path root;
    SimHome() {
        std::string pattern = (fs::temp_directory_path() / "handheld-sim-bench-XXXXXX").string();
        // mkdtemp writes the unique name over the X's in place, hence the mutable string.
        root = mkdtemp(pattern.data());
        // Has to precede the calls below, which pass this environment on to the children.
        setenv("VANTLE_SIM_HOME", root.c_str(), 1);
        runQuiet(kBin + "handheld-sim-ctl", {"init"});
        runQuiet(kBin + "handheld-sim-ctl", {"add-device", "--serial", "BENCH01"});
        runQuiet(kBin + "handheld-sim-ctl", {"install", "BENCH01", "com.retroarch.aarch64"});
    }
    ~SimHome() {
        std::error_code error;
        // The error_code overload reports failure without throwing, which a destructor must not
        // do.
        fs::remove_all(root, error);
    }
};

SimHome& home() {
    // Built once on the first call; the folder is removed at normal program exit.
    static SimHome instance;
    return instance;
}

void run(benchmark::State& state, const std::vector<std::string>& args) {
    home();
    // One untimed call first, so a missing binary skips the benchmark instead of timing failed
    // spawns.
    if (runQuiet(kBin + "adb", args) != 0) {
        state.SkipWithError("the simulated adb failed (is the handheld-sim target built?)");
        return;
    }
    for (auto _ : state) benchmark::DoNotOptimize(runQuiet(kBin + "adb", args));
}

void ShellTrue(benchmark::State& state) { run(state, {"-s", "BENCH01", "shell", "true"}); }

// The floor under every shell call: bubblewrap starting mksh, with nothing of the simulator.
void BareBwrapMkshTrue(benchmark::State& state) {
    const std::vector<std::string> args = {"--ro-bind", "/usr", "/usr", "--symlink", "usr/lib", "/lib",
                                           "--symlink", "usr/lib64", "/lib64", "/usr/bin/mksh", "-c", "true"};
    if (runQuiet("/usr/bin/bwrap", args) != 0) {
        state.SkipWithError("bwrap cannot run here");
        return;
    }
    for (auto _ : state) benchmark::DoNotOptimize(runQuiet("/usr/bin/bwrap", args));
}
void Devices(benchmark::State& state) { run(state, {"devices"}); }
void Getprop(benchmark::State& state) { run(state, {"-s", "BENCH01", "shell", "getprop ro.product.model"}); }
void PmList(benchmark::State& state) { run(state, {"-s", "BENCH01", "shell", "pm list packages"}); }

}  // namespace

// Each repetition yields one mean over 40 calls, so "min" picks the lowest of 5 means, not the
// fastest of 200 calls.
BENCHMARK(ShellTrue)->Unit(benchmark::kMillisecond)->Iterations(40)->Repetitions(5)->ComputeStatistics("min", [](const std::vector<double>& v) {
    return *std::min_element(v.begin(), v.end());
})->DisplayAggregatesOnly(true);
BENCHMARK(BareBwrapMkshTrue)->Unit(benchmark::kMillisecond)->Iterations(40)->Repetitions(5)->DisplayAggregatesOnly(true);
BENCHMARK(Devices)->Unit(benchmark::kMillisecond)->Iterations(40)->Repetitions(5)->DisplayAggregatesOnly(true);
// 20 iterations by 5 repetitions give 100 timed calls, half as many as the rows above.
BENCHMARK(Getprop)->Unit(benchmark::kMillisecond)->Iterations(20)->Repetitions(5)->DisplayAggregatesOnly(true);
BENCHMARK(PmList)->Unit(benchmark::kMillisecond)->Iterations(20)->Repetitions(5)->DisplayAggregatesOnly(true);

namespace {
// What these figures are measured against.
const bool bareSide = vantle::bench::describeBareSide(
    "BareBwrapMkshTrue, in its own rows (not interleaved): bubblewrap starting mksh with nothing of the simulator, the floor under every simulated shell call (ShellTrue, Getprop, PmList). Devices has none.");
}  // namespace

BENCHMARK_MAIN();
