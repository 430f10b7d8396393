#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <future>
#include <initializer_list>
#include <map>
#include <memory>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <vector>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>

#include "VantleADB/ADBClientProtocol.hpp"
#include "VantleADB/ADBServing.hpp"
#include "VantleADB/RemoteFile.hpp"
#include "VantleLaunch/LaunchAdapting.hpp"
#include "VantleLaunch/LaunchCommand.hpp"
#include "VantleLaunch/RetroArchConfig.hpp"
#include "VantleModels/GameKeys.hpp"
#include "VantleModels/LiveContinuity.hpp"
#include "VantleModels/Records.hpp"
#include "VantleSession/SessionError.hpp"
#include "VantleSession/SessionEventStream.hpp"
#include "VantleSession/SessionPersisting.hpp"
#include "VantleSession/SessionState.hpp"
#include "VantleStream/PauseMenuAction.hpp"
#include "VantleStream/PlayerSessionInfo.hpp"
#include "VantleStream/StreamManaging.hpp"
#include "VantleStream/StreamProfile.hpp"
#include "VantleSupport/DiskTrouble.hpp"
#include "VantleSupport/Clock.hpp"

namespace vantle {

// Every wait of the session engine, fixed when the manager is made. The defaults are the
// product's; tests pass the same values and run them on a manual clock.
struct SessionTimings {
    using ms = std::chrono::milliseconds;
    Duration launchSettle = ms(350);            // before the first running check of a launch
    int launchVerifyAttempts = 3;               // running checks of a launch
    Duration launchVerifyInterval = ms(450);    // between two running checks
    int resumedVerifyAttempts = 8;              // activity dumps read until the emulator is in front
    Duration resumedVerifyInterval = ms(250);   // between two of those dumps
    Duration exitPollInterval = ms(500);        // waiting for the emulator to exit: poll period
    Duration exitTimeout = ms(6000);            // … and deadline
    Duration confirmQuitAfter = ms(2500);       // … after which the last exit key is sent again
    Duration saveSettleInterval = ms(750);      // save files settling: poll period
    Duration saveSettleTimeout = ms(5000);      // … and deadline
    Duration backupTimeLimit = ms(45000);       // a backup after a quit stops starting files after this
    Duration forceStopPauseDelay = ms(1500);    // between the Home key and the force-stop of a last resort
    Duration refrontSettle = ms(400);           // after bringing the emulator back to the front
    Duration forceStopSettleTimeout = ms(1500); // force-stop before a launch: how long to wait for it to go
    Duration forceStopSettlePoll = ms(150);     // … poll period
    Duration focusWatchdogInterval = ms(1000);  // input-focus watchdog period
    Duration processExitTimeout = ms(2500);     // waiting for the emulator's process to disappear
    Duration processExitPoll = ms(200);         // … poll period
    Duration vdTeardownSettle = ms(400);        // before stopping a stream that runs on a virtual display
    Duration unansweredQuitRetry = ms(2000);    // a quit waiting for a silent handheld: between two asks
};

// The session engine: the one owner of the play session of the application. At most one game is
// armed at a time, on one handheld.
//
// Threads: every operation may be called from any thread. The manager is an actor: one mutex
// guards its state and is held only while state is read or written, never across adb, the stream
// driver, the store or a pause. Other calls run in between those points, so every step after a
// blocking call re-checks what it relies on (see Claim). A phase change assigns the new phase and
// yields it on `events()` in the same lock hold, so consumers see the phases in the order they
// were taken, none dropped; the quit notices go the same way, in their order among the phases.
//
// The roads of a session (play, pickup, warm switch, quit, emergency stop, termination kill, leave
// on handheld, reattach and drop handling) are built on the steps below in files of their own
// (SessionPlay.cpp, SessionQuit.cpp, SessionPickup.cpp, SessionLeave.cpp, SaveProtection.cpp, …);
// this header holds the shared state and the steps they use.
class SessionManager {
public:

    struct LeaveOutcome {
        enum class Kind { failed, transferred, nothingArmed };
        Kind kind = Kind::nothingArmed;
        std::string message;  // the user text of `failed`
        bool operator==(const LeaveOutcome&) const = default;
    };

    // A game that a leave on the handheld left running there, to be picked up again.
    struct HandedOff {
        Game game;
        int64_t taskID = 0;
        int64_t pid = 0;
        bool operator==(const HandedOff&) const = default;
    };

    // Everything that belongs to the armed session; clearSessionContext() resets all of it.
    struct SessionContext {
        std::optional<Game> currentGame;
        std::optional<int64_t> currentSessionID;  // the recorded session row
        std::optional<Device> currentDevice;
        std::shared_ptr<ADBClientProtocol> lastClient;
        std::optional<WallTime> sessionStartedAt;
        std::optional<GameStatus> prePlayStatus;
        std::optional<RetroArchConfig> observedConfig;
        std::optional<LaunchCommand> activeCommand;
        std::optional<int64_t> activeDisplayID;
        std::optional<LaunchRecipe> activeRecipe;
        // The launch reached the handheld's emulator (its force-stop and start): only then has a
        // quit anything there to close.
        bool emulatorTouched = false;
        bool pendingDrop = false;
        // A quit found the handheld silent and waits for its answer to go on (the stream's end is
        // then left to that quit, as during a quit).
        bool quitAwaitingAnswer = false;
        // That quit went on once the handheld answered: the stream of the connection that fell
        // silent may still report its end, late, on its own thread; that end is the silence the
        // quit waited out, not a drop of the session.
        bool silenceWaitedOut = false;
        bool backupAborted = false;
        bool didRefrontThisDrift = false;
        bool focusProbeFailed = false;
        bool focusLostPublished = false;
        int focusBlindTaps = 0;  // blind taps of the current blind spell
    };

    // The right of one operation to go on with the session it started. Taken by claimSession();
    // any later claim and every clearing of the session context make it stale.
    struct Claim {
        uint64_t generation = 0;
        bool operator==(const Claim&) const = default;
    };

