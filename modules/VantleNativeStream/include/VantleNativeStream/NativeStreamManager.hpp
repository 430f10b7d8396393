#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "VantleNativeStream/ControllerHub.hpp"
#include "VantleNativeStream/GameplayInputGate.hpp"
#include "VantleNativeStream/Keymap.hpp"
#include "VantleNativeStream/MenuEdge.hpp"
#include "VantleNativeStream/NativeStreamSession.hpp"
#include "VantleNativeStream/PhysicalDisconnectWatcher.hpp"
#include "VantleNativeStream/PlayerChromeLayout.hpp"
#include "VantleNativeStream/PlayerSurface.hpp"
#include "VantleNativeStream/SerialStrand.hpp"
#include "VantleNativeStream/ScrcpyWire.hpp"
#include "VantleStream/GamepadVerdicts.hpp"
#include "VantleStream/StreamManaging.hpp"
#include "VantleSupport/Clock.hpp"

namespace vantle {

class ADBClientProtocol;
class ADBServing;
class HandheldPauseButton;
class MacControllerBridge;
class Preferences;

// The native stream driver: one stream session at a time into one game window, with the player's
// keyboard and game controller forwarded to the handheld's virtual gamepad, a video-stall watchdog
// and the end of a stream reported to the session engine.
//
// Threads. The manager is an actor: its state sits behind one mutex that is never held across adb,
// a socket, a sleep or a main-thread hop; what must still hold after such a call (the session, the
// window, a start in progress) is checked again. The contract's operations block their caller and may
// run on any thread except the main thread (they wait for hops to it). Work started by the window,
// the player model, the controller and the session (keys, pause toggles, a video end, a close) runs
// on one FIFO strand of the manager, so a key's release never overtakes its press. Window work goes
// to the main thread through the surface factory's scheduler; a window that was closed meanwhile is
// never touched, and the main thread never waits for the manager.
//
// Made with create(); destroying the manager stops nothing, so its owner stops the stream first.
// The manager ends on the thread of the owner that lets go of it last: its strand, the button's
// reader and lease, the stall watchdog and the renewals are ended and waited for there, and a task
// waiting for the main thread gives up, so that none of its threads is left holding it, to end it
// later while what its owner lent it (the preferences, the controller hub, the sleepers) is gone.
class NativeStreamManager final : public StreamManaging, public std::enable_shared_from_this<NativeStreamManager> {
public:
    struct Options {
        Clock* clock = &SystemClock::shared();
        Sleeper* sleeper = &SystemSleeper::shared();
        // The stall watchdog's pause between checks, on its own sleeper so tests step it by hand.
        Sleeper* watchdogSleeper = &SystemSleeper::shared();
        Duration watchdogInterval = std::chrono::seconds(2);
        // The stream-server file; none: StreamServerFile::locate() at every check.
        std::optional<std::string> serverPath;
        // Timings of each stream session (its server path is the one above).
        NativeStreamSession::Options sessionOptions;
        // The game controllers of this PC; none: no controller bridge.
        ControllerHub* controllerHub = nullptr;
        // The physical-disconnect watcher's timings (its renewal period, status reads).
        PhysicalDisconnectWatcher::Options physicalRecovery;
        // How long stop waits for a virtual display to go before it takes the pause cover off, and
        // the pause between its looks (on `clock` and `sleeper`).
        Duration coverWithdrawLimit = std::chrono::seconds(3);
        Duration coverWithdrawPoll = std::chrono::milliseconds(100);
        // The pause-button registration's pause between renewals, on its own sleeper.
        Sleeper* pauseLeaseSleeper = &SystemSleeper::shared();
        Duration pauseLeaseInterval = std::chrono::seconds(2);
        // What each handheld did with the virtual gamepad, kept where the program keeps what it
        // knows of its handhelds; none: this driver keeps its own.
        std::shared_ptr<GamepadVerdicts> gamepadVerdicts;
    };

