// The pause menu's hand-over roads: leaving the game on the handheld and taking a game that was left
// there back to this PC.

#include "VantleSession/SessionManager.hpp"
#include "VantleSession/StepFailureText.hpp"
#include "VantleSupport/Cancellation.hpp"
#include "VantleSupport/Log.hpp"

namespace vantle {

void SessionManager::leaveFromPauseMenu() {
    // The leave publishes its own outcome (and never throws).
    leaveOnDevice();
}

void SessionManager::resumeOnMac() {
    std::optional<HandedOff> taken;
    {
        std::lock_guard lock(mutex_);
        if (!handedOff_) return;
    }
    // Refused before the game is taken: it stays on the handheld, to be resumed once the stream can
    // show it.
    if (const auto refusal = streamRefused()) {
        publish(SessionState::failed(*refusal));
        return;
    }
    {
        std::lock_guard lock(mutex_);
        taken = std::exchange(handedOff_, std::nullopt);
    }
    if (!taken) return;
    try {
        pickUp(taken->game, taken->taskID, taken->pid);
    } catch (const CancellationError&) {
        // A quit or emergency stop halted the pickup; that road publishes what follows.
    } catch (const std::exception& error) {
        // A step's raw adb error is published in the person's words; its own text goes to the log.
        const auto worded = stepFailureText(error, SessionRoad::pickup, taken->game.displayName);
        if (worded) logLine(logtag::session, "pickup of " + taken->game.displayName + " failed: " + error.what());
        publish(SessionState::failed(worded ? *worded : std::string(error.what())));
    }
}

}  // namespace vantle