    // The activity dump and a pidof of the package, read in one shell call.
    struct ActivityLook {
        std::optional<std::string> dump;  // none: the dump could not be read (then pidof was not either)
        std::optional<int64_t> pid;       // the process pidof named, when it answered one
    };
    // What preflight found for a game.
    struct Preflight {
        Game game;  // the stored record when the library has one
        Device device;
        std::shared_ptr<ADBClientProtocol> client;
        LaunchRecipe recipe;
        // The emulator's configuration as read (none for a standalone emulator or when no
        // configuration path is known), and the path it was read from.
        std::optional<RetroArchConfig> config;
        std::optional<std::string> configPath;
    };

    // Makes the manager over the host adb service, the stream driver, the library, the launch
    // adapter (also kept as the default adapter) and the backups folder. No input or output, no
    // phase published. The clock and sleeper time every wait.
    SessionManager(std::shared_ptr<ADBServing> adb, std::shared_ptr<StreamManaging> stream,
                   std::shared_ptr<SessionPersisting> store, std::shared_ptr<LaunchAdapting> adapter,
                   std::filesystem::path backupsDirectory, SessionTimings timings = {},
                   const Clock& clock = SystemClock::shared(), Sleeper& sleeper = SystemSleeper::shared());
    // Cuts every pause short and waits for the manager's own tasks.
    ~SessionManager();
    SessionManager(const SessionManager&) = delete;
    SessionManager& operator=(const SessionManager&) = delete;

    // MARK: Outgoing streams (unbounded, ordered, never finished)

    // Every phase and quit notice, in the order they were published: for a consumer that shows both.
    SessionEventStream<SessionEvent>& events() { return events_; }
    // The phases alone, and the quit notices alone, read out of the same stream: a consumer reads
    // either the whole stream or its kinds.
    SessionEventKind<SessionState, SessionEvent> states() { return SessionEventKind<SessionState, SessionEvent>(events_); }
    SessionEventKind<QuitNotice, SessionEvent> quitNotices() { return SessionEventKind<QuitNotice, SessionEvent>(events_); }

    // MARK: Readable state and settings (short, never blocking)

    SessionState state() const;
    std::optional<Game> currentGame() const;
    std::optional<int64_t> currentSessionID() const;
    // True while a session row is recorded or a handheld's client is bound.
    bool hasArmedSession() const;
    // How many `failed` phases that end a road (not a quit waiting for its handheld) have been
    // published so far: a road that threw after this grew has said its failure in its own words.
    uint64_t failuresPublished() const;
    SessionContext context() const;
    bool handoffInFlight() const;
    std::optional<HandedOff> handedOff() const;

    StreamProfile streamProfile() const;
    void setStreamProfile(StreamProfile profile);
    // Whether the session override keeps an adapter's "savestate_auto_load" line.
    bool autoLoadState() const;
    void setAutoLoadState(bool value);
    // Whether the session override hides RetroArch's load animation.
    bool hideLoadSplash() const;
    void setHideLoadSplash(bool value);
    // What keeps a stream of a game already running on the handheld from showing it here (a pickup,
    // the pause menu's resume, a reattach), asked before any of them does anything: the text that
    // refuses it, or nothing. Play's own refusal comes earlier, from whoever asks for the play.
    using StreamRefusal = std::function<std::optional<std::string>()>;
    void setStreamRefusal(StreamRefusal refusal);
    // What whoever keeps the handhelds' identities (the device link) knows of adb's ready
    // connections for one handheld: the adb serials that are this handheld, and the network
    // connections whose handheld nobody has asked yet (a plain IP:port that has just come up).
    struct ReadyConnections {
        std::vector<std::string> same;
        std::vector<std::string> unidentified;
        bool operator==(const ReadyConnections&) const = default;
    };
    // A handheld's ready connections as above; none when it cannot tell. A quit waiting for a
    // silent handheld takes another connection of the same handheld from there, and asks each
    // unidentified one which handheld it is (never going by its address: another handheld may have
    // it now); without it, the quit asks each ready connection of adb's. Called on a worker thread.
    using HandheldConnections = std::function<std::optional<ReadyConnections>(const Device&)>;
    void setHandheldConnections(HandheldConnections connections);

    // The adapter bound for the current or last session (the default one until the first binding).
    std::shared_ptr<LaunchAdapting> adapter() const;
    const std::shared_ptr<LaunchAdapting>& defaultAdapter() const { return defaultAdapter_; }
    const SessionTimings& timings() const { return timings_; }
    const std::filesystem::path& backupsDirectory() const { return backupsDirectory_; }

    // MARK: Public operations

    // Reads a handheld's emulator configuration (the bound adapter's main file, without includes)
    // and records its save settings as observations. Throws what requireReachable() throws.
    void prepareDevice(const Device& device);

    // MARK: Ending a session

    // The user's quit. With a recorded session: `exiting`; the emulator is asked to close and
    // waited for; once it is gone the last frame is kept, the stream stopped, the session recorded
    // as ended and "<name> closed" sent; then `backingUp` stays published (the session still armed,
    // so no play can start) while the settled saves are backed up; then the backup notice,
    // `finished` and `idle`. An emulator that will not close leaves the session armed in
    // `failed(...)`. A launch that recorded no session is asked to close too, and only forced (after
    // a backup of its saves) when it will not. A quit while `backingUp` asks the backup to stop
    // before its next file. Blocks until done; never throws.
    void requestQuit();
    // Force-stops the emulator at once and ends the session as `forced`; publishes `idle`. A
    // force-stop that fails, or a process still there after it, is said as a failure notice
    // (`emergencyStopFailedText`). While a post-quit backup runs (the emulator is already gone) it
    // only asks the backup to stop early.
    void emergencyStop();
    // For the application's end: waits until no post-quit backup runs; with `abort`, asks a running
    // one to stop before its next file first (what it stored is kept and recorded).
    void awaitBackups(bool abort);
    // The quit of the application's end: a quit already under way (closing the game, backing its
    // saves up) is waited for to its end, never cut short; whatever is still armed then is quit as
    // requestQuit() does. Blocks until done; never throws.
    void quitBeforeExit();
    // For a process that leaves without its exit handlers (the display went away), after the
    // stream driver's haltForExit(): the input-focus watchdog ends, a quit's wait for a silent
    // handheld ends without quitting, and the work the stream's handlers started (a drop, a
    // pause-menu action) is waited for; none starts afterwards. Nothing
    // is recorded and nothing is sent to the handheld: the session stays open for the next start to
    // recover. The manager is left unusable.
    void haltForExit();

