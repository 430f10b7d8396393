#pragma once

#include <atomic>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <QObject>

#include "VantleADB/ADBClient.hpp"
#include "VantleADB/AndroidCompanion.hpp"
#include "VantleController/HandheldLinkServices.hpp"
#include "VantleModels/DeviceVitals.hpp"
#include "VantleModels/Records.hpp"
#include "VantleSupport/Clock.hpp"
#include "VantleSupport/Preferences.hpp"

namespace vantle {

class DeviceLink;
class SessionCoordinator;

// What the handheld-facing half is built with; every member may stay empty.
struct HandheldLinkOptions {
    const Clock* clock = nullptr;  // the system clock when null
    // Holds the trusted key's setting (HandheldHelperTrust) for the companion package.
    std::shared_ptr<Preferences> preferences;
    // The companion package's folder; the application's bundled "Companion" folder when empty.
    std::filesystem::path companionBundle;
    // The PC's name sent to the companion; PRETTY_HOSTNAME of /etc/machine-info, else the host
    // name, when empty.
    std::function<std::string()> computerName;
};

// The handheld-facing half of the device link: which stored handheld an adb serial is (by the
// hardware identity read from the handheld), what the PC knows about it after it connects
// (identity properties, Android version, RetroArch package, the engine's preparation, then the
// library sync and the artwork request), its battery and boot id, and the exchange with the
// companion app on it.
//
// Threads: a main-thread object beside the coordinator and the device link. Handheld commands
// run on worker threads of its own; their results come back with a queued call, after which the
// state is read again. The database is read and written on those workers too (a long import
// holding it makes a worker wait, never the window); every write of a handheld's record is made
// under one lock, so two serials of one handheld never both insert and no write works from a
// record another one has just moved. Destroying it waits for its workers, each bounded by adb's
// limits.
class HandheldLink final : public QObject, public HandheldLinkServices {
    Q_OBJECT

public:
    HandheldLink(SessionCoordinator& coordinator, DeviceLink& link, HandheldLinkOptions options = {},
                 QObject* parent = nullptr);
    ~HandheldLink() override;

    // MARK: HandheldLinkServices
    void reconcileDevice(const std::string& serial, const std::set<std::string>& liveSerials, bool forceEnrich,
                         ReconcileDone done) override;
    void repointStoredDeviceIfNeeded(const std::string& serial, const std::set<std::string>& liveSerials,
                                     std::function<void()> done) override;
    void pollVitals(const std::shared_ptr<ADBServing>& adb, const std::vector<ADBDeviceState>& states,
                    std::function<void()> done) override;
    void pollCompanion(const Device& device, std::function<void()> done) override;
    std::optional<DeviceManifestMatch> identifyDevice(const Device& device) override;

    // MARK: Observed state (main thread)

    // Battery and transport of each ready handheld, by adb serial.
    const std::map<std::string, DeviceVitals>& deviceVitals() const { return deviceVitals_; }
    // Whether a vitals read of some handheld has not answered yet: the cycles start them and do
    // not wait for them.
    bool isReadingVitals() const { return !vitalsReading_.empty(); }
    // What each handheld's companion last answered, by device id.
    const std::map<int64_t, AndroidCompanion::Status>& companionStatuses() const { return companionStatuses_; }
    // The handhelds whose package manager last said that the companion is not installed there (a
    // poll that got no status asks it), by device id; a change notifies companionStatusesChanged.
    const std::set<int64_t>& companionAbsent() const { return companionAbsent_; }
    // Devices whose automatic library sync after connecting has run in this run.
    const std::set<int64_t>& syncedDeviceIDs() const { return syncedDeviceIDs_; }

    // MARK: Companion (the device page's companion section)

    using Completion = std::function<void(std::exception_ptr)>;
    // Installs the companion over USB and sets it up to restore wireless debugging on `network`.
    void installCompanion(const Device& device, const std::string& network, Completion done);
    void removeCompanion(const Device& device, Completion done);
    // The per-device client through which a handheld's companion is reached: USB first, then
    // Wi-Fi (with `usbOnly`, USB only). Throws AndroidCompanion::Failure::usbRequired without one.
    std::shared_ptr<ADBClient> companionClient(const Device& device, bool usbOnly);

    // MARK: Pure rules

