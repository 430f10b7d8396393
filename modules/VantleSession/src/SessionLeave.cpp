// Leaving a streamed game on the handheld: the PC side of the session ends, the game goes on on the
// handheld's own screen, and the road the stream allows proves it there.

#include "VantleSupport/IgnoredFailure.hpp"
#include "VantleADB/ShellQuoting.hpp"
#include "VantleSession/SessionManager.hpp"

namespace vantle {
namespace {

using ms = std::chrono::milliseconds;
constexpr Duration secondLookDelay = ms(300);     // before a second observation
constexpr Duration preserveHandBackDelay = ms(1000);  // before the stream of a kept display stops
constexpr Duration homeSettle = ms(500);          // after the Home key of a resume attempt
constexpr Duration refrontSettle = ms(400);       // after the activity start of a resume attempt

}  // namespace

// One leave attempt, which lives only for a single leaveOnDevice() call. run() claims the session
// through enter(), questions the stream, then takes one road: preserveRoad() for a display the
// stream keeps, relaunchRoad() for a display it doesn't keep, mirrorOrPlainRoad() when no display
// is active. Client, session ID and game are copied at entry, so they stay usable once the
// manager's context is cleared, and still() compares the copied ID with the current one before
// steps that would touch a newer session.
class SessionManager::Leave {
public:
    explicit Leave(SessionManager& manager) : m_(manager) {}

    // Clears the hand-off guard on every return; a drop noted meanwhile on a session that stays open
    // with its stream is handled now.
    ~Leave() {
        // The drop is claimed under the lock but handled after it, so streamDidDrop() is called
        // with the mutex free.
        bool drop = false;
        {
            std::lock_guard lock(m_.mutex_);
            // A leave that was refused or found nothing armed doesn't own the guard. Clearing it
            // here would let a further leave in beside the one still running.
            if (!entered_) return;
            m_.handoffInFlight_ = false;
            // Only pausedBack() sets keptStream_. The endings that close the session record a
            // pending drop in its row instead, so it isn't handled here a second time.
            if (keptStream_ && m_.context_.currentSessionID == sid_ && m_.context_.pendingDrop) {
                m_.context_.pendingDrop = false;
                drop = true;
            }
        }
        if (drop) m_.streamDidDrop(sid_, std::nullopt);
    }

