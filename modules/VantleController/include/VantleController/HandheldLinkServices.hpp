#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "VantleADB/ADBDeviceState.hpp"
#include "VantleADB/ADBServing.hpp"
#include "VantleModels/DeviceManifest.hpp"
#include "VantleModels/Records.hpp"

namespace vantle {

// What the device link's discovery, connect and reconnect roads need from the handheld-facing half
// of the device link: identity reconciliation (with the enrichment after it), vitals, the
// companion exchange and the model match. Every member is called on the main thread; a member
// with a completion calls it exactly once, on the main thread, and never throws.
class HandheldLinkServices {
public:
    virtual ~HandheldLinkServices() = default;

    using ReconcileDone = std::function<void(const std::optional<Device>&)>;
    // Maps an adb serial that has just become ready to exactly one stored handheld (inserting or
    // folding records by the hardware identity read from the handheld itself, never by a name it
    // announces on the network) and enriches it; `forceEnrich` asks for the library sync too.
    // Answers the record, or none when it could not be stored or read back or the handheld
    // answered none of the identity reads (both are retried later: the second once the 30 s retry
    // window has passed). It records in the device link whether the identity was resolved
    // (markIdentityResolved/Unresolved).
    virtual void reconcileDevice(const std::string& serial, const std::set<std::string>& liveSerials, bool forceEnrich,
                                 ReconcileDone done) = 0;
    // Moves the already known record of `serial`'s hardware to `serial` when the rules allow it,
    // without asking the handheld. The database is read and written on a worker; `done` runs when
    // that is over.
    virtual void repointStoredDeviceIfNeeded(const std::string& serial, const std::set<std::string>& liveSerials,
                                             std::function<void()> done) = 0;
    // Battery and transport of each ready handheld in `states`, each at most every 25 s. Starts the
    // reads and calls `done` without waiting for their answers, which come in as they arrive.
    virtual void pollVitals(const std::shared_ptr<ADBServing>& adb, const std::vector<ADBDeviceState>& states,
                            std::function<void()> done) = 0;
    // One status and poll exchange with the companion app of a live stored handheld; paces itself.
    virtual void pollCompanion(const Device& device, std::function<void()> done) = 0;
    // The handheld-model match used to name the handheld in notices.
    virtual std::optional<DeviceManifestMatch> identifyDevice(const Device& device) = 0;
};

}  // namespace vantle
