// The application with a big library: libraries of 50, 5,000, 20,000 and 50,000 games (one
// handheld, six systems, every game with its own cover file, a third of them played) made through
// the store, each opened by the application as it is built (VantleApplication, its real window)
// and browsed as a person does. Printed for each size, in milliseconds unless named otherwise:
//   start_to_library_painted     from the application's making to its window painted on screen
//                                with the library read (the application's own "complete" line)
//   start_to_library_read        from the same moment to the library read
//   all_games_click_to_wall      a click on "All Games" in the sidebar to the cover wall painted
//                                on screen with every game counted
//   covers_scroll_frame_median / _max
//                                a page of the wall scrolled in ten steps, one frame each: from the
//                                scroll to the frame painted on screen
//   covers_to_list / list_to_covers
//                                a click on the toolbar's List (Covers) to that view painted
//   list_scroll_frame_median / _max   the same page of scrolling in the list
//   sort_to_last_played / sort_to_title
//                                a choice in the sort menu to the list painted in the new order
//   search_key1 … search_key5    one key typed in the search field (c, r, o, w, n) to the list
//                                redrawn with its matches (the search's own pause included)
//   search_keyN_after_pause_ms   the same key from the end of the search's pause (the window
//                                taking the text) to the list redrawn: the window's own work
//   rss_after_browsing_mib       the resident size once all of the above is done
//   rss_peak_mib                 the largest resident size of the run
//   cpu_ms                       the CPU time of every thread of the application's run
// "Painted on screen": the paint of the view that shows the change, once the window's frame with it
// has been handed to the X server (the event loop's next turn after that paint). This program's
// main thread is the window's: between a person's actions it sleeps in the event loop (no polling),
// so it takes no CPU from what it times.
//
// Each size runs in a process of its own (a fresh copy of its library each round), so that one
// size's memory and caches do not reach the next; the rounds of a size alternate with those of
// the other build when one is named, and each figure is the median of the rounds (lowest–highest).
//   big_library_bench [--sizes 50,5000] [--rounds N] [--before OTHER_BUILD/bench/big_library_bench]
// With --before, that build's program (the same benchmark built from another revision) runs each
// round in turn with this one, on a library it made itself, and the two are printed side by side.
// BIG_LIBRARY_BENCH_STEPS=1 names each step on standard error as it begins.
// Needs an X display (scripts/bench runs it under Xvfb) and the simulated handheld's adb built
// beside it (no handheld is plugged in). The covers are made once and kept in
// $TMPDIR/vantle-big-library-art (or VANTLE_BIG_LIBRARY_ART).

#include <QAbstractItemModel>
#include <QAction>
#include <QApplication>
#include <QColor>
#include <QImage>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QRegularExpression>
#include <QScrollBar>
#include <QTest>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QTreeView>

#include <fcntl.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "App/LibraryPaintedReport.hpp"
#include "App/MainWindow.hpp"
#include "App/SessionBus.hpp"
#include "App/VantleApplication.hpp"
#include "BenchFigures.hpp"
#include "EventWait.hpp"
#include "Library/CoverWall.hpp"
#include "Library/GameTable.hpp"
#include "Library/GamesPage.hpp"
#include "Library/LibrarySidebar.hpp"
#include "Library/LibraryView.hpp"
#include "Library/LibraryWindowModel.hpp"
#include "SideBySide.hpp"
#include "VantleStore/SQLiteConnection.hpp"
#include "VantleStore/VantleDatabase.hpp"
#include "VantleSupport/Clock.hpp"
#include "VantleSupport/Log.hpp"

extern char** environ;

using namespace vantle;
namespace fs = std::filesystem;
using SteadyClock = std::chrono::steady_clock;

