#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "VantleNativeStream/AudioPlayer.hpp"
#include "VantleModels/GameKeys.hpp"
#include "VantleNativeStream/H264Decoder.hpp"
#include "VantleNativeStream/InputSink.hpp"
#include "VantleNativeStream/ScrcpyWire.hpp"
#include "VantleNativeStream/StreamEvent.hpp"
#include "VantleNativeStream/TcpConnection.hpp"
#include "VantleStream/StreamError.hpp"
#include "VantleSupport/Clock.hpp"

namespace vantle {

class ADBClientProtocol;
class Preferences;

// One stream-server session on one handheld: pushes and launches the server, connects the video,
// audio and control sockets through an adb forward, feeds video to its decoder and audio to its
// player, writes control messages, and ends it all with stop().
//
// Threads. start() and stop() block their caller. They may run at the same time on different
// threads: stop() cancels a start in progress, and whatever that start made after stop() looked
// (a forward, the server, a socket) is undone by the start itself before it throws
// CancellationError, so nothing is left behind whichever way they interleave. The control
// operations may be called from any thread; one mutex orders their writes. Each socket has its own
// reader thread; video packets go from it straight to the decoder and audio packets to the player,
// and `onEvent`/`onVideoEnd` are called on those threads. The readers hold the session alive until
// their socket ends; stop() ends them and waits for them (except the thread it is called on).
//
// Made with create(); a session serves one stream. start() may be called again (an earlier start
// not yet stopped is stopped first), but stop() silences the audio player for good, so a new stream
// wants a new session.
class NativeStreamSession : public std::enable_shared_from_this<NativeStreamSession> {
public:
    using Milliseconds = std::chrono::milliseconds;

    // How long each step of a start may take or waits. A real server is a Java program that takes
    // from half a second to several seconds to listen: the connection is tried for about 10 s, as
    // the scrcpy client does, and given up at once when the server's launch command ends first.
    struct Timings {
        Milliseconds launchSettle{100};       // after the server's launch, before the first connect
        Milliseconds connectTimeout{800};     // one connection attempt becoming ready
        Milliseconds firstBytesTimeout{1500}; // the video socket's first bytes
        Milliseconds livenessWait{300};       // audio and control sockets must not fail within this
        Milliseconds retryPause{100};         // after a failed connection attempt
        int connectAttempts = 100;
        // On a handheld not yet known to take the virtual gamepad: how long the server must live on
        // after the first video picture (or the wait for it) to count as having taken it. A server
        // slow to its first picture is given half that time instead, up to gamepadGraceLimit.
        Milliseconds gamepadGrace{400};
        Milliseconds gamepadGraceLimit{2000};
        // How long the server's controller may wait before it reads its first message: on the
        // handheld's own screen found off (it turns it on first), and on a new display (Android 15
        // waits for the display). Added to the grace.
        Milliseconds screenOnControllerPause{500};
        Milliseconds newDisplayControllerPause{1000};
        Milliseconds firstPictureWait{5000};
        // From a server's closed stream to its launch command's end. The server writes its error
        // lines to standard error, unbuffered, before it shuts its sockets down (scrcpy v4.1
        // Ln.java:19-20, 90-98; Controller.java:282-289; Server.java:56-64, 178), then joins its
        // threads and exits (Server.java:180-193, 223); its own client gives it 1 s from then to end
        // before it kills it (app/src/server.c:1148-1162, WATCHDOG_DELAY), as this wait does.
        Milliseconds serverEndWait{1000};
        Milliseconds discoveryPause{200};     // between virtual-display discovery attempts
        int discoveryAttempts = 10;
        Milliseconds stopDisplaySettle{250};  // after switching the screen back on in stop()
        double shellLimitSeconds = 8;         // every shell command of the session
        double serverLimitSeconds = 3600;     // the server's launch command
    };

    // The steps of a start, reported to `Options::onStep` as each one has finished.
    enum class StartStep { staleServers, displaySnapshot, push, forward, launch, settle, video, audio, control, discovery,
                           gamepadRefused };

    // How the server's launch command ended: its exit status and what it printed on both streams,
    // standard output first (its own words when it refused to run or ended on its own; a real
    // server's errors go to standard error whatever its status).
    struct LaunchEnd {
        int status = 0;
        std::string output;
    };

