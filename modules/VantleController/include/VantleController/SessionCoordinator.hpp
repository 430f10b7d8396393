#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include <QObject>

#include "VantleADB/ADBDeviceState.hpp"
#include "VantleADB/ADBServing.hpp"
#include "VantleADB/CommandRunning.hpp"
#include "VantleADB/RemoteFile.hpp"
#include "VantleController/ResumeAssessor.hpp"
#include "VantleController/SessionRoads.hpp"
#include "VantleController/SetupIssue.hpp"
#include "VantleLibrary/ClaimGate.hpp"
#include "VantleLibrary/EngineExclusions.hpp"
#include "VantleLibrary/HandheldLibrary.hpp"
#include "VantleLibrary/LibraryIndex.hpp"
#include "VantleLibrary/LibrarySyncReport.hpp"
#include "VantleModels/ContinuityControls.hpp"
#include "VantleModels/DeviceManifest.hpp"
#include "VantleModels/DeviceOwnership.hpp"
#include "VantleModels/LiveContinuity.hpp"
#include "VantleModels/Records.hpp"
#include "VantleNativeStream/StreamServerDownload.hpp"
#include "VantleSession/SessionManager.hpp"
#include "VantleSession/SessionState.hpp"
#include "VantleStore/LibrarySnapshot.hpp"
#include "VantleStore/VantleDatabase.hpp"
#include "VantleStream/GamepadVerdicts.hpp"
#include "VantleStream/StreamManaging.hpp"
#include "VantleStream/StreamProfile.hpp"
#include "VantleSupport/Clock.hpp"
#include "VantleSupport/Preferences.hpp"

namespace vantle {

class ADBClient;
struct GameAdoptionResult;

// What the coordinator hands to the maker of a stream driver.
struct StreamDriverRequest {
    bool legacyScrcpy = false;               // VANTLE_STREAM_DRIVER is "scrcpy" and adb's path is known
    std::optional<std::string> adbPath;      // the located adb executable
    std::shared_ptr<ADBServing> adb;         // the host adb service (the built-in driver's)
    std::filesystem::path serverFile;        // the stream server file pushed to the handheld
    // What each handheld did with the virtual gamepad, kept with what the program knows of its
    // handhelds: the built-in driver reads it at every start and writes what it finds out.
    std::shared_ptr<GamepadVerdicts> gamepadVerdicts;
};

// The pieces the coordinator does not make itself. Each is optional: a missing stream driver maker
// makes every session fail with the missing-stream-server setup issue, a missing roads maker makes
// every play fail with a plain error.
struct CoordinatorServices {
    std::function<std::shared_ptr<StreamManaging>(const StreamDriverRequest&)> makeStreamDriver;
    std::function<std::shared_ptr<SessionRoads>(const std::shared_ptr<SessionManager>&)> makeRoads;
    // Folder for the playlist files pulled from a handheld while they are read; the system's
    // temporary folder when empty.
    std::filesystem::path temporaryFolder;
    // Finds the adb executable; ADBLocator::locate when empty.
    std::function<std::optional<std::string>()> locateADB;
    // Runs adb's commands; a ProcessRunner when null.
    std::shared_ptr<CommandRunning> adbRunner;
    SessionTimings timings{};
    const Clock* clock = nullptr;  // the system clock when null
    Sleeper* sleeper = nullptr;    // the system sleeper when null
    // Lets box art come over plain HTTP from a loopback address (tests with a local server); the
    // addresses themselves are settings.
    bool artworkLoopbackHTTP = false;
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

    // For a process that leaves without its exit handlers (the display went away). Each runs on
    // any thread while the main thread waits for it, and needs nothing of the main thread: the
    // stream's threads end (haltStreamForExit), then the session engine's workers and the reader
    // of its events (haltSessionForExit), each waited for. Nothing reaches the handheld, no window
    // is touched, and a session stays recorded as open for the next start to recover. The
    // coordinator's other workers (a library sync, artwork, a play being launched) are not asked to
    // stop: a launch asked to stop quits its game.
    void haltStreamForExit();
    void haltSessionForExit();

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
    // Whether the failure said now (errorMessage) is one of the stream server file's: missing, or
    // of another version. Only such a failure offers the server's download beside its words.
    bool errorWantsStreamServer() const { return errorMessage_ && streamServerFailure_ == errorMessage_; }
    // The failure just said (errorMessage) came from `error`: when that is the stream server file's
    // (a setup issue of its family), the failure offers the server's download.
    void noteStreamServerFailure(const std::exception& error);
    const std::optional<std::string>& connectNotice() const { return connectNotice_; }
    void setConnectNotice(const std::optional<std::string>& value);
    const std::optional<std::string>& recoveryNotice() const { return recoveryNotice_; }
    void setRecoveryNotice(const std::optional<std::string>& value);
    const std::optional<std::string>& quitNotice() const { return quitNotice_; }
    void setQuitNotice(const std::optional<std::string>& value);

