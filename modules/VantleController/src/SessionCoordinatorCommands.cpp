// The coordinator's session commands: Play, playing on the PC a game already running on the
// handheld (the pickup), and quitting, reattaching, stopping and returning a game to the handheld.

#include "VantleController/SessionCoordinator.hpp"

#include "VantleADB/ADBClient.hpp"
#include "VantleADB/ADBError.hpp"
#include "VantleController/ShortError.hpp"
#include "VantleLaunch/GameAdoptionDetector.hpp"
#include "VantleNativeStream/StreamLibraries.hpp"
#include "VantleSession/SessionError.hpp"
#include "VantleSession/StepFailureText.hpp"
#include "VantleStream/StreamError.hpp"
#include "VantleSupport/Cancellation.hpp"
#include "VantleSupport/Log.hpp"

namespace vantle {

namespace {

constexpr const char* pickupRefusal =
    "A known game must be running on the connected handheld before Vantle can play it on the PC.";
constexpr const char* quitOnHandheldRefusal =
    "A known game must be running on the connected handheld before Vantle can quit it there.";
constexpr const char* quitOnHandheldChanged =
    "The game changed or could not be rechecked. Vantle left it running on the handheld.";
constexpr const char* pickupChanged = "The game changed or could not be rechecked. Vantle left it running on the handheld.";

// A failure that says the handheld is gone says itself where the game may be (one sent there may
// be running; nothing sent, nothing runs): a look at the handheld could only go unanswered, or be
// answered by a handheld whose going the look had not heard of yet, so the words would change with
// the moment the person unplugged it.
bool saysHandheldGone(const std::exception& error) {
    if (const auto* session = dynamic_cast<const SessionError*>(&error))
        return session->errorCase() == SessionError::Case::deviceUnreachable;
    if (const auto* adb = dynamic_cast<const ADBError*>(&error)) return adb->kind() == ADBError::Case::unreachable;
    return false;
}

// The person's words for a step of a play or pickup that failed with one of adb's raw errors, the
// raw text kept for the log; none for any other error.
std::optional<std::string> stepFailureNotice(const std::exception& error, SessionRoad road, const std::string& title) {
    auto worded = stepFailureText(error, road, title);
    if (worded) {
        logLine(logtag::session, std::string(road == SessionRoad::play     ? "play of "
                                             : road == SessionRoad::pickup ? "pickup of "
                                                                           : "quit on the handheld of ") +
                                     title +
                                     " failed: " + error.what());
    }
    return worded;
}

}  // namespace

// MARK: Commands

void SessionCoordinator::play(const Game& game) {
    using K = SessionState::Kind;
    if (state_.kind == K::preflighting || state_.kind == K::launching || playInFlight_ != 0 || pickupStarting_) {
        setErrorMessage(shortError(SessionError::sessionAlreadyActive()));
        return;
    }
    setErrorMessage(std::nullopt);
    ++playsAccepted_;
    // Counted from acceptance, so a second request in the same turn of the event loop is refused.
    setPlayInFlight(playInFlight_ + 1);

    // The failure is said by one writer: the engine, when it published a failed phase for this play
    // (its words reach this thread with that phase), else this handler. `engineSaidIt` comes from
    // the engine's own count, not from which of the two reached this thread first.
    auto fail = [this, game, title = game.displayName](const std::exception& error, bool engineSaidIt) {
        if (sessionManager_ && sessionManager_->hasArmedSession() && !sessionGame_) {
            // The engine holds the requested game: keep showing it.
        } else {
            setPendingGame(std::nullopt);
        }
        if (engineSaidIt) {
            (void)stepFailureNotice(error, SessionRoad::play, title);  // the raw text, for the log
            if (auto issue = SetupIssue::fromError(error)) raiseIssue(*issue);
            noteStreamServerFailure(error);
        } else if (auto worded = stepFailureNotice(error, SessionRoad::play, title)) {
            setErrorMessage(*worded);
        } else {
            present(error);
        }
        setPlayInFlight(playInFlight_ - 1);
        // Once the failure is said, where the game is follows it: the launch may have started it.
        if (!saysHandheldGone(error)) lookAfterFailedPlay(game);
    };

    std::shared_ptr<SessionManager> engine;
    std::shared_ptr<SessionRoads> sessionRoads;
    std::shared_ptr<ADBClientProtocol> client;
    std::vector<Game> library;
    try {
        engine = ensureSession();
        sessionRoads = roads();
        engine->setHideLoadSplash(hideRetroArchLoadSplash());
        engine->setStreamProfile(streamProfile_);
        setPendingGame(game);
        if (!engine->hasArmedSession()) {
            if (auto handheld = device(game)) {
                client = ensureADB()->client(handheld->serial);
                library = gamesOf(game.deviceID);
            }
        }
    } catch (const std::exception& error) {
        fail(error, false);
        return;
    }

    // The worker's stop (the coordinator going away with the application) reaches the probe and the
    // engine's road: a play still preparing gives up at its next step, so the end of the
    // application never waits for a launch that would wait for the main thread.
    runInBackground([this, game, engine, sessionRoads, client, library, fail, legacy = useLegacyScrcpy()](std::stop_token stop) {
        // Without its decoding libraries the stream would show nothing and end as dropped: nothing
        // is started. (The first time, this opens them: they are kept for the stream.)
        if (const auto missing = legacy ? std::vector<MissingLibrary>() : missingPictureLibraries(); !missing.empty()) {
            if (stop.stop_requested()) return;
            post([this, missing] {
                const auto issue = SetupIssue::pictureLibraryMissing(missing);
                raiseIssue(issue);
                setPendingGame(std::nullopt);
                setErrorMessage(issue.playRefusal());
                setPlayInFlight(playInFlight_ - 1);
            });
            return;
        }
        std::exception_ptr thrown;
        const uint64_t failuresBefore = engine->failuresPublished();
        try {
            bool pickedUp = false;
            if (auto concrete = std::dynamic_pointer_cast<ADBClient>(client)) {
                const auto result = GameAdoptionDetector{}.detect(*concrete, library, std::nullopt, stop);
                if (stop.stop_requested()) throw CancellationError();
                const auto* adopted = std::get_if<GameAdoptionVerdict::Adopted>(&result.verdict.value);
                if (adopted && game.id && adopted->gameID == *game.id && result.task && result.task->displayID &&
                    *result.task->displayID == 0 && result.task->taskID && result.task->pid) {
                    sessionRoads->pickUp(game, *result.task->taskID, *result.task->pid, stop);
                    pickedUp = true;
                }
            }
            if (!pickedUp) sessionRoads->play(game, stop);
        } catch (...) {
            thrown = std::current_exception();
        }
        if (stop.stop_requested()) return;
        // The engine publishes a failed phase before its road throws: counted now, it is known
        // whether this play's failure was published, and after how many of the engine's events.
        const bool engineSaidIt = thrown && engine->failuresPublished() != failuresBefore;
        const uint64_t published = engine->events().yielded();
        post([this, thrown, fail, engineSaidIt, published] {
            if (!thrown) {
                setPendingGame(std::nullopt);
                setPlayInFlight(playInFlight_ - 1);
                return;
            }
            try {
                std::rethrow_exception(thrown);
            } catch (const CancellationError&) {
                // A quit or emergency stop ended the start on purpose; that road reports what follows.
                setPendingGame(std::nullopt);
                setPlayInFlight(playInFlight_ - 1);
            } catch (const std::exception&) {
                // Once the engine's phases up to the failure are applied, its words are the notice.
                afterSessionEvents(published, [fail, thrown, engineSaidIt] {
                    try {
                        std::rethrow_exception(thrown);
                    } catch (const std::exception& error) {
                        fail(error, engineSaidIt);
                    }
                });
            } catch (...) {
                fail(Error("The game could not be started"), false);
            }
        });
    });
}

std::optional<SessionCoordinator::RunningGameTarget> SessionCoordinator::runningGameTarget(int64_t deviceID) {
    if (hasArmedSession_ || state_.isActive() || pickupStarting_) return std::nullopt;
    const auto found = runningGameObservations_.find(deviceID);
    if (found == runningGameObservations_.end()) return std::nullopt;
    const ContinuitySnapshot observation = found->second;
    if (!observation.gameID || !observation.displayID || *observation.displayID != 0) return std::nullopt;
    std::optional<Device> handheld;
    for (const auto& stored : devices_) {
        if (stored.id && *stored.id == deviceID) {
            handheld = stored;
            break;
        }
    }
    std::optional<Game> game;
    for (const auto& candidate : *games_) {
        if (candidate.id && *candidate.id == *observation.gameID) {
            game = candidate;
            break;
        }
    }
    if (!handheld || !game) return std::nullopt;
    std::shared_ptr<ADBClientProtocol> client;
    try {
        client = companionClient(*handheld, false);
    } catch (const std::exception&) {
        return std::nullopt;
    }
    return RunningGameTarget{observation, *handheld, *game, client};
}

void SessionCoordinator::playExistingGameOnMac(int64_t deviceID,
                                               std::function<void(const std::optional<std::string>&)> completion) {
    const auto target = runningGameTarget(deviceID);
    if (!target) {
        setErrorMessage(std::string(pickupRefusal));
        if (completion) completion(errorMessage_);
        return;
    }
    const ContinuitySnapshot observation = target->observation;
    const std::optional<Game> game = target->game;
    const auto client = target->client;
    setPickupStarting(true);
    setPlayInFlight(playInFlight_ + 1);

    const std::vector<Game> library = gamesOf(deviceID);
    auto finish = [this, completion](const std::optional<std::string>& failure) {
        setPlayInFlight(playInFlight_ - 1);
        setPickupStarting(false);
        if (completion) completion(failure);
    };

    // First the recheck, off the main thread.
    runInBackground([this, client, library, observation, game, finish](std::stop_token stop) {
        bool same = false;
        std::optional<int64_t> pid;
        if (auto concrete = std::dynamic_pointer_cast<ADBClient>(client)) {
            const auto result = GameAdoptionDetector{}.detect(*concrete, library);
            const auto* adopted = std::get_if<GameAdoptionVerdict::Adopted>(&result.verdict.value);
            same = adopted && adopted->gameID == *observation.gameID && result.task && result.task->displayID &&
                   *result.task->displayID == 0 && result.task->taskID && observation.taskID &&
                   *result.task->taskID == *observation.taskID && result.task->pid && observation.pid &&
                   *result.task->pid == *observation.pid;
            pid = result.task ? result.task->pid : std::nullopt;
        }
        if (stop.stop_requested()) return;
        post([this, same, pid, observation, game, finish] {
            if (!same) {
                setErrorMessage(std::string(pickupChanged));
                finish(errorMessage_);
                return;
            }
            std::shared_ptr<SessionRoads> sessionRoads;
            try {
                auto engine = ensureSession();
                sessionRoads = roads();
                engine->setHideLoadSplash(hideRetroArchLoadSplash());
                engine->setStreamProfile(streamProfile_);
            } catch (const std::exception& error) {
                present(error);
                finish(shortError(error));
                return;
            }
            runInBackground([this, sessionRoads, game, observation, pid, finish](std::stop_token innerStop) {
                std::exception_ptr thrown;
                try {
                    sessionRoads->pickUp(*game, *observation.taskID, *pid, innerStop);
                } catch (...) {
                    thrown = std::current_exception();
                }
                if (innerStop.stop_requested()) return;
                post([this, thrown, game, finish] {
                    if (!thrown) return finish(std::nullopt);
                    try {
                        std::rethrow_exception(thrown);
                    } catch (const CancellationError&) {
                        // A quit or emergency stop halted the pickup: no failure to show.
                        finish(std::nullopt);
                    } catch (const std::exception& error) {
                        if (auto worded = stepFailureNotice(error, SessionRoad::pickup, game->displayName)) {
                            setErrorMessage(*worded);
                            return finish(*worded);
                        }
                        present(error);
                        finish(shortError(error));
                    } catch (...) {
                        finish(std::string("The game could not be taken over"));
                    }
                });
            });
        });
    });
}

void SessionCoordinator::quitOnHandheld(int64_t deviceID,
                                        std::function<void(const std::optional<std::string>&)> completion) {
    const auto target = runningGameTarget(deviceID);
    if (!target) {
        setErrorMessage(std::string(quitOnHandheldRefusal));
        if (completion) completion(errorMessage_);
        return;
    }
    std::shared_ptr<SessionRoads> sessionRoads;
    try {
        ensureSession();
        sessionRoads = roads();
    } catch (const std::exception& error) {
        present(error);
        if (completion) completion(shortError(error));
        return;
    }
    // A pickup and a play wait for the engine's own phases from here.
    setPickupStarting(true);
    const Game game = target->game;
    const int64_t taskID = *target->observation.taskID;
    const int64_t pid = *target->observation.pid;
    runInBackground([this, sessionRoads, game, taskID, pid, completion](std::stop_token stop) {
        std::exception_ptr thrown;
        try {
            sessionRoads->quitOnHandheld(game, taskID, pid, stop);
        } catch (...) {
            thrown = std::current_exception();
        }
        if (stop.stop_requested()) return;
        post([this, thrown, game, completion] {
            setPickupStarting(false);
            std::optional<std::string> failure;
            if (thrown) {
                try {
                    std::rethrow_exception(thrown);
                } catch (const CancellationError&) {
                    // Another road (an emergency stop) ended it: that road says what follows.
                } catch (const SessionError& error) {
                    failure = error.errorCase() == SessionError::Case::preflightFailed
                                  ? std::string(quitOnHandheldChanged)
                                  : shortError(error);
                } catch (const std::exception& error) {
                    auto worded = stepFailureNotice(error, SessionRoad::quitOnHandheld, game.displayName);
                    failure = worded ? *worded : shortError(error);
                } catch (...) {
                    failure = std::string("The game could not be quit on the handheld");
                }
            }
            if (failure) setErrorMessage(failure);
            if (completion) completion(failure);
        });
    });
}

void SessionCoordinator::quit() {
    if (!sessionManager_ || !roads_) return;
    noteQuitAsked();
    runInBackground([roads = roads_](std::stop_token) { roads->requestQuit(); });
}

void SessionCoordinator::noteQuitAsked() {
    missedBackupOfQuit_.reset();
    if (quitAsked_ || !(hasArmedSession_ || state_.isActive())) return;
    quitAsked_ = true;
    emit quitAskedChanged();
}

void SessionCoordinator::reattach() {
    if (!sessionManager_ || !roads_) return;
    runInBackground([roads = roads_](std::stop_token) { roads->reattachStream(); });
}

void SessionCoordinator::emergencyStop() {
    if (!sessionManager_ || !roads_) return;
    runInBackground([roads = roads_](std::stop_token) { roads->emergencyStop(); });
}

void SessionCoordinator::requestEmergencyStop() {
    if (hasArmedSession_) setConfirmEmergencyStop(true);
}

void SessionCoordinator::returnToHandheld() {
    if (!sessionManager_ || !roads_) return;
    runInBackground([this, roads = roads_](std::stop_token stop) {
        const auto outcome = roads->leaveOnDevice();
        if (stop.stop_requested()) return;
        post([this, outcome] {
            using Kind = SessionManager::LeaveOutcome::Kind;
            switch (outcome.kind) {
            case Kind::transferred: setErrorMessage(std::nullopt); break;
            case Kind::nothingArmed: setErrorMessage(std::string("No PC session is running.")); break;
            case Kind::failed: setErrorMessage(outcome.message); break;
            }
        });
    });
}

void SessionCoordinator::leaveOnHandheldForTermination(std::function<void(bool)> done) {
    // Leaving backs nothing up: no earlier quit's missed backup is this ending's word.
    missedBackupOfQuit_.reset();
    if (!sessionManager_ || !roads_) {
        setErrorMessage(std::string("No streaming session to leave on the handheld"));
        if (done) done(false);
        return;
    }
    runInBackground([this, roads = roads_, done](std::stop_token stop) {
        const auto outcome = roads->leaveOnDevice();
        if (stop.stop_requested()) return;
        post([this, outcome, done] {
            using Kind = SessionManager::LeaveOutcome::Kind;
            bool ok = false;
            switch (outcome.kind) {
            case Kind::transferred:
                setErrorMessage(std::nullopt);
                ok = true;
                break;
            case Kind::nothingArmed:
                setErrorMessage(std::string(
                    "The session ended before it could be left on the handheld — press Ctrl-Q again to quit"));
                break;
            case Kind::failed: setErrorMessage(outcome.message); break;
            }
            if (done) done(ok);
        });
    });
}

}  // namespace vantle
