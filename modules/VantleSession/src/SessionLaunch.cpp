// Play on PC, the launch: preflight, the running-emulator check, the protective save copy, the
// session context and override, the stream start; then the emulator started on the stream's display
// (or on the handheld's own screen), verified, the disconnect recovery armed, the session recorded
// and `streaming` published. A failure unwinds what this launch started and is published as
// `failed(<text>)`; it is never recorded as a success.

#include <filesystem>
#include <future>

#include "IgnoredFailure.hpp"
#include "VantleModels/GameSystem.hpp"
#include "VantleModels/JSONForm.hpp"
#include "VantleADB/ADBError.hpp"
#include "VantleSession/SessionManager.hpp"
#include "VantleSession/StepFailureText.hpp"
#include "VantleStream/GameWindowTitle.hpp"
#include "VantleStream/StreamRefusedOnPC.hpp"
#include "VantleSupport/Cancellation.hpp"
#include "VantleSupport/Log.hpp"

namespace vantle {
namespace {

namespace fs = std::filesystem;

constexpr const char* overrideFailure = "Couldn't prepare the selected emulator configuration. Nothing was launched.";

// An error raised by the launch itself, carried with its published text.
struct LaunchFailure {
    std::exception_ptr error;
    std::string text;
    bool preflightKind = false;  // SessionError::preflightFailed, whatever its message
    // The text is the person's own words for the error (a step's adb error, a refusal of this PC):
    // it goes to the person as it is, without a prefix of the failed stage.
    bool said = false;
};

// A step's raw adb error is published in the person's words; its own text goes to the log.
// `handheld` is the handheld's name as the person knows it, once the preflight found it: adb's word
// that the handheld is gone is said with it instead of adb's serial.
LaunchFailure failureOf(std::exception_ptr error, const std::string& title, const std::string& handheld) {
    LaunchFailure out{error, {}, false};
    try {
        std::rethrow_exception(error);
    } catch (const ADBError& e) {
        out.text = e.what();
        if (e.kind() == ADBError::Case::unreachable) {
            logLine(logtag::session, "play of " + title + " failed: " + out.text);
            const auto gone = SessionError::deviceUnreachable(e.serial(), handheld);
            out.error = std::make_exception_ptr(gone);
            out.text = gone.what();
            out.said = true;
        } else if (auto worded = stepFailureText(e, SessionRoad::play, title)) {
            logLine(logtag::session, "play of " + title + " failed: " + out.text);
            out.text = std::move(*worded);
            out.said = true;
        }
    } catch (const SessionError& e) {
        out.text = e.what();
        out.preflightKind = e.errorCase() == SessionError::Case::preflightFailed;
    } catch (const std::exception& e) {
        out.text = e.what();
        if (auto worded = stepFailureText(e, SessionRoad::play, title)) {
            logLine(logtag::session, "play of " + title + " failed: " + out.text);
            out.text = std::move(*worded);
            out.said = true;
        } else if (const auto* refused = dynamic_cast<const StreamRefusedOnPC*>(&e)) {
            logLine(logtag::session, "play of " + title + " refused on this PC: " + refused->detail());
            out.said = true;
        }
    } catch (...) {
        out.text = "unknown error";
    }
    return out;
}

// A refusal of this PC's own (a server file it must not use): nothing of the handheld's.
bool isRefusalOnPC(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const StreamRefusedOnPC&) {
        return true;
    } catch (...) {
        return false;
    }
}

// Whether the handheld is gone by now. A probe a busy machine leaves unanswered is asked again;
// only adb's own word that the handheld is not there counts as gone.
bool handheldGone(ADBClientProtocol& client, std::stop_token stop) {
    return client.probeReachabilityPatiently(std::move(stop)) == ADBClientProtocol::Reachability::unreachable;
}

std::optional<int> displayArgument(const std::optional<int64_t>& display) {
    return display ? std::optional<int>(static_cast<int>(*display)) : std::nullopt;
}

}  // namespace