    // MARK: Stream drop and reattach

    // A stream that ended without being asked to: with no expected session or the current one,
    // deferred to a quit or hand-off under way, quit on a server that exited with code 0, kept open
    // for a reattach (`failed` with the reattach text) while the handheld answers, otherwise ended
    // as dropped (stream stopped, session recorded, `idle`). Never throws.
    void streamDidDrop(std::optional<int64_t> expectedSessionID, const std::optional<StreamError>& error);
    void streamDidDrop() { streamDidDrop(std::nullopt, std::nullopt); }
    // Starts a new stream for the armed session after a drop, without relaunching the game:
    // `launching`, then `streaming`, or `failed(<error>)` with the session still armed. Does
    // nothing without a session, device and game or while a phase is active. Never throws.
    void reattachStream();

    static constexpr const char* streamEndedText = "The stream ended \u2014 Reattach it, or Quit the game";
    // The published failure of a quit whose emulator did not close, naming the emulator.
    static std::string didNotCloseText(const std::string& emulatorName);
    // The published failure of a quit whose handheld did not answer in time, naming the handheld:
    // the session stays armed and the quit goes on once the handheld answers.
    static std::string unansweredQuitText(const std::string& handheldName);
    // The notice of an emergency stop whose game may still run: the force-stop failed or its
    // process did not end, naming the handheld.
    static std::string emergencyStopFailedText(const std::string& handheldName);
    // The notice of a game closed whose saves could not be looked for, so none were backed up.
    static std::string savesNotLocatedText(const std::string& gameName);
    // What the game window says of a quit that waits for a launch's step on a handheld slow to answer.
    static std::string quitWaitsForLaunchText(const std::string& handheldName);
    // A leave asked while a quit waits for a silent handheld: refused at once, the quit kept.
    static std::string leaveWhileQuitWaitsText(const std::string& handheldName);
    // A leave whose handheld went while the game was being handed back: the session ends as dropped,
    // and the game, never stopped by Vantle, is looked for on the handheld.
    static std::string leaveUnreachableText(const std::string& handheldName);

    // MARK: Phases, claims and the session context (the steps every road uses)

    // Check and claim in one lock hold: refuses with SessionError::sessionAlreadyActive while a
    // session is armed or a phase is active; otherwise publishes `first` and returns the claim.
    Claim claimSession(const SessionState& first);
    // Whether no later claim or clearing has happened since `claim` was taken.
    bool isCurrent(const Claim& claim) const;
    // Publishes `to` only while the claim is current and the phase is still `from`.
    bool advance(const Claim& claim, const SessionState& from, const SessionState& to);
    // Applies `change` to the session context only while the claim is current (under the lock:
    // the change must not block).
    bool updateContext(const Claim& claim, const std::function<void(SessionContext&)>& change);
    // Assigns and yields a phase unconditionally.
    void publish(const SessionState& state);
    // Yields a quit notice.
    void publishNotice(const QuitNotice& notice);
    // Ends whatever belongs to the session: the focus watchdog stops, every context field is reset,
    // outstanding claims become stale. The phase, the bound adapter, the hand-off fields and the
    // settings stay. Publishes nothing.
    void clearSessionContext();
    // The end of a session's road: clearSessionContext() and the publication of `phases`, in order,
    // in one lock hold. A play waiting for the session to end is admitted only once the last of
    // them is the phase, so none of them can follow that launch's own phases.
    void clearSessionContextAndPublish(std::initializer_list<SessionState> phases);

    // MARK: Preflight and emulator binding

    // The checks before a launch: the game's stored record, its handheld, reachability, the ROM,
    // the recipe, the emulator package, the core and the emulator's configuration (recorded as
    // observations). Changes nothing on the handheld and no field of the manager. Throws
    // SessionError, ADBError (pathNotFound, packageNotFound, unsafeValue), LaunchError::missingCore,
    // HandheldLaunchError, and the store's and the configuration reader's errors.
    // `stop` ends the wait for the handheld's answer (it then counts as not answering).
    Preflight preflight(const Game& game, std::stop_token stop = {});
    // The reachability check of every entry that needs the handheld before it does anything (play's
    // preflight, a pickup, the device preparation): asked patiently, so that a probe a busy machine
    // left unanswered is asked again. Returns when the handheld answers; throws
    // SessionError::deviceUnreachable when adb says it is gone and SessionError::deviceNotAnswering
    // when no probe got an answer in time (or `stop` ended the wait); both name the handheld by its
    // name.
    static void requireReachable(ADBClientProtocol& client, const Device& device, std::stop_token stop = {});
    // The recipe the handheld selects for the game; with `launching`, refused when the emulator or
    // core differs from the one the game was last played with.
    // The answers preflight reads in one shell call; a question left unanswered is asked on its own.
    struct HandheldAnswers {
        std::optional<ShellPart> rom;          // stat of the ROM
        std::optional<ShellPart> packages;     // the installed packages
        std::optional<ShellPart> packagePath;  // "pm path" of the stored recipe's package
        std::optional<ShellPart> core;         // stat of the stored recipe's core
    };
    HandheldAnswers askPreflightQuestions(ADBClientProtocol& client, const Game& game, const std::string& romPath);
    static std::string packagePathCommand(const std::string& packageName);
    // `installed` answers the handheld's installed packages when they were already read (it throws
    // the listing's error); without it the client is asked.
    LaunchRecipe pickRecipe(const Game& game, ADBClientProtocol& client, bool launching,
                            const std::function<std::vector<std::string>()>& installed = {});
    // The adapter a binding for `recipe` would give: a RetroArch adapter for a recipe with a core,
    // an intent adapter otherwise; none when the default adapter is of neither kind.
    std::shared_ptr<LaunchAdapting> adapterFor(const LaunchRecipe& recipe) const;
    // Binds adapterFor(recipe) and makes the recipe the session's recipe (nothing when none).
    void bindAdapter(const LaunchRecipe& recipe);
    // One handheld file, pulled into a private temporary folder and read as a configuration; none
    // when it cannot be pulled or is not UTF-8 text. The local copy is always removed.
    std::optional<RetroArchConfig> pullConfig(ADBClientProtocol& client, const std::string& path);