namespace {

using bench::ms;

constexpr int mostGames = 50000;
const std::vector<int> usualSizes = {50, 5000, 20000, 50000};
// The search typed, one key at a time: each key finds fewer games than the one before.
constexpr const char* searchKeys = "crown";
// The figures in the order printed.
const std::vector<std::string> figureNames = {
    "start_to_library_painted_ms", "start_to_library_read_ms", "all_games_click_to_wall_ms",
    "covers_scroll_frame_median_ms", "covers_scroll_frame_max_ms", "covers_to_list_ms",
    "list_scroll_frame_median_ms", "list_scroll_frame_max_ms", "sort_to_last_played_ms", "sort_to_title_ms",
    "search_key1_ms", "search_key2_ms", "search_key3_ms", "search_key4_ms", "search_key5_ms",
    "search_key1_after_pause_ms", "search_key2_after_pause_ms", "search_key3_after_pause_ms",
    "search_key4_after_pause_ms", "search_key5_after_pause_ms",
    "list_to_covers_ms", "rss_after_browsing_mib", "rss_peak_mib", "cpu_ms"};

// MARK: The library

// The words of the games' names: the search's keys find fewer games each ("c" every word with a c,
// "cr" Crystal, Cross, Crowd and Crown, "cro" Cross, Crowd and Crown, "crow" Crowd and Crown, "crown"
// Crown), and every word is used in a library of 50.
constexpr const char* firstWords[] = {"Crystal", "Cross", "Crowd", "Crown", "Castle", "River", "Star", "Moss",
                                      "Pixel", "Harbor", "Knight", "Orbit", "Drift", "Lantern", "Comet", "Dragon"};
constexpr const char* secondWords[] = {"Quest", "Runner", "Tales", "Legend", "Rally", "Saga", "Story", "Heroes"};
constexpr GameSystem systems[] = {GameSystem::gb, GameSystem::gba, GameSystem::nes, GameSystem::snes, GameSystem::genesis,
                                  GameSystem::ps1};

fs::path artFolder() {
    if (const char* chosen = ::getenv("VANTLE_BIG_LIBRARY_ART"); chosen && *chosen) return chosen;
    return fs::temp_directory_path() / "vantle-big-library-art";
}

fs::path coverPath(const fs::path& folder, int j) { return folder / (std::to_string(j) + (j % 2 ? ".jpg" : ".png")); }

// A cover for each of the most games, made once: a picture of a cover's usual proportions.
bool makeCovers(const fs::path& folder) {
    const fs::path done = folder / "complete";
    if (fs::exists(done)) return true;
    fs::create_directories(folder);
    std::fprintf(stderr, "making %d covers in %s (once)\n", mostGames, folder.c_str());
    const unsigned threads = std::max(1u, std::min(4u, std::thread::hardware_concurrency()));
    std::vector<std::thread> workers;
    std::atomic<bool> failed{false};
    for (unsigned t = 0; t < threads; ++t) {
        workers.emplace_back([&, t] {
            for (int j = static_cast<int>(t); j < mostGames; j += static_cast<int>(threads)) {
                const int h = 200, w = static_cast<int>(h * (0.6 + (j % 10) * 0.09));
                QImage image(w, h, QImage::Format_RGB32);
                image.fill(QColor::fromHsv((j * 37) % 360, 150, 210));
                QPainter painter(&image);
                painter.fillRect(w / 8, h / 6, w * 3 / 4, h / 3, QColor::fromHsv((j * 53) % 360, 200, 120));
                painter.fillRect(w / 4, h * 2 / 3, w / 2, h / 8, QColor::fromHsv((j * 11) % 360, 60, 250));
                painter.end();
                if (!image.save(QString::fromStdString(coverPath(folder, j).string()), nullptr, 85)) failed = true;
            }
        });
    }
    for (auto& worker : workers) worker.join();
    if (failed) return false;
    std::ofstream(done) << "made\n";
    return true;
}

// A library of `count` games in `folder` (vantle.sqlite), made through the store as a sync makes
// one: one handheld, the games (a third of them played) in one batch; then every game's cover
// written in one transaction of the store's connection (the store's own call writes one a
// transaction, which on a library of 50,000 takes many minutes).
bool makeLibrary(const fs::path& folder, int count, const fs::path& covers) {
    fs::create_directories(folder);
    const auto begin = SteadyClock::now();
    std::vector<Game> stored;
    {
        VantleDatabase database(folder / "vantle.sqlite");
        const Device device = database.upsertDevice(Device{.serial = "RP5SIM0001", .displayName = "Retroid Pocket 5"});
        std::vector<Game> fresh;
        fresh.reserve(static_cast<std::size_t>(count));
        for (int j = 0; j < count; ++j) {
            Game game;
            game.deviceID = *device.id;
            game.system = systems[j % std::size(systems)];
            game.displayName = std::string(firstWords[j % std::size(firstWords)]) + " " +
                               secondWords[(j / std::size(firstWords)) % std::size(secondWords)] + " " + std::to_string(j);
            game.romPathOrURI = "/storage/emulated/0/ROMs/" + std::to_string(static_cast<int>(game.system)) + "/" +
                                game.displayName + ".bin";
            if (j % 3 == 0) {
                game.lastPlayedAt = fromSeconds(1'700'000'000 + (j * 7919) % 1'000'000);
                game.status = j % 2 ? GameStatus::active : GameStatus::finished;
                game.totalPlaySeconds = 60 + j % 5000;
            }
            fresh.push_back(std::move(game));
        }
        stored = database.upsertGames(fresh);
        if (stored.size() != fresh.size()) return false;
    }
    auto connection = sql::SQLiteConnection::open(folder / "vantle.sqlite");
    connection->write([&](sql::Database& db) {
        auto update = db.prepare("UPDATE games SET artwork_path = ?, artwork_source = 'local' WHERE id = ?");
        for (std::size_t k = 0; k < stored.size(); ++k) {
            update->reset();
            update->bind(1, sql::Value(coverPath(covers, static_cast<int>(k)).string()));
            update->bind(2, sql::Value(*stored[k].id));
            update->run();
        }
    });
    std::fprintf(stderr, "library of %d games made in %.1f s\n", count,
                 std::chrono::duration<double>(SteadyClock::now() - begin).count());
    return true;
}

// MARK: Browsing (a process of its own, one size)

double residentMiB(const char* field) {
    std::ifstream in("/proc/self/status");
    std::string line;
    const std::string key = std::string(field) + ":";
    while (std::getline(in, line)) {
        if (line.rfind(key, 0) == 0) return std::stod(line.substr(key.size())) / 1024.0;
    }
    return 0;
}

double processCpuMs() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return (static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
}

// Watches paints: once armed on a widget with what its paint must show, the first paint of that
// widget that begins while it holds is the one looked for; its moment is the event loop's next
// turn, when the window's frame with that paint has gone to the X server.
class PaintProbe final : public QObject {
public:
    void arm(QWidget* widget, std::function<bool()> shows) {
        disarm();
        widget_ = widget;
        shows_ = std::move(shows);
        shown.reset();
        noted_ = false;
        widget_->installEventFilter(this);
    }
    void disarm() {
        if (widget_) widget_->removeEventFilter(this);
        widget_ = nullptr;
        shows_ = {};
    }
    std::optional<SteadyClock::time_point> shown;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched != widget_ || event->type() != QEvent::Paint || noted_ || !shows_ || !shows_()) return false;
        noted_ = true;
        QTimer::singleShot(0, this, [this] { shown = SteadyClock::now(); });
        return false;
    }

private:
    QWidget* widget_ = nullptr;
    std::function<bool()> shows_;
    bool noted_ = false;
};

