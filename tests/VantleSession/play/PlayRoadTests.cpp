// Play on PC, end to end on the simulated handheld: RetroArch's configuration written by RetroArch
// itself, the simulator's stream server shown by the native driver in a game window double, the
// library in a real SQLite file. Then the road's refusals, its failures and what each leaves behind,
// and two requests meeting.

#include "PlayTestSupport.hpp"

#include <signal.h>
#include <sys/resource.h>

#include <algorithm>
#include <condition_variable>
#include <future>
#include <iostream>
#include <random>
#include <sstream>

#include "VantleADB/ADBError.hpp"
#include "VantleModels/JSONForm.hpp"
#include "VantleNativeStream/StreamServerFile.hpp"
#include "VantleSupport/Cancellation.hpp"

// Its own namespace: in a unity build this file shares a compilation with the suite's others.
namespace play_road_tests {

using namespace vantle;
using namespace vantle::playtest;
using Kind = SessionState::Kind;

namespace {

std::size_t indexOf(const std::vector<std::string>& lines, const std::function<bool(const std::string&)>& test,
                    std::size_t from = 0) {
    for (std::size_t i = from; i < lines.size(); ++i) {
        if (test(lines[i])) return i;
    }
    return lines.size();
}

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

}  // namespace

TEST_F(PlayRoad, PlaysAGameOnThePCEndToEnd) {
    makeManager();
    const bool recovers = native_->supportsPhysicalDisconnectRecovery();
    adbCommands();
    EXPECT_EQ(playOutcome(), "");

    // The phases, in order.
    EXPECT_EQ(phases(), (std::vector<Kind>{Kind::preflighting, Kind::launching, Kind::streaming}));
    EXPECT_EQ(manager_->state(), SessionState::streaming());

    // On the handheld: a force-stop, then RetroArch started with the recipe's extras on its own
    // screen: the native driver recovers from a physical disconnect, so no virtual display is made
    // and the watcher is armed.
    const auto lines = commandLines(adbCommands());
    const auto stop = indexOf(lines, [](const std::string& l) { return has(l, "am force-stop") && has(l, retroArchPackage); });
    const auto start = indexOf(lines, [](const std::string& l) { return has(l, "am start"); }, stop);
    ASSERT_LT(stop, lines.size());
    ASSERT_LT(start, lines.size());
    // The handheld's questions travel together: each activity dump with a pidof of the emulator,
    // the package list with the emulator's package path; the stream server's file goes over with
    // the stream's start: after the saves are copied and the stale servers ended, before the
    // emulator is started.
    for (const auto& l : lines) {
        if (has(l, "dumpsys activity activities")) {
            EXPECT_TRUE(has(l, "pidof")) << l;
        }
        if (has(l, "pm path")) {
            EXPECT_TRUE(has(l, "pm list packages")) << l;
        }
    }
    const auto server = indexOf(lines, [](const std::string& l) { return has(l, " push ") && has(l, "scrcpy-server"); });
    const auto copy = indexOf(lines, [&](const std::string& l) { return has(l, " pull ") && has(l, savePath_); });
    const auto stale = indexOf(lines, [](const std::string& l) { return has(l, "pkill"); });
    ASSERT_LT(copy, lines.size());
    ASSERT_LT(server, lines.size());
    EXPECT_GT(server, copy);
    EXPECT_GT(server, stale);
    EXPECT_LT(server, stop);
    const std::string& am = lines[start];
    EXPECT_TRUE(has(am, activity)) << am;
    EXPECT_TRUE(has(am, "ROM")) << am;
    EXPECT_TRUE(has(am, "Demo Quest.nes")) << am;
    EXPECT_TRUE(has(am, "LIBRETRO")) << am;
    EXPECT_TRUE(has(am, "nestopia_libretro_android.so")) << am;
    // RetroArch reads the session's override, pushed before the start, which includes the
    // handheld's own configuration; the handheld's own file is left as it was.
    const std::string overridePath = "/storage/emulated/0/Android/data/com.retroarch.aarch64/files/vantle-session.cfg";
    EXPECT_TRUE(has(am, "'CONFIGFILE' '" + overridePath + "'")) << am;
    EXPECT_FALSE(has(am, configPath)) << am;
    const auto push = indexOf(lines, [&](const std::string& l) { return has(l, " push ") && has(l, overridePath); });
    EXPECT_LT(push, start);
    EXPECT_LT(push, server);
    const std::string pushed = readFile(local(overridePath));
    EXPECT_TRUE(has(pushed, "network_cmd_enable = \"true\"\n")) << pushed;
    EXPECT_TRUE(has(pushed, std::string("#include \"") + configPath + "\"\n")) << pushed;
    EXPECT_EQ(readFile(local(configPath)), config_);
    const auto context = manager_->context();
    ASSERT_TRUE(recovers);
    EXPECT_FALSE(has(am, "--display")) << am;
    EXPECT_EQ(context.activeDisplayID, std::nullopt);
    EXPECT_TRUE(fs::exists(local("/data/local/tmp/vantle-physical-disconnect.sh")));
    EXPECT_TRUE(native_->physicalRecoveryID().has_value());
    EXPECT_TRUE(retroArchRuns());
    // The handheld's own screen is dark while the game streams.
    EXPECT_TRUE(eventually([&] { return device().value("screenOn", true) == false; }));

    // Frames reach the game window.
    std::shared_ptr<FramePresenter> presenter;
    ASSERT_TRUE(factory_->withNewest([&](RecordingPlayerSurface& s) { presenter = s.presenter(); }));
    EXPECT_TRUE(eventually([&] { return presenter->framesAccepted() >= 3; }));
    EXPECT_EQ(factory_->record->snapshot().front().rfind("create Demo Quest (", 0), 0u);

    // The library file, read by SQLite's own shell: the session with the recipe's JSON, its
    // `launched` event, the game active.
    ASSERT_TRUE(context.currentSessionID.has_value());
    const std::string sid = std::to_string(*context.currentSessionID);
    EXPECT_EQ(sql("SELECT resume_note FROM sessions WHERE id = " + sid), encodeJSON(recipe_));
    EXPECT_EQ(sql("SELECT ended_at IS NULL FROM sessions WHERE id = " + sid), "1");
    EXPECT_EQ(sql("SELECT kind || ',' || session_id FROM play_events WHERE game_id = " + std::to_string(*game_.id)),
              "launched," + sid);
    EXPECT_EQ(sql("SELECT status FROM games WHERE id = " + std::to_string(*game_.id)), "Active");

    // The protective copy is the handheld's save, byte for byte.
    const auto copies = database_->backups(*game_.id);
    ASSERT_EQ(copies.size(), 1u);
    EXPECT_EQ(copies.front().remotePath, savePath_);
    EXPECT_NE(copies.front().localPath.find("before-launch-"), std::string::npos);
    EXPECT_EQ(readFile(copies.front().localPath), saveBytes_);
    EXPECT_EQ(readFile(local(savePath_)), saveBytes_);

    // The window knows the session.
    EXPECT_TRUE(factory_->record->count("show") >= 1);

    // A second Play while this one streams on the handheld's own screen quits it first, then launches.
    manager_->emergencyStop();
    EXPECT_EQ(phases(), (std::vector<Kind>{Kind::idle}));
    EXPECT_FALSE(manager_->hasArmedSession());
    EXPECT_FALSE(retroArchRuns());
    EXPECT_FALSE(native_->isRunning());
    EXPECT_TRUE(forwards().empty());
}

// One flaky adb reply to an activity dump read before the launch is no running emulator: whichever
// of those reads fails once, Play goes ahead and launches (a dump that cannot be read is unknown,
// and is read again). The stream is a double; the handheld is the simulator.
TEST_F(PlayRoad, OneFailedActivityDumpReadDoesNotRefusePlay) {
    for (const int failing : {1, 2, 3}) {
        SCOPED_TRACE("dump read " + std::to_string(failing) + " fails");
        SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        int reads = 0;
        bool failed = false;
        const auto hook = [&](const std::string& command) {
            if (command != "shell dumpsys activity activities" || failed) return;
            if (++reads == failing) {
                failed = true;
                throw ADBError::commandFailed("dumpsys activity activities", 1, "error: closed");
            }
        };
        auto driver = std::make_shared<LightDriver>();
        makeManager(driver, std::make_shared<HookedADB>(adb_, hook));
        EXPECT_EQ(playOutcome(), "");
        EXPECT_TRUE(failed);
        EXPECT_EQ(manager_->state(), SessionState::streaming());
        EXPECT_TRUE(retroArchRuns());
        manager_->emergencyStop();
        manager_->states().drain();
    }
}

// A handheld that never says whether its emulator runs (every activity dump read fails, as a
// handheld too busy to answer in time) is refused Play: a launch could end the game running there,
// unsaved. The game on the handheld goes on, and nothing is copied, pushed or started.
TEST_F(PlayRoad, AHandheldThatNeverSaysWhetherItsEmulatorRunsIsRefusedPlay) {
    client_->startActivity(activity, {}, std::nullopt, true);
    ASSERT_TRUE(retroArchRuns());
    int reads = 0;
    const auto hook = [&](const std::string& command) {
        if (command != "shell dumpsys activity activities") return;
        ++reads;
        throw ADBError::commandFailed("dumpsys activity activities", 1, "error: closed");
    };
    auto driver = std::make_shared<LightDriver>();
    makeManager(driver, std::make_shared<HookedADB>(adb_, hook));
    adbCommands();
    const std::string outcome = playOutcome();
    EXPECT_NE(outcome, "") << "the launch went ahead with the emulator's state unknown";
    EXPECT_EQ(manager_->state().kind, SessionState::Kind::failed);
    EXPECT_FALSE(manager_->hasArmedSession());
    EXPECT_GE(reads, 3) << "refused before the dump was read again";
    EXPECT_TRUE(retroArchRuns());
    EXPECT_EQ(driver->count("start"), 0) << "the stream was started";
    for (const auto& l : commandLines(adbCommands())) {
        EXPECT_FALSE(has(l, " push ")) << l;
        EXPECT_FALSE(has(l, "am force-stop") || has(l, "am start") || has(l, "app_process")) << l;
    }
}

// A Play that its checks refuse (a game already running on the handheld, the ROM gone) copies,
// pushes, starts and streams nothing: not even the stream server's file goes to the handheld, and a
// running game is left running. The running emulator is read once the preflight's checks are over;
// a check that fails reports its own fault. The stream driver is the built-in one.
TEST_F(PlayRoad, APlayItsChecksRefuseCopiesPushesAndStartsNothing) {
    struct Case {
        std::string name;
        bool running = false;
        bool romMissing = false;
        std::string outcome;  // the start of the refusal's text
    };
    const std::vector<Case> cases = {
        {"RetroArch runs", true, false, "A game is already running on the handheld."},
        {"RetroArch runs and the ROM is gone", true, true, std::string("Not found on device: ") + romPath},
        {"the ROM is gone", false, true, std::string("Not found on device: ") + romPath},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        if (c.running) {
            client_->startActivity(activity, {}, std::nullopt, true);
            ASSERT_TRUE(retroArchRuns());
        }
        if (c.romMissing) client_->shell(std::string("rm -f '") + romPath + "'");
        makeManager();
        adbCommands();

        const std::string outcome = playOutcome();
        EXPECT_EQ(outcome.rfind(c.outcome, 0), 0u) << outcome;
        EXPECT_EQ(manager_->state(), SessionState::failed(outcome));
        EXPECT_FALSE(manager_->hasArmedSession());
        // Nothing copied, pushed, started or streamed; a running game goes on.
        EXPECT_TRUE(database_->backups(*game_.id).empty());
        std::error_code ignored;
        EXPECT_TRUE(fs::is_empty(backups_ / std::to_string(*game_.id), ignored) || ignored);
        for (const auto& l : commandLines(adbCommands())) {
            EXPECT_FALSE(has(l, " pull ") && has(l, savePath_)) << l;
            EXPECT_FALSE(has(l, " push ")) << l;
            EXPECT_FALSE(has(l, "am force-stop") || has(l, "am start") || has(l, "app_process")) << l;
        }
        EXPECT_FALSE(fs::exists(local("/data/local/tmp/scrcpy-server-vantle.jar")))
            << "the stream server's file was written to the handheld";
        EXPECT_FALSE(native_->isRunning());
        EXPECT_EQ(retroArchRuns(), c.running);
        TearDown();
    }
}

// A protective copy of the save that fails stops the launch: the refusal names the save by its file
// name on the handheld, in the person's words, and the copy's folder does not stay behind among the
// backups. The failures are real: this PC's file size limit keeps the copy out (adb, which writes it,
// inherits the limit), or the handheld goes half-way through the pull.
TEST_F(PlayRoad, AProtectiveCopyThatFailsStopsTheLaunchAndLeavesNoFolder) {
    struct Case {
        std::string name;
        bool sizeLimit = false;  // this PC takes no file above 128 KiB; else the handheld goes mid-pull
        std::string refusal;
    };
    const std::vector<Case> cases = {
        {"this PC keeps the copy out", true,
         "Couldn't copy Demo Quest.srm off the handheld. The handheld file was not changed. Nothing was launched."},
        {"the handheld goes mid-pull", false, "Retroid Pocket 5 can't be reached. Plug it in again or check its Wi-Fi connection, then try again."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        // A save larger than the limit (the library's own file stays below it).
        std::string save(300000, '\0');
        for (std::size_t i = 0; i < save.size(); ++i) save[i] = static_cast<char>((i * 31 + 7) % 251);
        put(savePath_, save);
        makeManager();
        adbCommands();
        std::string outcome;
        if (c.sizeLimit) {
            rlimit before{};
            ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &before), 0);
            const rlimit small{128 * 1024, before.rlim_max};
            const auto oldHandler = ::signal(SIGXFSZ, SIG_IGN);
            ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
            outcome = playOutcome();
            ::setrlimit(RLIMIT_FSIZE, &before);
            ::signal(SIGXFSZ, oldHandler);
        } else {
            set("/faults/vanish", R"({"afterBytes": 65536, "match": "Demo Quest.srm"})");
            outcome = playOutcome();
        }
        EXPECT_EQ(outcome, c.refusal);
        EXPECT_EQ(manager_->state(), SessionState::failed(outcome));
        EXPECT_FALSE(manager_->hasArmedSession());
        EXPECT_TRUE(database_->backups(*game_.id).empty());
        // No folder of the copy is left, marked or empty.
        std::error_code ignored;
        EXPECT_TRUE(fs::is_empty(backups_ / std::to_string(*game_.id), ignored) || ignored)
            << (backups_ / std::to_string(*game_.id));
        for (const auto& l : commandLines(adbCommands())) {
            EXPECT_FALSE(has(l, "am force-stop") || has(l, "am start") || has(l, "app_process")) << l;
        }
        if (c.sizeLimit) EXPECT_FALSE(retroArchRuns());
        EXPECT_EQ(readFile(local(savePath_)), save) << "the handheld's save was changed";
        TearDown();
    }
}