    static std::shared_ptr<NativeStreamManager> create(std::shared_ptr<ADBServing> adb, Preferences& preferences,
                                                       std::shared_ptr<PlayerSurfaceFactory> surfaces);
    static std::shared_ptr<NativeStreamManager> create(std::shared_ptr<ADBServing> adb, Preferences& preferences,
                                                       std::shared_ptr<PlayerSurfaceFactory> surfaces, Options options);
    ~NativeStreamManager() override;
    NativeStreamManager(const NativeStreamManager&) = delete;
    NativeStreamManager& operator=(const NativeStreamManager&) = delete;

    using StreamManaging::start;

    std::string verifyInstallation() override;
    std::optional<std::int64_t> start(const std::string& serial, StreamProfile profile, InputMode mode,
                                      const std::optional<std::string>& windowTitle,
                                      const std::optional<std::string>& displaySize,
                                      const std::optional<std::string>& resumeComponent,
                                      const std::optional<IntentExtras>& resumeExtras, bool turnScreenOff,
                                      std::stop_token halt) override;
    // A stream without input, pause actions or screen-off.
    void startPassiveMirror(const std::string& serial, StreamProfile profile, const std::string& windowTitle);
    void stop() override;
    // In this order: the game's input is closed and the handlers that reach the session engine are
    // dropped; the strand runs what is queued (a wait for the main thread gives up) and ends; the
    // handheld pause button's reader and lease, the stall watchdog and the disconnect watcher's
    // renewals end (the handheld's watcher keeps to its lease); the stream's sockets close and
    // their readers, the decoder and the sound end; the picture's converter ends. The window stays
    // as it is, for the process's end.
    void haltForExit() override;
    void closePlayerWindow() override;
    void setWindowTitle(const std::string& title) override;
    void setResumeTarget(const std::optional<std::string>& component,
                         const std::optional<IntentExtras>& extras) override;
    bool isGamePaused() override;
    void setUnexpectedExitHandler(UnexpectedExitHandler handler) override;
    std::optional<std::vector<std::uint8_t>> lastFramePNG() override;
    bool isRunning() override;
    bool preservesContentOnTeardown() override;
    void togglePauseMenu() override;
    // Requests the pause state and returns once the window and the handheld have followed: a pause
    // freezes the picture on the last frame, releases the game's input, shows the pause sheet and
    // starts the companion's pause activity over the emulator; a resume closes it, waits for the
    // emulator's input focus (relaunching it once when its process still runs) and for two fresh
    // frames, and falls back to paused with a toast when the game does not come back. Requests run
    // as transitions one after another in request order; an equal request waits for the latest.
    void setGamePaused(bool paused) override;
    void setGameAspectRatio(std::optional<double> ratio) override;
    void darkenHandheldScreen() override;
    void setPauseMenuHandler(PauseMenuHandler handler) override;
    void setSessionInfo(const PlayerSessionInfo& info) override;
    void setSlotQueryHandler(SlotQueryHandler handler) override;
    void beginPlayerTeardown() override;
    void presentEndState(const PlayerEndState& state) override;
    void restorePauseOverlay() override;
    void holdEnding(const std::string& line) override;
    void setDisplayFocusLost(bool lost) override;
    void setFirstPaintPoster(const std::optional<std::vector<std::uint8_t>>& png) override;
    void setHandheldName(const std::string& name) override;
    void setGameKeys(const std::optional<GameKeys>& keys) override;
    // Hands the answer to the game window's model on the main thread: its toast, the slot mark,
    // the last saved slot and the fast-forward flag. Nothing without a window.
    void reportPauseActionResult(const PauseMenuAction& action, bool succeeded) override;
    void reportEmptySlot(const PauseMenuAction& action) override;