    // MARK: Session configuration override and display geometry

    // The override: the bound adapter's managed settings (without savestate_auto_load while
    // autoLoadState is off), the load-animation line while hideLoadSplash is on and the adapter
    // takes a session file, the aspect lines of `aspectRatio` when given, then `#include "<path>"`;
    // each line ends with a line feed. Everything the session sets stands above the include, since
    // RetroArch keeps a key's first definition. Throws SessionError::preflightFailed for an included
    // path holding a double quote, CR, LF or NUL, which would break out of the include line.
    std::string sessionConfigText(const std::optional<std::string>& includedPath,
                                  std::optional<double> aspectRatio = std::nullopt) const;
    // Whether a path can stand inside the override's double-quoted include line.
    static bool isIncludablePath(std::string_view path);
    // Width divided by height of the system's display size; none for unknown.
    static std::optional<double> gameAspectRatio(GameSystem system);
    // The three lines that set the picture to `ratio`.
    static std::string aspectLines(double ratio);
    // The shortest decimal text that reads back as `value`, with at least one digit after the point.
    static std::string decimalText(double value);
    // Writes the text whole into a new "vantle-session-<UUID>.cfg" in the temporary folder (a
    // temporary file renamed into place) and returns its path. Throws Error when it cannot.
    std::filesystem::path sessionConfigFile(const std::string& text) const;
    // "<width>x<height>" from the output of "wm size" (an override wins); none when unreadable or
    // outside 320…4096 by 240…4096.
    static std::optional<std::string> physicalDisplaySize(std::string_view output);
    // The density from the output of "wm density" (an override wins); none outside 72…1000.
    static std::optional<int> displayDensity(std::string_view output);
    // "<width>x<height>/<density>" of the handheld's live display. Throws the shell's error, or
    // SessionError::preflightFailed when either value is unreadable.
    std::string liveDisplaySize(ADBClientProtocol& client);

    // MARK: Emulator exit (every adb failure is ignored; only the final answers count)

    // Asks the emulator to close without waiting: wake, re-front the session's display, Escape
    // through the stream (done when the emulator then no longer runs), the adapter's own quit
    // request (over the network address of quitHost), then its exit keys.
    void gracefulExit(ADBClientProtocol& client, const std::optional<Device>& device);
    // Polls the emulator every exitPollInterval until exitTimeout, pressing the last exit key once
    // more after confirmQuitAfter; once it no longer runs, answers waitForProcessDeath. A check
    // that fails counts as running.
    bool waitForExit(ADBClientProtocol& client);
    // Home key, forceStopPauseDelay, one force-stop of the package, then waitForExit.
    bool lastResortKill(ADBClientProtocol& client);
    // The graceful request, running checks every 0.5 s until `budget` has passed, then the last resort.
    bool ensureEmulatorDown(ADBClientProtocol& client, const std::optional<Device>& device, Duration budget);
    // The handheld's network address for commands from the PC: the part of the serial before ":"
    // when it has four dot-separated pieces, else the device's last host.
    static std::optional<std::string> quitHost(const Device& device);

    // MARK: Save protection and backups

    // One save file as the handheld reported it.
    struct SaveEntry {
        std::string path;
        RemoteFileStat stat;
        bool operator==(const SaveEntry&) const = default;
    };
    // What a post-quit backup did.
    struct BackupReport {
        std::optional<int64_t> firstBackupID;  // the first SaveBackup recorded
        int expected = 0;  // settled saves it was given (picture files not counted)
        int stored = 0;    // copies in place and recorded
        std::optional<std::filesystem::path> folder;
        // What this PC's disk met when it kept a copy out (a full or read-only disk, a folder that
        // may not be written): the first such trouble.
        std::optional<disk::Trouble> trouble;
        // Copies in place in `folder` that the library could not record (its file refused the write).
        int unrecorded = 0;
        bool complete() const { return expected > 0 && stored == expected; }
        // The quit notice when no copy was made: "<name> closed. Saves could not be backed up to
        // this PC.", with the reason and what to do when this PC's disk was in the way.
        std::string nothingStoredNotice(const std::string& name) const;
        // The quit notice when some copies were made: "Save backup for <name> on this PC is
        // incomplete: 1 of 2 file(s) copied. …", with the reason when the disk was in the way.
        std::string incompleteNotice(const std::string& name) const;
        // What is said of that backup later, once this PC's disk takes writes again: what was
        // missed, without the trouble that is past.
        std::string mendedNotice(const std::string& name) const;
    };
    // Where the bound adapter keeps the game's saves, with the observed configuration; none (and a
    // debug line) when that could not be worked out, which a quit says (`savesNotLocatedText`).
    std::optional<std::vector<std::string>> saveCandidates(const Game& game);
    // Polls the candidates (the given ones, else the bound adapter's for the game with the observed
    // configuration) every saveSettleInterval until two polls agree and one exists, or
    // saveSettleTimeout has passed; answers the existing ones in candidate order. Never throws.
    std::vector<SaveEntry> settledSaveFiles(ADBClientProtocol& client, const Game& game,
                                            const std::optional<std::vector<std::string>>& candidates);
    // The protective copy before a launch or pickup: every existing save file the bound adapter
    // names for the game (with `config`) is copied into a new "before-launch-<UUID>" folder of the
    // game and recorded. Reads the handheld only; never replaces a file here. Throws
    // SessionError::deviceUnreachable, SessionError::preflightRefused (the copy could not be made
    // whole: nothing may be launched; the save named by its file name on the handheld), or
    // CancellationError when `stop` is triggered. A copy that fails leaves no folder behind.
    void copyProtectedSaves(ADBClientProtocol& client, const Game& game, const RetroArchConfig* config,
                            const Device& device, std::stop_token stop = {});
    // Before a launch, after the protective copy, whether this PC can keep what the play writes: the backups folder takes a
    // copy and the library the session's rows. Throws SessionError::preflightFailed naming what is
    // in the way (in the words of a protective copy refused by the same disk) when not, so that a
    // game without a save yet is refused as one with a save is. Reads nothing of the handheld.
    void requireRoomForThePlay() const;
    // Asks a running backup to stop before its next file, and ends its wait for the handheld's
    // answer (under the lock).
    void requestBackupAbortLocked();
    // Clears that request for the backups to come (under the lock).
    void clearBackupAbortLocked();
    // The backup after a quit into a new "yyyyMMdd-HHmmss" folder of the game (a second one in the
    // same second gets "-2"): each settled save that can be copied whole is stored and recorded
    // with the session; a "backedUp" play event counts them. Stops before the next file after
    // backupTimeLimit, when the handheld stops answering or when the backup is asked to stop.
    // While it runs the folder holds a marker that recoverInterruptedCopies() finds. Never throws.
    BackupReport pullBackups(ADBClientProtocol& client, int64_t gameID, std::optional<int64_t> sessionID,
                             const std::vector<SaveEntry>& saves);
    // After a start: removes what a copy run that was killed left behind (its staging folders,
    // which hold only ".partial" files) and answers the copy folders whose run never finished, so
    // that they can be reported. The copies they hold stay.
    std::vector<std::filesystem::path> recoverInterruptedCopies();
    // The same for the backups folder `backupsDirectory`, before any manager exists (start-up).
    static std::vector<std::filesystem::path> recoverInterruptedCopies(const std::filesystem::path& backupsDirectory);

