// Switching the game of a session streamed on a virtual display: the running game is ended as a
// quit ends it (asked to close, its saves backed up, its session and play time recorded), then the
// new game starts on the same display while the stream stays up.

#include <filesystem>

#include "VantleSupport/IgnoredFailure.hpp"
#include "VantleADB/ShellQuoting.hpp"
#include "VantleModels/GameSystem.hpp"
#include "VantleModels/JSONForm.hpp"
#include "VantleSession/SessionManager.hpp"
#include "VantleSession/StepFailureText.hpp"
#include "VantleStream/GameWindowTitle.hpp"
#include "VantleSupport/Cancellation.hpp"
#include "VantleSupport/Log.hpp"

namespace vantle {
// One switch, used for a single `run()`. It claims the manager by raising the generation, then
// works mostly without the lock and checks the claim again after slow steps, so a switch that lost
// its claim stops instead of overwriting newer state.
class SessionManager::WarmSwitch {
public:
    WarmSwitch(SessionManager& manager, const Preflight& resolved, int64_t display)
        : m_(manager), resolved_(resolved), display_(display) {}

    // Only `launch()` is covered by the unwinding. A failure while the old game is being ended
    // leaves by exception without `unwind`, so the stream is not stopped for a game that may still
    // be running.
    void run() {
        // Checked before `take()` so that a refusal changes nothing; `launch()` later dereferences
        // the id without testing it.
        if (!resolved_.game.id) throw SessionError::preflightFailed("game has no id \u2014 cannot record session");
        take();
        endRunningGame();
        beginLaunch();
        try {
            launch();
        } catch (const CancellationError&) {
            // A cancelled switch may no longer own the manager, so it passes through without
            // unwinding or publishing a failure.
            throw;
        } catch (const std::exception& error) {
            // A step's raw adb error is published in the person's words; its own text goes to the log.
            const auto worded = stepFailureText(error, SessionRoad::play, resolved_.game.displayName);
            // Logged only when the published text replaces the raw one; otherwise `unwind`
            // publishes the raw text itself.
            if (worded) logLine(logtag::session, "play of " + resolved_.game.displayName + " failed: " + error.what());
            unwind(worded ? *worded : std::string(error.what()));
            throw;
        }
    }

private:
    // The session must stream on this display of the same handheld; it is taken in one lock hold.
    void take() {
        std::lock_guard lock(m_.mutex_);
        const auto& c = m_.context_;
        const bool streaming = m_.state_.kind == SessionState::Kind::streaming;
        // `endRunningGame()` dereferences the id, game, client and device taken from this context,
        // so all of them must be present before the claim is made.
        const bool recorded = c.currentSessionID && c.currentGame && c.currentGame->id && c.lastClient && c.currentDevice;
        if (!streaming || !recorded || c.activeDisplayID != display_ || m_.handoffInFlight_ ||
            m_.continuityReserved_ || c.currentDevice->serial != resolved_.device.serial) {
            throw SessionError::sessionAlreadyActive();
        }
        // The copy keeps the old game's client, device and ids at hand whatever happens to the
        // shared context. Raising the generation in the same lock hold outdates earlier claims: if
        // it was 7, this switch holds 8, and work still carrying 7 no longer matches.
        old_ = c;
        ++m_.generation_;
        claim_ = Claim{m_.generation_};
        m_.publishLocked(SessionState::exiting());
    }

    // Called between slow steps, because the mutex is not held across them and another road may
    // have taken over meanwhile.
    void stillMine() {
        if (!m_.isCurrent(claim_)) throw CancellationError();
    }

