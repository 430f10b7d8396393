// Running short processes through the process runner against a bare posix_spawn + waitpid of the
// same executable: the runner's own cost (pipes, pidfd, poll loop, decoding) on top of the spawn.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "VantleADB/ProcessRunner.hpp"

extern char** environ;

namespace {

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

void bareSpawn(const char* path, const char* argument, bool readOutput, benchmark::State& state) {
    char* argv[] = {const_cast<char*>(path), const_cast<char*>(argument), nullptr};
    if (!argument) argv[1] = nullptr;
    int fds[2] = {-1, -1};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (readOutput) {
        if (::pipe2(fds, O_CLOEXEC) != 0) state.SkipWithError("pipe");
        posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    }
    pid_t pid = -1;
    if (::posix_spawn(&pid, path, &actions, nullptr, argv, environ) != 0) state.SkipWithError("spawn");
    posix_spawn_file_actions_destroy(&actions);
    std::size_t total = 0;
    if (readOutput) {
        ::close(fds[1]);
        char buffer[65536];
        ssize_t n;
        while ((n = ::read(fds[0], buffer, sizeof buffer)) > 0) total += static_cast<std::size_t>(n);
        ::close(fds[0]);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    benchmark::DoNotOptimize(total);
}

void BM_BareSpawn_True(benchmark::State& state) {
    for (auto _ : state) bareSpawn("/bin/true", nullptr, false, state);
}
BENCHMARK(BM_BareSpawn_True)->UseRealTime();

void BM_Runner_True(benchmark::State& state) {
    vantle::ProcessRunner runner;
    for (auto _ : state) benchmark::DoNotOptimize(runner.run("/bin/true", {}, 10));
}
BENCHMARK(BM_Runner_True)->UseRealTime();

void BM_BareSpawn_FewKB(benchmark::State& state) {
    const std::string& file = outputFile();
    for (auto _ : state) bareSpawn("/bin/cat", file.c_str(), true, state);
}
BENCHMARK(BM_BareSpawn_FewKB)->UseRealTime();

void BM_Runner_FewKB(benchmark::State& state) {
    vantle::ProcessRunner runner;
    const std::string& file = outputFile();
    std::size_t bytes = 0;
    for (auto _ : state) bytes = runner.run("/bin/cat", {file}, 10).stdoutText.size();
    state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_Runner_FewKB)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
