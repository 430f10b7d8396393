// Switching games on a stream's virtual display of the simulated handheld: RetroArch is asked to quit
// over its network commands and goes, its saves are copied and its session and play time recorded,
// then the new game starts on the same display while the stream stays up.

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <random>

#include "ContinuityTestSupport.hpp"
#include "VantleADB/ADBError.hpp"
#include "VantleLaunch/RetroArchKeyBinds.hpp"
#include "VantleModels/GameSystem.hpp"

// Its own namespace: in a unity build this file shares a compilation with the suite's others.
namespace warm_switch_tests {

using namespace vantle;
using namespace vantle::sessiontest;
using Kind = SessionState::Kind;

namespace {

const std::string kirbyPath = "/storage/emulated/0/ROMs/nes/Kirby's Adventure (USA).nes";
const std::string kirbySave = "/storage/emulated/0/RetroArch/saves/Kirby's Adventure (USA).srm";
const std::string metroidPath = "/storage/emulated/0/ROMs/nes/Metroid (USA).nes";
const std::string overridePath = "/storage/emulated/0/Android/data/com.retroarch.aarch64/files/vantle-session.cfg";
constexpr int display = 2;

std::vector<Kind> kinds(const std::vector<SessionState>& states) {
    std::vector<Kind> out;
    for (const auto& state : states) out.push_back(state.kind);
    return out;
}

class WarmSwitch : public ContinuityTest {
protected:
    void SetUp() override {
        ContinuityTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        running_ = addGame("Kirby's Adventure (USA)", kirbyPath);
        next_ = addGame("Metroid (USA)", metroidPath);
        database_->updateGamePlayState(*next_.id, std::nullopt, GameStatus::unplayed, std::nullopt);
        next_ = *database_->game(*next_.id);
        retroArchNetworkCommandsOn();
        std::mt19937 generator(11);
        saveBytes_.resize(16384);
        for (auto& byte : saveBytes_) byte = static_cast<char>(generator() & 0xFF);
        put(kirbySave, saveBytes_);
        sid_ = streamOnDisplay();
    }

    // Kirby streamed on the virtual display, as a driver with virtual displays runs it.
    int64_t streamOnDisplay() {
        set("/displays/1", nlohmann::json{{"id", display}, {"width", 1280}, {"height", 960}, {"density", 240},
                                          {"name", "scrcpy"}, {"uniqueId", "virtual:com.android.shell,2000,scrcpy,2"}}
                               .dump());
        const std::map<std::string, std::string> extras{{"ROM", kirbyPath}, {"LIBRETRO", nesCore}, {"CONFIGFILE", retroArchBaseConfig}};
        client_->startActivity(retroArchActivity, extras, display, true);
        const auto claim = manager_->claimSession(SessionState::launching());
        const auto row = store_->recordSession(Session{.gameID = *running_.id, .deviceID = *device_.id, .startedAt = clock_.now()});
        manager_->bindAdapter(recipe());
        manager_->updateContext(claim, [&](SessionManager::SessionContext& c) {
            c.currentGame = running_;
            c.currentSessionID = row.id;
            c.currentDevice = device_;
            c.lastClient = client_;
            c.sessionStartedAt = clock_.now();
            c.prePlayStatus = GameStatus::started;
            c.activeDisplayID = display;
            c.observedConfig = RetroArchConfig(readFile(local(retroArchBaseConfig)));
            c.activeCommand = LaunchCommand{retroArchActivity, extras, retroArchPackage, std::nullopt, std::nullopt, std::nullopt};
        });
        manager_->advance(claim, SessionState::launching(), SessionState::streaming());
        phases();
        shellCommands();
        clock_.advance(std::chrono::seconds(120));
        return *row.id;
    }

    static LaunchRecipe recipe() {
        LaunchRecipe recipe;
        recipe.name = "RetroArch Nestopia";
        recipe.system = GameSystem::nes;
        recipe.packageName = retroArchPackage;
        recipe.activityComponent = retroArchActivity;
        recipe.coreFileName = "nestopia_libretro_android.so";
        recipe.coreDirectory = "/data/data/com.retroarch.aarch64/cores";
        recipe.configPath = retroArchBaseConfig;
        return recipe;
    }

