#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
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
#include "VantleADB/ADBServiceEndpoint.hpp"
#include "VantleADB/ADBServing.hpp"
#include "VantleController/ADBBonjour.hpp"
#include "VantleController/HandheldLinkServices.hpp"
#include "VantleModels/Records.hpp"
#include "VantleSupport/Clock.hpp"
#include "VantleSupport/Preferences.hpp"

namespace vantle {

class SessionCoordinator;

// What the device link is built with; every member may stay empty.
struct DeviceLinkOptions {
    const Clock* clock = nullptr;          // wall time of the throttles; the system clock when null
    Sleeper* loopSleeper = nullptr;        // the 3 s pause between cycles; BootTimeSleeper when null
    Sleeper* waitSleeper = nullptr;        // the 1 s polls of the endpoint waits; the system sleeper when null
    ServiceBrowserFactory browserFactory;  // the network browse; Avahi's when empty
    std::shared_ptr<HandheldLinkServices> handheld;  // identity, vitals, companion (see its header)
};

// How the PC finds, connects, pairs, reconnects and forgets handhelds: the network browser, the
// discovery loop (one cycle every 3 s of suspend-inclusive time, measured from the end of the
// previous one), the adoption of newly ready handhelds, the auto-connect of advertised endpoints,
// the automatic and requested reconnects, and the connect and pair operations of the connect sheet.
//
// Threads: a main-thread object beside the coordinator, whose adb list, devices, notices and setup
// issues it reads and writes. No member blocks: every adb command runs on a worker thread of its
// own and hands its result back with a queued call, after which the state is read again. Completions
// run on the main thread. Destroying it stops the loop and waits for its workers (each adb command
// is bounded by the adb service's own time limits).
class DeviceLink final : public QObject {
    Q_OBJECT

public:
    DeviceLink(SessionCoordinator& coordinator, DeviceLinkOptions options = {}, QObject* parent = nullptr);
    ~DeviceLink() override;

    SessionCoordinator& coordinator() const { return coordinator_; }

    // Hands in the handheld-facing half (identity, vitals, companion) once it exists.
    void setHandheldServices(std::shared_ptr<HandheldLinkServices> services);

    // MARK: Discovery

    // Starts the network browse and the loop once the coordinator has its adb service (at once,
    // or when a later probe finds adb). A second call does nothing.
    void startDiscovery();
    bool isDiscovering() const { return loopThread_.joinable(); }
    // One discovery cycle; `done` runs when it has finished. Cycles never overlap: one asked for
    // while another runs starts when that one ends.
    void refreshDiscovery(std::function<void()> done = {});

    // Advertised wireless-debugging endpoints: adb's mDNS list merged with the browser's.
    const std::vector<ADBServiceEndpoint>& networkEndpoints() const { return networkEndpoints_; }
    ADBBonjour& bonjour() { return *bonjour_; }
    std::optional<int64_t> connectNoticeDeviceID() const { return connectNoticeDeviceID_; }
    const std::set<int64_t>& reconnectingDevices() const { return reconnectingDevices_; }
    const std::map<std::string, WallTime>& connectAttempts() const { return connectAttempts_; }
    // Whether this adb can pair over Wi-Fi and list mDNS services (adb 30 or newer); none until known.
    std::optional<bool> adbCanPair() const { return adbCanPair_; }
    // The platform-tools version adb reported ("29.0.6-debian"); none until known.
    const std::optional<std::string>& adbVersion() const { return adbVersion_; }
    // Whether the PC's network browse hears the handhelds' announcements: the browse's own word
    // when it is newer than the last cycle's, so a sheet opened at once sees it.
    NetworkDiscovery networkDiscovery() const { return bonjour_->discovery(); }

