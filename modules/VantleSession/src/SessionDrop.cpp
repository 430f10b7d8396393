// A stream that ended without being asked to: the decision between ignoring it, leaving it to a quit
// or hand-off under way, keeping the session open for a reattach, and ending it as dropped; and the
// reattach itself; and the handler through which the stream reports such an end.

#include <fstream>
#include <iterator>

#include "VantleSupport/IgnoredFailure.hpp"
#include "VantleModels/GameSystem.hpp"
#include "VantleSession/SessionManager.hpp"
#include "VantleSession/StepFailureText.hpp"
#include "VantleStream/GameWindowTitle.hpp"
#include "VantleSupport/Log.hpp"

namespace vantle {
namespace {

std::optional<std::vector<std::uint8_t>> fileBytes(const std::optional<std::string>& path) {
    if (!path) return std::nullopt;
    std::ifstream in(*path, std::ios::binary);
    if (!in) return std::nullopt;
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool defersDrop(const SessionState& state, bool handoff) {
    return state.kind == SessionState::Kind::exiting || state.kind == SessionState::Kind::backingUp || handoff;
}

}  // namespace

void SessionManager::installDropHandler(std::optional<int64_t> sessionID) {
    // The driver calls the handler on its own worker; the drop is handled on a thread of its own,
    // reaching the manager only through its lifeline.
    stream_->setUnexpectedExitHandler([line = lifeline(), sessionID](const StreamError& error) {
        spawnVia(line, [sessionID, error](SessionManager& manager) { manager.streamDidDrop(sessionID, error); });
    });
}

void SessionManager::streamDidDrop(std::optional<int64_t> expectedSessionID, const std::optional<StreamError>& error) {
    std::unique_lock lock(mutex_);
    const auto sid = context_.currentSessionID;
    if (!sid || !context_.currentGame || !context_.currentGame->id) return;
    if (expectedSessionID && expectedSessionID != sid) return;
    const bool windowClosed =
        error && error->errorCase() == StreamError::Case::exitedUnexpectedly && error->exitCode() == 0;
    if (context_.silenceWaitedOut && defersDrop(state_, handoffInFlight_)) {
        // The stream of the connection that fell silent, ending late: the quit that waited the
        // silence out goes on, and records how the session ended.
        logLine(logtag::session, "the stream of the silent connection ended; the quit under way records the end");
        return;
    }
    if (context_.quitAwaitingAnswer) {
        // A quit waits for the handheld's answer and records the end itself; a closed window asks
        // for that quit again now.
        if (!windowClosed) {
            context_.pendingDrop = true;
            return;
        }
        lock.unlock();
        requestQuit();
        return;
    }
    // Re-checked after every wait below: the session must still be this one, and no quit or
    // hand-off may have started meanwhile (that road ends the session and records the drop).
    const auto stillOpen = [&]() -> bool {
        if (context_.currentSessionID != sid) return false;
        if (defersDrop(state_, handoffInFlight_) || context_.quitAwaitingAnswer) {
            context_.pendingDrop = true;
            return false;
        }
        return true;
    };
    if (!stillOpen()) return;
    lock.unlock();

    if (windowClosed) {
        requestQuit();  // the player closed the game's window
        return;
    }

    bool recovers = false;
    attempt("ask the stream whether it can recover a physical disconnect",
            [&] { recovers = stream_->supportsPhysicalDisconnectRecovery(); });
    SessionContext session = snapshot();
    bool keepOpen = false;
    if (session.activeDisplayID || !recovers) {
        // Ended as dropped, the session could no longer be quit with its saves copied: a probe a
        // slow machine left unanswered is asked again before the handheld counts as gone.
        keepOpen = session.lastClient && session.lastClient->isReachablePatiently();
    }

    lock.lock();
    if (!stillOpen()) return;
    if (keepOpen) {
        auto watchdog = std::move(focusWatchdog_);
        watchdog.request_stop();
        publishLocked(SessionState::failed(streamEndedText));
        lock.unlock();
        return;  // `watchdog` is joined here, without the lock
    }
    session = context_;
    lock.unlock();

    // Ended as dropped: the stream goes too (server, forward, input slot, the handheld's screen).
    attempt("stop the dropped stream of a handheld that is gone", [&] { stream_->stop(); });
    attempt("close the game window of a handheld that is gone", [&] { stream_->closePlayerWindow(); });
    lock.lock();
    if (!stillOpen()) return;
    session = context_;
    lock.unlock();
    recordSessionEnd(session, SessionExitKind::wifiDropped, std::nullopt, {PlayEventKind::dropped});
    lock.lock();
    if (context_.currentSessionID != sid) return;
    lock.unlock();
    clearSessionContextAndPublish({SessionState::idle()});
}

void SessionManager::reattachStream() {
    SessionContext session;
    {
        std::lock_guard lock(mutex_);
        if (!context_.currentSessionID || !context_.currentDevice || !context_.currentGame || state_.isActive()) {
            return;
        }
    }
    // A stream that could not show the game is not started: the session stays as the drop left it.
    if (const auto refusal = streamRefused()) {
        std::lock_guard lock(mutex_);
        if (context_.currentSessionID && !state_.isActive()) publishLocked(SessionState::failed(*refusal));
        return;
    }
    {
        std::lock_guard lock(mutex_);
        if (!context_.currentSessionID || !context_.currentDevice || !context_.currentGame || state_.isActive()) {
            return;
        }
        // A quit waits for the handheld's answer: it keeps its promise to back the saves up, and a
        // stream could not start on a handheld that does not answer anyway.
        if (context_.quitAwaitingAnswer) return;
        session = context_;
        publishLocked(SessionState::launching());
        context_.activeDisplayID.reset();
        context_.focusLostPublished = false;
    }
    const auto sid = *session.currentSessionID;
    const Game game = *session.currentGame;
    const Device device = *session.currentDevice;
    const auto stillThis = [&] {
        std::lock_guard lock(mutex_);
        return context_.currentSessionID == sid && state_.kind == SessionState::Kind::launching;
    };

    if (session.lastClient) attempt("wake the handheld before the stream is attached again",
                                    [&] { session.lastClient->sendKey("KEYCODE_WAKEUP", std::nullopt); });
    if (!stillThis()) return;
    auto poster = fileBytes(game.lastFramePath);
    if (!poster) poster = fileBytes(game.artworkPath);
    attempt("give the reattached stream its first picture", [&] { stream_->setFirstPaintPoster(poster); });
    attempt("give the reattached stream the game's keys",
            [&] { stream_->setGameKeys(gameKeys(session.observedConfig, session.lastClient.get())); });
    if (!stillThis()) return;

    const std::string title = gameWindowTitle(game.displayName, std::string(displayName(game.system)));
    std::optional<std::string> component;
    std::optional<StreamManaging::IntentExtras> extras;
    if (session.activeCommand) {
        component = session.activeCommand->component;
        extras = session.activeCommand->extras;
    }
    // A driver that recovers a game after a physical disconnect darkens the handheld only once its
    // watcher guards the game again (as a launch does); another one darkens it with the start.
    bool recovers = false;
    attempt("ask the reattached stream whether it can recover a physical disconnect",
            [&] { recovers = stream_->supportsPhysicalDisconnectRecovery(); });
    try {
        stream_->start(device.serial, streamProfile(), InputMode::handheldControls, title, std::nullopt, component,
                       extras, !recovers);
    } catch (const std::exception& failure) {
        // A step's raw adb error is published in the person's words; its own text goes to the log.
        const auto worded = stepFailureText(failure, SessionRoad::pickup, game.displayName);
        if (worded) logLine(logtag::session, "reattach of " + game.displayName + " failed: " + failure.what());
        std::lock_guard lock(mutex_);
        if (context_.currentSessionID == sid)
            publishLocked(SessionState::failed(worded ? *worded : std::string(failure.what())));
        return;
    }
    const auto stillSession = [&] {
        std::lock_guard lock(mutex_);
        return context_.currentSessionID == sid && state_.kind == SessionState::Kind::launching;
    };
    if (!stillSession()) {
        // The session was ended or taken over while the stream started: the new stream goes.
        attempt("stop a reattached stream whose session went meanwhile", [&] { stream_->stop(); });
        return;
    }
    // The new window shows the game's facts (which also lets its picture through) and takes the
    // pause menu's actions.
    installPlayerSurface(game, device);
    if (recovers && component && session.lastClient) guardReattachedGame(*session.lastClient, *component);
    {
        std::lock_guard lock(mutex_);
        if (context_.currentSessionID == sid && state_.kind == SessionState::Kind::launching) {
            publishLocked(SessionState::streaming());
            return;
        }
    }
    attempt("stop a reattached stream that couldn't be guarded", [&] { stream_->stop(); });
}

void SessionManager::guardReattachedGame(ADBClientProtocol& client, const std::string& component) {
    // The game is on the handheld's own screen now: its task and process as they are.
    std::optional<RunningTaskObservation> task;
    attempt("look at the reattached game's task", [&] { task = observeRunningTask(client, std::nullopt); });
    if (!task || task->ambiguous || task->displayID != std::optional<int64_t>(0) || !task->taskID || !task->pid) {
        logLine(logtag::session, "reattached stream: the game was not found on the handheld's screen; its screen stays on");
        return;
    }
    try {
        stream_->armPhysicalDisconnectRecovery(component, *task->taskID, *task->pid);
    } catch (const std::exception& failure) {
        logLine(logtag::session, std::string("reattached stream: the disconnect watcher could not be armed (") +
                                     failure.what() + "); the handheld's screen stays on");
        return;
    }
    attempt("darken the handheld's screen for the reattached game", [&] { stream_->darkenHandheldScreen(); });
}

}  // namespace vantle