void SessionManager::launch(const Game& requested, Claim claim, std::stop_token halt) {
    // Publishes `failed(text)` while this launch is still the manager's, then throws `error`.
    const auto failWith = [&](const std::string& text, std::exception_ptr error) {
        {
            std::lock_guard lock(mutex_);
            if (claim.generation == generation_) publishLocked(SessionState::failed(text));
        }
        std::rethrow_exception(error);
    };
    // Before the context is bound a halted launch leaves nothing behind and ends with `idle`.
    const auto abandonUnbound = [&] {
        {
            std::lock_guard lock(mutex_);
            if (claim.generation == generation_ && state_.kind == SessionState::Kind::preflighting) {
                publishLocked(SessionState::idle());
            }
        }
        throw CancellationError();
    };
    // A check before the context is bound failed (called in its catch): halted meanwhile, the launch
    // is abandoned; otherwise it fails with the check's own fault, said in the launch's words.
    std::string handheld;  // as the person knows it, once the preflight found it
    const auto failTheCheck = [&] {
        const auto failure = failureOf(std::current_exception(), requested.displayName, handheld);
        if (halt.stop_requested()) abandonUnbound();
        failWith(failure.text, failure.error);
    };
    // Once it is bound, the road that halted the launch ends what the launch started.
    const auto leaveToHalter = [&] {
        if (halt.stop_requested()) throw CancellationError();
    };

    // 1. Preflight.
    Preflight found;
    try {
        found = preflight(requested, halt);
    } catch (...) {
        failTheCheck();
    }
    if (halt.stop_requested()) abandonUnbound();
    // A game the library does not hold could never be recorded: it is refused before anything is
    // copied, launched or streamed.
    if (!found.game.id) {
        const auto error = SessionError::preflightFailed("game has no id \u2014 cannot record session");
        failWith(error.what(), std::make_exception_ptr(error));
    }
    const Game game = found.game;
    const Device device = found.device;
    handheld = handheldName(device);
    const std::shared_ptr<ADBClientProtocol> client = found.client;
    const LaunchRecipe recipe = found.recipe;
    const std::optional<RetroArchConfig> config = found.config;

    // 2, 3. The emulator this recipe binds must not run already. The observation and the adapter's
    // own question are answered from one read of the dump and pidof, taken once the checks are
    // over, so that a game started on the handheld meanwhile is seen.
    bindAdapter(recipe);
    const std::string package = adapter()->packageName();
    const ActivityLook look = lookAtActivities(*client, package);
    const auto observed = observationIn(look, package);
    bool running = false;
    try {
        running = emulatorRunsIn(*client, look);
    } catch (const CancellationError&) {
        abandonUnbound();
    } catch (...) {
        // The handheld did not say whether the emulator runs (its activities unread three times):
        // a launch now could end a game running there, unsaved. Nothing is started.
        failTheCheck();
    }
    if (halt.stop_requested()) abandonUnbound();
    if ((observed && observed->pid) || running) {
        failWith(SessionError::emulatorRunning().what(), std::make_exception_ptr(SessionError::emulatorRunning()));
    }

    // 4. The protective copy of the saves (a disk that keeps it out is said in its words), and this
    // PC seen to keep what the play writes, a game without a save yet too.
    try {
        copyProtectedSaves(*client, game, config ? &*config : nullptr, device, halt);
        requireRoomForThePlay();
    } catch (const CancellationError&) {
        abandonUnbound();
    } catch (...) {
        failTheCheck();
    }
    if (halt.stop_requested()) abandonUnbound();

    // 5. Wake the handheld. Its answer is not needed: the wake travels while the session's
    // override is written and pushed, and is waited for before `launching`.
    auto woken = std::async(std::launch::async, [client] {
        attempt([&] { client->shell("input keyevent KEYCODE_WAKEUP"); });
    });
    if (halt.stop_requested()) {
        woken.wait();
        abandonUnbound();
    }

    // 6. Bind the session context: from here on the manager is armed.
    bindAdapter(recipe);
    const bool bound = updateContext(claim, [&](SessionContext& c) {
        c.lastClient = client;
        c.currentDevice = device;
        c.prePlayStatus = game.status;
        c.observedConfig = config;
    });
    if (!bound) {
        woken.wait();
        throw CancellationError();  // the session was ended meanwhile
    }
    if (halt.stop_requested()) {
        woken.wait();
        throw CancellationError();
    }

    const auto failUnbinding = [&](const std::string& text, std::exception_ptr error) {
        const bool mine = isCurrent(claim);
        if (mine) clearSessionContext();
        if (mine) publish(SessionState::failed(text));
        std::rethrow_exception(error);
    };

    // 7. The session override. The emulator is started with it as its configuration: it holds the
    // settings the session relies on and includes the handheld's own configuration.
    const auto emulator = adapter();
    LaunchRecipe launchRecipe = recipe;
    if (const auto sessionPath = emulator->sessionConfigPath()) {
        std::optional<fs::path> file;
        try {
            const std::optional<std::string> included = config ? found.configPath : std::nullopt;
            file = sessionConfigFile(sessionConfigText(included, gameAspectRatio(game.system)));
            client->push(file->string(), *sessionPath);
        } catch (...) {
            if (file) {
                std::error_code ignored;
                fs::remove(*file, ignored);
            }
            woken.wait();
            if (halt.stop_requested()) throw CancellationError();
            const auto error = SessionError::preflightFailed(overrideFailure);
            failUnbinding(error.what(), std::make_exception_ptr(error));
        }
        std::error_code ignored;
        fs::remove(*file, ignored);
        launchRecipe.configPath = *sessionPath;
    }
    woken.wait();
    leaveToHalter();

    // 8. `launching`.
    if (!advance(claim, SessionState::preflighting(), SessionState::launching())) throw CancellationError();

    // 9. The launch command.
    LaunchCommand command;
    try {
        command = emulator->command(game, launchRecipe);
    } catch (...) {
        const auto failure = failureOf(std::current_exception(), requested.displayName, handheld);
        failUnbinding(failure.text, failure.error);
    }

    // 10, 11. The stream's handlers and poster before it starts. No session is recorded yet, so a
    // drop reported now is ignored by the drop handling; the launch finds a dead stream itself.
    attempt([&] { installDropHandler(std::nullopt); });
    attempt([&] { stream_->setFirstPaintPoster(firstPaintPoster(game.lastFramePath, game.artworkPath)); });
    attempt([&] { stream_->setHandheldName(handheldName(device)); });
    attempt([&] { stream_->setGameKeys(gameKeys(config)); });

    // 12 to 16. The stream.
    const std::string title = gameWindowTitle(game.displayName, std::string(displayName(game.system)));
    bool recovers = false;
    attempt([&] { recovers = stream_->supportsPhysicalDisconnectRecovery(); });
    std::optional<int64_t> display;
    try {
        std::optional<std::string> displaySize;
        if (game.system != GameSystem::unknown && !recovers) displaySize = liveDisplaySize(*client);
        stream_->setGameAspectRatio(gameAspectRatio(game.system));
        display = stream_->start(device.serial, streamProfile(), InputMode::handheldControls, title, displaySize,
                                 command.component, command.extras, !recovers, halt);
    } catch (...) {
        if (halt.stop_requested()) throw CancellationError();
        auto caught = std::current_exception();
        // A handheld gone while its stream started (unplugged as its server came up) is said as gone,
        // by the name the player knows it by, whatever the stream's last step made of it.
        if (!isRefusalOnPC(caught) && client->probeReachability() == ADBClientProtocol::Reachability::unreachable)
            caught = std::make_exception_ptr(SessionError::deviceUnreachable(device.serial, handheldName(device)));
        const auto failure = failureOf(caught, requested.displayName, handheld);
        const auto recorded = context().currentSessionID;
        if (recorded && isCurrent(claim)) {
            attempt([&] { store_->endSession(*recorded, clock_.now(), SessionExitKind::failed, std::nullopt, std::nullopt); });
        }
        const auto error =
            failure.said ? failure.error : std::make_exception_ptr(SessionError::streamFailed(failure.text));
        failUnbinding(failure.text, error);
    }

    // The stream runs. Another road may have ended the session while it started.
    leaveToHalter();
    if (!isCurrent(claim)) {
        attempt([&] { stream_->stop(); });
        return;
    }
    updateContext(claim, [&](SessionContext& c) {
        c.activeCommand = command;
        c.activeDisplayID = display;
    });
    // The game window is up: what the user chooses in its pause menu reaches the session from now
    // on. A quit halts this launch at its next step and ends what it started; a leave waits for it.
    installPauseMenuHandler();

    // Steps 3 to 5 of the launch proper; a failure unwinds by what the driver supports. Once the game
    // is verified in front where it was sent, a halt no longer leaves the launch unrecorded: the
    // person may be playing (and saving) by then, so the remaining checks are skipped, the session
    // is recorded, and the road that halted the launch ends it as a recorded session (a quit with
    // its save settle and backup, an emergency stop as forced).
    bool gameInFront = false;
    const auto halted = [&] { return halt.stop_requested(); };
    try {
        bool relaunched = false;
        std::optional<ActivityLook> inFront;  // the read that showed the emulator in front
        while (true) {
            updateContext(claim, [](SessionContext& c) { c.emulatorTouched = true; });
            forceStopAndSettle(*client);
            leaveToHalter();
            client->startActivity(command.component, command.extras, displayArgument(display), true, command.data,
                                  command.action, command.mimeType, halt);
            leaveToHalter();
            const auto launched = verifyLaunched(*client);
            leaveToHalter();
            inFront = verifyResumed(*client, launched);
            leaveToHalter();
            if (!display) {
                gameInFront = true;
                break;
            }
            if (verifyOnDisplay(*client, *display)) {
                gameInFront = true;
                if (!halted()) {
                    attempt([&] { client->focusDisplay(static_cast<int>(*display)); });
                    verifyDisplayFocus(*client, *display);
                }
                break;
            }
            if (relaunched) {
                throw SessionError::preflightFailed(emulator->packageName() + " launched but landed off display " +
                                                    std::to_string(*display) + " \u2014 stale task state");
            }
            relaunched = true;
        }
        if (!halted()) {
            bool streamUp = false;
            attempt([&] { streamUp = stream_->isRunning(); });
            // A handheld that goes ends its stream too, and which of the two is heard first is
            // chance: a stream lost now is said as a lost stream only once the handheld answers.
            if (!streamUp) {
                if (handheldGone(*client, halt)) throw SessionError::deviceUnreachable(device.serial, handheldName(device));
                throw SessionError::streamFailed("stream ended during launch");
            }
        }
        // The game is in front where it was sent and the stream is up: the window shows its picture
        // (and its facts) now, while the watcher is armed and the session recorded. A failure of
        // those still unwinds the stream and its window.
        if (!halted()) attempt([&] { stream_->setSessionInfo(playerSessionInfo(game, device)); });
        if (recovers && !halted()) {
            // The read that showed the emulator in front holds its task and process.
            const std::string running = adapter()->packageName();
            const auto task = inFront ? observationIn(*inFront, running) : observeRunningTask(*client, std::nullopt);
            if (!halted()) {
                // The reads above take a handheld that does not answer for one that started the game:
                // a handheld gone by now (unplugged as the game started) is said as such, not as a
                // game that could not be verified.
                if (!task && handheldGone(*client, halt))
                    throw SessionError::deviceUnreachable(device.serial, handheldName(device));
                if (!task || task->ambiguous || task->displayID != std::optional<int64_t>(0) || !task->taskID ||
                    !task->pid) {
                    throw SessionError::preflightFailed("could not verify the game on the handheld display");
                }
                stream_->armPhysicalDisconnectRecovery(command.component, *task->taskID, *task->pid);
                if (!halted()) attempt([&] { stream_->darkenHandheldScreen(); });
            }
        }
    } catch (const CancellationError&) {
        // Halted before the game was in front: the road that halted the launch ends what it started.
        if (!gameInFront) throw;
    } catch (...) {
        if (halted()) {
            // Halted meanwhile: before the game was in front the halting road ends the launch;
            // afterwards the session is recorded below and that road ends it.
            if (!gameInFront) throw CancellationError();
        } else {
            const auto failure = failureOf(std::current_exception(), requested.displayName, handheld);
            uint64_t expected = claim.generation;
            const bool mine = isCurrent(claim);
            const auto clearMine = [&] {
                if (!mine) return;
                clearSessionContext();
                ++expected;
            };
            if (recovers) {
                attempt([&] { stream_->stop(); });
                attempt([&] { client->sendKey("KEYCODE_WAKEUP", 0); });
                clearMine();
            } else {
                // Without a recovering driver the emulator is only brought down after one of the
                // launch's own checks failed; the context stays bound unless it is confirmed down.
                bool down = false;
                if (failure.preflightKind) down = ensureEmulatorDown(*client, device, timings_.exitTimeout);
                if (display) pause(timings_.vdTeardownSettle);
                attempt([&] { stream_->stop(); });
                if (down) clearMine();
            }
            {
                std::lock_guard lock(mutex_);
                if (mine && generation_ == expected) publishLocked(SessionState::failed(failure.text));
            }
            std::rethrow_exception(failure.error);
        }
    }

    // 6. Recording. From here on nothing is unwound; a halt seen once the session is recorded leaves it
    // to the halting road instead of going on to `streaming`.
    if (!game.id) {
        const auto error = SessionError::preflightFailed("game has no id \u2014 cannot record session");
        failWith(error.what(), std::make_exception_ptr(error));
    }
    Session stored;
    try {
        Session row;
        row.gameID = *game.id;
        row.deviceID = device.id ? *device.id : game.deviceID;
        row.startedAt = clock_.now();
        row.resumeNote = encodeJSON(recipe);
        stored = store_->recordSession(row);
    } catch (...) {
        const auto failure = failureOf(std::current_exception(), requested.displayName, handheld);
        failWith(failure.text, failure.error);
    }
    const bool recorded = updateContext(claim, [&](SessionContext& c) {
        c.currentSessionID = stored.id;
        c.currentGame = game;
        c.sessionStartedAt = stored.startedAt;
    });
    if (!recorded || !stored.id) {
        // Ended by another road while the row was written: the row is closed and the stream goes.
        if (stored.id) {
            attempt([&] { store_->endSession(*stored.id, clock_.now(), SessionExitKind::failed, std::nullopt, std::nullopt); });
        }
        attempt([&] { stream_->stop(); });
        return;
    }
    const int64_t sid = *stored.id;
    attempt([&] { store_->recordPlayEvent(PlayEvent{std::nullopt, *game.id, sid, PlayEventKind::launched, clock_.now(), std::nullopt}); });
    attempt([&] { store_->updateGamePlayState(*game.id, clock_.now(), GameStatus::active, std::nullopt); });

    // 7. Drops of this stream now end or keep this session.
    attempt([&] { installDropHandler(sid); });

    // Halted once the game was in front: the session is recorded and the halting road ends it.
    if (halted()) throw CancellationError();

    // 8 to 10. The player's slot query (its facts went with the picture, its pause-menu handler
    // with the stream), `streaming`, and the focus watchdog on a virtual display. An ending road
    // asks for the halt under the manager's lock, so the halt is read in the hold that publishes
    // `streaming`: a session whose quit has begun never streams.
    installPlayerHandlers();
    {
        std::unique_lock lock(mutex_);
        if (halted()) {
            lock.unlock();
            throw CancellationError();
        }
        if (claim.generation != generation_ || state_ != SessionState::launching()) return;
        publishLocked(SessionState::streaming());
    }
    if (display) startFocusWatchdog(client, *display);
}

}  // namespace vantle
