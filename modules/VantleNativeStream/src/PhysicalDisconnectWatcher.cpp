/*
 * Keeps a script running on the handheld during a stream and steers it through small files that
 * share one base path per id. Arming pushes the script, writes a lease, starts the script detached
 * and waits for its status file to say "watching"; renewals then rewrite the lease from a
 * background thread until a cancel or a new arming. The mutex guards armedID_ and the renewal
 * thread's handle and isn't held during shell calls. startRenewals does nothing unless arm has
 * succeeded first.
 */
#include "VantleNativeStream/PhysicalDisconnectWatcher.hpp"

#include <algorithm>
#include <cctype>
#include <utility>

#include "VantleADB/ADBClientProtocol.hpp"
#include "VantleADB/ShellBatch.hpp"
#include "VantleADB/Crypto.hpp"
#include "VantleADB/ShellQuoting.hpp"
#include "VantleStream/StreamError.hpp"
#include "VantleSupport/Cancellation.hpp"
#include "VantleSupport/Paths.hpp"
#include "VantleSupport/Regex.hpp"

namespace vantle {

PhysicalDisconnectWatcher::PhysicalDisconnectWatcher(std::shared_ptr<ADBClientProtocol> client)
    : PhysicalDisconnectWatcher(std::move(client), Options()) {}

PhysicalDisconnectWatcher::PhysicalDisconnectWatcher(std::shared_ptr<ADBClientProtocol> client, Options options)
    : client_(std::move(client)), options_(std::move(options)) {
    // The other methods use the sleeper without a check, so a missing one is filled in here.
    if (!options_.sleeper) options_.sleeper = &SystemSleeper::shared();
}

// Ends the renewal thread while the members it uses still exist. No cancel file is written here;
// the lease just stops being renewed.
PhysicalDisconnectWatcher::~PhysicalDisconnectWatcher() { stopRenewals(); }

std::string PhysicalDisconnectWatcher::basePath(const std::string& id) { return "/data/local/tmp/vantle-physical-" + id; }

// The new time goes to a file of its own and is renamed over the lease: the watcher, which reads
// the lease once a second, never sees it empty halfway through a renewal (it would take that for
// a lease that ran out and wake the screen in the middle of a stream).
std::string PhysicalDisconnectWatcher::leaseCommand(const std::string& id) {
    const std::string lease = shell::quoted(basePath(id) + ".lease", "path");
    const std::string next = shell::quoted(basePath(id) + ".lease.new", "path");
    // The lease holds the handheld's uptime in whole seconds: ${t%%.*} cuts from the first dot, so
    // 5321.87 becomes 5321. With && a failed write leaves the old lease in place.
    return "read t rest </proc/uptime; printf '%s\\n' \"${t%%.*}\" > " + next + " && mv -f " + next + " " + lease;
}

std::string PhysicalDisconnectWatcher::armingLeaseCommand(const std::string& id) {
    const std::string base = basePath(id);
    // The old status file has to go before the start, since arm takes "watching" in it as proof
    // that this start worked.
    return leaseCommand(id) + "; rm -f " + shell::quoted(base + ".cancel", "path") + " " +
           shell::quoted(base + ".cover", "path") + " " + shell::quoted(base + ".status", "path");
}

std::string PhysicalDisconnectWatcher::startCommand(const std::string& id, const std::string& component,
                                                    std::int64_t taskID, std::int64_t pid) {
    // setsid gives the script a session of its own, and the redirections with the trailing & let
    // the shell call return while the script runs on.
    return "setsid sh " + shell::quoted(handheldScriptPath, "path") + " " + shell::quoted(id, "watcher id") + " " +
           shell::quoted(component, "component") + " " + shell::quoted(std::to_string(taskID), "task id") + " " +
           shell::quoted(std::to_string(pid), "process id") + " </dev/null >/dev/null 2>&1 &";
}

std::string PhysicalDisconnectWatcher::newID() {
    std::string id;
    // Keeps the first 12 characters that aren't dashes, in lower case: 3F2504E0-4F89-41D3 gives
    // 3f2504e04f89.
    for (const char c : crypto::randomUUID()) {
        if (c == '-') continue;
        id.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
        if (id.size() == 12) break;
    }
    return id;
}

bool PhysicalDisconnectWatcher::isValidComponent(const std::string& component) {
    // Exactly one slash with a non-empty name on both sides, as in com.example/.Main. A $ is
    // allowed, so startCommand still has to quote the component.
    static const Regex pattern("^[A-Za-z0-9_.$]+/[A-Za-z0-9_.$]+$");
    return pattern.matches(component);
}

std::optional<std::filesystem::path> PhysicalDisconnectWatcher::scriptResource() {
    std::error_code ec;
    const auto path = paths::resourcesFolder() / "physical-disconnect.sh";
    // The error_code overload turns a file system error into "no script" instead of an exception.
    if (std::filesystem::is_regular_file(path, ec)) return path;
    return std::nullopt;
}

std::string PhysicalDisconnectWatcher::arm(const std::string& component, std::int64_t taskID, std::int64_t pid,
                                           std::stop_token stop) {
    const auto script = options_.scriptPath ? std::optional(*options_.scriptPath) : scriptResource();
    // Checked before the earlier watcher is touched, so a refused call leaves that one armed and
    // renewing.
    if (taskID < 1 || pid < 1 || !isValidComponent(component) || !script)
        throw StreamError::serverStartFailed("physical-display recovery could not be armed");

    // A watcher armed before ends first: its renewals stop and it is told to go.
    std::optional<std::string> previous;
    {
        std::lock_guard lock(mutex_);
        previous = std::exchange(armedID_, std::nullopt);
    }
    // armedID_ is already empty here, so a renewal loop that wakes now ends by itself as well.
    stopRenewals();
    if (previous) cancelID(*previous);

    const std::string id = newID();
    client_->push(script->string(), handheldScriptPath, stop);
    // The lease (with the old files' clean-up) and the start travel in one shell call, in this
    // order; each still fails the arming on its own.
    const auto parts = client_->shellBatch({armingLeaseCommand(id), startCommand(id, component, taskID, pid)}, stop);
    for (const auto& part : parts) part.output();
    if (parts.size() != 2) throw StreamError::serverStartFailed("handheld disconnect watcher did not start");

    const std::string statusCommand = "cat " + shell::quoted(basePath(id) + ".status", "path");
    // Reads the status up to statusReads times with a pause between reads: 3 means read, pause,
    // read, pause, read. armedID_ is set only once "watching" is seen, so a failed arming leaves
    // nothing armed.
    for (int read = 1; read <= options_.statusReads; ++read) {
        try {
            if (client_->shell(statusCommand, stop).find("watching") != std::string::npos) {
                std::lock_guard lock(mutex_);
                armedID_ = id;
                return id;
            }
        } catch (const CancellationError&) {
            // The stop is handled apart from other errors, which only mean another read. cancelID
            // passes no stop token, so the requested stop isn't handed to the clean-up call.
            cancelID(id);
            throw;
        } catch (const std::exception&) {
            // Not written yet.
        }
        if (read < options_.statusReads) options_.sleeper->sleepFor(options_.statusPause, stop);
        // Catches a stop that came during the pause, or one that the read above reported as an
        // ordinary error.
        if (stop.stop_requested()) {
            cancelID(id);
            throw CancellationError();
        }
    }
    cancelID(id);
    throw StreamError::serverStartFailed("handheld disconnect watcher did not start");
}

// Renews once on the caller's thread. False means either that nothing is armed or that the shell
// call threw.
bool PhysicalDisconnectWatcher::renew() {
    const auto id = armedID();
    if (!id) return false;
    try {
        client_->shell(leaseCommand(*id));
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

void PhysicalDisconnectWatcher::startRenewals(std::function<void(const std::string& id)> afterRenewal) {
    // Has to come before the lock, because stopRenewals takes the same mutex.
    stopRenewals();
    std::lock_guard lock(mutex_);
    if (!armedID_) return;
    const std::string id = *armedID_;
    renewals_ = std::jthread([this, id, afterRenewal = std::move(afterRenewal)](std::stop_token stop) {
        // Sleeps first, as arm has just written a lease; the first renewal comes one period later.
        // A false from the sleeper ends the loop.
        while (options_.sleeper->sleepFor(options_.renewalPeriod, stop)) {
            // A cancel or a new arming has replaced the id, so this thread must not refresh the
            // old lease.
            if (armedID() != id) return;
            try {
                client_->shell(leaseCommand(id), stop);
            } catch (const std::exception&) {
                // A missed renewal; the next one comes a period later.
            }
            if (stop.stop_requested()) return;
            // Runs after a missed renewal too, since the failure was swallowed above.
            if (afterRenewal) afterRenewal(id);
        }
    });
}

void PhysicalDisconnectWatcher::stopRenewals() {
    std::jthread renewals;
    {
        std::lock_guard lock(mutex_);
        // The handle is taken under the lock but joined after it is released: the renewal thread
        // needs the mutex in armedID() and would otherwise wait for its own joiner.
        renewals = std::move(renewals_);
    }
    // A thread can't join itself; letting the jthread destructor try would end the program.
    if (renewals.joinable() && renewals.get_id() == std::this_thread::get_id()) {
        renewals.request_stop();
        renewals.detach();  // called from the renewal's own handler: it ends by itself
        return;
    }
    // jthread's destructor asks it to stop and waits.
}

void PhysicalDisconnectWatcher::cancelID(const std::string& id) {
    const std::string base = basePath(id);
    try {
        // The semicolon lets the cover file go even if the touch fails.
        client_->shell("touch " + shell::quoted(base + ".cancel", "path") + "; rm -f " +
                       shell::quoted(base + ".cover", "path"));
    } catch (const std::exception&) {
        // Unreachable: the lease runs out on the handheld instead.
    }
}

void PhysicalDisconnectWatcher::cancel() {
    std::optional<std::string> id;
    {
        std::lock_guard lock(mutex_);
        // Taking the id out makes a second cancel send nothing. Renewals stop before the cancel
        // file is written.
        id = std::exchange(armedID_, std::nullopt);
    }
    stopRenewals();
    if (id) cancelID(*id);
}

void PhysicalDisconnectWatcher::setCovered(bool covered) {
    const auto id = armedID();
    if (!id) return;
    const std::string cover = shell::quoted(basePath(*id) + ".cover", "path");
    // The file's mere existence is the flag. Unlike renew(), a shell failure reaches the caller.
    client_->shell(covered ? "touch " + cover : "rm -f " + cover);
}

std::optional<std::string> PhysicalDisconnectWatcher::armedID() const {
    std::lock_guard lock(mutex_);
    return armedID_;
}

}  // namespace vantle
