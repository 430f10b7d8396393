#include <gtest/gtest.h>

#include <QCoreApplication>

#include <mutex>
#include <set>

#include "EventLoopWait.hpp"
#include "RealRetroArch.hpp"
#include "SessionTestSupport.hpp"
#include "VantleController/SessionCoordinator.hpp"
#include "VantleLaunch/RetroArchConfig.hpp"
#include "VantleSession/SessionError.hpp"
#include "VantleSupport/Cancellation.hpp"

namespace vantle {
// Its own namespace: in a unity build this file shares a compilation with the suite's others.
namespace running_game_tests {
namespace {

using sessiontest::retroArchPackage;
using sessiontest::SimulatedHandheld;

constexpr const char* configPath = "/storage/emulated/0/Android/data/com.retroarch.aarch64/files/retroarch.cfg";
constexpr const char* romPath = "/storage/emulated/0/ROMs/nes/Super Mario Bros. 3 (USA).nes";
constexpr const char* activity = "com.retroarch.aarch64/com.retroarch.browser.retroactivity.RetroActivityFuture";

using controllertest::waitFor;

// Records the pickups it is asked for; ends each with what `outcome` throws, as the engine does.
class PickupRecorder final : public SessionRoads {
public:
    void play(const Game&, std::stop_token) override {}
    void pickUp(const Game& game, int64_t taskID, int64_t pid, std::stop_token) override {
        std::function<void()> ending;
        {
            std::lock_guard lock(mutex_);
            pickups.push_back({game.id.value_or(0), taskID, pid});
            ending = outcome;
        }
        if (ending) ending();
    }
    void setOutcome(std::function<void()> ending) {
        std::lock_guard lock(mutex_);
        outcome = std::move(ending);
    }
    void quitOnHandheld(const Game&, int64_t, int64_t, std::stop_token) override {}
    void requestQuit() override {}
    SessionManager::LeaveOutcome leaveOnDevice() override { return {}; }
    void reattachStream() override {}
    void emergencyStop() override {}

    std::vector<std::array<int64_t, 3>> taken() {
        std::lock_guard lock(mutex_);
        return pickups;
    }

private:
    std::mutex mutex_;
    std::vector<std::array<int64_t, 3>> pickups;
    std::function<void()> outcome;
};

// RetroArch runs a library game on the simulated handheld's own screen.
class RunningGame : public SimulatedHandheld {
protected:
    void SetUp() override {
        SimulatedHandheld::SetUp();
        if (HasFatalFailure()) return;
        if (testsupport::retroArchWrittenConfig().empty()) GTEST_SKIP() << "RetroArch is not installed";
        installRetroArch();
        RetroArchConfig config(testsupport::retroArchWrittenConfig());
        config.set("network_cmd_enable", "true");
        config.set("network_cmd_port", "55355");
        put(configPath, config.text());
        put(romPath, "NES\x1a");
        control({"set", sessiontest::simDevice, "/retroarch",
                 R"({"status": "PLAYING Nestopia,Super Mario Bros. 3 (USA),crc32=b30b6ae0"})"});
        ::setenv("VANTLE_DATA_DIR", (data_.path() / "Vantle").c_str(), 1);
        ::setenv("VANTLE_ADB_PATH", adbPath_.c_str(), 1);
        CoordinatorServices services;
        services.makeStreamDriver = [](const StreamDriverRequest&) { return std::make_shared<sessiontest::ScriptedStream>(); };
        services.makeRoads = [this](const std::shared_ptr<SessionManager>&) { return roads_; };
        coordinator_ = std::make_unique<SessionCoordinator>(std::make_shared<InMemoryPreferences>(), services);
        auto database = coordinator_->ensureStore();
        device_ = database->upsertDevice(Device{.serial = sessiontest::simSerial, .displayName = "RP5"});
        Game game;
        game.deviceID = *device_.id;
        game.displayName = "Super Mario Bros. 3";
        game.system = GameSystem::nes;
        game.romPathOrURI = romPath;
        game_ = database->upsertGames({game}).front();
        coordinator_->setDevices(database->devices());
        coordinator_->setGames(database->games());
        coordinator_->setADBStates({{sessiontest::simSerial, ADBDeviceStatus::device}});
    }

