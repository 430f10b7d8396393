// The discovery loop: one cycle every 3 s, the adoption of newly ready handhelds, the endpoint
// merge and auto-connect, the automatic reconnect pass and the background polls.

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>
#include <utility>

#include "ControllerLog.hpp"
#include "DeviceLinkBackground.hpp"
#include "VantleADB/ADB.hpp"
#include "VantleADB/DiscoveryCoalesce.hpp"
#include "VantleADB/ReconnectCandidates.hpp"
#include "VantleController/SessionCoordinator.hpp"
#include "VantleSupport/Log.hpp"
#include "VantleSupport/Text.hpp"

namespace vantle {

namespace {

// "Version 29.0.6-debian" → 29; none when adb's answer has no such line.
std::optional<std::pair<int, std::string>> adbVersionOf(const std::string& output) {
    for (const auto& line : text::split(output, '\n')) {
        const std::string trimmed = text::trimmed(line);
        if (!text::startsWith(trimmed, "Version ")) continue;
        const std::string version = trimmed.substr(8);
        int major = 0;
        std::size_t i = 0;
        for (; i < version.size() && std::isdigit(static_cast<unsigned char>(version[i])) && i < 4; ++i)
            major = major * 10 + (version[i] - '0');
        if (i == 0) return std::nullopt;
        return std::pair{major, version};
    }
    return std::nullopt;
}

}  // namespace

struct DeviceLink::Cycle {
    std::shared_ptr<ADBServing> adb;
    std::set<std::string> previousLive;
    std::vector<ADBDeviceState> list;
    bool changed = false;
    std::vector<std::function<void()>> done;
};

// MARK: The loop

void DeviceLink::startDiscovery() {
    if (discoveryWanted_) return;
    discoveryWanted_ = true;
    if (coordinator_.adb()) beginDiscovery();
}

void DeviceLink::beginDiscovery() {
    if (isDiscovering()) return;
    bonjour_->start();
    loopThread_ = std::jthread([this](std::stop_token stop) { runWorkerBody("The discovery loop", [&] { runLoop(stop); }); });
}

void DeviceLink::runLoop(std::stop_token stop) {
    Sleeper& sleeper = options_.loopSleeper ? *options_.loopSleeper : BootTimeSleeper::shared();
    while (!stop.stop_requested()) {
        {
            std::lock_guard lock(loopMutex_);
            loopCycleDone_ = false;
        }
        post([this] {
            refreshDiscovery([this] {
                {
                    std::lock_guard lock(loopMutex_);
                    loopCycleDone_ = true;
                }
                loopCondition_.notify_all();
            });
        });
        {
            std::unique_lock lock(loopMutex_);
            loopCondition_.wait(lock, stop, [this] { return loopCycleDone_; });
        }
        if (stop.stop_requested()) break;
        // Measured from the end of the cycle, on a clock that counts suspended time.
        sleeper.sleepFor(durationOfSeconds(cycleSeconds), stop);
    }
}

void DeviceLink::refreshDiscovery(std::function<void()> done) {
    if (done) cycleWaiters_.push_back(std::move(done));
    if (cycleRunning_) {
        cycleQueued_ = true;
        return;
    }
    runNextCycle();
}

void DeviceLink::runNextCycle() {
    auto cycle = std::make_shared<Cycle>();
    cycle->done.swap(cycleWaiters_);
    cycleQueued_ = false;
    cycleRunning_ = true;
    try {
        cycle->adb = coordinator_.ensureADB();
    } catch (const std::exception&) {
        // ensureADB raised the adb issue; the cycle has nothing to do.
        finishCycle(cycle);
        return;
    }
    if (!versionChecked_) {
        // Once, before the first cycle goes on: whether this adb has pairing and mDNS at all.
        checkADBVersion(cycle->adb, [this, cycle] { cycleStart(cycle); });
        return;
    }
    cycleStart(cycle);
}

void DeviceLink::cycleStart(const std::shared_ptr<Cycle>& cycle) {
    cycle->previousLive = liveSerialsOf(cycleList_);
    // A listing that failed (adb's server could not start, adb timed out) is no list at all, not an
    // empty one: read as "no handheld listed", it would take every handheld for unplugged and let
    // go of the ones the person chose to forget. The cycle changes nothing, and the next one asks
    // again; the failure is logged once until a listing succeeds.
    struct Listing {
        std::optional<std::vector<ADBDeviceState>> list;
        std::string failure;
    };
    background<Listing>(
        [adb = cycle->adb](std::stop_token stop) {
            try {
                return Listing{adb->devices(stop), {}};
            } catch (const std::exception& error) {
                return Listing{std::nullopt, error.what()};
            }
        },
        [this, cycle](Listing listing) {
            if (!listing.list) {
                if (!listingFailed_) logLine(logtag::devices, "discovery: adb could not list the handhelds, so nothing "
                                                              "changes until it can: " + listing.failure);
                listingFailed_ = true;
                finishCycle(cycle);
                return;
            }
            if (std::exchange(listingFailed_, false)) logLine(logtag::devices, "discovery: adb lists the handhelds again");
            cycle->list = std::move(*listing.list);
            cycleDeviceList(cycle);
        });
}

void DeviceLink::cycleDeviceList(const std::shared_ptr<Cycle>& cycle) {
    // Compared with the list the previous cycle handled, not with the coordinator's: other work
    // (a library refresh, a connect, a reconnect) stores adb's list too, and a handheld it saw
    // first is still new to the adoption.
    cycle->changed = cycle->list != cycleList_;
    cycleList_ = cycle->list;
    const auto live = liveSerialsOf(cycle->list);
    for (const auto& serial : cycle->previousLive) {
        if (!live.contains(serial)) pendingAutoReconnect_ = true;  // a ready handheld dropped out
    }
    for (const auto& serial : live) {
        if (!cycle->previousLive.contains(serial)) pendingAutoReconnect_ = true;  // one newly ready
    }
    // A forgotten handheld that dropped out will be adopted when it comes back; one that came back
    // before a cycle saw it go (a new connection under the same serial) is adopted now. Every
    // serial it was forgotten with goes with it.
    std::set<std::int64_t> connectedAnew;
    const std::size_t forgottenBefore = forgottenSerials_.size();
    for (auto it = forgottenSerials_.begin(); it != forgottenSerials_.end();) {
        const auto listed = std::find_if(cycle->list.begin(), cycle->list.end(),
                                         [&](const ADBDeviceState& state) { return state.serial == it->first; });
        if (!live.contains(it->first)) {
            it = forgottenSerials_.erase(it);
            continue;
        }
        if (it->second.transportID && listed->transportID && *it->second.transportID != *listed->transportID)
            connectedAnew.insert(it->second.deviceID);
        ++it;
    }
    if (forgottenSerials_.size() != forgottenBefore) publishForgotten();
    if (!connectedAnew.empty()) releaseForgotten(connectedAnew, live);
    std::erase_if(adoptionRetries_, [&](const std::string& serial) { return !live.contains(serial); });
    // A handheld that did not answer while adb still listed it waits out the retry pause only while
    // it stays listed: once gone from adb's list it did go away, and it is asked as soon as it is back.
    std::erase_if(unresolvedIdentityAt_, [&](const auto& entry) { return !live.contains(entry.first); });
    for (const auto& serial : std::set<std::string>(coordinator_.unansweredSerials())) {
        if (!live.contains(serial)) coordinator_.setIdentityUnanswered(serial, false);
    }

    // A handheld waiting for the person to allow debugging: say so until none is.
    const bool waiting = std::any_of(cycle->list.begin(), cycle->list.end(), [](const ADBDeviceState& entry) {
        return entry.status == ADBDeviceStatus::unauthorized;
    });
    const auto issues = coordinator_.issues();
    const bool shown = std::any_of(issues.begin(), issues.end(), [](const SetupIssue& issue) {
        return issue.kind == SetupIssue::Kind::handheldNotAuthorized;
    });
    if (waiting && !shown) coordinator_.raiseIssue(SetupIssue::handheldNotAuthorized());
    if (!waiting && shown) coordinator_.clearIssue(SetupIssue::Family::handheldAccess);
    // A USB handheld this PC does not let adb open: said with the way out until adb can open it
    // (or it is unplugged). Nothing is asked of it meanwhile: adb has nothing to ask it through.
    // One the library already holds (its permission went after it was added, as during a sync) is
    // named, as it stays in the library.
    std::optional<SetupIssue> blocked;
    const auto devices = coordinator_.devices();
    for (const auto& entry : cycle->list) {
        if (entry.status != ADBDeviceStatus::noPermissions) continue;
        const auto stored = std::find_if(devices.begin(), devices.end(), [&](const Device& device) {
            return device.serial == entry.serial || device.hardwareSerial == entry.serial;
        });
        blocked = SetupIssue::handheldWithoutUSBPermission(stored == devices.end() ? std::string() : nameOf(*stored));
        if (stored != devices.end()) break;
    }
    const auto blockedShown = std::find_if(issues.begin(), issues.end(), [](const SetupIssue& issue) {
        return issue.kind == SetupIssue::Kind::handheldWithoutUSBPermission;
    });
    if (blocked && (blockedShown == issues.end() || *blockedShown != *blocked)) coordinator_.raiseIssue(*blocked);
    if (!blocked && blockedShown != issues.end()) coordinator_.clearIssue(SetupIssue::Family::usbPermission);

    coordinator_.setADBStates(cycle->list);
    // A handheld newly ready is asked what it runs at once, not after the rest of the cycle
    // (endpoints, reconnects): until it answers, whether a game runs there is not known.
    if (std::any_of(live.begin(), live.end(), [&](const std::string& serial) { return !cycle->previousLive.contains(serial); }))
        startRunningGameProbe();
    if (cycle->changed || !connectedAnew.empty()) {
        adoptNewlyAuthorized(cycle->list, false);
    } else if (!adoptionRetries_.empty()) {
        adoptNewlyAuthorized(cycle->list, true);
    }
    cycleEndpoints(cycle);
}

void DeviceLink::cycleEndpoints(const std::shared_ptr<Cycle>& cycle) {
    if (pendingAutoReconnect_) lastMDNSAt_ = WallTime::min();
    const auto browsed = bonjour_->endpoints();
    const WallTime at = now();
    if (DiscoveryCoalesce::shouldQueryMDNS(cycle->changed, lastMDNSAt_, at)) {
        lastMDNSAt_ = at;
        const bool adbHasMDNS = adbCanPair_.value_or(true);
        background<std::vector<ADBServiceEndpoint>>(
            [adb = cycle->adb, adbHasMDNS](std::stop_token stop) {
                if (!adbHasMDNS) return std::vector<ADBServiceEndpoint>{};  // adb 29 has no mdns command
                try {
                    return adb->mdnsServices(stop);
                } catch (const std::exception&) {
                    return std::vector<ADBServiceEndpoint>{};
                }
            },
            [this, cycle](std::vector<ADBServiceEndpoint> announced) {
                setNetworkEndpoints(mergeEndpoints(announced, bonjour_->endpoints()));
                autoConnectEndpoints(cycle->adb, cycle->list);
                cycleAfterEndpoints(cycle);
            });
        return;
    }
    if (!browsed.empty()) {
        setNetworkEndpoints(mergeEndpoints(networkEndpoints_, browsed));
        autoConnectEndpoints(cycle->adb, cycle->list);
    }
    cycleAfterEndpoints(cycle);
}

void DeviceLink::cycleAfterEndpoints(const std::shared_ptr<Cycle>& cycle) {
    pendingAutoReconnect_ = false;

    // Automatic reconnects: stored handhelds with a last host that are not ready, each at most
    // every 30 s, and less often after each failure in a row.
    const WallTime at = now();
    for (const auto& device : coordinator_.devices()) {
        if (!device.id) continue;
        if (coordinator_.deviceIsLive(device)) {
            automaticFailures_.erase(*device.id);
            continue;
        }
        if (!device.lastHost) continue;
        const int failures = automaticFailures_.contains(*device.id) ? automaticFailures_.at(*device.id) : 0;
        // 30 s, and after the second failure in a row twice as long each time, up to 8 minutes.
        const double spacing = std::min(longestAutomaticBackoffSeconds,
                                        reconnectSpacingSeconds * std::pow(2.0, std::clamp(failures - 1, 0, 8)));
        const auto attempted = reconnectAttemptedAt_.find(*device.id);
        if (attempted != reconnectAttemptedAt_.end() && at - attempted->second < durationOfSeconds(spacing)) continue;
        reconnect(device, false);
    }

    auto rest = [this, cycle] {
        if (!heartbeatRunning_) startCompanionHeartbeat();
        startRunningGameProbe();
        // The handheld the connect notice is about is ready again: the notice has done its work.
        for (const auto& device : coordinator_.devices()) {
            if (device.id != connectNoticeDeviceID_) continue;
            if (!coordinator_.deviceIsLive(device)) break;
            coordinator_.setConnectNotice(std::nullopt);
            setConnectNoticeDeviceID(std::nullopt);
            clearStaleConnectFailure();
            break;
        }
        finishCycle(cycle);
    };
    if (options_.handheld) {
        QPointer<DeviceLink> self(this);
        options_.handheld->pollVitals(cycle->adb, cycle->list, [self, rest] {
            if (self) rest();
        });
    } else {
        rest();
    }
}

void DeviceLink::finishCycle(const std::shared_ptr<Cycle>& cycle) {
    cycleRunning_ = false;
    // The browse reports on its own thread; the sheets hear of a change at the end of a cycle.
    if (const auto discovery = bonjour_->discovery(); discovery != networkDiscovery_) {
        networkDiscovery_ = discovery;
        emit networkDiscoveryChanged();
    }
    for (auto& done : cycle->done) done();
    emit cycleFinished();
    if (cycleQueued_ && !cycleRunning_) runNextCycle();
}

// MARK: Background polls

void DeviceLink::startRunningGameProbe() {
    if (probeRunning_) return;
    probeRunning_ = true;
    QPointer<DeviceLink> self(this);
    coordinator_.probeRunningGames([self] {
        if (self) self->probeRunning_ = false;
    });
}

void DeviceLink::startCompanionHeartbeat() {
    if (!options_.handheld) return;
    heartbeatRunning_ = true;
    // The devices as they stand now, each polled in turn if it is ready when its turn comes.
    auto devices = std::make_shared<std::vector<Device>>(coordinator_.devices());
    auto step = std::make_shared<std::function<void(std::size_t)>>();
    QPointer<DeviceLink> self(this);
    *step = [this, self, devices, weakStep = std::weak_ptr(step)](std::size_t index) {
        if (!self) return;
        for (; index < devices->size(); ++index) {
            const Device& device = (*devices)[index];
            if (!device.id || !coordinator_.deviceIsLive(device) || !options_.handheld) continue;
            auto next = weakStep.lock();
            options_.handheld->pollCompanion(device, [next, index] {
                if (next) (*next)(index + 1);
            });
            return;
        }
        heartbeatRunning_ = false;
        heartbeatStep_.reset();
    };
    heartbeatStep_ = step;
    (*step)(0);
}

// MARK: Adoption

void DeviceLink::adoptNewlyAuthorized(const std::vector<ADBDeviceState>& states, bool onlyRetries) {
    const auto live = liveSerialsOf(states);
    const WallTime at = now();
    for (const auto& entry : states) {
        if (entry.status != ADBDeviceStatus::device) continue;
        if (text::startsWith(entry.serial, "emulator-")) continue;
        if (forgottenSerials_.contains(entry.serial)) continue;
        const bool retry = adoptionRetries_.contains(entry.serial);
        if (onlyRetries && !retry) continue;
        if (reconciledSerials_.contains(entry.serial)) {
            // One repoint of a serial at a time: while the database is held by a long import, the
            // cycles go on and do not pile up workers waiting for it.
            if (options_.handheld && repointing_.insert(entry.serial).second) {
                QPointer<DeviceLink> self(this);
                options_.handheld->repointStoredDeviceIfNeeded(entry.serial, live, [this, self, serial = entry.serial] {
                    if (self) repointing_.erase(serial);
                });
            }
            continue;
        }
        // A handheld that failed to say who it is is asked again 30 s later at the earliest,
        // retries included.
        const auto failed = unresolvedIdentityAt_.find(entry.serial);
        if (failed != unresolvedIdentityAt_.end() && at - failed->second < durationOfSeconds(identityRetrySeconds)) continue;
        // Each handheld's reads run on their own: one whose shell hangs holds back neither the
        // others' adoption nor the rest of the cycle. Its reconcile answers when it answers (its
        // reads are bounded by adb's time limits); until then the cycles leave the serial alone.
        if (reconciling_.contains(entry.serial)) continue;
        reconcileOnce(entry.serial, live, false, [](const std::optional<Device>&) {});
    }
}

void DeviceLink::reconcileOnce(const std::string& serial, const std::set<std::string>& live, bool forceEnrich,
                               HandheldLinkServices::ReconcileDone done) {
    if (!options_.handheld) {
        if (!loggedNoHandheldServices_) {
            loggedNoHandheldServices_ = true;
            logLine(logtag::devices, "Handheld " + serial + " is ready, but no identity reconciliation is installed to record it");
        }
        done(std::nullopt);
        return;
    }
    // A reconcile of this serial is already running (the loop, an idle-triggered cycle and a
    // connect can meet): wait for its answer instead of making a second record.
    if (auto running = reconciling_.find(serial); running != reconciling_.end()) {
        running->second.push_back(std::move(done));
        return;
    }
    reconciling_[serial].push_back(std::move(done));
    QPointer<DeviceLink> self(this);
    options_.handheld->reconcileDevice(serial, live, forceEnrich, [this, self, serial](const std::optional<Device>& device) {
        if (!self) return;
        auto waiting = std::move(reconciling_[serial]);
        reconciling_.erase(serial);
        // Nothing stored or read back: tried again on a later cycle, whatever adb's list does, once
        // the identity retry window of a failed resolution has passed.
        if (device) adoptionRetries_.erase(serial);
        else adoptionRetries_.insert(serial);
        for (auto& answer : waiting) answer(device);
    });
}

// MARK: Auto-connect

bool DeviceLink::belongsToStoredHandheld(const ADBServiceEndpoint& endpoint) const {
    const auto advertised = endpoint.advertisedHardwareSerial();
    for (const auto& device : coordinator_.devices()) {
        if (!device.id) continue;
        if (device.lastHost && *device.lastHost == endpoint.host) return true;
        const auto identity = ReconnectCandidates::comparableIdentity(device.hardwareSerial, device.serial);
        if (advertised && identity && Device::isUsableHardwareIdentity(identity) && *advertised == *identity) return true;
    }
    return false;
}

void DeviceLink::autoConnectEndpoints(const std::shared_ptr<ADBServing>& adb, const std::vector<ADBDeviceState>& states) {
    const WallTime at = now();
    std::set<std::string> advertised;
    for (const auto& endpoint : networkEndpoints_) {
        if (endpoint.kind != "connect") continue;
        const std::string target = endpoint.host + ":" + std::to_string(endpoint.port);
        advertised.insert(target);
        const bool connected = std::any_of(states.begin(), states.end(), [&](const ADBDeviceState& entry) {
            return entry.serial == target && entry.status == ADBDeviceStatus::device;
        });
        if (connected) {
            connectAttempts_.erase(target);
            continue;
        }
        // Only handhelds this PC has paired and stored: a stranger's announcement is left alone.
        if (!belongsToStoredHandheld(endpoint)) continue;
        const auto last = connectAttempts_.find(target);
        if (last != connectAttempts_.end() && at - last->second < durationOfSeconds(autoConnectSpacingSeconds)) continue;
        connectAttempts_[target] = at;
        background<bool>(
            [adb, host = endpoint.host, port = endpoint.port](std::stop_token stop) {
                try {
                    adb->connect(host, port, stop);
                    return true;
                } catch (const std::exception&) {
                    return false;  // tried again 60 s later while it stays announced
                }
            },
            [](bool) {});
    }
    std::erase_if(connectAttempts_, [&](const auto& entry) { return !advertised.contains(entry.first); });
}

// MARK: adb's abilities

void DeviceLink::checkADBVersion(const std::shared_ptr<ADBServing>& adb, std::function<void()> then) {
    versionChecked_ = true;
    auto host = std::dynamic_pointer_cast<ADB>(adb);
    if (!host) {
        then();
        return;
    }
    background<std::optional<std::pair<int, std::string>>>(
        [path = host->executablePath(), runner = host->runner()](std::stop_token stop) {
            try {
                RunOptions options;
                options.stop = stop;
                const auto result = runner->run(path, {"version"}, ADB::hostTimeout, options);
                return adbVersionOf(result.stdoutText);
            } catch (const std::exception&) {
                return std::optional<std::pair<int, std::string>>{};
            }
        },
        [this, then](std::optional<std::pair<int, std::string>> version) {
            if (!version) {  // unknown: pairing is tried and reports adb's own answer
                then();
                return;
            }
            const bool canPair = version->first >= 30;
            adbVersion_ = version->second;
            if (adbCanPair_ != canPair) {
                adbCanPair_ = canPair;
                emit adbCanPairChanged();
            }
            if (canPair) coordinator_.clearIssue(SetupIssue::Family::wifiPairing);
            else coordinator_.raiseIssue(SetupIssue::adbWithoutPairing(version->second));
            then();
        });
}

}  // namespace vantle