// A second request while one launches is refused at once; the first goes on undisturbed. Each run
// lets the two requests meet at a different point of the first one's road. (The stream is a double:
// what is tested is the engine's admission, against the simulated handheld.)
TEST_F(PlayRoad, OfTwoPlaysAtOnceOneLaunches) {
    const auto light = std::make_shared<LightDriver>();
    makeManager(light);
    // The launch that goes ahead starts its stream only once the other request has been answered,
    // so the two always meet while it launches, however the threads are scheduled.
    std::atomic<int> answered{0};
    light->onStart = [&] { EXPECT_TRUE(eventually([&] { return answered.load() > 0; })); };
    for (int run = 0; run < 5; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        answered = 0;
        std::promise<std::string> first;
        std::jthread a([&] { first.set_value(playOutcome()); });
        // The second request leaves after the first one's claim, at a moment that varies by run.
        ASSERT_TRUE(eventually([&] { return manager_->state().isActive(); }));
        for (int i = 0; i < run; ++i) std::this_thread::yield();
        const std::string second = playOutcome();
        ++answered;
        a.join();
        EXPECT_EQ(second, "A session is already running");
        EXPECT_EQ(first.get_future().get(), "");
        EXPECT_EQ(manager_->state(), SessionState::streaming());
        EXPECT_EQ(database_->sessions(game_.id).size(), static_cast<std::size_t>(run + 1));
        manager_->emergencyStop();
        EXPECT_FALSE(manager_->hasArmedSession());
        EXPECT_FALSE(retroArchRuns());
        manager_->states().drain();
    }
    // Truly simultaneous: both start together; exactly one launches.
    for (int run = 0; run < 5; ++run) {
        answered = 0;
        std::promise<void> go;
        std::shared_future<void> ready = go.get_future().share();
        std::string outcomes[2];
        std::jthread a([&] {
            ready.wait();
            outcomes[0] = playOutcome();
            ++answered;
        });
        std::jthread b([&] {
            ready.wait();
            outcomes[1] = playOutcome();
            ++answered;
        });
        go.set_value();
        a.join();
        b.join();
        const int launched = (outcomes[0].empty() ? 1 : 0) + (outcomes[1].empty() ? 1 : 0);
        EXPECT_EQ(launched, 1) << outcomes[0] << " / " << outcomes[1];
        EXPECT_TRUE(outcomes[0] == "A session is already running" || outcomes[1] == "A session is already running");
        const auto seen = phases();
        EXPECT_EQ(std::count(seen.begin(), seen.end(), Kind::preflighting), 1);
        manager_->emergencyStop();
        manager_->states().drain();
    }
    light->onStart = {};
}

