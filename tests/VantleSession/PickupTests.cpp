// Picking up a game that RetroArch runs on the simulated handheld: the adoption check finds it, the
// pickup brings it to the PC without a second launch, and every proof it needs is checked; two
// roads racing for the manager, and failures that must leave the game running and the manager free.

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <latch>
#include <random>
#include <thread>

#include "ContinuityTestSupport.hpp"
#include "VantleADB/ADBClient.hpp"
#include "VantleADB/ADBError.hpp"
#include "VantleLaunch/GameAdoptionDetector.hpp"
#include "VantleLaunch/HandheldLaunchError.hpp"
#include "VantleLaunch/RetroArchAdapter.hpp"
#include "VantleModels/GameSystem.hpp"
#include "VantleModels/JSONForm.hpp"
#include "VantleSupport/Cancellation.hpp"
#include "VantleSupport/Log.hpp"

// Its own namespace: in a unity build this file shares a compilation with the suite's others.
namespace pickup_tests {

using namespace vantle;
using namespace vantle::sessiontest;
namespace fs = std::filesystem;
using Kind = SessionState::Kind;

namespace {

const std::string smb3Path = "/storage/emulated/0/ROMs/nes/Super Mario Bros. 3 (USA).nes";
const std::string smb3Save = "/storage/emulated/0/RetroArch/saves/Super Mario Bros. 3 (USA).srm";
const std::string reorder = std::string("am start --activity-reorder-to-front -n '") + retroArchActivity + "'";

std::string randomBytes(std::size_t count, unsigned seed) {
    std::mt19937 generator(seed);
    std::string bytes(count, '\0');
    for (auto& byte : bytes) byte = static_cast<char>(generator() & 0xFF);
    return bytes;
}

std::vector<Kind> kinds(const std::vector<SessionState>& states) {
    std::vector<Kind> out;
    for (const auto& state : states) out.push_back(state.kind);
    return out;
}

bool startsWith(const std::vector<std::string>& commands, const std::string& prefix) {
    return std::any_of(commands.begin(), commands.end(), [&](const std::string& c) { return c.rfind(prefix, 0) == 0; });
}

class Pickup : public ContinuityTest {
protected:
    void SetUp() override {
        ContinuityTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        game_ = addGame("Super Mario Bros. 3 (USA)", smb3Path);
        // RetroArch answers its network commands (its user turned them on) as it does for the
        // content it plays.
        retroArchNetworkCommandsOn();
    }

    // The game running on the handheld's own screen as task 42, process 1234.
    void gameRunsOnHandheld() {
        startOnHandheld(game_, 42, 1234);
        shellCommands();
    }

    // What the manager looks like when nothing is armed and nothing was published.
    void expectUntouched(const std::string& scenario) {
        EXPECT_FALSE(manager_->hasArmedSession()) << scenario;
        EXPECT_TRUE(manager_->states().drain().empty()) << scenario;
        EXPECT_TRUE(stream_->starts().empty()) << scenario;
        EXPECT_EQ(manager_->state(), SessionState::idle()) << scenario;
    }

    std::string pickUpError(int64_t task, int64_t pid) {
        try {
            manager_->pickUp(game_, task, pid);
        } catch (const std::exception& error) {
            return error.what();
        }
        return "no error";
    }

