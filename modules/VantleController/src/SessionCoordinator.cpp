#include "VantleController/SessionCoordinator.hpp"

#include <QMetaObject>
#include <QPointer>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <set>
#include <system_error>

#include "VantleADB/ADB.hpp"
#include "VantleADB/ADBClient.hpp"
#include "VantleADB/ADBError.hpp"
#include "VantleADB/ADBLocator.hpp"
#include "VantleADB/ProcessRunner.hpp"
#include "VantleController/ShortError.hpp"
#include "VantleLaunch/DefaultRecipes.hpp"
#include "VantleLaunch/GameAdoptionDetector.hpp"
#include "VantleLaunch/RetroArchAdapter.hpp"
#include "VantleLibrary/SyncNowText.hpp"
#include "VantleNativeStream/StreamLibraries.hpp"
#include "VantleNativeStream/StreamServerFile.hpp"
#include "VantleSession/DatabaseSessionStore.hpp"
#include "VantleSession/SessionError.hpp"
#include "VantleStream/ScrcpyEncoderGate.hpp"
#include "VantleStream/ScrcpyManager.hpp"
#include "VantleStream/StreamError.hpp"
#include "VantleSupport/Cancellation.hpp"
#include "VantleSupport/Error.hpp"
#include "VantleSupport/HttpClient.hpp"
#include "VantleSupport/Log.hpp"
#include "VantleSupport/Paths.hpp"
#include "WorkerBody.hpp"

