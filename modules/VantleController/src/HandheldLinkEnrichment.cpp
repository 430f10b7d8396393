// Enrichment after connect: what the PC learns about a handheld each time it is reconciled, in
// order: identity properties, Android version, RetroArch package (and the launch recipes), the
// session engine's preparation, then the library sync (when asked) and the artwork request.

#include <algorithm>

#include "ControllerLog.hpp"
#include "HandheldLinkBackground.hpp"
#include "VantleController/DeviceLink.hpp"
#include "VantleController/SessionCoordinator.hpp"
#include "VantleSupport/Cancellation.hpp"
#include "VantleSupport/IgnoredFailure.hpp"
#include "VantleSupport/Log.hpp"
#include "VantleSupport/Text.hpp"

namespace vantle {

namespace {

constexpr const char* retroArchCandidates[] = {"com.retroarch.aarch64", "com.retroarch", "com.retroarch.ra32"};

}  // namespace

struct HandheldLink::Enrichment {
    std::optional<std::map<std::string, std::string>> props;  // none: the listing failed
    std::optional<std::string> androidVersion;
    std::optional<std::vector<std::string>> packages;
    bool failed = false;
    std::optional<std::string> retroArchPackage;  // the first RetroArch found, already recorded
};

void HandheldLink::enrich(const Device& device, bool syncLibrary, std::function<void(bool)> done) {
    if (!device.id) {
        done(true);
        return;
    }
    std::shared_ptr<ADBServing> adb;
    std::shared_ptr<ADBClientProtocol> client;
    std::shared_ptr<VantleDatabase> store;
    try {
        adb = coordinator_.ensureADB();
        store = coordinator_.ensureStore();
        client = adb->client(device.serial);
    } catch (const std::exception& error) {
        // Said failed to the caller, which asks again; adb's or the library's own trouble is said by
        // its setup issue.
        logDropped(logtag::devices, "reach the handheld and the library to read what the handheld runs", error);
        done(true);
        return;
    }
    const WallTime at = now();
    const std::optional<std::string> knownPackage = coordinator_.retroArchPackage();
    // Forgetting the handheld ends its enrichment at the step it has reached.
    const std::stop_token forgotten = coordinator_.deviceWorkStop(*device.id);
    background<Enrichment>(
        [client, store, device, at, knownPackage, forgotten, storing = storing_](std::stop_token linkGone) {
            EitherStop either(linkGone, forgotten);
            const std::stop_token stop = either.token();
            Enrichment read;
            try {
                read.props = parseIdentityProps(client->shell("getprop", stop));
            } catch (const std::exception& error) {
                logDropped(logtag::devices, "read the handheld's properties", error);
                read.failed = true;
            }
            try {
                const std::string version = text::trimmed(client->shell("getprop ro.build.version.release", stop));
                if (!version.empty()) read.androidVersion = version;
            } catch (const std::exception& error) {
                logDropped(logtag::devices, "read the handheld's Android version", error);
                read.failed = true;
            }
            try {
                read.packages = client->installedPackages(stop);
            } catch (const std::exception& error) {
                logDropped(logtag::devices, "list the handheld's installed packages", error);
                read.failed = true;
            }
            // What is written to the database is written here, on the worker: a long import
            // holding the database makes this wait, never the window.
            // Written by id, under the lock of every record write: meanwhile a reconcile of the
            // handheld's other serial may have moved the record to that serial, and a write by
            // this serial would make the handheld a second record.
            if (read.androidVersion && device.androidVersion != read.androidVersion) {
                std::lock_guard lock(*storing);
                try {
                    store->updateDeviceAndroidVersion(*device.id, *read.androidVersion);
                } catch (const std::exception& error) {
                    logDropped(logtag::devices, "record the handheld's Android version", error);
                }
            }
            if (read.packages) {
                for (const char* candidate : retroArchCandidates) {
                    if (std::find(read.packages->begin(), read.packages->end(), candidate) == read.packages->end())
                        continue;
                    ConfigObservation observation;
                    observation.deviceID = *device.id;
                    observation.key = "retroarch.package";
                    observation.value = candidate;
                    observation.observedAt = at;
                    observation.provenance = Provenance::observed;
                    try {
                        store->recordConfigObservation(observation);
                    } catch (const std::exception& error) {
                        logDropped(logtag::devices, "record which RetroArch package the handheld has", error);
                    }
                    if (knownPackage != std::optional<std::string>(candidate))
                        SessionCoordinator::seedRecipes(*store, candidate);
                    read.retroArchPackage = candidate;
                    break;
                }
            }
            return read;
        },
        [this, device, syncLibrary, forgotten, done](Enrichment read) {
            if (forgotten.stop_requested()) return enrichStopped(*device.id, done);
            enrichApply(device, syncLibrary, read, forgotten, done);
        });
}

void HandheldLink::enrichStopped(int64_t id, const std::function<void(bool)>& done) {
    // The handheld was forgotten meanwhile: the enrichment ends here, with nothing left to finish
    // or to ask again (its record is gone).
    unfinishedSyncs_.erase(id);
    emit enrichmentFinished(id, false);
    done(false);
}

void HandheldLink::enrichApply(const Device& device, bool syncLibrary, const Enrichment& read,
                               std::stop_token forgotten, std::function<void(bool)> done) {
    const int64_t id = *device.id;
    // Identity properties: replaced, or removed when the listing named none of them.
    if (read.props) {
        auto props = coordinator_.identityProps();
        if (read.props->empty()) props.erase(id);
        else props[id] = *read.props;
        coordinator_.setIdentityProps(props);
    }
    if (read.retroArchPackage && coordinator_.retroArchPackage() != read.retroArchPackage)
        coordinator_.setRetroArchPackage(*read.retroArchPackage);
    // The session engine reads the handheld's RetroArch settings (on a worker: it asks adb).
    std::shared_ptr<SessionManager> engine;
    try {
        engine = coordinator_.ensureSession();
    } catch (const std::exception& error) {
        logLine(logtag::devices, std::string("no session engine to prepare the handheld with: ") + error.what());
    }
    const bool failedSoFar = read.failed;
    background<bool>(
        [engine, device](std::stop_token) {
            if (!engine) return true;
            try {
                engine->prepareDevice(device);
                return true;
            } catch (const std::exception&) {
                return false;
            }
        },
        [this, device, syncLibrary, failedSoFar, forgotten, done](bool prepared) {
            if (forgotten.stop_requested()) return enrichStopped(*device.id, done);
            enrichPrepared(device, syncLibrary, !failedSoFar && prepared, done);
        });
}

void HandheldLink::enrichPrepared(const Device& device, bool syncLibrary, bool allRead, std::function<void(bool)> done) {
    const int64_t id = *device.id;
    // The end: a step that failed may mean the handheld went away; then the enrichment is
    // repeated when it is back (with the library sync, when one was asked for).
    auto finish = [this, device, id, syncLibrary, done](bool allWell) {
        auto conclude = [this, device, id, syncLibrary, done](bool complete) {
            if (complete) {
                unfinishedSyncs_.erase(id);
                emit coordinator_.artworkRequested(id);
            } else if (syncLibrary) {
                unfinishedSyncs_.insert(id);
            }
            emit enrichmentFinished(id, complete);
            done(complete);
            if (!complete && link_.retryWhenBack(device.serial))
                logLine(logtag::devices, "handheld " + device.serial +
                                 " stopped answering while it was set up, though adb still lists it; it is asked "
                                 "again in 30 s");
        };
        if (allWell) {
            conclude(true);
            return;
        }
        std::shared_ptr<ADBClientProtocol> client;
        try {
            client = coordinator_.ensureADB()->client(device.serial);
        } catch (const std::exception&) {
            conclude(true);
            return;
        }
        background<bool>([client](std::stop_token stop) { return client->isReachable(stop); },
                         [conclude](bool reachable) { conclude(reachable); });
    };
    if (!syncLibrary) {
        finish(allRead);
        return;
    }
    coordinator_.runLibrarySync(device, [this, id, finish, allRead, done](const std::optional<LibrarySyncReport>& report) {
        if (!report) return enrichStopped(id, done);  // forgotten while its library was read
        finish(allRead && report->outcome() == LibrarySyncReport::Outcome::success);
    });
}

}  // namespace vantle