    // Identity bookkeeping, written by the reconciliation of the handheld-facing half.
    void markIdentityResolved(const std::string& serial);
    void markIdentityUnresolved(const std::string& serial);
    bool isIdentityResolved(const std::string& serial) const { return reconciledSerials_.contains(serial); }
    // Whether a reconcile (identity reads, record, enrichment) or a repoint of some handheld is
    // running. The cycles start them and do not wait for them.
    bool isAdopting() const { return !reconciling_.empty() || !repointing_.empty(); }
    // The serial's handheld stopped answering before what it was asked was complete. When adb no
    // longer lists it as ready it went away, and it is reconciled and enriched again once it is
    // ready anew; when adb still lists it, it is there but does not answer (a shell that hangs),
    // and it is asked again once the identity retry window has passed, as one whose reads fail at
    // once. Answers whether adb still lists it.
    bool retryWhenBack(const std::string& serial);

    // The first endpoint key wins: kind, host and port (not the service name).
    static std::vector<ADBServiceEndpoint> mergeEndpoints(const std::vector<ADBServiceEndpoint>& first,
                                                          const std::vector<ADBServiceEndpoint>& second);
    // The pairing service named in a pairing QR code: kind "pairing", instance name equal (letter case counts).
    static bool isPairingEndpoint(const ADBServiceEndpoint& endpoint, const std::string& instanceName);
    // The connect service of a handheld just paired at `host`: kind "connect" and the same host,
    // or, when a service name is given, the same instance name.
    static bool isPairedConnectEndpoint(const ADBServiceEndpoint& endpoint, const std::string& host,
                                        const std::optional<std::string>& serviceName);

    // MARK: Presence, reconnect, forget

    // Not listed as ready under its own serial, yet announced on the network: by the hardware
    // serial in an announced instance name (either kind), or by a "connect" service on its last host.
    bool continuitySeenOnNetwork(const Device& device) const;
    // Reconnects a stored handheld over Wi-Fi; returns at once. One reconnect per handheld at a
    // time. Only a request of the person shows notices of progress and failure; automatic ones
    // back off after failures and do not ask for a library sync.
    void reconnect(const Device& device, bool userInitiated);
    // Deletes a stored handheld with its rows; it is not adopted again while it stays connected,
    // only once it is connected anew (unplugged and plugged in, however quickly: adb gives the
    // connection a new number) or the person asks for it (addForgottenAgain). Its sync, Sync Now and artwork runs stop at once; the rows
    // go on a worker, after which `deviceForgotten` tells the library half. Its save backups
    // stay on disk: their rows are first written to a list beside them ("Forgotten handhelds" in
    // the backups folder) and the recovery notice says where; when that list cannot be written
    // nothing is deleted. Refused, with the error notice saying why, while a session of the
    // handheld's game is open.
    void forget(const Device& device);
    // What a forget refused while a session of the handheld's game is open says.
    static std::string forgetRefusedText(const std::string& name);
    // The list a forget wrote for the handheld's save backups (none when it had none).
    static std::filesystem::path forgottenBackupsList(int64_t deviceID);
    // A forgotten handheld still connected is adopted again as a new one: every serial forgotten
    // with `serial` is let go and asked who it is on the next cycle, which starts now. Does nothing
    // for a serial that is not forgotten.
    void addForgottenAgain(const std::string& serial);

    // MARK: Connect and pair (the connect sheet)

    using DeviceDone = std::function<void(const std::optional<Device>&, std::exception_ptr)>;
    using EndpointDone = std::function<void(const std::optional<ADBServiceEndpoint>&, std::exception_ptr)>;
    // Pairs with the six-digit code or the QR password (handed to adb on standard input, never logged).
    void pair(const std::string& host, int pairingPort, const std::string& code, std::function<void(std::exception_ptr)> done);
    // Waits up to `timeoutSeconds` for the pairing service named in a QR code. A stop requested
    // on `cancel` ends the wait at once (the answer is then the cancellation error).
    void waitForPairingEndpoint(const std::string& name, double timeoutSeconds, EndpointDone done,
                                std::stop_token cancel = {});
    // After pairing: waits for the handheld's connect service and connects it; without one, takes a
    // ready network serial on `host` from adb's list. Answers none when the handheld is not found.
    void connectPairedDevice(const std::string& host, const std::optional<std::string>& serviceName,
                             double timeoutSeconds, DeviceDone done);
    // Connects a paired handheld at a typed address and answers its stored record. The host and
    // port are checked first; a failed connect is a failure even when the handheld is ready by USB.
    void connect(const std::string& host, int connectPort, DeviceDone done);
    // Takes a handheld ready over USB onto Wi-Fi the classic way, which every adb can do: reads its
    // Wi-Fi address, restarts its adbd listening on TCP port 5555 (adb's `tcpip`), connects to that
    // address and port, and answers the stored record as `connect` does. When a step fails the
    // handheld stays on USB as it was.
    void moveToWiFi(const std::string& usbSerial, DeviceDone done);
    static constexpr int classicWiFiPort = 5555;
    // Connect attempts while adbd restarts on the network (refused meanwhile), a second apart.
    static constexpr int wifiConnectAttempts = 5;