    // Where the game of a play that failed is, as one look at its handheld found it once the
    // failure was said: it goes with that failure (errorMessage) and goes when the failure does.
    struct LaunchWhereabouts {
        enum class Where { running, notRunning, unknown };
        int64_t gameID = 0;
        int64_t deviceID = 0;
        Where where = Where::unknown;
        std::string handheldName;
        // "<game> is still running on <handheld> …", "<game> isn't running on <handheld>.", or that
        // the handheld could not be asked.
        std::string text;
        std::string failure;  // the errorMessage it goes with
        bool operator==(const LaunchWhereabouts&) const = default;
    };
    const std::optional<LaunchWhereabouts>& launchWhereabouts() const { return launchWhereabouts_; }
    // The handheld the look after a failed play asks, while it asks.
    const std::optional<int64_t>& failedPlayLookAt() const { return failedPlayLookAt_; }
    void setLaunchWhereabouts(const std::optional<LaunchWhereabouts>& value);

    // The current setup issues, in family order.
    std::vector<SetupIssue> issues() const { return issueTracker_.issues(); }
    void raiseIssue(const SetupIssue& issue);
    void clearIssue(SetupIssue::Family family);

    const std::vector<Game>& games() const { return *games_; }
    // The games of one handheld (what a look at its running game is matched against).
    std::vector<Game> gamesOf(std::optional<int64_t> deviceID) const;
    // The same list to keep: the coordinator holds its games in one shared list, replaced (never
    // changed) when they change; a reader keeps the list it was given.
    std::shared_ptr<const std::vector<Game>> sharedGames() const { return games_; }
    void setGames(const std::vector<Game>& value);
    const std::vector<Device>& devices() const { return devices_; }
    void setDevices(const std::vector<Device>& value);
    // adb's list and the hardware serials behind its serials, as one snapshot: replaced whole on
    // this thread when either changes (never changed in place), kept by whoever reads it, the
    // session engine's workers included.
    struct ADBConnections {
        std::vector<ADBDeviceState> states;
        std::map<std::string, std::string> hardwareBySerial;
    };
    std::shared_ptr<const ADBConnections> connections() const { return connections_->current(); }
    std::vector<ADBDeviceState> adbStates() const { return connections()->states; }
    void setADBStates(const std::vector<ADBDeviceState>& value);
    const std::vector<LaunchRecipe>& recipes() const { return recipes_; }
    void setRecipes(const std::vector<LaunchRecipe>& value);
    const std::map<int64_t, ContinuitySnapshot>& runningGameObservations() const { return runningGameObservations_; }
    void setRunningGameObservations(const std::map<int64_t, ContinuitySnapshot>& value);
    const std::map<std::string, WallTime>& adoptionPolledAt() const { return adoptionPolledAt_; }
    void setAdoptionPolledAt(const std::map<std::string, WallTime>& value);
    // The live handhelds (ids) whose running game is being asked for: those the probe has not
    // answered for yet, and the handheld of a failed play while the look after it asks. The
    // handheld of a failed play's whereabouts has answered, whatever the probe knows.
    std::set<int64_t> handheldsBeingChecked() const;

    // Kept in the preferences under "vantle.lastHeroID" whenever a value is assigned.
    const std::optional<int64_t>& lastHeroID() const { return lastHeroID_; }
    void setLastHeroID(const std::optional<int64_t>& value);

    // The selected games (ids; an absent id stands for a game not stored), shared by the cover wall,
    // the game table, the Home page and the inspector. Setting it replaces the whole set.
    using GameSelection = std::set<std::optional<int64_t>>;
    const GameSelection& selection() const { return selection_; }
    void setSelection(const GameSelection& value) { assign(selection_, value, &SessionCoordinator::selectionChanged); }

    // Installed by the main window: brings it forward.
    void setShowMainWindow(std::function<void()> show) { showMainWindow_ = std::move(show); }

    // MARK: Services (main thread; each made once, on first need)

    const std::shared_ptr<ADBServing>& adb() const { return adb_; }
    const std::optional<std::string>& adbPath() const { return adbPath_; }
    const std::shared_ptr<VantleDatabase>& store() const { return store_; }
    const std::shared_ptr<StreamManaging>& stream() const { return stream_; }
    const std::shared_ptr<SessionManager>& sessionManager() const { return sessionManager_; }
    // Runs `then` on the main thread once the engine's first `count` events (phases and quit
    // notices, SessionEventStream::yielded) have been applied here, at once when they have: what
    // follows an engine operation then comes after everything that operation published. The
    // coordinator is the only reader of the engine's events.
    void afterSessionEvents(std::uint64_t count, std::function<void()> then);
    const std::optional<std::string>& retroArchPackage() const { return retroArchPackage_; }
    void setRetroArchPackage(const std::optional<std::string>& value) { retroArchPackage_ = value; }