// Play while the previous session quits: it waits for the quit (the emulator takes two seconds to
// close and the saves are backed up), publishes nothing meanwhile, then launches.
TEST_F(PlayRoad, PlayDuringAQuitWaitsThenLaunches) {
    makeManager(std::make_shared<LightDriver>());
    for (int run = 0; run < 3; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        ASSERT_EQ(playOutcome(), "");
        const auto firstSession = manager_->currentSessionID();
        manager_->states().drain();
        // RetroArch ignores the quit request; it closes two seconds (on the clock) into the quit, and
        // not before the play below waits for the quit: the play always meets the quit under way.
        set("/retroarch/quitPresses", "99");
        const auto quitStarted = clock_.monotonicNow();
        const int waitsBefore = pacer_.exitWaitPauses.load();
        std::atomic<bool> closed{false}, playWaited{false};
        auto other = adb_->client(simSerial);
        clock_.onSleep([&](Duration) {
            if (!closed && clock_.monotonicNow() - quitStarted >= std::chrono::seconds(2)) {
                playWaited = eventually([&] { return pacer_.exitWaitPauses.load() > waitsBefore; });
                closed = true;
                other->shell(std::string("am force-stop ") + retroArchPackage);
            }
        });
        std::jthread quit([&] { manager_->requestQuit(); });
        ASSERT_TRUE(eventually([&] { return manager_->state().kind == Kind::exiting; }));
        const std::string outcome = playOutcome();
        quit.join();
        clock_.onSleep({});
        EXPECT_EQ(outcome, "");
        EXPECT_TRUE(closed);
        EXPECT_TRUE(playWaited) << "the play did not wait for the quit";
        const auto seen = phases();
        // The quit's phases end before the launch's begin.
        const auto preflight = std::find(seen.begin(), seen.end(), Kind::preflighting);
        ASSERT_NE(preflight, seen.end());
        EXPECT_EQ(std::vector<Kind>(preflight, seen.end()),
                  (std::vector<Kind>{Kind::preflighting, Kind::launching, Kind::streaming}));
        EXPECT_EQ(std::count(seen.begin(), preflight, Kind::idle), 1);
        EXPECT_EQ(*(preflight - 1), Kind::idle);
        ASSERT_TRUE(firstSession);
        bool ended = false;
        for (const auto& s : database_->sessions(game_.id)) {
            if (s.id == firstSession) ended = s.exitKind == SessionExitKind::graceful;
        }
        EXPECT_TRUE(ended);
        EXPECT_NE(manager_->currentSessionID(), firstSession);
        set("/retroarch/quitPresses", "1");
        manager_->emergencyStop();
        manager_->states().drain();
    }
}

