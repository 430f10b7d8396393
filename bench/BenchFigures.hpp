#pragma once

// The figures of a benchmark's timed rounds: the milliseconds between two moments, and a series
// reported as its median, lowest and highest; and what a benchmark program's figures are measured
// against, printed at the head of its output.

#include <benchmark/benchmark.h>

#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

namespace vantle::bench {

inline double ms(std::chrono::steady_clock::time_point a, std::chrono::steady_clock::time_point b) {
    return std::chrono::duration<double, std::milli>(b - a).count();
}

// Median, lowest and highest of a series, as counters named after it ("<name>_median", "_min", "_max").
inline void report(benchmark::State& state, const std::string& name, std::vector<double> values) {
    if (values.empty()) return;
    std::sort(values.begin(), values.end());
    const std::size_t mid = values.size() / 2;
    state.counters[name + "_median"] = values.size() % 2 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
    state.counters[name + "_min"] = values.front();
    state.counters[name + "_max"] = values.back();
}

// A benchmark's rounds: `usual`, or fewer when VANTLE_BENCH_ROUNDS names a smaller count (runs
// repeated many times for what happens at a program's end need only a round or two each).
inline int rounds(int usual) {
    const char* wanted = ::getenv("VANTLE_BENCH_ROUNDS");
    if (!wanted) return usual;
    const int n = ::atoi(wanted);
    return n > 0 && n < usual ? n : usual;
}

// A benchmark whose set-up failed: says why (on standard error and as the benchmark's error) and
// marks the program as failed, so that it ends with a non-zero status (see runBenchmarks) instead
// of reporting figures it does not have. Never throws, never aborts.
inline bool& setUpFailed() {
    static bool failed = false;
    return failed;
}
inline void failSetUp(benchmark::State& state, const std::string& why) {
    std::fprintf(stderr, "set-up failed: %s\n", why.c_str());
    setUpFailed() = true;
    state.SkipWithError(why.c_str());
}

// Runs the program's benchmarks; its exit status: 1 when the arguments were not understood or a
// benchmark's set-up failed, 0 otherwise.
inline int runBenchmarks(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return setUpFailed() ? 1 : 0;
}

// Prints "bare side: <text>" at the head of the program's output: which of its rows run the same
// work done bare beside Vantle's path, and, for those that have none, what they are read against.
// Called once per program, from a namespace-scope initialiser.
inline bool describeBareSide(const std::string& text) {
    benchmark::AddCustomContext("bare side", text);
    return true;
}

}  // namespace vantle::bench