    // The host adb service. Raises the adb setup issue and throws when no adb executable is found;
    // clears it once the service exists.
    std::shared_ptr<ADBServing> ensureADB();
    // The library database, opened (and the data folder created) on first need, with the default
    // launch recipes it lacks. Raises the database issue and throws the failure when it cannot.
    std::shared_ptr<VantleDatabase> ensureStore();
    // Starts opening the library database as ensureStore() would, on a worker: a first start
    // creates and fills the file, each write waiting for the disk, and the application's first
    // window need not wait for that. The next ensureStore() takes the database from there (waiting
    // for it if it is still being opened) and raises the database issue if it could not be opened.
    void openStoreAhead();
    // A library file that cannot be used (damaged, not a Vantle library, from a newer Vantle) is
    // renamed aside in the data folder, whole and with its journal files, under a dated name
    // ("vantle-set-aside-20261214-153000.sqlite"), and a new library is opened in its place; the
    // handhelds' next syncs fill it. Only while no library is open and no session is armed. Returns
    // the name it was kept under; nothing when it did nothing (errorMessage says why it failed).
    std::optional<std::filesystem::path> startNewLibrary();
    // The session engine with its stream driver and launch adapter; starts observing it.
    std::shared_ptr<SessionManager> ensureSession();
    // Looks again whether the open library's file can be written (and, when looking finds nothing
    // in the way, writes it for real): raises the library-writes issue with the reason while it
    // cannot, clears it once it can.
    void checkLibraryWrites();
    // The library-writes notice: "Nothing new can be recorded in the library: …, then Retry."
    static std::string libraryWritesText(const disk::Trouble& trouble);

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
    // "Preparing <game>…", "Launching <game>…", "Docked — <game>", "Quitting <game>…" (also once a
    // quit was asked while the others show), and "Leaving <game> running on the handheld…" while a
    // leave on the handheld ends the stream; none otherwise.
    std::optional<std::string> sessionPillText() const;

    // MARK: Commands

