// Play on PC and Quit Game against the simulated handheld, timed on the real clock, with the game
// window the application shows (an X display is needed: scripts/bench runs this under Xvfb).
// Play: from the call of play to the first frame painted in the game window ("first_frame_painted",
// median of 10 plays), beside the first frame the window's presenter accepted from the decoder
// ("first_frame_accepted": no paint yet), and to `streaming`; each play's road is cut into its
// steps at the handheld commands and driver calls that begin them (preflight; the running check
// and protective copy; wake, context and override; stream start; launch: force-stop and start;
// verification and recording), reported as counters in milliseconds, with the adb calls made up
// to the first painted frame.
// Beside it, the floor of that road: the fixed waits it holds (the stream server's settle before
// the first connect, the audio and control sockets' liveness wait, the settle before the
// emulator's launch is first checked) plus the handheld round trips that must follow one another,
// each costed at the median of a bare shell call to the same simulated handheld ("floor_ms", with
// "round_trip_ms" and "ordered_round_trips").
// And the road's own time ("own_ms"): from the call of play to the first painted frame, less the
// time some adb call to the handheld was under way and less the fixed waits: what is left is the
// time spent here, between the handheld's answers and outside the waits.
// With PLAY_BENCH_TIMELINE set, the adb calls of the last play are written to standard error with the
// moment each began and ended (milliseconds from the play's call), so the overlaps show.
// Quit: from the quit request to the game window closed and to the saves backed up (the last quit's
// adb calls and stream-driver calls written to standard error with PLAY_BENCH_TIMELINE set), with a
// RetroArch that quits on Escape pressed twice as it comes (escape_quits 1), and with one whose
// Escape does nothing, so that only its network command "QUIT" closes it (escape_quits 0); for a game
// with a save file (saved 1) and for one that has never saved (saved 0).
// Pause-menu actions: from the click on the game window's own control to the action's toast painted in
// the window, beside the simulated RetroArch's answer to it and the toast's time beyond that answer.
// The play runs on a thread of its own, as the application runs it; this thread is the window's
// main thread and sleeps in Qt's event loop meanwhile, woken by the window's events, the play's end
// and the kernel's notices of the handheld's files: it takes no CPU from the road it times. What a
// play costs in CPU to its first painted frame is reported beside it: this main thread's
// ("main_thread_cpu_ms") and the other threads' of the process ("other_threads_cpu_ms").

#include <benchmark/benchmark.h>

#include <QAbstractButton>
#include <QApplication>
#include <QFileSystemWatcher>
#include <QMenu>
#include <QTest>
#include <QPointer>
#include <QWidget>

#include <stdio.h>
#include <stdlib.h>
#include <sys/resource.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <algorithm>
#include <atomic>
#include <iterator>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

#include "../tests/VantleSession/NESGameRecords.hpp"
#include "BenchFigures.hpp"
#include "BenchHandheld.hpp"
#include "EventWait.hpp"
#include "SideBySide.hpp"
#include "VantleADB/ADB.hpp"
#include "VantleADB/ProcessRunner.hpp"
#include "VantleLaunch/GameAdoptionDetector.hpp"
#include "VantleLaunch/RetroArchAdapter.hpp"
#include "VantleLaunch/RetroArchConfig.hpp"
#include "VantleNativeStream/FramePresenter.hpp"
#include "VantleNativeStream/NativeStreamManager.hpp"
#include "VantleNativeStream/PlayerSessionModel.hpp"
#include "VantlePlayer/NativePlayerWindow.hpp"
#include "VantleSession/DatabaseSessionStore.hpp"
#include "VantleSession/SessionManager.hpp"
#include "VantleStore/VantleDatabase.hpp"
#include "VantleSupport/Log.hpp"
#include "VantleSupport/Preferences.hpp"

using namespace vantle;
namespace fs = std::filesystem;
using SteadyClock = std::chrono::steady_clock;