    // MARK: Last frame

    // Decides whether a captured last frame is kept; the default is meanLuminance below 4/255.
    using BlackFrameTest = std::function<bool(const std::filesystem::path& png)>;
    void setBlackFrameTest(BlackFrameTest test);
    // The stream's last frame as "LastFrames/<gameID>.png" beside the backups folder (replacing the
    // game's earlier one); none while the game is paused, when there is no frame, on any failure, and
    // for a black frame, which is judged before it is put in place: the earlier frame then stays.
    std::optional<std::filesystem::path> captureLastFrame(int64_t gameID);
    // Mean Rec. 601 luma of the picture drawn into 24 x 24 pixels (over black), from 0 to 1; none
    // when the file is no picture.
    static std::optional<double> meanLuminance(const std::filesystem::path& png);

    // MARK: Launch checks (the emulator is the bound adapter's, read at each use)

    // Force-stops the emulator and waits until it no longer runs, at most forceStopSettleTimeout.
    // Never throws.
    void forceStopAndSettle(ADBClientProtocol& client);
    // The activity dump and pidof of `package` in one shell call.
    ActivityLook lookAtActivities(ADBClientProtocol& client, const std::string& package, std::stop_token stop = {});
    // Whether the bound emulator runs, judged from the look where the adapter can (else asked of the
    // adapter). Throws when that cannot be answered.
    bool emulatorRunsIn(ADBClientProtocol& client, const ActivityLook& look);
    // Waits until the emulator runs. A check that cannot be answered counts as running (and answers
    // no look). Throws SessionError::preflightFailed "<package> did not start". Answers the look
    // that found it running.
    std::optional<ActivityLook> verifyLaunched(ADBClientProtocol& client);
    // Waits until the emulator holds the top resumed activity ("topResumedActivity", or on Android 9,
    // whose dump has no such line, the supervisor's "ResumedActivity:"); an unreadable dump passes. Throws
    // SessionError::preflightFailed "<package> launched but never became active — …". `first`, a
    // look just taken, is the first of the reads. Answers the look that showed it in front.
    std::optional<ActivityLook> verifyResumed(ADBClientProtocol& client,
                                              const std::optional<ActivityLook>& first = std::nullopt);
    // False only when the activity dump shows the emulator's records and none on `display`.
    bool verifyOnDisplay(ADBClientProtocol& client, int64_t display);
    // Waits until no process of the emulator is reported; a failing query counts as gone. False
    // when one is still there after processExitTimeout.
    bool waitForProcessDeath(ADBClientProtocol& client);

    // MARK: Running-task observation (read-only on the handheld)

    // The emulator's task (package: the given one, else the bound adapter's): none when the dump
    // cannot be read or shows no record of it; ambiguous when it shows several.
    std::optional<RunningTaskObservation> observeRunningTask(ADBClientProtocol& client,
                                                             const std::optional<std::string>& packageName);
    // The same observation from a look already taken for `package`.
    static std::optional<RunningTaskObservation> observationIn(const ActivityLook& look, const std::string& package);
    // Whether a line of the activity dump holds both "topResumedActivity=" and the package (on
    // Android 9, the "ResumedActivity:" line). False when the dump cannot be read.
    bool emulatorResumedOnPhysical(ADBClientProtocol& client, const std::string& package);

    // ===== Session continuity: pick up a game running on the handheld, warm switch, leave on the
    // ===== handheld (SessionPickup.cpp, SessionWarmSwitch.cpp, SessionLeave.cpp)

    // The only emulator package a pickup looks for on the handheld's screen.
    static constexpr const char* pickupPackage = "com.retroarch.aarch64";

    // Takes the game that RetroArch runs on the handheld (task `expectedTaskID`, process
    // `expectedPID`, as the caller's adoption check saw it) to this PC without launching it again.
    // The busy test and the reservation of the manager are one lock hold, before the first blocking
    // call: a second pickup or a play that arrives meanwhile is refused with sessionAlreadyActive.
    // Refusals before arming change nothing and publish nothing (a bound adapter aside). Then
    // `preflighting`, `launching`, the protective save copy, the running activity brought to the
    // front where it is (the native driver: the handheld's own screen, no virtual display), the
    // stream started with it as resume target, the same task and process seen again, the session
    // recorded with the rebuilt recipe, `streaming`. A failure stops the stream, wakes the handheld,
    // un-arms the manager, publishes `failed(<text>)` and throws; when the game's task is no longer
    // the one that was expected it also records the attempt as a session ended `failed`. The game
    // itself is never closed or force-stopped. Blocks until done. `cancel` halts the pickup as a quit
    // does: before it arms it gives up with nothing changed, after that at its next step.
    void pickUp(const Game& game, int64_t expectedTaskID, int64_t expectedPID, std::stop_token cancel = {});
    // Closes the game already running on the handheld (observed as for pickUp) as a quit closes a
    // streamed one, without a stream: the same checks and refusals as pickUp before anything is
    // changed, then `exiting`, the session recorded, and the quit of an armed session (asked to
    // close and waited for; its saves backed up once it has closed, `backingUp`, `finished`,
    // `idle`). A silent handheld keeps the session armed and the quit goes on when it answers; a
    // game that will not close stays armed in `failed(...)` for a Quit or Emergency Stop. A
    // failure before the quit began un-arms the manager, publishes `failed(<text>)` and throws.
    void quitOnHandheld(const Game& game, int64_t expectedTaskID, int64_t expectedPID, std::stop_token cancel = {});

