// The simulated handheld's screen-mirroring server: what `app_process` runs for
// `com.genymobile.scrcpy.Server`. It listens on the device's abstract socket (a socket file in the
// device's control folder), accepts the video, audio and control connections in that order and
// speaks the server's byte formats on them.
#pragma once

#include "../src/DisplayLabel.hpp"
#include "../src/Sim.hpp"
#include "../src/Sockets.hpp"

#include <atomic>
#include <functional>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace sim::stream {

struct ServerOptions {
    uint32_t scid = 0xFFFFFFFFu;  // none (-1): the socket is named "scrcpy"
    std::string logLevel = "debug";  // verbose, debug, info, warn or error
    bool video = true;
    bool audio = true;
    bool control = true;
    std::string videoCodec = "h264";
    std::string audioCodec = "opus";
    std::string videoSource = "display";
    int maxSize = 0;
    long videoBitRate = 8000000;
    double maxFps = 0;
    std::optional<int> displayId;
    std::optional<std::string> newDisplay;  // "WxH", "WxH/DPI", "/DPI" or ""
    bool vdSystemDecorations = true;
    bool vdDestroyContent = true;
    bool tunnelForward = false;
    bool sendFrameMeta = true;
    bool sendDeviceMeta = true;
    bool sendStreamMeta = true;
    bool sendDummyByte = true;
    bool powerOn = true;
    bool cleanup = true;  // a clean-up process puts back what the server changed, however it ends
    bool stayAwake = false;  // the handheld stays awake while plugged in, until the server ends
};

// Thrown for a refused start: the message goes to standard error and the exit status is 1.
struct StartRefused : std::runtime_error {
    using std::runtime_error::runtime_error;
};

ServerOptions parseServerOptions(const std::vector<std::string>& arguments);

// The fault switches of `faults.stream` in device.json, read once at start.
struct StreamFaults {
    bool noFirstByte = false;
    long stallAfterFrames = -1;
    long undecodableAfterFrames = -1;
    long undecodableFrames = 0;  // 0: every packet after the start
    long closeVideoAfterFrames = -1;
    long killAfterFrames = -1;
    // At its end the server closes its sockets and goes on this long before its process exits (a
    // slow handheld's runtime shutting down): the stream is over before the launch command ends.
    long exitLingerMs = 0;
    // The new display is never announced to the controller: on Android 15 its first virtual device
    // waits the whole second the real controller gives the announcement.
    bool displayUnannounced = false;
};

StreamFaults readStreamFaults(const Json& state);

// What the streamed display shows now, refreshed from device.json.
struct DisplayView {
    bool exists = false;
    int width = 0;
    int height = 0;
    std::string label;
    bool black = false;  // its top task shows a black screen
};

using ::sim::displayLabel;
DisplayView viewOf(const Json& state, int displayId);

// The encoded size for a display of width x height: both sides multiples of 8, the longer side at
// most max_size (0: no limit), the aspect ratio kept.
std::pair<int, int> videoSize(int width, int height, int maxSize);

// One running server: what its stream threads share.
class Session {
public:
    Session(Device device, ServerOptions options, StreamFaults faults, int displayId);

    const Device& device() const { return device_; }
    const ServerOptions& options() const { return options_; }
    const StreamFaults& faults() const { return faults_; }
    int displayId() const { return displayId_; }

    DisplayView view() const;
    void setView(DisplayView view);

    // Asks the main thread to end the server with `status` (the first request wins).
    void requestEnd(int status);
    bool ending() const { return ending_.load(); }
    int wakeFd() const { return wake_[0]; }
    int endStatus() const { return status_.load(); }
    // What the control reader gives to take in its last bytes before the server ends.
    void setControlDrain(std::function<void()> drain);
    void drainControl();
    // Whether this server switched the display off and has not switched it on again.
    void setDisplayTurnedOff(bool off);
    bool displayTurnedOff() const { return displayTurnedOff_.load(); }
    // The pipe to the clean-up process, told of every change of the display's power.
    void setCleanupPipe(int fd) { cleanupPipe_ = fd; }
    // Whether the server logs at this level ("verbose", "debug", "info", "warn", "error").
    bool logs(const std::string& level) const;
    // The stream sockets accepted, so that the end can close them before the process exits.
    void noteStreamSocket(int fd);
    void shutStreamSockets();

private:
    Device device_;
    ServerOptions options_;
    StreamFaults faults_;
    int displayId_;
    mutable std::mutex mutex_;
    DisplayView view_;
    std::atomic<bool> ending_{false};
    std::atomic<int> status_{0};
    std::atomic<bool> displayTurnedOff_{false};
    std::atomic<int> cleanupPipe_{-1};
    int wake_[2] = {-1, -1};
    std::function<void()> controlDrain_;
    std::vector<int> streamSockets_;
};

uint64_t monotonicMicros();
void sleepUntilMicros(uint64_t deadline);

// The stream threads; each returns when its socket ends or the session ends.
void runVideo(Session& session, int fd);
void runAudio(Session& session, int fd, int sdk);
void runControl(Session& session, int fd);
// Undoes what the server changed on the handheld (virtual display, input devices) on its way out.
void removeServerTraces(const Device& device, uint32_t scid, std::optional<int> virtualDisplay, bool destroyContent);

// Runs the server; returns the process exit status.
int serverMain(int argc, char** argv);

}  // namespace sim::stream