    // --- The handheld-side guards of a stream (physical-disconnect watcher, pause cover) ---
    // This driver recovers a game after a physical disconnect: always true.
    bool supportsPhysicalDisconnectRecovery() override;
    // Arms the watcher for a live, non-passive stream on the handheld's own screen; throws
    // StreamError::serverStartFailed (refused, or the watcher did not start), the adb client's error,
    // or CancellationError when the stream stopped meanwhile. Every 2 s the lease is renewed and, when
    // the handheld's home screen has taken the game's place while its process still runs, the game is
    // brought back to the front and paused.
    void armPhysicalDisconnectRecovery(const std::string& component, std::int64_t taskID, std::int64_t pid) override;
    // Whether the pause cover lies over the emulator: the pause side's only record of it (it calls
    // this once the cover is placed or taken down), which also marks the armed disconnect watcher's
    // cover file. Stop takes a cover still up off ("CLOSE_PAUSE" once the stream's virtual display is
    // gone, then display 0 gets the focus).
    void notePauseCover(bool up);
    // The armed watcher's id; none when none is armed (diagnostics, tests).
    std::optional<std::string> physicalRecoveryID() const;

    // --- Pause cover, handheld pause button, graceful exit and core commands -------------------
    // (NativeStreamManagerPause.cpp, NativeStreamManagerPauseButton.cpp, NativeStreamManagerExit.cpp)
    bool prepareForHandheldReturn() override;
    void prepareForGracefulExit() override;
    bool sendEscapeForGracefulExit() override;
    bool frontCoreForCommand() override;
    void recapturePausedFrame() override;
    // Whether the companion's pause activity is up over the emulator by this manager's doing.
    bool ownsPauseCover() const;
    // The pause-button reader's adb process id, while a reader exists (diagnostics and tests).
    std::optional<std::int64_t> handheldPauseReaderPID() const;
    static constexpr const char* resumeFailedToast = "Couldn't resume the game. Try Resume again.";
    static constexpr const char* coreNoDisplayToast = "Couldn't reset — the core had no display";
    static constexpr const char* coreRestartedToast = "Core restarted";
    // Logged when the companion's pause activity could not be started (no companion, a refused
    // start): the pause then holds on this PC only.
    static constexpr const char* coverSkippedLine = "pause cover not placed on the handheld; the game is paused on this PC only";

    UnexpectedExitHandler onUnexpectedExit() const;
    // Frames decoded since the manager was made (any thread, never waits).
    std::int64_t decodedFrameCount() const { return decodedFrames_->load(); }

    // Video packets received by the current stream; 0 without one (diagnostics).
    std::int64_t videoPacketCount() const;
    // Whether the current stream's sound plays on this PC (diagnostics).
    bool soundPlaying() const;

    // Input as the window and the controller hand it in; each is queued on the manager's strand.
    void handleKey(std::uint16_t macKeyCode, bool down);
    void handleControllerReport(const ScrcpyWire::GamepadReport& report);

    // Runs `task` on the strand after everything queued before it; for tests and benchmarks that
    // need to know the strand has caught up.
    void onStrand(std::function<void()> task);

    // The content size in points of a window for a virtual display of that size ("WxH[/density]").
    static PlayerChromeLayout::Size windowSize(const std::optional<std::string>& displaySize);
    // The window size of a start: gameAspectRatio × 720 by 720 when the ratio is a positive finite
    // number, else windowSize(displaySize).
    static PlayerChromeLayout::Size startWindowSize(std::optional<double> aspectRatio,
                                                    const std::optional<std::string>& displaySize);
    // The section of one display in a "dumpsys window displays" text.
    static std::optional<std::string> displaySection(const std::string& dump, std::int64_t displayID);
    // Pause-sheet navigation of a Mac key code: arrows, Return, Space and keypad Enter.
    static std::optional<MenuEdge> menuEdge(std::uint16_t macKeyCode);
    // The keys a stream sends as a game's buttons: none when the game reads no button from them
    // (Android's gamepad key codes then go).
    static std::optional<GameKeys> sentGameKeys(const std::optional<GameKeys>& keys);

