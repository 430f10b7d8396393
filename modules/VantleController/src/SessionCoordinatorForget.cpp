// The library half of forgetting a handheld.

#include "VantleController/SessionCoordinator.hpp"
#include "VantleLibrary/SyncNowText.hpp"

namespace vantle {

void SessionCoordinator::forgetLibraryOf(int64_t deviceID) {
    const int64_t id = deviceID;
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
