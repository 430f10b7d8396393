// The services the coordinator makes on first use: adb, the library database (and a new library
// started beside the old one), the default recipes, the stream manager and the session engine.

#include "VantleController/SessionCoordinator.hpp"

#include <QMetaObject>
#include <QPointer>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <system_error>

#include "ControllerLog.hpp"
#include "VantleController/GamepadVerdictKeeper.hpp"
#include "VantleADB/ADB.hpp"
#include "VantleADB/ADBError.hpp"
#include "VantleADB/ADBLocator.hpp"
#include "VantleADB/ProcessRunner.hpp"
#include "VantleController/ShortError.hpp"
#include "VantleLaunch/DefaultRecipes.hpp"
#include "VantleLaunch/RetroArchAdapter.hpp"
#include "VantleNativeStream/StreamLibraries.hpp"
#include "VantleNativeStream/StreamServerFile.hpp"
#include "VantleSession/DatabaseSessionStore.hpp"
#include "VantleStream/StreamError.hpp"
#include "VantleSupport/IgnoredFailure.hpp"
#include "VantleSupport/Log.hpp"
#include "VantleSupport/Paths.hpp"

namespace vantle {

namespace fs = std::filesystem;

namespace {

constexpr const char* defaultRetroArchPackage = "com.retroarch.aarch64";
constexpr const char* retroArchPackageKey = "retroarch.package";
constexpr const char* loadSplashKey = "app.vantle.appearance.hideRetroArchLoadSplash";

}  // namespace

// MARK: Services

struct SessionCoordinator::LibraryWrites {
    std::mutex mutex;
    bool raised = false;
};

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
        auto runner = services_.adbRunner ? services_.adbRunner : std::make_shared<ProcessRunner>();
        auto service = std::make_shared<ADB>(path, runner);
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
    watchLibraryWrites(*database);
    store_ = database;
    clearIssue(SetupIssue::Family::database);
    // A library that opens but cannot be written is said at once, before a write fails unseen.
    if (auto trouble = database->writeTrouble()) {
        {
            std::lock_guard lock(libraryWrites_->mutex);
            libraryWrites_->raised = true;
        }
        raiseIssue(SetupIssue::libraryNotRecording(libraryWritesText(*trouble)));
    }
    return store_;
}

std::string SessionCoordinator::libraryWritesText(const disk::Trouble& trouble) {
    return "Nothing new can be recorded in the library: " + trouble.reason +
           ". What it already holds is kept as it was; games and saves stay on the handheld. " + trouble.advice +
           ", then Retry.";
}

void SessionCoordinator::watchLibraryWrites(VantleDatabase& database) {
    auto writes = std::make_shared<LibraryWrites>();
    libraryWrites_ = writes;
    QPointer<SessionCoordinator> self(this);
    // Every write of every thread reports here: a failure that was this PC's storage raises the
    // issue with what it met; the first write that reaches the file again clears it.
    database.watchWrites([self, writes, &database](const sql::SQLiteError* failure) {
        std::optional<SetupIssue> issue;
        if (failure) {
            const auto trouble = database.troubleOf(*failure);
            if (!trouble) return;
            logLine("[coordinator] ", "library write failed: " + failure->sqliteMessage() + " (" + trouble->reason + ")");
            issue = SetupIssue::libraryNotRecording(libraryWritesText(*trouble));
        }
        std::lock_guard lock(writes->mutex);
        if (!issue && !writes->raised) return;
        writes->raised = issue.has_value();
        QMetaObject::invokeMethod(
            self.data(),
            [self, issue] {
                if (!self) return;
                if (issue) self->raiseIssue(*issue);
                else self->clearIssue(SetupIssue::Family::libraryWrites);
            },
            Qt::QueuedConnection);
    });
}

