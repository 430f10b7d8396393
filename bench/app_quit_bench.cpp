// Ctrl+Q with a game playing, in the application as it is built (VantleApplication on the demo
// handheld of the simulator): from the key press to the end of the event loop (the point where the
// process returns from main), and to the application torn down (its threads joined, what the
// process still does before it exits). "Quit Vantle?" is answered with "Quit Session" the moment it
// shows, so the figures hold no person's reading time.
// Each round starts the application anew, plays "Cave Runner" until it streams, lets it play a
// moment and quits; for a game that has a save file on the handheld (saved 1) and for one that has
// never saved (saved 0). The quit waits for the saves to settle before it backs them up: the saves
// of a game that never saved never settle, and that wait runs to its five-second deadline.
// With APP_QUIT_BENCH_TIMELINE set, the application's adb runs go through a small shell wrapper that
// notes when each began and ended; those of the fastest and the slowest quit are written to standard error
// (milliseconds from the key press), with the session's phases and notices as the window took them
// and the lines the application logged, so the quit's steps and any wait between them show.
// The program starts as the application does (the session bus settled before any thread) and
// uses the resources the build put beside the application. Needs an X display (scripts/bench runs
// it under Xvfb).

#include <benchmark/benchmark.h>

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QTest>
#include <QTimer>

#include <stdlib.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <chrono>
#include <functional>
#include <mutex>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "App/MainWindow.hpp"
#include "App/SessionBus.hpp"
#include "App/VantleApplication.hpp"
#include "BenchFigures.hpp"
#include "BenchHandheld.hpp"
#include "EventWait.hpp"
#include "../tests/app/QuitConfirmation.hpp"
#include "VantleController/SessionCoordinator.hpp"
#include "VantleLaunch/RetroArchAdapter.hpp"
#include "VantleLaunch/RetroArchConfig.hpp"
#include "VantleSupport/Log.hpp"

using namespace vantle;
using SteadyClock = std::chrono::steady_clock;

namespace {

using bench::ms;
using bench::report;

// Sleeps in the event loop until `done` holds or the limit passes.
bool waitFor(const std::function<bool()>& done, std::chrono::seconds limit = std::chrono::seconds(60)) {
    return bench::waitUntil(done, limit);
}

// Answers "Quit Vantle?" with one of its buttons the moment it shows: told by the box's own show
// (a filter on the application's events), on the event loop's next turn.
class QuitAnswer final : public QObject {
public:
    QuitAnswer(QString choice, std::function<void()> chosen) : choice_(std::move(choice)), chosen_(std::move(chosen)) {
        QApplication::instance()->installEventFilter(this);
    }
    ~QuitAnswer() override { QApplication::instance()->removeEventFilter(this); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (!answered_ && event->type() == QEvent::Show && qobject_cast<QMessageBox*>(watched))
            QTimer::singleShot(0, this, [this] { answer(); });
        return false;
    }

private:
    void answer() {
        if (answered_) return;
        QAbstractButton* button = apptest::quitConfirmationButton(choice_);
        if (!button) return;
        answered_ = true;
        chosen_();
        button->click();
    }