namespace {

using bench::ms;
using bench::report;

constexpr const char* serial = "RP5SIM0001";
constexpr const char* package = "com.retroarch.aarch64";
constexpr const char* configPath = "/storage/emulated/0/Android/data/com.retroarch.aarch64/files/retroarch.cfg";
constexpr const char* romPath = "/storage/emulated/0/ROMs/NES/Demo Quest.nes";

// When each step of one play began.
struct Marks {
    std::mutex mutex;
    std::map<std::string, SteadyClock::time_point> at;
    std::vector<std::pair<std::string, SteadyClock::time_point>> driverCalls;  // every one, in order
    void mark(const std::string& step) {
        std::lock_guard lock(mutex);
        at.emplace(step, SteadyClock::now());  // the first time only
    }
    void note(const std::string& call) {
        std::lock_guard lock(mutex);
        driverCalls.emplace_back(call, SteadyClock::now());
    }
};

// The stream session's start steps as each one ends (the server's launch, the settle after it, the
// first socket connected once the server listens, …), for the timeline: the connection attempts
// that wait for the server lie between "settle" and "video".
struct StartSteps {
    std::mutex mutex;
    std::vector<std::pair<std::string, SteadyClock::time_point>> steps;
    void note(NativeStreamSession::StartStep step) {
        static const char* const names[] = {"stale servers ended", "display snapshot", "server pushed", "forward",
                                            "server launched", "settle over", "video socket (server listens)",
                                            "audio socket", "control socket", "display discovered",
                                            "gamepad refused"};
        std::lock_guard lock(mutex);
        steps.emplace_back(names[static_cast<int>(step)], SteadyClock::now());
    }
    std::vector<std::pair<std::string, SteadyClock::time_point>> take() {
        std::lock_guard lock(mutex);
        return std::exchange(steps, {});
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
    std::vector<ShellPart> shellBatch(const std::vector<std::string>& c, std::stop_token s) override {
        for (const auto& command : c) {
            if (command.starts_with("am force-stop")) marks_.mark("launch");
        }
        return inner_->shellBatch(c, s);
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
    void sendKeys(const std::vector<std::string>& k, std::optional<int> d, std::stop_token s) override {
        inner_->sendKeys(k, d, s);
    }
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

// The adb program's runs, each with when it began and ended: the timeline of one play.
class TimingRunner final : public CommandRunning {
public:
    struct Call {
        std::string line;
        SteadyClock::time_point begin, end;
    };
    explicit TimingRunner(std::shared_ptr<CommandRunning> inner) : inner_(std::move(inner)) {}
    CommandResult run(const std::string& path, const std::vector<std::string>& arguments, double timeout,
                      const RunOptions& options) override {
        const auto begin = SteadyClock::now();
        struct Note {
            TimingRunner& runner;
            const std::vector<std::string>& arguments;
            SteadyClock::time_point begin;
            ~Note() {
                std::string line;
                for (const auto& argument : arguments) line += (line.empty() ? "" : " ") + argument;
                std::replace(line.begin(), line.end(), '\n', ' ');
                std::lock_guard lock(runner.mutex_);
                runner.calls_.push_back(Call{line.substr(0, 160), begin, SteadyClock::now()});
            }
        } note{*this, arguments, begin};
        return inner_->run(path, arguments, timeout, options);
    }
    std::vector<Call> take() {
        std::lock_guard lock(mutex_);
        return std::exchange(calls_, {});
    }

private:
    std::shared_ptr<CommandRunning> inner_;
    std::mutex mutex_;
    std::vector<Call> calls_;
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
    void stop() override {
        marks_.note("stop");
        inner_->stop();
        marks_.note("stop done");
    }
    void closePlayerWindow() override {
        marks_.mark("closed");
        marks_.note("closePlayerWindow");
        inner_->closePlayerWindow();
    }
    void setWindowTitle(const std::string& t) override { inner_->setWindowTitle(t); }
    void setResumeTarget(const std::optional<std::string>& c, const std::optional<IntentExtras>& e) override {
        inner_->setResumeTarget(c, e);
    }
    std::optional<std::vector<std::uint8_t>> lastFramePNG() override { return inner_->lastFramePNG(); }
    bool preservesContentOnTeardown() override { return inner_->preservesContentOnTeardown(); }
    bool prepareForHandheldReturn() override { return inner_->prepareForHandheldReturn(); }
    void beginPlayerTeardown() override {
        marks_.note("beginPlayerTeardown");
        inner_->beginPlayerTeardown();
    }
    void presentEndState(const PlayerEndState& s) override { inner_->presentEndState(s); }
    void prepareForGracefulExit() override {
        marks_.note("prepareForGracefulExit");
        inner_->prepareForGracefulExit();
        marks_.note("prepareForGracefulExit done");
    }
    bool sendEscapeForGracefulExit() override {
        marks_.note("sendEscapeForGracefulExit");
        const bool sent = inner_->sendEscapeForGracefulExit();
        marks_.note(sent ? "Escape sent" : "Escape not sent");
        return sent;
    }
    void restorePauseOverlay() override { inner_->restorePauseOverlay(); }
    bool frontCoreForCommand() override { return inner_->frontCoreForCommand(); }
    void recapturePausedFrame() override { inner_->recapturePausedFrame(); }
    void setUnexpectedExitHandler(UnexpectedExitHandler h) override { inner_->setUnexpectedExitHandler(std::move(h)); }
    bool isRunning() override { return inner_->isRunning(); }
    bool supportsPhysicalDisconnectRecovery() override { return inner_->supportsPhysicalDisconnectRecovery(); }
    void armPhysicalDisconnectRecovery(const std::string& c, std::int64_t t, std::int64_t p) override {
        inner_->armPhysicalDisconnectRecovery(c, t, p);
    }
    void darkenHandheldScreen() override { inner_->darkenHandheldScreen(); }
    void togglePauseMenu() override { inner_->togglePauseMenu(); }
    void setGamePaused(bool v) override { inner_->setGamePaused(v); }
    bool isGamePaused() override {
        marks_.note("isGamePaused");
        return inner_->isGamePaused();
    }
    void setPauseMenuHandler(PauseMenuHandler h) override { inner_->setPauseMenuHandler(std::move(h)); }
    void setSlotQueryHandler(SlotQueryHandler h) override { inner_->setSlotQueryHandler(std::move(h)); }
    void setSessionInfo(const PlayerSessionInfo& i) override { inner_->setSessionInfo(i); }
    void setGameAspectRatio(std::optional<double> r) override { inner_->setGameAspectRatio(r); }
    void setFirstPaintPoster(const std::optional<std::vector<std::uint8_t>>& p) override { inner_->setFirstPaintPoster(p); }
    void setDisplayFocusLost(bool l) override { inner_->setDisplayFocusLost(l); }
    void setHandheldName(const std::string& n) override { inner_->setHandheldName(n); }
    void reportPauseActionResult(const PauseMenuAction& a, bool s) override { inner_->reportPauseActionResult(a, s); }
    void reportEmptySlot(const PauseMenuAction& a) override { inner_->reportEmptySlot(a); }

private:
    std::shared_ptr<NativeStreamManager> inner_;
    Marks& marks_;
};

// The application's game windows, each watched: when its presenter first accepted a frame from
// the decoder, and when it first painted one. The newest window's moments are the play's.
class WatchedWindows final : public PlayerSurfaceFactory {
public:
    std::unique_ptr<PlayerSurface> create(const std::string& title, PlayerChromeLayout::Size size,
                                          Preferences& defaults) override {
        auto surface = windows_.create(title, size, defaults);
        auto moments = std::make_shared<Moments>();
        moments->presenter = surface->presenter();
        moments->surface = surface.get();
        if (auto* window = dynamic_cast<NativePlayerWindow*>(surface.get())) {
            moments->widget = window->widget();
            window->setOnPicturePainted([moments] {
                std::lock_guard lock(moments->mutex);
                if (!moments->painted) moments->painted = SteadyClock::now();
            });
        }
        std::lock_guard lock(mutex_);
        newest_ = moments;
        ++made_;
        return surface;
    }
    std::shared_ptr<MainThreadScheduler> mainThread() override { return windows_.mainThread(); }
    // Main thread: closes the windows still open.
    void closeAll() { windows_.closeAll(); }

    struct Moments {
        std::mutex mutex;
        std::shared_ptr<FramePresenter> presenter;
        std::optional<SteadyClock::time_point> painted;
        // Main thread: the window, while its widget is there.
        PlayerSurface* surface = nullptr;
        QPointer<QWidget> widget;
        PlayerSurface* open() const { return widget ? surface : nullptr; }
    };
    int made() {
        std::lock_guard lock(mutex_);
        return made_;
    }
    std::shared_ptr<Moments> newest() {
        std::lock_guard lock(mutex_);
        return newest_;
    }

private:
    NativePlayerWindowFactory windows_;
    std::mutex mutex_;
    std::shared_ptr<Moments> newest_;
    int made_ = 0;
};

// Runs `call` on a thread of its own while this (the main) thread sleeps in the event loop, until
// it has ended and `until` holds (or a minute has passed since it ended).
void offMain(const std::function<void()>& call, const std::function<bool()>& until = {}) {
    bench::runOffMain(call, until);
}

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

// Lines of the simulator's record of adb command lines: one per adb call.
std::size_t adbCalls(const fs::path& stateFolder) {
    std::ifstream in(stateFolder / "argv.log");
    return static_cast<std::size_t>(std::count(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>(), '\n'));
}

// The demo handheld with RetroArch, a game with its save, and the engine's parts that play it.
struct PlayBench {
    // With `withSave`, the game has a save file on the handheld; without, it has never saved.
    explicit PlayBench(benchmark::State& state, bool withSave = true) : handheld(state, serial) {
        if (!handheld.ready()) return;
        const fs::path home = handheld.folder;
        ::setenv("SDL_AUDIODRIVER", "dummy", 0);
        handheld.control({"install", handheld.id, package, "--activity", "com.retroarch.browser.retroactivity.RetroActivityFuture"});
        auto root = handheld.control({"fs-root", handheld.id});
        while (!root.empty() && root.back() == '\n') root.pop_back();
        if (root.empty() || !fs::path(root).is_absolute()) {
            // Without the handheld's folder the files below would land beside the benchmark.
            state.SkipWithError("the simulator named no folder for the handheld");
            return;
        }
        const std::string config =
            "savefile_directory = \"/storage/emulated/0/RetroArch/saves\"\n"
            "savestate_directory = \"/storage/emulated/0/RetroArch/states\"\n"
            "savefiles_in_content_dir = \"false\"\nsavestates_in_content_dir = \"false\"\n"
            "sort_savefiles_enable = \"false\"\nsort_savestates_enable = \"false\"\n"
            "network_cmd_enable = \"true\"\n";
        put(root, configPath, config);
        put(root, romPath, "NES\x1a" + std::string(4096, '\x11'));
        put(root, "/data/data/com.retroarch.aarch64/cores/nestopia_libretro_android.so", "\x7f" "ELF");

        database = std::make_shared<VantleDatabase>(home / "vantle.sqlite");
        store = std::make_shared<DatabaseSessionStore>(database);
        const Device device = database->upsertDevice(Device{.serial = serial, .displayName = "Retroid Pocket 5"});
        const LaunchRecipe recipe = sessiontest::storeNestopiaRecipe(*database, configPath);
        game = sessiontest::storeNESGame(*database, device, recipe, "Demo Quest", romPath);
        const RetroArchConfig parsed(config);
        for (const auto& candidate : RetroArchAdapter(package, recipe.coreFileName).savePathCandidates(game, &parsed)) {
            if (withSave && candidate.ends_with(".srm")) {
                put(root, candidate, std::string(8192, '\x5a'));
                break;
            }
        }

        setLogSink([](std::string_view) {});
        timing = std::make_shared<TimingRunner>(handheld.runner);
        adb = std::make_shared<ADB>(handheld.adbPath, timing);
        NativeStreamManager::Options options;
        options.serverPath = handheld.serverPath;
        options.sessionOptions.onStep = [steps = startSteps](NativeStreamSession::StartStep step) { steps->note(step); };
        native = NativeStreamManager::create(adb, preferences, factory, options);
        ready = true;
    }
    ~PlayBench() {
        if (!native) return;
        offMain([&] { native->stop(); });
        factory->closeAll();
        QApplication::processEvents();
        setLogSink({});
    }

    std::unique_ptr<SessionManager> manager(Marks& marks) {
        auto driver = std::make_shared<MarkingDriver>(native, marks);
        auto made = std::make_unique<SessionManager>(std::make_shared<MarkingADB>(adb, marks), driver, store,
                                                     std::make_shared<RetroArchAdapter>(), handheld.folder / "Backups");
        made->setFocusWatchdogSleeper(watchdogSleeper);
        return made;
    }

    // When a play's first frame reached the game window: accepted by its presenter, and painted.
    struct FirstFrame {
        SteadyClock::time_point accepted, painted;
    };

    // Plays the game (on a thread of its own, as the application does, while this thread turns the
    // window's event loop); answers when the game window accepted its first frame and when it
    // painted it (nothing on a failure, reported to the benchmark). The frame is counted whether
    // it comes before or after play returns: a watcher polls the newest window's presenter from
    // the call on (a millisecond at most late); the paint is noted by the window itself.
    std::optional<FirstFrame> playToFirstFrame(benchmark::State& state, SessionManager& manager,
                                               SteadyClock::time_point begin, Marks& marks) {
        const int windowsBefore = factory->made();
        std::atomic<bool> over{false};
        std::optional<SteadyClock::time_point> accepted;
        std::thread watcher([&] {
            while (!over.load() && SteadyClock::now() - begin < std::chrono::seconds(60)) {
                if (factory->made() > windowsBefore) {
                    auto moments = factory->newest();
                    if (moments->presenter && moments->presenter->framesAccepted() >= 1) {
                        accepted = SteadyClock::now();
                        return;
                    }
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
        const auto painted = [&]() -> std::optional<SteadyClock::time_point> {
            if (factory->made() <= windowsBefore) return std::nullopt;
            auto moments = factory->newest();
            std::lock_guard lock(moments->mutex);
            return moments->painted;
        };
        std::optional<std::string> failure;
        offMain(
            [&] {
                try {
                    manager.play(game);
                    marks.mark("streaming");
                } catch (const std::exception& error) {
                    failure = error.what();
                }
            },
            [&] { return failure || painted().has_value(); });
        over = true;
        watcher.join();
        if (failure) {
            state.SkipWithError(failure->c_str());
            return std::nullopt;
        }
        if (!accepted || !painted()) {
            state.SkipWithError("no frame painted in the game window within 60 s");
            return std::nullopt;
        }
        return FirstFrame{*accepted, *painted()};
    }

    bench::BenchHandheld handheld;
    bool ready = false;  // the handheld and the engine's parts are set up
    std::shared_ptr<VantleDatabase> database;
    std::shared_ptr<DatabaseSessionStore> store;
    Game game;
    std::shared_ptr<TimingRunner> timing;
    std::shared_ptr<ADB> adb;
    InMemoryPreferences preferences;
    std::shared_ptr<WatchedWindows> factory = std::make_shared<WatchedWindows>();
    std::shared_ptr<NativeStreamManager> native;
    std::shared_ptr<StartSteps> startSteps = std::make_shared<StartSteps>();
    UntilStopped watchdogSleeper;
};

// Watches the game window's overlay paint: the first paint, after it is armed, that shows a toast
// newer than the one counted then is the toast's (its moment taken once the paint is over).
class PaintWatch final : public QObject {
public:
    void arm(PlayerSessionModel* model, std::uint64_t toastsBefore) {
        model_ = model;
        before_ = toastsBefore;
        painted.reset();
        text.clear();
    }
    std::optional<SteadyClock::time_point> painted;
    std::string text;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::Paint || !model_ || painted) return false;
        if (!model_->toast() || model_->toastCount() <= before_) return false;
        watched->event(event);  // the paint itself, here, so that its end is timed
        painted = SteadyClock::now();
        text = *model_->toast();
        return true;
    }

private:
    PlayerSessionModel* model_ = nullptr;
    std::uint64_t before_ = 0;
};

// The handheld round trips on the road from play to the picture that cannot travel together,
// each waiting for the one before it (what it asks, and why it must wait).
constexpr const char* orderedRoundTrips[] = {
    "reachability (the first question to the handheld)",
    "the ROM, the installed packages, the emulator and its core (one shell call)",
    "RetroArch's configuration (its path comes from the recipe)",
    "the configuration's override files (named by the configuration)",
    "the running check's read of the activities (once the checks are over)",
    "the saves' stats (the saves are named by the configuration)",
    "the protective copy of the save (only once the emulator is found not running)",
    "the session override's push (after the copy)",
    "the stale stream servers ended (the stream starts after the override)",
    "the stream server file's push (after the stale servers)",
    "the forward (after the push)",
    "the force-stop and its first look (the emulator starts on the stream's display; the stream server's "
    "launch runs in the background, and the 100 ms settle begins with it)",
    "the emulator's start",
    "the look that finds it running (after the launch settle)",
};
// The fixed waits on that road: the stream server's settle before the first connect, the wait
// that the audio and control sockets stay open, and the settle before the launch is first checked.
// (The server's own start time, server_start_ms, comes on top: the connection attempts wait for it.)
constexpr double fixedWaitsMs = 100 + 300 + 350;

// The CPU time so far of the calling thread and of the whole process (every thread), in ms.
struct CpuMs {
    double mainThread = 0, process = 0;
};
CpuMs cpuMs() {
    const auto msOf = [](const rusage& usage) {
        return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3 +
               static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
    };
    rusage thread{}, process{};
    getrusage(RUSAGE_THREAD, &thread);
    getrusage(RUSAGE_SELF, &process);
    return CpuMs{msOf(thread), msOf(process)};
}

// One bare round trip to the simulated handheld: the median of a few `adb shell true` calls.
double roundTripMs(PlayBench& bench) {
    auto client = bench.adb->client(serial);
    std::vector<double> times;
    for (int i = 0; i < 15; ++i) {
        const auto begin = SteadyClock::now();
        client->shell("true");
        times.push_back(ms(begin, SteadyClock::now()));
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

// How long, between `begin` and `end`, at least one of the calls was under way.
double busyMs(std::vector<TimingRunner::Call> calls, SteadyClock::time_point begin, SteadyClock::time_point end) {
    std::sort(calls.begin(), calls.end(), [](const auto& a, const auto& b) { return a.begin < b.begin; });
    double busy = 0;
    SteadyClock::time_point reached = begin;
    for (const auto& call : calls) {
        const auto from = std::max(call.begin, reached);
        const auto to = std::min(call.end, end);
        if (to <= from) continue;
        busy += ms(from, to);
        reached = to;
    }
    return busy;
}

void BM_PlayToFirstFrame(benchmark::State& state) {
    PlayBench bench(state);
    if (!bench.ready) return;
    // The simulated server's start time: 0 for the simulator's native server, 1500 for a real (Java)
    // server on a slow handheld.
    const auto serverStartMs = state.range(0);
    bench.handheld.control({"set", bench.handheld.id, "/streamServerStartMs", std::to_string(serverStartMs)});
    const double roundTrip = roundTripMs(bench);
    constexpr auto ordered = static_cast<double>(std::size(orderedRoundTrips));
    state.counters["round_trip_ms"] = roundTrip;
    state.counters["ordered_round_trips"] = ordered;
    state.counters["floor_ms"] = fixedWaitsMs + ordered * roundTrip;
    std::map<std::string, double> totals;
    std::vector<double> painted, accepted, calls, own, mainThreadCpu, otherThreadsCpu;
    std::vector<TimingRunner::Call> timeline;
    std::vector<std::pair<std::string, SteadyClock::time_point>> lastSteps;
    std::vector<double> waitedForServer;
    SteadyClock::time_point lastBegin, lastFrame;
    for (auto _ : state) {
        bench.timing->take();
        bench.startSteps->take();
        Marks marks;
        auto manager = bench.manager(marks);
        const std::size_t callsBefore = adbCalls(bench.handheld.stateFolder());
        const CpuMs cpuBefore = cpuMs();
        const auto begin = SteadyClock::now();
        const auto first = bench.playToFirstFrame(state, *manager, begin, marks);
        if (!first) break;
        const CpuMs cpuAfter = cpuMs();
        mainThreadCpu.push_back(cpuAfter.mainThread - cpuBefore.mainThread);
        otherThreadsCpu.push_back((cpuAfter.process - cpuAfter.mainThread) - (cpuBefore.process - cpuBefore.mainThread));
        const auto frame = first->painted;
        calls.push_back(static_cast<double>(adbCalls(bench.handheld.stateFolder()) - callsBefore));
        state.SetIterationTime(std::chrono::duration<double>(frame - begin).count());
        painted.push_back(ms(begin, frame));
        accepted.push_back(ms(begin, first->accepted));
        timeline = bench.timing->take();
        lastSteps = bench.startSteps->take();
        {
            // From the server's launch to its first connected socket: its start, seen from here.
            std::optional<SteadyClock::time_point> launched, listening;
            for (const auto& [name, at] : lastSteps) {
                if (name == "server launched" && !launched) launched = at;
                if (name == "video socket (server listens)" && !listening) listening = at;
            }
            if (launched && listening) waitedForServer.push_back(ms(*launched, *listening));
        }
        own.push_back(ms(begin, frame) - busyMs(timeline, begin, frame) - fixedWaitsMs);
        lastBegin = begin;
        lastFrame = frame;
        for (const char* step : {"copy", "prepare", "stream", "launch", "verify", "streaming"}) {
            if (!marks.at.count(step)) {
                state.SkipWithError((std::string("no mark for ") + step).c_str());
                return;
            }
        }
        const auto streaming = marks.at.at("streaming");
        const std::vector<std::pair<std::string, std::string>> steps = {
            {"copy", "prepare"}, {"prepare", "stream"}, {"stream", "launch"}, {"launch", "verify"}};
        for (const auto& [from, to] : steps) totals[from] += ms(marks.at.at(from), marks.at.at(to));
        totals["verify"] += ms(marks.at.at("verify"), streaming);
        totals["preflight_"] += ms(begin, marks.at.at("copy"));
        totals["streaming"] += ms(begin, streaming);
        offMain([&] { manager->emergencyStop(); });
    }
    const double n = static_cast<double>(painted.size());
    if (n > 0) {
        report(state, "first_frame_painted_ms", painted);
        report(state, "first_frame_accepted_ms", accepted);
        report(state, "adb_calls", calls);
        report(state, "own_ms", own);
        // What the play cost in CPU, to the first painted frame: this program's main thread (the
        // window's, which waits on the event loop meanwhile) and the process's other threads (the
        // engine's play, the stream, the decoder).
        report(state, "main_thread_cpu_ms", mainThreadCpu);
        report(state, "other_threads_cpu_ms", otherThreadsCpu);
        if (!waitedForServer.empty()) report(state, "launch_to_listening_ms", waitedForServer);
        state.counters["preflight_ms"] = totals["preflight_"] / n;
        state.counters["copy_ms"] = totals["copy"] / n;
        state.counters["prepare_ms"] = totals["prepare"] / n;
        state.counters["stream_start_ms"] = totals["stream"] / n;
        state.counters["launch_ms"] = totals["launch"] / n;
        state.counters["verify_record_ms"] = totals["verify"] / n;
        state.counters["to_streaming_ms"] = totals["streaming"] / n;
    }
    if (::getenv("PLAY_BENCH_TIMELINE")) {
        std::fprintf(stderr, "adb calls of the last play (ms from the call of play; first frame painted at %.0f):\n",
                     ms(lastBegin, lastFrame));
        std::sort(timeline.begin(), timeline.end(), [](const auto& a, const auto& b) { return a.begin < b.begin; });
        for (const auto& call : timeline) {
            std::fprintf(stderr, "%7.0f %7.0f  %s\n", ms(lastBegin, call.begin), ms(lastBegin, call.end),
                         call.line.c_str());
        }
        std::fprintf(stderr, "the stream start's steps of that play (ms from the call of play):\n");
        for (const auto& [name, at] : lastSteps) std::fprintf(stderr, "%7.0f          %s\n", ms(lastBegin, at), name.c_str());
    }
}
BENCHMARK(BM_PlayToFirstFrame)
    ->ArgNames({"server_start_ms"})
    ->Arg(0)
    ->Arg(1500)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(bench::rounds(10));

// Quit Game on a game that streams: to the game window closed, and to the end of the quit (the
// saves backed up, the session over), with the adb calls of the quit; for a game with a save file
// (saved 1) and for one that has never saved (saved 0).
void BM_QuitToClosed(benchmark::State& state) {
    const bool escapeQuits = state.range(0) != 0;
    PlayBench bench(state, state.range(1) != 0);
    if (!bench.ready) return;
    bench.handheld.control({"set", bench.handheld.id, "/packages/0/exitsOnEscape", escapeQuits ? "true" : "false"});
    bench.handheld.control({"set", bench.handheld.id, "/packages/0/escapePresses", "2"});
    std::vector<double> closed, done, calls;
    std::vector<TimingRunner::Call> timeline;
    std::vector<std::pair<std::string, SteadyClock::time_point>> driverCalls;
    SteadyClock::time_point lastBegin, lastClosed, lastEnd;
    for (auto _ : state) {
        Marks marks;
        auto manager = bench.manager(marks);
        if (!bench.playToFirstFrame(state, *manager, SteadyClock::now(), marks)) break;
        // The game plays a moment, as a person's would, before the quit.
        bench::waitFor(std::chrono::milliseconds(300));
        const std::size_t callsBefore = adbCalls(bench.handheld.stateFolder());
        bench.timing->take();
        {
            std::lock_guard lock(marks.mutex);
            marks.driverCalls.clear();
        }
        const auto begin = SteadyClock::now();
        offMain([&] { manager->requestQuit(); });
        const auto end = SteadyClock::now();
        timeline = bench.timing->take();
        {
            std::lock_guard lock(marks.mutex);
            driverCalls = marks.driverCalls;
        }
        lastBegin = begin;
        lastClosed = marks.at.count("closed") ? marks.at.at("closed") : end;
        lastEnd = end;
        if (!marks.at.count("closed")) {
            state.SkipWithError("the game window was not closed");
            offMain([&] { manager->emergencyStop(); });
            break;
        }
        state.SetIterationTime(std::chrono::duration<double>(marks.at.at("closed") - begin).count());
        closed.push_back(ms(begin, marks.at.at("closed")));
        done.push_back(ms(begin, end));
        calls.push_back(static_cast<double>(adbCalls(bench.handheld.stateFolder()) - callsBefore));
        offMain([&] { manager->emergencyStop(); });
        // What the quit left in the background on the handheld ends before the next play.
        bench::waitFor(std::chrono::milliseconds(500));
    }
    report(state, "closed_ms", closed);
    report(state, "quit_done_ms", done);
    if (::getenv("PLAY_BENCH_TIMELINE") && !closed.empty()) {
        std::fprintf(stderr,
                     "adb calls and driver calls of the last quit (ms from the request; window closed at %.0f, quit "
                     "done at %.0f):\n",
                     ms(lastBegin, lastClosed), ms(lastBegin, lastEnd));
        std::sort(timeline.begin(), timeline.end(), [](const auto& a, const auto& b) { return a.begin < b.begin; });
        for (const auto& call : timeline) {
            std::fprintf(stderr, "%7.0f %7.0f  %s\n", ms(lastBegin, call.begin), ms(lastBegin, call.end),
                         call.line.c_str());
        }
        for (const auto& [call, at] : driverCalls) std::fprintf(stderr, "%7.0f          driver: %s\n", ms(lastBegin, at), call.c_str());
    }
    report(state, "adb_calls", calls);
}
BENCHMARK(BM_QuitToClosed)
    ->ArgNames({"escape_quits", "saved"})
    ->Args({1, 1})
    ->Args({0, 1})
    ->Args({1, 0})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(bench::rounds(7));

// The pause menu's actions on a game that streams, each from the click on the game window's control,
// as a person makes it (the strip's button; for a save or a load, the slot in the menu it opens), to
// its toast painted in the game window: a save into an empty slot, a save over it, a load of it,
// fast-forward on and off, and a screenshot. Beside each, the handheld's own answer: when the
// simulated RetroArch took the status question the action waits for (and, for the save into an
// empty slot, wrote the state file), from the same click; "beyond" is the toast less that answer,
// round by round. The bare sides: a status question and a look at the slot's files, each a shell
// call timed alone. Each toast is waited out before the next click. Rounds: a new play each.
void BM_PauseActionToToast(benchmark::State& state) {
    PlayBench bench(state);
    if (!bench.ready) return;
    auto client = bench.adb->client(serial);
    const auto bareMs = [&](const std::string& command) {
        std::vector<double> times;
        for (int i = 0; i < 7; ++i) {
            const auto begin = SteadyClock::now();
            try {
                client->shell(command);
            } catch (const std::exception&) {
            }
            times.push_back(ms(begin, SteadyClock::now()));
        }
        return bench::median(times);
    };
    const fs::path commandLog = bench.handheld.stateFolder() / "devices" / bench::BenchHandheld::id / "network-commands.log";
    const auto logSize = [&] {
        std::error_code error;
        const auto size = fs::file_size(commandLog, error);
        return error ? std::uintmax_t{0} : size;
    };
    // What RetroArch took after `offset` of its log.
    const auto loggedSince = [&](std::uintmax_t offset) {
        std::ifstream in(commandLog, std::ios::binary);
        in.seekg(static_cast<std::streamoff>(offset));
        return std::string{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    };
    auto root = bench.handheld.control({"fs-root", bench.handheld.id});
    while (!root.empty() && root.back() == '\n') root.pop_back();
    const fs::path stateFile = fs::path(root) / "storage/emulated/0/RetroArch/states/Demo Quest.state";
    // The command log and the state file, watched: a change to either wakes the event loop, which
    // then looks at them (a path is watched once it exists; its folder until then).
    QFileSystemWatcher files;
    const auto watchFiles = [&] {
        for (const fs::path& path : {commandLog.parent_path(), commandLog, stateFile.parent_path().parent_path(),
                                     stateFile.parent_path()}) {
            const QString name = QString::fromStdString(path.string());
            if (!files.files().contains(name) && !files.directories().contains(name) && fs::exists(path)) files.addPath(name);
        }
    };
    watchFiles();

    struct Action {
        const char* name;
        QString button;  // the strip's button, by the name it gives assistive technology
        QString slot;    // the menu's item that starts the action (empty: the button does)
        bool waitsForFile;
    };
    const std::vector<Action> actions = {
        {"save_empty", "Save state", "Slot 1", true},
        {"save_over", "Save state", "Slot 1", false},
        {"load", "Load state", "Slot 1", false},
        {"fast_forward_on", "Fast-forward", {}, false},
        {"fast_forward_off", "Fast-forward", {}, false},
        {"screenshot", "Screenshot", {}, false},
    };
    std::map<std::string, std::vector<double>> toToast, toAnswer, beyond;
    std::map<std::string, std::string> toasts;
    bool started = false;
    const auto turn = [](std::chrono::milliseconds span) { bench::waitFor(span); };
    for (auto _ : state) {
        Marks marks;
        auto manager = bench.manager(marks);
        // A fresh slot each round: the state file of the last round goes.
        client->shell("rm -f /storage/emulated/0/RetroArch/states/*");
        if (!bench.playToFirstFrame(state, *manager, SteadyClock::now(), marks)) break;
        if (!started) {
            state.counters["status_answer_ms"] = bareMs(GameAdoptionDetector::getStatusShellCommand(RetroArchAdapter::nciPort));
            started = true;
        }
        auto moments = bench.factory->newest();
        // The overlay over the picture paints the toast: the moment a paint of it with the new toast
        // is over is the toast's.
        QWidget* overlay = nullptr;
        if (moments->widget) {
            for (auto* child : moments->widget->findChildren<QWidget*>()) {
                if (QString(child->metaObject()->className()).endsWith("PlayerOverlayWidget")) overlay = child;
            }
        }
        if (!overlay) {
            state.SkipWithError("the game window has no overlay");
            break;
        }
        PaintWatch watch;
        overlay->installEventFilter(&watch);
        bool failed = false;
        for (const auto& action : actions) {
            // The toast before goes first (it stays 1.6 s).
            bench::waitUntil(
                [&] {
                    auto* surface = moments->open();
                    return !surface || !surface->model().toast();
                },
                std::chrono::seconds(5));
            turn(std::chrono::milliseconds(100));
            auto* surface = moments->open();
            if (!surface || !moments->widget) {
                state.SkipWithError("the game window went");
                failed = true;
                break;
            }
            // The pointer comes over the picture, then onto the button: the strip shows and stays.
            QAbstractButton* button = nullptr;
            for (auto* candidate : moments->widget->findChildren<QAbstractButton*>()) {
                if (candidate->accessibleName() == action.button) button = candidate;
            }
            if (!button) {
                state.SkipWithError(("no button " + action.button.toStdString()).c_str());
                failed = true;
                break;
            }
            QTest::mouseMove(moments->widget, moments->widget->rect().center());
            bench::waitUntil([&] { return button->isVisible() && button->isEnabled(); }, std::chrono::seconds(5));
            QTest::mouseMove(button);
            turn(std::chrono::milliseconds(50));
            const std::uint64_t toastsBefore = surface->model().toastCount();
            const std::uintmax_t logBefore = logSize();
            watch.arm(&surface->model(), toastsBefore);
            SteadyClock::time_point begin;
            if (action.slot.isEmpty()) {
                begin = SteadyClock::now();
                QTest::mouseClick(button, Qt::LeftButton);
            } else {
                QTest::mouseClick(button, Qt::LeftButton);
                QMenu* menu = nullptr;
                bench::waitUntil([&] { return (menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())) != nullptr; },
                                 std::chrono::seconds(5));
                QAction* item = nullptr;
                if (menu) {
                    for (auto* candidate : menu->actions()) {
                        if (candidate->text().startsWith(action.slot) && candidate->isEnabled()) item = candidate;
                    }
                }
                if (!item) {
                    state.SkipWithError((std::string("no slot to click for ") + action.name).c_str());
                    failed = true;
                    break;
                }
                turn(std::chrono::milliseconds(50));
                begin = SteadyClock::now();
                QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(item).center());
            }
            // The handheld's answer: RetroArch took the status question (and wrote the state file),
            // seen when the kernel tells of the change to its log or to the states' folder (the
            // watch below wakes the event loop), until the toast is painted.
            std::optional<SteadyClock::time_point> asked, written;
            std::uintmax_t seen = logBefore;
            bench::waitUntil(
                [&] {
                    if (!moments->open()) return true;
                    watchFiles();
                    const auto now = SteadyClock::now();
                    if (const auto size = logSize(); size != seen) {
                        seen = size;
                        if (!asked && loggedSince(logBefore).find("GET_STATUS") != std::string::npos) asked = now;
                    }
                    if (action.waitsForFile && !written && fs::exists(stateFile)) written = now;
                    return watch.painted.has_value();
                },
                std::chrono::seconds(10));
            const auto shownAt = watch.painted;
            const std::string shownText = watch.text;
            watch.arm(nullptr, 0);
            if (!shownAt) {
                state.SkipWithError((std::string("no toast for ") + action.name).c_str());
                failed = true;
                break;
            }
            const auto painted = *shownAt;
            toToast[action.name].push_back(ms(begin, painted));
            toasts[action.name] = shownText;
            std::optional<SteadyClock::time_point> answer = asked;
            if (written && (!answer || *written > *answer)) answer = written;
            if (answer) {
                toAnswer[action.name].push_back(ms(begin, *answer));
                beyond[action.name].push_back(ms(*answer, painted));
            }
        }
        if (overlay && moments->widget) overlay->removeEventFilter(&watch);
        offMain([&] { manager->emergencyStop(); });
        bench::waitFor(std::chrono::milliseconds(500));
        if (failed) break;
    }
    state.counters["slot_look_ms"] =
        bareMs("ls -l /storage/emulated/0/RetroArch/states/ >/dev/null 2>&1; true");
    for (const auto& [name, values] : toToast) report(state, std::string(name) + "_toast_ms", values);
    for (const auto& [name, values] : toAnswer) report(state, std::string(name) + "_answer_ms", values);
    for (const auto& [name, values] : beyond) report(state, std::string(name) + "_beyond_ms", values);
    if (::getenv("PLAY_BENCH_TIMELINE")) {
        for (const auto& [name, text] : toasts) std::fprintf(stderr, "%s: \"%s\"\n", name.c_str(), text.c_str());
    }
}
BENCHMARK(BM_PauseActionToToast)->Unit(benchmark::kMillisecond)->Iterations(bench::rounds(5));

}  // namespace

namespace {
// What these figures are measured against.
const bool bareSide = vantle::bench::describeBareSide(
    "none. Each play and quit is timed whole against the simulated handheld and cut into its steps (the *_ms counters) with its adb calls; read against the handheld's own fixed waits and ordered round trips on the road (floor_ms); each pause-menu action's toast against the simulated RetroArch's answer to it (*_answer_ms, *_beyond_ms).");
}  // namespace

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    return vantle::bench::runBenchmarks(argc, argv);
}
