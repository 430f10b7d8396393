// The phases each road of the session engine publishes, as a consumer that reads only at the end
// sees them: the roads themselves run (play, quit, a failed play, pickup, a drop and its reattach,
// leave on handheld, a quit the emulator refuses and the emergency stop after it) on the simulated
// handheld, so the stream of states has to hold every phase of every road, in order.

#include <gtest/gtest.h>

#include "ContinuityTestSupport.hpp"
#include "NESGameRecords.hpp"
#include "VantleStream/StreamError.hpp"

using namespace vantle;
using namespace vantle::sessiontest;
namespace fs = std::filesystem;

namespace {

const std::string kirbyPath = "/storage/emulated/0/ROMs/nes/Kirby's Adventure (USA).nes";

class RoadPhases : public ContinuityTest {
protected:
    void SetUp() override {
        ContinuityTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        const LaunchRecipe recipe = storeNestopiaRecipe(*database_, retroArchBaseConfig);
        put(nesCore, "\x7f" "ELF");
        put(kirbyPath, "NES\x1a rom of Kirby");
        game_ = storeNESGame(*database_, device_, recipe, "Kirby's Adventure (USA)", kirbyPath);
    }

    std::string playOutcome() {
        try {
            manager_->play(game_);
        } catch (const std::exception& error) {
            return error.what();
        }
        return "";
    }

    Game game_;
};

}  // namespace

TEST_F(RoadPhases, EveryRoadsPhasesReachTheConsumerInOrder) {
    using S = SessionState;
    auto& m = *manager_;

    // Play, then quit: RetroArch reads the session's override, so it takes the quit command.
    ASSERT_EQ(playOutcome(), "");
    ASSERT_EQ(m.state(), S::streaming());
    m.requestQuit();
    ASSERT_EQ(m.state(), S::idle());

    // A play whose game is not on the handheld: refused in preflight, nothing armed.
    fs::rename(local(kirbyPath), local(kirbyPath + ".away"));
    const std::string missing = playOutcome();
    ASSERT_FALSE(missing.empty());
    fs::rename(local(kirbyPath + ".away"), local(kirbyPath));
    ASSERT_FALSE(m.hasArmedSession());

    // Pickup of the game running on the handheld; the stream drops and is reattached; the game is
    // left on the handheld.
    startOnHandheld(game_, 42, 1234);
    m.pickUp(game_, 42, 1234);
    ASSERT_EQ(m.state(), S::streaming());
    const int64_t picked = *m.currentSessionID();
    stream_->physicalRecovery = false;
    m.streamDidDrop(picked, StreamError::exitedUnexpectedly(1, "reset"));
    ASSERT_EQ(m.state(), S::failed(SessionManager::streamEndedText));
    m.reattachStream();
    ASSERT_EQ(m.state(), S::streaming());
    stream_->physicalRecovery = true;
    ASSERT_EQ(m.leaveOnDevice().kind, SessionManager::LeaveOutcome::Kind::transferred);
    ASSERT_EQ(m.state(), S::idle());

    // A quit that RetroArch does not take: the session stays, failed; the emergency stop ends it.
    client_->shell(std::string("am force-stop ") + retroArchPackage);
    ASSERT_EQ(playOutcome(), "");
    set("/retroarch", R"({"quitPresses": 1000})");
    m.requestQuit();
    ASSERT_TRUE(m.state().isFailed());
    const S refused = m.state();
    ASSERT_TRUE(m.hasArmedSession());
    m.emergencyStop();
    ASSERT_EQ(m.state(), S::idle());

    // The consumer reads them all only now.
    const std::vector<S> expected = {
        S::preflighting(), S::launching(), S::streaming(),
        S::exiting(), S::backingUp(), S::finished(), S::idle(),
        S::preflighting(), S::failed(missing),
        S::preflighting(), S::launching(), S::streaming(),
        S::failed(SessionManager::streamEndedText), S::launching(), S::streaming(),
        S::leaving(), S::finished(), S::idle(),
        S::preflighting(), S::launching(), S::streaming(),
        S::exiting(), refused,
        S::idle(),
    };
    EXPECT_EQ(phases(), expected);
}
