// Start-up to the first mapped window, measured from outside as a person sees it: the time from the
// start of the program to the X server mapping its first top-level window, next to a Qt Widgets
// hello world (startup_hello) started the same way. Each run is a new process; the benchmark
// watches the root window for the map and reads the process's CPU time and resident size at that
// moment from /proc, then ends it.
//   first_start 1: a first start (no data folder, no settings: the database is made and seeded);
//   first_start 0: a later start on the data the previous run left.
// And the time to the complete window (BM_StartupToCompleteWindow): until the program logs that
// its window, exposed on screen, has painted the library it read ("the library window is
// complete"), beside the hello world's map; and, as its own figure (read_ms), until it logs that
// the library is read, which is what a build before these two lines called complete.
// And the program at rest, beside the hello world at rest: how often its threads wake and how much
// CPU it takes per second (BM_IdleWakeups).
// VANTLE_STARTUP_BEFORE=<another build's vantle> runs that program too in every start-up round, in
// turn with the others, and reports it as before_*: a change measured against the build before it
// in one run.
// Needs an X display (scripts/bench runs it under Xvfb) and the application built beside it.

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "SideBySide.hpp"
#include "BenchFigures.hpp"

extern char** environ;

namespace fs = std::filesystem;
using SteadyClock = std::chrono::steady_clock;

