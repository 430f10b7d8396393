// Taking a game that RetroArch already runs on the handheld to this PC without launching it again.

#include "VantleSupport/IgnoredFailure.hpp"
#include "VantleADB/ShellQuoting.hpp"
#include "VantleLaunch/CoreMatrix.hpp"
#include "VantleLaunch/HandheldLaunchResolver.hpp"
#include "VantleLaunch/RetroArchAdapter.hpp"
#include "VantleLaunch/RetroArchConfigurationSnapshot.hpp"
#include "VantleModels/DeviceManifest.hpp"
#include "VantleModels/GameSystem.hpp"
#include "VantleModels/JSONForm.hpp"
#include "VantleSession/SessionManager.hpp"
#include "VantleSession/StepFailureText.hpp"
#include "VantleStream/GameWindowTitle.hpp"
#include "VantleSupport/Cancellation.hpp"
#include "VantleSupport/Error.hpp"
#include "VantleSupport/Log.hpp"

namespace vantle {
namespace {

// Between the two observations of a pickup's acceptance.
constexpr Duration pickupRecheckDelay = std::chrono::milliseconds(300);
constexpr const char* sessionOverrideName = "vantle-session.cfg";

std::string lastPathComponent(const std::string& path) {
    const auto slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string describeTask(const std::optional<RunningTaskObservation>& task) {
    if (!task) return "no task";
    if (task->ambiguous) return std::to_string(task->recordCount) + " tasks";
    const auto number = [](const std::optional<int64_t>& value) {
        return value ? std::to_string(*value) : std::string("?");
    };
    return "task " + number(task->taskID) + " pid " + number(task->pid) + " on display " + number(task->displayID);
}

}  // namespace

// MARK: Pickup

class SessionManager::Pickup {
public:
    // With `quitting`, the game is closed on the handheld instead of taken to this PC.
    Pickup(SessionManager& manager, const Game& game, int64_t taskID, int64_t pid, std::stop_token cancel,
           bool quitting = false)
        : m_(manager), game_(game), taskID_(taskID), pid_(pid), cancel_(std::move(cancel)), quitting_(quitting) {}
    Pickup(const Pickup&) = delete;
    Pickup& operator=(const Pickup&) = delete;
    // A road waiting for the pickup to stop (haltLaunch) goes on from here.
    ~Pickup() {
        if (!haltable_) return;
        {
            std::lock_guard lock(m_.mutex_);
            m_.launchRunning_ = false;
        }
        m_.launchDone_.notify_all();
    }

    void run() {
        checkBeforeArming();
        if (cancel_.stop_requested()) throw CancellationError();
        arm();
        if (quitting_) return quit();
        std::stop_callback onCancel(cancel_, [halter = armedHalt_]() mutable { halter.request_stop(); });
        try {
            armedSteps();
        } catch (const CancellationError&) {
            throw;  // another road ended the pickup; it owns what follows
        } catch (const std::exception& error) {
            // A step's raw adb error is published in the person's words; its own text goes to the log.
            const auto worded = stepFailureText(error, SessionRoad::pickup, game_.displayName);
            if (worded) logLine(logtag::session, "pickup of " + game_.displayName + " failed: " + error.what());
            failurePath(worded ? *worded : std::string(error.what()));
            throw;
        }
    }

private:
    // Steps that change nothing on the handheld and publish nothing; each refusal throws at once.
    void checkBeforeArming() {
        if (!game_.id || game_.system == GameSystem::unknown) throw SessionError::noDeviceForGame();
        for (const auto& candidate : m_.store_->devices()) {
            if (candidate.id && *candidate.id == game_.deviceID) {
                device_ = candidate;
                break;
            }
        }
        if (!device_) throw SessionError::noDeviceForGame();
        client_ = m_.adb_->client(device_->serial);
        try {
            SessionManager::requireReachable(*client_, *device_, cancel_);
        } catch (const SessionError&) {
            if (cancel_.stop_requested()) throw CancellationError();  // the caller gave up the wait
            throw;
        }
        if (auto stored = m_.store_->game(*game_.id)) game_ = *stored;

        // The game must still be the one the caller saw: one RetroArch task, on the handheld's own
        // screen, with the same task and process.
        before_ = m_.observeRunningTask(*client_, std::string(pickupPackage));
        if (!before_ || before_->ambiguous || !before_->component || before_->displayID != 0 ||
            before_->taskID != taskID_ || before_->pid != pid_) {
            throw SessionError::preflightFailed("the running game changed before pickup");
        }
        // The component comes from the handheld's dump and goes into activity starts.
        shell::requireSafeComponent(*before_->component);

        const auto logCommand = HandheldLaunchResolver::runningLogCommand(pid_);
        if (!logCommand) throw SessionError::preflightFailed("the running process could not be verified");
        std::string log;
        try {
            log = client_->shell(*logCommand);
        } catch (const std::exception&) {
            log.clear();  // rebuilt from the task's own extras
        }
        recipe_ = HandheldLaunchResolver::runningRecipe(game_, *before_, log);
        followSessionOverride();
        m_.bindAdapter(recipe_);
        if (quitting_) return;  // nothing is streamed
        physical_ = m_.stream_->supportsPhysicalDisconnectRecovery();
        if (!physical_) displaySize_ = m_.liveDisplaySize(*client_);
        m_.stream_->setGameAspectRatio(gameAspectRatio(game_.system));
    }

