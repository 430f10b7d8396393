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
    librarySyncs_.erase(id);
    syncTasks_.erase(id);
    if (syncProgress_ && syncProgress_->deviceID == id)
        assign(syncProgress_, std::optional<SyncProgress>(), &SessionCoordinator::syncProgressChanged);
    artworkSyncs_.erase(id);
}

void SessionCoordinator::forgetLibraryOf(int64_t deviceID) {
    const int64_t id = deviceID;
    // Its sync, Sync Now and artwork runs stop where they are; whoever waited for them hears
    // nothing, and no notice names a handheld that is gone.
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
