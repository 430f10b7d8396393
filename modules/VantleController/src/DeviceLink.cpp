/*
 * Holds the device link's set-up and shutdown, the state it publishes, the rules that match
 * announced endpoints to handhelds, and a sleeper that counts suspended time. The constructor ties
 * the link to the coordinator through signals and a callback, and the destructor takes the
 * callback back before it joins the threads. The observed-state setters return early on an equal
 * value; otherwise they store first and emit last, so listeners read the new state. The identity
 * marks record, per adb serial, whether it is settled or when it last stayed unanswered.
 */
#include "VantleController/DeviceLink.hpp"

#include "DeviceLinkBackground.hpp"

#include <QMetaObject>
#include <QPointer>

#include <algorithm>

#include <time.h>


#include "VantleController/SessionCoordinator.hpp"
#include "VantleSupport/Text.hpp"

namespace vantle {

DeviceLink::DeviceLink(SessionCoordinator& coordinator, DeviceLinkOptions options, QObject* parent)
    : QObject(parent),
      coordinator_(coordinator),
      options_(std::move(options)),
      bonjour_(std::make_unique<ADBBonjour>(options_.browserFactory)) {
    // A probe that finds adb later (Retry on the adb notice) starts the discovery asked for.
    QObject::connect(&coordinator_, &SessionCoordinator::issuesChanged, this, [this] {
        // The isDiscovering() check keeps repeated issue changes from starting discovery a second
        // time.
        if (discoveryWanted_ && !isDiscovering() && coordinator_.adb()) beginDiscovery();
    });
    // A forgotten handheld's library bookkeeping goes too.
    QObject::connect(this, &DeviceLink::deviceForgotten, &coordinator_, &SessionCoordinator::forgetLibraryOf);
    // Liveness on the network, for the continuity picture.
    coordinator_.setContinuitySeenOnNetwork([this](const Device& device) { return continuitySeenOnNetwork(device); });
    // The session became idle: one cycle now.
    QObject::connect(&coordinator_, &SessionCoordinator::discoveryCycleRequested, this, [this] {
        if (coordinator_.adb()) refreshDiscovery();
    });
}

// The order matters: the coordinator's callback captures this link, so it is cleared first, and
// the threads are joined while the members they may use still exist.
DeviceLink::~DeviceLink() {
    coordinator_.setContinuitySeenOnNetwork({});
    loopThread_.request_stop();
    {
        // Set under the mutex so that a loop thread between testing the flag and going to sleep
        // cannot miss the notification.
        std::lock_guard lock(loopMutex_);
        loopCycleDone_ = true;
    }
    loopCondition_.notify_all();
    if (loopThread_.joinable()) loopThread_.join();
    std::vector<Worker> workers;
    {
        // The list is swapped out so that the joins happen without the mutex held; a worker
        // needing that mutex to finish would otherwise deadlock with this thread.
        std::lock_guard lock(workersMutex_);
        workers.swap(workers_);
    }
    // All are asked to stop before the first join, so they wind down side by side rather than one
    // after another.
    for (auto& worker : workers) worker.thread.request_stop();
    workers.clear();  // joins
    bonjour_.reset();
}

void DeviceLink::setHandheldServices(std::shared_ptr<HandheldLinkServices> services) {
    options_.handheld = std::move(services);
}

WallTime DeviceLink::now() const { return (options_.clock ? *options_.clock : SystemClock::shared()).now(); }

void DeviceLink::post(std::function<void()> work) {
    QPointer<DeviceLink> self(this);
    // Queued even when called on the link's own thread: the work runs from the event loop later,
    // after the caller has returned.
    QMetaObject::invokeMethod(this, [self, work = std::move(work)] { if (self) work(); }, Qt::QueuedConnection);
}

// MARK: Observed state

void DeviceLink::setNetworkEndpoints(const std::vector<ADBServiceEndpoint>& value) {
    if (networkEndpoints_ == value) return;
    networkEndpoints_ = value;
    // Whose each announced address is, as its announcement says: a connection to it is that
    // handheld's even while the handheld does not answer who it is.
    std::map<std::string, std::string> announced;
    for (const auto& endpoint : networkEndpoints_) {
        if (endpoint.kind != "connect" || endpoint.host.empty() || endpoint.port <= 0) continue;
        const auto hardware = endpoint.advertisedHardwareSerial();
        // emplace keeps the first entry, so if two announcements name the same address, the
        // earlier one in the list decides whose it is.
        if (hardware && Device::isUsableHardwareIdentity(hardware))
            announced.emplace(endpoint.host + ":" + std::to_string(endpoint.port), *hardware);
    }
    // Handed over before the signal, so its listeners find the coordinator already knowing the new
    // identities.
    coordinator_.setAnnouncedIdentities(announced);
    emit networkEndpointsChanged();
}

void DeviceLink::setConnectNoticeDeviceID(std::optional<int64_t> value) {
    if (connectNoticeDeviceID_ == value) return;
    connectNoticeDeviceID_ = value;
    emit connectNoticeDeviceIDChanged();
}

void DeviceLink::setReconnectingDevices(const std::set<int64_t>& value) {
    if (reconnectingDevices_ == value) return;
    reconnectingDevices_ = value;
    emit reconnectingDevicesChanged();
}

void DeviceLink::markIdentityResolved(const std::string& serial) {
    reconciledSerials_.insert(serial);
    unresolvedIdentityAt_.erase(serial);
}

void DeviceLink::markIdentityUnresolved(const std::string& serial) { unresolvedIdentityAt_[serial] = now(); }

// Takes back the settled mark and tells whether adb's last known list still shows the serial as
// ready. True means a retry is noted and its pause starts now; false means the serial is gone from
// the ready ones and its old time stamp with it.
bool DeviceLink::retryWhenBack(const std::string& serial) {
    reconciledSerials_.erase(serial);
    const auto& states = coordinator_.adbStates();
    const bool listed = std::any_of(states.begin(), states.end(), [&](const ADBDeviceState& entry) {
        return entry.serial == serial && entry.status == ADBDeviceStatus::device;
    });
    if (!listed) {
        unresolvedIdentityAt_.erase(serial);
        return false;
    }
    // Still there: asked again after the retry pause, whether or not adb's list changes meanwhile.
    unresolvedIdentityAt_[serial] = now();
    adoptionRetries_.insert(serial);
    return true;
}

// MARK: Endpoints

std::vector<ADBServiceEndpoint> DeviceLink::mergeEndpoints(const std::vector<ADBServiceEndpoint>& first,
                                                           const std::vector<ADBServiceEndpoint>& second) {
    std::set<std::string> seen;
    std::vector<ADBServiceEndpoint> merged;
    for (const auto* list : {&first, &second}) {
        for (const auto& endpoint : *list) {
            // The service name is not part of the key: the same kind, host and port under two
            // names count as one, and the entry from the first list stays. A pairing and a connect
            // entry on one host and port both stay.
            if (seen.insert(endpoint.kind + "|" + endpoint.host + "|" + std::to_string(endpoint.port)).second)
                merged.push_back(endpoint);
        }
    }
    return merged;
}

bool DeviceLink::isPairingEndpoint(const ADBServiceEndpoint& endpoint, const std::string& instanceName) {
    return endpoint.kind == "pairing" && endpoint.instanceName() == instanceName;
}

// Either match is enough: the host, or the service name when the handheld is announced under
// another host than the one it was paired on.
bool DeviceLink::isPairedConnectEndpoint(const ADBServiceEndpoint& endpoint, const std::string& host,
                                         const std::optional<std::string>& serviceName) {
    if (endpoint.kind != "connect") return false;
    if (endpoint.host == host) return true;
    return serviceName && endpoint.instanceName() == *serviceName;
}

bool DeviceLink::continuitySeenOnNetwork(const Device& device) const {
    // A handheld adb already has ready is answered with false, so true means announced but not
    // connected.
    if (coordinator_.adbStatus(device) == ADBDeviceStatus::device) return false;
    const bool usableHardware = Device::isUsableHardwareIdentity(device.hardwareSerial);
    for (const auto& endpoint : networkEndpoints_) {
        const auto advertised = endpoint.advertisedHardwareSerial();
        // A hardware serial match counts for an endpoint of any kind, while the last known host
        // counts only for a connect endpoint.
        if (usableHardware && advertised && *advertised == *device.hardwareSerial) return true;
        if (device.lastHost && endpoint.host == *device.lastHost && endpoint.kind == "connect") return true;
    }
    return false;
}

// MARK: Companion id

std::string DeviceLink::companionMacID() { return coordinator_.companionMacID(); }

// MARK: Sleeping through suspend

namespace {

// CLOCK_BOOTTIME goes on counting while the system is suspended, which CLOCK_MONOTONIC does not.
Duration bootTimeNow() {
    timespec now{};
    clock_gettime(CLOCK_BOOTTIME, &now);
    return std::chrono::duration_cast<Duration>(std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec));
}

}  // namespace

// Answers true once the duration has passed and false when stopped first. A 10 second sleep
// suspended after 3 seconds for a minute has -53 seconds left on waking, so it ends at the next
// measurement, at most about a second later. A zero or negative duration returns true at once
// unless a stop was already requested.
bool BootTimeSleeper::sleepFor(Duration duration, std::stop_token stop) {
    const Duration deadline = bootTimeNow() + duration;
    std::mutex mutex;
    std::condition_variable_any condition;
    // Nothing notifies this local condition; a slice ends by its time-out or by the stop token,
    // which wakes the wait early.
    std::unique_lock lock(mutex);
    while (!stop.stop_requested()) {
        const Duration left = deadline - bootTimeNow();
        if (left <= Duration::zero()) return true;
        // Short slices, each measured again on the boot clock, so time spent suspended counts.
        condition.wait_for(lock, stop, std::min<Duration>(left, std::chrono::seconds(1)), [] { return false; });
    }
    return false;
}

// One instance can serve several threads, since sleepFor keeps its whole state in locals.
BootTimeSleeper& BootTimeSleeper::shared() {
    static BootTimeSleeper sleeper;
    return sleeper;
}

}  // namespace vantle