    // A game launched by this system reads the per-session override, which includes the game's
    // real configuration: that file is the one whose save settings count.
    void followSessionOverride() {
        if (!recipe_.configPath || lastPathComponent(*recipe_.configPath) != sessionOverrideName) return;
        const auto pulled = m_.pullConfig(*client_, *recipe_.configPath);
        if (!pulled) return;
        const auto targets = RetroArchConfigurationSnapshot::includes(pulled->text(), *recipe_.configPath);
        if (targets.size() == 1) recipe_.configPath = targets.front();
    }

    void arm() {
        std::lock_guard lock(m_.mutex_);
        const bool armed = m_.context_.currentSessionID.has_value() || m_.context_.lastClient != nullptr;
        if (armed || m_.state_.isActive() || m_.launchRunning_) throw SessionError::sessionAlreadyActive();
        ++m_.generation_;
        claim_ = Claim{m_.generation_};
        armedAt_ = m_.clock_.now();
        if (quitting_) {
            // Nothing to halt: a quit or an emergency stop asked meanwhile meets this quit's own
            // phase, or its session once recorded.
            m_.publishLocked(SessionState::exiting());
            return;
        }
        // A quit or emergency stop halts the pickup as it halts a launch: at its next step.
        m_.launchRunning_ = true;
        haltable_ = true;
        m_.launchHalt_ = std::stop_source();
        armedHalt_ = m_.launchHalt_;
        halt_ = m_.launchHalt_.get_token();
        m_.publishLocked(SessionState::preflighting());
    }

    // Gives up when another road (a quit, an emergency stop) ended the pickup meanwhile; a stream
    // this pickup started after that road stopped the stream goes too. A road that halted the pickup
    // ends what it started once the pickup has stopped.
    void stillMine() {
        if (!m_.isCurrent(claim_)) {
            if (streamStarted_) attempt("stop the stream of a pickup ended by another road",
                                        [&] { m_.stream_->stop(); });
            throw CancellationError();
        }
        if (halt_.stop_requested()) throw CancellationError();
    }

    // The running game made this PC's session, for the pickup and the quit alike: the handheld, the
    // game and its status before, then the configuration the emulator runs with and the command it
    // was started with. Answers that configuration.
    std::optional<RetroArchConfig> bindSession() {
        const GameStatus before = game_.status;
        if (!m_.updateContext(claim_, [&](SessionContext& c) {
                c.lastClient = client_;
                c.currentDevice = device_;
                c.currentGame = game_;
                c.prePlayStatus = before;
                c.emulatorTouched = true;  // the game already runs there
            })) {
            throw CancellationError();
        }
        std::optional<RetroArchConfig> observed;
        if (recipe_.configPath) observed = m_.pullConfig(*client_, *recipe_.configPath);
        LaunchCommand command;
        command.component = *before_->component;
        command.packageName = m_.adapter()->packageName();
        if (!m_.updateContext(claim_, [&](SessionContext& c) {
                c.observedConfig = observed;
                c.activeCommand = command;
            })) {
            throw CancellationError();
        }
        return observed;
    }