// Play while the saves of the previous session are being copied: the play waits for the backup to
// end, so the emulator is not started again while its saves are read, and the copy is the save the
// game wrote, byte for byte; then the game launches with a fresh protective copy of that save.
TEST_F(PlayRoad, PlayDuringABackupWaitsForTheCopyThenLaunches) {
    std::atomic<bool> fired{false}, runningWhileCopied{true};
    std::string outcome = "not run";
    std::jthread player;
    SessionManager* manager = nullptr;
    HookedADB::Hook hook = [&](const std::string& command) {
        if (!command.starts_with("pull ") || !manager || manager->state() != SessionState::backingUp() ||
            fired.exchange(true)) {
            return;
        }
        player = std::jthread([&] { outcome = playOutcome(); });
        // The copy goes on once the play waits for it.
        ASSERT_TRUE(eventually([&] { return pacer_.exitWaitPauses.load() > 0; }));
        runningWhileCopied = retroArchRuns();
    };
    makeManager(std::make_shared<LightDriver>(), std::make_shared<HookedADB>(adb_, hook));
    manager = manager_.get();
    ASSERT_EQ(playOutcome(), "");
    const auto first = manager_->currentSessionID();
    // The game saves while it is played.
    std::mt19937 random(11);
    std::string written(12000, '\0');
    for (auto& byte : written) byte = static_cast<char>(random() & 0xFF);
    put(savePath_, written);
    manager_->states().drain();

    manager_->requestQuit();
    ASSERT_TRUE(fired) << "no save was copied after the quit";
    player.join();
    EXPECT_EQ(outcome, "");
    EXPECT_FALSE(runningWhileCopied) << "the emulator was started again while its saves were copied";
    const auto seen = phases();
    EXPECT_EQ(seen, (std::vector<Kind>{Kind::exiting, Kind::backingUp, Kind::finished, Kind::idle, Kind::preflighting,
                                       Kind::launching, Kind::streaming}));
    EXPECT_TRUE(retroArchRuns());

    // The save, byte for byte: still on the handheld, in the post-quit backup of the first session
    // and in the new session's protective copy.
    EXPECT_EQ(readFile(local(savePath_)), written);
    int backedUp = 0, protective = 0;
    for (const auto& copy : database_->backups(*game_.id)) {
        if (copy.remotePath != savePath_ || readFile(copy.localPath) != written) continue;
        if (copy.sessionID == first) ++backedUp;
        if (copy.localPath.find("before-launch-") != std::string::npos) ++protective;
    }
    EXPECT_EQ(backedUp, 1);
    EXPECT_EQ(protective, 1);
    std::cout << "| a Play during a backup (waits, then launches) | 1 of 1 | " << backedUp << " | "
              << (readFile(local(savePath_)) == written || backedUp > 0 ? 0 : 1) << " |\n";
    manager_->emergencyStop();
}