    // The PC's id towards the companion app: the coordinator's (kept under "companionMacID").
    std::string companionMacID();

    static constexpr double cycleSeconds = 3;
    static constexpr double reconnectSpacingSeconds = 30;
    static constexpr double autoConnectSpacingSeconds = 60;
    static constexpr double identityRetrySeconds = 30;
    static constexpr double longestAutomaticBackoffSeconds = 480;

signals:
    void networkEndpointsChanged();
    void connectNoticeDeviceIDChanged();
    void reconnectingDevicesChanged();
    void adbCanPairChanged();
    // networkDiscovery() changed; told at the end of the discovery cycle that saw it.
    void networkDiscoveryChanged();
    // A handheld was forgotten: its last-synced date and running syncs are to go.
    void deviceForgotten(int64_t deviceID);
    // One discovery cycle ended.
    void cycleFinished();

private:
    struct Cycle;
    // Runs `work` on a worker thread and hands its result to `then` on the main thread (unless the
    // link is gone by then).
    template <class T>
    void background(std::function<T(std::stop_token)> work, std::function<void(T)> then);
    void post(std::function<void()> work);

    WallTime now() const;
    void beginDiscovery();
    void runLoop(std::stop_token stop);
    void runNextCycle();
    void cycleStart(const std::shared_ptr<Cycle>& cycle);
    void cycleDeviceList(const std::shared_ptr<Cycle>& cycle);
    void cycleEndpoints(const std::shared_ptr<Cycle>& cycle);
    void cycleAfterEndpoints(const std::shared_ptr<Cycle>& cycle);
    void finishCycle(const std::shared_ptr<Cycle>& cycle);
    // Starts the reconcile of each newly ready handheld (or, with `onlyRetries`, of those whose
    // last one stored nothing) and returns at once: the cycle never waits for a handheld's reads.
    void adoptNewlyAuthorized(const std::vector<ADBDeviceState>& states, bool onlyRetries);
    void autoConnectEndpoints(const std::shared_ptr<ADBServing>& adb, const std::vector<ADBDeviceState>& states);
    bool belongsToStoredHandheld(const ADBServiceEndpoint& endpoint) const;
    void startCompanionHeartbeat();
    // Starts the running-game probe unless one runs.
    void startRunningGameProbe();
    // One reconcile per serial at a time: a second request for a serial in flight gets the first one's answer.
    void reconcileOnce(const std::string& serial, const std::set<std::string>& live, bool forceEnrich,
                       HandheldLinkServices::ReconcileDone done);
    void checkADBVersion(const std::shared_ptr<ADBServing>& adb, std::function<void()> then);

    void runReconnect(const Device& device, bool userInitiated);
    void reconnectTargets(const Device& device, bool userInitiated, std::shared_ptr<ADBServing> adb,
                          std::vector<std::pair<std::string, int>> targets, std::size_t index, std::exception_ptr last);
    void reconnectFailed(const Device& device, bool userInitiated, std::exception_ptr error);
    void reconnectEnded(const Device& device, bool userInitiated, bool succeeded);
    std::string nameOf(const Device& device) const;
    void clearNoticeIfAbout(int64_t id);
    void clearStaleConnectFailure();

    void forgotten(const Device& device, const std::optional<std::filesystem::path>& kept,
                   const std::optional<std::string>& unlisted);