    // Plays a library game on this PC; refused while a session is starting or a play is in flight.
    // A start that a quit or emergency stop halted shows no error.
    void play(const Game& game);
    // Takes the game observed running on the handheld to this PC; `completion` gets the failure
    // text, or none on success and when a quit or emergency stop halted the pickup (no failure).
    void playExistingGameOnMac(int64_t deviceID,
                               std::function<void(const std::optional<std::string>&)> completion = {});
    // Closes the game observed running on the handheld, with its saves backed up, as a quit closes a
    // streamed game; refused as playExistingGameOnMac is. `completion` gets the failure text, or
    // none when the quit was taken (what follows is the session's to say).
    void quitOnHandheld(int64_t deviceID, std::function<void(const std::optional<std::string>&)> completion = {});
    void quit();
    // A quit was chosen (here or through the application's own quit): from now until the session
    // takes a phase of the quit (or ends), the pill says "Quitting <game>…" whatever the session was
    // doing, since a launch stops only at its next step.
    void noteQuitAsked();
    bool quitAsked() const { return quitAsked_; }
    // What the backups after the quit last asked did not copy to this PC, in the person's words
    // (the quit's failure notices, in order), and an end of its session the library could not
    // record; empty when they were all made.
    const std::optional<std::string>& missedBackupOfQuit() const { return missedBackupOfQuit_; }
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
    // adb serial to the hardware serial of the handheld behind it (written by the device link;
    // `hardwareSerialsChanged` when an entry came or changed).
    std::map<std::string, std::string> hardwareSerialByADBSerial() const { return connections()->hardwareBySerial; }
    // The addresses ("host:port") handhelds announce for Wireless debugging, with the hardware
    // serial each announcement's name carries; changes are told by hardwareSerialsChanged.
    const std::map<std::string, std::string>& announcedIdentities() const { return announcedIdentities_; }
    void setAnnouncedIdentities(const std::map<std::string, std::string>& value);
    // The ready adb serials whose handheld was asked who it is and did not answer (a shell that
    // hangs); each is asked again 30 s later. Written by the device link.
    const std::set<std::string>& unansweredSerials() const { return unansweredSerials_; }
    void setIdentityUnanswered(const std::string& adbSerial, bool unanswered);
    // The adb serials of handhelds forgotten while connected, which nothing reads or adopts until
    // they are connected anew or added again (see DeviceLink::forget). Written by the device link.
    const std::set<std::string>& forgottenSerials() const { return forgottenSerials_; }
    // What each handheld did with the stream's virtual gamepad, by adb serial, for as long as the
    // program runs: every stream driver this coordinator makes reads and writes it.
    const std::shared_ptr<GamepadVerdicts>& gamepadVerdicts() const { return gamepadVerdicts_; }
    // The handheld is asked again whether it takes the stream's virtual gamepad: what this run and
    // the library know of it is forgotten, so its next stream offers the gamepad and judges it.
    // False when the library could not forget it (the notice of the store says why). Main thread.
    bool tryGamepadAgain(const Device& device);
    // What the library (once open) knows of the handheld's virtual gamepad: refused, taken, or none
    // (not tried yet, or the library cannot tell). Main thread.
    std::optional<bool> knownGamepadVerdict(const Device& device);
    void setForgottenSerials(const std::set<std::string>& serials);
    // The handheld's adb client through which its companion, the pickup and the running-game probe
    // reach it: of the connections adb lists as ready under its serial or its hardware serial, a
    // USB one first (with `usbOnly`, only a USB one), in adb's order. Throws
    // AndroidCompanion::Failure::usbRequired when there is none, or ensureADB()'s error.
    std::shared_ptr<ADBClient> companionClient(const Device& device, bool usbOnly);
    // The serials of the connections adb lists as ready that are `device` (under its serial, its
    // hardware serial, a serial whose handheld said that hardware serial, or an mDNS connection
    // whose name carries its own serial), USB ones first, in adb's order.
    static std::vector<std::string> readyConnectionsOf(const Device& device, const std::vector<ADBDeviceState>& states,
                                                       const std::map<std::string, std::string>& hardwareBySerial);
    // The network connections adb lists as ready whose handheld nobody has identified yet: a plain
    // IP:port not yet asked who it is (an mDNS connection's name already says it), in adb's order.
    static std::vector<std::string> unidentifiedConnections(const std::vector<ADBDeviceState>& states,
                                                            const std::map<std::string, std::string>& hardwareBySerial);
    // Seeds the default launch recipes for the current RetroArch package into `database`.
    void seedLaunchRecipes(VantleDatabase& database) { seedRecipesIfNeeded(database); }
    // The default recipes for a RetroArch package, inserted or updated; any thread (a worker
    // when the database may be busy).
    static void seedRecipes(VantleDatabase& database, const std::string& retroArchPackage);
    // A handheld was forgotten: its last-synced date goes, and so do a sync notice or progress
    // about it; the library is read again.
    void forgetLibraryOf(int64_t deviceID);
    // The handheld's sync, Sync Now and artwork runs stop where they are (a forget's first step);
    // whoever waited for them hears at once that they were stopped (a sync without a report).
    void stopLibraryWorkOf(int64_t deviceID);
    // The stop of the handheld's own work, requested when it is forgotten: what works for a
    // stored handheld takes it before it starts and ends where it finds it requested.
    std::stop_token deviceWorkStop(int64_t deviceID);

    // The save-and-resume rows of a handheld; `done` gets the rows or the text of the failure.
    using AssessmentsDone = std::function<void(const std::vector<ResumeAssessment>&, const std::optional<std::string>&)>;
    void automaticResumeAssessments(const Device& device, AssessmentsDone done);
    void retroArchSavingSummary(const Device& device, std::function<void(const std::string&)> done);
    // Writes a reviewed setup on the handheld; `done` gets the backup's path, or the failure text.
    using ApplyDone = std::function<void(const std::optional<std::string>& backup, const std::optional<std::string>& failure)>;
    void applyAutomaticResume(const ResumeSetup& setup, const Device& device, ApplyDone done);

    // Ends the sessions a previous run left open and corrects the stored continuity; once per run.
    void recoverInterruptedSessions();
    // Says again, as an error, each game's backup after a quit that did not happen (its saves stay
    // on the handheld), until a backup of that game is made: at every start, and kept across them.
    void sayMissedBackups();
    // The preference key under which a game's missed backup is kept.
    static std::string missedBackupKey(int64_t gameID);
    // The preference key under which the folder this PC's disk kept a game's backup out of, and what
    // is said of the missed backup once it takes writes again, are kept ("<folder>\n<words>").
    static std::string mendedBackupKey(int64_t gameID);
    // The preference key under which a session's end the library could not record is kept.
    static std::string unrecordedEndKey(int64_t sessionID);
    // Checks adb and the stream server and raises or clears their setup issues.
    void probeTools();
    void probeADB();
    void probeStreamServer();
    // Opens, off the main thread, the system libraries the stream, its sound and the downloads use,
    // and raises (or clears) an issue for each group that cannot be opened.
    void probeLibraries();
    // Re-runs the check that can clear the issue.
    void reprobe(const SetupIssue& issue);
    // Where the stream server file is downloaded from, as the preferences say.
    StreamServerSource streamServerSource() const;
    // A stream server file just installed in the data folder, with its SHA-256: recorded as the
    // pinned digest unless the person pinned another (returns whether it is the pinned one), a
    // failed play's words of the missing server taken away, and the stream server's check made
    // again, which takes its setup issue away.
    bool adoptDownloadedStreamServer(const std::string& digest);