    void TearDown() override {
        coordinator_.reset();
        ::unsetenv("VANTLE_DATA_DIR");
        ::unsetenv("VANTLE_ADB_PATH");
    }

    void startRetroArch() {
        client_->startActivity(activity, {{"ROM", romPath}, {"LIBRETRO", "/data/data/com.retroarch.aarch64/cores/nestopia_libretro_android.so"}},
                               std::nullopt, true);
    }

    void probe() {
        bool done = false;
        coordinator_->probeRunningGames([&] { done = true; });
        ASSERT_TRUE(waitFor([&] { return done; }));
    }

    testsupport::TempDir data_;
    std::shared_ptr<PickupRecorder> roads_ = std::make_shared<PickupRecorder>();
    std::unique_ptr<SessionCoordinator> coordinator_;
    Device device_;
    Game game_;
};

TEST_F(RunningGame, TheProbeFindsTheGameAndPickupTakesTheSameTask) {
    auto& c = *coordinator_;
    probe();
    EXPECT_TRUE(c.runningGameObservations().empty()) << "nothing runs yet";
    EXPECT_EQ(c.adoptionPolledAt().count(sessiontest::simSerial), 1u);

    startRetroArch();
    probe();
    EXPECT_TRUE(c.runningGameObservations().empty()) << "observed less than 5 s ago";
    c.setAdoptionPolledAt({});
    probe();
    ASSERT_EQ(c.runningGameObservations().count(*device_.id), 1u);
    const ContinuitySnapshot seen = c.runningGameObservations().at(*device_.id);
    EXPECT_EQ(seen.gameID, game_.id);
    EXPECT_EQ(seen.residence, GameResidence::physicalDisplay);
    EXPECT_EQ(seen.liveness, GameLiveness::resumed);
    EXPECT_EQ(seen.romPath, romPath);
    EXPECT_EQ(seen.detail, "Running on the handheld. Vantle has identified the game but has not moved it.");
    ASSERT_TRUE(seen.taskID && seen.pid);
    ASSERT_TRUE(c.handheldNowPlaying().has_value());
    EXPECT_EQ(c.handheldNowPlaying()->game, game_);

    // The same observation again notifies no one and keeps its first time.
    int changes = 0;
    QObject::connect(&c, &SessionCoordinator::runningGameObservationsChanged, &c, [&] { ++changes; });
    c.setAdoptionPolledAt({});
    probe();
    EXPECT_EQ(changes, 0);
    EXPECT_EQ(c.runningGameObservations().at(*device_.id).updatedAt, seen.updatedAt);

    // A session on this PC hides it.
    c.setState(SessionState::streaming());
    EXPECT_EQ(c.handheldNowPlaying(), std::nullopt);
    c.setState(SessionState::idle());

    // Pickup re-checks the same task and process, then hands them to the engine.
    std::optional<std::optional<std::string>> answer;
    c.playExistingGameOnMac(*device_.id, [&](const std::optional<std::string>& failure) { answer = failure; });
    EXPECT_TRUE(c.pickupStarting());
    c.play(game_);
    EXPECT_EQ(c.errorMessage(), "A session is already running.") << "no play while a pickup starts";
    ASSERT_TRUE(waitFor([&] { return answer.has_value(); }));
    EXPECT_EQ(*answer, std::nullopt);
    EXPECT_FALSE(c.pickupStarting());
    EXPECT_EQ(c.playInFlight(), 0);
    EXPECT_EQ(roads_->taken(), (std::vector<std::array<int64_t, 3>>{{*game_.id, *seen.taskID, *seen.pid}}));

    // The game changed on the handheld since it was observed: nothing is taken.
    ContinuitySnapshot stale = seen;
    stale.pid = *seen.pid + 1000;
    c.setRunningGameObservations({{*device_.id, stale}});
    answer.reset();
    c.playExistingGameOnMac(*device_.id, [&](const std::optional<std::string>& failure) { answer = failure; });
    ASSERT_TRUE(waitFor([&] { return answer.has_value(); }));
    EXPECT_EQ(*answer, "The game changed or could not be rechecked. Vantle left it running on the handheld.");
    EXPECT_EQ(roads_->taken().size(), 1u);

    // Unplugged: the entry goes.
    c.setADBStates({});
    probe();
    EXPECT_TRUE(c.runningGameObservations().empty());
    answer.reset();
    c.playExistingGameOnMac(*device_.id, [&](const std::optional<std::string>& failure) { answer = failure; });
    EXPECT_EQ(answer, std::optional<std::optional<std::string>>(
                          "A known game must be running on the connected handheld before Vantle can play it on the PC."));
}

// A handheld the library knows by its Wi-Fi serial, plugged in by USB and also connected over
// Wi-Fi: the probe and the pickup reach it through its USB connection, as its companion is reached;
// with only USB listed, through USB all the same, not through the stored serial adb does not list.
TEST_F(RunningGame, TheProbeAndThePickupReachTheHandheldByUSBFirst) {
    auto& c = *coordinator_;
    const std::string wifi = "192.168.1.42:5555";
    const std::string hardware = "RP5HW0001";
    auto database = c.ensureStore();
    database->updateDeviceConnection(*device_.id, wifi, std::string("192.168.1.42"), 5555, hardware, WallTime{});
    c.setDevices(database->devices());
    c.setHardwareSerial(sessiontest::simSerial, hardware);
    c.setHardwareSerial(wifi, hardware);
    set("/wifiAddress", "\"" + wifi + "\"");
    startRetroArch();
    const auto serialsUsed = [&] {
        std::set<std::string> out;
        for (const auto& call : adbCommands()) {
            for (std::size_t i = 0; i + 1 < call.size(); ++i) {
                if (call[i] == "-s") out.insert(call[i + 1].get<std::string>());
            }
        }
        return out;
    };
    for (const bool wifiListed : {true, false}) {
        SCOPED_TRACE(wifiListed ? "USB and Wi-Fi listed" : "only USB listed");
        std::vector<ADBDeviceState> listed = {{sessiontest::simSerial, ADBDeviceStatus::device}};
        if (wifiListed) {
            set("/wifiConnected", "true");
            listed.push_back({wifi, ADBDeviceStatus::device});
        }
        c.setADBStates(listed);
        c.setRunningGameObservations({});
        c.setAdoptionPolledAt({});
        adbCommands();
        probe();
        ASSERT_EQ(c.runningGameObservations().count(*device_.id), 1u);
        const ContinuitySnapshot seen = c.runningGameObservations().at(*device_.id);
        EXPECT_EQ(seen.gameID, game_.id);
        EXPECT_EQ(serialsUsed(), std::set<std::string>{sessiontest::simSerial});

        std::optional<std::optional<std::string>> answer;
        c.playExistingGameOnMac(*device_.id, [&](const std::optional<std::string>& failure) { answer = failure; });
        ASSERT_TRUE(waitFor([&] { return answer.has_value(); }));
        EXPECT_EQ(*answer, std::nullopt);
        EXPECT_EQ(serialsUsed(), std::set<std::string>{sessiontest::simSerial});
    }
    EXPECT_EQ(roads_->taken().size(), 2u);
}

// A look at a handheld that gets no answer (its activity list cannot be read: a busy handheld whose
// command times out, a connection that breaks for one command) leaves what the last answered look
// saw: the game the hero offers to take over stays offered, and its Play on PC stays where the
// person reaches for it; a pickup asked then rechecks the game as always. An answered look that
// finds the game gone still ends the entry.
TEST_F(RunningGame, ALookThatGetsNoAnswerKeepsWhatTheLastAnsweredOneSaw) {
    auto& c = *coordinator_;
    startRetroArch();
    c.setAdoptionPolledAt({});
    probe();
    ASSERT_EQ(c.runningGameObservations().count(*device_.id), 1u);
    const ContinuitySnapshot seen = c.runningGameObservations().at(*device_.id);
    const struct {
        const char* name;
        const char* fault;
    } unanswered[] = {
        {"the command failed", R"([{"match": "dumpsys activity activities", "stderr": "error: closed", "exitCode": 1}])"},
        {"adb lost the handheld for the command",
         R"([{"match": "dumpsys activity activities", "stderr": "error: device offline", "exitCode": 255}])"},
    };
    for (const auto& row : unanswered) {
        SCOPED_TRACE(row.name);
        set("/faults/failCommand", row.fault);
        int changes = 0;
        const auto watch = QObject::connect(&c, &SessionCoordinator::runningGameObservationsChanged, &c, [&] { ++changes; });
        c.setAdoptionPolledAt({});
        probe();
        QObject::disconnect(watch);
        EXPECT_EQ(changes, 0) << "an unanswered look changed what the handheld is known to run";
        ASSERT_EQ(c.runningGameObservations().count(*device_.id), 1u);
        EXPECT_EQ(c.runningGameObservations().at(*device_.id), seen);
        ASSERT_TRUE(c.handheldNowPlaying().has_value());
        EXPECT_EQ(c.handheldNowPlaying()->game, game_);
        set("/faults/failCommand", "[]");
    }

    // The pickup asked after such a look takes the game, rechecked as always.
    std::optional<std::optional<std::string>> answer;
    c.playExistingGameOnMac(*device_.id, [&](const std::optional<std::string>& failure) { answer = failure; });
    ASSERT_TRUE(waitFor([&] { return answer.has_value(); }));
    EXPECT_EQ(*answer, std::nullopt);
    EXPECT_EQ(roads_->taken(), (std::vector<std::array<int64_t, 3>>{{*game_.id, *seen.taskID, *seen.pid}}));

    // Quit on the handheld: the next answered look ends the entry.
    client_->shell(std::string("am force-stop ") + retroArchPackage);
    c.setAdoptionPolledAt({});
    probe();
    EXPECT_TRUE(c.runningGameObservations().empty());
    EXPECT_EQ(c.handheldNowPlaying(), std::nullopt);
}

// A pickup that a quit or emergency stop halted ends with the engine's cancellation: the
// coordinator lets it go quietly, by either road into the pickup; a pickup that failed shows why.
TEST_F(RunningGame, AHaltedPickupIsNoFailureAndAFailedOneSaysWhy) {
    auto& c = *coordinator_;
    startRetroArch();
    c.setAdoptionPolledAt({});
    probe();
    ASSERT_EQ(c.runningGameObservations().count(*device_.id), 1u);
    const struct {
        const char* name;
        std::function<void()> ending;
        bool shown;  // whether the coordinator shows a failure
    } cases[] = {
        {"halted", [] { throw CancellationError(); }, false},
        {"failed", [] { throw SessionError::preflightFailed("the running game changed before pickup"); }, true},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        roads_->setOutcome(row.ending);
        const auto before = roads_->taken().size();

        // From the running game's own entry.
        std::optional<std::optional<std::string>> answer;
        c.playExistingGameOnMac(*device_.id, [&](const std::optional<std::string>& failure) { answer = failure; });
        ASSERT_TRUE(waitFor([&] { return answer.has_value(); }));
        EXPECT_EQ(roads_->taken().size(), before + 1);
        EXPECT_EQ(answer->has_value(), row.shown);
        EXPECT_EQ(c.errorMessage().has_value(), row.shown) << c.errorMessage().value_or("");
        EXPECT_FALSE(c.pickupStarting());
        EXPECT_EQ(c.playInFlight(), 0);

        // From Play of the same game, which takes the running game over instead of launching it.
        c.setErrorMessage(std::nullopt);
        c.play(game_);
        ASSERT_TRUE(waitFor([&] { return c.playInFlight() == 0; }));
        EXPECT_EQ(roads_->taken().size(), before + 2);
        EXPECT_EQ(c.errorMessage().has_value(), row.shown) << c.errorMessage().value_or("");
        EXPECT_FALSE(c.pendingGame().has_value());
        c.setErrorMessage(std::nullopt);
    }
}

}  // namespace
}  // namespace running_game_tests
}  // namespace vantle