    // Metroid's player is known to the library (a recipe the user stored) and its core is on the
    // handheld, so its preflight passes.
    void knowTheNextGamesPlayer() {
        put(nesCore, "\x7f" "ELF");
        LaunchRecipe known = recipe();
        known.version = 1;
        known.provenance = Provenance::userProvided;
        database_->updateRecipe(*next_.id, database_->upsertRecipe(known).id);
        next_ = *database_->game(*next_.id);
    }

    // What preflight hands over for the next game.
    SessionManager::Preflight resolved(const Game& game) {
        return SessionManager::Preflight{game, device_, client_, recipe(),
                                         RetroArchConfig(readFile(local(retroArchBaseConfig))), retroArchBaseConfig};
    }

    Game running_;
    Game next_;
    std::string saveBytes_;
    int64_t sid_ = 0;
};

}  // namespace

TEST_F(WarmSwitch, TheRunningGameClosesAndIsBackedUpBeforeTheNextStartsOnTheSameDisplay) {
    manager_->warmSwitch(resolved(next_), display);

    EXPECT_EQ(kinds(phases()), (std::vector<Kind>{Kind::exiting, Kind::launching, Kind::streaming}));
    // Kirby was asked to quit and went before anything was force-stopped.
    const auto commands = shellCommands();
    const auto quit = std::find_if(commands.begin(), commands.end(),
                                   [](const auto& c) { return c.find("'QUIT'") != std::string::npos; });
    const auto forced = std::find_if(commands.begin(), commands.end(),
                                     [](const auto& c) { return c.rfind("am force-stop", 0) == 0; });
    ASSERT_NE(quit, commands.end());
    EXPECT_LT(quit - commands.begin(), forced - commands.begin());
    // Its session is ended as graceful with its play time, and its save copied whole.
    const auto old = database_->sessions(running_.id);
    ASSERT_EQ(old.size(), 1u);
    EXPECT_EQ(old[0].exitKind, SessionExitKind::graceful);
    EXPECT_EQ(events(*running_.id), (std::vector<PlayEventKind>{PlayEventKind::exited, PlayEventKind::backedUp}));
    const auto kirby = database_->game(*running_.id);
    EXPECT_GE(kirby->totalPlaySeconds, 600 + 120);  // and the seconds the quit took on the manager's clock
    EXPECT_LT(kirby->totalPlaySeconds, 600 + 120 + 60);
    EXPECT_EQ(kirby->status, GameStatus::started);
    const auto copies = database_->backups(*running_.id);
    ASSERT_EQ(copies.size(), 1u);
    EXPECT_EQ(copies[0].sessionID, sid_);
    EXPECT_EQ(readFile(copies[0].localPath), saveBytes_);
    EXPECT_EQ(old[0].saveBackupID, copies[0].id);

    // Metroid runs on the same display, reading the override pushed for it; the stream was kept.
    const auto running = tasks();
    ASSERT_EQ(running.size(), 1u);
    EXPECT_EQ(running[0]["display"], display);
    EXPECT_EQ(running[0]["extras"]["ROM"], metroidPath);
    EXPECT_EQ(running[0]["extras"]["CONFIGFILE"], overridePath);
    const std::string pushed = readFile(local(overridePath));
    EXPECT_NE(pushed.find(std::string("#include \"") + retroArchBaseConfig + "\""), std::string::npos);
    EXPECT_NE(pushed.find("aspect_ratio_index = \"20\""), std::string::npos);
    EXPECT_TRUE(stream_->starts().empty());
    EXPECT_FALSE(stream_->called("stop"));
    EXPECT_TRUE(stream_->called(std::string("setResumeTarget ") + retroArchActivity));
    EXPECT_TRUE(stream_->called("setWindowTitle Metroid (USA) (" + std::string(displayName(GameSystem::nes)) + ")"));

    // Metroid's own session, with its own status before play.
    const auto fresh = database_->sessions(next_.id);
    ASSERT_EQ(fresh.size(), 1u);
    EXPECT_FALSE(fresh[0].endedAt);
    EXPECT_EQ(events(*next_.id), std::vector<PlayEventKind>{PlayEventKind::launched});
    const auto context = manager_->context();
    EXPECT_EQ(context.currentSessionID, fresh[0].id);
    EXPECT_EQ(context.currentGame->id, next_.id);
    EXPECT_EQ(context.prePlayStatus, GameStatus::unplayed);
    EXPECT_EQ(context.activeDisplayID, display);
    EXPECT_EQ(manager_->state(), SessionState::streaming());
}

// The stream kept across the switch is given the keys the new game reads (its configuration's player
// 1 binds), for a handheld that takes key events in place of the gamepad.
TEST_F(WarmSwitch, TheStreamIsGivenTheNewGamesKeys) {
    auto next = resolved(next_);
    next.config = RetroArchConfig("input_player1_a = \"k\"\n");
    manager_->warmSwitch(next, display);

    ASSERT_EQ(manager_->state(), SessionState::streaming());
    const auto given = stream_->gameKeysGiven();
    ASSERT_FALSE(given.empty());
    // As the handheld's RetroArch, the simulator's 1.14.0, reads them: Select's right Shift from 59.
    EXPECT_EQ(given.back(), RetroArchKeyBinds::playerOne(&*next.config, RetroArchKeyBinds::Version{1, 14, 0}));
    EXPECT_EQ(given.back()->keycode(GameKeys::Button::a), 39);
    EXPECT_EQ(given.back()->keycode(GameKeys::Button::select), 59);
}

TEST_F(WarmSwitch, AFailedLaunchLetsTheSessionGoWithItsMessage) {
    // The handheld refuses the activity start of the new game.
    set("/packages/0/activities", R"([".NotThere"])");
    std::string text;
    try {
        manager_->warmSwitch(resolved(next_), display);
    } catch (const ADBError& error) {
        text = error.what();
    }
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(kinds(phases()), (std::vector<Kind>{Kind::exiting, Kind::launching, Kind::failed}));
    // Published in the person's words; adb's own text goes to the log.
    EXPECT_EQ(describe(manager_->state()),
              describe(SessionState::failed(
                  "Couldn't start Metroid (USA) on the PC: the handheld couldn't start the emulator. Vantle left the "
                  "handheld and the game as they are. Check that the emulator is installed and opens on the handheld, "
                  "then try again.")));
    EXPECT_NE(text.find("does not exist"), std::string::npos) << text;
    EXPECT_FALSE(manager_->hasArmedSession());
    EXPECT_TRUE(stream_->called("stop"));
    EXPECT_TRUE(stream_->called("closePlayerWindow"));
    // The game that ran before is ended properly all the same.
    EXPECT_EQ(database_->sessions(running_.id)[0].exitKind, SessionExitKind::graceful);
    EXPECT_EQ(database_->backups(*running_.id).size(), 1u);
    EXPECT_TRUE(database_->sessions(next_.id).empty());
}

TEST_F(WarmSwitch, AGameThatWillNotCloseIsNotReplaced) {
    set("/retroarch/quitPresses", "99");
    try {
        manager_->warmSwitch(resolved(next_), display);
        ADD_FAILURE() << "switched away from a game that did not close";
    } catch (const std::exception& error) {
        EXPECT_EQ(std::string(error.what()), SessionManager::didNotCloseText("RetroArch"));
    }
    EXPECT_EQ(manager_->state(), SessionState::failed(SessionManager::didNotCloseText("RetroArch")));
    EXPECT_EQ(manager_->currentSessionID(), sid_);
    EXPECT_FALSE(database_->sessions(running_.id)[0].endedAt);
    const auto running = tasks();
    ASSERT_EQ(running.size(), 1u);
    EXPECT_EQ(running[0]["extras"]["ROM"], kirbyPath);
    for (const auto& command : shellCommands()) EXPECT_EQ(command.rfind("am force-stop", 0), std::string::npos) << command;
}

TEST_F(WarmSwitch, ANewGameWithoutIdChangesNothing) {
    Game unsaved = next_;
    unsaved.id.reset();
    try {
        manager_->warmSwitch(resolved(unsaved), display);
        ADD_FAILURE() << "switched to a game without id";
    } catch (const SessionError& error) {
        EXPECT_EQ(std::string(error.what()), "Preflight failed: game has no id \u2014 cannot record session");
    }
    EXPECT_TRUE(phases().empty());
    EXPECT_EQ(manager_->state(), SessionState::streaming());
    EXPECT_FALSE(database_->sessions(running_.id)[0].endedAt);
    EXPECT_TRUE(shellCommands().empty());
}

TEST_F(WarmSwitch, APlayOfAnotherGameWhileOneStreamsOnTheDisplaySwitchesOnTheSameStream) {
    stream_->running = true;
    knowTheNextGamesPlayer();
    manager_->play(next_);

    // No launch claim of its own: the switch's phases, and the stream neither restarted nor stopped.
    EXPECT_EQ(kinds(phases()), (std::vector<Kind>{Kind::exiting, Kind::launching, Kind::streaming}));
    EXPECT_TRUE(stream_->starts().empty());
    EXPECT_FALSE(stream_->called("stop"));
    const auto running = tasks();
    ASSERT_EQ(running.size(), 1u);
    EXPECT_EQ(running[0]["display"], display);
    EXPECT_EQ(running[0]["extras"]["ROM"], metroidPath);
    EXPECT_EQ(database_->sessions(running_.id).at(0).exitKind, SessionExitKind::graceful);
    const auto context = manager_->context();
    EXPECT_EQ(context.currentGame->id, next_.id);
    EXPECT_EQ(context.activeDisplayID, display);
    EXPECT_EQ(manager_->state(), SessionState::streaming());
}

namespace {

// The focus watchdog's pauses, ended one at a time by the test.
class StepSleeper final : public Sleeper {
public:
    bool sleepFor(Duration, std::stop_token stop) override {
        std::stop_callback wake(stop, [this] {
            std::lock_guard lock(mutex_);
            changed_.notify_all();
        });
        std::unique_lock lock(mutex_);
        ++sleeping_;
        changed_.notify_all();
        const auto ticket = released_;
        changed_.wait(lock, [&] { return released_ != ticket || stop.stop_requested(); });
        return !stop.stop_requested();
    }
    // Waits for the watchdog's next pause (its check before it has run), the limit ending a hung test.
    bool awaitPause(int count) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(60), [&] { return sleeping_ >= count; });
    }
    void release() {
        std::lock_guard lock(mutex_);
        ++released_;
        changed_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int sleeping_ = 0;
    int released_ = 0;
};

}  // namespace