// Runs `then` once, on the event loop's turn after `widget` has shown.
class OnShow final : public QObject {
public:
    OnShow(QWidget* widget, std::function<void()> then) : widget_(widget), then_(std::move(then)) {
        widget_->installEventFilter(this);
    }
    ~OnShow() override { widget_->removeEventFilter(this); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == widget_ && event->type() == QEvent::Show && then_) {
            QTimer::singleShot(0, this, [this] {
                if (auto then = std::exchange(then_, {})) then();
            });
        }
        return false;
    }

private:
    QWidget* widget_;
    std::function<void()> then_;
};

// The figures of the run so far, by name.
std::map<std::string, double>& figuresSoFar() {
    static std::map<std::string, double> figures;
    return figures;
}

// The figures on standard output, one "name value" a line.
void printFigures() {
    for (const auto& [figure, value] : figuresSoFar()) std::printf("%s %.3f\n", figure.c_str(), value);
    std::fflush(stdout);
}

// What went wrong in a run, said on standard error and as the process's status; the figures
// measured before it are printed still.
[[noreturn]] void giveUp(const std::string& why) {
    printFigures();
    std::fprintf(stderr, "big_library_bench: %s\n", why.c_str());
    std::fflush(stderr);
    std::_Exit(2);
}

class Browse {
public:
    explicit Browse(int games) : games_(games) {}

