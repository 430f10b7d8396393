// The coordinator's recovery at launch: sessions a previous run of the application left open end as
// failed, save copies it cut short are settled, where each handheld's game is is reconciled, and the
// user is told.

#include "VantleController/SessionCoordinator.hpp"

#include <algorithm>
#include <chrono>
#include <set>
#include <string>

#include "ControllerLog.hpp"
#include "VantleSupport/IgnoredFailure.hpp"
#include "VantleSupport/Log.hpp"
#include "VantleSupport/Text.hpp"
#include "VantleModels/StoredText.hpp"

namespace vantle {

namespace fs = std::filesystem;

// MARK: Recovery

std::string SessionCoordinator::unrecordedEndKey(int64_t sessionID) {
    // The prefix must stay equal to the one recoverInterruptedSessions searches for, or kept ends
    // would no longer be swept. Session 42 gives "vantle.sessions.unrecordedEnd.42".
    return "vantle.sessions.unrecordedEnd." + std::to_string(sessionID);
}

// Kept as one line of text: "<ended at, ms since the epoch>|<exit kind>|<event,event…>|<detail>".
void SessionCoordinator::keepUnrecordedEnd(const UnrecordedEnd& end) {
    std::string events;
    for (const auto event : end.events) events += (events.empty() ? "" : ",") + std::string(toStoredText(event));
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(end.endedAt.time_since_epoch()).count();
    // The detail comes last because it is free text and may contain bars. The plus sign tells an
    // empty detail, stored as "+", from no detail, stored as nothing.
    preferences_->setText(unrecordedEndKey(end.sessionID), std::to_string(ms) + "|" + std::string(toStoredText(end.kind)) +
                                                              "|" + events + "|" + (end.detail ? "+" + *end.detail : ""));
}

// Returns true only when the database has taken the kept end; the caller then no longer treats the
// session as interrupted. The session must have an ID.
bool SessionCoordinator::recordKeptEnd(VantleDatabase& database, const Session& session) {
    const auto kept = preferences_->text(unrecordedEndKey(*session.id));
    if (!kept) return false;
    const auto parts = text::split(*kept, '|');
    // Three parts are required because parts[2], the events, is read below. An unknown exit kind
    // also leaves this empty.
    std::optional<SessionExitKind> kind = parts.size() >= 3 ? fromStoredText<SessionExitKind>(parts[1]) : std::nullopt;
    std::int64_t ms = 0;
    try {
        // std::stoll throws on text that is no number and on one out of range; both are handled
        // like an unknown kind.
        if (kind) ms = std::stoll(parts[0]);
    } catch (const std::exception&) {
        kind.reset();  // a kept end that cannot be read is no end: the session goes as broken off
    }
    if (!kind) {
        logLine(logtag::coordinator, "a kept session end could not be read: " + *kept);
        // An unreadable line is removed so that it is not parsed and logged again at the next
        // launch.
        preferences_->remove(unrecordedEndKey(*session.id));
        return false;
    }
    const WallTime endedAt{std::chrono::duration_cast<WallTime::duration>(std::chrono::milliseconds(ms))};
    // Finds the third bar and takes the detail from the whole line, since splitting would cut a
    // detail with bars in it. In "5|k|e|+a|b" the third bar is at index 5, the plus at 6, and the
    // detail is "a|b".
    const auto bar = kept->find('|', kept->find('|', kept->find('|') + 1) + 1);
    std::optional<std::string> detail;
    if (bar != std::string::npos && bar + 1 < kept->size() && (*kept)[bar + 1] == '+') detail = kept->substr(bar + 2);
    try {
        database.endSession(*session.id, endedAt, *kind, std::nullopt, std::nullopt);
    } catch (const std::exception& error) {
        logDropped(logtag::coordinator, "record a session's end kept from a previous run", error);
        // The kept line stays in place here: it is removed only when its end has been recorded or
        // cannot be read.
        return false;
    }
    for (const auto& name : text::split(parts[2], ',')) {
        const auto event = fromStoredText<PlayEventKind>(name);
        if (!event) continue;
        // Each event has its own attempt, so one that cannot be written does not stop the rest.
        // They all carry the session's end as their time.
        attempt("record a play event kept from a previous run", [&] {
            database.recordPlayEvent(PlayEvent{std::nullopt, session.gameID, session.id, *event, endedAt, detail});
        }, logtag::coordinator);
    }
    // Removed only after the end is stored. If the application stops in between, the session is no
    // longer open at the next launch, and the sweep there removes the line.
    preferences_->remove(unrecordedEndKey(*session.id));
    logLine(logtag::coordinator, "recorded the end of session " + std::to_string(*session.id) + " kept from a previous run");
    return true;
}

// Runs its work once per coordinator: kept ends first, then the sessions still open, then the
// other handhelds, and the notice last, because it depends on what remained open.
void SessionCoordinator::recoverInterruptedSessions() {
    if (didRecoverSessions_) return;
    // This return comes before the flag is set, so a later call can still recover once no session
    // is armed. A store that fails to open, in contrast, is not tried again.
    if (hasArmedSession_) return;
    setDidRecoverSessions(true);
    std::shared_ptr<VantleDatabase> database;
    try {
        database = ensureStore();
    } catch (const std::exception&) {
        return;
    }
    // Save copies a run of the application did not finish: what they staged goes, the copies they
    // made whole stay, and the user is told. Only before this run's engine exists, which would be
    // the one copying now.
    std::vector<fs::path> interruptedCopies;
    if (!sessionManager_) interruptedCopies = SessionManager::recoverInterruptedCopies(backupsDirectory());
    std::vector<Session> open;
    try {
        open = database->openSessions();
    } catch (const std::exception& error) {
        logDropped(logtag::coordinator, "read the sessions a previous run left open", error);
    }
    // One time is used for the whole recovery, so ended sessions and corrected snapshots agree.
    const WallTime now = services_.clock ? services_.clock->now() : SystemClock::shared().now();
    // Holds the handhelds whose snapshot is derived from an interrupted session, so that the
    // general reconciliation below does not treat them a second time.
    std::set<int64_t> handled;
    bool changed = false;
    // An open session whose end a previous run kept (the library would not take it then) ended as
    // that run said: it is recorded so, and is no interrupted session.
    std::erase_if(open, [&](const Session& session) { return session.id && recordKeptEnd(*database, session); });
    // Ends kept for sessions that are no longer open have nothing left to record.
    for (const auto& key : preferences_->keys()) {
        if (!key.starts_with("vantle.sessions.unrecordedEnd.")) continue;
        // Sessions recorded just above have already left this list. A key that still matches
        // belongs to an end the database refused.
        const bool stillOpen = std::any_of(open.begin(), open.end(), [&](const Session& session) {
            return session.id && unrecordedEndKey(*session.id) == key;
        });
        if (!stillOpen) preferences_->remove(key);
    }
    for (const auto& session : open) {
        if (!session.id) continue;
        try {
            // Each step for a session catches its own failure, so a refused write does not keep
            // the game, the snapshot or the next session from being settled.
            database->endSession(*session.id, now, SessionExitKind::failed, std::nullopt, std::nullopt);
        } catch (const std::exception& error) {
            logDropped(logtag::coordinator, "end a session a previous run left open", error);
        }
        std::optional<Game> game;
        try {
            game = database->game(session.gameID);
        } catch (const std::exception& error) {
            logDropped(logtag::coordinator, "read the game of a session a previous run left open", error);
        }
        // Only a game marked active is set back to started; another status does not come from a
        // running session and is left as it is.
        if (game && game->id && game->status == GameStatus::active) {
            try {
                database->updateGamePlayState(*game->id, std::nullopt, GameStatus::started, std::nullopt);
            } catch (const std::exception& error) {
                logDropped(logtag::coordinator, "mark the game of an interrupted session as started", error);
            }
        }
        handled.insert(session.deviceID);
        std::optional<ContinuitySnapshot> stored;
        try {
            stored = database->continuity(session.deviceID);
        } catch (const std::exception& error) {
            logDropped(logtag::coordinator, "read where the handheld's game was", error);
        }
        std::optional<std::string> romPath;
        try {
            if (auto reread = database->game(session.gameID)) romPath = reread->romPathOrURI;
        } catch (const std::exception& error) {
            logDropped(logtag::coordinator, "read the ROM of an interrupted session's game", error);
        }
        const auto snapshot =
            DeviceOwnership::snapshotForInterruptedSession(session.deviceID, session.gameID, romPath, stored, now);
        // A handheld without a stored snapshot counts as changed. An equal one is not written
        // again and does not cause a refresh.
        if (!stored || *stored != snapshot) {
            changed = true;
            try {
                database->upsertContinuity(snapshot);
            } catch (const std::exception& error) {
                logDropped(logtag::coordinator, "record where the handheld's game is after an interrupted session",
                           error);
            }
        }
    }
    try {
        for (const auto& stored : database->continuitySnapshots()) {
            if (handled.contains(stored.deviceID)) continue;
            // An empty result or one equal to the stored snapshot means that there is nothing to
            // correct.
            const auto corrected = DeviceOwnership::reconcileStored(stored, false, now);
            if (corrected && *corrected != stored) {
                changed = true;
                try {
                    database->upsertContinuity(*corrected);
                } catch (const std::exception& error) {
                    logDropped(logtag::coordinator, "correct where a handheld's game is", error);
                }
            }
        }
    } catch (const std::exception& error) {
        logDropped(logtag::coordinator, "read where the handhelds' games are", error);
    }
    std::optional<std::string> notice;
    // Sessions whose kept end was recorded are no longer in this list, so they alone do not bring
    // up the notice.
    if (!open.empty()) notice = "Vantle quit during a session — the game may still be running on the handheld";
    if (!interruptedCopies.empty()) {
        const std::string copies =
            "A save backup was cut short when Vantle last quit. The saves it copied are kept; the rest are still on "
            "the handheld.";
        // The first sentence has no full stop of its own, so the joined form adds one before the
        // second.
        notice = notice ? *notice + ". " + copies : copies;
    }
    if (notice) setRecoveryNotice(*notice);
    // A refresh is requested when a session had to be settled here or a snapshot differed; with
    // neither, nothing is emitted.
    if (!open.empty()) {
        emit libraryRefreshRequested();
    } else if (changed) {
        emit libraryRefreshRequested();
    }
}

}  // namespace vantle