namespace {

struct AtMap {
    double seconds = 0;    // start to map
    double cpuSeconds = 0;  // user + system time of the process by then
    double residentMiB = 0;
    double libraries = 0;  // shared libraries mapped by then
};

// The process's user and system time, in seconds.
double cpuSecondsOf(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto close = text.rfind(')');
    if (close == std::string::npos) return 0;
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    unsigned long long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i) {
        if (i == 14) utime = std::stoull(field);
        if (i == 15) stime = std::stoull(field);
    }
    return static_cast<double>(utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// The shared libraries the process has mapped (each file once).
double librariesOf(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/maps");
    std::string line;
    std::set<std::string> files;
    while (std::getline(in, line)) {
        const auto slash = line.find('/');
        if (slash != std::string::npos && line.find(".so", slash) != std::string::npos) files.insert(line.substr(slash));
    }
    return static_cast<double>(files.size());
}

double residentMiBOf(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("VmRSS:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
    }
    return 0;
}

// The X connection that watches for top-level maps.
class MapWatcher {
public:
    MapWatcher() {
        connection_ = xcb_connect(nullptr, nullptr);
        if (xcb_connection_has_error(connection_)) return;
        root_ = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data->root;
        const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
        xcb_change_window_attributes(connection_, root_, XCB_CW_EVENT_MASK, &mask);
        const char* name = "_NET_WM_PID";
        auto* reply = xcb_intern_atom_reply(connection_, xcb_intern_atom(connection_, 0, std::strlen(name), name), nullptr);
        if (reply) {
            pidAtom_ = reply->atom;
            std::free(reply);
        }
        xcb_flush(connection_);
        ready_ = true;
    }
    ~MapWatcher() {
        if (connection_) xcb_disconnect(connection_);
    }
    bool ready() const { return ready_; }

    // Waits for a top-level window of `pid` to be mapped; false when the process ends first or
    // after a minute.
    bool waitForMap(pid_t pid) {
        const auto deadline = SteadyClock::now() + std::chrono::seconds(60);
        while (SteadyClock::now() < deadline) {
            xcb_generic_event_t* event = xcb_poll_for_event(connection_);
            if (!event) {
                if (::waitpid(pid, nullptr, WNOHANG) == pid) return false;
                ::usleep(200);
                continue;
            }
            bool mapped = false;
            if ((event->response_type & 0x7f) == XCB_MAP_NOTIFY) {
                const auto* map = reinterpret_cast<xcb_map_notify_event_t*>(event);
                mapped = !map->override_redirect && windowPid(map->window) == pid;
            }
            std::free(event);
            if (mapped) return true;
        }
        return false;
    }

private:
    pid_t windowPid(xcb_window_t window) {
        auto* reply = xcb_get_property_reply(
            connection_, xcb_get_property(connection_, 0, window, pidAtom_, XCB_ATOM_CARDINAL, 0, 1), nullptr);
        pid_t pid = -1;
        if (reply && xcb_get_property_value_length(reply) == 4) pid = *static_cast<const pid_t*>(xcb_get_property_value(reply));
        std::free(reply);
        return pid;
    }

    xcb_connection_t* connection_ = nullptr;
    xcb_window_t root_ = 0;
    xcb_atom_t pidAtom_ = XCB_ATOM_NONE;
    bool ready_ = false;
};

// Starts the program with the extra environment; the pid, or -1 (the benchmark then fails with it).
// With `errorPipe`, the program's standard error goes to a pipe whose reading end is put there.
pid_t spawnProgram(const std::string& program, const std::vector<std::string>& environment, benchmark::State& state,
                   int* errorPipe = nullptr) {
    std::vector<std::string> variables = environment;
    for (char** variable = environ; *variable; ++variable) variables.emplace_back(*variable);
    std::vector<char*> envp;
    for (auto& variable : variables) envp.push_back(variable.data());
    envp.push_back(nullptr);
    std::string name = program;
    char* argv[] = {name.data(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    int pipeEnds[2] = {-1, -1};
    if (errorPipe && ::pipe2(pipeEnds, O_CLOEXEC) == 0) {
        posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], 2);
    } else {
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    }
    pid_t pid = 0;
    const int failed = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (pipeEnds[1] >= 0) ::close(pipeEnds[1]);
    if (errorPipe) *errorPipe = pipeEnds[0];
    if (failed != 0) {
        state.SkipWithError(("cannot start " + program).c_str());
        return -1;
    }
    return pid;
}

// Ends the program: asked first, then made to.
void endProgram(pid_t pid) {
    ::kill(pid, SIGTERM);
    for (int i = 0; i < 1000 && ::waitpid(pid, nullptr, WNOHANG) != pid; ++i) ::usleep(10000);
    if (::kill(pid, 0) == 0) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    }
}

// Starts the program with the extra environment, waits for its first mapped window, reads its
// figures and ends it.
AtMap runToMap(MapWatcher& watcher, const std::string& program, const std::vector<std::string>& environment,
               benchmark::State& state) {
    AtMap result;
    const auto begin = SteadyClock::now();
    const pid_t pid = spawnProgram(program, environment, state);
    if (pid < 0) return result;
    if (!watcher.waitForMap(pid)) {
        state.SkipWithError((program + " mapped no window").c_str());
    } else {
        result.seconds = std::chrono::duration<double>(SteadyClock::now() - begin).count();
        result.cpuSeconds = cpuSecondsOf(pid);
        result.residentMiB = residentMiBOf(pid);
        result.libraries = librariesOf(pid);
    }
    endProgram(pid);
    return result;
}

// The seconds from a start to its window painted with the library on screen, and to the library
// read (0 when the program never says so: a build before that line).
struct ToComplete {
    double seconds = 0;
    double readSeconds = 0;
};

// Starts the program, waits until its standard error says its window is complete, and ends it: the
// seconds from the start to that line (0, with the benchmark failed, when it never comes), and to
// the line that says the library is read, when that came first.
ToComplete runToComplete(const std::string& program, const std::vector<std::string>& environment,
                         benchmark::State& state) {
    constexpr std::string_view complete = "the library window is complete";
    constexpr std::string_view read = "the library is read";
    const auto begin = SteadyClock::now();
    int errors = -1;
    const pid_t pid = spawnProgram(program, environment, state, &errors);
    if (pid < 0) return {};
    ToComplete result;
    std::string text;
    const auto deadline = begin + std::chrono::seconds(60);
    while (errors >= 0 && SteadyClock::now() < deadline) {
        pollfd entry{errors, POLLIN, 0};
        if (::poll(&entry, 1, 100) <= 0) continue;
        char buffer[4096];
        const ssize_t n = ::read(errors, buffer, sizeof buffer);
        if (n <= 0) break;  // the program ended
        text.append(buffer, static_cast<std::size_t>(n));
        const double now = std::chrono::duration<double>(SteadyClock::now() - begin).count();
        if (result.readSeconds == 0 && text.find(read) != std::string::npos) result.readSeconds = now;
        if (text.find(complete) != std::string::npos) {
            result.seconds = now;
            break;
        }
    }
    if (errors >= 0) ::close(errors);
    if (result.seconds == 0) state.SkipWithError((program + " never said its window was complete").c_str());
    endProgram(pid);
    return result;
}

// The other build named by VANTLE_STARTUP_BEFORE, or none.
std::string beforeProgram() {
    const char* before = std::getenv("VANTLE_STARTUP_BEFORE");
    return before && *before ? before : "";
}

// The context switches of every thread of the process so far, voluntary (the thread slept and was
// woken: a timer, a poll's time-out, an event) and not (pre-empted); and those of its main thread.
struct Switches {
    double all = 0;
    double main = 0;
};

Switches switchesOf(pid_t pid) {
    Switches out;
    const fs::path tasks = "/proc/" + std::to_string(pid) + "/task";
    std::error_code error;
    for (const auto& task : fs::directory_iterator(tasks, error)) {
        std::ifstream in(task.path() / "status");
        std::string line;
        double count = 0;
        while (std::getline(in, line)) {
            if (line.rfind("voluntary_ctxt_switches:", 0) == 0) count += std::stod(line.substr(24));
            if (line.rfind("nonvoluntary_ctxt_switches:", 0) == 0) count += std::stod(line.substr(27));
        }
        out.all += count;
        if (task.path().filename() == std::to_string(pid)) out.main = count;
    }
    return out;
}

// The program left alone after its window is mapped and its start-up work is over: how often its
// threads wake, and its CPU time, per second.
struct AtRest {
    double wakeupsPerSecond = 0;
    double mainWakeupsPerSecond = 0;
    double cpuMsPerSecond = 0;
};

AtRest runAtRest(MapWatcher& watcher, const std::string& program, const std::vector<std::string>& environment,
                 benchmark::State& state) {
    constexpr auto settle = std::chrono::seconds(3);  // the start-up's checks and first discovery
    constexpr auto measured = std::chrono::seconds(4);
    AtRest result;
    const pid_t pid = spawnProgram(program, environment, state);
    if (pid < 0) return result;
    if (!watcher.waitForMap(pid)) {
        state.SkipWithError((program + " mapped no window").c_str());
        endProgram(pid);
        return result;
    }
    std::this_thread::sleep_for(settle);
    const Switches before = switchesOf(pid);
    const double cpuBefore = cpuSecondsOf(pid);
    const auto begin = SteadyClock::now();
    std::this_thread::sleep_for(measured);
    const Switches after = switchesOf(pid);
    const double cpuAfter = cpuSecondsOf(pid);
    const double seconds = std::chrono::duration<double>(SteadyClock::now() - begin).count();
    result.wakeupsPerSecond = (after.all - before.all) / seconds;
    result.mainWakeupsPerSecond = (after.main - before.main) / seconds;
    result.cpuMsPerSecond = 1000 * (cpuAfter - cpuBefore) / seconds;
    endProgram(pid);
    return result;
}

// The application's own folders, and no handheld: adb is the simulator's with none plugged in.
std::vector<std::string> environmentIn(const fs::path& home) {
    fs::create_directories(home / "sim");
    return std::vector<std::string>{
        "HOME=" + home.string(),
        "XDG_CONFIG_HOME=" + (home / "config").string(),
        "XDG_DATA_HOME=" + (home / "data").string(),
        "XDG_CACHE_HOME=" + (home / "cache").string(),
        "XDG_RUNTIME_DIR=" + home.string(),
        "VANTLE_SIM_HOME=" + (home / "sim").string(),
        "VANTLE_ADB_PATH=" VANTLE_BINARY_DIR "/handheld-sim/bin/adb",
        "QT_QPA_PLATFORM=xcb",
    };
}

// The X connection shared by every run (the X server resets when its last client leaves); none,
// with the benchmark skipped, when there is no display or the programs are not built.
MapWatcher* watcherFor(benchmark::State& state) {
    if (!std::getenv("DISPLAY")) {
        state.SkipWithError("needs an X display (scripts/bench runs it under Xvfb)");
        return nullptr;
    }
    if (!fs::exists(VANTLE_APP_PATH) || !fs::exists(VANTLE_BINARY_DIR "/bench/startup_hello")) {
        state.SkipWithError("the application is not built in this tree");
        return nullptr;
    }
    static MapWatcher watcher;
    if (!watcher.ready()) {
        state.SkipWithError("cannot reach the X display");
        return nullptr;
    }
    return &watcher;
}

// Runs one start of each program in turn per round, the order turning each round, and reports
// each one's median, lowest and highest time (ms) and Vantle's (and the build before's) ratio to
// the hello world. `run(program, index)` answers a start's seconds.
template <class Run>
void roundsOf(benchmark::State& state, const std::vector<std::string>& names, Run&& run) {
    std::vector<std::vector<double>> seconds(names.size());
    std::size_t round = 0;
    for (auto _ : state) {
        for (std::size_t i = 0; i < names.size(); ++i) {
            const std::size_t which = (i + round) % names.size();
            seconds[which].push_back(run(which));
        }
        ++round;
    }
    const double hello = vantle::bench::median(seconds[0]);
    for (std::size_t i = 0; i < names.size(); ++i) {
        std::vector<double> ms;
        for (double value : seconds[i]) ms.push_back(1000 * value);
        vantle::bench::report(state, names[i] + "_ms", ms);
        if (i > 0 && hello > 0) state.counters[names[i] + "_ratio"] = vantle::bench::median(seconds[i]) / hello;
    }
    state.counters["rounds"] = static_cast<double>(round);
}

// A folder of its own for the runs of one benchmark; empty (and the benchmark failed) when none.
fs::path runFolder(benchmark::State& state, const char* name) {
    std::string pattern = (fs::temp_directory_path() / (std::string(name) + "-XXXXXX")).string();
    if (!::mkdtemp(pattern.data())) {
        state.SkipWithError("no temporary folder");
        return {};
    }
    return pattern;
}

// The programs of a start-up round, the hello world first, and their names in the figures; and the
// home folder of each start: the hello world's own; for a first start a new one each time; for a
// later start the one its program's first start left (made by `firstStartOf` before the rounds).
struct StartRound {
    std::vector<std::string> programs{VANTLE_BINARY_DIR "/bench/startup_hello", VANTLE_APP_PATH};
    std::vector<std::string> names{"hello", "vantle"};
    fs::path folder;
    bool firstStart = true;
    int runs = 0;