    // Log lines of the stall watchdog.
    static constexpr const char* stallRebuildLine =
        "[stream] video stalled (packets flowing, no frames) — rebuilding decoder session";
    static constexpr const char* stallEndLine = "[stream] video stall persisted after decoder rebuild — treating as stream end";
    static constexpr const char* decoderRebuildLine = "[dec] rebuilding session";
    static constexpr const char* closeActionPreference = "vantle.gameWindowCloseAction";
    // What the game window says at once when a leave or a quit is asked while its game is still
    // being launched: "Leaving the game on <handheld>…", "Quitting the game on <handheld>…".
    static std::string leavingLine(const std::string& handheld);
    static std::string quittingLine(const std::string& handheld);

    struct Window;
    struct Watchdog;

private:
    NativeStreamManager(std::shared_ptr<ADBServing> adb, Preferences& preferences,
                        std::shared_ptr<PlayerSurfaceFactory> surfaces, Options options);

    std::optional<std::int64_t> startInternal(const std::string& serial, StreamProfile profile,
                                              const std::optional<std::string>& windowTitle,
                                              const std::optional<std::string>& displaySize,
                                              const std::optional<std::string>& resumeComponent, bool passive,
                                              bool turnScreenOff, std::stop_token halt);
    // The steps of a start, in their order (NativeStreamManagerStart.cpp).
    struct StartTurn;
    struct StreamStart;
    struct WindowLook;
    enum class WindowOutcome;
    void takeStartFacts(StreamStart& start, const std::optional<std::string>& resumeComponent);
    void makeSession(StreamStart& start);
    void showWindowWhileServerStarts(StreamStart& start);
    void startServer(StreamStart& start);
    void goLive(StreamStart& start);
    void startStallWatchdog(StreamStart& start);
    void startControllerBridge(StreamStart& start);
    void noteStreamDisplay(StreamStart& start);
    void sayHowInputReaches(StreamStart& start);
    void focusStreamDisplay(StreamStart& start);
    // The window's task (on a thread of its own): made on the main thread, taken as the stream's
    // window, given its handlers and shown.
    WindowOutcome openWindow(const std::shared_ptr<Window>& window, const std::shared_ptr<NativeStreamSession>& session,
                             const WindowLook& look, std::stop_token halt);
    NativeStreamSession::StartParameters startParameters(StreamStart& start);
    // A failed start lets go of its session (stopped with `stopSession`) and window.
    void failStart(StreamStart& start, bool stopSession);
    std::string serverPath() const;
    // The stream's handlers, and the window's, set on the main thread (a halt gives up waiting for it).
    void installStreamHandlers(const std::shared_ptr<Window>& window, const std::shared_ptr<NativeStreamSession>& session);
    void installWindowHandlers(const std::shared_ptr<Window>& window, const std::shared_ptr<NativeStreamSession>& session,
                               std::stop_token halt);

    // Runs on the main thread and waits for it; false when the main thread dropped the task, and
    // when `halt` was triggered, or the owners let go of the manager, before the main thread took
    // it up (it then never runs). A failure of the task reaches the caller.
    bool onMain(std::function<void()> task, std::stop_token halt = {});
    // The owners' last release (see create): ends and waits for the manager's threads, then lets
    // go of `self`, the manager's one remaining owner, so that it ends on this thread.
    void retire(std::shared_ptr<NativeStreamManager> self);
    // Queued on the main thread, not waited for.
    void postMain(std::function<void()> task);
    void post(std::function<void(NativeStreamManager&)> task);
    void closeWindowOnMain(std::shared_ptr<Window> window);

    // Input (strand work; each takes the lock itself).
    void applyKey(Keymap::Action action, bool down, const std::shared_ptr<NativeStreamSession>& session);
    void forwardController(const ScrcpyWire::GamepadReport& report, const std::shared_ptr<NativeStreamSession>& session);
    void routeKey(std::uint16_t macKeyCode, bool down, const std::weak_ptr<NativeStreamSession>& session,
                  const std::weak_ptr<Window>& window);
    void routePauseAction(PauseMenuAction action);

