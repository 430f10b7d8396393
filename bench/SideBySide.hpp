#pragma once

// A product path measured next to its bare counterpart: every benchmark iteration runs both once,
// in turn, and the side that goes first alternates, so that both see the same machine load,
// caches and clock speed. Each side times itself (its set-up stays out of the figure) and answers
// the seconds its measured part took. Reported per side: the median time in milliseconds, and
// the ratio of the medians (vantle / bare), and each side's lowest and highest time for the spread.
// Use at least five iterations.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <vector>

namespace vantle::bench {

// Seconds since `start` on the steady clock.
inline double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

inline double median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const std::size_t mid = values.size() / 2;
    return values.size() % 2 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

template <class Bare, class Vantle>
void sideBySide(benchmark::State& state, Bare&& bare, Vantle&& vantle) {
    std::vector<double> bareSeconds, vantleSeconds;
    std::size_t round = 0;
    for (auto _ : state) {
        if (round++ % 2 == 0) {
            bareSeconds.push_back(bare());
            vantleSeconds.push_back(vantle());
        } else {
            vantleSeconds.push_back(vantle());
            bareSeconds.push_back(bare());
        }
    }
    const double bareMedian = median(bareSeconds), vantleMedian = median(vantleSeconds);
    state.counters["bare_ms"] = 1000 * bareMedian;
    state.counters["vantle_ms"] = 1000 * vantleMedian;
    state.counters["ratio"] = bareMedian > 0 ? vantleMedian / bareMedian : 0;
    if (!bareSeconds.empty() && !vantleSeconds.empty()) {
        state.counters["bare_min_ms"] = 1000 * *std::min_element(bareSeconds.begin(), bareSeconds.end());
        state.counters["bare_max_ms"] = 1000 * *std::max_element(bareSeconds.begin(), bareSeconds.end());
        state.counters["vantle_min_ms"] = 1000 * *std::min_element(vantleSeconds.begin(), vantleSeconds.end());
        state.counters["vantle_max_ms"] = 1000 * *std::max_element(vantleSeconds.begin(), vantleSeconds.end());
    }
    state.counters["rounds"] = static_cast<double>(round);
}

}  // namespace vantle::bench
