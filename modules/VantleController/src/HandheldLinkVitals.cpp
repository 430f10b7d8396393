// Vitals: each ready handheld's battery, transport and boot id, at most every 25 s, and its
// stored last-seen time.

#include "HandheldLinkBackground.hpp"
#include "VantleController/SessionCoordinator.hpp"
#include "VantleSupport/Text.hpp"

namespace vantle {

namespace {

Duration seconds(double value) { return std::chrono::duration_cast<Duration>(std::chrono::duration<double>(value)); }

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
    std::vector<std::pair<std::string, std::shared_ptr<ADBClientProtocol>>> due;
    for (const auto& entry : states) {
        if (entry.status != ADBDeviceStatus::device || text::startsWith(entry.serial, "emulator-")) continue;
        const auto polled = vitalsPolledAt_.find(entry.serial);
        if (polled != vitalsPolledAt_.end() && at - polled->second < seconds(vitalsSeconds)) continue;
        vitalsPolledAt_[entry.serial] = at;  // a poll that fails still counts
        try {
            due.emplace_back(entry.serial, adb->client(entry.serial));
        } catch (const std::exception&) {
        }
    }
    if (due.empty()) {
        done();
        return;
    }
    // One handheld after another, each command awaited. The boot id is read on every poll, not
    // once per run: a handheld that restarted under the same serial has a new one, and the
    // caches keyed on it must not go on serving the old boot's files.
    background<std::vector<VitalsRead>>(
        [due](std::stop_token stop) {
            std::vector<VitalsRead> reads;
            for (const auto& [serial, client] : due) {
                VitalsRead read{serial, std::nullopt, std::nullopt};
                try {
                    const std::string id = text::trimmed(client->shell("cat /proc/sys/kernel/random/boot_id", stop));
                    if (!id.empty()) read.bootID = id;
                } catch (const std::exception&) {
                }
                try {
                    read.battery = client->shell("dumpsys battery", stop);
                } catch (const std::exception&) {
                }
                reads.push_back(std::move(read));
                if (stop.stop_requested()) break;
            }
            return reads;
        },
        [this, at, done](std::vector<VitalsRead> reads) {
            auto bootIDs = coordinator_.bootIDs();
            auto vitals = deviceVitals_;
            std::shared_ptr<VantleDatabase> store;
            try {
                store = coordinator_.ensureStore();
            } catch (const std::exception&) {
            }
            for (const auto& read : reads) {
                if (read.bootID) bootIDs[read.serial] = *read.bootID;
                if (!read.battery) continue;
                vitals[read.serial] = DeviceVitals::fromDumpsysBattery(*read.battery, read.serial);
                if (!store) continue;
                try {
                    const auto device = store->device(read.serial);
                    if (device && device->lastSeenAt && at - *device->lastSeenAt > seconds(seenRefreshSeconds))
                        store->touchDeviceSeen(read.serial, at);
                } catch (const std::exception&) {
                }
            }
            // Only serials still ready keep vitals (the list may have moved while adb answered).
            std::set<std::string> live;
            for (const auto& entry : coordinator_.adbStates()) {
                if (entry.status == ADBDeviceStatus::device) live.insert(entry.serial);
            }
            std::erase_if(vitals, [&](const auto& entry) { return !live.contains(entry.first); });
            if (vitals != deviceVitals_) {
                deviceVitals_ = vitals;
                emit deviceVitalsChanged();
            }
            coordinator_.setBootIDs(bootIDs);
            done();
        });
}

}  // namespace vantle
