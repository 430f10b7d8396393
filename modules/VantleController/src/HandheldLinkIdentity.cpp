// Identity reconciliation: one stored record per handheld, found by the hardware identity the
// handheld itself reports, whichever adb serial (USB, ip:port, mDNS name) it shows up under.

#include <algorithm>

#include "ControllerLog.hpp"
#include "HandheldLinkBackground.hpp"
#include "VantleADB/ADBError.hpp"
#include "VantleController/DeviceLink.hpp"
#include "VantleController/SessionCoordinator.hpp"
#include "VantleModels/DeviceIdentity.hpp"
#include "VantleSupport/IgnoredFailure.hpp"
#include "VantleSupport/Log.hpp"
#include "VantleSupport/Text.hpp"

namespace vantle {

struct HandheldLink::Reading {
    std::vector<std::string> identities;
    std::optional<std::string> model;
    // A read failed and the handheld is no longer reachable: nothing it said can be trusted to
    // be complete, so nothing is recorded.
    bool vanished = false;
    // Every identity read failed (a shell that timed out or could not start) while the handheld
    // stays reachable: it has not said who it is, which is not the same as having no usable
    // identity, so nothing is recorded and it is asked again once the retry window passed.
    bool unanswered = false;
    // The library could not be opened: who it is is kept for this run only, nothing is recorded.
    bool withoutLibrary = false;

