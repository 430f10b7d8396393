#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <QObject>

#include "VantleADB/ADBDeviceState.hpp"
#include "VantleADB/ADBServing.hpp"
#include "VantleController/ResumeAssessor.hpp"
#include "VantleController/SessionRoads.hpp"
#include "VantleController/SetupIssue.hpp"
#include "VantleModels/ContinuityControls.hpp"
#include "VantleModels/DeviceOwnership.hpp"
#include "VantleModels/LiveContinuity.hpp"
#include "VantleModels/Records.hpp"
#include "VantleSession/SessionManager.hpp"
#include "VantleSession/SessionState.hpp"
#include "VantleStore/VantleDatabase.hpp"
#include "VantleStream/StreamManaging.hpp"
#include "VantleStream/StreamProfile.hpp"
#include "VantleSupport/Clock.hpp"
#include "VantleSupport/Preferences.hpp"

namespace vantle {

// What the coordinator hands to the maker of a stream driver.
struct StreamDriverRequest {
    bool legacyScrcpy = false;               // VANTLE_STREAM_DRIVER is "scrcpy" and adb's path is known
    std::optional<std::string> adbPath;      // the located adb executable
    std::shared_ptr<ADBServing> adb;         // the host adb service (the built-in driver's)
    std::filesystem::path serverFile;        // the stream server file pushed to the handheld
};

// The pieces the coordinator does not make itself. Each is optional: a missing stream driver maker
// makes every session fail with the missing-stream-server setup issue, a missing roads maker makes
// every play fail with a plain error.
struct CoordinatorServices {
    std::function<std::shared_ptr<StreamManaging>(const StreamDriverRequest&)> makeStreamDriver;
    std::function<std::shared_ptr<SessionRoads>(const std::shared_ptr<SessionManager>&)> makeRoads;
    // Finds the adb executable; ADBLocator::locate when empty.
    std::function<std::optional<std::string>()> locateADB;
    SessionTimings timings{};
    const Clock* clock = nullptr;  // the system clock when null
    Sleeper* sleeper = nullptr;    // the system sleeper when null
};

// The application's one model object: the session, the notices, the setup issues and the services
// it creates on first need. Lives on the main thread; every property is read and written there.
// Each setter stores an equal value silently and emits the property's change signal once for a
// different one. Work that waits (adb, the session engine) runs on worker threads and hands its
// results back with a queued call.
class SessionCoordinator final : public QObject {
    Q_OBJECT

public:
    using Phase = SessionContinuityFacts::Phase;

    // Reads only the preferences; creates no service and writes no file.
    explicit SessionCoordinator(std::shared_ptr<Preferences> preferences, CoordinatorServices services = {},
                                QObject* parent = nullptr);
    // Stops the observers and waits for the coordinator's worker threads.
    ~SessionCoordinator() override;

    // MARK: Observed properties

    const SessionState& state() const { return state_; }
    void setState(const SessionState& value);
    const std::optional<Game>& sessionGame() const { return sessionGame_; }
    void setSessionGame(const std::optional<Game>& value);
    const std::optional<Game>& pendingGame() const { return pendingGame_; }
    void setPendingGame(const std::optional<Game>& value);
    int playInFlight() const { return playInFlight_; }
    bool confirmEmergencyStop() const { return confirmEmergencyStop_; }
    void setConfirmEmergencyStop(bool value);
    const std::optional<std::string>& lastSessionFailureMessage() const { return lastSessionFailureMessage_; }
    Phase lastLivePhase() const { return lastLivePhase_; }
    bool hasArmedSession() const { return hasArmedSession_; }
    StreamProfile streamProfile() const { return streamProfile_; }
    void setStreamProfile(StreamProfile value);
    bool pickupStarting() const { return pickupStarting_; }
    bool didRecoverSessions() const { return didRecoverSessions_; }
    const std::optional<ContinuityCommandReceipt>& continuityReceipt() const { return continuityReceipt_; }
    void setContinuityReceipt(const std::optional<ContinuityCommandReceipt>& value);

    const std::optional<std::string>& errorMessage() const { return errorMessage_; }
    void setErrorMessage(const std::optional<std::string>& value);
    const std::optional<std::string>& connectNotice() const { return connectNotice_; }
    void setConnectNotice(const std::optional<std::string>& value);
    const std::optional<std::string>& recoveryNotice() const { return recoveryNotice_; }
    void setRecoveryNotice(const std::optional<std::string>& value);
    const std::optional<std::string>& quitNotice() const { return quitNotice_; }
    void setQuitNotice(const std::optional<std::string>& value);

    // The current setup issues, in family order.
    std::vector<SetupIssue> issues() const { return issueTracker_.issues(); }
    void raiseIssue(const SetupIssue& issue);
    void clearIssue(SetupIssue::Family family);