    void armedSteps() {
        const std::optional<RetroArchConfig> observed = bindSession();
        const std::string component = *before_->component;
        m_.installDropHandler(std::nullopt);
        m_.stream_->setFirstPaintPoster(firstPaintPoster(game_.lastFramePath, game_.artworkPath));
        attempt("give the stream the picked-up game's keys", [&] { m_.stream_->setGameKeys(m_.gameKeys(observed, client_.get())); });
        if (!m_.advance(claim_, SessionState::preflighting(), SessionState::launching())) throw CancellationError();

        m_.copyProtectedSaves(*client_, game_, observed ? &*observed : nullptr, *device_, halt_);
        stillMine();

        if (physical_) {
            // Brings the existing activity to the front where it is; nothing is launched or moved.
            client_->shell("am start --activity-reorder-to-front -n " + shell::quoted(component, "component"));
            stillMine();
        }
        const std::string title = gameWindowTitle(game_.displayName, std::string(displayName(game_.system)));
        const auto display = m_.stream_->start(device_->serial, m_.streamProfile(), InputMode::handheldControls, title,
                                               displaySize_, component, std::nullopt, false, halt_);
        streamStarted_ = true;
        display_ = display;
        if (!m_.updateContext(claim_, [&](SessionContext& c) { c.activeDisplayID = display; })) stillMine();
        if (physical_) {
            if (display) throw SessionError::streamFailed("native pickup must stay on the handheld display");
        } else {
            if (!display || *display == 0 || !m_.stream_->preservesContentOnTeardown()) {
                throw SessionError::streamFailed("a preserved virtual display could not be opened");
            }
            client_->startActivity(component, {}, static_cast<int>(*display), false);
        }
        stillMine();

        const int64_t expectedDisplay = display.value_or(0);
        if (!accepted(expectedDisplay) || !m_.stream_->isRunning()) {
            throw SessionError::preflightFailed("the same game task was not verified on the PC display");
        }
        stillMine();

        if (physical_) m_.stream_->armPhysicalDisconnectRecovery(component, taskID_, pid_);
        if (display) {
            attempt("focus the picked-up game's display", [&] { client_->focusDisplay(static_cast<int>(*display)); });
            m_.verifyDisplayFocus(*client_, *display);
        }
        attempt("darken the handheld's screen for the picked-up game", [&] { m_.stream_->darkenHandheldScreen(); });
        stillMine();

        record();
        finish();
    }

    // The game is made this PC's session, recorded, and quit as an armed session is. Nothing is
    // started on the handheld; the game is only asked to close.
    void quit() {
        try {
            (void)bindSession();
            recordRow();
        } catch (const CancellationError&) {
            throw;
        } catch (const std::exception& error) {
            // Nothing was asked of the game yet: it goes on as it was.
            const auto worded = stepFailureText(error, SessionRoad::quitOnHandheld, game_.displayName);
            if (worded) logLine(logtag::session, "quit on the handheld of " + game_.displayName + " failed: " + error.what());
            std::lock_guard lock(m_.mutex_);
            if (m_.generation_ == claim_.generation) {
                m_.context_ = SessionContext{};
                ++m_.generation_;
                m_.publishLocked(SessionState::failed(worded ? *worded : std::string(error.what())));
            }
            throw;
        }
        m_.quitRecordedSession(m_.snapshot());
    }

    bool accepted(int64_t expectedDisplay) {
        auto judged = m_.observeRunningTask(*client_, std::nullopt);
        if (!judged || judged->displayID != expectedDisplay) {
            m_.pause(pickupRecheckDelay);
            judged = m_.observeRunningTask(*client_, std::nullopt);
        }
        return judged && !judged->ambiguous && judged->taskID == taskID_ && judged->pid == pid_ &&
               judged->displayID == expectedDisplay;
    }

    // The session's row, recorded and made the session's; another road that ended it meanwhile
    // leaves the row closed as failed.
    void recordRow() {
        Session row;
        row.gameID = *game_.id;
        row.deviceID = device_->id.value_or(game_.deviceID);
        row.startedAt = m_.clock_.now();
        row.resumeNote = encodeJSON(recipe_);
        const Session stored = m_.store_->recordSession(row);
        if (!stored.id) throw SessionError::preflightFailed("the session could not be recorded");
        if (!m_.updateContext(claim_, [&](SessionContext& c) {
                c.currentSessionID = stored.id;
                c.sessionStartedAt = stored.startedAt;
            })) {
            // Ended by another road while the row was written: the row is closed as failed.
            attempt("end the session row of a pickup ended by another road", [&] {
                m_.store_->endSession(*stored.id, m_.clock_.now(), SessionExitKind::failed, std::nullopt, std::nullopt);
            });
            attempt("stop the stream of a pickup ended while its row was written", [&] { m_.stream_->stop(); });
            throw CancellationError();
        }
        sessionID_ = *stored.id;
    }

