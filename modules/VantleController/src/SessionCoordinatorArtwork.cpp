// The coordinator's artwork half: one artwork task per handheld, requests folded into one more
// run, each run on a worker, the library refreshed when art changed.

#include <cstdlib>
#include <cstring>

#include "VantleController/SessionCoordinator.hpp"
#include "VantleLibrary/ArtworkPipeline.hpp"
#include "VantleLibrary/LibretroThumbnails.hpp"
#include "VantleSupport/Cancellation.hpp"
#include "VantleSupport/HttpClient.hpp"

namespace vantle {

namespace {

// Network artwork is on unless VANTLE_ARTWORK_NETWORK is exactly "0"; read at each run.
bool networkArtworkEnabled() {
    const char* value = std::getenv("VANTLE_ARTWORK_NETWORK");
    return !(value && std::strcmp(value, "0") == 0);
}

}  // namespace

void SessionCoordinator::artworkRequestedFor(int64_t deviceID) {
    for (const auto& device : devices_) {
        if (device.id == deviceID) return pullArtwork(device);
    }
    // A handheld recorded since the last refresh.
    if (!store_) return;
    try {
        for (const auto& device : store_->devices()) {
            if (device.id == deviceID) return pullArtwork(device);
        }
    } catch (const std::exception&) {
        // No record to work for; a later request tries again.
    }
}

void SessionCoordinator::pullArtwork(const Device& device) {
    if (!device.id) return;
    const int64_t id = *device.id;
    if (artworkSyncs_.contains(id)) {
        artworkDirty_.insert(id);
        return;
    }
    artworkSyncs_[id];  // registered before the run can end
    startArtworkRun(device);
}

void SessionCoordinator::startArtworkRun(const Device& device) {
    std::shared_ptr<VantleDatabase> store;
    std::shared_ptr<ADBClientProtocol> client;
    try {
        store = ensureStore();
        client = ensureADB()->client(device.serial);
    } catch (const std::exception&) {
        // The setup issues are the store's and adb's own; the run has nothing to work with.
        return artworkRunEnded(device, false);
    }
    const int64_t id = *device.id;
    const bool retryMisses = artworkRetry_.erase(id) > 0;
    LibretroEndpoints endpoints = LibretroEndpoints::fromPreferences(*preferences_);
    endpoints.allowLoopbackHTTP = services_.artworkLoopbackHTTP;
    const bool network = networkArtworkEnabled();
    const Clock& clock = services_.clock ? *services_.clock : SystemClock::shared();
    const std::filesystem::path temporary =
        services_.temporaryFolder.empty() ? std::filesystem::temp_directory_path() : services_.temporaryFolder;
    const std::filesystem::path directory = artworkDirectory();
    const std::stop_token forgotten = deviceWorkStop(id);
    runInBackground([this, device, store, client, endpoints, network, &clock, temporary, directory, retryMisses,
                     forgotten](std::stop_token workerStop) {
        EitherStop either(workerStop, forgotten);
        const std::stop_token stop = either.token();
        // The handheld's volumes, listed only when some game lacks art.
        auto listVolumes = [&]() {
            std::vector<std::string> volumes;
            HandheldLibrary library(*client, *store, clock, temporary);
            for (const auto& volume : library.listVolumes(stop)) volumes.push_back(volume.path);
            return volumes;
        };
        const HttpClient http(endpoints.allowLoopbackHTTP);
        const auto result = ArtworkPipeline::run(ArtworkRunRequest{.store = *store,
                                                                   .deviceID = *device.id,
                                                                   .client = *client,
                                                                   .volumePaths = {},
                                                                   .artworkDirectory = directory,
                                                                   .networkEnabled = network,
                                                                   .endpoints = endpoints,
                                                                   .http = http,
                                                                   .clock = clock,
                                                                   .syncNow = retryMisses,
                                                                   .stop = stop,
                                                                   .listVolumes = listVolumes});
        post([this, device, changed = result.changed] { artworkRunEnded(device, changed); });
    });
}

void SessionCoordinator::artworkRunEnded(const Device& device, bool changed) {
    const int64_t id = *device.id;
    if (changed) refresh();
    // Everything asked for during the run leads to exactly one more, with the first request's device.
    if (artworkDirty_.erase(id) > 0) return startArtworkRun(device);
    auto found = artworkSyncs_.find(id);
    if (found == artworkSyncs_.end()) return;
    auto waiters = std::move(found->second);
    artworkSyncs_.erase(found);
    for (auto& waiter : waiters) waiter();
}

void SessionCoordinator::whenArtworkDone(int64_t deviceID, std::function<void()> done) {
    auto found = artworkSyncs_.find(deviceID);
    if (found == artworkSyncs_.end()) return done();
    found->second.push_back(std::move(done));
}

void SessionCoordinator::requestArtworkForReadyHandhelds() {
    whenRefreshed([this] {
        for (const auto& device : devices_) {
            if (adbStatus(device) == ADBDeviceStatus::device) pullArtwork(device);
        }
    });
}

}  // namespace vantle