    // The running game closes by itself and its saves are copied before anything replaces it.
    void endRunningGame() {
        ADBClientProtocol& client = *old_.lastClient;
        const Game game = *old_.currentGame;
        const int64_t sid = *old_.currentSessionID;
        bool paused = false;
        attempt("ask whether the running game is paused before switching",
                [&] { paused = m_.stream_->isGamePaused(); });
        // The frame has to be captured before the game is asked to close. A paused game gives
        // none, and the session is then recorded without one.
        const auto lastFrame = paused ? std::nullopt : m_.captureLastFrame(*game.id);
        stillMine();
        attempt("prepare the stream for the running game's own exit", [&] { m_.stream_->prepareForGracefulExit(); });
        m_.gracefulExit(client, old_.currentDevice);
        const bool exited = m_.waitForExit(client);
        stillMine();
        if (!exited) {
            // Never forced: the running game stays, paused, with its session.
            attempt("pause the running game again after it didn't close", [&] { m_.stream_->setGamePaused(true); });
            attempt("restore the pause overlay after the running game didn't close",
                    [&] { m_.stream_->restorePauseOverlay(); });
            const std::string text = didNotCloseText(m_.emulatorName());
            {
                std::lock_guard lock(m_.mutex_);
                // The failure is published only if this switch still owns the manager. The context
                // is left as it was, so the session that is still running keeps its id and game.
                if (m_.generation_ == claim_.generation) m_.publishLocked(SessionState::failed(text));
            }
            throw Error(text);
        }

        // An empty optional means the save locations are unknown, which differs from a known but
        // empty list. Both become an empty list for the next call, but `located` is kept to choose
        // the notice below.
        const auto located = m_.saveCandidates(game);
        const auto saves = m_.settledSaveFiles(client, game, located.value_or(std::vector<std::string>{}));
        {
            std::lock_guard lock(m_.mutex_);
            // Counts this backup as running while files are pulled without the lock. An abort
            // request is cleared only by the last backup to finish: going from 2 to 1 leaves it,
            // going from 1 to 0 clears it.
            ++m_.backupsRunning_;
        }
        BackupReport report;
        if (!saves.empty()) report = m_.pullBackups(client, *game.id, sid, saves);
        {
            std::lock_guard lock(m_.mutex_);
            if (--m_.backupsRunning_ == 0) m_.clearBackupAbortLocked();
        }
        m_.backupsDone_.notify_all();
        // Comes after the count is lowered, so losing the claim during the backup cannot leave the
        // count raised.
        stillMine();
        // The end is recorded from a snapshot of the context, so it has to happen before
        // `beginLaunch()` clears the session id and start time.
        m_.recordSessionEnd(m_.snapshot(), SessionExitKind::graceful, lastFrame, {PlayEventKind::exited});
        if (report.firstBackupID) attempt("link the switch's backup to the ended session",
                                          [&] { m_.store_->updateSessionSaveBackup(sid, report.firstBackupID); });
        if (report.complete()) {
            // The branches go from best to worst: everything stored, part stored, files found but
            // none stored, locations unknown.
            m_.publishNotice(QuitNotice{"Save backup created for " + game.displayName + " on this PC", false, false, game.id});
        } else if (!saves.empty() && report.stored > 0) {
            m_.publishNotice(QuitNotice{report.incompleteNotice(game.displayName), false, true, game.id});
        } else if (!saves.empty()) {
            m_.publishNotice(QuitNotice{report.nothingStoredNotice(game.displayName), false, true, game.id});
        } else if (!located) {
            m_.publishNotice(QuitNotice{savesNotLocatedText(game.displayName), false, true, game.id});
        }
    }

    // The old session is over; the manager is armed for the new launch on the same display.
    void beginLaunch() {
        std::lock_guard lock(m_.mutex_);
        // Checked in the same lock hold that rewrites the context, so no other road can take the
        // manager between the test and the change.
        if (m_.generation_ != claim_.generation) throw CancellationError();
        auto& c = m_.context_;
        // Until `launch()` stores a new row, the context names the new game but no session, so
        // nothing can be booked on the ended one.
        c.currentSessionID.reset();
        c.sessionStartedAt.reset();
        c.currentGame = resolved_.game;
        c.prePlayStatus = resolved_.game.status;
        c.lastClient = resolved_.client;
        c.currentDevice = resolved_.device;
        c.emulatorTouched = true;  // the emulator runs there already
        c.observedConfig = resolved_.config;
        c.activeDisplayID = display_;
        c.pendingDrop = false;
        m_.publishLocked(SessionState::launching());
    }