    // MARK: Continuity (what the device dock, the inspector and the Session menu ask)

    // Where the game of the current or last session is, for every stored handheld. Only the Quit
    // Session control is ever offered through it.
    DeviceOwnership::Picture continuityPicture(std::optional<int64_t> selectedDeviceID) const;
    // Answers a continuity command with a receipt in continuityReceipt; an accepted Quit Session
    // asks the engine to quit.
    void requestContinuity(ContinuityCommand command, int64_t deviceID);
    // The Session menu's first line.
    std::string menuStatusLine() const;
    // The handheld-model profile of a device, from its own fields and its identity properties.
    std::optional<DeviceManifest::Match> identifyDevice(const Device& device) const;
    // The property values read from each stored handheld (the device link keeps them).
    const std::map<int64_t, std::map<std::string, std::string>>& identityProps() const { return identityProps_; }
    void setIdentityProps(const std::map<int64_t, std::map<std::string, std::string>>& value);
    // The boot id first read for each adb serial in this run (the device link keeps them).
    const std::map<std::string, std::string>& bootIDs() const { return bootIDs_; }
    void setBootIDs(const std::map<std::string, std::string>& value);
    // Whether a handheld adb does not list as usable is announced on the local network; installed
    // by the device link. Without it no handheld counts as seen on the network.
    void setContinuitySeenOnNetwork(std::function<bool(const Device&)> seen) { seenOnNetwork_ = std::move(seen); }
    // This PC's id for the handheld companion: an upper-case UUID kept in the preference
    // "companionMacID", made on first use and the same for the rest of the run.
    const std::string& companionMacID();

    // MARK: Library (the published picture of the library database)

    struct SyncProgress {
        enum class Phase { scan, artwork };
        int64_t deviceID = 0;
        Phase phase = Phase::scan;
        std::optional<double> fraction;
        std::string message;
        bool operator==(const SyncProgress&) const = default;
    };
    struct SyncNotice {
        int64_t deviceID = 0;
        bool failed = false;
        std::string message;
        bool operator==(const SyncNotice&) const = default;
    };
    enum class CatalogLoadState { loading, ready, failed };

    CatalogLoadState catalogLoadState() const { return catalogLoadState_; }
    const std::vector<Game>& libraryGames() const { return *libraryGames_; }
    // The same list to keep, held and shared as `sharedGames` is (the very same list while no
    // system is excluded).
    std::shared_ptr<const std::vector<Game>> sharedLibraryGames() const { return libraryGames_; }
    const std::vector<SystemCount>& librarySystemCounts() const { return librarySystemCounts_; }
    const CountsByDevice& libraryCountsByDevice() const { return libraryCountsByDevice_; }
    const CountsByDevice& catalogCountsByDevice() const { return catalogCountsByDevice_; }
    const DeviceEngineFilter::Exclusions& excludedEngines() const { return excludedEngines_; }
    std::uint64_t exclusionRevision() const { return exclusions_.revision(); }
    const std::vector<Game>& gamesMissingArtwork() const { return gamesMissingArtwork_; }
    const std::optional<Game>& continueGame() const { return continueGame_; }
    const std::vector<Game>& needsAttention() const { return needsAttention_; }
    const std::map<int64_t, std::string>& recipeNames() const { return recipeNames_; }
    const std::vector<ContinuitySnapshot>& continuitySnapshots() const { return continuitySnapshots_; }
    const std::optional<SyncProgress>& syncProgress() const { return syncProgress_; }
    const std::optional<SyncNotice>& syncNotice() const { return syncNotice_; }
    // The library window's dismiss button.
    void setSyncNotice(const std::optional<SyncNotice>& value);
    // Each handheld's last fully successful Sync Now, kept in "vantle.lastSyncedAt".
    const std::map<int64_t, WallTime>& lastSyncedAt() const { return lastSyncedAt_; }
    const std::set<int64_t>& newlySyncedGameIDs() const { return newlySyncedGameIDs_; }

    // Reads the library database off the main thread and publishes what changed; a newer refresh
    // supersedes a running one. Also re-reads adb's device list when the adb service exists.
    void refresh();
    // Whether a refresh is reading or waiting to publish.
    bool refreshing() const { return refreshRunning_; }

