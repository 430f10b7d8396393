/*
 * Opens a virtual display shaped for a game, keeps it under a lease, and answers requests to move
 * the game onto it or back. openGameAspectDisplay stores the host and the lease together; transfer
 * admits one request at a time and hands it to pickup or leave, which both need that lease. The
 * state shared between threads sits behind mutex_, while shell commands, opening and teardown run
 * outside it. A host is torn down by whoever removes it from the shared state, through forgetHost
 * or the destructor, so it is not ended twice.
 */
#include "VantleNativeStream/NativeDisplayTransfer.hpp"

#include <utility>

#include "VantleADB/ADBServing.hpp"
#include "DisplayTransferResults.hpp"
#include "VantleNativeStream/ContinuityShell.hpp"
#include "VantleNativeStream/RunningActivityDump.hpp"
#include "VantleNativeStream/ScrcpyVirtualDisplayHost.hpp"
#include "VantleStream/StreamError.hpp"

namespace vantle {
namespace {

std::string number(const std::optional<std::int64_t>& value) { return value ? std::to_string(*value) : "nil"; }

}  // namespace

// The lambda holds its own reference to the ADB service, which therefore lives as long as this
// object can still ask for clients.
NativeDisplayTransfer::NativeDisplayTransfer(std::shared_ptr<ADBServing> adb)
    : NativeDisplayTransfer([adb](const std::string& serial) { return adb->client(serial); },
                            [] { return std::make_shared<ScrcpyVirtualDisplayHost>(); }) {}

NativeDisplayTransfer::NativeDisplayTransfer(MakeClient makeClient, HostFactory hostFactory)
    : NativeDisplayTransfer(std::move(makeClient), std::move(hostFactory), Options{}) {}

NativeDisplayTransfer::NativeDisplayTransfer(MakeClient makeClient, HostFactory hostFactory, Options options)
    : makeClient_(std::move(makeClient)), hostFactory_(std::move(hostFactory)), options_(options) {}

NativeDisplayTransfer::~NativeDisplayTransfer() {
    // A display cannot outlive the stream session that holds it: end the session rather than
    // leave its threads and the server behind.
    std::shared_ptr<VirtualDisplayHost> host;
    {
        // The host is taken out under the lock but torn down after it is released, so a slow
        // teardown doesn't hold the mutex.
        std::lock_guard lock(mutex_);
        host = std::exchange(host_, nullptr);
        lease_.reset();
    }
    if (host) host->teardown();
}

// For ambiguous records only their number is given, since task, pid and display could not be tied
// to one activity.
std::string NativeDisplayTransfer::describe(const std::optional<RunningTaskObservation>& observation) {
    if (!observation) return "not observed";
    if (observation->ambiguous) return "ambiguous records=" + std::to_string(observation->recordCount);
    return "task=" + number(observation->taskID) + " pid=" + number(observation->pid) + " display=" +
           number(observation->displayID) + " state=" + observation->activityState.value_or("nil");
}

std::optional<std::string> NativeDisplayTransfer::runShell(ADBClientProtocol& client, const std::string& command) {
    try {
        return ContinuityShell::run(client, command, *options_.commandTimer);
    } catch (const std::exception&) {
        // Refused, timed out or failed: the evidence is simply missing.
        return std::nullopt;
    }
}

// The name is checked before it becomes part of a shell command. Without a dump there is no
// observation, whereas a failed pidof is passed on as empty and the parser works from the dump.
std::optional<RunningTaskObservation> NativeDisplayTransfer::observe(ADBClientProtocol& client,
                                                                    const std::string& packageName) {
    if (!RunningActivityDump::isSafePackageName(packageName)) return std::nullopt;
    const auto dump = runShell(client, ContinuityShell::activityDumpCommand);
    if (!dump) return std::nullopt;
    const auto pidof = runShell(client, ContinuityShell::pidofCommand(packageName));
    return RunningActivityDump::parse(*dump, packageName, pidof);
}

// Throws on each failure and stores host and lease only after all checks have passed, so a failed
// open leaves no display on record. A host that was created is torn down before the error reaches
// the caller.
std::int64_t NativeDisplayTransfer::openGameAspectDisplay(const std::string& serial, const std::string& size,
                                                          bool preserveContentOnTeardown,
                                                          const std::optional<std::string>& windowTitle) {
    (void)windowTitle;  // the display has no window of its own
    if (!RunningActivityDump::isGameAspectSize(size))
        throw StreamError::serverStartFailed("virtual display size is empty or not WxH");
    {
        // The claim and the check in one hold: a second open while this one runs is refused too.
        std::lock_guard lock(mutex_);
        if (lease_ || opening_) throw StreamError::serverStartFailed("a game-aspect display is already open");
        opening_ = true;
    }
    // Clears the claim on every way out, exceptions included. It must be declared before the final
    // lock_guard: locals are destroyed in reverse order, so that lock is released before this
    // destructor takes the same mutex, which would otherwise deadlock.
    struct OpeningClaim {
        NativeDisplayTransfer& self;
        ~OpeningClaim() {
            std::lock_guard lock(self.mutex_);
            self.opening_ = false;
        }
    } claim{*this};

    auto client = makeClient_(serial);
    auto host = hostFactory_();
    std::int64_t displayID = 0;
    try {
        displayID = host->open(client, size, preserveContentOnTeardown);
    } catch (...) {
        // A failed open may have got partway, so the host is ended before the original exception
        // goes on unchanged.
        host->teardown();
        throw;
    }
    const bool latched = host->contentPreservationLatched();
    // The caller asked for content to be kept. Without the latch a later teardown could destroy
    // the game's task, so the display is given up now, before a game is on it.
    if (preserveContentOnTeardown && !latched) {
        host->teardown();
        throw StreamError::serverStartFailed("content preservation was not latched");
    }
    if (displayID == 0) {
        host->teardown();
        throw StreamError::serverStartFailed("display 0 is the physical panel, not a virtual display");
    }
    std::lock_guard lock(mutex_);
    host_ = host;
    // The lease records preservation only if it was both asked for and latched; leave and
    // releaseOpenedDisplay rely on this flag.
    lease_ = Lease{serial, displayID, size, preserveContentOnTeardown && latched};
    return displayID;
}

// Reports refusals as results rather than exceptions. The checks that need no command come first,
// so their results say "not observed".
TransferResult NativeDisplayTransfer::transfer(const DisplayTransferRequest& request, ADBClientProtocol& client) {
    {
        std::lock_guard lock(mutex_);
        // A second request is turned away, not queued, and leaves lastDirection_ as the running
        // transfer set it.
        if (transferInFlight_) {
            return transferRefusal(request.direction, TransferMechanism::none, TransferPhase::failed, std::nullopt,
                                   "a transfer is already in progress", "not observed");
        }
        transferInFlight_ = true;
        lastDirection_ = request.direction;
    }
    struct InFlightClaim {
        NativeDisplayTransfer& self;
        ~InFlightClaim() {
            std::lock_guard lock(self.mutex_);
            self.transferInFlight_ = false;
        }
    } claim{*this};

    if (request.serial != client.serial()) {
        return transferRefusal(request.direction, TransferMechanism::none, TransferPhase::failed, std::nullopt,
                               "serial does not match the adb client", "not observed");
    }
    if (!RunningActivityDump::isSafePackageName(request.packageName)) {
        return transferRefusal(request.direction, TransferMechanism::none, TransferPhase::failed, std::nullopt,
                               "package name is not a safe shell token", "not observed");
    }
    return request.direction == TransferDirection::pickup ? pickup(request, client) : leave(request, client);
}

// Moves nothing: each path returns a blocked result, and the branches differ in which reason and
// evidence they give. The lease is checked before the game's position, so without an open display
// that is the reason reported.
TransferResult NativeDisplayTransfer::pickup(const DisplayTransferRequest& request, ADBClientProtocol& client) {
    const auto observation = observe(client, request.packageName);
    const std::string note = "not executed. " + describe(observation);
    std::optional<Lease> lease;
    {
        std::lock_guard lock(mutex_);
        lease = lease_;
    }
    auto refuse = [&](const char* blocker) {
        return transferRefusal(TransferDirection::pickup, TransferMechanism::none, TransferPhase::blocked, observation,
                               blocker, note);
    };
    if (!lease || !lease->preserveContentOnTeardown || lease->displayID == 0 ||
        !RunningActivityDump::isGameAspectSize(lease->size) || lease->serial != request.serial)
        return refuse("no game-aspect virtual display is open");
    if (request.virtualDisplaySize != lease->size)
        return refuse("request size does not match the open game-aspect display");
    // Needs one unambiguous record with a known task on display 0, the one case in which a move
    // would have had something to act on.
    if (observation && !observation->ambiguous && observation->displayID == 0 && observation->taskID) {
        auto result = transferRefusal(
            TransferDirection::pickup, TransferMechanism::moveStackForbidden, TransferPhase::blocked, observation,
            "am display move-stack / moveRootTaskToDisplay ANRs system_server on this Unisoc Android 12 build and "
            "was not executed. No other adopt API keeps the same task.",
            note);
        // Nothing was moved, so the task is the same by definition. The process is claimed only
        // when a pid was read.
        result.sameTaskID = true;
        result.samePID = observation->pid.has_value();
        result.activityContinuity =
            observation->pid ? ActivityContinuity::sameTaskAndProcess : ActivityContinuity::notObserved;
        return result;
    }
    if (observation && observation->ambiguous) return refuse("ambiguous activity records; not tearing the display down");
    return refuse("task is not a single activity on display 0");
}

// Looks and reports, changing nothing on the handheld. The phase is failed even when the game is
// found, and the direction is that of the last admitted transfer, so the location text is what
// tells the caller where the game is.
TransferResult NativeDisplayTransfer::recover(ADBClientProtocol& client, const std::string& packageName) {
    const auto observation = observe(client, packageName);
    std::string location;
    if (!observation) location = "no activity record";
    else if (observation->ambiguous) location = "ambiguous activity records";
    else if (!observation->displayID) location = "display unknown";
    else location = "display " + std::to_string(*observation->displayID);
    TransferDirection direction;
    {
        std::lock_guard lock(mutex_);
        direction = lastDirection_;
    }
    return transferRefusal(direction, TransferMechanism::none, TransferPhase::failed, observation, std::nullopt,
                           "recover: " + location + "; process was not force-stopped and no task was moved");
}

// Returns true to a single caller per host, and that caller owes the teardown. Comparing the
// pointers keeps a caller with an old host from dropping the lease of a display opened since.
bool NativeDisplayTransfer::forgetHost(const std::shared_ptr<VirtualDisplayHost>& host) {
    std::lock_guard lock(mutex_);
    if (!host || host_ != host) return false;
    host_.reset();
    lease_.reset();
    return true;
}

void NativeDisplayTransfer::releaseOpenedDisplay() {
    std::shared_ptr<VirtualDisplayHost> host;
    {
        std::lock_guard lock(mutex_);
        // A display opened without content preservation stays open here, because ending it could
        // end the game on it; the destructor still takes it down.
        if (!lease_ || !lease_->preserveContentOnTeardown || !host_) return;
        host = host_;
    }
    if (!host->contentPreservationLatched()) return;
    // Whoever forgets the host tears it down, so a leave running meanwhile does not do it twice.
    if (forgetHost(host)) host->teardown();
}

// Empty once the host is forgotten, which happens just before its teardown runs, so an empty
// answer doesn't prove that the display is already gone.
std::optional<std::int64_t> NativeDisplayTransfer::openDisplayID() const {
    std::lock_guard lock(mutex_);
    if (!lease_) return std::nullopt;
    return lease_->displayID;
}

}  // namespace vantle