    void connectSucceeded(const std::string& serial, DeviceDone done);
    // An adb without TLS that met a Wireless debugging port keeps its address as an offline
    // transport: whether adb's last list does, and its removal (from adb and the list).
    bool keptOffline(const std::string& address) const;
    void dropOfflineAddress(const std::shared_ptr<ADBServing>& adb, const std::string& address, std::function<void()> then);
    // The stored record of `serial`, read on a worker; `done` gets none when there is none.
    void storedDevice(const std::string& serial, std::function<void(std::optional<Device>)> done);

    void setNetworkEndpoints(const std::vector<ADBServiceEndpoint>& value);
    void setConnectNoticeDeviceID(std::optional<int64_t> value);
    void setReconnectingDevices(const std::set<int64_t>& value);

    SessionCoordinator& coordinator_;
    DeviceLinkOptions options_;
    std::unique_ptr<ADBBonjour> bonjour_;

    // Discovery state (main thread).
    std::vector<ADBServiceEndpoint> networkEndpoints_;
    std::map<std::string, WallTime> connectAttempts_;
    WallTime lastMDNSAt_ = WallTime::min();
    bool pendingAutoReconnect_ = false;
    std::vector<ADBDeviceState> cycleList_;     // adb's list as the previous cycle handled it
    std::set<std::string> reconciledSerials_;
    std::map<std::string, WallTime> unresolvedIdentityAt_;
    std::set<std::string> adoptionRetries_;     // serials whose reconcile stored nothing: tried again later
    // Forgotten while connected: not adopted until they drop out, come back on a new connection or
    // are added again. Each with the connection adb listed at the forget and the handheld it was.
    struct Forgotten {
        std::optional<std::int64_t> transportID;
        std::int64_t deviceID = 0;
    };
    std::map<std::string, Forgotten> forgottenSerials_;
    // Lets go of the forgotten serials of the handhelds in `deviceIDs`; those still ready are
    // adopted on this or the next cycle. Tells the coordinator which serials stay forgotten.
    void releaseForgotten(const std::set<std::int64_t>& deviceIDs, const std::set<std::string>& live);
    void publishForgotten();
    std::map<std::string, std::vector<HandheldLinkServices::ReconcileDone>> reconciling_;
    std::set<std::string> repointing_;          // serials whose repoint has not answered yet
    std::set<int64_t> reconnectingDevices_;
    std::map<int64_t, WallTime> reconnectAttemptedAt_;
    std::map<int64_t, int> automaticFailures_;  // consecutive failed automatic reconnects per handheld
    std::optional<int64_t> connectNoticeDeviceID_;
    std::optional<bool> adbCanPair_;
    std::optional<std::string> adbVersion_;
    NetworkDiscovery networkDiscovery_ = NetworkDiscovery::unknown;  // as the last cycle saw it
    bool versionChecked_ = false;
    // The last listing of adb failed: said once, until one succeeds.
    bool listingFailed_ = false;
    bool discoveryWanted_ = false;
    bool heartbeatRunning_ = false;
    bool probeRunning_ = false;
    bool loggedNoHandheldServices_ = false;
    // The running step chain of the companion heartbeat (kept alive here).
    std::shared_ptr<std::function<void(std::size_t)>> heartbeatStep_;

    // Cycles: one at a time, the rest queued.
    bool cycleRunning_ = false;
    std::vector<std::function<void()>> cycleWaiters_;  // the completions of the next cycle
    bool cycleQueued_ = false;

    // The loop thread asks the main thread for a cycle and waits for its end before it sleeps.
    std::mutex loopMutex_;
    std::condition_variable_any loopCondition_;
    bool loopCycleDone_ = false;

    // Workers; joined when the link goes.
    std::mutex workersMutex_;
    struct Worker {
        std::shared_ptr<std::atomic<bool>> finished;
        std::jthread thread;
    };
    std::vector<Worker> workers_;
    std::jthread loopThread_;
};

// A sleeper on the clock that keeps counting while the machine is suspended (CLOCK_BOOTTIME): a
// 3 s pause that spans a suspend ends at once on resume. Wakes early when the stop token triggers.
class BootTimeSleeper final : public Sleeper {
public:
    bool sleepFor(Duration duration, std::stop_token stop = {}) override;
    static BootTimeSleeper& shared();
};

}  // namespace vantle