    // The identity property names kept per handheld for the model identification.
    static const std::set<std::string, std::less<>>& identityPropKeys();
    // The "[key]: [value]" lines of a getprop listing whose key is an identity property.
    static std::map<std::string, std::string> parseIdentityProps(std::string_view listing);
    // Host and port of a network serial ("host:port"); a serial without a host gives neither.
    struct Address {
        std::optional<std::string> host;
        std::optional<int64_t> port;
    };
    static Address addressOf(const std::string& serial);
    // The usable, distinct values among the identity reads, in order.
    static std::vector<std::string> hardwareIdentities(const std::vector<std::optional<std::string>>& reads);
    // The PC's name as the companion shows it: PRETTY_HOSTNAME in `machineInfo` (the text of
    // /etc/machine-info), else `hostName`, else "Your PC".
    static std::string computerName(std::string_view machineInfo, const std::string& hostName);

    // The texts of the companion's RESULT.
    static constexpr std::string_view backOnHandheld = "Back on your handheld";
    static constexpr std::string_view couldNotReturn = "Could not return the game. Try from your PC.";
    static constexpr std::string_view noLongerPlaying = "This PC is no longer playing that game.";
    static constexpr std::string_view playingOnPC = "Playing on PC";
    static constexpr std::string_view gameChanged = "Game changed. Try again.";
    static constexpr std::string_view couldNotIdentify = "Couldn't identify the running game. Try again.";

    static constexpr double vitalsSeconds = 25;
    static constexpr double seenRefreshSeconds = 60;

signals:
    void deviceVitalsChanged();
    void companionStatusesChanged();
    // One enrichment ended: `complete` false when the handheld went away during it (it is
    // enriched again when it comes back).
    void enrichmentFinished(qint64 deviceID, bool complete);

private:
public:
    struct Reading;      // what a reconcile read from the handheld and made of it in the store

private:
    struct Enrichment;   // what an enrichment read from the handheld
    struct CompanionPoll;

    template <class T>
    void background(std::function<T(std::stop_token)> work, std::function<void(T)> then);
    // Takes in one handheld's vitals read.
    void applyVitals(const std::string& serial, const std::optional<std::string>& bootID,
                     const std::optional<std::string>& battery);
    WallTime now() const;

    // The main thread's half of a reconcile: what the worker read and stored, applied.
    void reconcileRead(const std::string& serial, bool forceEnrich, const Reading& reading, ReconcileDone done);
    void markIdentity(const std::string& serial, const std::optional<std::string>& hw, const Device& record);
    void enrich(const Device& device, bool syncLibrary, std::function<void(bool complete)> done);
    void enrichApply(const Device& device, bool syncLibrary, const Enrichment& read, std::stop_token forgotten,
                     std::function<void(bool complete)> done);
    // The end of an enrichment whose handheld was forgotten while it ran.
    void enrichStopped(int64_t id, const std::function<void(bool complete)>& done);
    void enrichPrepared(const Device& device, bool syncLibrary, bool reachable, std::function<void(bool)> done);

    void companionReplied(const Device& device, std::shared_ptr<CompanionPoll> poll, std::function<void()> done);
    void handleRequest(const Device& device, std::shared_ptr<CompanionPoll> poll, const AndroidCompanion::Status& first,
                       std::function<void()> done);
    void sendResult(const std::shared_ptr<ADBClient>& client, const std::string& request, const std::string& message,
                    std::function<void()> done);
    std::string playToken(int64_t deviceID) const;
    std::optional<Game> pollGame(int64_t deviceID) const;
    bool busy(int64_t deviceID) const;
    bool pcIsIdle() const;
    void setCompanionStatus(int64_t id, const std::optional<AndroidCompanion::Status>& status);
    void setCompanionAbsent(int64_t id, bool absent);

    SessionCoordinator& coordinator_;
    DeviceLink& link_;
    HandheldLinkOptions options_;

    std::set<int64_t> syncedDeviceIDs_;
    std::set<int64_t> unfinishedSyncs_;  // a sync asked for, then cut off by the handheld leaving
    std::map<std::string, DeviceVitals> deviceVitals_;
    std::map<std::string, WallTime> vitalsPolledAt_;
    std::set<std::string> vitalsReading_;  // serials whose vitals read has not answered yet
    std::map<int64_t, AndroidCompanion::Status> companionStatuses_;
    std::set<int64_t> companionAbsent_;
    std::map<int64_t, WallTime> companionPolledAt_;
    std::map<int64_t, std::string> companionArtworkKeys_;
    std::map<int64_t, std::string> companionRequests_;

    // Held by every write of a handheld's record (a reconcile's store step, a repoint, the
    // enrichment's Android version), on its worker: one at a time.
    std::shared_ptr<std::mutex> storing_ = std::make_shared<std::mutex>();
    std::mutex workersMutex_;
    struct Worker {
        std::shared_ptr<std::atomic<bool>> finished;
        std::jthread thread;
    };
    std::vector<Worker> workers_;
};

}  // namespace vantle
