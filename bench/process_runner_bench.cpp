// Running short processes through the process runner next to a bare posix_spawn of the same
// executable with the same pipes (standard output and error each to a pipe, nothing else
// inherited), read with a plain poll loop until both pipes end, then waitpid: the runner's own
// cost (pidfd, deadlines, non-blocking reads, decoding) on top of the spawn.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "SideBySide.hpp"
#include "VantleADB/ProcessRunner.hpp"
#include "BenchFigures.hpp"

extern char** environ;

namespace {

using vantle::bench::secondsSince;
using Steady = std::chrono::steady_clock;

// Runs per side in one round, so that a round outlasts the scheduler's noise.
constexpr int runsPerRound = 40;

// An adb-like answer: a few KB of `adb devices -l`-style lines, printed by /bin/cat.
const std::string& outputFile() {
    static const std::string path = [] {
        const auto file = std::filesystem::temp_directory_path() / "vantle-process-runner-bench.txt";
        std::ofstream out(file, std::ios::trunc);
        out << "List of devices attached\n";
        for (int i = 0; i < 64; ++i)
            out << "192.168.1." << i << ":5555          device product:rp4pro model:Retroid_Pocket_4_Pro transport_id:" << i << "\n";
        return file.string();
    }();
    return path;
}

struct BareResult {
    std::string out;
    std::string err;
    int status = 0;
};

BareResult bareSpawn(const char* path, const char* argument) {
    char* argv[] = {const_cast<char*>(path), const_cast<char*>(argument), nullptr};
    int out[2] = {-1, -1}, err[2] = {-1, -1};
    if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) std::abort();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    pid_t pid = -1;
    if (::posix_spawn(&pid, path, &actions, nullptr, argv, environ) != 0) std::abort();
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    ::close(err[1]);
    BareResult result;
    pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    std::string* into[2] = {&result.out, &result.err};
    int open = 2;
    char buffer[65536];
    while (open > 0) {
        if (::poll(fds, 2, -1) < 0) continue;
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0) {
                into[i]->append(buffer, static_cast<std::size_t>(n));
            } else {
                ::close(fds[i].fd);
                fds[i].fd = -1;
                --open;
            }
        }
    }
    ::waitpid(pid, &result.status, 0);
    return result;
}

void sideBySideRuns(benchmark::State& state, const char* path, const std::string& argument) {
    vantle::ProcessRunner runner;
    const std::vector<std::string> arguments = argument.empty() ? std::vector<std::string>{} : std::vector{argument};
    std::size_t bareBytes = 0, vantleBytes = 0;
    vantle::bench::sideBySide(
        state,
        [&] {
            const auto start = Steady::now();
            for (int i = 0; i < runsPerRound; ++i) {
                bareBytes = bareSpawn(path, argument.empty() ? nullptr : argument.c_str()).out.size();
            }
            return secondsSince(start) / runsPerRound;
        },
        [&] {
            const auto start = Steady::now();
            for (int i = 0; i < runsPerRound; ++i) vantleBytes = runner.run(path, arguments, 10).stdoutText.size();
            return secondsSince(start) / runsPerRound;
        });
    if (bareBytes != vantleBytes) state.SkipWithError("the two sides read different output");
    state.counters["bytes"] = static_cast<double>(vantleBytes);
}

void BM_TrueSideBySide(benchmark::State& state) { sideBySideRuns(state, "/bin/true", ""); }
BENCHMARK(BM_TrueSideBySide)->Unit(benchmark::kMillisecond)->Iterations(10)->UseRealTime();

void BM_FewKBSideBySide(benchmark::State& state) { sideBySideRuns(state, "/bin/cat", outputFile()); }
BENCHMARK(BM_FewKBSideBySide)->Unit(benchmark::kMillisecond)->Iterations(10)->UseRealTime();

}  // namespace

namespace {
// What these figures are measured against.
const bool bareSide = vantle::bench::describeBareSide(
    "a plain posix_spawn with the same pipes, read with a poll loop, beside each round.");
}  // namespace

BENCHMARK_MAIN();