void SessionCoordinator::checkLibraryWrites() {
    if (!store_) return;
    store_->reopenIfReadOnly();
    if (auto trouble = store_->writeTrouble()) {
        {
            std::lock_guard lock(libraryWrites_->mutex);
            libraryWrites_->raised = true;
        }
        raiseIssue(SetupIssue::libraryNotRecording(libraryWritesText(*trouble)));
        return;
    }
    // Nothing seen in the way: a real write says whether the file takes it (its outcome is reported
    // by the watcher).
    try {
        store_->probeWrites();
    } catch (const std::exception& error) {
        logLine("[coordinator] ", std::string("library write check failed: ") + error.what());
    }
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
            // A database that could not be opened raised its setup issue; it is set aside below
            // like one that never opened.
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
    } catch (const std::exception& error) {
        logDropped(logtag::coordinator, "read the stored launch recipes", error);
    }
    const auto plan = DefaultRecipes::seedPlan(package, existing);
    std::vector<LaunchRecipe> all = plan.insert;
    all.insert(all.end(), plan.update.begin(), plan.update.end());
    // One transaction for the whole seed (a first start stores dozens); when it fails, each recipe
    // is tried on its own, so that one bad recipe keeps none of the others out.
    try {
        database.upsertRecipes(all);
        return;
    } catch (const std::exception& error) {
        logDropped(logtag::coordinator, "store the launch recipes in one transaction", error);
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
    } catch (const std::exception& error) {
        logDropped(logtag::coordinator, "read the stored handhelds for their RetroArch package", error);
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
        } catch (const std::exception& error) {
            logDropped(logtag::coordinator, "read a handheld's observed RetroArch package", error);
        }
    }
    return defaultRetroArchPackage;
}

std::shared_ptr<StreamManaging> SessionCoordinator::makeStreamManager() {
    StreamDriverRequest request;
    request.serverFile = StreamServerFile::locate();
    request.gamepadVerdicts = gamepadVerdicts_;
    if (useLegacyScrcpy() && adbPath_) {
        request.legacyScrcpy = true;
        request.adbPath = adbPath_;
    } else {
        request.adb = ensureADB();
        request.adbPath = adbPath_;
    }
    // The verdicts outlive the run with each handheld's record in the library opened by now (none
    // is opened for them: a library that cannot open says so where it is needed).
    if (store_ && request.adb) {
        gamepadVerdicts_->setKeeper(gamepadVerdictKeeper(store_, request.adb, [clock = services_.clock] {
            return (clock ? *clock : SystemClock::shared()).now();
        }));
    } else {
        logLine(logtag::coordinator, "gamepad verdicts hold for this run only: the library is not open");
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
    // A backups folder that cannot be made yet (a read-only or full disk) is named by the launch
    // that needs it, in the person's words.
    std::error_code unmade;
    fs::create_directories(backupsDirectory(), unmade);
    if (unmade) logLine(logtag::session, "backups folder " + backupsDirectory().string() + " not made: " + unmade.message());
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
    // A quit waiting for a silent handheld finds the handheld's other connections as the device
    // link identified them, and asks only those it has not identified yet who they are.
    engine->setHandheldConnections(
        [published = connections_](const Device& device) -> std::optional<SessionManager::ReadyConnections> {
            const auto known = published->current();
            return SessionManager::ReadyConnections{readyConnectionsOf(device, known->states, known->hardwareBySerial),
                                                    unidentifiedConnections(known->states, known->hardwareBySerial)};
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

}  // namespace vantle

namespace vantle {

bool SessionCoordinator::tryGamepadAgain(const Device& device) {
    gamepadVerdicts_->forget(device.serial);
    if (device.lastHost && device.lastConnectPort)
        gamepadVerdicts_->forget(*device.lastHost + ":" + std::to_string(*device.lastConnectPort));
    if (!device.id) return true;
    try {
        ensureStore()->forgetGamepadVerdict(*device.id);
        logLine(logtag::coordinator, "the handheld is asked again whether it takes the virtual gamepad");
        return true;
    } catch (const std::exception& error) {
        logDropped(logtag::coordinator, "forget the handheld's gamepad verdict", error);
        return false;
    }
}

std::optional<bool> SessionCoordinator::knownGamepadVerdict(const Device& device) {
    // Read only from a library already open: the page that asks opens none.
    if (!device.id || !store_) return std::nullopt;
    try {
        const auto kept = store_->gamepadVerdict(*device.id);
        if (!kept) return std::nullopt;
        return kept->refused;
    } catch (const std::exception& error) {
        logDropped(logtag::coordinator, "read the handheld's gamepad verdict", error);
        return std::nullopt;
    }
}

}  // namespace vantle