    LeaveOutcome run() {
        // False from enter() means another leave holds the guard. This call touches neither the
        // stream nor the state, and reports that nothing was armed.
        if (!enter()) return nothing();
        if (refusal_) return failed(*refusal_);
        if (!entered_) {
            attempt("restore the pause overlay when no session is armed to leave",
                    [&] { m_.stream_->restorePauseOverlay(); });
            return nothing();
        }

        // Both answers start as no, so a question that ends without an answer selects the road
        // that expects less of the stream.
        bool preservesContent = false, recovers = false;
        attempt("ask the stream whether it keeps the game's display at teardown",
                [&] { preservesContent = m_.stream_->preservesContentOnTeardown(); });
        const bool hadDisplay = m_.snapshot().activeDisplayID.has_value();
        attempt("ask the stream whether it can recover a physical disconnect",
                [&] { recovers = m_.stream_->supportsPhysicalDisconnectRecovery(); });
        // Keeping content counts only if there is a display to keep. Without one, the mirror check
        // below may still apply.
        preserve_ = preservesContent && hadDisplay;

        if (preserve_) {
            bool ready = false;
            attempt("prepare the stream for the game's return to the handheld",
                    [&] { ready = m_.stream_->prepareForHandheldReturn(); });
            // Nothing has been published yet, so the session's phase stays as it was and only the
            // caller hears of the refusal.
            if (!ready) return pausedBack(leaveNotSuspendedText, false);
            // The baseline that sameTaskAndProcess() later compares with, taken before the game is
            // moved.
            before_ = m_.observeRunningTask(*client_, std::nullopt);
            const auto display = m_.snapshot().activeDisplayID;
            // Task and process IDs must both be present: two empty optionals compare equal, so a
            // baseline without them would let an equally empty later observation pass as the same
            // game.
            if (!before_ || before_->ambiguous || !before_->taskID || !before_->pid || before_->displayID != display) {
                return pausedBack(leaveNotOnPCDisplayText, true);
            }
        } else if (!m_.snapshot().activeDisplayID && recovers) {
            // No display is active, so the game should already be on display 0. The same kind of
            // baseline is taken there, and mirror_ makes mirrorOrPlainRoad() check against it.
            before_ = m_.observeRunningTask(*client_, std::nullopt);
            if (!before_ || before_->ambiguous || before_->displayID != 0 || !before_->taskID || !before_->pid) {
                return pausedBack(leaveNotOnHandheldText, false);
            }
            mirror_ = true;
        }

        m_.cancelFocusWatchdog();
        bool paused = false;
        attempt("ask whether the game is paused before leaving it", [&] { paused = m_.stream_->isGamePaused(); });
        // The frame is taken before the window's teardown begins. For a paused game lastFrame_
        // stays empty, and the session row is recorded that way.
        if (!paused) lastFrame_ = m_.captureLastFrame(*game_.id);
        // The steps above take time and run without the lock, so the session may have ended
        // meanwhile. Leaving here avoids starting a teardown for a session that is gone.
        if (!still()) return nothing();
        attempt("begin the game window's teardown for the leave", [&] { m_.stream_->beginPlayerTeardown(); });
        if (!still()) {
            // The session went while the window began its teardown: the window is handed back usable.
            attempt("restore the pause overlay after the session went during the leave",
                    [&] { m_.stream_->restorePauseOverlay(); });
            return nothing();
        }
        {
            // Comparing the ID and publishing under one lock keeps the leaving phase from landing
            // on a session that replaced this one.
            std::lock_guard lock(m_.mutex_);
            if (m_.context_.currentSessionID != sid_) return nothing();
            m_.publishLocked(SessionState::leaving());
        }
        // Asked before a road is chosen, because each road sends commands to the handheld, while
        // unreachable() ends the session on the PC side alone.
        if (!client_->isReachablePatiently()) return unreachable();

        // Read afresh instead of reusing hadDisplay, as the display may have changed during the
        // steps above.
        const bool onDisplay = m_.snapshot().activeDisplayID.has_value();
        if (preserve_) return preserveRoad();
        if (onDisplay) return relaunchRoad();
        return mirrorOrPlainRoad();
    }

private:
    // Entry: an armed session that streams or failed, and no other leave under way.
    bool enter() {
        // Checking and taking the guard under one lock lets only one of two simultaneous callers
        // in. False means a leave is already under way; true covers three cases that run() tells
        // apart: refusal_ set, entered_ set, or neither when nothing fits.
        std::lock_guard lock(m_.mutex_);
        const auto& c = m_.context_;
        // Stricter than armedLocked(), which accepts a client or a session ID alone. A leave needs
        // both, and a game with an ID, since run() dereferences that ID for the last frame.
        const bool armed = c.lastClient && c.currentSessionID && c.currentGame && c.currentGame->id;
        const bool phase = m_.state_.kind == SessionState::Kind::streaming || m_.state_.isFailed();
        if (!armed || !phase) return true;  // nothing armed: the overlay is restored by the caller
        if (m_.handoffInFlight_) return false;
        if (c.quitAwaitingAnswer) {
            // The quit chosen before waits for the handheld to answer: a leave could not reach it
            // either. It is refused at once, and the quit, which backs the saves up, stays.
            refusal_ = leaveWhileQuitWaitsText(handheldName(c.currentDevice));
            return true;
        }
        // Set together with entered_, which is what entitles the destructor to clear the guard.
        m_.handoffInFlight_ = true;
        entered_ = true;
        client_ = c.lastClient;
        sid_ = *c.currentSessionID;
        game_ = *c.currentGame;
        return true;
    }

    // True only for the moment of the call, as the lock is released before the answer is used.
    // Where a change must not slip in between, the ID is compared under the lock instead.
    bool still() const { return m_.snapshot().currentSessionID == sid_; }

    static LeaveOutcome nothing() { return LeaveOutcome{LeaveOutcome::Kind::nothingArmed, {}}; }
    static LeaveOutcome failed(const std::string& message) { return LeaveOutcome{LeaveOutcome::Kind::failed, message}; }

