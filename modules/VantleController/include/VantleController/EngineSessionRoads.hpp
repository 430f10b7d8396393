#pragma once

#include <memory>

#include "VantleController/SessionRoads.hpp"
#include "VantleSession/SessionManager.hpp"

namespace vantle {

// The roads of a session on the session engine itself. Each call blocks on the calling worker until
// the engine's road is done and passes the engine's errors through. Taking a running game over and
// leaving a game on the handheld are not part of this build: those two calls fail and say so (the
// pickup with a SessionError, the leave with a failed outcome carrying the text, since the
// coordinator's workers take a leave's answer as a value), and nothing is done on the handheld.
class EngineSessionRoads final : public SessionRoads {
public:
    explicit EngineSessionRoads(std::shared_ptr<SessionManager> engine);

    void play(const Game& game) override;
    // Throws SessionError::preflightFailed with pickUpUnavailable.
    void pickUp(const Game& game, int64_t expectedTaskID, int64_t expectedPID) override;
    void requestQuit() override;
    // Answers LeaveOutcome::failed with leaveUnavailable.
    SessionManager::LeaveOutcome leaveOnDevice() override;
    void reattachStream() override;
    void emergencyStop() override;

    static constexpr const char* pickUpUnavailable =
        "Taking over a game that already runs on the handheld is not available in this build.";
    static constexpr const char* leaveUnavailable = "Leaving the game on the handheld is not available in this build.";

private:
    const std::shared_ptr<SessionManager> engine_;
};

}  // namespace vantle