    StartRound(const fs::path& where, bool first) : folder(where), firstStart(first) {
        if (beforeProgram().empty()) return;
        programs.push_back(beforeProgram());
        names.emplace_back("before");
    }
    fs::path homeOf(std::size_t program) {
        if (program == 0) return folder / "hello";
        if (firstStart) return folder / ("run" + std::to_string(runs++));
        return folder / ("kept" + std::to_string(program));
    }
    template <class FirstStart>
    void keepData(FirstStart&& firstStartOf) {
        if (firstStart) return;
        for (std::size_t i = 1; i < programs.size(); ++i) firstStartOf(programs[i], environmentIn(homeOf(i)));
    }
};

void BM_StartupToMappedWindow(benchmark::State& state) {
    MapWatcher* found = watcherFor(state);
    if (!found) return;
    MapWatcher& watcher = *found;
    const fs::path folder = runFolder(state, "vantle-startup");
    if (folder.empty()) return;
    StartRound round(folder, state.range(0) != 0);
    const auto& programs = round.programs;
    const auto& names = round.names;
    round.keepData([&](const std::string& program, const std::vector<std::string>& environment) {
        runToMap(watcher, program, environment, state);
    });

    std::vector<std::vector<double>> cpu(programs.size()), resident(programs.size()), libraries(programs.size());
    roundsOf(state, names,
             [&](std::size_t i) {
                 const auto figures = runToMap(watcher, programs[i], environmentIn(round.homeOf(i)), state);
                 cpu[i].push_back(figures.cpuSeconds * 1000);
                 resident[i].push_back(figures.residentMiB);
                 libraries[i].push_back(figures.libraries);
                 return figures.seconds;
             });
    for (std::size_t i = 0; i < programs.size(); ++i) {
        if (i > 0) state.counters[names[i] + "_cpu_ms"] = vantle::bench::median(cpu[i]);
        state.counters[names[i] + "_rss_mib"] = vantle::bench::median(resident[i]);
        state.counters[names[i] + "_libraries"] = vantle::bench::median(libraries[i]);
    }
    std::error_code ignored;
    fs::remove_all(folder, ignored);
}
BENCHMARK(BM_StartupToMappedWindow)
    ->ArgName("first_start")
    ->Arg(1)
    ->Arg(0)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(9);

// To the complete window: from the start until Vantle says its window has painted the library
// (read from its database) on screen, beside the hello world's map, and until it says the library
// is read (<name>_read_ms); a first start and a later one.
void BM_StartupToCompleteWindow(benchmark::State& state) {
    MapWatcher* found = watcherFor(state);
    if (!found) return;
    MapWatcher& watcher = *found;
    const fs::path folder = runFolder(state, "vantle-complete");
    if (folder.empty()) return;
    StartRound round(folder, state.range(0) != 0);
    round.keepData([&](const std::string& program, const std::vector<std::string>& environment) {
        runToComplete(program, environment, state);
    });
    std::vector<std::vector<double>> readMs(round.programs.size());
    roundsOf(state, round.names, [&](std::size_t i) {
        const auto environment = environmentIn(round.homeOf(i));
        if (i == 0) return runToMap(watcher, round.programs[0], environment, state).seconds;
        const auto figures = runToComplete(round.programs[i], environment, state);
        if (figures.readSeconds > 0) readMs[i].push_back(1000 * figures.readSeconds);
        return figures.seconds;
    });
    for (std::size_t i = 1; i < round.programs.size(); ++i) vantle::bench::report(state, round.names[i] + "_read_ms", readMs[i]);
    std::error_code ignored;
    fs::remove_all(folder, ignored);
}
BENCHMARK(BM_StartupToCompleteWindow)
    ->ArgName("first_start")
    ->Arg(1)
    ->Arg(0)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(9);

// At rest on Home with no handheld and no controller, after a later start: the wake-ups per second
// of all the process's threads and of its main thread, and its CPU time per second, beside the hello
// world at rest. The rounds alternate which goes first.
void BM_IdleWakeups(benchmark::State& state) {
    MapWatcher* watcher = watcherFor(state);
    if (!watcher) return;
    std::string pattern = (fs::temp_directory_path() / "vantle-idle-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) {
        state.SkipWithError("no temporary folder");
        return;
    }
    const fs::path folder = pattern;
    runToMap(*watcher, VANTLE_APP_PATH, environmentIn(folder / "kept"), state);  // a first start made the data
    std::vector<double> vantleAll, vantleMain, vantleCpu, helloAll, helloMain, helloCpu;
    std::size_t round = 0;
    for (auto _ : state) {
        const auto vantle = [&] {
            const auto rest = runAtRest(*watcher, VANTLE_APP_PATH, environmentIn(folder / "kept"), state);
            vantleAll.push_back(rest.wakeupsPerSecond);
            vantleMain.push_back(rest.mainWakeupsPerSecond);
            vantleCpu.push_back(rest.cpuMsPerSecond);
        };
        const auto hello = [&] {
            const auto rest = runAtRest(*watcher, VANTLE_BINARY_DIR "/bench/startup_hello", environmentIn(folder / "hello"), state);
            helloAll.push_back(rest.wakeupsPerSecond);
            helloMain.push_back(rest.mainWakeupsPerSecond);
            helloCpu.push_back(rest.cpuMsPerSecond);
        };
        if (round++ % 2 == 0) {
            hello();
            vantle();
        } else {
            vantle();
            hello();
        }
    }
    vantle::bench::report(state, "vantle_wakeups_per_s", vantleAll);
    vantle::bench::report(state, "vantle_main_wakeups_per_s", vantleMain);
    vantle::bench::report(state, "vantle_cpu_ms_per_s", vantleCpu);
    vantle::bench::report(state, "hello_wakeups_per_s", helloAll);
    vantle::bench::report(state, "hello_main_wakeups_per_s", helloMain);
    vantle::bench::report(state, "hello_cpu_ms_per_s", helloCpu);
    std::error_code ignored;
    fs::remove_all(folder, ignored);
}
BENCHMARK(BM_IdleWakeups)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

namespace {
// What these figures are measured against.
const bool bareSide = vantle::bench::describeBareSide(
    "a Qt Widgets hello world (startup_hello) started the same way, beside each round (to its map, also beside "
    "Vantle's complete window); at rest, the same hello world at rest.");
}  // namespace

BENCHMARK_MAIN();
