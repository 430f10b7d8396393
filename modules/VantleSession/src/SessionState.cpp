/*
 * Sorts session states into active and inactive and renders each as short text, where leaving the
 * game running and awaiting an answer change the wording.
 */
#include "VantleSession/SessionState.hpp"

namespace vantle {

bool SessionState::isActive() const {
    switch (kind) {
    case Kind::preflighting:
    case Kind::launching:
    case Kind::streaming:
    case Kind::exiting:
    case Kind::backingUp:
        return true;
    case Kind::idle:
    case Kind::finished:
    case Kind::failed:
        return false;
    }
    // Reached only if `kind` holds a value outside the listed enumerators; such a state counts as
    // inactive, and `describe` calls it "unknown".
    return false;
}

std::string describe(const SessionState& state) {
    switch (state.kind) {
    case SessionState::Kind::idle: return "idle";
    case SessionState::Kind::preflighting: return "preflighting";
    case SessionState::Kind::launching: return "launching";
    case SessionState::Kind::streaming: return "streaming";
    case SessionState::Kind::exiting: return state.leavesGameRunning ? "exiting(leaving)" : "exiting";
    case SessionState::Kind::backingUp: return "backingUp";
    case SessionState::Kind::finished: return "finished";
    case SessionState::Kind::failed:
        // With the message "x", this gives "awaitingAnswer(x)" or "failed(x)".
        return (state.awaitingHandheld ? "awaitingAnswer(" : "failed(") + state.message + ")";
    }
    return "unknown";
}

}  // namespace vantle