    // Replaces the streaming game with another game of the same handheld on the stream's virtual
    // display `display`, without restarting the stream. `resolved` is the new game's preflight.
    // The switch takes the session in one lock hold (it must be `streaming` on that display, with a
    // recorded session and the same handheld; otherwise sessionAlreadyActive), publishes `exiting`
    // and ends the running game as a quit does: asked to close and waited for, its last frame kept,
    // its saves backed up, its session ended `graceful` with its play time and status. An emulator
    // that will not close stops the switch: the old session stays armed in `failed(...)` with the
    // quit's text. Then `launching`, the new game started on the display and verified, recorded
    // with its own status before play, `streaming`. A failure of the new launch closes what it
    // started, stops the stream, un-arms, publishes `failed(<text>)` and throws. Called by play while
    // the session still streams (the new game's preflight changes nothing). Blocks until done.
    void warmSwitch(const Preflight& resolved, int64_t display);

    // Ends the PC side of the armed session and leaves the game running on the handheld's own
    // screen, proved there by the road the stream allows: preserve (a virtual display that keeps its
    // content), relaunch (one that does not), mirror (the handheld's own screen, verified before and
    // after the stream stops) or plain (nothing to verify). A game proved there ends the session as
    // left on the handheld; one that cannot be proved ends it as failed (with its play time) and the
    // manager lets it go, so that no later quit ends the same row again. A drop of the stream noted
    // while the leave runs is recorded with the session, or handled once the leave is over when the
    // stream was kept. A window whose teardown began is handed back usable when the session went
    // meanwhile. Never throws.
    LeaveOutcome leaveOnDevice();

    // The texts of a leave.
    static constexpr const char* leaveNotSuspendedText = "Leave paused: the game could not be safely suspended. Try again.";
    static constexpr const char* leaveNotOnPCDisplayText =
        "Leave paused: Vantle could not verify the running game on its PC display. The game was not stopped.";
    static constexpr const char* leaveNotOnHandheldText =
        "Leave paused: Vantle could not verify the game on the handheld. The game was not stopped.";
    static constexpr const char* leaveTaskChangedText =
        "Leave could not verify the same game task and process on the handheld. Vantle did not relaunch or stop it.";
    static constexpr const char* leaveNotResumedText =
        "Leave could not confirm the game resumed on the handheld. It was not restarted or stopped.";
    static constexpr const char* leaveMirrorChangedText =
        "Leave could not verify the same game on the handheld. Vantle did not restart or stop it.";

private:
    class Pickup;
    // pickUp and quitOnHandheld: the reservation of the manager, then the pickup's road.
    void takeRunningGame(const Game& game, int64_t expectedTaskID, int64_t expectedPID, std::stop_token cancel,
                         bool quitting);
    class WarmSwitch;
    class Leave;

    // Installs the stream's unexpected-exit handler: through the manager's lifeline it hands the
    // error to streamDidDrop with `sessionID` (none: whatever session is current) on a thread of
    // its own (spawnVia), so a handler called after the manager went does nothing.
    void installDropHandler(std::optional<int64_t> sessionID);

    // Guarded by mutex_: a pickup holds the manager from its busy test to its end; every admission
    // (claimSession, a pickup) refuses while it is set.
    bool continuityReserved_ = false;

private:
    // A pause on the manager's sleeper; a pause cut short is not an error.
    void pause(Duration duration);
    MonotonicTime monotonicNow() const { return clock_.monotonicNow(); }
    // Assigns and yields a phase with the armed flag of this moment (mutex_ held).
    void publishLocked(const SessionState& state);
    bool armedLocked() const;  // mutex_ held
    void recordObservations(int64_t deviceID, const RetroArchConfig& config);
    // The quit of a session that has a row, and of a launch that recorded none.
    void quitRecordedSession(const SessionContext& session);
    void quitUnrecordedLaunch(const SessionContext& session, Claim claim);
    // The quit of whatever is armed (requestQuit() after the launch has stopped). With
    // `awaitedSession`, the quit that waited for that session's silent handheld, which goes on only
    // while the session still waits for it.
    void quitArmedSession(std::optional<int64_t> awaitedSession);
    // Keeps the session of a quit whose handheld did not answer armed in `awaitingAnswer(...)`, and
    // starts the wait for its answer (quitWhenAnswered).
    void awaitAnswerForQuit(const SessionContext& session);
    // Asks the handheld every unansweredQuitRetry until it answers, on its connection or another
    // (followHandheld), then quits the session `sid` again; ends when `stop` is triggered, the
    // manager goes or the session is no longer waiting.
    void quitWhenAnswered(int64_t sid, std::stop_token stop);
    // The same handheld answering on another connection (Wi-Fi after USB, or back): the waiting
    // session `sid` takes that connection and true is answered.
    bool followHandheld(int64_t sid, const ADBClientProtocol& silent, std::stop_token stop);
    // The client of the ready connection `serial` when the handheld there says it is the one whose
    // hardware serial (or USB serial) is `identity`; none when it says otherwise or cannot be asked.
    std::shared_ptr<ADBClientProtocol> clientIfHandheld(const std::string& serial, const std::string& identity,
                                                        std::stop_token stop);
    // Ends that wait: another road (a quit, a leave, a reattach) acts on the session now.
    void stopAwaitingAnswerLocked();
    // The handheld's name as the player shows it; "the handheld" without a device record.
    static std::string handheldName(const std::optional<Device>& device);
    // Records the end of a session: the row, the last frame on the game, the play events in order
    // and the play time. A row whose end the library does not take (a full disk) is said at once,
    // with the end kept to be recorded later (`unrecordedEndNotice`); other writes' failures are logged.
    void recordSessionEnd(const SessionContext& session, SessionExitKind kind,
                          const std::optional<std::filesystem::path>& lastFrame,
                          const std::vector<PlayEventKind>& events, const std::optional<std::string>& detail = {});
    // The same, for a road that says what it did first: answers the end the library did not take,
    // for the road to say after its own words.
    std::optional<UnrecordedEnd> recordSessionEndQuietly(const SessionContext& session, SessionExitKind kind,
                                                         const std::optional<std::filesystem::path>& lastFrame,
                                                         const std::vector<PlayEventKind>& events,
                                                         const std::optional<std::string>& detail = {});
public:
    // The notice of a session end the library did not take, in words that hold whatever kept it out
    // (the coordinator says the reason where it knows it).
    static QuitNotice unrecordedEndNotice(const UnrecordedEnd& end);
    static std::string unrecordedEndText(const std::string& gameName, const std::string& reason = {});
private:
    // Stops the input-focus watchdog and waits for it (without the lock).
    void cancelFocusWatchdog();
    // The session context as it is now, under the lock.
    SessionContext snapshot() const;
    std::string emulatorName() const;