    // The library sync of one handheld (volumes, ROM folders, playlists), on a worker; a second
    // caller while one runs gets the running sync's report. `done` runs on the main thread, with
    // no report when the sync was stopped because the handheld was forgotten.
    void runLibrarySync(const Device& device, std::function<void(const std::optional<LibrarySyncReport>&)> done = {});
    // Sync Now: progress, the sync, the refreshed library, the last-synced date and the notice.
    // Ignored while one runs for the same handheld.
    void syncNow(const Device& device);
    bool isSyncing(int64_t deviceID) const { return syncTasks_.contains(deviceID); }
    // "Last synced 3 hours ago · 12 games", or "12 games · never synced from this PC".
    std::string lastSyncedHelp(const Device& device) const;

    // Includes or excludes a system from one handheld's library: at once in memory, stored in
    // the background, and undone when the write fails.
    void setEngine(GameSystem system, bool included, const Device& device);
    // The name of a game's launch recipe, or "Handheld player · checked on launch".
    std::string recipeName(const Game& game) const;
    // The handheld serial and boot id a game's artwork images are cached under.
    std::pair<std::string, std::string> artworkScope(const std::optional<Game>& game) const;

    // Browsing and manual import. Each runs on a worker; `done` runs on the main thread with the
    // result, or with the one-line text of the failure.
    using FilesDone = std::function<void(const std::vector<RemoteFile>&, const std::optional<std::string>& failure)>;
    using CountDone = std::function<void(std::optional<int> count, const std::optional<std::string>& failure)>;
    void listVolumes(const Device& device, FilesDone done);
    void listRemoteDirectory(const std::string& path, const Device& device, FilesDone done);
    void scan(const std::string& romRoot, const Device& device, CountDone done);
    void importRemotePlaylist(const std::string& path, const Device& device, CountDone done);
    void importPlaylist(std::string data, const std::string& filename, const Device& device, CountDone done);

    // MARK: Artwork

    // Box art for the handheld's games that have none: one artwork run off the main thread, then a
    // refresh when art changed. At most one run per handheld; requests that arrive during a run
    // lead to exactly one more run. Answers `artworkRequested`. A device without id is ignored.
    void pullArtwork(const Device& device);
    // Whether the handheld's artwork task (its run and a folded re-run) is still going.
    bool isFetchingArtwork(int64_t deviceID) const { return artworkSyncs_.contains(deviceID); }
    // Once the running refresh has published: asks for the artwork of every stored handheld that
    // adb lists as ready.
    void requestArtworkForReadyHandhelds();

signals:
    void hardwareSerialsChanged();
    void unansweredSerialsChanged();
    void forgottenSerialsChanged();
    void stateChanged();
    void quitAskedChanged();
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
    void launchWhereaboutsChanged();
    void issuesChanged();
    void gamesChanged();
    void devicesChanged();
    void adbStatesChanged();
    void runningGameObservationsChanged();
    void adoptionPolledAtChanged();
    void probedHandheldsChanged();  // handheldsBeingChecked() may answer otherwise too
    void recipesChanged();
    void lastHeroIDChanged();
    void selectionChanged();
    // The library is to be read again from the database (the library half answers it).
    void libraryRefreshRequested();
    // One discovery cycle is to run now (the device link answers it).
    void discoveryCycleRequested();
    // The handheld's games changed: its artwork is to be fetched (the artwork pipeline answers it).
    void artworkRequested(qint64 deviceID);
    void identityPropsChanged();
    void bootIDsChanged();
    void catalogLoadStateChanged();
    void libraryGamesChanged();
    void librarySystemCountsChanged();
    void libraryCountsByDeviceChanged();
    void catalogCountsByDeviceChanged();
    void excludedEnginesChanged();
    void gamesMissingArtworkChanged();
    void continueGameChanged();
    void needsAttentionChanged();
    void recipeNamesChanged();
    void continuitySnapshotsChanged();
    void syncProgressChanged();
    void syncNoticeChanged();
    void lastSyncedAtChanged();
    void newlySyncedGameIDsChanged();

private:
    // The observation rule: an equal value is stored silently, a different one notifies once.
    template <class T>
    void assign(T& field, const T& value, void (SessionCoordinator::*changed)()) {
        if (field == value) return;
        field = value;
        emit(this->*changed)();
    }

    // The same rule for a large value the caller gives up: a different value is swapped in, and
    // `value` is left holding the old one (for the caller to free where it likes).
    template <class T>
    void assignTaking(T& field, T& value, void (SessionCoordinator::*changed)()) {
        if (field == value) return;
        std::swap(field, value);
        emit(this->*changed)();
    }

    void setPlayInFlight(int value) { assign(playInFlight_, value, &SessionCoordinator::playInFlightChanged); }
    // The probe has answered what `deviceID` runs.
    void markProbed(int64_t deviceID);
    void setFailedPlayLookAt(std::optional<int64_t> deviceID);
    // The ids of the stored handhelds adb lists as ready.
    std::set<int64_t> liveHandheldIDs() const;
    // Forgets the probe's answers for the handhelds not in `live`.
    void keepProbedOnly(const std::set<int64_t>& live);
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

