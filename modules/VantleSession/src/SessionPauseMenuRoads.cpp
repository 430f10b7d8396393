// The pause menu's hand-over roads: leaving the game on the handheld and taking a game that was left
// there back to this PC. Neither road is part of this build; the menu says so instead of acting as if
// it had handed the game over.

#include "VantleSession/SessionManager.hpp"
#include "VantleSupport/Log.hpp"

namespace vantle {

void SessionManager::leaveFromPauseMenu() {
    logLine(logtag::session, "leave on handheld is not available in this build; the game keeps streaming");
    try {
        stream_->restorePauseOverlay();
    } catch (const std::exception&) {
    }
}

void SessionManager::resumeOnMac() {
    std::optional<HandedOff> taken;
    {
        std::lock_guard lock(mutex_);
        taken = std::exchange(handedOff_, std::nullopt);
    }
    if (!taken) return;
    publish(SessionState::failed("Picking up " + taken->game.displayName +
                                 " from the handheld is not available in this build."));
}

}  // namespace vantle
