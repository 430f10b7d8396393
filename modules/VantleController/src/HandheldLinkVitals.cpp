// Vitals: each ready handheld's battery, transport and boot id, at most every 25 s, and its
// stored last-seen time.

#include "ControllerLog.hpp"
#include "HandheldLinkBackground.hpp"
#include "VantleController/SessionCoordinator.hpp"
#include "VantleSupport/Cancellation.hpp"
#include "VantleSupport/IgnoredFailure.hpp"
#include "VantleSupport/Text.hpp"

#include <algorithm>

namespace vantle {

namespace {

struct VitalsRead {
    std::string serial;
    std::optional<std::string> bootID;
    std::optional<std::string> battery;
};

}  // namespace

void HandheldLink::pollVitals(const std::shared_ptr<ADBServing>& adb, const std::vector<ADBDeviceState>& states,
                              std::function<void()> done) {
    const WallTime at = now();
    std::set<std::string> live;
    for (const auto& entry : states) {
        if (entry.status == ADBDeviceStatus::device) live.insert(entry.serial);
    }
    auto vitals = deviceVitals_;
    std::erase_if(vitals, [&](const auto& entry) { return !live.contains(entry.first); });
    if (vitals != deviceVitals_) {
        deviceVitals_ = vitals;
        emit deviceVitalsChanged();
    }
    std::shared_ptr<VantleDatabase> store;
    try {
        store = coordinator_.ensureStore();
    } catch (const std::exception& error) {
        logDropped(logtag::devices, "open the library for the handhelds' vitals", error);
    }
    for (const auto& entry : states) {
        if (entry.status != ADBDeviceStatus::device || text::startsWith(entry.serial, "emulator-")) continue;
        // A handheld whose previous read has not answered yet is left to it.
        if (vitalsReading_.contains(entry.serial)) continue;
        const auto polled = vitalsPolledAt_.find(entry.serial);
        if (polled != vitalsPolledAt_.end() && at - polled->second < durationOfSeconds(vitalsSeconds)) continue;
        vitalsPolledAt_[entry.serial] = at;  // a poll that fails still counts
        std::shared_ptr<ADBClientProtocol> client;
        try {
            client = adb->client(entry.serial);
        } catch (const std::exception& error) {
            // The poll counts as made; the next one asks again.
            logDropped(logtag::devices, "reach the handheld for its vitals", error);
            continue;
        }
        // Each handheld on a worker of its own, and the cycle does not wait for it: one whose
        // shell hangs (until adb's time limit) delays no other handheld's vitals. The boot id is
        // read on every poll, not once per run: a handheld that restarted under the same serial
        // has a new one, and the caches keyed on it must not go on serving the old boot's files.
        vitalsReading_.insert(entry.serial);
        background<VitalsRead>(
            [serial = entry.serial, client, store, at](std::stop_token stop) {
                VitalsRead read{serial, std::nullopt, std::nullopt};
                try {
                    const std::string id = text::trimmed(client->shell("cat /proc/sys/kernel/random/boot_id", stop));
                    if (!id.empty()) read.bootID = id;
                } catch (const std::exception& error) {
                    logDropped(logtag::devices, "read the handheld's boot id", error);
                }
                throwIfCancelled(stop);
                try {
                    read.battery = client->shell("dumpsys battery", stop);
                } catch (const std::exception& error) {
                    logDropped(logtag::devices, "read the handheld's battery", error);
                }
                // The stored last-seen time, on this worker: the database may be busy with an import.
                if (read.battery && store) {
                    try {
                        const auto device = store->device(serial);
                        if (device && device->lastSeenAt && at - *device->lastSeenAt > durationOfSeconds(seenRefreshSeconds))
                            store->touchDeviceSeen(serial, at);
                    } catch (const std::exception& error) {
                        logDropped(logtag::devices, "record when the handheld was last seen", error);
                    }
                }
                return read;
            },
            [this](VitalsRead read) { applyVitals(read.serial, read.bootID, read.battery); });
    }
    done();
}

void HandheldLink::applyVitals(const std::string& serial, const std::optional<std::string>& bootID,
                               const std::optional<std::string>& battery) {
    vitalsReading_.erase(serial);
    // Only a serial still ready keeps vitals (the list may have moved while adb answered).
    const auto& states = coordinator_.adbStates();
    const bool live = std::any_of(states.begin(), states.end(), [&](const ADBDeviceState& entry) {
        return entry.serial == serial && entry.status == ADBDeviceStatus::device;
    });
    if (bootID && live) {
        auto bootIDs = coordinator_.bootIDs();
        bootIDs[serial] = *bootID;
        coordinator_.setBootIDs(bootIDs);
    }
    if (!battery || !live) return;
    const auto vitals = DeviceVitals::fromDumpsysBattery(*battery, serial);
    if (auto known = deviceVitals_.find(serial); known == deviceVitals_.end() || known->second != vitals) {
        deviceVitals_[serial] = vitals;
        emit deviceVitalsChanged();
    }
}

}  // namespace vantle