    // After a play's failure was said: one look at the game's handheld, said with the failure.
    void lookAfterFailedPlay(const Game& game);
    // What one look at a handheld found running there, kept as the probe keeps it.
    void applyRunningGameLook(int64_t deviceID, const GameAdoptionResult& result);
    // Plays accepted so far: a look after a failed play speaks only while no other play came.
    uint64_t playsAccepted_ = 0;
    // The observed running game of a handheld that a pickup or a quit there may take, with its
    // handheld and library record; none (errorMessage and `completion` given `refusal`) otherwise.
    struct RunningGameTarget {
        ContinuitySnapshot observation;
        Device handheld;
        Game game;
        std::shared_ptr<ADBClientProtocol> client;
    };
    std::optional<RunningGameTarget> runningGameTarget(int64_t deviceID);

    void observeStates(const std::shared_ptr<SessionManager>& engine);
    void handleState(const SessionState& state);
    void handleQuitNotice(const QuitNotice& notice);
    // Keeps a session's end the library did not take, to be recorded at a later start.
    void keepUnrecordedEnd(const UnrecordedEnd& end);
    // Records the end kept for an open session of a previous run, as it ended; false when none is
    // kept for it or the library still does not take it.
    bool recordKeptEnd(VantleDatabase& database, const Session& session);
    void handleSessionEvent(const SessionEvent& event);
    void present(const std::exception& error);
    void seedRecipesIfNeeded(VantleDatabase& database);
    std::string detectedRetroArchPackage(VantleDatabase& database);
    // The RetroArch package the stored handhelds last reported, or the default one.
    static std::string storedRetroArchPackage(VantleDatabase& database);
    std::shared_ptr<StreamManaging> makeStreamManager();
    std::shared_ptr<SessionRoads> roads();

    // Library half.
    // None: the sync was stopped (the handheld forgotten).
    using SyncDone = std::function<void(const std::optional<HandheldLibrary::SyncResult>&)>;
    void runSync(const Device& device, SyncDone done);
    struct RefreshRead;  // what a refresh reads off the main thread
    void apply(RefreshRead& read, std::uint64_t exclusionRevision);
    void refreshSoon();
    // Publishes an index made of `madeFrom`: its games are that same list when the index left none
    // out. Returns the list replaced, for the caller to free off the main thread.
    std::shared_ptr<const std::vector<Game>> publishIndex(LibraryIndex& index,
                                                          const std::shared_ptr<const std::vector<Game>>& madeFrom);
    void publishLibraryGames();
    void refreshFinished();
    void whenRefreshed(std::function<void()> done);
    void finishSyncNow(const Device& device, const std::string& name, const HandheldLibrary::SyncResult& result);
    // Runs a handheld's library work on a worker with its adb client and the store; failures to
    // get either reach `failed` on the main thread.
    void withHandheld(const Device& device, bool needsStore,
                      std::function<void(HandheldLibrary&, std::stop_token)> work,
                      std::function<void(const std::string&)> failed);
    void libraryChangedOn(int64_t deviceID);
    // Artwork half.
    void artworkRequestedFor(int64_t deviceID);
    void startArtworkRun(const Device& device);
    void artworkRunEnded(const Device& device, bool changed);
    void whenArtworkDone(int64_t deviceID, std::function<void()> done);
    std::optional<int64_t> continuityDeviceID() const;
    std::vector<DeviceOwnership::Input> continuityInputs() const;

    // Runs `work` on a worker thread of the coordinator's own; `post` hands a result back.
    void runInBackground(std::function<void(std::stop_token)> work);
    void post(std::function<void()> work);

    std::shared_ptr<Preferences> preferences_;
    CoordinatorServices services_;

    SessionState state_;
    bool quitAsked_ = false;
    std::optional<std::string> missedBackupOfQuit_;
    // The failures the engine said last, together, while they are what the error shows.
    std::optional<std::string> engineFailureWords_;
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
    std::optional<std::string> streamServerFailure_;  // the errorMessage of a failure of the server file
    std::optional<std::string> connectNotice_;
    std::optional<std::string> recoveryNotice_;
    std::optional<std::string> quitNotice_;
    std::optional<LaunchWhereabouts> launchWhereabouts_;
    SetupIssueTracker issueTracker_;
    std::shared_ptr<const std::vector<Game>> games_ = std::make_shared<const std::vector<Game>>();
    std::vector<Device> devices_;
    std::map<int64_t, ContinuitySnapshot> runningGameObservations_;
    std::map<std::string, WallTime> adoptionPolledAt_;
    std::set<int64_t> probedHandhelds_;
    std::optional<int64_t> failedPlayLookAt_;  // the handheld the look after a failed play asks
    std::vector<LaunchRecipe> recipes_;
    // Where the snapshot of connections() is published: the lock guards the pointer only.
    class PublishedConnections {
    public:
        std::shared_ptr<const ADBConnections> current() const {
            std::lock_guard lock(mutex_);
            return current_;
        }
        void publish(std::shared_ptr<const ADBConnections> next) {
            std::lock_guard lock(mutex_);
            current_ = std::move(next);
        }

