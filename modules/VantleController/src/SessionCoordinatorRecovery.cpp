// The coordinator's recovery at launch: sessions a previous run of the application left open end as
// failed, save copies it cut short are settled, where each handheld's game is is reconciled, and the
// user is told.

#include "VantleController/SessionCoordinator.hpp"

#include <set>

#include "ControllerLog.hpp"
#include "VantleSupport/IgnoredFailure.hpp"
#include "VantleSupport/Log.hpp"

namespace vantle {

namespace fs = std::filesystem;

// MARK: Recovery

void SessionCoordinator::recoverInterruptedSessions() {
    if (didRecoverSessions_) return;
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
    const WallTime now = services_.clock ? services_.clock->now() : SystemClock::shared().now();
    std::set<int64_t> handled;
    bool changed = false;
    for (const auto& session : open) {
        if (!session.id) continue;
        try {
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
    if (!open.empty()) notice = "Vantle quit during a session — the game may still be running on the handheld";
    if (!interruptedCopies.empty()) {
        const std::string copies =
            "A save backup was cut short when Vantle last quit. The saves it copied are kept; the rest are still on "
            "the handheld.";
        notice = notice ? *notice + ". " + copies : copies;
    }
    if (notice) setRecoveryNotice(*notice);
    if (!open.empty()) {
        emit libraryRefreshRequested();
    } else if (changed) {
        emit libraryRefreshRequested();
    }
}

}  // namespace vantle