    QString choice_;
    std::function<void()> chosen_;
    bool answered_ = false;
};

// With the timeline asked for: an adb program that runs the simulator's and notes, for every run,
// when it began and ended (seconds of the real-time clock) and its arguments, one line each.
// The application ends a run it stops (the handheld button's log reader) by signalling the program
// it started, here the wrapper; the adb under it is told of the wrapper's end (setpriv's parent-death
// signal) and ends with it, as it would have been signalled itself. Otherwise it would stay: every
// round would leave a log reader behind, still reading the handheld's log, and load the machine more
// with each round.
std::string timedADB(const std::string& folder, const std::string& adb) {
    const std::string wrapper = folder + "/timed-adb", log = folder + "/adb-times.log";
    std::ofstream(wrapper) << "#!/bin/sh\nbegan=$(date +%s.%N)\nsetpriv --pdeathsig TERM -- \"" << adb
                           << "\" \"$@\"\nstatus=$?\n"
                           << "printf '%s %s %s\\n' \"$began\" \"$(date +%s.%N)\" \"$*\" >>\"" << log
                           << "\"\nexit $status\n";
    std::filesystem::permissions(wrapper, std::filesystem::perms::owner_all);
    return wrapper;
}

// A moment of a quit other than an adb run: a phase or notice of the session as the library
// window applied it, or a line the application logged; with when it was seen.
struct Mark {
    SteadyClock::time_point at;
    std::string what;
};

// The marks of the round under way, written from the main thread (phases) and from any thread
// that logs.
class Marks {
public:
    void add(std::string what) {
        std::lock_guard lock(mutex_);
        marks_.push_back(Mark{SteadyClock::now(), std::move(what)});
    }
    std::vector<Mark> take() {
        std::lock_guard lock(mutex_);
        return std::exchange(marks_, {});
    }

private:
    std::mutex mutex_;
    std::vector<Mark> marks_;
};

// One row of a quit's timeline: when it began (ms after the key press) and what it says.
using Row = std::pair<double, std::string>;

// The adb runs noted between `from` and `to`, each as (began, ended) in ms after `from`, and its
// arguments.
std::vector<Row> adbTimeline(const std::string& folder, std::chrono::system_clock::time_point from,
                             std::chrono::system_clock::time_point to) {
    std::ifstream in(folder + "/adb-times.log");
    const double origin = std::chrono::duration<double>(from.time_since_epoch()).count();
    const double end = std::chrono::duration<double>(to.time_since_epoch()).count();
    std::vector<Row> rows;
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        double began = 0, ended = 0;
        if (!(fields >> began >> ended) || began < origin || began > end) continue;
        std::string rest;
        std::getline(fields, rest);
        char row[64];
        std::snprintf(row, sizeof row, "%7.0f %7.0f ", 1000 * (began - origin), 1000 * (ended - origin));
        rows.emplace_back(1000 * (began - origin), row + rest.substr(0, 150));
    }
    return rows;
}

// The marks of a quit as rows, in ms after the key press.
std::vector<Row> markRows(const std::vector<Mark>& marks, SteadyClock::time_point pressed) {
    std::vector<Row> rows;
    for (const auto& mark : marks) {
        if (mark.at < pressed) continue;
        char at[32];
        std::snprintf(at, sizeof at, "%7.0f       * ", ms(pressed, mark.at));
        rows.emplace_back(ms(pressed, mark.at), at + mark.what);
    }
    return rows;
}

// The handheld's own folder for a path on it.
std::filesystem::path onHandheld(const std::filesystem::path& root, std::string path) {
    if (path.starts_with("/sdcard/")) path = "/storage/emulated/0/" + path.substr(8);
    return root / path.substr(1);
}

// Gives the game a save file on the handheld, where RetroArch keeps it by the handheld's
// configuration; false when that place cannot be told.
bool giveASave(bench::BenchHandheld& handheld, SessionCoordinator& coordinator, const Game& game) {
    std::string root = handheld.control({"fs-root", handheld.id});
    while (!root.empty() && root.back() == '\n') root.pop_back();
    if (root.empty()) return false;
    constexpr const char* configPath = "/storage/emulated/0/Android/data/com.retroarch.aarch64/files/retroarch.cfg";
    std::ifstream in(onHandheld(root, configPath));
    std::stringstream text;
    text << in.rdbuf();
    const RetroArchConfig config(text.str());
    std::string core;
    for (const auto& recipe : coordinator.ensureStore()->recipes()) {
        if (game.launchRecipeID && recipe.id == game.launchRecipeID) core = recipe.coreFileName;
    }
    for (const auto& candidate : RetroArchAdapter("com.retroarch.aarch64", core).savePathCandidates(game, &config)) {
        if (!candidate.ends_with(".srm")) continue;
        const auto file = onHandheld(root, candidate);
        std::filesystem::create_directories(file.parent_path());
        std::ofstream(file, std::ios::binary) << std::string(8192, '\x5a');
        return true;
    }
    return false;
}