    void launch() {
        ADBClientProtocol& client = *resolved_.client;
        const Game& game = resolved_.game;
        // Read before `bindAdapter`, which can change the adapter. When both games use the same
        // package, the extra stop is skipped and only `forceStopAndSettle` below runs.
        const std::string oldPackage = m_.adapter()->packageName();
        m_.bindAdapter(resolved_.recipe);
        const auto adapter = m_.adapter();
        if (adapter->packageName() != oldPackage) {
            attempt("force-stop the previous emulator before the switch", [&] {
                shell::requireSafePackageName(oldPackage);
                client.shell("am force-stop " + shell::quoted(oldPackage, "package name"));
            });
        }
        m_.forceStopAndSettle(client);
        stillMine();
        // On a handheld that takes key events in place of the gamepad, the stream sends the new
        // game's keys from now on.
        attempt("give the stream the new game's keys", [&] { m_.stream_->setGameKeys(m_.gameKeys(resolved_.config, &client)); });

        // The new game reads the override pushed for it, which includes its configuration.
        LaunchRecipe launchRecipe = resolved_.recipe;
        if (const auto target = adapter->sessionConfigPath()) {
            std::optional<std::string> included;
            // The recipe's own path wins over the adapter's default; without a resolved
            // configuration nothing is included.
            if (resolved_.config) included = resolved_.recipe.configPath ? resolved_.recipe.configPath : adapter->configPath();
            const auto file = m_.sessionConfigFile(m_.sessionConfigText(included, gameAspectRatio(game.system)));
            try {
                client.push(file.string(), *target);
            } catch (...) {
                // The local file is removed whether or not the push succeeds. The `error_code`
                // overload reports failure without throwing, so the push's own exception is the
                // one that travels on.
                std::error_code ignored;
                std::filesystem::remove(file, ignored);
                throw;
            }
            std::error_code ignored;
            std::filesystem::remove(file, ignored);
            launchRecipe.configPath = *target;
            stillMine();
        }

        const LaunchCommand command = adapter->command(game, launchRecipe);
        // Set before the start call, so that if the call throws after the activity has come up,
        // `unwind` still closes the emulator.
        launched_ = true;
        client.startActivity(command.component, command.extras, static_cast<int>(display_), true, command.data,
                             command.action, command.mimeType);
        m_.verifyLaunched(client);
        stillMine();

        // A false result means the claim is gone, here and at the later context update.
        if (!m_.updateContext(claim_, [&](SessionContext& c) { c.activeCommand = command; })) throw CancellationError();
        attempt("give the stream the switched game's resume target",
                [&] { m_.stream_->setResumeTarget(command.component, command.extras); });
        attempt("give the stream the switched game's aspect ratio",
                [&] { m_.stream_->setGameAspectRatio(gameAspectRatio(game.system)); });
        attempt("title the game window for the switched game", [&] {
            m_.stream_->setWindowTitle(gameWindowTitle(game.displayName, std::string(displayName(game.system))));
        });

        Session row;
        row.gameID = *game.id;
        row.deviceID = resolved_.device.id.value_or(game.deviceID);
        row.startedAt = m_.clock_.now();
        row.resumeNote = encodeJSON(resolved_.recipe);
        const Session stored = m_.store_->recordSession(row);
        if (!stored.id) throw SessionError::preflightFailed("the session could not be recorded");
        // The row already exists at this point. If the claim was lost while storing it, the row is
        // closed as failed so that it doesn't stay open with no owner.
        if (!m_.updateContext(claim_, [&](SessionContext& c) {
                c.currentSessionID = stored.id;
                c.sessionStartedAt = stored.startedAt;
            })) {
            attempt("end the session row of a switch ended by another road", [&] {
                m_.store_->endSession(*stored.id, m_.clock_.now(), SessionExitKind::failed, std::nullopt, std::nullopt);
            });
            throw CancellationError();
        }
        const WallTime now = m_.clock_.now();
        attempt("record the switched game's launch", [&] {
            m_.store_->recordPlayEvent(
                PlayEvent{std::nullopt, *game.id, stored.id, PlayEventKind::launched, now, std::nullopt});
        });
        attempt("mark the switched game as being played",
                [&] { m_.store_->updateGamePlayState(*game.id, now, GameStatus::active, std::nullopt); });
        // The drop handler and player surface are in place before the state moves from launching
        // to streaming.
        m_.installDropHandler(stored.id);
        m_.installPlayerSurface(game, resolved_.device);
        m_.advance(claim_, SessionState::launching(), SessionState::streaming());
        attempt("focus the switched game's display", [&] { client.focusDisplay(static_cast<int>(display_)); });
    }

    // The new launch failed: what it started closes (gracefully first), the stream and window go,
    // and the manager is free again.
    void unwind(const std::string& text) {
        ADBClientProtocol& client = *resolved_.client;
        // A switch that no longer holds the claim must not close an emulator or stop a stream that
        // now belongs to someone else.
        if (!m_.isCurrent(claim_)) return;
        if (launched_) m_.ensureEmulatorDown(client, resolved_.device, m_.timings_.exitTimeout);
        m_.pause(m_.timings_.vdTeardownSettle);
        attempt("stop the stream of a switch that failed", [&] { m_.stream_->stop(); });
        attempt("close the game window of a switch that failed", [&] { m_.stream_->closePlayerWindow(); });
        // Declared before the lock on purpose: locals are destroyed in reverse order, so the mutex
        // is released first and the thread is joined afterwards. Joining under the mutex could
        // deadlock if the watchdog were waiting for it.
        std::jthread watchdog;
        std::lock_guard lock(m_.mutex_);
        // Tested again because the teardown above ran without the lock and can take a while.
        if (m_.generation_ != claim_.generation) return;
        watchdog = std::move(m_.focusWatchdog_);
        watchdog.request_stop();
        m_.context_ = SessionContext{};
        // Outdates this switch's own claim too, so late work still carrying it no longer matches
        // the reset manager.
        ++m_.generation_;
        m_.publishLocked(SessionState::failed(text));
    }

    SessionManager& m_;
    // Held by reference, so the caller's `Preflight` must outlive the switch; `warmSwitch` meets
    // this by running to the end before it returns.
    const Preflight& resolved_;
    const int64_t display_;
    SessionContext old_;
    Claim claim_;
    bool launched_ = false;
};

void SessionManager::warmSwitch(const Preflight& resolved, int64_t display) { WarmSwitch(*this, resolved, display).run(); }

}  // namespace vantle
