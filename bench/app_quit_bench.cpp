// Ctrl+Q with a game playing, in the application as it is built (VantleApplication on the demo
// handheld of the simulator): from the key press to the end of the event loop (the point where the
// process returns from main), and to the application torn down (its threads joined, what the
// process still does before it exits). "Quit Vantle?" is answered with "Quit Session" the moment it
// shows, so the figures hold no person's reading time.
// Each round starts the application anew, plays "Cave Runner" until it streams, lets it play a
// moment and quits. Needs an X display (scripts/bench runs it under Xvfb).

#include <benchmark/benchmark.h>

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QTest>
#include <QTimer>

#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "App/MainWindow.hpp"
#include "App/VantleApplication.hpp"
#include "BenchFigures.hpp"
#include "BenchHandheld.hpp"
#include "../tests/app/QuitConfirmation.hpp"
#include "VantleController/SessionCoordinator.hpp"

using namespace vantle;
using SteadyClock = std::chrono::steady_clock;

namespace {

using bench::ms;
using bench::report;

// Runs the event loop until `done` holds or the limit passes.
bool waitFor(const std::function<bool()>& done, std::chrono::seconds limit = std::chrono::seconds(60)) {
    const auto deadline = SteadyClock::now() + limit;
    while (!done()) {
        if (SteadyClock::now() > deadline) return false;
        QApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

void BM_CtrlQToExitWithAGamePlaying(benchmark::State& state) {
    bench::BenchHandheld handheld(state);
    if (!handheld.ready()) return;
    const auto demo = handheld.runner->run(VANTLE_SOURCE_DIR "/scripts/demo-handheld", {handheld.ctlPath}, 120);
    if (demo.exitCode != 0) {
        state.SkipWithError(("the demo handheld: " + demo.stderrText).c_str());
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

    std::vector<double> toLoopEnd, toTornDown;
    for (auto _ : state) {
        std::optional<app::VantleApplication> application(std::in_place);
        application->start();
        auto* coordinator = application->coordinator();
        if (!waitFor([&] {
                return coordinator->devices().size() == 1 && coordinator->libraryGames().size() == 7 &&
                       coordinator->adbStatus(coordinator->devices().front()) == ADBDeviceStatus::device;
            })) {
            state.SkipWithError("the demo handheld's games did not come in");
            break;
        }
        Game game;
        for (const auto& g : coordinator->libraryGames()) {
            if (g.displayName == "Cave Runner") game = g;
        }
        coordinator->play(game);
        if (!waitFor([&] {
                return coordinator->state().kind == SessionState::Kind::streaming || coordinator->state().isFailed();
            }) ||
            coordinator->state().kind != SessionState::Kind::streaming) {
            state.SkipWithError(("the game did not stream: " + coordinator->errorMessage().value_or("")).c_str());
            break;
        }
        // The game plays a moment, as a person's would.
        const auto playing = SteadyClock::now() + std::chrono::milliseconds(1500);
        waitFor([&] { return SteadyClock::now() > playing; });

        // The confirmation is answered as soon as it shows.
        QTimer answer;
        answer.setInterval(1);
        QObject::connect(&answer, &QTimer::timeout, [&] {
            if (auto* button = apptest::quitConfirmationButton(QStringLiteral("Quit Session"))) {
                answer.stop();
                button->click();
            }
        });
        answer.start();
        SteadyClock::time_point pressed;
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
        answer.stop();
        if (hung) {
            state.SkipWithError("Ctrl+Q did not end the application within a minute");
            break;
        }
        application.reset();
        const auto tornDown = SteadyClock::now();
        toLoopEnd.push_back(ms(pressed, loopEnded));
        toTornDown.push_back(ms(pressed, tornDown));
        state.SetIterationTime(std::chrono::duration<double>(tornDown - pressed).count());
    }
    report(state, "to_loop_end_ms", toLoopEnd);
    report(state, "to_exit_ms", toTornDown);
}
BENCHMARK(BM_CtrlQToExitWithAGamePlaying)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(bench::rounds(5));

}  // namespace

namespace {
// What these figures are measured against.
const bool bareSide = vantle::bench::describeBareSide(
    "none. Ctrl+Q to the end of the event loop and to the teardown has no bare counterpart; it is read against the engine's own quit of the same game (play_bench, Quit Game: the quit without the application around it).");
}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