    Game game_;
};

// The handheld's adb client, running a step of the test when the first RetroArch log read starts
// (a pickup reads it after reserving the manager and before arming it).
class OnLogClient final : public ADBClientProtocol {
public:
    OnLogClient(std::shared_ptr<ADBClientProtocol> inner, std::function<void()> onLog)
        : inner_(std::move(inner)), onLog_(std::move(onLog)) {}
    const std::string& serial() const override { return inner_->serial(); }
    std::string shell(const std::string& c, std::stop_token s) override {
        if (c.rfind("logcat", 0) == 0 && onLog_) std::exchange(onLog_, nullptr)();
        return inner_->shell(c, s);
    }
    std::vector<RemoteFile> listFiles(const std::string& p, std::stop_token s) override { return inner_->listFiles(p, s); }
    RemoteFileStat stat(const std::string& p, std::stop_token s) override { return inner_->stat(p, s); }
    std::map<std::string, RemoteFileStat> stats(const std::vector<std::string>& p, std::stop_token s) override {
        return inner_->stats(p, s);
    }
    std::vector<std::string> installedPackages(std::stop_token s) override { return inner_->installedPackages(s); }
    void startActivity(const std::string& c, const std::map<std::string, std::string>& e, std::optional<int> d,
                       bool t, const std::optional<std::string>& data, const std::optional<std::string>& a,
                       const std::optional<std::string>& m, std::stop_token s) override {
        inner_->startActivity(c, e, d, t, data, a, m, s);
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
    Reachability probeReachability(std::stop_token s) override { return inner_->probeReachability(s); }

private:
    std::shared_ptr<ADBClientProtocol> inner_;
    std::function<void()> onLog_;
};

// An adb service that hands out one client for every serial.
class OneClientService final : public ADBServing {
public:
    OneClientService(std::shared_ptr<ADBServing> inner, std::shared_ptr<ADBClientProtocol> client)
        : inner_(std::move(inner)), client_(std::move(client)) {}
    void pair(const std::string& h, int p, const std::string& c, std::stop_token s) override { inner_->pair(h, p, c, s); }
    std::string connect(const std::string& h, int p, std::stop_token s) override { return inner_->connect(h, p, s); }
    std::vector<ADBDeviceState> devices(std::stop_token s) override { return inner_->devices(s); }
    std::shared_ptr<ADBClientProtocol> client(const std::string&) override { return client_; }

private:
    std::shared_ptr<ADBServing> inner_;
    std::shared_ptr<ADBClientProtocol> client_;
};

}  // namespace

TEST_F(Pickup, TakesTheRunningGameToThePCWithoutASecondLaunch) {
    const std::string saveBytes = randomBytes(8192, 7);
    put(smb3Save, saveBytes);
    gameRunsOnHandheld();

    // The caller's adoption check: the activity dump, RetroArch's log and its status reply agree.
    const auto adoption = GameAdoptionDetector().detect(dynamic_cast<ADBClient&>(*client_), {game_}, true);
    ASSERT_EQ(adoption.verdict, GameAdoptionVerdict::adopted(*game_.id, GameSystem::nes, smb3Path));
    ASSERT_TRUE(adoption.task && adoption.task->taskID && adoption.task->pid);
    EXPECT_EQ(*adoption.task->taskID, 42);
    EXPECT_EQ(*adoption.task->pid, 1234);
    shellCommands();

    manager_->pickUp(game_, *adoption.task->taskID, *adoption.task->pid);

    EXPECT_EQ(kinds(phases()), (std::vector<Kind>{Kind::preflighting, Kind::launching, Kind::streaming}));
    // Nothing was launched, stopped or moved: the activity was only brought to the front, its
    // component quoted.
    const auto commands = shellCommands();
    EXPECT_NE(std::find(commands.begin(), commands.end(), reorder), commands.end());
    EXPECT_NE(std::find(commands.begin(), commands.end(), "logcat -d -t 5000 --pid=1234 -v threadtime -s RetroArch"),
              commands.end());
    EXPECT_EQ(std::count_if(commands.begin(), commands.end(), [](const auto& c) { return c.rfind("am ", 0) == 0; }), 1);
    for (const auto& command : commands) EXPECT_EQ(command.find("--display"), std::string::npos) << command;
    const auto running = tasks();
    ASSERT_EQ(running.size(), 1u);
    EXPECT_EQ(running[0]["taskId"], 42);
    EXPECT_EQ(running[0]["pid"], 1234);
    EXPECT_EQ(running[0]["display"], 0);

    // The stream mirrors the handheld's screen (no display size: no new display), resumes the
    // observed activity, and leaves the screen's power to the driver.
    const auto starts = stream_->starts();
    ASSERT_EQ(starts.size(), 1u);
    EXPECT_EQ(starts[0].serial, simSerial);
    EXPECT_EQ(starts[0].displaySize, std::nullopt);
    EXPECT_EQ(starts[0].resumeComponent, std::string(retroArchActivity));
    EXPECT_FALSE(starts[0].resumeExtras);
    EXPECT_FALSE(starts[0].turnScreenOff);
    EXPECT_EQ(starts[0].title, "Super Mario Bros. 3 (USA) (" + std::string(displayName(GameSystem::nes)) + ")");
    EXPECT_TRUE(stream_->called(std::string("armPhysicalDisconnectRecovery ") + retroArchActivity + " 42 1234"));
    EXPECT_TRUE(stream_->called("darkenHandheldScreen"));
    ASSERT_TRUE(stream_->info());
    EXPECT_EQ(stream_->info()->engineName, "RetroArch");
    EXPECT_EQ(stream_->info()->deviceName, "Retroid Pocket 5");
    EXPECT_TRUE(stream_->info()->supportsLiveCommands);

    // The session row carries the recipe rebuilt from the task and RetroArch's log.
    const auto row = sessionRow(*game_.id);
    ASSERT_TRUE(row && row->resumeNote);
    EXPECT_FALSE(row->endedAt);
    const auto recipe = decodeJSON<LaunchRecipe>(*row->resumeNote);
    EXPECT_EQ(recipe.packageName, retroArchPackage);
    EXPECT_EQ(recipe.coreFileName, "nestopia_libretro_android.so");
    EXPECT_EQ(recipe.configPath, std::string(retroArchBaseConfig));
    EXPECT_EQ(events(*game_.id), std::vector<PlayEventKind>{PlayEventKind::launched});
    EXPECT_EQ(database_->game(*game_.id)->status, GameStatus::active);
    const auto context = manager_->context();
    EXPECT_EQ(context.currentSessionID, row->id);
    EXPECT_EQ(context.activeDisplayID, std::nullopt);
    ASSERT_TRUE(context.activeCommand);
    EXPECT_EQ(context.activeCommand->component, retroArchActivity);
    EXPECT_EQ(context.prePlayStatus, GameStatus::started);

    // The protective copy holds the handheld's save byte for byte.
    const auto copies = database_->backups(*game_.id);
    ASSERT_EQ(copies.size(), 1u);
    EXPECT_EQ(copies[0].remotePath, smb3Save);
    EXPECT_EQ(readFile(copies[0].localPath), saveBytes);
    EXPECT_EQ(readFile(local(smb3Save)), saveBytes);
}

TEST_F(Pickup, RefusesWithoutEachProofAndChangesNothing) {
    gameRunsOnHandheld();
    const std::string changed = "Preflight failed: the running game changed before pickup";
    EXPECT_EQ(pickUpError(42, 1235), changed);  // the process restarted since the check
    expectUntouched("other pid");
    EXPECT_EQ(pickUpError(43, 1234), changed);
    expectUntouched("other task");

    // Two RetroArch records, one of them on a virtual display: ambiguous.
    auto two = tasks();
    auto second = two[0];
    second["taskId"] = 77;
    second["display"] = 2;
    second["recordId"] = 4242;
    two.push_back(second);
    set("/displays/1", R"({"id": 2, "width": 1280, "height": 960, "density": 240, "name": "scrcpy", "uniqueId": "virtual:com.android.shell,2000,scrcpy,2"})");
    set("/tasks", two.dump());
    EXPECT_EQ(pickUpError(42, 1234), changed);
    expectUntouched("ambiguous");

    // The game running on a virtual display.
    auto moved = tasks();
    moved.erase(0);
    moved[0]["taskId"] = 42;
    set("/tasks", moved.dump());
    EXPECT_EQ(pickUpError(42, 1234), changed);
    expectUntouched("virtual display");

    // Nothing runs at all.
    client_->shell("am force-stop com.retroarch.aarch64");
    EXPECT_EQ(pickUpError(42, 1234), changed);
    expectUntouched("not running");

    // Another game runs as that task: the recipe cannot be rebuilt for this one.
    const Game other = addGame("Metroid", "/storage/emulated/0/ROMs/nes/Metroid.nes");
    startOnHandheld(other, 42, 2001);
    EXPECT_THROW(manager_->pickUp(game_, 42, 2001), HandheldLaunchError);
    expectUntouched("other game");

    // A component the handheld reports that could break out of the command line.
    client_->shell("am force-stop com.retroarch.aarch64");
    startOnHandheld(game_, 42, 2002);
    auto odd = tasks();
    odd[0]["component"] = "com.retroarch.aarch64/.Retro;reboot";
    set("/tasks", odd.dump());
    shellCommands();
    const std::string unsafe = pickUpError(42, 2002);
    EXPECT_EQ(unsafe.rfind("Refused to send an unsafe", 0), 0u) << unsafe;
    EXPECT_FALSE(startsWith(shellCommands(), "am start"));
    expectUntouched("unsafe component: " + unsafe);

    // A game the library cannot place, and an unreachable handheld: adb is not asked.
    client_->shell("am force-stop com.retroarch.aarch64");
    startOnHandheld(game_, 42, 2003);
    shellCommands();
    Game unknown = game_;
    unknown.system = GameSystem::unknown;
    EXPECT_THROW(manager_->pickUp(unknown, 42, 2003), SessionError);
    Game unsaved = game_;
    unsaved.id.reset();
    EXPECT_THROW(manager_->pickUp(unsaved, 42, 2003), SessionError);
    EXPECT_TRUE(shellCommands().empty());
    Game elsewhere = game_;
    elsewhere.deviceID = 999;
    try {
        manager_->pickUp(elsewhere, 42, 2003);
        ADD_FAILURE() << "a game of no stored handheld was picked up";
    } catch (const SessionError& error) {
        EXPECT_EQ(error.errorCase(), SessionError::Case::noDeviceForGame);
    }
    set("/state", "\"offline\"");
    try {
        manager_->pickUp(game_, 42, 2003);
        ADD_FAILURE() << "an offline handheld was picked up from";
    } catch (const SessionError& error) {
        EXPECT_EQ(std::string(error.what()), "Retroid Pocket 5 can't be reached. Plug it in again or check its Wi-Fi connection, then try again.") << "named by its serial";
    }
    EXPECT_TRUE(manager_->states().drain().empty());

    // None of the refusals left anything behind: the right game on a reachable handheld goes ahead.
    set("/state", "\"device\"");
    EXPECT_EQ(pickUpError(42, 2003), "no error");
}

TEST_F(Pickup, TheManagerIsReservedBeforeThePickupsFirstAdbCall) {
    gameRunsOnHandheld();
    // While the pickup reads RetroArch's log (before it has armed or published anything), a second
    // pickup, a play's claim and a whole Play are all refused.
    std::vector<std::string> refusals;
    SessionManager* manager = nullptr;
    auto racing = std::make_shared<OnLogClient>(client_, [&] {
        try {
            manager->pickUp(game_, 42, 1234);
            refusals.push_back("second pickup went ahead");
        } catch (const SessionError& error) {
            refusals.push_back(error.what());
        }
        try {
            manager->claimSession(SessionState::preflighting());
            refusals.push_back("play's claim went ahead");
        } catch (const SessionError& error) {
            refusals.push_back(error.what());
        }
        // A Play of the same game: its own admission must see the reservation too, or it would
        // launch the game a second time under the pickup.
        try {
            manager->play(game_);
            refusals.push_back("play went ahead");
        } catch (const SessionError& error) {
            refusals.push_back(error.what());
        }
    });
    auto owned = makeManager(std::make_shared<OneClientService>(adb_, racing), stream_, store_,
                             std::make_shared<RetroArchAdapter>(), backupsDir_, clock_);
    manager = owned.get();
    manager->pickUp(game_, 42, 1234);
    EXPECT_EQ(refusals, (std::vector<std::string>{"A session is already running", "A session is already running",
                                                  "A session is already running"}));
    EXPECT_EQ(kinds(manager->states().drain()), (std::vector<Kind>{Kind::preflighting, Kind::launching, Kind::streaming}));
    EXPECT_EQ(stream_->starts().size(), 1u);

    // The other way round: a play that claimed first keeps the manager; the pickup touches nothing.
    manager->clearSessionContext();
    manager->publish(SessionState::idle());
    manager->claimSession(SessionState::preflighting());
    manager->states().drain();
    shellCommands();
    EXPECT_THROW(manager->pickUp(game_, 42, 1234), SessionError);
    EXPECT_TRUE(shellCommands().empty());
    EXPECT_EQ(stream_->starts().size(), 1u);
}

// A Play that waits for the previous session to end looks again after each pause. When the quit has
// let go (nothing armed, `idle`) and a pickup reserved the manager in between (it is reading
// RetroArch's log, not yet armed), the play is refused: it never launches the game under the pickup.
TEST_F(Pickup, APlayWaitingForAQuitIsRefusedWhileAPickupHoldsTheManager) {
    gameRunsOnHandheld();
    std::mutex mutex;
    std::condition_variable changed;
    bool reserved = false, playAnswered = false;
    const auto waitUntil = [&](const bool& flag) {
        std::unique_lock lock(mutex);
        // Generous bound only for a hung test.
        return changed.wait_for(lock, std::chrono::seconds(60), [&] { return flag; });
    };
    const auto raise = [&](bool& flag) {
        {
            std::lock_guard lock(mutex);
            flag = true;
        }
        changed.notify_all();
    };
    auto onLog = std::make_shared<OnLogClient>(client_, [&] {
        raise(reserved);
        EXPECT_TRUE(waitUntil(playAnswered));
    });
    auto manager = makeManager(std::make_shared<OneClientService>(adb_, onLog), stream_, store_,
                               std::make_shared<RetroArchAdapter>(), backupsDir_, clock_);

    // The previous session is being quit.
    const auto claim = manager->claimSession(SessionState::launching());
    manager->updateContext(claim, [&](SessionManager::SessionContext& c) {
        c.currentGame = game_;
        c.currentDevice = device_;
        c.lastClient = client_;
    });
    manager->publish(SessionState::exiting());
    manager->states().drain();

    // During the play's first pause of its wait, the quit lets go and the pickup starts.
    std::atomic<bool> once{false};
    std::string pickupOutcome = "not run";
    std::jthread pickup;
    clock_.onSleep([&](Duration slept) {
        if (slept != std::chrono::milliseconds(100) || once.exchange(true)) return;
        manager->clearSessionContext();
        manager->publish(SessionState::idle());
        pickup = std::jthread([&] {
            try {
                manager->pickUp(game_, 42, 1234);
                pickupOutcome.clear();
            } catch (const std::exception& error) {
                pickupOutcome = error.what();
            }
        });
        EXPECT_TRUE(waitUntil(reserved));
    });
    std::string playOutcome;
    try {
        manager->play(game_);
    } catch (const std::exception& error) {
        playOutcome = error.what();
    }
    raise(playAnswered);
    ASSERT_TRUE(once);
    pickup.join();
    clock_.onSleep({});

    EXPECT_EQ(playOutcome, "A session is already running");
    EXPECT_EQ(pickupOutcome, "");
    EXPECT_EQ(kinds(manager->states().drain()),
              (std::vector<Kind>{Kind::idle, Kind::preflighting, Kind::launching, Kind::streaming}));
    EXPECT_EQ(stream_->starts().size(), 1u);
    // The game runs on as the one task it was; nothing stopped or started it again.
    const auto running = tasks();
    ASSERT_EQ(running.size(), 1u);
    EXPECT_EQ(running[0]["pid"], 1234);
    const auto commands = shellCommands();
    EXPECT_FALSE(startsWith(commands, "am force-stop"));
    EXPECT_FALSE(startsWith(commands, "am start -n"));
    manager->emergencyStop();
}

TEST_F(Pickup, OfTwoRoadsStartedTogetherExactlyOneWins) {
    gameRunsOnHandheld();
    for (int round = 0; round < 6; ++round) {
        const bool againstPlay = round % 2 == 1;
        std::latch go(2);
        int won = 0, refused = 0;
        std::mutex tally;
        const auto road = [&](bool play) {
            go.arrive_and_wait();
            try {
                if (play) {
                    manager_->claimSession(SessionState::preflighting());
                } else {
                    manager_->pickUp(game_, 42, 1234);
                }
                std::lock_guard lock(tally);
                ++won;
            } catch (const SessionError& error) {
                EXPECT_EQ(error.errorCase(), SessionError::Case::sessionAlreadyActive);
                std::lock_guard lock(tally);
                ++refused;
            }
        };
        std::thread first(road, false);
        std::thread second(road, againstPlay);
        first.join();
        second.join();
        EXPECT_EQ(won, 1) << "round " << round;
        EXPECT_EQ(refused, 1) << "round " << round;
        manager_->clearSessionContext();
        manager_->publish(SessionState::idle());
        manager_->states().drain();
    }
    // However the rounds went, the game was never launched or stopped.
    const auto running = tasks();
    ASSERT_EQ(running.size(), 1u);
    EXPECT_EQ(running[0]["pid"], 1234);
    EXPECT_FALSE(startsWith(shellCommands(), "am force-stop"));
}

TEST_F(Pickup, AFailedStreamLeavesTheGameRunningAndTheManagerFree) {
    gameRunsOnHandheld();
    stream_->startFailure = StreamError::serverStartFailed("the server did not answer");
    std::string text;
    try {
        manager_->pickUp(game_, 42, 1234);
    } catch (const StreamError& error) {
        text = error.what();
    }
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(phases(), (std::vector<SessionState>{SessionState::preflighting(), SessionState::launching(),
                                                   SessionState::failed(text)}));
    EXPECT_TRUE(stream_->called("stop"));
    EXPECT_EQ(keysSent(), std::vector<std::string>{"KEYCODE_WAKEUP"});
    EXPECT_FALSE(manager_->hasArmedSession());
    EXPECT_FALSE(sessionRow(*game_.id));
    const auto commands = shellCommands();
    EXPECT_FALSE(startsWith(commands, "am force-stop"));
    const auto running = tasks();
    ASSERT_EQ(running.size(), 1u);
    EXPECT_EQ(running[0]["taskId"], 42);
    EXPECT_EQ(running[0]["pid"], 1234);

    // Nothing is left armed: the next pickup goes ahead.
    stream_->startFailure.reset();
    manager_->pickUp(game_, 42, 1234);
    EXPECT_EQ(manager_->state(), SessionState::streaming());
}

TEST_F(Pickup, AGameThatRestartsDuringThePickupIsRecordedAndNotTouched) {
    gameRunsOnHandheld();
    std::vector<std::string> logged;
    std::mutex logLock;
    setLogSink([&](std::string_view line) {
        std::lock_guard lock(logLock);
        logged.emplace_back(line);
    });
    std::vector<std::string> ours;
    // While the stream starts, the person restarts the game on the handheld (a new process).
    stream_->onStart = [&] {
        ours = shellCommands();
        client_->shell("am force-stop com.retroarch.aarch64");
        startOnHandheld(game_, 42, 5555);
        shellCommands();
    };
    std::string text;
    try {
        manager_->pickUp(game_, 42, 1234);
    } catch (const SessionError& error) {
        text = error.what();
    }
    setLogSink(nullptr);
    EXPECT_EQ(text, "Preflight failed: the same game task was not verified on the PC display");
    EXPECT_EQ(phases().back(), SessionState::failed(text));
    EXPECT_FALSE(manager_->hasArmedSession());
    // The attempt is recorded; the game the person restarted runs on.
    const auto row = sessionRow(*game_.id);
    ASSERT_TRUE(row);
    EXPECT_EQ(row->exitKind, SessionExitKind::failed);
    EXPECT_TRUE(row->endedAt);
    EXPECT_TRUE(std::any_of(logged.begin(), logged.end(), [](const std::string& line) {
        return line.find("task changed") != std::string::npos && line.find("pid 5555") != std::string::npos;
    }));
    for (const auto& command : shellCommands()) ours.push_back(command);
    EXPECT_FALSE(startsWith(ours, "am force-stop"));
    const auto running = tasks();
    ASSERT_EQ(running.size(), 1u);
    EXPECT_EQ(running[0]["pid"], 5555);
    EXPECT_TRUE(stream_->called("stop"));
}

TEST_F(Pickup, TheLegacyDriverCannotKeepAPickedUpGame) {
    gameRunsOnHandheld();
    stream_->physicalRecovery = false;
    try {
        manager_->pickUp(game_, 42, 1234);
        ADD_FAILURE() << "picked up without a preserved display";
    } catch (const SessionError& error) {
        EXPECT_EQ(std::string(error.what()), "Stream failed: a preserved virtual display could not be opened");
    }
    const auto starts = stream_->starts();
    ASSERT_EQ(starts.size(), 1u);
    EXPECT_EQ(starts[0].displaySize, "1080x1920/320");  // the handheld's live display
    EXPECT_TRUE(stream_->called("stop"));
    EXPECT_FALSE(startsWith(shellCommands(), "am start"));
    EXPECT_FALSE(manager_->hasArmedSession());
    EXPECT_EQ(tasks()[0]["pid"], 1234);
}

TEST_F(Pickup, AGameStartedThroughTheSessionOverrideKeepsItsRealConfiguration) {
    const std::string override = "/storage/emulated/0/Android/data/com.retroarch.aarch64/files/vantle-session.cfg";
    put(override, std::string("savefile_compression = \"false\"\n#include \"") + retroArchBaseConfig + "\"\n");
    startOnHandheld(game_, 42, 1234, override);
    manager_->pickUp(game_, 42, 1234);
    const auto recipe = decodeJSON<LaunchRecipe>(*sessionRow(*game_.id)->resumeNote);
    EXPECT_EQ(recipe.configPath, std::string(retroArchBaseConfig));
    ASSERT_TRUE(manager_->context().observedConfig);
    EXPECT_EQ(manager_->context().observedConfig->text(), readFile(local(retroArchBaseConfig)));
}

TEST_F(Pickup, ADropAfterThePickupEndsThatSession) {
    gameRunsOnHandheld();
    manager_->pickUp(game_, 42, 1234);
    const auto sid = manager_->currentSessionID();
    ASSERT_TRUE(sid);
    phases();
    const auto handler = stream_->exitHandler();
    ASSERT_TRUE(handler);
    handler(StreamError::exitedUnexpectedly(1, "connection reset"));
    // The handler only starts the drop handling; it ends the session as dropped.
    std::optional<SessionState> state;
    while ((state = manager_->states().next(std::chrono::seconds(60))) && state->kind != Kind::idle) {
    }
    ASSERT_TRUE(state) << "the drop was never handled";
    const auto row = sessionRow(*game_.id);
    EXPECT_EQ(row->id, sid);
    EXPECT_EQ(row->exitKind, SessionExitKind::wifiDropped);
    EXPECT_EQ(tasks()[0]["pid"], 1234);  // the game runs on on the handheld
}

TEST_F(Pickup, AnEmergencyStopDuringThePickupHaltsItAtItsNextStep) {
    gameRunsOnHandheld();
    // The stop arrives while the stream starts: it waits for the pickup to stop, which it does at
    // its next step, before the game is verified or the watcher armed; the stop then ends it all.
    std::jthread stopper;
    stream_->onStart = [&] {
        stopper = std::jthread([&] { manager_->emergencyStop(); });
        // Generous bound only for a hung test: the stop asks at once.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!manager_->launchHaltRequested() && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ASSERT_TRUE(manager_->launchHaltRequested());
    };
    EXPECT_THROW(manager_->pickUp(game_, 42, 1234), CancellationError);
    stopper.join();
    EXPECT_FALSE(stream_->called("armPhysicalDisconnectRecovery " + std::string(retroArchActivity) + " 42 1234"));
    EXPECT_TRUE(stream_->called("stop"));
    EXPECT_FALSE(manager_->hasArmedSession());
    EXPECT_EQ(manager_->state(), SessionState::idle());
    for (const auto& row : database_->sessions(game_.id)) EXPECT_TRUE(row.endedAt.has_value());
}

// Every entry that needs the handheld before it does anything asks it the same patient way: a probe
// a busy machine left unanswered is asked again, so a handheld that answers only the second probe is
// taken as there and the entry goes on; one that never answers in time is "didn't answer in time",
// and only adb's own word makes it unreachable.
TEST_F(Pickup, EveryEntryAsksASlowHandheldAgainAndNeverCallsItUnreachable) {
    struct Entry {
        const char* name;
        std::function<void()> run;
        bool arms;  // a pickup that goes on takes the game: the session streams
    };
    const std::vector<Entry> entries = {
        {"Play on PC's preflight", [&] { manager_->preflight(game_); }, false},
        {"the pickup", [&] { manager_->pickUp(game_, 42, 1234); }, true},
        {"the handheld's preparation", [&] { manager_->prepareDevice(device_); }, false},
    };
    struct Handheld {
        const char* name;
        std::string faults;  // the simulator's switches
        std::optional<SessionError> refusal;
    };
    const std::vector<Handheld> handhelds = {
        {"answers only the second probe", R"({"lateGetState": {"delayMs": 6500, "times": 1}})", std::nullopt},
        {"answers no probe in time",
         R"({"lateGetState": {"delayMs": 6500, "times": )" + std::to_string(ADBClientProtocol::reachabilityProbes) + "}}",
         SessionError::deviceNotAnswering(simSerial)},
    };
    // Runs the entry on a handheld where the game runs (the pickup's proof) and answers its refusal
    // for reachability; an entry that went past that check may still fail later on its own.
    const auto reachabilityRefusal = [&](const Entry& entry) -> std::optional<SessionError> {
        try {
            entry.run();
        } catch (const SessionError& error) {
            if (error.errorCase() == SessionError::Case::deviceUnreachable ||
                error.errorCase() == SessionError::Case::deviceNotAnswering) {
                return error;
            }
        } catch (const std::exception&) {
        }
        return std::nullopt;
    };
    const auto freshGame = [&] {
        manager_->emergencyStop();
        phases();
        client_->shell(std::string("am force-stop ") + retroArchPackage);
        gameRunsOnHandheld();
    };
    for (const auto& entry : entries) {
        for (const auto& handheld : handhelds) {
            SCOPED_TRACE(std::string(entry.name) + ", a handheld that " + handheld.name);
            freshGame();
            set("/faults", handheld.faults);
            const auto refused = reachabilityRefusal(entry);
            set("/faults", "{}");
            EXPECT_EQ(refused, handheld.refusal) << (refused ? refused->what() : "went on");
            if (!refused && entry.arms) EXPECT_EQ(manager_->state(), SessionState::streaming());
            if (refused) {
                EXPECT_EQ(std::string(refused->what()),
                          "Retroid Pocket 5 didn't answer in time. Nothing was launched \u2014 try Play again.");
                EXPECT_FALSE(manager_->hasArmedSession());
            }
        }
    }
    // adb's own word that the handheld is gone refuses each entry as unreachable, at once.
    for (const auto& entry : entries) {
        SCOPED_TRACE(entry.name);
        freshGame();
        set("/state", "\"offline\"");
        const auto refused = reachabilityRefusal(entry);
        set("/state", "\"device\"");
        EXPECT_EQ(refused, SessionError::deviceUnreachable(simSerial));
        EXPECT_FALSE(manager_->hasArmedSession());
    }
}

}  // namespace pickup_tests