    void run() {
        std::optional<SteadyClock::time_point> read, complete;
        setLogSink([&](std::string_view line) {
            if (!read && line.find(app::LibraryPaintedReport::readLine) != std::string_view::npos) read = SteadyClock::now();
            if (!complete && line.find(app::LibraryPaintedReport::completeLine) != std::string_view::npos) {
                complete = SteadyClock::now();
                bench::wakeMainLoop();
            }
        });
        const auto begin = SteadyClock::now();
        application_.emplace();
        application_->start();
        if (!bench::waitUntil([&] { return complete.has_value(); }, std::chrono::minutes(5)))
            giveUp("the window never said the library was painted");
        figures_["start_to_library_painted_ms"] = ms(begin, *complete);
        if (read) figures_["start_to_library_read_ms"] = ms(begin, *read);
        setLogSink([](std::string_view) {});

        window_ = application_->mainWindow();
        view_ = window_->libraryView();
        page_ = view_->gamesPage();
        toolbar_ = window_->findChild<QToolBar*>(QStringLiteral("libraryToolbar"));
        if (!toolbar_) giveUp("the window has no toolbar");

        step("All Games");
        allGames();
        step("a page of covers");
        scrollAPage(page_->wall(), "covers");
        step("covers to list");
        style("styleList", page_->table(), "covers_to_list_ms");
        step("a page of the list");
        scrollAPage(page_->table(), "list");
        step("the sorts");
        sortBy("Last played", "sort_to_last_played_ms");
        sortBy("Title", "sort_to_title_ms");
        step("the search");
        search();
        step("list to covers");
        style("styleCovers", page_->wall(), "list_to_covers_ms");
        figures_["rss_after_browsing_mib"] = residentMiB("VmRSS");
        figures_["rss_peak_mib"] = residentMiB("VmHWM");
        figures_["cpu_ms"] = processCpuMs();
    }

private:
    static void step(const char* what) {
        if (::getenv("BIG_LIBRARY_BENCH_STEPS")) std::fprintf(stderr, "step: %s\n", what);
    }

    // The games the status line counts.
    long long counted() const {
        QString text = view_->statusCountText();
        text.remove(QRegularExpression(QStringLiteral("[^0-9]")));
        return text.toLongLong();
    }

    // Waits for the armed paint; its milliseconds from `begin`.
    double painted(SteadyClock::time_point begin, const char* what) {
        if (!bench::waitUntil([&] { return probe_.shown.has_value(); }, std::chrono::minutes(5)))
            giveUp(std::string("no paint of ") + what + " within five minutes");
        probe_.disarm();
        return ms(begin, *probe_.shown);
    }

    QWidget* toolbarButton(const char* action) {
        QAction* found = window_->action(QString::fromLatin1(action));
        QWidget* button = found ? toolbar_->widgetForAction(found) : nullptr;
        if (!button) giveUp(std::string("no toolbar button for ") + action);
        return button;
    }

    void allGames() {
        auto* sidebar = view_->sidebar();
        const auto found = sidebar->model()->match(sidebar->model()->index(0, 0), Qt::DisplayRole, QStringLiteral("All Games"),
                                                   1, Qt::MatchExactly | Qt::MatchRecursive);
        if (found.isEmpty()) giveUp("no All Games in the sidebar");
        sidebar->scrollTo(found.front());
        const QPoint at = sidebar->visualRect(found.front()).center();
        auto* wall = page_->wall();
        probe_.arm(wall->viewport(), [this, wall] { return wall->isVisible() && counted() == games_; });
        const auto begin = SteadyClock::now();
        QTest::mouseClick(sidebar->viewport(), Qt::LeftButton, {}, at);
        figures_["all_games_click_to_wall_ms"] = painted(begin, "the cover wall");
        settle();
    }

    // A click on the toolbar's style button to `view` painted with every game.
    void style(const char* action, QAbstractScrollArea* view, const char* figure) {
        QWidget* button = toolbarButton(action);
        probe_.arm(view->viewport(), [this, view] { return view->isVisible() && counted() == games_; });
        const auto begin = SteadyClock::now();
        QTest::mouseClick(button, Qt::LeftButton);
        figures_[figure] = painted(begin, figure);
        settle();
    }

