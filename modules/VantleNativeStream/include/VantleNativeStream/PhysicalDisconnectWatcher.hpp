#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <utility>

#include "VantleSupport/Clock.hpp"

namespace vantle {

class ADBClientProtocol;

// The handheld side of the physical-disconnect watcher: a script (the resource
// "physical-disconnect.sh", whose header states what it does when its lease runs out) started
// detached on the handheld for one game, kept alive by a lease file this object rewrites.
// The stream manager decides when to arm it and what to check after each renewal.
//
// Threads: any operation may be called from any thread; one mutex guards the armed id and is never
// held while adb runs. Renewals run on a thread of their own, started by startRenewals().
class PhysicalDisconnectWatcher {
public:
    struct Options {
        Sleeper* sleeper = &SystemSleeper::shared();
        std::chrono::milliseconds statusPause{100};   // between reads of the status file
        int statusReads = 10;
        std::chrono::milliseconds renewalPeriod{2000};
        // The script to push; none: the resource.
        std::optional<std::filesystem::path> scriptPath;
    };

    static constexpr const char* handheldScriptPath = "/data/local/tmp/vantle-physical-disconnect.sh";

    explicit PhysicalDisconnectWatcher(std::shared_ptr<ADBClientProtocol> client);
    PhysicalDisconnectWatcher(std::shared_ptr<ADBClientProtocol> client, Options options);
    // Stops renewals; the handheld's watcher is left to its lease (cancel() ends it at once).
    ~PhysicalDisconnectWatcher();
    PhysicalDisconnectWatcher(const PhysicalDisconnectWatcher&) = delete;
    PhysicalDisconnectWatcher& operator=(const PhysicalDisconnectWatcher&) = delete;

    // Arms a watcher for the game and returns its id: pushes the script, writes the lease (removing
    // old cancel, cover and status files of the id), starts the script and waits for it to report
    // "watching". A watcher armed before is cancelled first. Throws StreamError::serverStartFailed
    // ("physical-display recovery could not be armed" for a task or process id below 1, a component
    // that is not package/class, or no script; "handheld disconnect watcher did not start" when it
    // never reports, after which its cancel file is written), or the adb client's error.
    std::string arm(const std::string& component, std::int64_t taskID, std::int64_t pid, std::stop_token stop = {});

    // Writes the armed watcher's lease now; false when none is armed or the write failed.
    bool renew();
    // Renews every renewalPeriod until stopRenewals() or cancel(); after each renewal calls
    // `afterRenewal` with the id (the manager's recovery check). Restarts renewals already running.
    void startRenewals(std::function<void(const std::string& id)> afterRenewal = {});
    void stopRenewals();
    // Ends the armed watcher: renewals stop, its cancel file is written and its cover file removed.
    // Never fails; nothing happens when none is armed.
    void cancel();
    // Marks the game as covered by the pause cover (or not) for the armed watcher. Throws the adb
    // client's error.
    void setCovered(bool covered);

    std::optional<std::string> armedID() const;

    // The handheld-side names and command lines; every value in them is single-quoted.
    static std::string basePath(const std::string& id);
    static std::string leaseCommand(const std::string& id);
    static std::string armingLeaseCommand(const std::string& id);
    static std::string startCommand(const std::string& id, const std::string& component, std::int64_t taskID,
                                    std::int64_t pid);
    // 12 lower-case hexadecimal digits from a fresh random UUID.
    static std::string newID();
    // Whether a component is package/class made of letters, digits, "_", "." and "$".
    static bool isValidComponent(const std::string& component);
    // The script resource, when present.
    static std::optional<std::filesystem::path> scriptResource();

private:
    void cancelID(const std::string& id);

    std::shared_ptr<ADBClientProtocol> client_;
    Options options_;

    mutable std::mutex mutex_;
    std::optional<std::string> armedID_;
    std::jthread renewals_;
};

}  // namespace vantle
