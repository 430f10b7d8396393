#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "VantleNativeStream/VirtualDisplayHost.hpp"
#include "VantleStream/DisplayTransferring.hpp"
#include "VantleSupport/Clock.hpp"

namespace vantle {

class ADBServing;

// The display-transfer service over the stream server. It opens a game-aspect virtual display on
// the handheld (a stream session that created it, through a VirtualDisplayHost) and moves a running
// game between that display and the handheld's own screen, display 0:
// - leave tears the virtual display down with its content kept ("vd_destroy_content=false"), so
//   Android carries the game's task to display 0, and proves from the activity dump, the log's
//   content-load line and screen digests that the same live game arrived there;
// - pickup is observed and always refused: only a task-move command could carry an existing task
//   onto another display, and the service never sends one;
// - recover only reports where the game is.
// Every handheld command goes through ContinuityShell (allow-listed, eight seconds each).
//
// Threads: any; operations block their caller. One mutex guards the service's state and is never
// held across a handheld command, a stream start or stop, or a wait; what must still hold is
// checked again after each. One transfer runs at a time: a second one is refused in its result.
// One display is open at a time: an open while another is open or still opening is refused.
class NativeDisplayTransfer final : public DisplayTransferring {
public:
    using MakeClient = std::function<std::shared_ptr<ADBClientProtocol>(const std::string& serial)>;
    using HostFactory = std::function<std::shared_ptr<VirtualDisplayHost>()>;

    struct Options {
        const Clock* clock = &SystemClock::shared();
        // The wait before the second look after a teardown.
        Sleeper* sleeper = &SystemSleeper::shared();
        // The timer of each handheld command's eight seconds.
        Sleeper* commandTimer = &SystemSleeper::shared();
    };

    // The leave's time budget before its teardown, and its pause before looking a second time.
    static constexpr auto leaveBudget = std::chrono::seconds(45);
    static constexpr auto secondLookDelay = std::chrono::milliseconds(300);
    // The longest evidence note, in UTF-8 bytes.
    static constexpr std::size_t evidenceNoteLimit = 1800;

    // Clients from the adb service; a ScrcpyVirtualDisplayHost for every display.
    explicit NativeDisplayTransfer(std::shared_ptr<ADBServing> adb);
    NativeDisplayTransfer(MakeClient makeClient, HostFactory hostFactory);
    NativeDisplayTransfer(MakeClient makeClient, HostFactory hostFactory, Options options);
    // Tears down a display still open: its stream session ends with the service.
    ~NativeDisplayTransfer() override;

    std::optional<RunningTaskObservation> observe(ADBClientProtocol& client, const std::string& packageName) override;
    // Throws StreamError::serverStartFailed ("virtual display size is empty or not WxH", "a
    // game-aspect display is already open", "content preservation was not latched", "display 0 is
    // the physical panel, not a virtual display") or the host's error; nothing is kept on failure.
    std::int64_t openGameAspectDisplay(const std::string& serial, const std::string& size,
                                       bool preserveContentOnTeardown,
                                       const std::optional<std::string>& windowTitle) override;
    TransferResult transfer(const DisplayTransferRequest& request, ADBClientProtocol& client) override;
    TransferResult recover(ADBClientProtocol& client, const std::string& packageName) override;

    // Tears the open display down, but only when that keeps its game (content preservation asked
    // for and latched); a display opened without it stays open.
    void releaseOpenedDisplay();

    // The open display's id, none without one.
    std::optional<std::int64_t> openDisplayID() const;

    // One line about an observation, as the evidence notes write it.
    static std::string describe(const std::optional<RunningTaskObservation>& observation);

    // A screen digest with the size of the picture it was taken of.
    struct ScreenDigest {
        std::string sha256;
        std::optional<int> width;
        std::optional<int> height;
        bool operator==(const ScreenDigest&) const = default;
    };
    // Picks the digest and the PNG size out of the screen-digest command's output.
    static std::optional<ScreenDigest> parseScreenDigest(const std::string& output);

    // The verdict on a leave from its evidence; pure.
    static TransferResult judgeLeave(const std::optional<RunningTaskObservation>& before,
                                     const std::optional<RunningTaskObservation>& after,
                                     const std::optional<ProgressMarker>& beforeMarker,
                                     const std::optional<ProgressMarker>& afterMarker, std::string evidenceNote);

private:
    struct Lease {
        std::string serial;
        std::int64_t displayID = 0;
        std::string size;
        bool preserveContentOnTeardown = false;
    };

    TransferResult pickup(const DisplayTransferRequest& request, ADBClientProtocol& client);
    TransferResult leave(const DisplayTransferRequest& request, ADBClientProtocol& client);
    std::optional<ScreenDigest> screencap(ADBClientProtocol& client, std::optional<std::int64_t> displayID);
    std::optional<std::string> runShell(ADBClientProtocol& client, const std::string& command);
    // Clears host and lease when `host` is still the open one; answers whether it was.
    bool forgetHost(const std::shared_ptr<VirtualDisplayHost>& host);

    const MakeClient makeClient_;
    const HostFactory hostFactory_;
    const Options options_;

    mutable std::mutex mutex_;
    std::shared_ptr<VirtualDisplayHost> host_;
    std::optional<Lease> lease_;
    bool opening_ = false;  // an openGameAspectDisplay is between its checks and its record
    bool transferInFlight_ = false;
    TransferDirection lastDirection_ = TransferDirection::pickup;
};

}  // namespace vantle