    // --- Requests of the window while its game is being launched (NativeStreamLaunchRequests.cpp).
    // Until the session's facts arrive (setSessionInfo: the game is in front) a close, a pause, a
    // leave or a quit of the window is held, the newest only, and the window shows at once that it
    // was taken; nothing queues on the strand behind a launch. A quit goes to the session at once
    // (it stops the launch at its next step); a pause or a leave is carried out once the game is in
    // front. A resume takes back a held pause. Strand work; false when no launch goes on (the
    // request then takes its usual way).
    enum class LaunchRequest { pause, resume, leave, quit };
    bool holdDuringLaunch(LaunchRequest request);
    // The game is in front: the held request is carried out before this returns (a pause is
    // applied, a leave handed to the session). Called by setSessionInfo, never on the strand.
    void settleLaunch();
    // Hands a pause-menu action to the session's handler, or holds it until there is one.
    void handToSession(const PauseMenuAction& action);
    // Called with the lock held: forgets every held input and returns what must be written to
    // tell the handheld (sent by flushRelease without the lock).
    struct Release {
        std::shared_ptr<NativeStreamSession> session;
        std::vector<std::int32_t> keyUps;
    };
    Release takeGameplayRelease();
    static void sendRelease(const Release& release);
    void releaseGameplayInput();

    // The end of a stream.
    void videoEnded(const std::shared_ptr<NativeStreamSession>& session);
    // The same, once what the server ended of is known.
    void videoEndedNow(const std::shared_ptr<NativeStreamSession>& session);
    void userClosed(const std::shared_ptr<NativeStreamSession>& session);
    void watchForVideoStall(std::stop_token stop, std::weak_ptr<NativeStreamSession> session,
                            std::shared_ptr<FramePresenter> presenter, std::weak_ptr<Window> window);
    std::shared_ptr<Watchdog> takeWatchdog();
    static void endWatchdog(const std::shared_ptr<Watchdog>& watchdog);
    void reportExit(const StreamError& error);
    void stopBridgeOnMain(std::shared_ptr<MacControllerBridge> bridge);

    // The handheld-side guards (their own source file). Each takes the lock itself.
    void checkPhysicalRecovery(const std::string& id);
    void withdrawPhysicalRecovery();
    void endPhysicalRenewals();
    void takePauseCoverOff(const std::string& serial, std::optional<std::int64_t> display);
    // The stream's size as the server reports it: the window takes its shape as the layout allows.
    void applyStreamSize(int width, int height, const std::weak_ptr<Window>& window);

    // --- Pause cover, handheld pause button, graceful exit and core commands -------------------
    struct PauseTransition;
    struct PauseLease;
    // The package of the emulator: the first non-empty piece of `resumeComponent` before "/".
    static std::string emulatorPackage(const std::string& resumeComponent);
    void applyPaused(bool paused, const std::shared_ptr<PauseTransition>& transition);
    void setEmulatorCovered(bool covered);
    bool waitForEmulatorFocus(Duration timeout, const std::optional<std::string>& package);
    // Reads "dumpsys window displays" every `poll` until `holds` accepts a dump or `timeout` has
    // passed on the manager's clock (then false). A read that fails counts as not holding.
    bool pollWindowDisplays(ADBClientProtocol& client, Duration timeout, Duration poll,
                            const std::function<bool(const std::string& dump)>& holds);
    void waitForPauseTransition();
    // Sleeps on the manager's sleeper; a sleep cut short is ignored.
    void pause(Duration duration);
    void freezeOnLastFrame(const std::shared_ptr<Window>& window);
    void startHandheldPauseButton(const std::string& serial);
    bool renewHandheldPauseButton(const std::string& token);
    void handheldPausePressed(const std::string& token, const std::string& command);
    // Ends the reader and the lease; sends the release unless `waitForRelease` is false, when it
    // goes out on a thread of its own (pauseRelease_), which the next such release and the
    // manager's end wait for.
    void stopHandheldPauseButton(bool waitForRelease);
    void joinPauseRelease();
    // Ends the button's lease and reader and waits for them, sending nothing (the manager's end).
    void endPauseButtonThreads();