    // What the store step made of it, on the same worker: the record (none when it could not be
    // stored or read back), whether it was inserted or moved or merged, and the lines to log.
    std::optional<Device> record;
    std::optional<std::string> hw;
    bool inserted = false;
    bool changed = false;
    std::vector<std::string> log;
};

namespace {

// Finds, folds, moves or inserts the handheld's record from what it said. Runs on the reconcile's
// worker (the database may wait behind a long import there, never the window); one store step at
// a time, so that two serials of one handheld never both insert.
void storeIdentity(VantleDatabase& store, std::mutex& storing, const std::string& serial,
                   const std::set<std::string>& live, WallTime at, HandheldLink::Reading& reading) {
    std::lock_guard lock(storing);
    const std::optional<std::string> hw =
        reading.identities.empty() ? std::nullopt : std::optional(reading.identities.front());
    reading.hw = hw;

    // Every stored record any identity points at, each once.
    std::vector<Device> candidates;
    auto add = [&](const std::optional<Device>& found) {
        if (!found || !found->id) return;
        const bool known = std::any_of(candidates.begin(), candidates.end(),
                                       [&](const Device& d) { return d.id == found->id; });
        if (!known) candidates.push_back(*found);
    };
    auto lookup = [&](auto&& query) -> std::optional<Device> {
        try {
            return query();
        } catch (const std::exception&) {
            return std::nullopt;
        }
    };
    add(lookup([&] { return store.device(serial); }));
    for (const auto& identity : reading.identities) {
        add(lookup([&] { return store.deviceWithHardwareSerial(identity); }));
        add(lookup([&] { return store.device(identity); }));
    }

    const HandheldLink::Address address = HandheldLink::addressOf(serial);
    const auto decision = Device::reconcile(serial, live, candidates);

    if (decision.kind == DeviceReconcileDecision::Kind::insert) {
        Device fresh;
        fresh.serial = serial;
        fresh.displayName = reading.model.value_or(serial);
        fresh.model = reading.model;
        fresh.hardwareSerial = hw;
        fresh.lastHost = address.host;
        fresh.lastConnectPort = address.port;
        fresh.pairedAt = at;
        fresh.lastSeenAt = at;
        try {
            reading.record = store.upsertDevice(fresh);
            reading.inserted = true;
        } catch (const std::exception& error) {
            reading.log.push_back("could not store handheld " + serial + ": " + error.what());
        }
        return;
    }

    // Adopt: fold the duplicates into the oldest record, then move it to this serial when the
    // rules say so. Each store step is one transaction; a failed one leaves its rows as they were.
    bool changed = decision.repoint;
    for (const int64_t loser : decision.mergeIDs) {
        try {
            store.mergeDevices(decision.winnerID, loser);
            changed = true;
        } catch (const std::exception& error) {
            reading.log.push_back("could not merge handheld record " + std::to_string(loser) + ": " + error.what());
        }
    }
    std::string newSerial = serial;
    if (!decision.repoint) {
        const auto winner = std::find_if(candidates.begin(), candidates.end(),
                                         [&](const Device& d) { return d.id == decision.winnerID; });
        if (winner != candidates.end()) newSerial = winner->serial;
    }
    try {
        store.updateDeviceConnection(decision.winnerID, newSerial, address.host, address.port, hw, at);
    } catch (const std::exception& error) {
        reading.log.push_back("could not move handheld record " + std::to_string(decision.winnerID) + ": " +
                              error.what());
    }
    // Read back by id: another record may hold the serial when the move above failed.
    std::optional<Device> record;
    try {
        for (const auto& device : store.devices()) {
            if (device.id == decision.winnerID) record = device;
        }
    } catch (const std::exception& error) {
        logDropped(logtag::devices, "read back the handheld's record", error);
    }
    if (record && reading.model) {
        const bool placeholder = record->displayName == record->serial ||
                                 record->displayName.find(':') != std::string::npos ||
                                 (hw && record->displayName == *hw) || record->displayName == serial;
        if (placeholder) {
            record->displayName = *reading.model;
            if (!record->model) record->model = reading.model;
            try {
                store.upsertDevice(*record);
            } catch (const std::exception& error) {
                logDropped(logtag::devices, "name the handheld's record after its model", error);
            }
        }
    }
    reading.record = record;
    reading.changed = changed;
}

}  // namespace

void HandheldLink::reconcileDevice(const std::string& serial, const std::set<std::string>& liveSerials,
                                   bool forceEnrich, ReconcileDone done) {
    std::shared_ptr<ADBServing> adb;
    std::shared_ptr<VantleDatabase> store;
    try {
        adb = coordinator_.ensureADB();
    } catch (const std::exception&) {
        done(std::nullopt);
        return;
    }
    try {
        store = coordinator_.ensureStore();
    } catch (const std::exception&) {
        // No library to record it in (its notice says why). The handheld is still asked who it is,
        // once per serial, so that its USB and Wi-Fi connections are known as one handheld.
        if (coordinator_.hardwareSerialByADBSerial().contains(serial)) {
            done(std::nullopt);
            return;
        }
    }
    std::shared_ptr<ADBClientProtocol> client;
    try {
        client = adb->client(serial);
    } catch (const std::exception&) {
        done(std::nullopt);
        return;
    }
    const WallTime at = now();
    background<Reading>(
        [client, store, serial, liveSerials, at, storing = storing_](std::stop_token stop) {
            Reading reading;
            bool failed = false;
            // A read that ran into adb's time limit means a shell that hangs: the reads after it
            // are not tried, so a handheld that does not answer costs one time limit, not four.
            bool timedOut = false;
            auto read = [&](const char* command) -> std::optional<std::string> {
                if (timedOut) return std::nullopt;
                try {
                    return client->shell(command, stop);
                } catch (const ADBError& error) {
                    failed = true;
                    timedOut = error.kind() == ADBError::Case::timeout;
                    return std::nullopt;
                } catch (const std::exception&) {
                    failed = true;
                    return std::nullopt;
                }
            };
            std::vector<std::optional<std::string>> reads;
            reads.push_back(read("getprop ro.serialno"));
            reads.push_back(read("getprop ro.boot.serialno"));
            reads.push_back(read("settings get secure android_id"));
            reading.identities = hardwareIdentities(reads);
            reading.unanswered = std::none_of(reads.begin(), reads.end(),
                                              [](const std::optional<std::string>& r) { return r.has_value(); });
            if (auto model = read("getprop ro.product.model")) {
                const std::string trimmed = text::trimmed(*model);
                if (!trimmed.empty()) reading.model = trimmed;
            }
            if (failed && !stop.stop_requested()) reading.vanished = !client->isReachable(stop);
            reading.withoutLibrary = !store;
            if (store && !reading.vanished && !reading.unanswered && !stop.stop_requested())
                storeIdentity(*store, *storing, serial, liveSerials, at, reading);
            return reading;
        },
        [this, serial, forceEnrich, done](Reading reading) { reconcileRead(serial, forceEnrich, reading, done); });
}

void HandheldLink::reconcileRead(const std::string& serial, bool forceEnrich, const Reading& reading,
                                 ReconcileDone done) {
    if (reading.vanished) {
        // Its reads and the reachability check after them failed. Gone from adb's list: asked
        // again as soon as it is back. Still listed: it is there but does not answer (a shell
        // that hangs), and it waits out the retry pause like one whose reads fail at once.
        if (link_.retryWhenBack(serial)) {
            coordinator_.setIdentityUnanswered(serial, true);
            logLine(logtag::devices, "handheld " + serial +
                             " did not answer who it is within adb's time limit, nor whether it is ready, though "
                             "adb still lists it; it is asked again in 30 s");
        } else {
            coordinator_.setIdentityUnanswered(serial, false);
            logLine(logtag::devices, "handheld " + serial + " went away while it was asked who it is");
        }
        done(std::nullopt);
        return;
    }
    if (reading.unanswered) {
        // Answering none puts the serial on the retries, asked again once the retry window passed.
        logLine(logtag::devices, "handheld " + serial + " did not answer who it is; it is asked again in 30 s");
        link_.markIdentityUnresolved(serial);
        coordinator_.setIdentityUnanswered(serial, true);
        done(std::nullopt);
        return;
    }
    coordinator_.setIdentityUnanswered(serial, false);
    if (reading.withoutLibrary) {
        // Nothing is recorded; who it is is kept for this run.
        if (!reading.identities.empty()) coordinator_.setHardwareSerial(serial, reading.identities.front());
        done(std::nullopt);
        return;
    }
    for (const auto& line : reading.log) logLine(logtag::devices, line);
    if (!reading.record) {
        link_.markIdentityUnresolved(serial);
        done(std::nullopt);
        return;
    }
    const Device record = *reading.record;
    markIdentity(serial, reading.hw, record);
    if (reading.inserted) {
        if (record.id) syncedDeviceIDs_.insert(*record.id);
        emit coordinator_.libraryRefreshRequested();
        enrich(record, true, [done, record](bool) { done(record); });
        return;
    }
    bool syncLibrary = forceEnrich;
    if (!syncLibrary && record.id) {
        if (unfinishedSyncs_.contains(*record.id)) syncLibrary = true;
        else if (reading.changed) syncLibrary = syncedDeviceIDs_.insert(*record.id).second;
    }
    emit coordinator_.libraryRefreshRequested();
    enrich(record, syncLibrary, [done, record](bool) { done(record); });
}

void HandheldLink::markIdentity(const std::string& serial, const std::optional<std::string>& hw, const Device& record) {
    const std::optional<std::string> known = hw ? hw : record.hardwareSerial;
    if (known) {
        link_.markIdentityResolved(serial);
        coordinator_.setHardwareSerial(serial, *known);
    } else {
        link_.markIdentityUnresolved(serial);
    }
}

void HandheldLink::repointStoredDeviceIfNeeded(const std::string& serial, const std::set<std::string>& liveSerials,
                                               std::function<void()> done) {
    std::shared_ptr<VantleDatabase> store;
    try {
        store = coordinator_.ensureStore();
    } catch (const std::exception&) {
        done();
        return;
    }
    const auto& mapped = coordinator_.hardwareSerialByADBSerial();
    const auto hardware = mapped.find(serial);
    if (hardware == mapped.end()) {
        done();
        return;
    }
    // Read and moved on a worker, under the lock of every record write: the record read is the
    // one moved, whatever a reconcile of another of the handheld's serials did meanwhile.
    background<bool>(
        [store, serial, liveSerials, hw = hardware->second, at = now(), storing = storing_](std::stop_token) {
            std::lock_guard lock(*storing);
            std::optional<Device> record;
            try {
                record = store->deviceWithHardwareSerial(hw);
            } catch (const std::exception&) {
                return false;
            }
            if (!record || !record->id) return false;
            const Address address = addressOf(serial);
            const bool storedLive = liveSerials.contains(record->serial);
            const bool usbOverNetwork = !Device::isNetworkSerial(serial) && Device::isNetworkSerial(record->serial);
            if (record->serial == serial || (storedLive && !usbOverNetwork)) {
                // The record stays where it is. A network connection of the handheld (one Vantle
                // made itself, say, while USB holds the record) is still its last address.
                const bool newAddress = address.host && address.port &&
                                        (record->lastHost != address.host || record->lastConnectPort != address.port);
                if (!newAddress) return false;
                try {
                    store->updateDeviceConnection(*record->id, record->serial, address.host, address.port,
                                                  std::nullopt, at);
                } catch (const std::exception& error) {
                    logDropped(logtag::devices, "record the handheld's new network address", error);
                }
                return true;
            }
            try {
                store->updateDeviceConnection(*record->id, serial, address.host, address.port, std::nullopt, at);
            } catch (const std::exception& error) {
                logDropped(logtag::devices, "record the handheld's connection", error);
            }
            return true;
        },
        [this, done](bool moved) {
            if (moved) emit coordinator_.libraryRefreshRequested();
            done();
        });
}

}  // namespace vantle