    struct Options {
        Clock* clock = &SystemClock::shared();
        Sleeper* sleeper = &SystemSleeper::shared();
        Timings timings;
        // The server file to push; none: StreamServerFile::locate() at every start.
        std::optional<std::string> serverPath;
        // Where the expected SHA-256 of the server file may be set; none: no digest is demanded.
        // A server file's version, once a handheld's server named it, is kept there too.
        Preferences* preferences = nullptr;
        // Called on the starting thread after each step; for diagnostics and tests.
        std::function<void(StartStep)> onStep;
        // Called with what the handheld did with the virtual gamepad as this session finds out
        // (true: refused, false: taken), on the starting thread or on the thread that watches the
        // server's launch command: a refusal can come after the start judged the gamepad taken.
        std::function<void(bool refused)> onGamepadVerdict;
    };

    struct StartParameters {
        int maxSize = 1920;
        int bitRate = 16'000'000;
        int maxFPS = 60;
        std::optional<std::string> newDisplaySize;
        std::string logLevel = "warn";
        bool preserveContentOnTeardown = false;
        bool replaceExistingServer = true;
        // How the running game reads its buttons from key events, for a handheld that refuses the
        // virtual gamepad; none: Android's gamepad key codes.
        std::optional<GameKeys> gameKeys;
        // What is known of this handheld and the virtual gamepad: true refused (the stream is made
        // without it), false taken, none not known yet (the start offers it and judges).
        std::optional<bool> gamepadRefused;
        // When set, called once the server runs and before the sockets are connected: whatever must
        // take the stream's first bytes is ready when it returns. Its error fails the start.
        std::function<void(std::stop_token stop)> beforeConnecting;
    };

    static std::shared_ptr<NativeStreamSession> create(std::shared_ptr<ADBClientProtocol> client, bool audio);
    static std::shared_ptr<NativeStreamSession> create(std::shared_ptr<ADBClientProtocol> client, bool audio,
                                                       Options options);
    ~NativeStreamSession();
    NativeStreamSession(const NativeStreamSession&) = delete;
    NativeStreamSession& operator=(const NativeStreamSession&) = delete;

    // The server's handheld path and version.
    static constexpr const char* serverVersion = "4.1";

    // Starts the server and connects the sockets. When the server's launch command ends before the
    // sockets are connected, the start ends at once with what the server said: a server file of
    // another version gives StreamError::versionMismatch, anything else serverStartFailed with the
    // server's own error line. On a handheld that refuses the virtual gamepad (its server dies on
    // the gamepad's creation) the stream is started once more without it, and the refusal is told
    // to `Options::onGamepadVerdict`.
    // Throws StreamError::serverStartFailed ("forbidden
    // shell", "scrcpy server already running", a refused server file), StreamError::serverSilent
    // (the server never answered on its socket), the adb client's error (ps, push, forward), SocketError, or CancellationError
    // when stop() came first or `halt` was triggered (which, unlike stop(), ends nothing itself: the
    // start gives up at its next step or wait). A failed start leaves what it made for stop().
    void start(const StartParameters& parameters, std::stop_token halt = {});

    // Ends the stream: screen back on when `displayWasOff` (and a short wait), virtual devices
    // destroyed, audio stopped, sockets closed and their readers ended, the server's launch command
    // cancelled, the forward removed and this session's server ended on the handheld. Never fails.
    void stop(bool displayWasOff);
    // Ends this side of the stream for a process that is leaving: a start in progress gives up,
    // the sockets close and their readers (the decoder's thread among them) end, the server's
    // launch command is cancelled, the forward removed and the sound's thread ended, all waited
    // for. Nothing is sent to the handheld (its server ends when its sockets close, as it would with
    // the process gone). Never fails.
    void halt();

    // Control messages. Each is written whole to the control socket in call order and not waited
    // for; without a control socket (or after it failed) a message is dropped silently. Text is cut
    // to 300 bytes and HID names to 254 bytes, both on a UTF-8 character boundary. The gamepad and
    // keyboard go through the input sink the start chose: the virtual devices, or, on a handheld that
    // refused the gamepad, key events (the keyboard's reports then go nowhere).
    void send(const ScrcpyWire::ControlMessage& message);
    void sendKey(std::int32_t keycode);
    void sendKey(std::int32_t keycode, ScrcpyWire::ControlMessage::Action action);
    void setDisplayPower(bool on);
    void ensureGamepad();
    void sendGamepad(const ScrcpyWire::GamepadReport& report);
    void ensureKeyboard();
    void sendKeyboard(const ScrcpyWire::KeyboardReport& report);
    // Where the pad goes: the virtual gamepad until a start found the handheld refusing it.
    InputSink::Kind inputSinkKind() const;
    // Another game on this stream (its display kept) reads its own keys: key events go as them from
    // now on, the keys held under the earlier ones let go first. The virtual gamepad stays as it is.
    void switchGameKeys(const std::optional<GameKeys>& keys);

