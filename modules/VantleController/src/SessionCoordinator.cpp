// The coordinator's frame: its observed properties, the session engine's states and events turned
// into them, the queries views ask, and the workers everything that waits runs on.

#include "VantleController/SessionCoordinator.hpp"

#include <QMetaObject>
#include <QPointer>

#include "VantleADB/ADBError.hpp"
#include "VantleController/ShortError.hpp"
#include "VantleLibrary/SyncNowText.hpp"
#include "VantleSupport/DiskTrouble.hpp"
#include "VantleSupport/IgnoredFailure.hpp"
#include "VantleSupport/Log.hpp"
#include "ControllerLog.hpp"
#include "WorkerBody.hpp"

namespace vantle {

namespace {

constexpr const char* lastHeroKey = "vantle.lastHeroID";

SessionContinuityFacts::Phase phaseOf(const SessionState& state) {
    using K = SessionState::Kind;
    using P = SessionContinuityFacts::Phase;
    switch (state.kind) {
    case K::idle: return P::idle;
    case K::preflighting: return P::preparing;
    case K::launching: return P::launching;
    case K::streaming: return P::streaming;
    case K::exiting: return P::exiting;
    case K::backingUp: return P::backingUp;
    case K::finished: return P::finished;
    case K::failed: return P::failed;
    }
    return P::idle;
}

}  // namespace

SessionCoordinator::SessionCoordinator(std::shared_ptr<Preferences> preferences, CoordinatorServices services,
                                       QObject* parent)
    : QObject(parent), preferences_(std::move(preferences)), services_(std::move(services)) {
    if (!preferences_) preferences_ = std::make_shared<InMemoryPreferences>();
    lastSyncedAt_ = LastSynced::load(*preferences_);
    // The stored hero is written back through the setter, as every assignment is.
    if (auto hero = preferences_->integer(lastHeroKey)) setLastHeroID(*hero);
    // The library half answers every request to read the library again.
    connect(this, &SessionCoordinator::libraryRefreshRequested, this, &SessionCoordinator::refresh);
    connect(this, &SessionCoordinator::artworkRequested, this, &SessionCoordinator::artworkRequestedFor);
}

SessionCoordinator::~SessionCoordinator() {
    refreshStop_.request_stop();
    sessionEventsTask_.request_stop();
    std::vector<Task> tasks;
    {
        std::lock_guard lock(tasksMutex_);
        tasks.swap(tasks_);
    }
    for (auto& task : tasks) task.thread.request_stop();
    tasks.clear();  // joins
    if (sessionEventsTask_.joinable()) sessionEventsTask_.join();
    exclusionWriter_.reset();  // finishes the writes handed in, before the store goes
}

void SessionCoordinator::haltStreamForExit() {
    if (stream_) stream_->haltForExit();
}

void SessionCoordinator::haltSessionForExit() {
    if (sessionManager_) sessionManager_->haltForExit();
    sessionEventsTask_.request_stop();
    if (sessionEventsTask_.joinable()) sessionEventsTask_.join();
}

// MARK: Observed properties

void SessionCoordinator::setState(const SessionState& value) { assign(state_, value, &SessionCoordinator::stateChanged); }
void SessionCoordinator::setSessionGame(const std::optional<Game>& value) {
    assign(sessionGame_, value, &SessionCoordinator::sessionGameChanged);
}
void SessionCoordinator::setPendingGame(const std::optional<Game>& value) {
    assign(pendingGame_, value, &SessionCoordinator::pendingGameChanged);
}
void SessionCoordinator::setConfirmEmergencyStop(bool value) {
    assign(confirmEmergencyStop_, value, &SessionCoordinator::confirmEmergencyStopChanged);
}
void SessionCoordinator::setStreamProfile(StreamProfile value) {
    assign(streamProfile_, value, &SessionCoordinator::streamProfileChanged);
}
void SessionCoordinator::setContinuityReceipt(const std::optional<ContinuityCommandReceipt>& value) {
    assign(continuityReceipt_, value, &SessionCoordinator::continuityReceiptChanged);
}
void SessionCoordinator::setErrorMessage(const std::optional<std::string>& value) {
    // Where a failed play's game is, and whether the server file caused it, go with that failure only.
    if (launchWhereabouts_ && launchWhereabouts_->failure != value) setLaunchWhereabouts(std::nullopt);
    if (streamServerFailure_ != value) streamServerFailure_.reset();
    assign(errorMessage_, value, &SessionCoordinator::errorMessageChanged);
}
void SessionCoordinator::setLaunchWhereabouts(const std::optional<LaunchWhereabouts>& value) {
    const auto answered = [](const std::optional<LaunchWhereabouts>& where) {
        return where ? std::optional<int64_t>(where->deviceID) : std::nullopt;
    };
    const bool checkedChanges = answered(launchWhereabouts_) != answered(value);
    assign(launchWhereabouts_, value, &SessionCoordinator::launchWhereaboutsChanged);
    if (checkedChanges) emit probedHandheldsChanged();
}
void SessionCoordinator::setConnectNotice(const std::optional<std::string>& value) {
    assign(connectNotice_, value, &SessionCoordinator::connectNoticeChanged);
}
void SessionCoordinator::setRecoveryNotice(const std::optional<std::string>& value) {
    assign(recoveryNotice_, value, &SessionCoordinator::recoveryNoticeChanged);
}
void SessionCoordinator::setQuitNotice(const std::optional<std::string>& value) {
    assign(quitNotice_, value, &SessionCoordinator::quitNoticeChanged);
}
void SessionCoordinator::setGames(const std::vector<Game>& value) {
    if (*games_ == value) return;
    games_ = std::make_shared<const std::vector<Game>>(value);
    emit gamesChanged();
}
void SessionCoordinator::setDevices(const std::vector<Device>& value) {
    assign(devices_, value, &SessionCoordinator::devicesChanged);
}
void SessionCoordinator::setADBStates(const std::vector<ADBDeviceState>& value) {
    const auto known = connections();
    if (known->states != value) {
        connections_->publish(std::make_shared<const ADBConnections>(ADBConnections{value, known->hardwareBySerial}));
        emit adbStatesChanged();
    }
    keepProbedOnly(liveHandheldIDs());
}
void SessionCoordinator::setRunningGameObservations(const std::map<int64_t, ContinuitySnapshot>& value) {
    assign(runningGameObservations_, value, &SessionCoordinator::runningGameObservationsChanged);
}
void SessionCoordinator::setAdoptionPolledAt(const std::map<std::string, WallTime>& value) {
    assign(adoptionPolledAt_, value, &SessionCoordinator::adoptionPolledAtChanged);
}

void SessionCoordinator::setLastHeroID(const std::optional<int64_t>& value) {
    assign(lastHeroID_, value, &SessionCoordinator::lastHeroIDChanged);
    if (value) preferences_->setInteger(lastHeroKey, *value);
}

// Changing the tracker in place always notifies, as any in-place mutation does.
void SessionCoordinator::raiseIssue(const SetupIssue& issue) {
    issueTracker_.raise(issue);
    emit issuesChanged();
}

void SessionCoordinator::clearIssue(SetupIssue::Family family) {
    issueTracker_.probeSucceeded(family);
    emit issuesChanged();
}

// MARK: Session state observation

void SessionCoordinator::observeStates(const std::shared_ptr<SessionManager>& engine) {
    QPointer<SessionCoordinator> self(this);
    // One reader, and calls queued to one receiver from one thread run in the order queued: the
    // phases and notices are applied in the order the engine published them.
    sessionEventsTask_ = std::jthread([self, engine](std::stop_token stop) {
        runWorkerBody("The session events' reader", [&] {
            while (auto event = engine->events().next(stop)) {
                QMetaObject::invokeMethod(
                    self.data(), [self, value = *event] { if (self) self->handleSessionEvent(value); },
                    Qt::QueuedConnection);
            }
        });
    });
}

void SessionCoordinator::handleSessionEvent(const SessionEvent& event) {
    if (const auto* state = std::get_if<SessionState>(&event)) handleState(*state);
    else handleQuitNotice(std::get<QuitNotice>(event));
    ++sessionEventsApplied_;
    // Run after the loop: a step may itself ask to wait for a count.
    std::vector<std::function<void()>> due;
    for (auto it = afterSessionEvents_.begin(); it != afterSessionEvents_.end();) {
        if (it->first <= sessionEventsApplied_) {
            due.push_back(std::move(it->second));
            it = afterSessionEvents_.erase(it);
        } else {
            ++it;
        }
    }
    for (auto& then : due) then();
}

void SessionCoordinator::afterSessionEvents(std::uint64_t count, std::function<void()> then) {
    if (count <= sessionEventsApplied_) {
        then();
        return;
    }
    afterSessionEvents_.emplace_back(count, std::move(then));
}

std::string SessionCoordinator::missedBackupKey(int64_t gameID) {
    return "vantle.backups.missed." + std::to_string(gameID);
}

std::string SessionCoordinator::mendedBackupKey(int64_t gameID) {
    return "vantle.backups.mended." + std::to_string(gameID);
}

namespace {

// The nearest folder of `path` that exists, `path` itself when it does.
std::filesystem::path existingFolderOf(std::filesystem::path path) {
    std::error_code ec;
    while (!path.empty() && !std::filesystem::exists(path, ec) && path.has_parent_path() && path.parent_path() != path)
        path = path.parent_path();
    return path;
}

// Room enough for a save file or two: less than this left on the disk is still a full disk.
constexpr std::uintmax_t roomForSaves = 64 * 1024;

}  // namespace

void SessionCoordinator::sayMissedBackups() {
    std::string said;
    for (const auto& key : preferences_->keys()) {
        if (!key.starts_with("vantle.backups.missed.")) continue;
        auto text = preferences_->text(key);
        if (!text || text->empty()) continue;
        // A backup this PC's disk kept out is said without that trouble once the disk takes writes
        // again: "is full (0 bytes free)" said after the disk was freed would send the person after a
        // trouble that is gone.
        const std::string gameID = key.substr(std::string_view("vantle.backups.missed.").size());
        if (const auto mended = preferences_->text("vantle.backups.mended." + gameID)) {
            const auto cut = mended->find('\n');
            if (cut != std::string::npos &&
                !disk::writeTrouble(existingFolderOf(mended->substr(0, cut)), std::nullopt, roomForSaves))
                text = mended->substr(cut + 1);
        }
        said += (said.empty() ? "" : " ") + *text;
    }
    if (!said.empty()) setErrorMessage(said);
}

void SessionCoordinator::handleQuitNotice(const QuitNotice& notice) {
    // A backup that did not happen is kept, to be said at the next start too, until one is made.
    if (notice.backupOf) {
        if (notice.failure) preferences_->setText(missedBackupKey(*notice.backupOf), notice.message);
        else preferences_->remove(missedBackupKey(*notice.backupOf));
        if (notice.failure && notice.troubleFolder)
            preferences_->setText(mendedBackupKey(*notice.backupOf), *notice.troubleFolder + "\n" + notice.onceMended);
        else preferences_->remove(mendedBackupKey(*notice.backupOf));
    }
    std::string message = notice.message;
    if (notice.unrecordedEnd) {
        // Kept to be recorded at a later start; said with what kept it out where the library knows.
        keepUnrecordedEnd(*notice.unrecordedEnd);
        std::optional<disk::Trouble> trouble;
        try {
            if (store_) trouble = store_->writeTrouble();
        } catch (const std::exception& error) {
            logDropped(logtag::coordinator, "look at what keeps the library from writing", error);
        }
        if (trouble) message = SessionManager::unrecordedEndText(notice.unrecordedEnd->gameName, trouble->reason);
    }
    // What went wrong is said as an error, which stays until it is dismissed: a quit notice goes by
    // itself after a few seconds. The failures one quit meets are said together (the saves left on
    // the handheld, the end the library could not record): a later one does not hide the earlier.
    if (notice.failure) {
        if (notice.backupOf || notice.unrecordedEnd)
            missedBackupOfQuit_ = missedBackupOfQuit_ ? *missedBackupOfQuit_ + " " + message : message;
        const bool follows = errorMessage_ && engineFailureWords_ && *errorMessage_ == *engineFailureWords_;
        engineFailureWords_ = follows ? *engineFailureWords_ + " " + message : message;
        setErrorMessage(*engineFailureWords_);
        if (notice.returnToLibrary && showMainWindow_) showMainWindow_();
        return;
    }
    setQuitNotice(notice.message);
    if (notice.returnToLibrary && showMainWindow_) showMainWindow_();
}

void SessionCoordinator::handleState(const SessionState& state) {
    using K = SessionState::Kind;
    if (state.kind != K::failed) setLastLivePhase(phaseOf(state));
    // A quit asked is shown until the session takes a phase of its own after it.
    const bool quitPhase = state.kind != K::preflighting && state.kind != K::launching && state.kind != K::streaming;
    if (quitAsked_ && quitPhase) {
        quitAsked_ = false;
        emit quitAskedChanged();
    }
    // The armed flag first: whoever reads it on the state's change sees the one that goes with it,
    // the flag the engine published the state with (the engine's own may have moved on since).
    setHasArmedSession(state.armed);
    setState(state);
    if (sessionManager_) setSessionGame(sessionManager_->currentGame());
    if (state.kind == K::streaming) setPendingGame(std::nullopt);
    if (state.kind == K::finished || state.kind == K::idle) {
        if (errorMessage_ == lastSessionFailureMessage_) setErrorMessage(std::nullopt);
        setLastSessionFailureMessage(std::nullopt);
        if (playInFlight_ == 0) setPendingGame(std::nullopt);
    }
    if (state.kind == K::idle) {
        emit libraryRefreshRequested();
        setAdoptionPolledAt({});
        emit discoveryCycleRequested();
    }
    // A quit waiting for a silent handheld is no failure: the armed session's notices say its words.
    if (state.kind == K::failed && !state.awaitingHandheld) {
        setLastSessionFailureMessage(state.message);
        setErrorMessage(state.message);
    }
}

// MARK: Queries

std::optional<ADBDeviceStatus> SessionCoordinator::adbStatus(const Device& device) const {
    const auto known = connections();
    for (const auto& entry : known->states) {
        if (entry.serial == device.serial) return entry.status;
    }
    return std::nullopt;
}

std::optional<Device> SessionCoordinator::device(const Game& game) const {
    for (const auto& stored : devices_) {
        if (stored.id && *stored.id == game.deviceID) return stored;
    }
    return std::nullopt;
}

bool SessionCoordinator::isReachable(const std::optional<Game>& game) const {
    if (!game) return false;
    const auto handheld = device(*game);
    if (!handheld) return false;
    return adbStatus(*handheld) == ADBDeviceStatus::device;
}

std::optional<std::string> SessionCoordinator::sessionPillText() const {
    const auto game = currentGame();
    const std::string title = game ? game->displayName : "game";
    if (quitAsked_ && state_.isActive()) return "Quitting " + title + "…";
    switch (state_.kind) {
    case SessionState::Kind::preflighting: return "Preparing " + title + "…";
    case SessionState::Kind::launching: return "Launching " + title + "…";
    case SessionState::Kind::streaming: return "Docked — " + title;
    case SessionState::Kind::exiting:
        // A leave ends the stream and keeps the game running on the handheld: it is not said as a quit.
        if (state_.leavesGameRunning) return "Leaving " + title + " running on the handheld…";
        return "Quitting " + title + "…";
    default: return std::nullopt;
    }
}

// MARK: Background work

void SessionCoordinator::runInBackground(std::function<void(std::stop_token)> work) {
    std::lock_guard lock(tasksMutex_);
    // Finished workers are dropped. A worker that has finished may still be leaving its thread,
    // which takes a while after it freed much memory: such workers are joined by a reaper thread,
    // which leaves at once, so this thread never waits for a worker.
    std::vector<Task> finishedWork;
    for (auto it = tasks_.begin(); it != tasks_.end();) {
        if (!it->finished->load()) {
            ++it;
        } else if (it->reaper) {
            it = tasks_.erase(it);  // joins a reaper, which has nothing left to do
        } else {
            finishedWork.push_back(std::move(*it));
            it = tasks_.erase(it);
        }
    }
    if (!finishedWork.empty()) {
        auto reaped = std::make_shared<std::atomic<bool>>(false);
        tasks_.push_back({reaped, std::jthread([done = std::move(finishedWork), reaped]() mutable {
                              done.clear();  // joins
                              reaped->store(true);
                          }),
                          true});
    }
    auto finished = std::make_shared<std::atomic<bool>>(false);
    tasks_.push_back({finished, std::jthread([work = std::move(work), finished](std::stop_token stop) mutable {
                          runWorkerBody("A coordinator worker", work, stop);
                          // What the work held is released before it counts as finished.
                          work = nullptr;
                          finished->store(true);
                      })});
}

void SessionCoordinator::post(std::function<void()> work) {
    QPointer<SessionCoordinator> self(this);
    QMetaObject::invokeMethod(this, [self, work = std::move(work)] { if (self) work(); }, Qt::QueuedConnection);
}

void SessionCoordinator::present(const std::exception& error) {
    if (auto issue = SetupIssue::fromError(error)) raiseIssue(*issue);
    const std::string text = shortError(error);
    const auto* adbError = dynamic_cast<const ADBError*>(&error);
    if (adbError && adbError->kind() == ADBError::Case::connectFailed) {
        setConnectNotice(text);
    } else {
        setErrorMessage(text);
        noteStreamServerFailure(error);
    }
}

void SessionCoordinator::noteStreamServerFailure(const std::exception& error) {
    const auto issue = SetupIssue::fromError(error);
    if (!issue || issue->family() != SetupIssue::Family::streamServer || !errorMessage_) return;
    if (streamServerFailure_ == errorMessage_) return;
    streamServerFailure_ = errorMessage_;
    emit errorMessageChanged();  // the same words, now offering the download
}

}  // namespace vantle