    const std::vector<Game>& games() const { return games_; }
    void setGames(const std::vector<Game>& value);
    const std::vector<Device>& devices() const { return devices_; }
    void setDevices(const std::vector<Device>& value);
    const std::vector<ADBDeviceState>& adbStates() const { return adbStates_; }
    void setADBStates(const std::vector<ADBDeviceState>& value);
    const std::vector<LaunchRecipe>& recipes() const { return recipes_; }
    void setRecipes(const std::vector<LaunchRecipe>& value);
    const std::map<int64_t, ContinuitySnapshot>& runningGameObservations() const { return runningGameObservations_; }
    void setRunningGameObservations(const std::map<int64_t, ContinuitySnapshot>& value);
    const std::map<std::string, WallTime>& adoptionPolledAt() const { return adoptionPolledAt_; }
    void setAdoptionPolledAt(const std::map<std::string, WallTime>& value);

    // Kept in the preferences under "vantle.lastHeroID" whenever a value is assigned.
    const std::optional<int64_t>& lastHeroID() const { return lastHeroID_; }
    void setLastHeroID(const std::optional<int64_t>& value);

    // Installed by the main window: brings it forward.
    void setShowMainWindow(std::function<void()> show) { showMainWindow_ = std::move(show); }

    // MARK: Services (main thread; each made once, on first need)

    const std::shared_ptr<ADBServing>& adb() const { return adb_; }
    const std::optional<std::string>& adbPath() const { return adbPath_; }
    const std::shared_ptr<VantleDatabase>& store() const { return store_; }
    const std::shared_ptr<StreamManaging>& stream() const { return stream_; }
    const std::shared_ptr<SessionManager>& sessionManager() const { return sessionManager_; }
    const std::optional<std::string>& retroArchPackage() const { return retroArchPackage_; }
    void setRetroArchPackage(const std::optional<std::string>& value) { retroArchPackage_ = value; }

    // The host adb service. Raises the adb setup issue and throws when no adb executable is found;
    // clears it once the service exists.
    std::shared_ptr<ADBServing> ensureADB();
    // The library database, opened (and the data folder created) on first need, with the default
    // launch recipes it lacks. Raises the database issue and throws the failure when it cannot.
    std::shared_ptr<VantleDatabase> ensureStore();
    // The session engine with its stream driver and launch adapter; starts observing it.
    std::shared_ptr<SessionManager> ensureSession();

    // <data folder>/vantle.sqlite, <data folder>/Backups, <data folder>/Artwork.
    static std::filesystem::path databaseURL();
    static std::filesystem::path backupsDirectory();
    static std::filesystem::path artworkDirectory();
    // The load-animation preference handed to the engine before each play (true when unset).
    bool hideRetroArchLoadSplash() const;

    // MARK: Queries

    std::optional<ADBDeviceStatus> adbStatus(const Device& device) const;
    bool isReachable(const std::optional<Game>& game) const;
    std::optional<Device> device(const Game& game) const;
    // sessionGame, else pendingGame.
    std::optional<Game> currentGame() const { return sessionGame_ ? sessionGame_ : pendingGame_; }
    // "Preparing <game>…", "Launching <game>…", "Docked — <game>", "Quitting <game>…"; none otherwise.
    std::optional<std::string> sessionPillText() const;

    // MARK: Commands

    // Plays a library game on this PC; refused while a session is starting or a play is in flight.
    void play(const Game& game);
    // Takes the game observed running on the handheld to this PC; `completion` gets the failure
    // text, or none on success.
    void playExistingGameOnMac(int64_t deviceID,
                               std::function<void(const std::optional<std::string>&)> completion = {});
    void quit();
    void returnToHandheld();
    void reattach();
    void requestEmergencyStop();
    void emergencyStop();
    // Leaves the streamed game on the handheld; `done` gets whether that succeeded.
    void leaveOnHandheldForTermination(std::function<void(bool)> done);

    // MARK: Running games and RetroArch's save settings

    // Observes what runs on every live handheld (at most every 5 s each) and keeps one snapshot per
    // handheld in runningGameObservations; `done` runs on the main thread when the probe ends.
    void probeRunningGames(std::function<void()> done = {});
    // The one recognised game running on a connected handheld while this PC has no session.
    struct NowPlaying {
        Game game;
        Device device;
        bool operator==(const NowPlaying&) const = default;
    };
    std::optional<NowPlaying> handheldNowPlaying() const;
    // Whether adb lists the handheld as ready, under its serial or its hardware serial.
    bool deviceIsLive(const Device& device) const;
    void setHardwareSerial(const std::string& adbSerial, const std::string& hardwareSerial);

    // The save-and-resume rows of a handheld; `done` gets the rows or the text of the failure.
    using AssessmentsDone = std::function<void(const std::vector<ResumeAssessment>&, const std::optional<std::string>&)>;
    void automaticResumeAssessments(const Device& device, AssessmentsDone done);
    void retroArchSavingSummary(const Device& device, std::function<void(const std::string&)> done);
    // Writes a reviewed setup on the handheld; `done` gets the backup's path, or the failure text.
    using ApplyDone = std::function<void(const std::optional<std::string>& backup, const std::optional<std::string>& failure)>;
    void applyAutomaticResume(const ResumeSetup& setup, const Device& device, ApplyDone done);