    // A page of the view scrolled in ten steps, each waited for until painted on screen, at most one
    // a display frame (16 ms) as a wheel or a trackpad gives them.
    void scrollAPage(QAbstractScrollArea* view, const std::string& name) {
        QScrollBar* bar = view->verticalScrollBar();
        const int step = std::max(1, view->viewport()->height() / 10);
        std::vector<double> frames;
        for (int i = 0; i < 10; ++i) {
            const int target = std::min(bar->maximum(), bar->value() + step);
            if (target == bar->value()) break;  // a library shorter than a page and a bit
            probe_.arm(view->viewport(), [] { return true; });
            const auto begin = SteadyClock::now();
            bar->setValue(target);
            frames.push_back(painted(begin, "a scrolled frame"));
            bench::waitFor(std::chrono::milliseconds(16));
        }
        if (frames.empty()) return;
        std::sort(frames.begin(), frames.end());
        figures_[name + "_scroll_frame_median_ms"] = bench::median(frames);
        figures_[name + "_scroll_frame_max_ms"] = frames.back();
        bar->setValue(0);
        settle();
    }

    // The list's first row as it shows.
    QString firstRow() const {
        QAbstractItemModel* model = page_->table()->model();
        if (!model || model->rowCount() == 0) return {};
        QString row;
        for (int c = 0; c < model->columnCount(); ++c) row += model->index(0, c).data().toString() + '\t';
        return row;
    }

    // The sort menu opened with a click and `choice` clicked in it, to the list painted in its order.
    void sortBy(const char* choice, const char* figure) {
        auto* button = window_->findChild<QToolButton*>(QStringLiteral("sortMenu"));
        if (!button || !button->menu()) giveUp("no sort menu");
        QAction* item = nullptr;
        for (QAction* candidate : button->menu()->actions()) {
            if (candidate->text() == QString::fromLatin1(choice)) item = candidate;
        }
        if (!item) giveUp(std::string("no sort by ") + choice);
        const QString before = firstRow();
        auto* table = page_->table();
        probe_.arm(table->viewport(), [this, before] { return firstRow() != before; });
        // The menu runs a loop of its own while open: the choice is clicked from inside it, on
        // the loop's turn after the menu has shown.
        SteadyClock::time_point begin{};
        QMenu* menu = button->menu();
        OnShow chooser(menu, [&] {
            begin = SteadyClock::now();
            QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(item).center());
        });
        QTest::mouseClick(button, Qt::LeftButton);
        if (begin == SteadyClock::time_point{}) giveUp(std::string("the sort menu did not open for ") + choice);
        figures_[figure] = painted(begin, figure);
        settle();
    }

    // Calls `then` when the window takes the search's text, its pause over. An older application,
    // benched beside this one, may not say so: there is no connection then, and its figures lack
    // the time after the pause.
    template <typename Model>
    QMetaObject::Connection whenSearchApplied(Model& model, std::function<void()> then) {
        if constexpr (requires { &Model::appliedSearchChanged; }) {
            return QObject::connect(&model, &Model::appliedSearchChanged, &probe_, std::move(then));
        } else {
            return {};
        }
    }

    void search() {
        QWidget* button = toolbarButton("searchButton");
        QLineEdit* field = window_->searchField();
        QTest::mouseClick(button, Qt::LeftButton);
        if (!bench::waitUntil([&] { return field->isVisible(); }, std::chrono::seconds(30)))
            giveUp("the search field did not open");
        settle();
        auto* table = page_->table();
        // The moment the search's pause ends and the window takes the text.
        std::optional<SteadyClock::time_point> applied;
        const auto taking = whenSearchApplied(view_->model(), [&applied] { applied = SteadyClock::now(); });
        for (int k = 0; searchKeys[k]; ++k) {
            const long long before = counted();
            probe_.arm(table->viewport(), [this, before, table] { return table->isVisible() && counted() != before; });
            applied.reset();
            const auto begin = SteadyClock::now();
            QTest::keyClick(field, searchKeys[k]);
            const std::string key = "search_key" + std::to_string(k + 1);
            figures_[key + "_ms"] = painted(begin, "the searched list");
            if (taking) {
                if (!applied) giveUp("the searched list was painted before the search's pause ended");
                figures_[key + "_after_pause_ms"] = ms(*applied, *probe_.shown);
            }
            settle();
        }
        QObject::disconnect(taking);
        // The search's text is taken away (all of it selected, then Backspace) and the whole list
        // comes back.
        probe_.arm(table->viewport(), [this] { return counted() == games_; });
        QTest::keyClick(field, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(field, Qt::Key_Backspace);
        painted(SteadyClock::now(), "the list after the search");
        settle();
    }

    // A person's pause between two actions: what the last one started in the background ends.
    static void settle() { bench::waitFor(std::chrono::milliseconds(300)); }

    const long long games_;
    std::optional<app::VantleApplication> application_;
    app::MainWindow* window_ = nullptr;
    app::LibraryView* view_ = nullptr;
    app::GamesPage* page_ = nullptr;
    QToolBar* toolbar_ = nullptr;
    PaintProbe probe_;
    std::map<std::string, double>& figures_ = figuresSoFar();
};

