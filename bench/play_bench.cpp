// Play on PC against the simulated handheld, timed on the real clock: from the call of play to the
// first frame in the game window (median of 10 plays), and to `streaming`; each play's road is cut
// into its steps at the handheld commands and driver calls that begin them (preflight and the
// running check; protective copy; wake, context and override; stream start; launch: force-stop and
// start; verification and recording), reported as counters in milliseconds.

#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <algorithm>
#include <map>
#include <thread>
#include <mutex>

#include "../tests/VantleNativeStream/RecordingPlayerSurface.hpp"
#include "BenchHandheld.hpp"
#include "VantleADB/ADB.hpp"
#include "VantleADB/ProcessRunner.hpp"
#include "VantleLaunch/RetroArchAdapter.hpp"
#include "VantleLaunch/RetroArchConfig.hpp"
#include "VantleNativeStream/NativeStreamManager.hpp"
#include "VantleSession/DatabaseSessionStore.hpp"
#include "VantleSession/SessionManager.hpp"
#include "VantleStore/VantleDatabase.hpp"
#include "VantleSupport/Log.hpp"
#include "VantleSupport/Preferences.hpp"

using namespace vantle;
namespace fs = std::filesystem;
using SteadyClock = std::chrono::steady_clock;

namespace {

constexpr const char* serial = "RP5SIM0001";
constexpr const char* package = "com.retroarch.aarch64";
constexpr const char* activity = "com.retroarch.aarch64/com.retroarch.browser.retroactivity.RetroActivityFuture";
constexpr const char* configPath = "/storage/emulated/0/Android/data/com.retroarch.aarch64/files/retroarch.cfg";
constexpr const char* romPath = "/storage/emulated/0/ROMs/NES/Demo Quest.nes";

// When each step of one play began.
struct Marks {
    std::mutex mutex;
    std::map<std::string, SteadyClock::time_point> at;
    void mark(const std::string& step) {
        std::lock_guard lock(mutex);
        at.emplace(step, SteadyClock::now());  // the first time only
    }
};

class MarkingClient final : public ADBClientProtocol {
public:
    MarkingClient(std::shared_ptr<ADBClientProtocol> inner, Marks& marks) : inner_(std::move(inner)), marks_(marks) {}
    const std::string& serial() const override { return inner_->serial(); }
    std::string shell(const std::string& c, std::stop_token s) override {
        if (c.find("KEYCODE_WAKEUP") != std::string::npos) marks_.mark("prepare");
        if (c.starts_with("am force-stop")) marks_.mark("launch");
        return inner_->shell(c, s);
    }
    std::vector<RemoteFile> listFiles(const std::string& p, std::stop_token s) override { return inner_->listFiles(p, s); }
    RemoteFileStat stat(const std::string& p, std::stop_token s) override { return inner_->stat(p, s); }
    std::map<std::string, RemoteFileStat> stats(const std::vector<std::string>& p, std::stop_token s) override {
        marks_.mark("copy");
        return inner_->stats(p, s);
    }
    std::vector<std::string> installedPackages(std::stop_token s) override { return inner_->installedPackages(s); }
    void startActivity(const std::string& c, const std::map<std::string, std::string>& e, std::optional<int> d, bool t,
                       const std::optional<std::string>& data, const std::optional<std::string>& a,
                       const std::optional<std::string>& m, std::stop_token s) override {
        inner_->startActivity(c, e, d, t, data, a, m, s);
        marks_.mark("verify");
    }
    void sendKey(const std::string& k, std::optional<int> d, std::stop_token s) override { inner_->sendKey(k, d, s); }
    void focusDisplay(int d, std::stop_token s) override { inner_->focusDisplay(d, s); }
    int forward(int l, const std::string& r, std::stop_token s) override { return inner_->forward(l, r, s); }
    void removeForward(int l, std::stop_token s) override { inner_->removeForward(l, s); }
    void pull(const std::string& r, const std::string& l, std::stop_token s) override { inner_->pull(r, l, s); }
    void push(const std::string& l, const std::string& r, std::stop_token s) override { inner_->push(l, r, s); }
    std::optional<std::int64_t> pidof(const std::string& n, std::stop_token s) override { return inner_->pidof(n, s); }
    bool isReachable(std::stop_token s) override { return inner_->isReachable(s); }

private:
    std::shared_ptr<ADBClientProtocol> inner_;
    Marks& marks_;
};

class MarkingADB final : public ADBServing {
public:
    MarkingADB(std::shared_ptr<ADBServing> inner, Marks& marks) : inner_(std::move(inner)), marks_(marks) {}
    void pair(const std::string& h, int p, const std::string& c, std::stop_token s) override { inner_->pair(h, p, c, s); }
    std::string connect(const std::string& h, int p, std::stop_token s) override { return inner_->connect(h, p, s); }
    std::vector<ADBDeviceState> devices(std::stop_token s) override { return inner_->devices(s); }
    std::shared_ptr<ADBClientProtocol> client(const std::string& s) override {
        return std::make_shared<MarkingClient>(inner_->client(s), marks_);
    }

private:
    std::shared_ptr<ADBServing> inner_;
    Marks& marks_;
};

// The native driver, with the start of the stream marked.
class MarkingDriver final : public StreamManaging {
public:
    MarkingDriver(std::shared_ptr<NativeStreamManager> inner, Marks& marks) : inner_(std::move(inner)), marks_(marks) {}
    std::string verifyInstallation() override { return inner_->verifyInstallation(); }
    using StreamManaging::start;
    std::optional<std::int64_t> start(const std::string& s, StreamProfile p, InputMode m,
                                      const std::optional<std::string>& t, const std::optional<std::string>& size,
                                      const std::optional<std::string>& c, const std::optional<IntentExtras>& e,
                                      bool off, std::stop_token halt) override {
        marks_.mark("stream");
        return inner_->start(s, p, m, t, size, c, e, off, halt);
    }
    void stop() override { inner_->stop(); }
    void setUnexpectedExitHandler(UnexpectedExitHandler h) override { inner_->setUnexpectedExitHandler(std::move(h)); }
    bool isRunning() override { return inner_->isRunning(); }
    bool supportsPhysicalDisconnectRecovery() override { return inner_->supportsPhysicalDisconnectRecovery(); }
    void armPhysicalDisconnectRecovery(const std::string& c, std::int64_t t, std::int64_t p) override {
        inner_->armPhysicalDisconnectRecovery(c, t, p);
    }
    void darkenHandheldScreen() override { inner_->darkenHandheldScreen(); }
    void togglePauseMenu() override { inner_->togglePauseMenu(); }
    void setGamePaused(bool v) override { inner_->setGamePaused(v); }
    bool isGamePaused() override { return inner_->isGamePaused(); }
    void setPauseMenuHandler(PauseMenuHandler h) override { inner_->setPauseMenuHandler(std::move(h)); }
    void setSlotQueryHandler(SlotQueryHandler h) override { inner_->setSlotQueryHandler(std::move(h)); }
    void setSessionInfo(const PlayerSessionInfo& i) override { inner_->setSessionInfo(i); }
    void setGameAspectRatio(std::optional<double> r) override { inner_->setGameAspectRatio(r); }
    void setFirstPaintPoster(const std::optional<std::vector<std::uint8_t>>& p) override { inner_->setFirstPaintPoster(p); }
    void setDisplayFocusLost(bool l) override { inner_->setDisplayFocusLost(l); }

private:
    std::shared_ptr<NativeStreamManager> inner_;
    Marks& marks_;
};

// A sleeper that sleeps until it is stopped: the focus watchdog checks once and then waits.
class UntilStopped final : public Sleeper {
public:
    bool sleepFor(Duration, std::stop_token stop) override {
        std::mutex m;
        std::condition_variable_any cv;
        std::unique_lock lock(m);
        cv.wait(lock, stop, [] { return false; });
        return false;
    }
};

void put(const fs::path& root, std::string path, const std::string& bytes) {
    if (path.starts_with("/sdcard/")) path = "/storage/emulated/0/" + path.substr(8);
    const fs::path file = root / path.substr(1);
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << bytes;
}

double ms(SteadyClock::time_point a, SteadyClock::time_point b) {
    return std::chrono::duration<double, std::milli>(b - a).count();
}

void BM_PlayToFirstFrame(benchmark::State& state) {
    bench::BenchHandheld handheld(state, serial);
    if (!handheld.ready()) return;
    const fs::path home = handheld.folder;
    ::setenv("SDL_AUDIODRIVER", "dummy", 0);
    handheld.control({"install", handheld.id, package, "--activity", "com.retroarch.browser.retroactivity.RetroActivityFuture"});
    auto root = handheld.control({"fs-root", handheld.id});
    while (!root.empty() && root.back() == '\n') root.pop_back();
    const std::string config =
        "savefile_directory = \"/storage/emulated/0/RetroArch/saves\"\n"
        "savestate_directory = \"/storage/emulated/0/RetroArch/states\"\n"
        "savefiles_in_content_dir = \"false\"\nsavestates_in_content_dir = \"false\"\n"
        "sort_savefiles_enable = \"false\"\nsort_savestates_enable = \"false\"\n";
    put(root, configPath, config);
    put(root, romPath, "NES\x1a" + std::string(4096, '\x11'));
    put(root, "/data/data/com.retroarch.aarch64/cores/nestopia_libretro_android.so", "\x7f" "ELF");

    auto database = std::make_shared<VantleDatabase>(home / "vantle.sqlite");
    auto store = std::make_shared<DatabaseSessionStore>(database);
    const Device device = database->upsertDevice(Device{.serial = serial, .displayName = "Retroid Pocket 5"});
    LaunchRecipe recipe;
    recipe.name = "RetroArch NES (Nestopia)";
    recipe.version = 1;
    recipe.system = GameSystem::nes;
    recipe.packageName = package;
    recipe.activityComponent = activity;
    recipe.coreFileName = "nestopia_libretro_android.so";
    recipe.coreDirectory = "/data/data/com.retroarch.aarch64/cores";
    recipe.configPath = configPath;
    recipe.provenance = Provenance::userProvided;
    recipe = database->upsertRecipe(recipe);
    Game game;
    game.deviceID = *device.id;
    game.displayName = "Demo Quest";
    game.system = GameSystem::nes;
    game.romPathOrURI = romPath;
    game.launchRecipeID = recipe.id;
    game = database->upsertGames({game}).front();
    const RetroArchConfig parsed(config);
    for (const auto& candidate : RetroArchAdapter(package, recipe.coreFileName).savePathCandidates(game, &parsed)) {
        if (candidate.ends_with(".srm")) {
            put(root, candidate, std::string(8192, '\x5a'));
            break;
        }
    }

    setLogSink([](std::string_view) {});
    auto adb = std::make_shared<ADB>(handheld.adbPath, handheld.runner);
    InMemoryPreferences preferences;
    auto factory = std::make_shared<testing::RecordingSurfaceFactory>();
    NativeStreamManager::Options options;
    options.serverPath = handheld.serverPath;
    auto native = NativeStreamManager::create(adb, preferences, factory, options);
    UntilStopped watchdogSleeper;
    std::map<std::string, double> totals;
    std::vector<double> firstFrames;
    for (auto _ : state) {
        Marks marks;
        auto driver = std::make_shared<MarkingDriver>(native, marks);
        SessionManager manager(std::make_shared<MarkingADB>(adb, marks), driver, store,
                               std::make_shared<RetroArchAdapter>(), home / "Backups");
        manager.setFocusWatchdogSleeper(watchdogSleeper);
        const auto begin = SteadyClock::now();
        try {
            manager.play(game);
        } catch (const std::exception& error) {
            state.SkipWithError(error.what());
            break;
        }
        const auto streaming = SteadyClock::now();
        std::shared_ptr<FramePresenter> presenter;
        factory->withNewest([&](testing::RecordingPlayerSurface& s) { presenter = s.presenter(); });
        while (presenter && presenter->framesAccepted() < 1 && SteadyClock::now() - begin < std::chrono::seconds(60)) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        // The first frame is counted when the window takes it; the poll adds at most a millisecond.
        const auto frame = SteadyClock::now();
        state.SetIterationTime(std::chrono::duration<double>(frame - begin).count());
        firstFrames.push_back(ms(begin, frame));
        for (const char* step : {"copy", "prepare", "stream", "launch", "verify"}) {
            if (!marks.at.count(step)) {
                state.SkipWithError((std::string("no mark for ") + step).c_str());
                return;
            }
        }
        const std::vector<std::pair<std::string, std::string>> steps = {
            {"copy", "prepare"}, {"prepare", "stream"}, {"stream", "launch"}, {"launch", "verify"}};
        for (const auto& [from, to] : steps) totals[from] += ms(marks.at.at(from), marks.at.at(to));
        totals["verify"] += ms(marks.at.at("verify"), streaming);
        totals["preflight_"] += ms(begin, marks.at.at("copy"));
        totals["streaming"] += ms(begin, streaming);
        manager.emergencyStop();
    }
    const double n = static_cast<double>(firstFrames.size());
    if (n > 0) {
        std::sort(firstFrames.begin(), firstFrames.end());
        const std::size_t mid = firstFrames.size() / 2;
        state.counters["first_frame_median_ms"] =
            firstFrames.size() % 2 ? firstFrames[mid] : (firstFrames[mid - 1] + firstFrames[mid]) / 2;
        state.counters["preflight_ms"] = totals["preflight_"] / n;
        state.counters["copy_ms"] = totals["copy"] / n;
        state.counters["prepare_ms"] = totals["prepare"] / n;
        state.counters["stream_start_ms"] = totals["stream"] / n;
        state.counters["launch_ms"] = totals["launch"] / n;
        state.counters["verify_record_ms"] = totals["verify"] / n;
        state.counters["to_streaming_ms"] = totals["streaming"] / n;
    }
    native->stop();
    factory->main->shutdown();
    setLogSink({});
}
BENCHMARK(BM_PlayToFirstFrame)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(10);

}  // namespace

BENCHMARK_MAIN();