// Once the game is verified in front, the window shows its picture while the rest of the launch
// goes on: when the handheld's disconnect watcher is started, the picture is no longer frozen on
// the poster and live frames reach it; `streaming` still comes after the watcher and the record.
TEST_F(PlayRoad, TheGamePictureShowsBeforeTheDisconnectWatcherIsArmed) {
    struct Seen {
        std::atomic<bool> arming{false}, unfrozen{false}, frames{false}, streaming{false};
    };
    auto seen = std::make_shared<Seen>();
    std::atomic<SessionManager*> manager{nullptr};
    const auto factory = factory_;
    HookedADB::Hook hook = [seen, factory, &manager](const std::string& command) {
        if (!command.starts_with("shell setsid sh ") || seen->arming.exchange(true)) return;
        seen->unfrozen = factory->record->count("unfreeze") >= 1;
        seen->streaming = manager.load() && manager.load()->state() == SessionState::streaming();
        if (!seen->unfrozen) return;
        std::shared_ptr<FramePresenter> presenter;
        factory->withNewest([&](RecordingPlayerSurface& s) { presenter = s.presenter(); });
        seen->frames = presenter && eventually([&] { return presenter->framesAccepted() >= 1; });
    };
    const auto hooked = std::make_shared<HookedADB>(adb_, hook);
    native_ = makeNativeDriver(hooked);
    makeManager(native_, hooked);
    manager = manager_.get();
    EXPECT_EQ(playOutcome(), "");
    EXPECT_EQ(phases(), (std::vector<Kind>{Kind::preflighting, Kind::launching, Kind::streaming}));
    ASSERT_TRUE(seen->arming) << "no watcher was started";
    EXPECT_TRUE(seen->unfrozen) << "the picture was still frozen on the poster when the watcher started";
    EXPECT_TRUE(seen->frames);
    EXPECT_FALSE(seen->streaming);
    // The window was told the game's facts once.
    const auto calls = factory_->record->snapshot();
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "unfreeze"), 1);
    EXPECT_TRUE(native_->physicalRecoveryID().has_value());
    ASSERT_TRUE(manager_->currentSessionID());
    manager = nullptr;
}

// The adb program's runs, passed on; counts the runs whose command line holds `match` that have
// returned.
class ReturnCounter final : public CommandRunning {
public:
    ReturnCounter(std::shared_ptr<CommandRunning> inner, std::string match) : inner_(std::move(inner)), match_(std::move(match)) {}
    CommandResult run(const std::string& path, const std::vector<std::string>& arguments, double timeout,
                      const RunOptions& options) override {
        bool counted = false;
        for (const auto& argument : arguments) counted = counted || argument.find(match_) != std::string::npos;
        struct Count {
            std::atomic<int>* returned;
            ~Count() {
                if (returned) ++*returned;
            }
        } count{counted ? &returned : nullptr};
        return inner_->run(path, arguments, timeout, options);
    }
    std::atomic<int> returned{0};

private:
    std::shared_ptr<CommandRunning> inner_;
    std::string match_;
};

// The stream's start does not wait for the companion to take the pause button's registration: with
// the handheld holding that command unanswered, the launch goes on (the emulator's force-stop is
// sent) before the registration's adb call has returned; once the handheld answers, the
// registration is made all the same.
TEST_F(PlayRoad, TheLaunchGoesOnWhileThePauseButtonRegisters) {
    control({"install", simDevice, "app.vantle.companion", "--version", "3"});
    set("/faults/holdCommand", R"({"match": "PAUSE_BUTTON"})");
    const auto registrations = std::make_shared<ReturnCounter>(runner_, "PAUSE_BUTTON");
    auto state = std::make_shared<std::atomic<int>>(-1);  // registrations returned at the force-stop
    HookedADB::Hook hook = [state, registrations](const std::string& command) {
        int unset = -1;
        if (command.starts_with("shell am force-stop")) state->compare_exchange_strong(unset, registrations->returned.load());
    };
    native_ = makeNativeDriver(std::make_shared<ADB>(std::optional<std::string>(adbPath_), registrations));
    makeManager(native_, std::make_shared<HookedADB>(adb_, hook));
    // The handheld answers the registration once the launch went on (the limit only ends the old
    // road, whose start waited for the registration's adb call to give up).
    std::thread answer([&] {
        eventually([&] { return state->load() >= 0; }, std::chrono::seconds(120));
        set("/faults/holdCommand", "null");
    });
    const std::string outcome = playOutcome();
    answer.join();
    EXPECT_EQ(outcome, "");
    EXPECT_EQ(state->load(), 0) << "the stream's start waited for the pause button's registration";
    EXPECT_TRUE(eventually([&] { return device()["companion"].contains("pauseButton"); }));
    EXPECT_EQ(manager_->state(), SessionState::streaming());
}