// The browsing process: the application on a copy of a library, its figures on standard output,
// one "name value" a line.
int browse(const fs::path& home, int games) {
    const std::string root = home.string();
    ::setenv("HOME", root.c_str(), 1);
    ::setenv("VANTLE_DATA_DIR", (root + "/data").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (root + "/config").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (root + "/share").c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (root + "/cache").c_str(), 1);
    ::setenv("VANTLE_SIM_HOME", (root + "/sim").c_str(), 1);
    fs::create_directories(home / "sim");
    ::setenv("VANTLE_ADB_PATH", VANTLE_BINARY_DIR "/handheld-sim/bin/adb", 1);
    ::setenv("VANTLE_ARTWORK_NETWORK", "0", 1);
    ::setenv("SDL_AUDIODRIVER", "dummy", 0);
    // As the application's main does, before the first thread.
    app::settleSessionBusAddress();
    int argc = 1;
    char name[] = "big_library_bench";
    char* argv[] = {name, nullptr};
    QApplication application(argc, argv);
    Browse browsing(games);
    browsing.run();
    printFigures();
    // The application's teardown is not measured: the process ends here.
    std::_Exit(0);
}

// MARK: The rounds (the first process)

struct Program {
    std::string label;  // "this" or "before"
    std::string path;
    fs::path libraries;  // its own libraries, one folder per size
};