TEST_F(WarmSwitch, TheFocusWatchdogGoesOnWatchingTheDisplayAfterTheSwitch) {
    StepSleeper pauses;
    manager_->setFocusWatchdogSleeper(pauses);
    // The manager, and its watchdog with it, goes before the pauses it sleeps on.
    struct ReleasedFirst {
        std::unique_ptr<SessionManager>& manager;
        ~ReleasedFirst() { manager.reset(); }
    } releasedFirst{manager_};
    stream_->running = true;
    knowTheNextGamesPlayer();
    // The watchdog of the running game: its first check, then its pause.
    manager_->startFocusWatchdog(client_, display);
    ASSERT_TRUE(pauses.awaitPause(1));

    manager_->play(next_);
    ASSERT_EQ(manager_->state(), SessionState::streaming());
    ASSERT_EQ(manager_->context().currentGame->id, next_.id);

    // Focus drifts to the handheld's own screen; the next check taps the game's display again.
    set("/focusedDisplay", "0");
    shellCommands();
    pauses.release();
    ASSERT_TRUE(pauses.awaitPause(2)) << "the watchdog ended with the switch";
    EXPECT_EQ(state("/focusedDisplay"), display);
    int taps = 0;
    for (const auto& command : shellCommands()) taps += command.find("-d " + std::to_string(display) + " tap") != std::string::npos;
    EXPECT_EQ(taps, 1);
}

}  // namespace warm_switch_tests