    // Ends the sessions a previous run left open and corrects the stored continuity; once per run.
    void recoverInterruptedSessions();
    // Checks adb and the stream server and raises or clears their setup issues.
    void probeTools();
    void probeADB();
    void probeStreamServer();
    // Re-runs the check that can clear the issue.
    void reprobe(const SetupIssue& issue);

signals:
    void stateChanged();
    void sessionGameChanged();
    void pendingGameChanged();
    void playInFlightChanged();
    void confirmEmergencyStopChanged();
    void lastSessionFailureMessageChanged();
    void lastLivePhaseChanged();
    void hasArmedSessionChanged();
    void streamProfileChanged();
    void pickupStartingChanged();
    void didRecoverSessionsChanged();
    void continuityReceiptChanged();
    void errorMessageChanged();
    void connectNoticeChanged();
    void recoveryNoticeChanged();
    void quitNoticeChanged();
    void issuesChanged();
    void gamesChanged();
    void devicesChanged();
    void adbStatesChanged();
    void runningGameObservationsChanged();
    void adoptionPolledAtChanged();
    void recipesChanged();
    void lastHeroIDChanged();
    // The library is to be read again from the database (the library half answers it).
    void libraryRefreshRequested();
    // One discovery cycle is to run now (the device link answers it).
    void discoveryCycleRequested();

private:
    // The observation rule: an equal value is stored silently, a different one notifies once.
    template <class T>
    void assign(T& field, const T& value, void (SessionCoordinator::*changed)()) {
        if (field == value) return;
        field = value;
        emit(this->*changed)();
    }

    void setPlayInFlight(int value) { assign(playInFlight_, value, &SessionCoordinator::playInFlightChanged); }
    void setPickupStarting(bool value) { assign(pickupStarting_, value, &SessionCoordinator::pickupStartingChanged); }
    void setHasArmedSession(bool value) {
        assign(hasArmedSession_, value, &SessionCoordinator::hasArmedSessionChanged);
    }
    void setLastLivePhase(Phase value) { assign(lastLivePhase_, value, &SessionCoordinator::lastLivePhaseChanged); }
    void setLastSessionFailureMessage(const std::optional<std::string>& value) {
        assign(lastSessionFailureMessage_, value, &SessionCoordinator::lastSessionFailureMessageChanged);
    }
    void setDidRecoverSessions(bool value) {
        assign(didRecoverSessions_, value, &SessionCoordinator::didRecoverSessionsChanged);
    }

    void observeStates(const std::shared_ptr<SessionManager>& engine);
    void handleState(const SessionState& state);
    void handleQuitNotice(const QuitNotice& notice);
    void present(const std::exception& error);
    void seedRecipesIfNeeded(VantleDatabase& database);
    std::string detectedRetroArchPackage(VantleDatabase& database);
    std::shared_ptr<StreamManaging> makeStreamManager();
    std::shared_ptr<SessionRoads> roads();

    // Runs `work` on a worker thread of the coordinator's own; `post` hands a result back.
    void runInBackground(std::function<void(std::stop_token)> work);
    void post(std::function<void()> work);

    std::shared_ptr<Preferences> preferences_;
    CoordinatorServices services_;

    SessionState state_;
    std::optional<Game> sessionGame_;
    std::optional<Game> pendingGame_;
    int playInFlight_ = 0;
    bool confirmEmergencyStop_ = false;
    std::optional<std::string> lastSessionFailureMessage_;
    Phase lastLivePhase_ = Phase::idle;
    bool hasArmedSession_ = false;
    StreamProfile streamProfile_ = StreamProfile::p1080;
    bool pickupStarting_ = false;
    bool didRecoverSessions_ = false;
    std::optional<ContinuityCommandReceipt> continuityReceipt_;
    std::optional<std::string> errorMessage_;
    std::optional<std::string> connectNotice_;
    std::optional<std::string> recoveryNotice_;
    std::optional<std::string> quitNotice_;
    SetupIssueTracker issueTracker_;
    std::vector<Game> games_;
    std::vector<Device> devices_;
    std::vector<ADBDeviceState> adbStates_;
    std::map<int64_t, ContinuitySnapshot> runningGameObservations_;
    std::map<std::string, WallTime> adoptionPolledAt_;
    std::vector<LaunchRecipe> recipes_;
    std::map<std::string, std::string> hardwareSerialByADBSerial_;
    bool probing_ = false;
    std::optional<int64_t> lastHeroID_;
    std::function<void()> showMainWindow_;

    std::shared_ptr<ADBServing> adb_;
    std::optional<std::string> adbPath_;
    std::shared_ptr<VantleDatabase> store_;
    std::shared_ptr<StreamManaging> stream_;
    std::shared_ptr<SessionManager> sessionManager_;
    std::shared_ptr<SessionRoads> roads_;
    std::optional<std::string> retroArchPackage_;

    // Last: stopped and joined first when the coordinator goes.
    std::mutex tasksMutex_;
    struct Task {
        std::shared_ptr<std::atomic<bool>> finished;
        std::jthread thread;
    };
    std::vector<Task> tasks_;
    std::jthread statesTask_;
    std::jthread quitNoticesTask_;
};

}  // namespace vantle
