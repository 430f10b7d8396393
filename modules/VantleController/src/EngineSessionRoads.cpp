/*
 * Passes each session request to one shared SessionManager, in the calling thread and with the
 * caller's stop token where the call has one. The calls keep no state of their own beyond the
 * engine pointer, and only leaveOnDevice adds handling, turning a thrown std::exception into a
 * failed outcome.
 */
#include "VantleController/EngineSessionRoads.hpp"

#include <exception>

namespace vantle {

EngineSessionRoads::EngineSessionRoads(std::shared_ptr<SessionManager> engine) : engine_(std::move(engine)) {}

void EngineSessionRoads::play(const Game& game, std::stop_token cancel) { engine_->play(game, cancel); }

void EngineSessionRoads::pickUp(const Game& game, int64_t expectedTaskID, int64_t expectedPID, std::stop_token cancel) {
    engine_->pickUp(game, expectedTaskID, expectedPID, cancel);
}

void EngineSessionRoads::quitOnHandheld(const Game& game, int64_t expectedTaskID, int64_t expectedPID,
                                        std::stop_token cancel) {
    engine_->quitOnHandheld(game, expectedTaskID, expectedPID, cancel);
}

void EngineSessionRoads::requestQuit() { engine_->requestQuit(); }

SessionManager::LeaveOutcome EngineSessionRoads::leaveOnDevice() {
    // The coordinator takes a leave's answer as a value on its worker: a failure stays an outcome.
    try {
        return engine_->leaveOnDevice();
    } catch (const std::exception& error) {
        // The exception's text goes into the outcome, so the reason for the failure reaches
        // whoever reads it. Anything thrown that isn't a std::exception is not caught here.
        return SessionManager::LeaveOutcome{SessionManager::LeaveOutcome::Kind::failed, error.what()};
    }
}

void EngineSessionRoads::reattachStream() { engine_->reattachStream(); }

void EngineSessionRoads::emergencyStop() { engine_->emergencyStop(); }

}  // namespace vantle