    // Observed again: the same task and process on the handheld's own screen as before.
    bool sameTaskAndProcess(const std::optional<RunningTaskObservation>& now) const {
        // The process ID matters as much as the task: with task 41 and process 900 before, task 41
        // with process 955 is a restarted emulator and is refused. A missing baseline or
        // observation also gives false.
        return before_ && now && !now->ambiguous && now->displayID == 0 && now->taskID == before_->taskID &&
               now->pid == before_->pid;
    }
    std::optional<RunningTaskObservation> observeTwiceForScreen() {
        auto seen = m_.observeRunningTask(*client_, std::nullopt);
        // A missing observation or another display earns one more look after 300 ms. An ambiguous
        // one on display 0 is returned at once and turned down by sameTaskAndProcess().
        if (!seen || seen->displayID != 0) {
            m_.pause(secondLookDelay);
            seen = m_.observeRunningTask(*client_, std::nullopt);
        }
        return seen;
    }

    // The stream stays and the session stays armed: the player's pause overlay comes back.
    LeaveOutcome pausedBack(const std::string& message, bool publish) {
        attempt("restore the pause overlay after a leave that keeps the stream",
                [&] { m_.stream_->restorePauseOverlay(); });
        // Lets the destructor handle a drop that was noted while the leave ran.
        keptStream_ = true;
        // Needed once the leaving phase has been published: enter() accepts only a streaming or
        // failed session, so without the failed phase a later leave would find nothing to do.
        if (publish) {
            std::lock_guard lock(m_.mutex_);
            if (m_.context_.currentSessionID == sid_) m_.publishLocked(SessionState::failed(message));
        }
        return failed(message);
    }

    // Adds a drop noted during the leave to the row's events, so {exited} becomes {exited,
    // dropped}.
    std::vector<PlayEventKind> withDrop(std::vector<PlayEventKind> events) const {
        if (m_.snapshot().pendingDrop) events.push_back(PlayEventKind::dropped);
        return events;
    }

    // Ends the session without sending the handheld anything. The caller gets a failure, but the
    // published phases are finished and idle, so failuresPublished_ doesn't count it.
    LeaveOutcome unreachable() {
        // Read first, because clearing the context below wipes the device the name comes from.
        const std::string handheld = handheldName(m_.snapshot().currentDevice);
        attempt("stop the stream of a handheld that can't be reached", [&] { m_.stream_->stop(); });
        attempt("close the game window of a handheld that can't be reached", [&] { m_.stream_->closePlayerWindow(); });
        if (!still()) return nothing();
        m_.recordSessionEnd(m_.snapshot(), SessionExitKind::wifiDropped, lastFrame_, {PlayEventKind::dropped});
        m_.clearSessionContextAndPublish({SessionState::finished(), SessionState::idle()});
        return failed(leaveUnreachableText(handheld));
    }

    // The row is recorded before the context is cleared, since recordSessionEnd() works from a
    // snapshot of it.
    LeaveOutcome succeeded() {
        if (!still()) return nothing();
        m_.recordSessionEnd(m_.snapshot(), SessionExitKind::leftOnDevice, lastFrame_, withDrop({PlayEventKind::exited}));
        // The window goes while the session still holds the manager, so that it cannot close the
        // window of a play admitted after this end.
        attempt("close the game window after the game was left on the handheld",
                [&] { m_.stream_->closePlayerWindow(); });
        {
            std::lock_guard lock(m_.mutex_);
            // handedOff_ lives outside the context, so clearing the context would leave it set.
            m_.handedOff_.reset();
        }
        m_.clearSessionContextAndPublish({SessionState::finished(), SessionState::idle()});
        return LeaveOutcome{LeaveOutcome::Kind::transferred, {}};
    }