// The handheld's wake travels while the session's override is pushed: with the wake still
// unanswered, the override's push is sent; the launch then goes on as ever.
// On a handheld that refuses the virtual gamepad, Play reads RetroArch's binds from the handheld's
// own configuration (written by RetroArch, with player 1's A moved to K) and the person's keys reach
// the game as RetroArch's Android input driver reads key events (the simulator's model of it): A as
// K, Start as RetroArch's default Enter, Select as its default right Shift, sent as the key code the
// handheld's RetroArch (the simulator's 1.14.0, whose map swaps the Shift keys) reads it from. The
// window says once how the buttons go.
TEST_F(PlayRoad, OnAHandheldThatRefusesTheGamepadTheKeysReachRetroArchByItsOwnBinds) {
    set("/uhid", "false");
    std::string config;
    bool rebound = false;
    std::istringstream lines(config_);
    for (std::string line; std::getline(lines, line);) {
        if (line.starts_with("input_player1_a ") || line.starts_with("input_player1_a=")) {
            line = "input_player1_a = \"k\"";
            rebound = true;
        }
        config += line + "\n";
    }
    if (!rebound) config += "input_player1_a = \"k\"\n";
    put(configPath, config);
    makeManager();
    ASSERT_EQ(playOutcome(), "");
    const std::string notice = PlayerSessionModel::gameKeysNotice("RetroArch");
    EXPECT_TRUE(eventually([&] {
        std::optional<std::string> toast;
        factory_->withNewest([&](RecordingPlayerSurface& s) { toast = s.model().toast(); });
        return toast == notice;
    }));
    const auto presses = [&](const char* button) {
        const auto d = device();
        if (!d.contains("retroarch") || !d["retroarch"].contains("player1")) return 0;
        return d["retroarch"]["player1"]["presses"].value(button, 0);
    };
    for (const auto& press : {std::pair{Keymap::Action::buttonA, "a"}, std::pair{Keymap::Action::start, "start"},
                              std::pair{Keymap::Action::select, "select"}}) {
        const char* button = press.second;
        SCOPED_TRACE(button);
        const auto code = Keymap::macKeyCode(press.first, preferences_);
        native_->handleKey(code, true);
        native_->handleKey(code, false);
        EXPECT_TRUE(eventually([&] { return presses(button) == 1; })) << device().value("retroarch", nlohmann::json()).dump();
    }
}

TEST_F(PlayRoad, TheWakeTravelsWithTheOverridePush) {
    struct Seen {
        std::atomic<bool> pushed{false}, pushedDuringWake{false}, woke{false};
    };
    auto seen = std::make_shared<Seen>();
    HookedADB::Hook hook = [seen](const std::string& command) {
        if (command.starts_with("push ") && command.find("vantle-session") != std::string::npos) seen->pushed = true;
        if (command != "shell input keyevent KEYCODE_WAKEUP" || seen->woke.exchange(true)) return;
        // The limit only ends the wait of a launch that pushes after the wake.
        seen->pushedDuringWake = eventually([&] { return seen->pushed.load(); }, std::chrono::seconds(20));
    };
    makeManager(std::make_shared<LightDriver>(), std::make_shared<HookedADB>(adb_, hook));
    EXPECT_EQ(playOutcome(), "");
    EXPECT_TRUE(seen->woke);
    EXPECT_TRUE(seen->pushedDuringWake) << "the override was pushed only after the wake was answered";
    EXPECT_EQ(phases(), (std::vector<Kind>{Kind::preflighting, Kind::launching, Kind::streaming}));
    EXPECT_TRUE(retroArchRuns());
}

// The handheld's home package, which the watcher's recovery check needs, is read while the watcher
// starts: with the start still unanswered, the read is sent; the watcher is armed with it.
TEST_F(PlayRoad, TheHandheldsHomeIsReadWhileTheWatcherStarts) {
    struct Seen {
        std::atomic<bool> started{false}, homeRead{false}, homeReadDuringStart{false};
    };
    auto seen = std::make_shared<Seen>();
    HookedADB::Hook hook = [seen](const std::string& command) {
        if (command.find("resolve-activity") != std::string::npos) seen->homeRead = true;
        if (!command.starts_with("shell setsid sh ") || seen->started.exchange(true)) return;
        // The limit only ends the wait of an arming that reads the home package afterwards.
        seen->homeReadDuringStart = eventually([&] { return seen->homeRead.load(); }, std::chrono::seconds(20));
    };
    const auto hooked = std::make_shared<HookedADB>(adb_, hook);
    native_ = makeNativeDriver(hooked);
    makeManager(native_, hooked);
    EXPECT_EQ(playOutcome(), "");
    EXPECT_TRUE(seen->started);
    EXPECT_TRUE(seen->homeReadDuringStart) << "the home package was read only after the watcher had started";
    EXPECT_TRUE(native_->physicalRecoveryID().has_value());
    EXPECT_EQ(manager_->state(), SessionState::streaming());
}