    private:
        mutable std::mutex mutex_;
        std::shared_ptr<const ADBConnections> current_ = std::make_shared<const ADBConnections>();
    };
    std::shared_ptr<PublishedConnections> connections_ = std::make_shared<PublishedConnections>();
    std::set<std::string> unansweredSerials_;
    std::set<std::string> forgottenSerials_;
    std::map<std::string, std::string> announcedIdentities_;
    std::shared_ptr<GamepadVerdicts> gamepadVerdicts_ = std::make_shared<GamepadVerdicts>();
    bool probing_ = false;
    std::optional<int64_t> lastHeroID_;
    GameSelection selection_;
    std::function<void()> showMainWindow_;

    std::map<int64_t, std::map<std::string, std::string>> identityProps_;
    std::map<std::string, std::string> bootIDs_;
    std::function<bool(const Device&)> seenOnNetwork_;
    std::optional<std::string> companionMacID_;

    CatalogLoadState catalogLoadState_ = CatalogLoadState::loading;
    std::shared_ptr<const std::vector<Game>> libraryGames_ = std::make_shared<const std::vector<Game>>();
    std::vector<SystemCount> librarySystemCounts_;
    CountsByDevice libraryCountsByDevice_;
    CountsByDevice catalogCountsByDevice_;
    DeviceEngineFilter::Exclusions excludedEngines_;
    EngineExclusions exclusions_;
    std::vector<Game> gamesMissingArtwork_;
    std::optional<Game> continueGame_;
    std::vector<Game> needsAttention_;
    std::map<int64_t, std::string> recipeNames_;
    std::vector<ContinuitySnapshot> continuitySnapshots_;
    std::optional<SyncProgress> syncProgress_;
    std::optional<SyncNotice> syncNotice_;
    std::map<int64_t, WallTime> lastSyncedAt_;
    std::set<int64_t> newlySyncedGameIDs_;
    ClaimGate refreshGate_;
    std::stop_source refreshStop_;
    bool refreshRunning_ = false;
    bool refreshPending_ = false;
    std::vector<std::function<void()>> refreshWaiters_;
    std::map<int64_t, std::vector<SyncDone>> librarySyncs_;
    std::set<int64_t> syncTasks_;
    // The running artwork task of each handheld with what waits for its end, and the handhelds
    // asked for again while theirs runs.
    std::map<int64_t, std::vector<std::function<void()>>> artworkSyncs_;
    std::set<int64_t> artworkDirty_;
    // Handhelds whose next run retries the titles the network lately had no art for (Sync Now).
    std::set<int64_t> artworkRetry_;
    // Stopped when the handheld is forgotten: its sync, Sync Now and artwork runs.
    std::map<int64_t, std::stop_source> deviceWork_;

    std::shared_ptr<ADBServing> adb_;
    std::optional<std::string> adbPath_;
    std::shared_ptr<VantleDatabase> store_;
    // Whether the library-writes issue is raised, as the writes of every thread report it.
    struct LibraryWrites;
    std::shared_ptr<LibraryWrites> libraryWrites_;
    void watchLibraryWrites(VantleDatabase& database);
    // The database being opened by openStoreAhead(), and the RetroArch package it was seeded for.
    std::future<std::shared_ptr<VantleDatabase>> openingStore_;
    std::optional<std::string> openingStoreSeededFor_;
    std::shared_ptr<StreamManaging> stream_;
    std::shared_ptr<SessionManager> sessionManager_;
    std::shared_ptr<SessionRoads> roads_;
    std::optional<std::string> retroArchPackage_;
    // Writes exclusion changes in order; made with the store and stopped before it.
    std::unique_ptr<ExclusionWriter> exclusionWriter_;

    // Last: stopped and joined first when the coordinator goes.
    std::mutex tasksMutex_;
    struct Task {
        std::shared_ptr<std::atomic<bool>> finished;
        std::jthread thread;
        bool reaper = false;  // joins finished workers
    };
    std::vector<Task> tasks_;
    // The engine's events applied on the main thread so far, and what waits for a count of them.
    std::uint64_t sessionEventsApplied_ = 0;
    std::vector<std::pair<std::uint64_t, std::function<void()>>> afterSessionEvents_;
    std::jthread sessionEventsTask_;
};

}  // namespace vantle