    // The stream has stopped and the game could not be proved on the handheld. The session row is
    // ended as failed with its play time, and the manager lets the session go, so that a later quit
    // cannot end the same row again; the game on the handheld is left as it is.
    LeaveOutcome verificationFailed(const std::string& message, bool dropDisplay) {
        if (!still()) return nothing();
        // Asked for by relaunchRoad(), which still has the display ID set. The ID goes before the
        // snapshot below is taken, so the row is recorded without it.
        if (dropDisplay) {
            std::lock_guard lock(m_.mutex_);
            if (m_.context_.currentSessionID == sid_) m_.context_.activeDisplayID.reset();
        }
        m_.recordSessionEnd(m_.snapshot(), SessionExitKind::failed, lastFrame_, withDrop({}));
        attempt("close the game window after a leave that couldn't be proved",
                [&] { m_.stream_->closePlayerWindow(); });
        {
            std::lock_guard lock(m_.mutex_);
            // Recording and closing the window run without the lock. If the session changed
            // meanwhile, the failure is still returned but the newer session isn't cleared.
            if (m_.context_.currentSessionID != sid_) return failed(message);
        }
        m_.clearSessionContextAndPublish({SessionState::failed(message)});
        return failed(message);
    }

    // MARK: Roads

    LeaveOutcome preserveRoad() {
        // Everything in this block happens while the stream and its display are alive, so any
        // exception can fall back to pausedBack(). After the stream stops there is no such way
        // back, and failures go to verificationFailed().
        try {
            const auto command = m_.snapshot().activeCommand;
            if (!command || !before_) throw SessionError::preflightFailed("missing live return target");
            client_->sendKey("KEYCODE_WAKEUP", std::nullopt);
            // Started on display 0 without extras, to bring the running game over. A start that
            // made a new process instead would fail the check below, which wants the old task and
            // process.
            client_->startActivity(command->component, {}, 0, false);
            client_->focusDisplay(0);
            if (!sameTaskAndProcess(observeTwiceForScreen())) {
                throw SessionError::preflightFailed("the existing game did not reach the handheld");
            }
            m_.pause(preserveHandBackDelay);
        } catch (const std::exception& error) {
            return pausedBack(std::string("Leave paused: ") + error.what() + ". The virtual display was kept open.", true);
        }

        attempt("stop the stream once the game is back on the handheld's screen", [&] { m_.stream_->stop(); });
        attempt("wake the handheld after the stream of a kept display",
                [&] { client_->sendKey("KEYCODE_WAKEUP", std::nullopt); });
        bool resumed = false;
        if (const auto command = m_.snapshot().activeCommand) {
            // The package is the part before the slash: "org.app/.Main" gives "org.app". With no
            // slash, substr takes the whole text; with nothing before the slash, the whole
            // component is used.
            const auto slash = command->component.find('/');
            std::string package = command->component.substr(0, slash);
            if (package.empty()) package = command->component;
            // At most two rounds, ending as soon as the package is seen resumed. Each round pauses
            // for 500 ms and then 400 ms, so the loop adds up to 1.8 seconds of waiting.
            for (int round = 0; round < 2 && !resumed; ++round) {
                attempt("press Home before bringing the game back to the front",
                        [&] { client_->sendKey("KEYCODE_HOME", 0); });
                m_.pause(homeSettle);
                attempt("bring the game's activity to the front on the handheld's screen",
                        [&] { client_->startActivity(command->component, {}, 0, false); });
                attempt("focus the handheld's own screen for the returned game", [&] { client_->focusDisplay(0); });
                m_.pause(refrontSettle);
                resumed = m_.emulatorResumedOnPhysical(*client_, package);
            }
        }
        {
            // The stream that carried the display has stopped, so its ID is dropped before the
            // session is recorded as ended.
            std::lock_guard lock(m_.mutex_);
            if (m_.context_.currentSessionID == sid_) m_.context_.activeDisplayID.reset();
        }
        // Proved a second time, because the first proof dates from before the stream stopped and
        // Home was pressed. Identity is checked before resumed, so a changed process gets its own
        // message. Without an active command, resumed stays false and the leave fails.
        if (!sameTaskAndProcess(observeTwiceForScreen())) return verificationFailed(leaveTaskChangedText, false);
        if (!resumed) return verificationFailed(leaveNotResumedText, false);
        return succeeded();
    }

