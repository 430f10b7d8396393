// The library half of forgetting a handheld.

#include "VantleController/SessionCoordinator.hpp"
#include "VantleLibrary/SyncNowText.hpp"

namespace vantle {

std::stop_token SessionCoordinator::deviceWorkStop(int64_t deviceID) { return deviceWork_[deviceID].get_token(); }

void SessionCoordinator::stopLibraryWorkOf(int64_t deviceID) {
    const int64_t id = deviceID;
    if (auto running = deviceWork_.find(id); running != deviceWork_.end()) {
        running->second.request_stop();
        deviceWork_.erase(running);
    }
    // Whoever waits for the stopped sync or artwork run hears now that it ended: a sync without a
    // report. Taken out first, so that what they start meanwhile is not stopped with them.
    std::vector<SyncDone> syncWaiters;
    if (auto waiting = librarySyncs_.find(id); waiting != librarySyncs_.end()) {
        syncWaiters = std::move(waiting->second);
        librarySyncs_.erase(waiting);
    }
    std::vector<std::function<void()>> artworkWaiters;
    if (auto waiting = artworkSyncs_.find(id); waiting != artworkSyncs_.end()) {
        artworkWaiters = std::move(waiting->second);
        artworkSyncs_.erase(waiting);
    }
    syncTasks_.erase(id);
    if (syncProgress_ && syncProgress_->deviceID == id)
        assign(syncProgress_, std::optional<SyncProgress>(), &SessionCoordinator::syncProgressChanged);
    for (auto& waiter : syncWaiters) {
        if (waiter) waiter(std::nullopt);
    }
    for (auto& waiter : artworkWaiters) {
        if (waiter) waiter();
    }
}

void SessionCoordinator::forgetLibraryOf(int64_t deviceID) {
    const int64_t id = deviceID;
    // Its sync, Sync Now and artwork runs stop where they are; whoever waited for them hears that
    // they were stopped, and no notice names a handheld that is gone.
    stopLibraryWorkOf(id);
    artworkDirty_.erase(id);
    artworkRetry_.erase(id);
    if (lastSyncedAt_.contains(id)) {
        auto dates = lastSyncedAt_;
        dates.erase(id);
        LastSynced::persist(*preferences_, dates);
        assign(lastSyncedAt_, LastSynced::load(*preferences_), &SessionCoordinator::lastSyncedAtChanged);
    }
    if (syncNotice_ && syncNotice_->deviceID == id) setSyncNotice(std::nullopt);
    refresh();
}

}  // namespace vantle
