// The ends of a session that the user or the application asks for: quit (gracefully, with the saves
// backed up before the session lets go), emergency stop and the termination kill.

#include <future>

#include "VantleADB/ShellQuoting.hpp"
#include "VantleLaunch/RetroArchAdapter.hpp"
#include "VantleModels/DeviceManifest.hpp"
#include "VantleSession/SessionManager.hpp"
#include "VantleSupport/Cancellation.hpp"
#include "VantleSupport/IgnoredFailure.hpp"
#include "VantleSupport/Log.hpp"
#include "VantleSupport/Text.hpp"

namespace vantle {
namespace {

// Answers whether the handheld took the force-stop.
bool forceStop(ADBClientProtocol& client, const std::string& package) {
    return attempt("force-stop the emulator at an emergency stop", [&] {
        shell::requireSafePackageName(package);
        client.shell("am force-stop " + shell::quoted(package, "package name"));
    });
}

}  // namespace

std::string SessionManager::didNotCloseText(const std::string& emulatorName) {
    return emulatorName +
           " did not finish saving and closing. The game is still running \u2014 leave it on the handheld, or use "
           "Emergency Stop to force it closed.";
}

std::string SessionManager::unansweredQuitText(const std::string& handheldName) {
    return "Couldn't reach " + handheldName +
           " \u2014 its game may still be running; Vantle backs up its saves when it answers.";
}

std::string SessionManager::emergencyStopFailedText(const std::string& handheldName) {
    return "Emergency Stop couldn't close the game on " + handheldName +
           " \u2014 it may still be running there. Close it on the handheld itself.";
}

std::string SessionManager::savesNotLocatedText(const std::string& gameName) {
    return gameName +
           " closed. Vantle couldn't work out where its saves are, so none were backed up to this PC. They stay on "
           "the handheld as they are; copy them off it yourself if you need a copy now.";
}

std::optional<std::vector<std::string>> SessionManager::saveCandidates(const Game& game) {
    std::optional<std::vector<std::string>> candidates;
    attempt("list where the game keeps its saves", [&] {
        const auto config = snapshot().observedConfig;
        candidates = adapter()->savePathCandidates(game, config ? &*config : nullptr);
    });
    return candidates;
}

std::string SessionManager::handheldName(const std::optional<Device>& device) {
    if (!device) return "the handheld";
    std::optional<DeviceManifestMatch> match;
    try {
        match = DeviceManifest::shared().match(*device);
    } catch (const std::exception& error) {
        logDropped(logtag::session, "match the handheld against the known models", error);
    }
    if (match && match->entry.deviceClass != "handheld") match.reset();
    return device->resolvedName(match);
}

std::string SessionManager::emulatorName() const {
    const auto bound = adapter();
    if (dynamic_cast<const RetroArchAdapter*>(bound.get())) return "RetroArch";
    const auto recipe = snapshot().activeRecipe;
    if (recipe && !recipe->name.empty()) return recipe->name;
    return bound->packageName();
}

SessionManager::SessionContext SessionManager::snapshot() const {
    std::lock_guard lock(mutex_);
    return context_;
}

void SessionManager::cancelFocusWatchdog() {
    std::jthread watchdog;
    {
        std::lock_guard lock(mutex_);
        watchdog = std::move(focusWatchdog_);
    }
    watchdog.request_stop();
    // Joined here, without the lock.
}

std::string SessionManager::unrecordedEndText(const std::string& gameName, const std::string& reason) {
    return "The library couldn't record how this session of " + gameName + " ended" +
           (reason.empty() ? std::string() : ": " + reason) + ". Vantle records it at its next start" +
           (reason.empty() ? std::string() : " with room for it") + ".";
}

QuitNotice SessionManager::unrecordedEndNotice(const UnrecordedEnd& end) {
    QuitNotice notice{unrecordedEndText(end.gameName), false, true};
    notice.unrecordedEnd = end;
    return notice;
}

void SessionManager::recordSessionEnd(const SessionContext& session, SessionExitKind kind,
                                      const std::optional<std::filesystem::path>& lastFrame,
                                      const std::vector<PlayEventKind>& events,
                                      const std::optional<std::string>& detail) {
    if (const auto unrecorded = recordSessionEndQuietly(session, kind, lastFrame, events, detail))
        publishNotice(unrecordedEndNotice(*unrecorded));
}

std::optional<UnrecordedEnd> SessionManager::recordSessionEndQuietly(const SessionContext& session, SessionExitKind kind,
                                                                     const std::optional<std::filesystem::path>& lastFrame,
                                                                     const std::vector<PlayEventKind>& events,
                                                                     const std::optional<std::string>& detail) {
    const WallTime now = clock_.now();
    const std::optional<std::string> framePath =
        lastFrame ? std::optional<std::string>(lastFrame->string()) : std::nullopt;
    std::optional<UnrecordedEnd> unrecorded;
    if (session.currentSessionID) {
        try {
            store_->endSession(*session.currentSessionID, now, kind, std::nullopt, framePath);
        } catch (const std::exception& error) {
            // Left open, the row would be taken at the next start for a session that run broke off.
            logLine(logtag::session, std::string("the session's end could not be recorded: ") + error.what());
            unrecorded = UnrecordedEnd{*session.currentSessionID,
                                       session.currentGame ? session.currentGame->displayName : std::string("the game"),
                                       now, kind, events, detail};
        }
    }
    // The events go with the end that is kept, recorded with it later.
    if (!session.currentGame || !session.currentGame->id || unrecorded) return unrecorded;
    const int64_t gameID = *session.currentGame->id;
    if (framePath) attempt("record the game's last frame", [&] { store_->updateLastFrame(gameID, framePath); });
    for (const auto event : events) {
        attempt("record the session's play event", [&] {
            store_->recordPlayEvent(PlayEvent{std::nullopt, gameID, session.currentSessionID, event, now, detail});
        });
    }
    int64_t elapsed = 0;
    if (session.sessionStartedAt) {
        elapsed = std::max<int64_t>(0, std::chrono::duration_cast<std::chrono::seconds>(now - *session.sessionStartedAt).count());
    }
    const auto before = session.prePlayStatus;
    const GameStatus status =
        !before || *before == GameStatus::unplayed || *before == GameStatus::active ? GameStatus::started : *before;
    attempt("record the game's play time and status", [&] {
        store_->updateGamePlayState(gameID, std::nullopt, status, session.currentGame->totalPlaySeconds + elapsed);
    });
    return std::nullopt;
}

void SessionManager::requestQuit() {
    // A launch under way stops at its next step, which may wait for a handheld slow to answer: the
    // game window says at once that the quit was taken and what it waits for.
    std::optional<std::optional<Device>> launchHalting;
    {
        std::lock_guard lock(mutex_);
        if (launchRunning_) launchHalting = context_.currentDevice;
    }
    if (launchHalting) attempt("say in the game window that the quit waits for the launch",
                               [&] { stream_->holdEnding(quitWaitsForLaunchText(handheldName(*launchHalting))); });
    haltLaunch();  // what the launch started is ended below
    quitArmedSession(std::nullopt);
}

std::string SessionManager::quitWaitsForLaunchText(const std::string& handheldName) {
    return "Quitting \u2014 waiting for " + handheldName + " to answer\u2026";
}

void SessionManager::quitArmedSession(std::optional<int64_t> awaitedSession) {
    std::unique_lock lock(mutex_);
    // The quit that waited for a silent handheld goes on only while it is still the one wanted:
    // whatever the person chose since (a leave under way, another quit, an end) came first.
    if (awaitedSession && (context_.currentSessionID != awaitedSession || !context_.quitAwaitingAnswer ||
                           handoffInFlight_)) {
        return;
    }
    if (state_.kind == SessionState::Kind::backingUp) {
        // The saves are being copied: the quit asks the copy to stop before its next file.
        requestBackupAbortLocked();
        return;
    }
    const SessionContext session = context_;
    const bool recorded = session.currentSessionID && session.currentGame && session.currentGame->id &&
                          session.lastClient;
    const bool unrecordedLaunch = !session.currentSessionID && session.lastClient;
    if ((recorded || unrecordedLaunch) && state_.kind == SessionState::Kind::exiting) return;  // one runs already
    if (recorded) {
        publishLocked(SessionState::exiting());
        // The stream's end noted while the quit waited was the handheld's silence, which the quit
        // has waited out: the handheld answers, and the quit's own end says what became of the game.
        if (awaitedSession) {
            context_.pendingDrop = false;
            context_.silenceWaitedOut = true;
        }
        // A quit that waited for a silent handheld is taken over by this one.
        stopAwaitingAnswerLocked();
        context_.backupAborted = false;
        clearBackupAbortLocked();
        lock.unlock();
        cancelFocusWatchdog();
        if (awaitedSession) {
            attempt("say in the game window that the handheld answered the waiting quit", [&] {
                stream_->holdEnding(handheldName(session.currentDevice) + " answered \u2014 quitting the game\u2026");
            });
        }
        quitRecordedSession(session);
        return;
    }
    if (unrecordedLaunch) {
        publishLocked(SessionState::exiting());
        const Claim claim{generation_};
        lock.unlock();
        cancelFocusWatchdog();
        quitUnrecordedLaunch(session, claim);
        return;
    }
    const bool exiting = state_.kind == SessionState::Kind::exiting;
    lock.unlock();
    if (!exiting) attempt("restore the pause overlay when no session is armed to quit",
                          [&] { stream_->restorePauseOverlay(); });
}

void SessionManager::quitRecordedSession(const SessionContext& session) {
    const int64_t sid = *session.currentSessionID;
    const Game game = *session.currentGame;
    ADBClientProtocol& client = *session.lastClient;
    const auto still = [&] {
        std::lock_guard lock(mutex_);
        return context_.currentSessionID == sid;
    };

    bool paused = false;
    attempt("ask whether the game is paused before quitting it", [&] { paused = stream_->isGamePaused(); });
    // The picture is taken as the quit begins, long before the emulator is asked to close; making
    // a file of it (an encode, then a look at its brightness) runs beside the handheld work below
    // and is waited for where its path is recorded. A quit that stops early waits for it on the way out.
    std::future<std::optional<std::filesystem::path>> capture;
    if (!paused) capture = std::async(std::launch::async, [this, id = *game.id] { return captureLastFrame(id); });
    std::optional<std::optional<std::filesystem::path>> captured;
    const auto lastFrame = [&]() -> const std::optional<std::filesystem::path>& {
        if (!captured) captured = capture.valid() ? capture.get() : std::nullopt;
        return *captured;
    };
    if (!still()) return;
    attempt("begin the game window's teardown for the quit", [&] { stream_->beginPlayerTeardown(); });
    if (!still()) return;

    // A handheld taken for gone is not asked to close its game and its saves are not copied: a probe
    // a slow machine left unanswered is asked again (up to three probes in all); adb's own word that
    // it is gone counts at once. A handheld that never answered in time is not taken for gone: its
    // game may still run and its saves are still to be copied, so the session stays armed and the
    // quit goes on once it answers.
    const auto reachability = client.probeReachabilityPatiently();
    if (!still()) return;
    if (reachability == ADBClientProtocol::Reachability::unanswered) {
        awaitAnswerForQuit(session);
        return;
    }
    if (reachability == ADBClientProtocol::Reachability::unreachable) {
        attempt("stop the stream of a handheld that is gone", [&] { stream_->stop(); });
        attempt("close the game window of a handheld that is gone", [&] { stream_->closePlayerWindow(); });
        recordSessionEnd(snapshot(), SessionExitKind::wifiDropped, lastFrame(), {PlayEventKind::dropped});
        clearSessionContextAndPublish({SessionState::finished(), SessionState::idle()});
        return;
    }

    attempt("prepare the stream for the emulator's own exit", [&] { stream_->prepareForGracefulExit(); });
    // Without a stored device record the emulator is still asked and watched: only a seen exit counts.
    gracefulExit(client, session.currentDevice);
    const bool exited = waitForExit(client);
    if (!still()) return;
    if (!exited) {
        attempt("pause the game again after the emulator didn't close", [&] { stream_->setGamePaused(true); });
        attempt("restore the pause overlay after the emulator didn't close", [&] { stream_->restorePauseOverlay(); });
        const std::string message = didNotCloseText(emulatorName());
        std::lock_guard lock(mutex_);
        if (context_.currentSessionID == sid) publishLocked(SessionState::failed(message));
        return;
    }

    const auto located = saveCandidates(game);
    const std::vector<std::string> candidates = located.value_or(std::vector<std::string>{});
    // The handheld is woken, and then its saves settle, while the stream is taken down: nothing
    // here waits for the wake-up's answer. The future is always waited for.
    auto settled = std::async(std::launch::async, [this, &client, game, candidates] {
        attempt("wake the handheld before its saves are looked at",
                [&] { client.sendKey("KEYCODE_WAKEUP", std::nullopt); });
        return settledSaveFiles(client, game, std::optional<std::vector<std::string>>(candidates));
    });
    if (session.activeDisplayID) pause(timings_.vdTeardownSettle);
    attempt("stop the stream of the quit game", [&] { stream_->stop(); });
    if (!still()) return;

    const SessionContext now = snapshot();
    // An end the library does not take is said after what became of the saves.
    const auto unrecorded =
        now.pendingDrop
            ? recordSessionEndQuietly(now, SessionExitKind::wifiDropped, lastFrame(), {PlayEventKind::exited, PlayEventKind::dropped})
            : recordSessionEndQuietly(now, SessionExitKind::graceful, lastFrame(), {PlayEventKind::exited});
    attempt("close the game window of the quit game", [&] { stream_->closePlayerWindow(); });
    publishNotice(QuitNotice{game.displayName + " closed", true});

    // The session stays armed under `backingUp` until its saves are copied: no play can start and
    // relaunch the emulator while they are read.
    {
        std::unique_lock lock(mutex_);
        if (context_.currentSessionID != sid) {
            lock.unlock();
            if (unrecorded) publishNotice(unrecordedEndNotice(*unrecorded));
            return;
        }
        publishLocked(SessionState::backingUp());
        ++backupsRunning_;
    }
    const auto saves = settled.get();
    BackupReport report;
    if (!saves.empty()) report = pullBackups(client, *game.id, sid, saves);
    if (report.firstBackupID) attempt("link the quit's backup to its session",
                                      [&] { store_->updateSessionSaveBackup(sid, report.firstBackupID); });
    if (!saves.empty()) {
        if (report.complete()) {
            publishNotice(QuitNotice{"Save backup created for " + game.displayName + " on this PC", false, false, game.id});
        } else {
            QuitNotice notice{report.stored > 0 ? report.incompleteNotice(game.displayName)
                                                : report.nothingStoredNotice(game.displayName),
                              false, true, game.id};
            if (report.trouble && !(report.stored == 0 && report.unrecorded > 0)) {
                // The copy's folder, or the backups' own where it could not even be made.
                notice.troubleFolder = report.folder.value_or(backupsDirectory_).string();
                notice.onceMended = report.mendedNotice(game.displayName);
            }
            publishNotice(notice);
        }
    } else if (!located) {
        publishNotice(QuitNotice{savesNotLocatedText(game.displayName), false, true, game.id});
    }
    if (unrecorded) publishNotice(unrecordedEndNotice(*unrecorded));
    {
        std::lock_guard lock(mutex_);
        --backupsRunning_;
        if (backupsRunning_ == 0) clearBackupAbortLocked();
    }
    backupsDone_.notify_all();
    if (!still()) return;
    clearSessionContextAndPublish({SessionState::finished(), SessionState::idle()});
}

void SessionManager::awaitAnswerForQuit(const SessionContext& session) {
    const int64_t sid = *session.currentSessionID;
    // Nothing is recorded; the game window keeps its ending look and says what the quit waits for
    // (no row of the pause sheet could reach the handheld meanwhile).
    const std::string message = unansweredQuitText(handheldName(session.currentDevice));
    attempt("say in the game window that the quit waits for the handheld", [&] { stream_->holdEnding(message); });
    std::stop_token stop;
    {
        std::lock_guard lock(mutex_);
        if (context_.currentSessionID != sid || state_.kind != SessionState::Kind::exiting) return;
        context_.quitAwaitingAnswer = true;
        answerWait_.request_stop();
        answerWait_ = std::stop_source();
        stop = answerWait_.get_token();
        publishLocked(SessionState::awaitingAnswer(message));
    }
    logLine(logtag::session, "quit: the handheld did not answer in time; the quit goes on when it answers");
    spawnWhileAlive([sid, stop](SessionManager& manager) { manager.quitWhenAnswered(sid, stop); });
}

void SessionManager::stopAwaitingAnswerLocked() {
    context_.quitAwaitingAnswer = false;
    answerWait_.request_stop();
}

void SessionManager::quitWhenAnswered(int64_t sid, std::stop_token stop) {
    const EitherStop ended(stop, lifetime_.get_token());
    const auto waiting = [&] {
        std::lock_guard lock(mutex_);
        return !ended.token().stop_requested() && context_.currentSessionID == sid && context_.quitAwaitingAnswer;
    };
    while (waiting()) {
        sleeper_.sleepFor(timings_.unansweredQuitRetry, ended.token());
        if (!waiting()) return;
        const auto client = snapshot().lastClient;
        if (!client) return;
        if (client->probeReachabilityPatiently(ended.token()) != ADBClientProtocol::Reachability::reachable &&
            !followHandheld(sid, *client, ended.token())) {
            continue;
        }
        if (ended.token().stop_requested()) return;
        logLine(logtag::session, "quit: the handheld answers again; the quit goes on");
        quitArmedSession(sid);
        return;
    }
}

bool SessionManager::followHandheld(int64_t sid, const ADBClientProtocol& silent, std::stop_token stop) {
    const auto device = snapshot().currentDevice;
    if (!device) return false;
    HandheldConnections connections;
    {
        std::lock_guard lock(mutex_);
        connections = handheldConnections_;
    }
    // Who the handheld is, as a connection of it says: its hardware serial, or the serial of its
    // USB connection, which is the same.
    std::optional<std::string> identity;
    if (Device::isUsableHardwareIdentity(device->hardwareSerial)) identity = text::trimmed(*device->hardwareSerial);
    else if (!Device::isNetworkSerial(device->serial)) identity = device->serial;
    // The handheld's other connections as the device link knows them; of those it has not yet
    // identified, each is asked who it is.
    std::optional<ReadyConnections> known;
    if (connections) known = connections(*device);
    std::vector<std::pair<std::string, std::shared_ptr<ADBClientProtocol>>> candidates;
    if (known) {
        for (const auto& serial : known->same) {
            if (serial == silent.serial()) continue;
            try {
                candidates.emplace_back(serial, adb_->client(serial));
            } catch (const std::exception& error) {
                logDropped(logtag::session, "reach the handheld's other connection", error);
            }
        }
        if (identity) {
            for (const auto& serial : known->unidentified) {
                if (serial == silent.serial()) continue;
                if (auto other = clientIfHandheld(serial, *identity, stop)) candidates.emplace_back(serial, other);
            }
        }
    } else {
        if (!identity) return false;
        std::vector<ADBDeviceState> listed;
        try {
            listed = adb_->devices(stop);
        } catch (const std::exception& error) {
            // No list names no other connection: the quit waits on, and asks again at its next try.
            logDropped(logtag::session, "list adb's handhelds for the silent handheld's other connection", error);
            return false;
        }
        for (const auto& entry : listed) {
            if (entry.status != ADBDeviceStatus::device || entry.serial == silent.serial()) continue;
            if (auto other = clientIfHandheld(entry.serial, *identity, stop)) candidates.emplace_back(entry.serial, other);
        }
    }
    for (const auto& [serial, other] : candidates) {
        if (other->probeReachabilityPatiently(stop) != ADBClientProtocol::Reachability::reachable) continue;
        std::lock_guard lock(mutex_);
        if (context_.currentSessionID != sid || !context_.quitAwaitingAnswer) return false;
        context_.lastClient = other;
        if (context_.currentDevice) context_.currentDevice->serial = serial;
        logLine(logtag::session, "quit: the handheld answers on another connection; the quit goes on there");
        return true;
    }
    return false;
}

std::shared_ptr<ADBClientProtocol> SessionManager::clientIfHandheld(const std::string& serial, const std::string& identity,
                                                                   std::stop_token stop) {
    std::shared_ptr<ADBClientProtocol> other;
    std::string answer;
    try {
        other = adb_->client(serial);
        answer = text::trimmed(other->shell("getprop ro.serialno", stop));
    } catch (const std::exception& error) {
        logDropped(logtag::session, "ask the connection " + serial + " which handheld it is", error);
        return nullptr;
    }
    if (answer == identity || serial == identity) return other;
    return nullptr;
}

void SessionManager::quitUnrecordedLaunch(const SessionContext& session, Claim claim) {
    ADBClientProtocol& client = *session.lastClient;
    if (!snapshot().emulatorTouched) {
        // Quit before the launch reached the emulator (a slow stream server's start): no game was
        // started, so nothing on the handheld is asked to close; only the stream ends.
        attempt("stop the stream of a launch quit before its emulator started", [&] { stream_->stop(); });
        if (!isCurrent(claim)) return;
        clearSessionContextAndPublish({SessionState::idle()});
        return;
    }
    gracefulExit(client, session.currentDevice);
    bool exited = waitForExit(client);
    if (!isCurrent(claim)) return;
    if (!exited) {
        // Forcing may cut a save being written: what the handheld holds now is copied first.
        std::optional<BackupReport> report;
        if (session.currentGame && session.currentGame->id) {
            const auto saves = settledSaveFiles(client, *session.currentGame, std::nullopt);
            if (!saves.empty()) report = pullBackups(client, *session.currentGame->id, std::nullopt, saves);
        }
        if (!isCurrent(claim)) return;
        exited = lastResortKill(client);
        if (!isCurrent(claim)) return;
        std::string detail = "forced after the emulator did not close";
        if (report) detail += "; " + std::to_string(report->stored) + " save file(s) backed up first";
        recordSessionEnd(session, SessionExitKind::forced, std::nullopt, {PlayEventKind::forceStopped}, detail);
    }
    if (session.activeDisplayID) pause(timings_.vdTeardownSettle);
    attempt("stop the stream of a quit launch without a session", [&] { stream_->stop(); });
    if (!isCurrent(claim)) return;
    clearSessionContextAndPublish({SessionState::idle()});
}

void SessionManager::emergencyStop() {
    haltLaunch();  // a launch under way stops at its next step; what it started is ended below
    {
        std::lock_guard lock(mutex_);
        if (state_.kind == SessionState::Kind::backingUp) {
            // The emulator is already gone; only the copy can be cut short.
            requestBackupAbortLocked();
            return;
        }
    }
    cancelFocusWatchdog();
    const SessionContext session = snapshot();
    if (!session.lastClient && !session.currentSessionID) return;
    const auto sid = session.currentSessionID;
    bool closed = true;
    if (session.lastClient) {
        const bool stopped = forceStop(*session.lastClient, adapter()->packageName());
        // A handheld gone does not answer the force-stop: its game may run on all the same.
        closed = waitForProcessDeath(*session.lastClient) && stopped;
        if (snapshot().currentSessionID != sid) return;
    }
    if (session.activeDisplayID) pause(timings_.vdTeardownSettle);
    attempt("stop the stream at an emergency stop", [&] { stream_->stop(); });
    recordSessionEnd(snapshot(), SessionExitKind::forced, std::nullopt, {PlayEventKind::forceStopped});
    if (!closed) {
        logLine(logtag::session, "emergency stop: the emulator may still run on the handheld");
        publishNotice(QuitNotice{emergencyStopFailedText(handheldName(session.currentDevice)), false, true});
    }
    clearSessionContextAndPublish({SessionState::idle()});
}

void SessionManager::quitBeforeExit() {
    {
        std::unique_lock lock(mutex_);
        phaseChanged_.wait(lock, [this] {
            const auto kind = state_.kind;
            return kind != SessionState::Kind::exiting && kind != SessionState::Kind::backingUp;
        });
    }
    if (hasArmedSession()) requestQuit();
}

void SessionManager::awaitBackups(bool abort) {
    std::unique_lock lock(mutex_);
    if (abort && backupsRunning_ > 0) requestBackupAbortLocked();
    backupsDone_.wait(lock, [this] { return backupsRunning_ == 0; });
}

}  // namespace vantle