void BM_CtrlQToExitWithAGamePlaying(benchmark::State& state) {
    const bool saved = state.range(0) != 0;
    bench::BenchHandheld handheld(state);
    if (!handheld.ready()) return;
    try {
        const auto demo = handheld.runner->run(VANTLE_SOURCE_DIR "/scripts/demo-handheld", {handheld.ctlPath}, 120);
        if (demo.exitCode != 0) {
            bench::failSetUp(state, "the demo handheld: " + demo.stderrText);
            return;
        }
    } catch (const std::exception& error) {
        bench::failSetUp(state, std::string("the demo handheld: ") + error.what());
        return;
    }
    const std::string root = handheld.folder.string();
    ::setenv("VANTLE_DATA_DIR", (root + "/data").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (root + "/config").c_str(), 1);
    ::setenv("VANTLE_ADB_PATH", handheld.adbPath.c_str(), 1);
    ::setenv("VANTLE_SCRCPY_SERVER", handheld.serverPath.c_str(), 1);
    ::setenv("VANTLE_ARTWORK_NETWORK", "0", 1);
    ::setenv("SDL_AUDIODRIVER", "dummy", 0);
    ::unsetenv("VANTLE_STREAM_DRIVER");

    const bool timeline = ::getenv("APP_QUIT_BENCH_TIMELINE") != nullptr;
    if (timeline) ::setenv("VANTLE_ADB_PATH", timedADB(root, handheld.adbPath).c_str(), 1);
    Marks marks;
    if (timeline) {
        setLogSink([&marks](std::string_view line) {
            std::fwrite(line.data(), 1, line.size(), stderr);
            marks.add("log " + std::string(line.substr(0, line.find_last_not_of('\n') + 1)));
        });
    }
    std::vector<double> toLoopEnd, toTornDown;
    // The timelines of the fastest and the slowest quit: adb runs and marks, in ms from the key press.
    struct Quit {
        int round = 0;
        double loopEnd = 0, tornDown = 0;
        std::vector<Row> rows;
    };
    std::optional<Quit> fastest, slowest;
    int round = 0;
    bool gaveSave = false;
    for (auto _ : state) {
        ++round;
        std::optional<app::VantleApplication> application(std::in_place);
        application->start();
        auto* coordinator = application->coordinator();
        if (timeline) {
            QObject::connect(coordinator, &SessionCoordinator::stateChanged, coordinator,
                             [&marks, coordinator] { marks.add("phase " + describe(coordinator->state())); });
            QObject::connect(coordinator, &SessionCoordinator::quitNoticeChanged, coordinator, [&marks, coordinator] {
                if (coordinator->quitNotice()) marks.add("notice \"" + *coordinator->quitNotice() + "\"");
            });
        }
        if (!waitFor([&] {
                return coordinator->devices().size() == 1 && coordinator->libraryGames().size() == 7 &&
                       coordinator->adbStatus(coordinator->devices().front()) == ADBDeviceStatus::device;
            })) {
            bench::failSetUp(state, "the demo handheld's games did not come in");
            break;
        }
        Game game;
        for (const auto& g : coordinator->libraryGames()) {
            if (g.displayName == "Cave Runner") game = g;
        }
        if (saved && !gaveSave) {
            if (!giveASave(handheld, *coordinator, game)) {
                bench::failSetUp(state, "no place for the game's save on the handheld");
                break;
            }
            gaveSave = true;
        }
        coordinator->play(game);
        if (!waitFor([&] {
                return coordinator->state().kind == SessionState::Kind::streaming || coordinator->state().isFailed();
            }) ||
            coordinator->state().kind != SessionState::Kind::streaming) {
            bench::failSetUp(state, "the game did not stream: " + coordinator->errorMessage().value_or(""));
            break;
        }
        // The game plays a moment, as a person's would.
        bench::waitFor(std::chrono::milliseconds(1500));

        // The confirmation is answered as soon as it shows.
        std::optional<QuitAnswer> answer(std::in_place, QStringLiteral("Quit Session"),
                                         [&marks] { marks.add("\"Quit Session\" chosen"); });
        SteadyClock::time_point pressed;
        marks.take();
        QTimer::singleShot(0, [&] {
            pressed = SteadyClock::now();
            QTest::keyClick(application->mainWindow(), Qt::Key_Q, Qt::ControlModifier);
        });
        // As in main: the loop runs until the application quits (a minute at most).
        bool hung = false;
        QTimer limit;
        limit.setSingleShot(true);
        QObject::connect(&limit, &QTimer::timeout, [&] {
            hung = true;
            QApplication::quit();
        });
        limit.start(60000);
        QApplication::exec();
        const auto loopEnded = SteadyClock::now();
        answer.reset();
        if (hung) {
            state.SkipWithError("Ctrl+Q did not end the application within a minute");
            break;
        }
        application.reset();
        const auto tornDown = SteadyClock::now();
        toLoopEnd.push_back(ms(pressed, loopEnded));
        toTornDown.push_back(ms(pressed, tornDown));
        state.SetIterationTime(std::chrono::duration<double>(tornDown - pressed).count());
        if (timeline) {
            const auto nowSystem = std::chrono::system_clock::now();
            const auto pressedSystem =
                nowSystem - std::chrono::duration_cast<std::chrono::system_clock::duration>(SteadyClock::now() - pressed);
            Quit quit{round, toLoopEnd.back(), toTornDown.back(), adbTimeline(root, pressedSystem, nowSystem)};
            auto more = markRows(marks.take(), pressed);
            quit.rows.insert(quit.rows.end(), more.begin(), more.end());
            std::stable_sort(quit.rows.begin(), quit.rows.end(),
                             [](const Row& a, const Row& b) { return a.first < b.first; });
            if (!fastest || quit.tornDown < fastest->tornDown) fastest = quit;
            if (!slowest || quit.tornDown > slowest->tornDown) slowest = std::move(quit);
        }
    }
    if (timeline) setLogSink({});
    report(state, "to_loop_end_ms", toLoopEnd);
    report(state, "to_exit_ms", toTornDown);
    if (timeline && slowest) {
        std::fprintf(stderr,
                     "adb runs of a quit with their start and end (ms from Ctrl+Q); * the session's phases and "
                     "notices as the window took them, and the application's log lines (%s):\n",
                     saved ? "a game with a save" : "a game that never saved");
        for (const auto* quit : {&*fastest, &*slowest}) {
            std::fprintf(stderr, "the %s quit, round %d of %d (loop ended at %.0f, torn down at %.0f):\n",
                         quit == &*fastest ? "fastest" : "slowest", quit->round, round, quit->loopEnd, quit->tornDown);
            for (const auto& row : quit->rows) std::fprintf(stderr, "%s\n", row.second.c_str());
            if (fastest->round == slowest->round) break;
        }
    }
}

BENCHMARK(BM_CtrlQToExitWithAGamePlaying)
    ->ArgName("saved")
    ->Arg(0)
    ->Arg(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(bench::rounds(5));

}  // namespace

namespace {
// What these figures are measured against.
const bool bareSide = vantle::bench::describeBareSide(
    "none. Ctrl+Q to the end of the event loop and to the teardown has no bare counterpart; it is read against the engine's own quit of the same game (play_bench, Quit Game: the quit without the application around it).");
}  // namespace

int main(int argc, char** argv) {
    // As the application's main does, before the first thread.
    vantle::app::settleSessionBusAddress();
    QApplication app(argc, argv);
    return vantle::bench::runBenchmarks(argc, argv);
}
