// Input to a stream: keys routed from the game window (on the main thread), controller reports,
// the pause menu's actions and their results, and the gameplay input released when focus goes.

#include "VantleNativeStream/NativeStreamManager.hpp"

#include "NativeStreamWindow.hpp"

#include "VantleNativeStream/GamepadInputMixer.hpp"
#include "VantleSupport/Log.hpp"

namespace vantle {

using ScrcpyWire::ControlMessage;
using ScrcpyWire::GamepadReport;

namespace {

GamepadReport neutralReport() { return GamepadReport(); }

}  // namespace

// --- Key routing (main thread) and pause actions ------------------------------------------------

void NativeStreamManager::routeKey(std::uint16_t macKeyCode, bool down, const std::weak_ptr<NativeStreamSession>& session,
                                   const std::weak_ptr<Window>& weakWindow) {
    // Runs on the main thread and reads the atomic view flags instead of taking mutex_. A passive
    // view sends no keys.
    if (passiveView_.load()) return;
    auto window = weakWindow.lock();
    if (!window || !window->surface) return;
    auto& model = window->surface->model();
    const auto phase = model.phase();
    if (phase == PlayerSessionModel::Phase::playing || phase == PlayerSessionModel::Phase::paused) {
        const auto escape = Keymap::macKeyCode(Keymap::Action::escape, preferences_);
        if (macKeyCode != escape) {
            // With the menu open, keys move through it and releases are dropped. Game keys held
            // when it opened need no release here, as applyPaused has already let them go.
            if (menuOpenView_.load()) {
                if (!down) return;
                if (auto edge = menuEdge(macKeyCode)) model.handleControllerEdge(*edge);
                return;
            }
            auto action = Keymap::action(macKeyCode, preferences_);
            if (!action) return;
            const auto a = *action;
            // The key carries the session it was pressed for, held weakly. If that stream has
            // ended or been replaced by the time the task runs, applyKey drops the key.
            post([a, down, session](NativeStreamManager& m) { m.applyKey(a, down, session.lock()); });
            return;
        }
        if (!down) return;
        // On the pause sheet, Escape first goes to the model's back step. Only when that reports
        // nothing handled does the key go on to resume the game.
        if (phase != PlayerSessionModel::Phase::playing && model.back()) return;
        const bool pause = !menuOpenView_.load();
        post([pause](NativeStreamManager& m) { m.setGamePaused(pause); });
        return;
    }
    // In the other phases there is no game to steer, so only presses count, and only those that
    // map to a menu step.
    if (!down) return;
    if (auto edge = menuEdge(macKeyCode)) model.handleControllerEdge(*edge);
}

// Skips the menu and Escape handling of routeKey and posts the mapped action directly. applyKey
// still refuses it while the menu is open.
void NativeStreamManager::handleKey(std::uint16_t macKeyCode, bool down) {
    std::weak_ptr<NativeStreamSession> session;
    std::weak_ptr<Window> window;
    {
        std::lock_guard lock(mutex_);
        session = session_;
        window = window_;
    }
    auto action = Keymap::action(macKeyCode, preferences_);
    if (!action) return;
    const auto a = *action;
    post([a, down, session](NativeStreamManager& m) { m.applyKey(a, down, session.lock()); });
}

void NativeStreamManager::handleControllerReport(const GamepadReport& report) {
    std::weak_ptr<NativeStreamSession> session;
    {
        std::lock_guard lock(mutex_);
        session = session_;
    }
    post([report, session](NativeStreamManager& m) {
        if (auto s = session.lock()) m.forwardController(report, s);
    });
}

// Resume is handled here, and the other kinds go to the installed handler. A quit also lets go of
// all game input first, whether or not a handler is there yet.
void NativeStreamManager::routePauseAction(PauseMenuAction action) {
    if (action.kind == PauseMenuAction::Kind::resume) {
        setGamePaused(false);
        return;
    }
    // A leave or quit chosen while the game is still being launched is held (the newest only).
    if (action.kind == PauseMenuAction::Kind::leaveOnDevice || action.kind == PauseMenuAction::Kind::quit) {
        if (holdDuringLaunch(action.kind == PauseMenuAction::Kind::quit ? LaunchRequest::quit : LaunchRequest::leave)) {
            return;
        }
    }
    PauseMenuHandler handler;
    bool held = false;
    {
        std::unique_lock lock(mutex_);
        if (action.kind == PauseMenuAction::Kind::quit) {
            // Closed before the release is taken, so applyKey accepts no new key that would press
            // something again after the release.
            gameplayInput_.close();
            auto release = takeGameplayRelease();
            // The release is written to the session without the lock. The handler is read only
            // after locking again, so one installed in between is used.
            lock.unlock();
            sendRelease(release);
            lock.lock();
        }
        handler = pauseMenuHandler_;
        // The window is up before the session has said where its actions go: the action waits
        // for the handler instead of going nowhere.
        if (!handler && session_ && !passiveMirror_) {
            // Waiting actions are kept in the order they were chosen.
            heldPauseActions_.push_back(action);
            held = true;
        }
    }
    if (held) logLine(logtag::stream, "a pause-menu action waits for the session to take the window's actions");
    // Called without mutex_, so the handler may call back into the manager.
    if (handler) handler(action);
}

void NativeStreamManager::reportPauseActionResult(const PauseMenuAction& action, bool succeeded) {
    std::shared_ptr<Window> window;
    {
        std::lock_guard lock(mutex_);
        window = window_;
    }
    if (!window) return;
    postMain([window, action, succeeded] {
        // Checked when the task runs, because the surface may have gone since it was posted.
        if (!window->surface) return;
        auto& model = window->surface->model();
        using Kind = PauseMenuAction::Kind;
        switch (action.kind) {
        case Kind::saveState:
            model.noteSaveResult(action.slot, succeeded);
            break;
        case Kind::loadState:
            model.noteLoadResult(action.slot, succeeded);
            break;
        case Kind::toggleFastForward:
            model.noteFastForwardResult(succeeded);
            break;
        case Kind::screenshot:
            model.noteScreenshotResult(succeeded);
            break;
        // The remaining kinds have no result to show in the menu.
        default:
            break;
        }
    });
}

// Kept apart from reportPauseActionResult, so an empty slot is told to the player as such and not
// as a failed load.
void NativeStreamManager::reportEmptySlot(const PauseMenuAction& action) {
    std::shared_ptr<Window> window;
    {
        std::lock_guard lock(mutex_);
        window = window_;
    }
    if (!window) return;
    postMain([window, slot = action.slot] {
        if (window->surface) window->surface->model().noteLoadSlotEmpty(slot);
    });
}

// --- Input ------------------------------------------------------------------------------------

void NativeStreamManager::applyKey(Keymap::Action action, bool down, const std::shared_ptr<NativeStreamSession>& session) {
    std::shared_ptr<NativeStreamSession> target;
    std::optional<ControlMessage> keyMessage;
    std::optional<GamepadReport> report;
    {
        std::lock_guard lock(mutex_);
        // Everything is checked again here because the key waited in a queue: meanwhile the menu
        // may have opened or another session may have taken over.
        if (!session || session != session_ || !streamLive_ || !gameplayInput_.isOpen || menuOpen_ || passiveMirror_)
            return;
        target = session_;
        const auto control = Keymap::control(action);
        if (const auto* key = std::get_if<Keymap::AndroidKeycode>(&control)) {
            // Navigation keys pressed without display focus are neither sent nor remembered, so
            // they do not appear when focus returns. Pad keys below are remembered.
            if (displayFocusLost_) return;
            if (down) heldNavigationKeys_.insert(key->code);
            else heldNavigationKeys_.erase(key->code);
            keyMessage = ControlMessage::injectKeycode(down ? ControlMessage::Action::down : ControlMessage::Action::up,
                                                       key->code, 0, 0);
        } else {
            // The pad's actions go to the session's input sink: the virtual gamepad, or the key
            // events the game reads on a handheld that refused it.
            if (down) heldKeys_.insert(action);
            else heldKeys_.erase(action);
            // The report is the full pad state, keyboard keys merged with the last controller
            // report, so releasing one key leaves the others held. Without focus only the set is
            // updated, and setDisplayFocusLost sends it later.
            if (!displayFocusLost_) report = GamepadInputMixer::report(heldKeys_, controllerReport_);
        }
    }
    // The session orders its writes; the strand orders these calls.
    if (keyMessage) target->send(*keyMessage);
    if (report) target->sendGamepad(*report);
}

void NativeStreamManager::forwardController(const GamepadReport& report, const std::shared_ptr<NativeStreamSession>& session) {
    std::optional<GamepadReport> merged;
    {
        std::lock_guard lock(mutex_);
        if (session != session_ || !streamLive_ || passiveMirror_) return;
        // A refused report is not stored either, so the last accepted state stays in force.
        if (!gameplayInput_.acceptsController(report)) return;
        // Stored even while the menu is open or focus is lost, so that the next merged report
        // shows what the controller holds now.
        controllerReport_ = report;
        if (!menuOpen_ && !displayFocusLost_) merged = GamepadInputMixer::report(heldKeys_, controllerReport_);
    }
    if (merged) session->sendGamepad(*merged);
}

// Call with mutex_ held. It forgets all held input and returns what must be undone on the
// handheld, which sendRelease writes after the lock is gone. Without a session, or on a passive
// mirror, the result is empty.
NativeStreamManager::Release NativeStreamManager::takeGameplayRelease() {
    Release release;
    heldKeys_.clear();
    controllerReport_ = neutralReport();
    if (session_ && !passiveMirror_) {
        release.session = session_;
        // Copied before the set is cleared below, since each held key needs its own key-up.
        release.keyUps.assign(heldNavigationKeys_.begin(), heldNavigationKeys_.end());
    }
    heldNavigationKeys_.clear();
    return release;
}

// One neutral report lets go of the whole pad, while navigation keys go up one by one: with two
// held, that makes one report and two key-ups.
void NativeStreamManager::sendRelease(const Release& release) {
    if (!release.session) return;
    release.session->sendGamepad(neutralReport());
    for (const auto code : release.keyUps)
        release.session->send(ControlMessage::injectKeycode(ControlMessage::Action::up, code, 0, 0));
}

void NativeStreamManager::releaseGameplayInput() {
    Release release;
    {
        std::lock_guard lock(mutex_);
        release = takeGameplayRelease();
    }
    sendRelease(release);
}

void NativeStreamManager::setDisplayFocusLost(bool lost) {
    Release release;
    std::optional<GamepadReport> resend;
    std::shared_ptr<NativeStreamSession> session;
    {
        std::lock_guard lock(mutex_);
        // A repeated notice changes nothing, so input is released once per loss.
        if (displayFocusLost_ == lost) return;
        displayFocusLost_ = lost;
        if (lost) release = takeGameplayRelease();
        else if (session_ && streamLive_ && !passiveMirror_ && !menuOpen_ && gameplayInput_.isOpen) {
            session = session_;
            // What was held before the loss was forgotten at that time. This report therefore
            // holds only input that arrived since, such as a pad key pressed while focus was away
            // and still down.
            resend = GamepadInputMixer::report(heldKeys_, controllerReport_);
        }
    }
    // After a regain this release is empty and sendRelease returns at once, so only one of these
    // two calls writes to the session.
    sendRelease(release);
    if (session && resend) session->sendGamepad(*resend);
}

}  // namespace vantle
