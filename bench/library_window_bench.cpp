// The library window's hot paths: packing 10,000 covers into justified rows, recomputing the
// visible list of 10,000 games, and scrolling a cover wall of 10,000 games (a real SQLite library,
// each game with its own cover file) 20,000 points in 60 steps, timing each paint.
// The wall part needs a display: run under Xvfb (xvfb-run -a bench/library_window_bench).

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QImage>
#include <QPainter>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <ctime>
#include <sys/resource.h>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>

#include "Library/CoverPacker.hpp"
#include "Library/CoverWall.hpp"
#include "Library/VisibleList.hpp"
#include "SideBySide.hpp"
#include "VantleController/SessionCoordinator.hpp"
#include "VantleLibrary/ArtworkCache.hpp"
#include "VantleModels/GameSystem.hpp"
#include "BenchFigures.hpp"
#include "EventWait.hpp"

using namespace vantle;
using namespace vantle::app;

namespace {

constexpr int libraryCount = 10000;

// The calling thread's own CPU time in milliseconds: what a paint costs, without the time the
// thread waited for a core on a loaded machine.
double threadMilliseconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

// The calling thread's context switches so far: voluntary ones (it blocked: a lock, a file) and
// involuntary ones (it was pre-empted for another thread).
std::pair<long, long> threadSwitches() {
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    return {usage.ru_nvcsw, usage.ru_nivcsw};
}

std::vector<Game> syntheticGames(CoverPacker::Aspects* aspects) {
    std::mt19937 random(7);
    std::uniform_real_distribution<double> ratio(0.6, 1.5);
    const char* words[] = {"Star", "Quest", "Moss", "Pixel", "Harbor", "Knight", "Orbit", "Drift", "Lantern", "Comet"};
    std::vector<Game> games;
    for (int j = 0; j < libraryCount; ++j) {
        Game g;
        g.id = j + 1;
        g.deviceID = 1;
        g.system = allGameSystems[static_cast<std::size_t>(j) % (allGameSystems.size() - 1)];
        g.displayName = std::string(words[j % 10]) + " " + words[(j / 10) % 10] + " " + std::to_string(j % 97);
        g.status = static_cast<GameStatus>(j % 7);
        if (j % 3) g.lastPlayedAt = fromSeconds(1'700'000'000 + (j * 7919) % 100000);
        g.artworkPath = "/art/" + std::to_string(j) + ".png";
        if (aspects) (*aspects)[*g.artworkPath] = ratio(random);
        games.push_back(std::move(g));
    }
    return games;
}

void PackTenThousandCovers(benchmark::State& state) {
    CoverPacker::Aspects aspects;
    const auto games = syntheticGames(&aspects);
    bench::sideBySide(
        state,
        [&] {  // bare: the same ratio look-ups and a fixed-height greedy fill, no justification
            const auto start = std::chrono::steady_clock::now();
            double x = 0;
            int rows = 0;
            for (const auto& g : games) {
                const double w = 168 * CoverPacker::coverAspect(g, aspects);
                if (x + w > 1240) {
                    ++rows;
                    x = 0;
                }
                x += w + 14;
            }
            benchmark::DoNotOptimize(rows);
            return bench::secondsSince(start);
        },
        [&] {
            const auto start = std::chrono::steady_clock::now();
            auto rows = CoverPacker::pack(games, 1240, aspects);
            benchmark::DoNotOptimize(rows);
            return bench::secondsSince(start);
        });
}
BENCHMARK(PackTenThousandCovers)->Iterations(20)->Unit(benchmark::kMillisecond);

void RecomputeTenThousandGames(benchmark::State& state) {
    const auto games = syntheticGames(nullptr);
    std::set<int64_t> missing;
    for (int j = 0; j < libraryCount; j += 5) missing.insert(j + 1);
    const std::string query = state.range(0) ? "orbit" : "";
    bench::sideBySide(
        state,
        [&] {  // bare: a copy and a byte-wise stable sort by title
            const auto start = std::chrono::steady_clock::now();
            auto copy = games;
            std::stable_sort(copy.begin(), copy.end(), [](const Game& a, const Game& b) { return a.displayName < b.displayName; });
            benchmark::DoNotOptimize(copy);
            return bench::secondsSince(start);
        },
        [&] {
            const auto start = std::chrono::steady_clock::now();
            auto visible = VisibleList::visibleResult(games, LibraryFilter::all, query, LibrarySort::title, missing);
            benchmark::DoNotOptimize(visible);
            return bench::secondsSince(start);
        });
}
BENCHMARK(RecomputeTenThousandGames)->Arg(0)->Arg(1)->Iterations(10)->Unit(benchmark::kMillisecond);

// This process's resident size in MiB.
double residentMiB() {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("VmRSS:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
    }
    return 0;
}

// A real library file with 10,000 games, each with its own cover (JPEG and PNG alternately).
struct WallLibrary {
    QTemporaryDir data;
    std::unique_ptr<SessionCoordinator> coordinator;
    std::vector<Game> games;

    WallLibrary() {
        ::setenv("VANTLE_DATA_DIR", data.path().toLocal8Bit().constData(), 1);
        coordinator = std::make_unique<SessionCoordinator>(std::make_shared<InMemoryPreferences>());
        auto store = coordinator->ensureStore();
        const Device device = store->upsertDevice(Device{.serial = "RP5SIM0001", .displayName = "Retroid Pocket 5"});
        const QString art = QDir(data.path()).filePath("Artwork");
        QDir().mkpath(art);
        std::vector<Game> fresh;
        std::vector<std::string> paths;
        for (int j = 0; j < libraryCount; ++j) {
            Game g;
            g.deviceID = *device.id;
            g.system = allGameSystems[static_cast<std::size_t>(j) % (allGameSystems.size() - 1)];
            g.displayName = "Game " + std::to_string(j);
            g.romPathOrURI = "/roms/" + std::to_string(j);
            const int h = 240, w = static_cast<int>(h * (0.6 + (j % 10) * 0.09));
            QImage image(w, h, QImage::Format_RGB32);
            image.fill(QColor::fromHsv((j * 37) % 360, 160, 200));
            QPainter p(&image);
            p.drawText(image.rect(), Qt::AlignCenter, QString::number(j));
            p.end();
            const QString path = QDir(art).filePath(QString::number(j) + (j % 2 ? ".jpg" : ".png"));
            image.save(path, nullptr, 85);
            paths.push_back(path.toStdString());
            fresh.push_back(g);
        }
        const auto stored = store->upsertGames(fresh);
        for (std::size_t k = 0; k < stored.size(); ++k) store->updateGameArtwork(*stored[k].id, paths[k], std::string("local"));
        coordinator->setADBStates({{"RP5SIM0001", ADBDeviceStatus::device}});
        coordinator->refresh();
        (void)bench::waitUntil([&] { return !coordinator->refreshing() && coordinator->libraryGames().size() == libraryCount; },
                               std::chrono::minutes(10));
        games = coordinator->libraryGames();
    }
};

void ScrollTheWallOfTenThousand(benchmark::State& state) {
    const double residentAtStart = residentMiB();
    static WallLibrary library;
    const double residentLibrary = residentMiB();
    double residentShown = 0, residentScrolled = 0;
    std::vector<double> paints, paintsCPU, screens;
    long entries = 0, cost = 0, blocked = 0, preempted = 0, paintsBlocked = 0;
    for (auto _ : state) {
        CoverWall wall(library.coordinator.get());
        wall.resize(1000, 760);
        wall.show();
        (void)QTest::qWaitForWindowExposed(&wall);
        wall.setGames(library.games, CoverGroup::together);
        // The covers' ratios are read in the background, then the wall repacks once.
        (void)bench::waitUntil([&] { return wall.repackCount() >= 2; }, std::chrono::minutes(10));
        residentShown = residentMiB();
        const int stepPoints = 20000 / 60;
        // Each step is painted twice: into an image of the viewport's size (the wall's own painting,
        // which is what the target is about), then on screen (the same painting plus the hand-over
        // of the frame to the X server, which the machine's load decides as much as the wall).
        QImage frame(wall.viewport()->size() * wall.viewport()->devicePixelRatioF(), QImage::Format_ARGB32_Premultiplied);
        frame.setDevicePixelRatio(wall.viewport()->devicePixelRatioF());
        for (int step = 1; step <= 60; ++step) {
            wall.verticalScrollBar()->setValue(step * stepPoints);
            QElapsedTimer timer;
            timer.start();
            const double cpuStart = threadMilliseconds();
            const auto switchesBefore = threadSwitches();
            wall.viewport()->render(&frame);
            paints.push_back(static_cast<double>(timer.nsecsElapsed()) / 1e6);
            paintsCPU.push_back(threadMilliseconds() - cpuStart);
            const auto switchesAfter = threadSwitches();
            blocked += switchesAfter.first - switchesBefore.first;
            preempted += switchesAfter.second - switchesBefore.second;
            paintsBlocked += switchesAfter.first > switchesBefore.first;
            timer.restart();
            wall.viewport()->repaint();
            screens.push_back(static_cast<double>(timer.nsecsElapsed()) / 1e6);
            QApplication::processEvents();  // decoded covers and card art arrive between frames
        }
        residentScrolled = residentMiB();
        entries = static_cast<long>(ArtworkCache::shared().lru().count());
        cost = ArtworkCache::shared().lru().totalCost();
    }
    std::sort(paints.begin(), paints.end());
    std::sort(screens.begin(), screens.end());
    std::sort(paintsCPU.begin(), paintsCPU.end());
    state.counters["paint_cpu_p50_ms"] = paintsCPU[paintsCPU.size() / 2];
    state.counters["paint_cpu_p95_ms"] = paintsCPU[static_cast<std::size_t>(paintsCPU.size() * 0.95)];
    state.counters["paint_p50_ms"] = paints[paints.size() / 2];
    state.counters["paint_p95_ms"] = paints[static_cast<std::size_t>(paints.size() * 0.95)];
    state.counters["paint_max_ms"] = paints.back();
    state.counters["onscreen_p50_ms"] = screens[screens.size() / 2];
    state.counters["onscreen_p95_ms"] = screens[static_cast<std::size_t>(screens.size() * 0.95)];
    // Where the clock time beyond the CPU time goes: waits of the painting thread, and pre-emptions.
    state.counters["paint_blocked_switches"] = static_cast<double>(blocked);
    state.counters["paints_that_blocked"] = static_cast<double>(paintsBlocked);
    state.counters["paint_preemptions"] = static_cast<double>(preempted);
    state.counters["cache_entries"] = static_cast<double>(entries);
    state.counters["cache_MiB"] = static_cast<double>(cost) / (1024.0 * 1024.0);
    // The resident size at each step: before the library, with it loaded, the wall shown and packed,
    // and after the scroll.
    state.counters["rss_start_MiB"] = residentAtStart;
    state.counters["rss_library_MiB"] = residentLibrary;
    state.counters["rss_wall_shown_MiB"] = residentShown;
    state.counters["rss_scrolled_MiB"] = residentScrolled;
    state.counters["ui_thread_decodes"] = static_cast<double>(ArtworkCache::decodesRefusedOnUIThread());
}
BENCHMARK(ScrollTheWallOfTenThousand)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

namespace {
// What these figures are measured against.
const bool bareSide = vantle::bench::describeBareSide(
    "beside each round for the cover packing (a fixed-height greedy fill) and the list recompute (a copy and stable sort); the wall's scroll has none: each paint is read against one frame at 60 per second (16.7 ms).");
}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    ArtworkCache::markUIThread(std::this_thread::get_id());
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