    // Constant.
    const std::shared_ptr<ADBServing> adb_;
    Preferences& preferences_;
    const std::shared_ptr<PlayerSurfaceFactory> surfaces_;
    const Options options_;
    const std::shared_ptr<SerialStrand> strand_;
    std::stop_source lifetime_;  // triggered when the owners let go: waits for the main thread give up
    const std::shared_ptr<std::atomic<std::int64_t>> decodedFrames_ = std::make_shared<std::atomic<std::int64_t>>(0);

    mutable std::mutex exitMutex_;
    UnexpectedExitHandler exitHandler_;

    // The actor's state.
    mutable std::mutex mutex_;
    std::condition_variable startFinished_;
    std::shared_ptr<NativeStreamSession> session_;
    std::shared_ptr<Window> window_;
    bool streamLive_ = false;
    bool menuOpen_ = false;
    std::atomic<bool> menuOpenView_{false};  // menuOpen_ for the main thread's key routing
    std::optional<double> gameAspectRatio_;
    bool frozen_ = false;
    bool locksWindowAspect_ = false;
    bool displayOff_ = false;
    bool passiveMirror_ = false;
    std::atomic<bool> passiveView_{false};
    bool startInProgress_ = false;
    // The stream's end met while its start had not yet recorded the stream as live: told once it has.
    std::shared_ptr<NativeStreamSession> deferredVideoEnd_;
    // False from a start of a session's stream until its facts arrive; the request held meanwhile.
    bool launchSettled_ = true;
    std::optional<LaunchRequest> launchRequest_;
    std::string handheldName_ = "the handheld";
    std::optional<GameKeys> gameKeys_;  // for the next start
    PauseMenuHandler pauseMenuHandler_;
    // Actions chosen in the game window of this stream before the session engine's handler was
    // set (the window is up while the stream starts): handed to the handler once it is set; a
    // stop that clears the handler forgets them.
    std::vector<PauseMenuAction> heldPauseActions_;
    SlotQueryHandler slotQuery_;
    std::optional<std::string> serial_;
    std::optional<std::string> resumeComponent_;
    std::optional<std::int64_t> emulatorDisplay_;
    std::shared_ptr<Watchdog> stallWatchdog_;
    std::set<Keymap::Action> heldKeys_;
    std::set<std::int32_t> heldNavigationKeys_;
    GameplayInputGate gameplayInput_;
    ScrcpyWire::GamepadReport controllerReport_;
    std::shared_ptr<MacControllerBridge> controllerBridge_;  // made, started, stopped and dropped on the main thread
    std::optional<std::vector<std::uint8_t>> pendingPoster_;
    bool displayFocusLost_ = false;
    bool keepWindowForEndState_ = false;
    bool acceptedVirtualStreamSize_ = false;

    // The handheld-side guards of the stream.
    std::shared_ptr<PhysicalDisconnectWatcher> physicalRecovery_;
    std::shared_ptr<ADBClientProtocol> physicalRecoveryClient_;  // the guarded handheld's
    std::optional<std::string> physicalRecoveryID_;
    std::optional<std::string> physicalHomePackage_;
    std::optional<std::int64_t> physicalGamePID_;
    bool ownsPauseCover_ = false;

    // Pause cover, handheld pause button.
    std::shared_ptr<PauseTransition> pauseTransition_;
    std::shared_ptr<HandheldPauseButton> handheldPauseButton_;
    std::optional<std::string> handheldPauseToken_;
    std::shared_ptr<PauseLease> handheldPauseLease_;
    std::thread pauseRelease_;  // the last release sent without waiting
};

}  // namespace vantle
