// The stream manager's two per-event paths:
// - input latency: a key handed to the manager (what the game window's key callback does) until its
//   gamepad report has reached the simulated handheld's stream server (its control log grew by the
//   report), median and 99th percentile over presses and releases at 60 per second;
// - frame hand-off: what the decoder's frame callback does per decoded 1080p frame (count it and
//   post it into the window's one-frame mailbox), at 60 frames per second.
// The first needs the simulated handheld of the build (VANTLE_BINARY_DIR/handheld-sim).

#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <thread>
#include <vector>

#include "../tests/VantleNativeStream/DecodedTestFrames.hpp"
#include "../tests/VantleNativeStream/RecordingPlayerSurface.hpp"
#include "BenchHandheld.hpp"
#include "VantleADB/ADB.hpp"
#include "VantleADB/ProcessRunner.hpp"
#include "VantleNativeStream/FramePresenter.hpp"
#include "VantleNativeStream/Keymap.hpp"
#include "VantleNativeStream/NativeStreamManager.hpp"
#include "VantleSupport/Log.hpp"
#include "VantleSupport/Preferences.hpp"
#include "BenchFigures.hpp"

using namespace vantle;
namespace fs = std::filesystem;
using SteadyClock = std::chrono::steady_clock;

namespace {

constexpr auto frameInterval = std::chrono::microseconds(16'667);

void report(benchmark::State& state, std::vector<double>& samples) {
    if (samples.empty()) return;
    std::sort(samples.begin(), samples.end());
    state.counters["median_ms"] = samples[samples.size() / 2];
    state.counters["p99_ms"] = samples[std::min(samples.size() - 1, samples.size() * 99 / 100)];
    state.counters["max_ms"] = samples.back();
}

std::uintmax_t fileSize(const fs::path& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 ? static_cast<std::uintmax_t>(info.st_size) : 0;
}

void BM_KeyToControlSocket(benchmark::State& state) {
    bench::BenchHandheld handheld(state);
    if (!handheld.ready()) return;
    setLogSink([](std::string_view) {});
    {
        InMemoryPreferences preferences;
        auto factory = std::make_shared<testing::RecordingSurfaceFactory>();
        NativeStreamManager::Options options;
        options.serverPath = handheld.serverPath;
        auto manager = NativeStreamManager::create(std::make_shared<ADB>(handheld.adbPath, handheld.runner), preferences,
                                                   factory, options);
        manager->start("RP5SIM0001", StreamProfile::p720, InputMode::handheldControls);
        const fs::path controlLog = handheld.stateFolder() / "devices" / handheld.id / "control.bin";
        // The gamepad exists once its creation message has arrived.
        const auto deadline = SteadyClock::now() + std::chrono::seconds(60);
        while (fileSize(controlLog) == 0 && SteadyClock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        const std::uint16_t key = Keymap::macKeyCode(Keymap::Action::buttonA, preferences);
        std::vector<double> samples;
        bool down = true;
        auto next = SteadyClock::now();
        for (auto _ : state) {
            next += frameInterval;
            std::this_thread::sleep_until(next);
            const auto before = fileSize(controlLog);
            const auto start = SteadyClock::now();
            manager->handleKey(key, down);
            while (fileSize(controlLog) == before && SteadyClock::now() - start < std::chrono::seconds(10)) {
            }
            const double seconds = std::chrono::duration<double>(SteadyClock::now() - start).count();
            state.SetIterationTime(seconds);
            samples.push_back(seconds * 1000);
            down = !down;
        }
        report(state, samples);
        manager->stop();
        factory->main->shutdown();
    }
    setLogSink({});
}
BENCHMARK(BM_KeyToControlSocket)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(400);

void BM_DecodedFrameIntoMailbox(benchmark::State& state) {
    static const auto frames = testing::decodedTestFrames(1920, 1080, 60, true);
    // The window's presenter, as the manager's frame callback holds it; its conversion thread runs.
    std::atomic<int> ready{0};
    auto presenter = std::make_shared<FramePresenter>([&] { ready.fetch_add(1); });
    presenter->setTarget({1280, 720, std::nullopt, false});
    std::atomic<std::int64_t> decoded{0};
    std::vector<double> samples;
    std::size_t i = 0;
    auto next = SteadyClock::now();
    for (auto _ : state) {
        next += frameInterval;
        std::this_thread::sleep_until(next);
        const auto& frame = frames[i++ % frames.size()];
        const auto start = SteadyClock::now();
        decoded.fetch_add(1, std::memory_order_relaxed);
        presenter->enqueue(frame);
        const double seconds = std::chrono::duration<double>(SteadyClock::now() - start).count();
        state.SetIterationTime(seconds);
        samples.push_back(seconds * 1000);
    }
    report(state, samples);
}
BENCHMARK(BM_DecodedFrameIntoMailbox)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(600);

}  // namespace

namespace {
// What these figures are measured against.
const bool bareSide = vantle::bench::describeBareSide(
    "none. The key's way to the handheld's control socket is read against one frame at 60 per second (16.7 ms); the decoded frame's hand-off against the frame's own budget.");
}  // namespace

int main(int argc, char** argv) { return vantle::bench::runBenchmarks(argc, argv); }