    // The handlers; set before or after start, called on reader threads.
    void setOnEvent(std::function<void(const StreamEvent&)> handler);
    void setOnVideoEnd(std::function<void()> handler);

    H264Decoder& decoder() { return *decoder_; }
    AudioPlayer& audio() { return *audio_; }
    const AudioPlayer& audio() const { return *audio_; }

    std::int64_t packetCount() const { return packetCount_.load(); }
    std::int64_t audioPacketCount() const { return audioPacketCount_.load(); }
    std::pair<int, int> videoSize() const;
    // Seconds from the beginning of start() to the first video key-frame packet.
    std::optional<double> launchToFirstFrame() const;
    bool videoEnded() const { return videoEnded_.load(); }
    // Why the video socket ended, when bytes on it broke the stream format; none for a plain end.
    std::optional<std::string> videoEndError() const;
    bool contentPreservationLatched() const;
    std::optional<std::int64_t> displayID() const;
    std::uint32_t scid() const;
    int localPort() const;
    bool hasControlConnection() const;
    // False once the handheld refused the virtual gamepad: it takes no virtual input device (the
    // keyboard neither, which would end its server too), and input goes as injected key events.
    bool gamepadAvailable() const { return !gamepadRefused_.load(); }
    // How the server's launch command ended, once it has.
    std::optional<LaunchEnd> launchEnded() const;
    // The same for a stream that closed: its server's last words come only with its launch
    // command's end, which is waited for up to Timings::serverEndWait (or until stop()).
    std::optional<LaunchEnd> awaitLaunchEnd();
    // The server's refusal in its own words: its error line, without the "[server] ERROR: " prefix
    // (none when it printed none).
    static std::optional<std::string> serverErrorLine(const std::string& output);
    // Whether the output is the server's controller failing to open the handheld's UHID device.
    static bool isGamepadRefusal(const std::string& output);
    const std::shared_ptr<ADBClientProtocol>& client() const { return client_; }

    // The ids of shell-owned virtual displays named in a "dumpsys display" text, in line order.
    static std::vector<std::int64_t> parseVirtualDisplayIDs(const std::string& dump);
    // The longest prefix of `text` of at most `maxBytes` bytes that ends on a UTF-8 character
    // boundary (a malformed byte counts as one character).
    static std::string utf8Prefix(const std::string& text, std::size_t maxBytes);

    // Scids this program launched on a handheld whose server was not yet seen ended. The stale
    // server check at start ends exactly these (and never a server someone else started).
    static std::vector<std::uint32_t> unreapedServers(const std::string& serial);

private:
    NativeStreamSession(std::shared_ptr<ADBClientProtocol> client, bool audio, Options options);

