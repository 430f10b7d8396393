// The coordinator over the session engine's own roads: a play runs the engine's real launch against
// the simulated handheld and its failure reaches the coordinator's notice; a pickup and a leave
// reach the engine's own roads.

#include <gtest/gtest.h>

#include <QCoreApplication>

#include "EventLoopWait.hpp"
#include "SessionTestSupport.hpp"
#include "VantleController/EngineSessionRoads.hpp"
#include "VantleController/SessionCoordinator.hpp"
#include "VantleSession/SessionError.hpp"

namespace vantle {
namespace {

using controllertest::waitFor;
using sessiontest::ScriptedStream;
using sessiontest::SimulatedHandheld;
using testsupport::TempDir;

class EngineRoads : public SimulatedHandheld {
protected:
    void SetUp() override {
        SimulatedHandheld::SetUp();
        if (HasFatalFailure()) return;
        ::setenv("VANTLE_DATA_DIR", (data_.path() / "Vantle").c_str(), 1);
        ::setenv("VANTLE_ADB_PATH", adbPath_.c_str(), 1);
        ::unsetenv("VANTLE_STREAM_DRIVER");
        CoordinatorServices services;
        services.locateADB = [this] { return std::optional<std::string>(adbPath_); };
        services.makeStreamDriver = [](const StreamDriverRequest&) { return std::make_shared<ScriptedStream>(); };
        services.makeRoads = [](const std::shared_ptr<SessionManager>& engine) {
            return std::make_shared<EngineSessionRoads>(engine);
        };
        coordinator_ = std::make_unique<SessionCoordinator>(preferences_, services);
    }
    void TearDown() override {
        coordinator_.reset();
        ::unsetenv("VANTLE_DATA_DIR");
        ::unsetenv("VANTLE_ADB_PATH");
    }

    TempDir data_;
    std::shared_ptr<InMemoryPreferences> preferences_ = std::make_shared<InMemoryPreferences>();
    std::unique_ptr<SessionCoordinator> coordinator_;
};

TEST_F(EngineRoads, APlayRunsTheEnginesLaunchAndItsFailureReachesTheCoordinator) {
    auto& c = *coordinator_;
    auto database = c.ensureStore();
    const Device device = database->upsertDevice(Device{.serial = sessiontest::simSerial, .displayName = "RP5"});
    Game game;
    game.deviceID = *device.id;
    game.displayName = "Demo";
    game.system = GameSystem::nes;
    game.romPathOrURI = "/storage/emulated/0/ROMs/NES/Demo.nes";  // not on the handheld
    game = database->upsertGames({game}).front();
    c.setDevices(database->devices());
    c.setGames(database->games());
    c.ensureSession();
    c.play(game);
    ASSERT_TRUE(waitFor([&] { return c.playInFlight() == 0 && c.state().isFailed(); }));
    ASSERT_TRUE(c.errorMessage().has_value());
    EXPECT_NE(c.errorMessage()->find("Demo.nes"), std::string::npos) << *c.errorMessage();
    EXPECT_FALSE(c.sessionManager()->hasArmedSession());
}

TEST_F(EngineRoads, PickupAndLeaveReachTheEngine) {
    auto engine = coordinator_->ensureSession();
    auto roads = std::make_shared<EngineSessionRoads>(engine);
    // A game the library does not know: the engine's pickup refuses it before arming anything.
    try {
        roads->pickUp(Game{.id = 999, .displayName = "Demo"}, 3, 4, {});
        ADD_FAILURE() << "pickUp returned";
    } catch (const SessionError& error) {
        EXPECT_EQ(error, SessionError::noDeviceForGame());
    }
    EXPECT_FALSE(engine->hasArmedSession());
    EXPECT_EQ(engine->state(), SessionState::idle());
    // Nothing armed: the engine's leave answers so, as a value.
    const auto left = roads->leaveOnDevice();
    EXPECT_EQ(left.kind, SessionManager::LeaveOutcome::Kind::nothingArmed);
    // Through the coordinator the leave's answer is its notice.
    coordinator_->setErrorMessage("before");
    coordinator_->returnToHandheld();
    ASSERT_TRUE(waitFor([&] { return coordinator_->errorMessage() != std::optional<std::string>("before"); }));
    EXPECT_EQ(coordinator_->errorMessage(), std::optional<std::string>("No PC session is running."));
}

}  // namespace
}  // namespace vantle
