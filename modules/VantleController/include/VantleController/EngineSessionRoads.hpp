#pragma once

#include <memory>

#include "VantleController/SessionRoads.hpp"
#include "VantleSession/SessionManager.hpp"

namespace vantle {

// The roads of a session on the session engine itself. Each call blocks on the calling worker until
// the engine's road is done. Play and pickup pass the engine's errors through; a leave answers its
// outcome as a value (a failure included), since the coordinator's workers take it that way.
class EngineSessionRoads final : public SessionRoads {
public:
    explicit EngineSessionRoads(std::shared_ptr<SessionManager> engine);

    void play(const Game& game, std::stop_token cancel) override;
    void pickUp(const Game& game, int64_t expectedTaskID, int64_t expectedPID, std::stop_token cancel) override;
    void quitOnHandheld(const Game& game, int64_t expectedTaskID, int64_t expectedPID, std::stop_token cancel) override;
    void requestQuit() override;
    // Never throws: an error of the engine becomes LeaveOutcome::failed with its text.
    SessionManager::LeaveOutcome leaveOnDevice() override;
    void reattachStream() override;
    void emergencyStop() override;

private:
    const std::shared_ptr<SessionManager> engine_;
};

}  // namespace vantle
