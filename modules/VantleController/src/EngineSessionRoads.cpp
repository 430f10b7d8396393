#include "VantleController/EngineSessionRoads.hpp"

#include "VantleSession/SessionError.hpp"

namespace vantle {

EngineSessionRoads::EngineSessionRoads(std::shared_ptr<SessionManager> engine) : engine_(std::move(engine)) {}

void EngineSessionRoads::play(const Game& game) { engine_->play(game); }

void EngineSessionRoads::pickUp(const Game&, int64_t, int64_t) {
    throw SessionError::preflightFailed(pickUpUnavailable);
}

void EngineSessionRoads::requestQuit() { engine_->requestQuit(); }

SessionManager::LeaveOutcome EngineSessionRoads::leaveOnDevice() {
    return SessionManager::LeaveOutcome{SessionManager::LeaveOutcome::Kind::failed, leaveUnavailable};
}

void EngineSessionRoads::reattachStream() { engine_->reattachStream(); }

void EngineSessionRoads::emergencyStop() { engine_->emergencyStop(); }

}  // namespace vantle