    // Given at creation; never replaced.
    const std::shared_ptr<ADBServing> adb_;
    const std::shared_ptr<StreamManaging> stream_;
    const std::shared_ptr<SessionPersisting> store_;
    const std::shared_ptr<LaunchAdapting> defaultAdapter_;
    const std::filesystem::path backupsDirectory_;
    const SessionTimings timings_;
    const Clock& clock_;
    Sleeper& sleeper_;

    SessionEventStream<SessionEvent> events_;

    mutable std::mutex mutex_;  // guards every field below
    SessionState state_;
    std::shared_ptr<LaunchAdapting> adapter_;
    StreamProfile streamProfile_ = StreamProfile::p1080;
    bool autoLoadState_ = true;
    bool hideLoadSplash_ = true;
    StreamRefusal streamRefusal_;
    HandheldConnections handheldConnections_;
    SessionContext context_;
    uint64_t generation_ = 0;
    uint64_t failuresPublished_ = 0;
    std::jthread focusWatchdog_;
    bool handoffInFlight_ = false;
    std::optional<HandedOff> handedOff_;
    BlackFrameTest isBlackFrame_;
    int backupsRunning_ = 0;
    bool backupAbortRequested_ = false;  // outlives the context: a backup may run after it is cleared
    // Stopped with the request above, so that a wait of the backup (the handheld's answer whether
    // it is still there) ends with it; each file's wait takes the token in use, and a stopped one is
    // replaced when the request is cleared.
    std::stop_source backupStop_;
    std::condition_variable backupsDone_;
    std::condition_variable phaseChanged_;  // told of every phase published

    std::stop_source lifetime_;  // triggered by the destructor: cuts pauses short
    // Stops the wait of a quit for a silent handheld: triggered when another quit starts or the
    // session context is cleared.
    std::stop_source answerWait_;

    // ===== Play on PC: admission, launch, verification and recording; input focus; the player's
    // ===== surface and pause menu (SessionPlay.cpp, SessionLaunch.cpp, SessionFocus.cpp,
    // ===== SessionPauseMenu.cpp, SessionPauseMenuRoads.cpp)
public:
    // Launches a library game on its handheld and streams it here. Admission, in one lock hold with
    // the publication of `preflighting`: nothing busy goes ahead; `preflighting`, `launching`,
    // `failed(...)` and an armed `idle`/`finished` are refused with sessionAlreadyActive; while a
    // quit or backup ends the previous session (`exiting`, `backingUp`) play waits for it, up to 60 s
    // on the manager's clock; a `streaming` session on a live virtual display of the game's own
    // handheld takes the new game by a warm switch, any other `streaming` session is quit first; a
    // pickup under way refuses it. Then the launch: preflight,
    // running-emulator check, protective save copy, wake, context binding, session override,
    // `launching`, stream start, the emulator started on the stream's display (or the handheld's own
    // screen), verified, the disconnect recovery armed where the driver has it, the session recorded,
    // `streaming`. A failure publishes `failed(<text>)`, unwinds what was started and throws; it is
    // never recorded as a success. An emergency stop or quit during the launch stops it at its next
    // step and then ends what it had started; once the game is verified in front on the handheld, the
    // halted launch skips its remaining checks and records the session first, so that the quit ends
    // it as a recorded session (saves settled and backed up) and the launch never reaches
    // `streaming`. Blocks until done. `cancel` (the caller's, e.g. the
    // worker of an application that is going away) halts the launch as a quit does, at its next
    // step: before the session context is bound it leaves nothing behind and throws
    // CancellationError.
    void play(const Game& game, std::stop_token cancel = {});
    // Whether an ending road has asked the launch in flight to stop (for tests of its steps).
    bool launchHaltRequested() const;

    // The one-time focus check after a launch on a virtual display: taps the display when another
    // one holds input focus, and tells the stream driver when focus stays elsewhere. Never throws.
    void verifyDisplayFocus(ADBClientProtocol& client, int64_t display);
    // The display holding input focus, from "dumpsys input" (FocusedDisplayId, any spelling); none
    // when it cannot be read (the probe is then blind and says so once per blind spell).
    std::optional<int64_t> focusedDisplayID(ADBClientProtocol& client);
    // Replaces any running watchdog with one that checks every focusWatchdogInterval (the first
    // check at once) while the session streams.
    void startFocusWatchdog(std::shared_ptr<ADBClientProtocol> client, int64_t display);
    // One watchdog check: re-taps a drifted display, brings the game's activity to the front once
    // per drift (not while paused), tells the driver when focus is lost and back. A blind probe taps
    // the game's display at most focusBlindTapLimit times per blind spell, then stops tapping and
    // says so once. Never throws.
    void retapFocusIfDrifted(ADBClientProtocol& client, int64_t display);
    // Blind taps of one blind spell before the watchdog stops tapping the game's display.
    static constexpr int focusBlindTapLimit = 3;
    // The watchdog's pauses run on this sleeper (default: the manager's); for tests.
    void setFocusWatchdogSleeper(Sleeper& sleeper);