// Quit Game chosen in the game window at each step of a launch once its stream is up, from the
// emulator's force-stop to the arming of the disconnect watcher, with the handheld
// sitting on that step's command until the press: the choice reaches the session, the game does
// not go on, the window closes, nothing is left armed or recorded as running.
TEST_F(PlayRoad, QuitGameChosenAtEachStepOfTheLaunchEndsTheGame) {
    struct Step {
        const char* name;
        std::string hold;  // the command line the handheld sits on
        std::string then;  // once it is reached, the next command of this kind is sat on instead
    };
    const Step steps[] = {
        {"the emulator's force-stop before its start", "am force-stop", ""},
        // The emulator's start is the `am start` that clears its task: the cover the window's pause
        // puts over the game is an `am start` too, which the handheld answers meanwhile.
        {"the emulator's start", "am start --activity-clear-task", ""},
        {"the launch checks", "am start --activity-clear-task", "dumpsys activity activities"},
        {"the disconnect watcher's arming", "setsid sh", ""},
    };
    makeManager();
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        adbCommands();
        std::vector<std::string> lines;
        const auto reached = [&](const std::string& match, std::size_t from) {
            for (const auto& line : commandLines(adbCommands())) lines.push_back(line);
            for (std::size_t i = from; i < lines.size(); ++i) {
                if (has(lines[i], match)) return true;
            }
            return false;
        };
        set("/faults/holdCommand", nlohmann::json{{"match", step.hold}}.dump());
        const auto windowsMade = [&] {
            std::lock_guard lock(factory_->mutex);
            return factory_->created;
        };
        const int windowsBefore = windowsMade();
        // What the newest window was told, from its creation on.
        const auto windowCalls = [&] {
            const auto calls = factory_->record->snapshot();
            std::size_t from = 0;
            for (std::size_t i = 0; i < calls.size(); ++i) {
                if (calls[i].starts_with("create ")) from = i;
            }
            std::string out;
            for (std::size_t i = from; i < calls.size(); ++i) out += "\n  " + calls[i];
            return out;
        };
        auto outcome = std::async(std::launch::async, [this] { return playOutcome(); });
        // Escape as soon as the game window shows: its pause sheet is open from then on. (A window
        // only made is not yet the stream's, and nobody can press a key in it.)
        ASSERT_TRUE(eventually(
            [&] { return windowsMade() > windowsBefore && windowCalls().find("\n  show") != std::string::npos; }));
        native_->setGamePaused(true);
        const auto seenLines = [&] {
            std::string out;
            for (const auto& line : lines) out += "\n  " + line.substr(0, 200);
            return out;
        };
        ASSERT_TRUE(eventually([&] { return reached(step.hold, 0); }))
            << "the launch never came to the step; state " << manager_->state().message << "; adb:" << seenLines();
        if (!step.then.empty()) {
            const std::size_t from = lines.size();
            set("/faults/holdCommand", nlohmann::json{{"match", step.then}}.dump());
            ASSERT_TRUE(eventually([&] { return reached(step.then, from); }));
        }
        EXPECT_EQ(manager_->state().kind, Kind::launching);

        // Quit Game on the pause sheet (paused again first, should the handheld's own pause button
        // have resumed the game meanwhile); then the handheld answers.
        EXPECT_TRUE(chooseQuitGameOnThePauseSheet()) << "the sheet did not take the choice; the driver says paused " << native_->isGamePaused()
            << "; the round's window was told:" << windowCalls();
        set("/faults/holdCommand", "null");
        // The limit only ends a launch that hangs.
        ASSERT_EQ(outcome.wait_for(std::chrono::seconds(180)), std::future_status::ready);
        const std::string thrown = outcome.get();

        ASSERT_TRUE(eventually([&] { return !manager_->hasArmedSession() && manager_->state() == SessionState::idle(); }))
            << "the session stayed: " << thrown << "; adb:" << seenLines();
        const auto seen = phases();
        EXPECT_NE(std::find(seen.begin(), seen.end(), Kind::exiting), seen.end()) << "the quit never began";
        EXPECT_EQ(std::find(seen.begin(), seen.end(), Kind::streaming), seen.end()) << "the game went on streaming";
        EXPECT_FALSE(retroArchRuns());
        EXPECT_FALSE(native_->isRunning());
        EXPECT_TRUE(eventually([&] { return factory_->aliveCount() == 0; })) << "the game window stayed open";
        EXPECT_EQ(sql("SELECT COUNT(*) FROM sessions WHERE ended_at IS NULL"), "0");
        EXPECT_EQ(readFile(local(savePath_)), saveBytes_);
    }
}

// Quit Game or Leave on Handheld chosen in the game window while its stream still starts, before
// the session has said where the window's actions go: the choice is kept and handed to the session
// once it does. The stream's server file is held on its way to the handheld (its push waits for
// the test), so the window is up and the start waits for as long as the test wants.
TEST_F(PlayRoad, AnActionChosenWhileTheStreamStartsReachesTheSession) {
    struct Row {
        const char* name;
        PlayerSessionModel::SheetAction choice;
        bool gameRunsAfter;  // left on the handheld, or closed
    };
    const Row rows[] = {
        {"Quit Game", PlayerSessionModel::SheetAction::saveAndQuit, false},
        {"Leave on Handheld", PlayerSessionModel::SheetAction::leaveOnHandheld, true},
    };
    struct Gate {
        std::mutex mutex;
        std::condition_variable changed;
        bool closed = true;
        int waiting = 0;
    };
    auto gate = std::make_shared<Gate>();
    HookedADB::Hook hook = [gate](const std::string& command) {
        if (!command.starts_with("push ") || !has(command, StreamServerFile::handheldPath)) return;
        std::unique_lock lock(gate->mutex);
        ++gate->waiting;
        gate->changed.notify_all();
        gate->changed.wait(lock, [&] { return !gate->closed; });
        --gate->waiting;
    };
    const auto open = [&](bool value) {
        std::lock_guard lock(gate->mutex);
        gate->closed = !value;
        gate->changed.notify_all();
    };
    const auto hooked = std::make_shared<HookedADB>(adb_, hook);
    native_ = makeNativeDriver(hooked);
    makeManager(native_, hooked);
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        open(false);
        const std::size_t logBefore = logged().size();
        const int windowsBefore = factory_->record->count("show");
        auto outcome = std::async(std::launch::async, [this] { return playOutcome(); });
        // The window shows while the server file waits: the stream's start waits for it.
        ASSERT_TRUE(eventually([&] {
            std::lock_guard lock(gate->mutex);
            return gate->waiting > 0;
        }));
        ASSERT_TRUE(eventually([&] { return factory_->record->count("show") > windowsBefore; }));
        native_->setGamePaused(true);
        bool chosen = false;
        ASSERT_TRUE(eventually([&] {
            factory_->withNewest([&](RecordingPlayerSurface& window) {
                if (window.model().phase() != PlayerSessionModel::Phase::paused) return;
                window.model().clickRow(row.choice);
                chosen = window.model().phase() == PlayerSessionModel::Phase::ending;
            });
            return chosen;
        })) << "the sheet did not take the choice";
        // The choice reached the stream driver, which keeps it: the session has no handler yet.
        ASSERT_TRUE(eventually([&] {
            const auto lines = logged();
            return std::any_of(lines.begin() + static_cast<std::ptrdiff_t>(logBefore), lines.end(),
                               [](const std::string& l) { return has(l, "pause-menu action waits for the session"); });
        }));
        EXPECT_EQ(manager_->state().kind, Kind::launching);
        EXPECT_FALSE(manager_->currentSessionID());
        open(true);
        // The limit only ends a launch that hangs.
        ASSERT_EQ(outcome.wait_for(std::chrono::seconds(180)), std::future_status::ready);
        const std::string thrown = outcome.get();

        ASSERT_TRUE(eventually([&] { return !manager_->hasArmedSession() && manager_->state() == SessionState::idle(); }))
            << "the session stayed: " << thrown << "; state " << manager_->state().message;
        EXPECT_FALSE(native_->isRunning());
        EXPECT_EQ(retroArchRuns(), row.gameRunsAfter);
        EXPECT_EQ(sql("SELECT COUNT(*) FROM sessions WHERE ended_at IS NULL"), "0");
        EXPECT_EQ(readFile(local(savePath_)), saveBytes_);
    }
}