    void record() {
        recordRow();
        const WallTime now = m_.clock_.now();
        attempt("record the picked-up game's launch", [&] {
            m_.store_->recordPlayEvent(
                PlayEvent{std::nullopt, *game_.id, sessionID_, PlayEventKind::launched, now, std::nullopt});
        });
        attempt("mark the picked-up game as being played",
                [&] { m_.store_->updateGamePlayState(*game_.id, now, GameStatus::active, std::nullopt); });
    }

    void finish() {
        m_.installDropHandler(sessionID_);
        m_.installPlayerSurface(game_, *device_);
        if (!m_.advance(claim_, SessionState::launching(), SessionState::streaming())) return;
        if (display_) m_.startFocusWatchdog(client_, *display_);
    }

    // Any failure after arming: the stream goes, the handheld is woken, the manager un-armed and
    // the failure published. The game is left as it is; when its task is no longer the expected one,
    // the attempt is recorded.
    void failurePath(const std::string& text) {
        attempt("stop the stream of a pickup that failed", [&] { m_.stream_->stop(); });
        attempt("wake the handheld after a pickup that failed",
                [&] { client_->sendKey("KEYCODE_WAKEUP", std::nullopt); });
        const auto after = m_.observeRunningTask(*client_, std::nullopt);
        const bool untouched = after && !after->ambiguous && after->taskID == taskID_ && after->pid == pid_ &&
                               after->displayID == 0;
        if (!m_.isCurrent(claim_)) return;
        if (!untouched) {
            logLine(logtag::session, "pickup of " + game_.displayName + " failed and the game's task changed (expected " +
                                         describeTask(before_) + ", now " + describeTask(after) + "): " + text);
            Session row;
            row.gameID = *game_.id;
            row.deviceID = device_->id.value_or(game_.deviceID);
            row.startedAt = armedAt_;
            row.endedAt = m_.clock_.now();
            row.exitKind = SessionExitKind::failed;
            attempt("note the recipe of a pickup that failed", [&] { row.resumeNote = encodeJSON(recipe_); });
            attempt("record a pickup that failed and changed the game's task", [&] { m_.store_->recordSession(row); });
        }
        std::jthread watchdog;
        std::lock_guard lock(m_.mutex_);
        if (m_.generation_ != claim_.generation) return;
        watchdog = std::move(m_.focusWatchdog_);
        watchdog.request_stop();
        m_.context_ = SessionContext{};
        ++m_.generation_;
        m_.publishLocked(SessionState::failed(text));
        // `watchdog` is joined after the lock is released (declared before it).
    }

    SessionManager& m_;
    Game game_;
    const int64_t taskID_;
    const int64_t pid_;
    std::optional<Device> device_;
    std::shared_ptr<ADBClientProtocol> client_;
    std::optional<RunningTaskObservation> before_;
    LaunchRecipe recipe_;
    bool physical_ = true;
    std::optional<std::string> displaySize_;
    Claim claim_;
    WallTime armedAt_{};
    bool streamStarted_ = false;
    std::optional<int64_t> display_;
    int64_t sessionID_ = 0;
    std::stop_token cancel_;
    std::stop_source armedHalt_{std::nostopstate};
    std::stop_token halt_;
    bool haltable_ = false;
    const bool quitting_;
};

void SessionManager::pickUp(const Game& game, int64_t expectedTaskID, int64_t expectedPID, std::stop_token cancel) {
    // Nothing is asked of the handheld when the stream could not show the game.
    if (const auto refusal = streamRefused()) throw Error(*refusal);
    takeRunningGame(game, expectedTaskID, expectedPID, std::move(cancel), false);
}

void SessionManager::quitOnHandheld(const Game& game, int64_t expectedTaskID, int64_t expectedPID,
                                    std::stop_token cancel) {
    takeRunningGame(game, expectedTaskID, expectedPID, std::move(cancel), true);
}

void SessionManager::takeRunningGame(const Game& game, int64_t expectedTaskID, int64_t expectedPID,
                                     std::stop_token cancel, bool quitting) {
    {
        std::lock_guard lock(mutex_);
        const bool armed = context_.currentSessionID.has_value() || context_.lastClient != nullptr;
        if (armed || state_.isActive() || continuityReserved_) throw SessionError::sessionAlreadyActive();
        continuityReserved_ = true;
    }
    struct Reservation {
        SessionManager& manager;
        ~Reservation() {
            std::lock_guard lock(manager.mutex_);
            manager.continuityReserved_ = false;
        }
    } reservation{*this};
    Pickup(*this, game, expectedTaskID, expectedPID, std::move(cancel), quitting).run();
}

}  // namespace vantle