// Runs `path` with `arguments`; its standard output, and whether it ended well.
std::pair<std::string, bool> runProgram(const std::string& path, const std::vector<std::string>& arguments) {
    std::vector<std::string> words{path};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (auto& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return {"", false};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    pid_t pid = 0;
    const int failed = posix_spawn(&pid, path.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    if (failed != 0) {
        ::close(out[0]);
        std::fprintf(stderr, "cannot start %s: %s\n", path.c_str(), std::strerror(failed));
        return {"", false};
    }
    std::string text;
    char buffer[4096];
    ssize_t n = 0;
    while ((n = ::read(out[0], buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<std::size_t>(n));
    ::close(out[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return {text, WIFEXITED(status) && WEXITSTATUS(status) == 0};
}

std::map<std::string, double> parseFigures(const std::string& text) {
    std::map<std::string, double> figures;
    std::istringstream lines(text);
    std::string name;
    double value = 0;
    while (lines >> name >> value) figures[name] = value;
    return figures;
}

std::string cell(const std::vector<double>& values) {
    if (values.empty()) return "—";
    std::vector<double> sorted = values;
    std::sort(sorted.begin(), sorted.end());
    char text[64];
    if (sorted.size() == 1) {
        std::snprintf(text, sizeof text, "%.1f", sorted.front());
    } else {
        std::snprintf(text, sizeof text, "%.1f (%.1f–%.1f)", bench::median(sorted), sorted.front(), sorted.back());
    }
    return text;
}

std::vector<int> sizesFrom(const std::string& text) {
    std::vector<int> sizes;
    std::stringstream list(text);
    std::string item;
    while (std::getline(list, item, ',')) {
        const int n = std::atoi(item.c_str());
        if (n > 0 && n <= mostGames) sizes.push_back(n);
    }
    return sizes;
}

int rounds(int argc, char** argv) {
    std::vector<int> sizes = usualSizes;
    int roundCount = bench::rounds(3);
    std::string before;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        const bool hasValue = i + 1 < argc;
        if (argument == "--sizes" && hasValue) sizes = sizesFrom(argv[++i]);
        else if (argument == "--rounds" && hasValue) roundCount = std::max(1, std::atoi(argv[++i]));
        else if (argument == "--before" && hasValue) before = argv[++i];
        else {
            std::fprintf(stderr,
                         "usage: big_library_bench [--sizes 50,5000,20000,50000] [--rounds N] [--before OTHER_BUILD_PROGRAM]\n");
            return 1;
        }
    }
    if (sizes.empty()) {
        std::fprintf(stderr, "no library size between 1 and %d given\n", mostGames);
        return 1;
    }
    if (!::getenv("DISPLAY") && !::getenv("WAYLAND_DISPLAY")) {
        std::fprintf(stderr, "needs a display (scripts/bench runs it under Xvfb)\n");
        return 1;
    }
    if (!fs::exists(VANTLE_BINARY_DIR "/handheld-sim/bin/adb")) {
        std::fprintf(stderr, "the simulated handheld's adb is not built in this tree\n");
        return 1;
    }
    std::string pattern = (fs::temp_directory_path() / "vantle-big-library-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) {
        std::fprintf(stderr, "no temporary folder\n");
        return 1;
    }
    const fs::path work = pattern;
    const fs::path covers = artFolder();
    {
        int argc0 = 1;
        char name[] = "big_library_bench";
        char* argv0[] = {name, nullptr};
        QCoreApplication images(argc0, argv0);  // the image writers
        if (!makeCovers(covers)) {
            std::fprintf(stderr, "cannot write the covers in %s\n", covers.c_str());
            return 1;
        }
    }
    std::vector<Program> programs{{"this", fs::canonical("/proc/self/exe").string(), work / "this"}};
    if (!before.empty()) programs.push_back({"before", fs::absolute(before).string(), work / "before"});
    // Each program makes its libraries with its own store.
    for (const auto& program : programs) {
        for (int size : sizes) {
            const auto [out, ok] = runProgram(program.path, {"--make", (program.libraries / std::to_string(size)).string(),
                                                              std::to_string(size), covers.string()});
            if (!ok) {
                std::fprintf(stderr, "%s could not make a library of %d games\n", program.path.c_str(), size);
                return 1;
            }
        }
    }
    // figures[size][program][name] = the rounds' values
    std::map<int, std::vector<std::map<std::string, std::vector<double>>>> figures;
    bool failed = false;
    for (int size : sizes) {
        auto& bySize = figures[size];
        bySize.resize(programs.size());
        for (int round = 0; round < roundCount; ++round) {
            for (std::size_t k = 0; k < programs.size(); ++k) {
                const std::size_t which = (k + static_cast<std::size_t>(round)) % programs.size();
                const auto& program = programs[which];
                const fs::path home = work / ("run-" + program.label);
                std::error_code ignored;
                fs::remove_all(home, ignored);
                fs::create_directories(home / "data");
                fs::copy_file(program.libraries / std::to_string(size) / "vantle.sqlite", home / "data" / "vantle.sqlite");
                std::fprintf(stderr, "%d games, round %d, %s build\n", size, round + 1, program.label.c_str());
                const auto [out, ok] = runProgram(program.path, {"--browse", home.string(), std::to_string(size)});
                if (!ok) {
                    std::fprintf(stderr, "the %s build's run on %d games failed (its figures until then are kept)\n",
                                 program.label.c_str(), size);
                    failed = true;
                }
                for (const auto& [name, value] : parseFigures(out)) bySize[which][name].push_back(value);
                fs::remove_all(home, ignored);
            }
        }
    }
    std::error_code ignored;
    fs::remove_all(work, ignored);

    // The table: one line per figure and size, each build's median (lowest–highest) of its rounds.
    std::printf("\n%d round(s) each; milliseconds unless the name says otherwise; median (lowest–highest)\n", roundCount);
    for (const auto& program : programs) std::printf("%s: %s\n", program.label.c_str(), program.path.c_str());
    std::printf("%-32s %8s", "figure", "games");
    for (const auto& program : programs) std::printf("  %-26s", program.label.c_str());
    if (programs.size() == 2) std::printf("  %s", "this/before");
    std::printf("\n");
    for (const auto& name : figureNames) {
        for (int size : sizes) {
            std::printf("%-32s %8d", name.c_str(), size);
            std::vector<double> medians;
            for (std::size_t k = 0; k < programs.size(); ++k) {
                const auto& values = figures[size][k][name];
                std::printf("  %-26s", cell(values).c_str());
                medians.push_back(values.empty() ? 0 : bench::median(values));
            }
            if (programs.size() == 2 && medians[1] > 0 && medians[0] > 0) std::printf("  %.2f", medians[0] / medians[1]);
            std::printf("\n");
        }
    }
    return failed ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 5 && std::string(argv[1]) == "--make") {
        return makeLibrary(argv[2], std::atoi(argv[3]), argv[4]) ? 0 : 1;
    }
    if (argc == 4 && std::string(argv[1]) == "--browse") return browse(argv[2], std::atoi(argv[3]));
    return rounds(argc, argv);
}