    // Ends the emulator and starts it again from the stored launch command. The process is new by
    // design, so the proof is that it launched, resumed and is on display 0, not that task and
    // process match.
    LeaveOutcome relaunchRoad() {
        const std::string package = m_.adapter()->packageName();
        attempt("close Settings before relaunching the game on the handheld",
                [&] { client_->shell("am force-stop com.android.settings"); });
        attempt("force-stop the emulator before relaunching it on the handheld", [&] {
            // The name becomes part of a shell command line, so it is checked first and quoted as
            // well.
            shell::requireSafePackageName(package);
            client_->shell("am force-stop " + shell::quoted(package, "package name"));
        });
        m_.waitForProcessDeath(*client_);
        if (m_.snapshot().activeDisplayID) m_.pause(m_.timings_.vdTeardownSettle);
        attempt("stop the stream before relaunching the game on the handheld", [&] { m_.stream_->stop(); });
        attempt("wake the handheld before relaunching the game",
                [&] { client_->sendKey("KEYCODE_WAKEUP", std::nullopt); });
        try {
            const auto command = m_.snapshot().activeCommand;
            if (!command) throw SessionError::preflightFailed("no launch command to relaunch");
            // Unlike preserveRoad(), this passes the extras, data, action and type again, because
            // a fresh process has no game loaded. No display is named, so verifyOnDisplay() has to
            // confirm where the game landed.
            client_->startActivity(command->component, command->extras, std::nullopt, true, command->data,
                                   command->action, command->mimeType);
            m_.verifyLaunched(*client_);
            m_.verifyResumed(*client_);
            if (!m_.verifyOnDisplay(*client_, 0)) {
                throw SessionError::preflightFailed(m_.adapter()->packageName() +
                                                    " relaunched but isn't on the physical display");
            }
        } catch (const std::exception& error) {
            // The old process and the stream have been told to stop by now, so there is no stream
            // to go back to and the session ends as failed.
            return verificationFailed(
                std::string("Leave on Handheld failed \u2014 the game may not be running on the handheld (") +
                    error.what() + ")",
                true);
        }
        return succeeded();
    }

    LeaveOutcome mirrorOrPlainRoad() {
        attempt("stop the stream of a game left on the handheld", [&] { m_.stream_->stop(); });
        attempt("wake the handheld for the game left on it", [&] { client_->sendKey("KEYCODE_WAKEUP", std::nullopt); });
        // Without mirror_ there is no baseline to compare with, so the leave counts as done once
        // the stream has been told to stop.
        if (!mirror_) return succeeded();
        attempt("collapse the handheld's status bar over the mirrored game",
                [&] { client_->shell("cmd statusbar collapse"); });
        attempt("focus the handheld's own screen for the mirrored game", [&] { client_->focusDisplay(0); });
        // One look is enough here: the game was already on display 0 at the baseline and this road
        // doesn't move it.
        if (!sameTaskAndProcess(m_.observeRunningTask(*client_, std::nullopt))) {
            return verificationFailed(leaveMirrorChangedText, false);
        }
        return succeeded();
    }

    SessionManager& m_;
    bool entered_ = false;
    bool keptStream_ = false;
    std::shared_ptr<ADBClientProtocol> client_;
    // Means something only once entered_ is true; until then 0 is just a filler.
    int64_t sid_ = 0;
    Game game_;
    bool preserve_ = false;
    bool mirror_ = false;
    std::optional<std::string> refusal_;
    std::optional<RunningTaskObservation> before_;
    std::optional<std::filesystem::path> lastFrame_;
};

std::string SessionManager::leaveWhileQuitWaitsText(const std::string& handheldName) {
    return "The game can't be left on " + handheldName +
           " while it doesn't answer. Vantle quits it and backs up its saves when it answers.";
}

std::string SessionManager::leaveUnreachableText(const std::string& handheldName) {
    // Said as every "can't be reached" text is, with what a leave that could not finish leaves.
    std::string called = handheldName;
    // Changes only an ASCII lowercase first letter, so "handheld" becomes "Handheld"; digits,
    // capitals and non-ASCII bytes stay as they are.
    if (!called.empty() && called.front() >= 'a' && called.front() <= 'z') called.front() = char(called.front() - 'a' + 'A');
    return called +
           " can't be reached, so Leave on Handheld couldn't finish. Plug it in again or check its Wi-Fi connection. "
           "Vantle did not stop the game: look for it on the handheld.";
}

// The temporary lives until the end of this statement, so its destructor releases the guard after
// run() has finished, whichever way it returned.
SessionManager::LeaveOutcome SessionManager::leaveOnDevice() { return Leave(*this).run(); }

}  // namespace vantle