    struct StartScope;
    struct LaunchWatch;
    struct HeldVideoEnd;
    // One try of start(); false when the server died on the gamepad's creation and the stream was
    // ended to be made again without it.
    bool startOnce(const StartParameters& parameters, std::stop_token halt, bool again = false);
    // The steps of a try, in their order (each reported to Options::onStep as its StartStep).
    // A fresh stop source, taking the caller's halt, and a fresh session id.
    void beginTry(StartScope& scope, std::stop_token halt, bool again);
    void endStaleServers(const StartParameters& parameters, StartScope& scope);
    // The virtual displays that exist before the launch, when the stream makes one.
    void snapshotDisplays(const StartParameters& parameters, StartScope& scope);
    void pushServer(StartScope& scope);
    void forwardPort(StartScope& scope);
    void latchContentPreservation(const StartParameters& parameters, StartScope& scope);
    void launchServer(const StartParameters& parameters, StartScope& scope);
    void settle(const StartParameters& parameters, StartScope& scope);
    // (connectSockets below.) On a handheld not yet known to take the gamepad: false when the
    // server died of it.
    bool judgeGamepad(const StartParameters& parameters, StartScope& scope, HeldVideoEnd& held);
    void discoverDisplay(const StartParameters& parameters, StartScope& scope);
    // Whether the server's launch command has ended of a refused gamepad.
    static bool refusedGamepad(const StartScope& scope);
    bool dropRefusedTry(HeldVideoEnd& held);
    // Waits for the server to live on past the gamepad's creation; false when it died of it.
    bool serverTookGamepad(StartScope& scope, bool newDisplay);
    void noteGamepadVerdict(bool refused);
    // The start's error for a launch command that ended.
    static StreamError launchRefusal(const LaunchEnd& end, const std::string& serverPath, const std::string& serverDigest,
                                     Preferences* preferences);
    // Ends the sockets, their readers, the launch command, the forward and, with `onHandheld`, the
    // server (stop's steps 5 to 9), without ending the sound or a start in progress.
    void release(bool onHandheld = true);
    std::string boundedShell(const std::string& command, std::stop_token stop);
    void connectSockets(int port, StartScope& scope);
    // The audio and control sockets, connected one right after the other, each then watched for
    // the liveness wait at the same time; a pair of which either fails is given up and made again.
    std::pair<std::shared_ptr<TcpConnection>, std::shared_ptr<TcpConnection>> connectAudioAndControl(int port,
                                                                                                    std::stop_token stop);
    std::shared_ptr<TcpConnection> connectVerified(int port, bool verifyBytes, std::vector<std::uint8_t>& firstBytes,
                                                   std::stop_token stop);
    // After the last connection attempt: a server that never answered becomes
    // StreamError::serverSilent; any other error is rethrown as it is.
    [[noreturn]] void throwUnanswered(std::exception_ptr lastError) const;
    std::optional<std::int64_t> discoverVirtualDisplayID(const std::set<std::int64_t>& excluded, std::stop_token stop);
    // Runs the server's launch command on a thread of its own, watched (launch_).
    void runLaunchCommand(const std::string& command, StartScope& scope);
    void step(StartStep s);

    void runMediaReader(std::shared_ptr<TcpConnection> connection, std::vector<std::uint8_t> initial, bool video);
    void handleEvent(ScrcpyWire::Event& event, bool video);
    static void runControlDrain(std::shared_ptr<TcpConnection> connection);
    void writeLocked(const ScrcpyWire::ControlMessage& message);
    void writeAllLocked(const std::vector<ScrcpyWire::ControlMessage>& messages);
    // Picks the input sink for the stream being started (the gamepad unless refused) and readies it.
    void chooseInputSink();

    // Constant.
    std::shared_ptr<ADBClientProtocol> client_;
    const bool enableAudio_;
    Options options_;
    std::shared_ptr<H264Decoder> decoder_;
    std::shared_ptr<AudioPlayer> audio_;

    // Written by the readers, read by anyone.
    std::atomic<std::int64_t> packetCount_{0};
    std::atomic<std::int64_t> audioPacketCount_{0};
    std::atomic<std::uint64_t> videoSize_{0};           // width << 32 | height
    std::atomic<std::int64_t> launchToFirstFrameUs_{-1};
    std::atomic<std::int64_t> startedAtUs_{0};          // wall clock, microseconds since 1970
    std::atomic<bool> videoEnded_{false};

    mutable std::mutex handlerMutex_;  // the handlers and the video end's error
    std::function<void(const StreamEvent&)> onEvent_;
    std::function<void()> onVideoEnd_;
    std::optional<std::string> videoEndError_;
    bool holdVideoEnd_ = false;  // the start still decides whether this video end is the stream's
    bool videoEndHeld_ = false;

    // State of the session; never held across a blocking call. Lock order: mutex_, then controlMutex_.
    mutable std::mutex mutex_;
    std::condition_variable startFinished_;
    bool starting_ = false;
    bool startedBefore_ = false;    // a start ran since the last stop
    std::stop_source startStop_;    // the running (or last) start's; stop() triggers it
    std::uint32_t scid_ = 0;
    int localPort_ = 0;
    bool forwardActive_ = false;  // localPort_ is forwarded and not yet removed
    bool contentPreservationLatched_ = false;
    std::optional<std::int64_t> displayID_;
    std::jthread serverTask_;
    std::shared_ptr<LaunchWatch> launch_;
    std::shared_ptr<TcpConnection> videoConnection_;
    std::shared_ptr<TcpConnection> audioConnection_;
    std::vector<std::thread> readers_;

    // The control writer.
    mutable std::mutex controlMutex_;
    std::shared_ptr<TcpConnection> controlConnection_;
    bool controlFailed_ = false;
    std::unique_ptr<InputSink> inputSink_ = InputSink::gamepad();
    std::optional<GameKeys> gameKeys_;  // the start's
    std::atomic<bool> gamepadRefused_{false};
};

}  // namespace vantle
