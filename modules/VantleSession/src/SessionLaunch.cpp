// Play on PC, the launch: preflight, the running-emulator check, the protective save copy, the
// session context and override, the stream start; then the emulator started on the stream's display
// (or on the handheld's own screen), verified, the disconnect recovery armed, the session recorded
// and `streaming` published. A failure unwinds what this launch started and is published as
// `failed(<text>)`; it is never recorded as a success.

#include <filesystem>
#include <future>

#include "VantleSupport/IgnoredFailure.hpp"
#include "VantleModels/GameSystem.hpp"
#include "VantleModels/JSONForm.hpp"
#include "VantleADB/ADBError.hpp"
#include "VantleSession/SessionManager.hpp"
#include "VantleSession/StepFailureText.hpp"
#include "VantleStream/GameWindowTitle.hpp"
#include "VantleStream/StreamError.hpp"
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
        const auto* stream = dynamic_cast<const StreamError*>(&e);
        if (stream && (stream->errorCase() == StreamError::Case::scrcpyNotFound ||
                       (stream->errorCase() == StreamError::Case::versionMismatch && !stream->serverFile().empty()))) {
            // The stream server file of this PC is missing or of another version: its own words
            // say which file and what to do, and the error goes on as it is, so the failure is known
            // as the server file's (the setup notice and its download follow from it).
            logLine(logtag::session, "play of " + title + " failed: " + out.text);
            out.said = true;
        } else if (auto worded = stepFailureText(e, SessionRoad::play, title)) {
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

// One launch, step by step. What a step finds is kept for the steps after it; between steps the
// halt asked by an ending road (a quit, an emergency stop, the manager's end) is honoured: before
// the session context is bound the launch leaves nothing behind and ends with `idle`; once it is
// bound the halting road ends what the launch started.
class SessionManager::Launch {
public:
    Launch(SessionManager& manager, const Game& requested, Claim claim, std::stop_token halt)
        : m_(manager), requested_(requested), claim_(claim), halt_(std::move(halt)) {}
    Launch(const Launch&) = delete;
    Launch& operator=(const Launch&) = delete;

    void run() {
        runPreflight();
        refuseRunningEmulator();
        makeProtectiveCopy();
        wakeHandheld();
        bindSessionContext();
        pushSessionOverride();
        awaitWake();
        publishLaunching();
        makeLaunchCommand();
        prepareStream();
        startStream();
        if (!keepStartedStream()) return;
        startAndVerifyGame();
        if (!recordSession()) return;
        watchDropsOfSession();
        // Halted once the game was in front: the session is recorded and the halting road ends it.
        if (halted()) throw CancellationError();
        if (!publishStreaming()) return;
        if (display_) m_.startFocusWatchdog(client(), *display_);
    }

private:
    // --- The steps, in their order.

    // The preflight. A game the library does not hold could never be recorded: it is refused
    // before anything is copied, launched or streamed.
    void runPreflight() {
        try {
            found_ = m_.preflight(requested_, halt_);
        } catch (...) {
            failCheck();
        }
        if (halted()) abandonUnbound();
        if (!game().id) {
            const auto error = SessionError::preflightFailed("game has no id \u2014 cannot record session");
            failWith(error.what(), std::make_exception_ptr(error));
        }
        handheld_ = handheldName(found_.device);
    }

    // The emulator this recipe binds must not run already. The observation and the adapter's own
    // question are answered from one read of the dump and pidof, taken once the checks are over, so
    // that a game started on the handheld meanwhile is seen.
    void refuseRunningEmulator() {
        m_.bindAdapter(found_.recipe);
        const std::string package = m_.adapter()->packageName();
        const ActivityLook look = m_.lookAtActivities(*client(), package);
        const auto observed = observationIn(look, package);
        bool running = false;
        try {
            running = m_.emulatorRunsIn(*client(), look);
        } catch (const CancellationError&) {
            abandonUnbound();
        } catch (...) {
            // The handheld did not say whether the emulator runs (its activities unread three times):
            // a launch now could end a game running there, unsaved. Nothing is started.
            failCheck();
        }
        if (halted()) abandonUnbound();
        if ((observed && observed->pid) || running) {
            failWith(SessionError::emulatorRunning().what(), std::make_exception_ptr(SessionError::emulatorRunning()));
        }
    }

    // The protective copy of the saves (a disk that keeps it out is said in its words), and this PC
    // seen to keep what the play writes, a game without a save yet too.
    void makeProtectiveCopy() {
        try {
            m_.copyProtectedSaves(*client(), game(), config() ? &*config() : nullptr, found_.device, halt_);
            m_.requireRoomForThePlay();
        } catch (const CancellationError&) {
            abandonUnbound();
        } catch (...) {
            failCheck();
        }
        if (halted()) abandonUnbound();
    }

    // The handheld's answer is not needed: the wake travels while the session's override is
    // written and pushed, and is waited for before `launching`.
    void wakeHandheld() {
        woken_ = std::async(std::launch::async, [client = client()] {
            attempt("wake the handheld before the launch", [&] { client->shell("input keyevent KEYCODE_WAKEUP"); });
        });
        if (halted()) {
            woken_.wait();
            abandonUnbound();
        }
    }

    // From here on the manager is armed.
    void bindSessionContext() {
        m_.bindAdapter(found_.recipe);
        const bool bound = m_.updateContext(claim_, [&](SessionContext& c) {
            c.lastClient = client();
            c.currentDevice = found_.device;
            c.prePlayStatus = game().status;
            c.observedConfig = config();
        });
        if (!bound) {
            woken_.wait();
            throw CancellationError();  // the session was ended meanwhile
        }
        if (halted()) {
            woken_.wait();
            throw CancellationError();
        }
    }

    // The emulator is started with the session override as its configuration: it holds the
    // settings the session relies on and includes the handheld's own configuration.
    void pushSessionOverride() {
        emulator_ = m_.adapter();
        launchRecipe_ = found_.recipe;
        const auto sessionPath = emulator_->sessionConfigPath();
        if (!sessionPath) return;
        std::optional<fs::path> file;
        try {
            const std::optional<std::string> included = config() ? found_.configPath : std::nullopt;
            file = m_.sessionConfigFile(m_.sessionConfigText(included, gameAspectRatio(game().system)));
            client()->push(file->string(), *sessionPath);
        } catch (...) {
            if (file) {
                std::error_code ignored;
                fs::remove(*file, ignored);
            }
            woken_.wait();
            if (halted()) throw CancellationError();
            const auto error = SessionError::preflightFailed(overrideFailure);
            failUnbinding(error.what(), std::make_exception_ptr(error));
        }
        std::error_code ignored;
        fs::remove(*file, ignored);
        launchRecipe_.configPath = *sessionPath;
    }

    void awaitWake() {
        woken_.wait();
        leaveToHalter();
    }

    void publishLaunching() {
        if (!m_.advance(claim_, SessionState::preflighting(), SessionState::launching())) throw CancellationError();
    }

    void makeLaunchCommand() {
        try {
            command_ = emulator_->command(game(), launchRecipe_);
        } catch (...) {
            const auto failure = failureNow(std::current_exception());
            failUnbinding(failure.text, failure.error);
        }
    }

    // The stream's handlers and poster before it starts. No session is recorded yet, so a drop
    // reported now is ignored by the drop handling; the launch finds a dead stream itself.
    void prepareStream() {
        const auto& stream = m_.stream_;
        attempt("install the stream's drop handler for the launch", [&] { m_.installDropHandler(std::nullopt); });
        attempt("give the game window its poster",
                [&] { stream->setFirstPaintPoster(firstPaintPoster(game().lastFramePath, game().artworkPath)); });
        attempt("give the game window the handheld's name", [&] { stream->setHandheldName(handheldName(found_.device)); });
        attempt("give the stream the game's keys", [&] { stream->setGameKeys(m_.gameKeys(config(), client().get())); });
    }

    // The stream, with the game window titled for the game. A stream driver that recovers a game
    // after a physical disconnect streams the handheld's own screen; any other gets a display.
    void startStream() {
        const std::string title = gameWindowTitle(game().displayName, std::string(displayName(game().system)));
        attempt("ask the stream whether it recovers a game after a disconnect",
                [&] { recovers_ = m_.stream_->supportsPhysicalDisconnectRecovery(); });
        try {
            std::optional<std::string> displaySize;
            if (game().system != GameSystem::unknown && !recovers_) displaySize = m_.liveDisplaySize(*client());
            m_.stream_->setGameAspectRatio(gameAspectRatio(game().system));
            display_ = m_.stream_->start(found_.device.serial, m_.streamProfile(), InputMode::handheldControls, title,
                                         displaySize, command_.component, command_.extras, !recovers_, halt_);
        } catch (...) {
            if (halted()) throw CancellationError();
            failStreamStart(std::current_exception());
        }
    }

    // The stream runs. Another road may have ended the session while it started: false, with the
    // stream stopped.
    bool keepStartedStream() {
        leaveToHalter();
        if (!m_.isCurrent(claim_)) {
            attempt("stop the stream of a session ended while it started", [&] { m_.stream_->stop(); });
            return false;
        }
        m_.updateContext(claim_, [&](SessionContext& c) {
            c.activeCommand = command_;
            c.activeDisplayID = display_;
        });
        // The game window is up: what the user chooses in its pause menu reaches the session from now
        // on. A quit halts this launch at its next step and ends what it started; a leave waits for it.
        m_.installPauseMenuHandler();
        return true;
    }

    // The emulator started where the stream shows it, verified in front, the stream seen up and the
    // disconnect recovery armed where the driver has it; a failure unwinds by what the driver
    // supports. Once the game is verified in front where it was sent, a halt no longer leaves the
    // launch unrecorded: the person may be playing (and saving) by then, so the remaining checks are
    // skipped, the session is recorded, and the road that halted the launch ends it as a recorded
    // session (a quit with its save settle and backup, an emergency stop as forced).
    void startAndVerifyGame() {
        try {
            const auto inFront = startGameInFront();
            if (!halted()) requireStreamUp();
            // The game is in front where it was sent and the stream is up: the window shows its
            // picture (and its facts) now, while the watcher is armed and the session recorded. A
            // failure of those still unwinds the stream and its window.
            if (!halted()) {
                attempt("give the game window the session's facts",
                        [&] { m_.stream_->setSessionInfo(m_.playerSessionInfo(game(), found_.device)); });
            }
            if (recovers_ && !halted()) armDisconnectRecovery(inFront);
        } catch (const CancellationError&) {
            // Halted before the game was in front: the road that halted the launch ends what it started.
            if (!gameInFront_) throw;
        } catch (...) {
            // Halted meanwhile: before the game was in front the halting road ends the launch;
            // afterwards the session is recorded and that road ends it.
            if (!halted()) unwindFailedGame(std::current_exception());
            if (!gameInFront_) throw CancellationError();
        }
    }

    // From here on nothing is unwound. False when another road ended the session while its row
    // was written: the row is closed and the stream goes.
    bool recordSession() {
        if (!game().id) {
            const auto error = SessionError::preflightFailed("game has no id \u2014 cannot record session");
            failWith(error.what(), std::make_exception_ptr(error));
        }
        Session stored;
        try {
            Session row;
            row.gameID = *game().id;
            row.deviceID = found_.device.id ? *found_.device.id : game().deviceID;
            row.startedAt = m_.clock_.now();
            row.resumeNote = encodeJSON(found_.recipe);
            stored = m_.store_->recordSession(row);
        } catch (...) {
            const auto failure = failureNow(std::current_exception());
            failWith(failure.text, failure.error);
        }
        const bool recorded = m_.updateContext(claim_, [&](SessionContext& c) {
            c.currentSessionID = stored.id;
            c.currentGame = game();
            c.sessionStartedAt = stored.startedAt;
        });
        if (!recorded || !stored.id) {
            if (stored.id) closeFailedRow(*stored.id, "close the row of a session ended while it was recorded");
            attempt("stop the stream of a session ended while it was recorded", [&] { m_.stream_->stop(); });
            return false;
        }
        sessionID_ = *stored.id;
        attempt("record the launch as a play event", [&] {
            m_.store_->recordPlayEvent(
                PlayEvent{std::nullopt, *game().id, sessionID_, PlayEventKind::launched, m_.clock_.now(), std::nullopt});
        });
        attempt("record the game as played now",
                [&] { m_.store_->updateGamePlayState(*game().id, m_.clock_.now(), GameStatus::active, std::nullopt); });
        return true;
    }

    // Drops of this stream now end or keep this session.
    void watchDropsOfSession() {
        attempt("install the stream's drop handler for the recorded session", [&] { m_.installDropHandler(sessionID_); });
    }

    // The player's slot query (its facts went with the picture, its pause-menu handler with the
    // stream), then `streaming`. An ending road asks for the halt under the manager's lock, so the
    // halt is read in the hold that publishes `streaming`: a session whose quit has begun never
    // streams. False when the session is no longer this launch's.
    bool publishStreaming() {
        m_.installPlayerHandlers();
        std::unique_lock lock(m_.mutex_);
        if (halted()) {
            lock.unlock();
            throw CancellationError();
        }
        if (claim_.generation != m_.generation_ || m_.state_ != SessionState::launching()) return false;
        m_.publishLocked(SessionState::streaming());
        return true;
    }

    // --- What the steps above are made of.

    // Force-stopped, started and verified in front; on a display, verified there (and given input
    // focus), relaunched once when it landed elsewhere. Answers the read that showed it in front.
    std::optional<ActivityLook> startGameInFront() {
        bool relaunched = false;
        while (true) {
            m_.updateContext(claim_, [](SessionContext& c) { c.emulatorTouched = true; });
            m_.forceStopAndSettle(*client());
            leaveToHalter();
            // From here on the game may run on the handheld, whatever is heard of it: only adb's own
            // word that the handheld is not there (nothing was sent) says otherwise.
            startSent_ = true;
            try {
                client()->startActivity(command_.component, command_.extras, displayArgument(display_), true,
                                        command_.data, command_.action, command_.mimeType, halt_);
            } catch (const ADBError& error) {
                const auto kind = error.kind();
                if (kind == ADBError::Case::unreachable || kind == ADBError::Case::offline ||
                    kind == ADBError::Case::unauthorized)
                    startSent_ = false;
                throw;
            }
            leaveToHalter();
            const auto launched = m_.verifyLaunched(*client());
            leaveToHalter();
            auto inFront = m_.verifyResumed(*client(), launched);
            leaveToHalter();
            if (!display_) {
                gameInFront_ = true;
                return inFront;
            }
            if (m_.verifyOnDisplay(*client(), *display_)) {
                gameInFront_ = true;
                if (!halted()) {
                    attempt("give the game's display input focus",
                            [&] { client()->focusDisplay(static_cast<int>(*display_)); });
                    m_.verifyDisplayFocus(*client(), *display_);
                }
                return inFront;
            }
            if (relaunched) {
                throw SessionError::preflightFailed(emulator_->packageName() + " launched but landed off display " +
                                                    std::to_string(*display_) + " \u2014 stale task state");
            }
            relaunched = true;
        }
    }

    // A handheld that goes ends its stream too, and which of the two is heard first is chance: a
    // stream lost now is said as a lost stream only once the handheld answers.
    void requireStreamUp() {
        bool streamUp = false;
        attempt("ask whether the stream still runs", [&] { streamUp = m_.stream_->isRunning(); });
        if (streamUp) return;
        if (handheldGone(*client(), halt_)) throw SessionError::deviceUnreachable(found_.device.serial, handheld_);
        throw SessionError::streamFailed(SessionError::streamEndedDuringLaunch);
    }

    // The read that showed the emulator in front holds its task and process.
    void armDisconnectRecovery(const std::optional<ActivityLook>& inFront) {
        const std::string running = m_.adapter()->packageName();
        const auto task = inFront ? observationIn(*inFront, running) : m_.observeRunningTask(*client(), std::nullopt);
        if (halted()) return;
        // The reads above take a handheld that does not answer for one that started the game: a
        // handheld gone by now (unplugged as the game started) is said as such, not as a game that
        // could not be verified.
        if (!task && handheldGone(*client(), halt_)) throw SessionError::deviceUnreachable(found_.device.serial, handheld_);
        if (!task || task->ambiguous || task->displayID != std::optional<int64_t>(0) || !task->taskID || !task->pid) {
            throw SessionError::preflightFailed("could not verify the game on the handheld display");
        }
        m_.stream_->armPhysicalDisconnectRecovery(command_.component, *task->taskID, *task->pid);
        if (!halted()) attempt("darken the handheld's screen", [&] { m_.stream_->darkenHandheldScreen(); });
    }

    // --- How a step fails.

    // The failure of a step in the words it is published with. A handheld gone once its game was
    // sent is said with that: the game may be running there, and nobody could ask.
    LaunchFailure failureNow(std::exception_ptr caught) {
        auto failure = failureOf(caught, requested_.displayName, handheld_);
        if (!startSent_) return failure;
        try {
            std::rethrow_exception(failure.error);
        } catch (const SessionError& error) {
            if (error.errorCase() == SessionError::Case::deviceUnreachable && !error.inOwnWords()) {
                const auto gone =
                    SessionError::deviceUnreachableAfterStart(found_.device.serial, handheld_, requested_.displayName);
                failure.error = std::make_exception_ptr(gone);
                failure.text = gone.what();
                failure.said = true;
            }
        } catch (...) {
            // Any other failure keeps the words failureOf gave it.
        }
        return failure;
    }

    // A handheld gone while its stream started (unplugged as its server came up) is said as gone,
    // by the name the player knows it by, whatever the stream's last step made of it.
    [[noreturn]] void failStreamStart(std::exception_ptr caught) {
        if (!isRefusalOnPC(caught) && client()->probeReachability() == ADBClientProtocol::Reachability::unreachable)
            caught = std::make_exception_ptr(SessionError::deviceUnreachable(found_.device.serial, handheld_));
        const auto failure = failureNow(caught);
        const auto recorded = m_.context().currentSessionID;
        if (recorded && m_.isCurrent(claim_)) closeFailedRow(*recorded, "close the row of a session whose stream failed");
        const auto error = failure.said ? failure.error : std::make_exception_ptr(SessionError::streamFailed(failure.text));
        failUnbinding(failure.text, error);
    }

    // The game could not be started or verified: the stream stops and the context is let go as far
    // as it is safe. Without a recovering driver the emulator is only brought down after one of the
    // launch's own checks failed; the context stays bound unless it is confirmed down.
    [[noreturn]] void unwindFailedGame(std::exception_ptr caught) {
        const auto failure = failureNow(caught);
        uint64_t expected = claim_.generation;
        const bool mine = m_.isCurrent(claim_);
        const auto clearMine = [&] {
            if (!mine) return;
            m_.clearSessionContext();
            ++expected;
        };
        if (recovers_) {
            attempt("stop the stream of a game that failed to start", [&] { m_.stream_->stop(); });
            attempt("wake the handheld after a game that failed to start",
                    [&] { client()->sendKey("KEYCODE_WAKEUP", 0); });
            clearMine();
        } else {
            bool down = false;
            if (failure.preflightKind) down = m_.ensureEmulatorDown(*client(), found_.device, m_.timings_.exitTimeout);
            if (display_) m_.pause(m_.timings_.vdTeardownSettle);
            attempt("stop the stream of a game that failed to start", [&] { m_.stream_->stop(); });
            if (down) clearMine();
        }
        {
            std::lock_guard lock(m_.mutex_);
            if (mine && m_.generation_ == expected) m_.publishLocked(SessionState::failed(failure.text));
        }
        std::rethrow_exception(failure.error);
    }

    void closeFailedRow(int64_t sessionID, std::string_view what) {
        attempt(what, [&] {
            m_.store_->endSession(sessionID, m_.clock_.now(), SessionExitKind::failed, std::nullopt, std::nullopt);
        });
    }

    // Publishes `failed(text)` while this launch is still the manager's, then throws `error`.
    [[noreturn]] void failWith(const std::string& text, std::exception_ptr error) {
        {
            std::lock_guard lock(m_.mutex_);
            if (claim_.generation == m_.generation_) m_.publishLocked(SessionState::failed(text));
        }
        std::rethrow_exception(error);
    }

    // Before the context is bound a halted launch leaves nothing behind and ends with `idle`.
    [[noreturn]] void abandonUnbound() {
        {
            std::lock_guard lock(m_.mutex_);
            if (claim_.generation == m_.generation_ && m_.state_.kind == SessionState::Kind::preflighting) {
                m_.publishLocked(SessionState::idle());
            }
        }
        throw CancellationError();
    }

    // A check before the context is bound failed (called in its catch): halted meanwhile, the launch
    // is abandoned; otherwise it fails with the check's own fault, said in the launch's words.
    [[noreturn]] void failCheck() {
        const auto failure = failureNow(std::current_exception());
        if (halted()) abandonUnbound();
        failWith(failure.text, failure.error);
    }

    // Once the context is bound: the context let go while the launch is still the manager's,
    // `failed(text)` published, and `error` thrown.
    [[noreturn]] void failUnbinding(const std::string& text, std::exception_ptr error) {
        const bool mine = m_.isCurrent(claim_);
        if (mine) m_.clearSessionContext();
        if (mine) m_.publish(SessionState::failed(text));
        std::rethrow_exception(error);
    }

    // Once the context is bound, the road that halted the launch ends what the launch started.
    void leaveToHalter() const {
        if (halted()) throw CancellationError();
    }

    bool halted() const { return halt_.stop_requested(); }
    const Game& game() const { return found_.game; }
    const std::shared_ptr<ADBClientProtocol>& client() const { return found_.client; }
    const std::optional<RetroArchConfig>& config() const { return found_.config; }

    SessionManager& m_;
    const Game requested_;
    const Claim claim_;
    const std::stop_token halt_;

    Preflight found_;
    std::string handheld_;  // as the person knows it, once the preflight found it
    std::shared_ptr<LaunchAdapting> emulator_;
    LaunchRecipe launchRecipe_;  // the recipe with the session override as its configuration
    LaunchCommand command_;
    bool recovers_ = false;  // the stream driver recovers a game after a physical disconnect
    std::optional<int64_t> display_;
    bool gameInFront_ = false;
    bool startSent_ = false;  // the game's `am start` went out to the handheld
    int64_t sessionID_ = 0;
    // Last: its end waits for the wake on every way out of the launch.
    std::future<void> woken_;
};

void SessionManager::launch(const Game& requested, Claim claim, std::stop_token halt) {
    Launch(*this, requested, claim, std::move(halt)).run();
}

}  // namespace vantle
