/*
 * Holds the phase of a quit and accepts each call only in the phase it belongs to: `request` in
 * idle, `choose` in confirming, `finished` in quitting, `failureClosed` in reportingFailure. A
 * call out of turn changes nothing. The static functions build the alerts, whose button order
 * `choose` and `failureClosed` rely on.
 */
#include "App/QuitFlow.hpp"

namespace vantle::app {

QuitFlow::RequestAnswer QuitFlow::request(const Facts& facts) {
    if (phase_ != Phase::idle) return {RequestAnswer::Reply::cancel, std::nullopt};
    if (!facts.armed) return {RequestAnswer::Reply::now, std::nullopt};
    phase_ = Phase::confirming;
    // Kept for `choose`, so the button is read against the alert that was shown, even if the
    // handheld has since gone.
    canLeave_ = facts.streaming && facts.reachable;
    return {RequestAnswer::Reply::later, confirmation(canLeave_)};
}

// Button 1 depends on the alert: with leaving offered the buttons are quit 0, leave 1, cancel 2;
// without it, quit 0, cancel 1. Any other number, -1 included, cancels.
QuitFlow::Choice QuitFlow::choose(int button) {
    if (phase_ != Phase::confirming) return Choice::cancel;
    Choice choice = Choice::cancel;
    if (button == 0) choice = Choice::quitSession;
    else if (button == 1 && canLeave_) choice = Choice::leave;
    if (choice == Choice::cancel) {
        phase_ = Phase::idle;
    } else {
        phase_ = Phase::quitting;
        running_ = choice;
    }
    return choice;
}

std::optional<AlertSpec> QuitFlow::finished(bool succeeded) {
    if (phase_ != Phase::quitting) return std::nullopt;
    if (succeeded) {
        phase_ = Phase::idle;
        return std::nullopt;
    }
    phase_ = Phase::reportingFailure;
    return failure(running_);
}

bool QuitFlow::failureClosed(int button) {
    if (phase_ != Phase::reportingFailure) return false;
    // Idle before the caller hears of "Retry", as `request` refuses in any other phase.
    phase_ = Phase::idle;
    return button == 0;
}

AlertSpec QuitFlow::confirmation(bool canLeave) {
    if (canLeave) {
        return {"Quit Vantle?", "Keep playing on your handheld, or end the game and quit Vantle.",
                {"Quit Session", "Leave on Handheld", "Cancel"}};
    }
    return {"Quit Vantle?", "A game session is still open. End the game before quitting Vantle.",
            {"Quit Session", "Cancel"}};
}

AlertSpec QuitFlow::failure(Choice choice) {
    if (choice == Choice::leave) {
        return {"The game couldn't be left on the handheld",
                "The handoff didn't complete — the game may not be running on the handheld. Check the device, "
                "then retry or use Session → Emergency Stop.",
                {"Retry", "Keep Vantle Open"}};
    }
    return {"The session didn't quit",
            "The emulator may still be running on the handheld. Check the device, then retry or use Session → "
            "Emergency Stop.",
            {"Retry", "Keep Vantle Open"}};
}

AlertSpec QuitFlow::closingWarning(const std::string& text) {
    return {"Your saves weren't backed up", text, {"Quit Vantle"}};
}

}  // namespace vantle::app