namespace vantle {

namespace fs = std::filesystem;

namespace {

constexpr const char* defaultRetroArchPackage = "com.retroarch.aarch64";
constexpr const char* retroArchPackageKey = "retroarch.package";
constexpr const char* lastHeroKey = "vantle.lastHeroID";
constexpr const char* loadSplashKey = "app.vantle.appearance.hideRetroArchLoadSplash";
constexpr const char* pickupRefusal =
    "A known game must be running on the connected handheld before Vantle can play it on the PC.";
constexpr const char* pickupChanged = "The game changed or could not be rechecked. Vantle left it running on the handheld.";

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
    assign(errorMessage_, value, &SessionCoordinator::errorMessageChanged);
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
void SessionCoordinator::setGames(const std::vector<Game>& value) { assign(games_, value, &SessionCoordinator::gamesChanged); }
void SessionCoordinator::setDevices(const std::vector<Device>& value) {
    assign(devices_, value, &SessionCoordinator::devicesChanged);
}
void SessionCoordinator::setADBStates(const std::vector<ADBDeviceState>& value) {
    assign(adbStates_, value, &SessionCoordinator::adbStatesChanged);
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

// MARK: Services

fs::path SessionCoordinator::databaseURL() { return paths::dataFolder() / "vantle.sqlite"; }
fs::path SessionCoordinator::backupsDirectory() { return paths::dataFolder() / "Backups"; }
fs::path SessionCoordinator::artworkDirectory() { return paths::dataFolder() / "Artwork"; }

bool SessionCoordinator::hideRetroArchLoadSplash() const {
    // A settings file read back gives its switches as text ("false"), which counts as much as a
    // switch set in this run.
    return preferences_->boolValue(loadSplashKey).value_or(true);
}

std::shared_ptr<ADBServing> SessionCoordinator::ensureADB() {
    if (adb_) return adb_;
    try {
        std::optional<std::string> path = services_.locateADB ? services_.locateADB() : ADBLocator::locate();
        if (!path) throw ADBError::adbNotFound();
        auto service = std::make_shared<ADB>(path, std::make_shared<ProcessRunner>());
        adb_ = service;
        adbPath_ = service->executablePath();
    } catch (const std::exception& error) {
        auto issue = SetupIssue::fromError(error).value_or(SetupIssue::adbMissing());
        // The application's own search found nothing: the notice says where it looked.
        if (issue.kind == SetupIssue::Kind::adbMissing && issue.found.empty() && !services_.locateADB)
            issue = SetupIssue::adbNotFoundIn(ADBLocator::searchedPlaces());
        raiseIssue(issue);
        throw;
    } catch (...) {
        raiseIssue(SetupIssue::adbMissing());
        throw;
    }
    clearIssue(SetupIssue::Family::adb);
    return adb_;
}

std::shared_ptr<VantleDatabase> SessionCoordinator::ensureStore() {
    if (store_) return store_;
    std::shared_ptr<VantleDatabase> database;
    const bool openedAhead = openingStore_.valid();
    try {
        if (openedAhead) {
            database = openingStore_.get();
        } else {
            paths::ensureDataFolder();
            database = std::make_shared<VantleDatabase>(databaseURL());
        }
    } catch (const std::exception& error) {
        raiseIssue(SetupIssue::fromError(error).value_or(SetupIssue::databaseUnavailable()));
        throw;
    } catch (...) {
        raiseIssue(SetupIssue::databaseUnavailable());
        throw;
    }
    // A database opened ahead was seeded for the RetroArch package known then.
    if (!openedAhead || openingStoreSeededFor_ != retroArchPackage_) seedRecipesIfNeeded(*database);
    store_ = database;
    clearIssue(SetupIssue::Family::database);
    return store_;
}

void SessionCoordinator::openStoreAhead() {
    if (store_ || openingStore_.valid()) return;
    openingStoreSeededFor_ = retroArchPackage_;
    openingStore_ = std::async(std::launch::async, [known = retroArchPackage_] {
        paths::ensureDataFolder();
        auto database = std::make_shared<VantleDatabase>(databaseURL());
        seedRecipes(*database, known ? *known : storedRetroArchPackage(*database));
        return database;
    });
}

std::optional<fs::path> SessionCoordinator::startNewLibrary() {
    // A database still being opened ahead is waited for: only one that could not be opened is set aside.
    if (openingStore_.valid()) {
        try {
            ensureStore();
        } catch (const std::exception&) {
        }
    }
    if (store_) return std::nullopt;
    if (hasArmedSession_) {
        setErrorMessage(std::string("End the session before starting a new library."));
        return std::nullopt;
    }
    const fs::path file = databaseURL();
    std::error_code ec;
    if (!fs::exists(file, ec)) return std::nullopt;
    const auto now = std::chrono::system_clock::to_time_t(services_.clock ? services_.clock->now()
                                                                           : SystemClock::shared().now());
    std::tm local{};
    ::localtime_r(&now, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
    fs::path aside;
    for (int n = 1; aside.empty() || fs::exists(aside, ec); ++n) {
        std::string name = "vantle-set-aside-";
        name += stamp;
        if (n > 1) name.append("-").append(std::to_string(n));
        name += ".sqlite";
        aside = file.parent_path() / name;
    }
    // The journal files go with the file they belong to: a new library must not take them up.
    std::vector<std::pair<fs::path, fs::path>> moved;
    for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
        fs::path from = file, to = aside;
        from += suffix;
        to += suffix;
        if (*suffix && !fs::exists(from, ec)) continue;
        fs::rename(from, to, ec);
        if (ec) {
            for (auto it = moved.rbegin(); it != moved.rend(); ++it) {
                std::error_code back;
                fs::rename(it->second, it->first, back);
            }
            setErrorMessage("Couldn't move the library file aside: " + ec.message() + ".");
            return std::nullopt;
        }
        moved.emplace_back(from, to);
    }
    try {
        ensureStore();
    } catch (const std::exception& error) {
        setErrorMessage(shortError(error));
        return std::nullopt;
    }
    setRecoveryNotice("A new library was started. The old library file is kept in the data folder as " +
                      aside.filename().string() + ".");
    emit libraryRefreshRequested();
    emit discoveryCycleRequested();
    return aside;
}

void SessionCoordinator::seedRecipesIfNeeded(VantleDatabase& database) {
    seedRecipes(database, detectedRetroArchPackage(database));
}

void SessionCoordinator::seedRecipes(VantleDatabase& database, const std::string& package) {
    std::vector<LaunchRecipe> existing;
    try {
        existing = database.recipes();
    } catch (const std::exception&) {
    }
    const auto plan = DefaultRecipes::seedPlan(package, existing);
    std::vector<LaunchRecipe> all = plan.insert;
    all.insert(all.end(), plan.update.begin(), plan.update.end());
    // One transaction for the whole seed (a first start stores dozens); when it fails, each recipe
    // is tried on its own, so that one bad recipe keeps none of the others out.
    try {
        database.upsertRecipes(all);
        return;
    } catch (const std::exception&) {
    }
    for (const auto& recipe : all) {
        try {
            database.upsertRecipe(recipe);
        } catch (const std::exception& error) {
            logLine("[coordinator] ", std::string("could not store a default recipe: ") + error.what());
        }
    }
}

std::string SessionCoordinator::detectedRetroArchPackage(VantleDatabase& database) {
    if (retroArchPackage_) return *retroArchPackage_;
    return storedRetroArchPackage(database);
}

std::string SessionCoordinator::storedRetroArchPackage(VantleDatabase& database) {
    std::vector<Device> stored;
    try {
        stored = database.devices();
    } catch (const std::exception&) {
        return defaultRetroArchPackage;
    }
    std::sort(stored.begin(), stored.end(), [](const Device& a, const Device& b) { return a.id < b.id; });
    for (const auto& device : stored) {
        if (!device.id) continue;
        try {
            // Ordered by key, newest first within a key: the first match is the newest.
            for (const auto& observation : database.configObservations(*device.id)) {
                if (observation.key == retroArchPackageKey) return observation.value;
            }
        } catch (const std::exception&) {
        }
    }
    return defaultRetroArchPackage;
}

std::shared_ptr<StreamManaging> SessionCoordinator::makeStreamManager() {
    StreamDriverRequest request;
    request.serverFile = StreamServerFile::locate();
    if (useLegacyScrcpy() && adbPath_) {
        request.legacyScrcpy = true;
        request.adbPath = adbPath_;
    } else {
        request.adb = ensureADB();
        request.adbPath = adbPath_;
    }
    if (!services_.makeStreamDriver) throw StreamError::scrcpyNotFound();
    auto driver = services_.makeStreamDriver(request);
    if (!driver) throw StreamError::scrcpyNotFound();
    return driver;
}

std::shared_ptr<SessionManager> SessionCoordinator::ensureSession() {
    if (sessionManager_) return sessionManager_;
    auto adb = ensureADB();
    auto database = ensureStore();
    auto adapter = std::make_shared<RetroArchAdapter>(detectedRetroArchPackage(*database));
    auto driver = makeStreamManager();
    fs::create_directories(backupsDirectory());
    const Clock& clock = services_.clock ? *services_.clock : SystemClock::shared();
    Sleeper& sleeper = services_.sleeper ? *services_.sleeper : SystemSleeper::shared();
    auto engine = std::make_shared<SessionManager>(adb, driver, std::make_shared<DatabaseSessionStore>(database),
                                                   adapter, backupsDirectory(), services_.timings, clock, sleeper);
    auto roads = services_.makeRoads ? services_.makeRoads(engine) : nullptr;
    // A game already running on the handheld is not taken into a stream that could show nothing (a
    // pickup, the pause menu's resume, a reattach): the library that is missing is named, as Play
    // names it.
    QPointer<SessionCoordinator> self(this);
    engine->setStreamRefusal([self, legacy = useLegacyScrcpy()]() -> std::optional<std::string> {
        const auto missing = legacy ? std::vector<MissingLibrary>() : missingPictureLibraries();
        if (missing.empty()) return std::nullopt;
        const auto issue = SetupIssue::pictureLibraryMissing(missing);
        QMetaObject::invokeMethod(self.data(), [self, issue] { if (self) self->raiseIssue(issue); }, Qt::QueuedConnection);
        return issue.streamRefusal();
    });
    stream_ = driver;
    sessionManager_ = engine;
    roads_ = roads;
    observeStates(engine);
    return engine;
}

std::shared_ptr<SessionRoads> SessionCoordinator::roads() {
    if (!roads_) throw Error("Starting a game session is not available in this build");
    return roads_;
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

void SessionCoordinator::handleQuitNotice(const QuitNotice& notice) {
    setQuitNotice(notice.message);
    if (notice.returnToLibrary && showMainWindow_) showMainWindow_();
}

void SessionCoordinator::handleState(const SessionState& state) {
    using K = SessionState::Kind;
    if (state.kind != K::failed) setLastLivePhase(phaseOf(state));
    // The armed flag first: whoever reads it on the state's change sees the one that goes with it.
    if (sessionManager_) setHasArmedSession(sessionManager_->hasArmedSession());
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
    if (state.kind == K::failed) {
        setLastSessionFailureMessage(state.message);
        setErrorMessage(state.message);
    }
}

// MARK: Queries

std::optional<ADBDeviceStatus> SessionCoordinator::adbStatus(const Device& device) const {
    for (const auto& entry : adbStates_) {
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
    switch (state_.kind) {
    case SessionState::Kind::preflighting: return "Preparing " + title + "…";
    case SessionState::Kind::launching: return "Launching " + title + "…";
    case SessionState::Kind::streaming: return "Docked — " + title;
    case SessionState::Kind::exiting: return "Quitting " + title + "…";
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
    }
}

// MARK: Commands

void SessionCoordinator::play(const Game& game) {
    using K = SessionState::Kind;
    if (state_.kind == K::preflighting || state_.kind == K::launching || playInFlight_ != 0 || pickupStarting_) {
        setErrorMessage(shortError(SessionError::sessionAlreadyActive()));
        return;
    }
    setErrorMessage(std::nullopt);
    // Counted from acceptance, so a second request in the same turn of the event loop is refused.
    setPlayInFlight(playInFlight_ + 1);

    auto fail = [this](const std::exception& error) {
        if (sessionManager_ && sessionManager_->hasArmedSession() && !sessionGame_) {
            // The engine holds the requested game: keep showing it.
        } else {
            setPendingGame(std::nullopt);
        }
        present(error);
        setPlayInFlight(playInFlight_ - 1);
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
                for (const auto& candidate : games_) {
                    if (candidate.deviceID == game.deviceID) library.push_back(candidate);
                }
            }
        }
    } catch (const std::exception& error) {
        fail(error);
        return;
    }

    // The worker's stop (the coordinator going away with the application) reaches the probe and the
    // engine's road: a play still preparing gives up at its next step, so the end of the
    // application never waits for a launch that would wait for the main thread.
    runInBackground([this, game, sessionRoads, client, library, fail, legacy = useLegacyScrcpy()](std::stop_token stop) {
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
        std::optional<std::string> failure;
        std::exception_ptr thrown;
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
        post([this, thrown, fail] {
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
            } catch (const std::exception& error) {
                fail(error);
            } catch (...) {
                fail(Error("The game could not be started"));
            }
        });
    });
}

void SessionCoordinator::playExistingGameOnMac(int64_t deviceID,
                                               std::function<void(const std::optional<std::string>&)> completion) {
    auto refuse = [this, &completion] {
        setErrorMessage(std::string(pickupRefusal));
        if (completion) completion(errorMessage_);
    };
    using K = SessionState::Kind;
    if (hasArmedSession_ || state_.isActive() || pickupStarting_) return refuse();
    const auto found = runningGameObservations_.find(deviceID);
    if (found == runningGameObservations_.end()) return refuse();
    const ContinuitySnapshot observation = found->second;
    if (!observation.gameID || !observation.displayID || *observation.displayID != 0) return refuse();
    std::optional<Device> handheld;
    for (const auto& stored : devices_) {
        if (stored.id && *stored.id == deviceID) {
            handheld = stored;
            break;
        }
    }
    std::optional<Game> game;
    for (const auto& candidate : games_) {
        if (candidate.id && *candidate.id == *observation.gameID) {
            game = candidate;
            break;
        }
    }
    if (!handheld || !game) return refuse();
    std::shared_ptr<ADBClientProtocol> client;
    try {
        client = companionClient(*handheld, false);
    } catch (const std::exception&) {
        return refuse();
    }
    (void)K::idle;
    setPickupStarting(true);
    setPlayInFlight(playInFlight_ + 1);

    std::vector<Game> library;
    for (const auto& candidate : games_) {
        if (candidate.deviceID == deviceID) library.push_back(candidate);
    }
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
                post([this, thrown, finish] {
                    if (!thrown) return finish(std::nullopt);
                    try {
                        std::rethrow_exception(thrown);
                    } catch (const CancellationError&) {
                        // A quit or emergency stop halted the pickup: no failure to show.
                        finish(std::nullopt);
                    } catch (const std::exception& error) {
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

void SessionCoordinator::quit() {
    if (!sessionManager_ || !roads_) return;
    runInBackground([roads = roads_](std::stop_token) { roads->requestQuit(); });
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
    } catch (const std::exception&) {
    }
    const WallTime now = services_.clock ? services_.clock->now() : SystemClock::shared().now();
    std::set<int64_t> handled;
    bool changed = false;
    for (const auto& session : open) {
        if (!session.id) continue;
        try {
            database->endSession(*session.id, now, SessionExitKind::failed, std::nullopt, std::nullopt);
        } catch (const std::exception&) {
        }
        std::optional<Game> game;
        try {
            game = database->game(session.gameID);
        } catch (const std::exception&) {
        }
        if (game && game->id && game->status == GameStatus::active) {
            try {
                database->updateGamePlayState(*game->id, std::nullopt, GameStatus::started, std::nullopt);
            } catch (const std::exception&) {
            }
        }
        handled.insert(session.deviceID);
        std::optional<ContinuitySnapshot> stored;
        try {
            stored = database->continuity(session.deviceID);
        } catch (const std::exception&) {
        }
        std::optional<std::string> romPath;
        try {
            if (auto reread = database->game(session.gameID)) romPath = reread->romPathOrURI;
        } catch (const std::exception&) {
        }
        const auto snapshot =
            DeviceOwnership::snapshotForInterruptedSession(session.deviceID, session.gameID, romPath, stored, now);
        if (!stored || *stored != snapshot) {
            changed = true;
            try {
                database->upsertContinuity(snapshot);
            } catch (const std::exception&) {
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
                } catch (const std::exception&) {
                }
            }
        }
    } catch (const std::exception&) {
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

// MARK: Tool probes

// The libraries' check is not among them: opening those libraries loads a hundred more, which the
// first window must not wait for (the application runs it once its window is painted; a Play checks
// the picture's libraries again on its own).
void SessionCoordinator::probeTools() {
    probeADB();
    probeStreamServer();
}

void SessionCoordinator::probeLibraries() {
    // Opening them loads a hundred more libraries: off the main thread. They stay open for the
    // stream, the sound and the downloads that need them.
    runInBackground([this, legacy = useLegacyScrcpy()](std::stop_token stop) {
        // The scrcpy program decodes the legacy driver's picture itself.
        const auto picture = legacy ? std::vector<MissingLibrary>() : missingPictureLibraries();
        const auto sound = missingSoundLibraries();
        const auto downloads = HttpClient::missingLibraries();
        if (stop.stop_requested()) return;
        post([this, picture, sound, downloads] {
            const auto report = [this](const std::vector<MissingLibrary>& missing, SetupIssue issue) {
                if (missing.empty()) clearIssue(issue.family());
                else raiseIssue(issue);
            };
            report(picture, SetupIssue::pictureLibraryMissing(picture));
            report(sound, SetupIssue::soundLibraryMissing(sound));
            report(downloads, SetupIssue::downloadLibraryMissing(downloads));
        });
    });
}

void SessionCoordinator::probeADB() {
    try {
        ensureADB();
    } catch (const std::exception&) {
        return;  // ensureADB raised the issue that says why
    }
    runInBackground([adb = adb_](std::stop_token stop) { adb->prewarmServer(stop); });
}

void SessionCoordinator::probeStreamServer() {
    if (useLegacyScrcpy()) {
        // The scrcpy program is asked for its version, off the main thread.
        runInBackground([this, adbPath = adbPath_](std::stop_token stop) {
            std::optional<SetupIssue> issue;
            try {
                ScrcpyManager(ScrcpyPin::expectedVersion, adbPath, std::make_shared<ProcessRunner>()).verifyInstallation();
            } catch (const std::exception& error) {
                issue = SetupIssue::fromError(error).value_or(SetupIssue::streamServerMissing());
            }
            if (stop.stop_requested()) return;
            post([this, issue] { issue ? raiseIssue(*issue) : clearIssue(SetupIssue::Family::streamServer); });
        });
        return;
    }
    const auto server = StreamServerFile::locate();
    std::error_code ec;
    if (!fs::is_regular_file(server, ec)) {
        raiseIssue(*SetupIssue::fromError(StreamError::scrcpyNotFound()));
        return;
    }
    if (!StreamServerFile::packagingProgram(server)) {
        clearIssue(SetupIssue::Family::streamServer);
        return;
    }
    // A server file a scrcpy installation put there says its version through that installation's
    // program, asked off the main thread.
    runInBackground([this, server](std::stop_token stop) {
        const auto version = StreamServerFile::packagedVersion(server);
        if (stop.stop_requested()) return;
        post([this, server, version] {
            if (StreamServerFile::locate() != server) return;  // a newer check decides
            if (version && *version != ScrcpyPin::expectedVersion) {
                raiseIssue(SetupIssue::streamServerMismatch(*version, server.string()));
            } else {
                clearIssue(SetupIssue::Family::streamServer);
            }
        });
    });
}

void SessionCoordinator::reprobe(const SetupIssue& issue) {
    switch (issue.kind) {
    case SetupIssue::Kind::adbMissing: probeADB(); break;
    case SetupIssue::Kind::databaseUnavailable:
        try {
            ensureStore();
        } catch (const std::exception&) {
        }
        emit libraryRefreshRequested();
        break;
    case SetupIssue::Kind::streamServerMissing:
    case SetupIssue::Kind::streamServerMismatch: probeStreamServer(); break;
    case SetupIssue::Kind::adbWithoutPairing: probeADB(); break;  // the device link checks the version again
    case SetupIssue::Kind::handheldNotAuthorized: emit discoveryCycleRequested(); break;
    // A library that could not be opened stays so until Vantle starts again: asking again says the same.
    case SetupIssue::Kind::pictureLibraryMissing:
    case SetupIssue::Kind::soundLibraryMissing:
    case SetupIssue::Kind::downloadLibraryMissing: probeLibraries(); break;
    }
}

}  // namespace vantle