// Quit Game chosen while the launch sits between the game in front (its picture shown in the window)
// and the session's record: the handheld holds the disconnect watcher's start until the choice is
// made, and the game has written its battery save meanwhile. The quit ends the play as any quit
// does: the emulator closes by itself, the session is recorded and ended as graceful with its
// `exited` event, the saves are settled and backed up for that session, the notices are the quit's,
// and nothing streams or stays armed afterwards.
TEST_F(PlayRoad, QuitGameChosenOnceTheGameIsInFrontEndsARecordedSessionAndBacksUpItsSaves) {
    makeManager();
    std::vector<std::string> lines;
    const auto reached = [&](const std::string& match) {
        for (const auto& line : commandLines(adbCommands())) lines.push_back(line);
        return std::any_of(lines.begin(), lines.end(), [&](const std::string& line) { return has(line, match); });
    };
    adbCommands();
    set("/faults/holdCommand", R"({"match": "setsid sh"})");
    auto outcome = std::async(std::launch::async, [this] { return playOutcome(); });
    ASSERT_TRUE(eventually([&] { return reached("setsid sh"); }))
        << "the launch never came to the watcher's start; state " << manager_->state().message;
    // The picture shows: the window was told the game's facts.
    ASSERT_TRUE(eventually([&] { return factory_->record->count("unfreeze") >= 1; }));
    EXPECT_EQ(manager_->state().kind, Kind::launching);
    EXPECT_FALSE(manager_->currentSessionID());

    // The person plays: the game writes its battery save on the handheld.
    std::string played = saveBytes_;
    for (std::size_t i = 0; i < played.size(); i += 64) played[i] = static_cast<char>(~played[i]);
    put(savePath_, played);

    // Escape, then Quit Game on the pause sheet; then the handheld answers the watcher's start.
    native_->setGamePaused(true);
    ASSERT_TRUE(chooseQuitGameOnThePauseSheet()) << "the sheet did not take the choice";
    // The quit reaches the session and halts the launch before the handheld answers.
    ASSERT_TRUE(eventually([&] { return manager_->launchHaltRequested(); }));
    set("/faults/holdCommand", "null");
    // The limit only ends a launch that hangs.
    ASSERT_EQ(outcome.wait_for(std::chrono::seconds(180)), std::future_status::ready);
    const std::string thrown = outcome.get();
    ASSERT_TRUE(eventually([&] { return !manager_->hasArmedSession() && manager_->state() == SessionState::idle(); }))
        << "the session stayed: " << thrown << "; state " << manager_->state().message;

    // The play was recorded and ended by the quit.
    const std::string game = std::to_string(*game_.id);
    EXPECT_EQ(sql("SELECT COUNT(*) FROM sessions WHERE game_id = " + game), "1") << "no session was recorded";
    const std::string sid = sql("SELECT id FROM sessions WHERE game_id = " + game);
    EXPECT_EQ(sql("SELECT (ended_at IS NOT NULL) || ',' || exit_kind FROM sessions WHERE game_id = " + game), "1,graceful");
    EXPECT_EQ(sql("SELECT group_concat(kind) FROM (SELECT kind FROM play_events WHERE game_id = " + game + " ORDER BY id)"),
              "launched,exited,backed_up");
    // The saves were settled and backed up for that session, as the handheld holds them now.
    std::vector<SaveBackup> afterQuit;
    for (const auto& backup : database_->backups(*game_.id)) {
        if (backup.sessionID && std::to_string(*backup.sessionID) == sid) afterQuit.push_back(backup);
    }
    ASSERT_EQ(afterQuit.size(), 1u) << "no save backup after the quit";
    EXPECT_EQ(afterQuit[0].remotePath, savePath_);
    EXPECT_EQ(readFile(afterQuit[0].localPath), played);
    EXPECT_EQ(sql("SELECT save_backup_id FROM sessions WHERE id = " + sid), std::to_string(*afterQuit[0].id));
    std::vector<std::string> notices;
    for (const auto& notice : manager_->quitNotices().drain()) notices.push_back(notice.message);
    EXPECT_EQ(notices, (std::vector<std::string>{"Demo Quest closed", "Save backup created for Demo Quest on this PC"}));

    // One quit, and the launch never went on.
    const auto seen = phases();
    EXPECT_EQ(std::count(seen.begin(), seen.end(), Kind::exiting), 1);
    EXPECT_EQ(std::find(seen.begin(), seen.end(), Kind::streaming), seen.end()) << "the game went on streaming";
    EXPECT_FALSE(retroArchRuns());
    EXPECT_FALSE(native_->isRunning());
    EXPECT_TRUE(eventually([&] { return factory_->aliveCount() == 0; })) << "the game window stayed open";
    EXPECT_EQ(readFile(local(savePath_)), played);
}

}  // namespace play_road_tests