    // The player's session facts, pause-menu handler and slot query, installed on the driver.
    void installPlayerSurface(const Game& game, const Device& device);
    // The pause-menu handler and the slot query alone (the facts were given before).
    void installPlayerHandlers();
    // The pause-menu handler alone: a launch installs it as soon as its stream (and so the game
    // window) is up, so that no quit or leave chosen in the window while the launch goes on is lost.
    void installPauseMenuHandler();
    // Returns once no launch runs (at once when none does); it is not asked to stop.
    void awaitLaunchEnd();
    // After a reattach with a driver that recovers a game after a physical disconnect: arms the
    // driver's watcher for the game found on the handheld's own screen and then darkens the
    // handheld; without a game found or a watcher armed the screen stays on.
    void guardReattachedGame(ADBClientProtocol& client, const std::string& component);
    // What the player's window shows about the session.
    PlayerSessionInfo playerSessionInfo(const Game& game, const Device& device) const;
    // The bound emulator's name as the person knows it ("RetroArch", the recipe's name, its package).
    std::string engineName() const;
    // How the bound emulator reads its buttons from key events: RetroArch's player 1 binds of
    // `config`, as the key codes the RetroArch installed on the handheld of `client` reads them from
    // (its version asked there; the newest map when it cannot be told); none for another emulator.
    GameKeys gameKeys(const std::optional<RetroArchConfig>& config, ADBClientProtocol* client) const;
    // Carries out one pause-menu action (blocks). Slots outside 0…maxStateSlot (the slots the
    // player shows) are refused with a logged line; nothing is sent for them. A save, a load, a
    // fast-forward toggle and a screenshot are answered to the driver (reportPauseActionResult):
    // carried out when their commands went out and RetroArch answered on its command port
    // afterwards, or when it could not be asked (the commands went from this PC); failed when the
    // commands went nowhere or RetroArch did not answer. A save into an empty slot is carried out
    // once its file is on the handheld. A load of a slot whose files are all missing sends nothing
    // and is answered with reportEmptySlot.
    void handlePlayerAction(const PauseMenuAction& action);
    // One RetroArch network command for the session, only with the RetroArch adapter, a device and
    // a client: through the handheld's loopback, once. False when it went nowhere.
    bool sendNCI(const std::string& command);
    // Whether RetroArch answers a status request on its command port, asked through the handheld's
    // loopback; none when it cannot be asked (no RetroArch session, the handheld's shell unreachable).
    std::optional<bool> retroArchAnswers();
    // Which of the save-state slots 0, 1, 2 hold a state; three empty slots without the RetroArch
    // adapter, a client or a game.
    std::vector<bool> slotOccupancy();
    // The files where RetroArch may keep the state of `slot`, with what the handheld says of each;
    // none when that cannot be looked at (no RetroArch session, its state folder unknown, the
    // handheld's answer missing).
    std::optional<std::map<std::string, RemoteFileStat>> slotFiles(int slot);
    // The bytes of the first of the two files that exists, can be read whole and is not empty.
    static std::optional<std::vector<std::uint8_t>> firstPaintPoster(const std::optional<std::string>& lastFramePath,
                                                                     const std::optional<std::string>& artworkPath);
    // The save-state slots the player shows: 0, 1 and 2.
    static constexpr int stateSlotCount = 3;
    static constexpr int maxStateSlot = stateSlotCount - 1;
    // A save into an empty slot is confirmed by its file: looked for this many more times, this
    // far apart, after RetroArch answered.
    static constexpr int stateSaveLooks = 20;
    static constexpr Duration stateSaveLookInterval = std::chrono::milliseconds(100);

private:
    // Admission of a play: the claim of a launch that goes ahead (with `preflighting` published),
    // none when the streaming session took the game by a warm switch (done by then), or a refusal
    // thrown (also while a pickup holds the manager).
    std::optional<Claim> admitPlay(const Game& game);
    Claim awaitExitThenClaim();
    // The launch proper, under `claim`; unwinds and throws on failure. Its steps are Launch's.
    class Launch;
    void launch(const Game& game, Claim claim, std::stop_token halt);
    // Stops a launch in flight at its next step and waits until it has stopped (never from the
    // launch's own thread). Called by the ending roads before they act.
    void haltLaunch();
    // The pause-menu roads that hand the game to the handheld and take it back.
    void leaveFromPauseMenu();
    void resumeOnMac();
    // The refusal of the stream refusal set by the application, asked outside the lock.
    std::optional<std::string> streamRefused();
    void resetOnFrontedCore();
    void noteFocusProbeFailure(const std::string& reason);
    // Runs `work` on a new thread while the manager exists; the manager waits for such threads
    // before it goes.
    void spawnWhileAlive(std::function<void(SessionManager&)> work);

    struct Lifeline;
    // The same through a lifeline a handler holds (never the manager itself).
    static void spawnVia(const std::shared_ptr<Lifeline>& line, std::function<void(SessionManager&)> work);
    // The manager's lifeline, for handlers that must not keep it alive. Takes no lock, so work
    // that already runs through the lifeline may install handlers too.
    std::shared_ptr<Lifeline> lifeline() const { return lifeline_.line; }
    struct LifelineOwner {
        std::shared_ptr<Lifeline> line;
        explicit LifelineOwner(SessionManager* manager);
        ~LifelineOwner() { cutOff(); }
        // Waits for the work that holds the manager, then cuts it off: later work finds no manager.
        void cutOff();
    };
    bool launchRunning_ = false;       // a play is between its admission and its end
    std::stop_source launchHalt_;      // asks that play to stop at its next step
    std::condition_variable launchDone_;
    Sleeper* focusSleeper_ = nullptr;  // none: the manager's sleeper
    LifelineOwner lifeline_{this};     // last: destroyed first (the destructor cuts it off earlier)
};

}  // namespace vantle
