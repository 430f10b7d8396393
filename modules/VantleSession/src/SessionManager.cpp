/*
 * Keeps the state of the one session the manager can hold, and the rules for changing it. Context,
 * phase and generation number are guarded by one mutex; methods ending in Locked expect the caller
 * to hold it. A play takes the session with claimSession() and passes its claim to advance() and
 * updateContext(), which refuse it once the generation has moved on. Clearing the context moves it
 * on, and publishing a phase stores it, sends it to the event stream and wakes waiters.
 */
#include "VantleSession/SessionManager.hpp"

#include "SessionLifeline.hpp"

#include "VantleSupport/Log.hpp"

#include <utility>

namespace vantle {

// The adapter is copied into defaultAdapter_ and then moved into adapter_. Members are initialised
// in the order the class declares them, so defaultAdapter_ must be declared first or it would
// receive an empty pointer.
SessionManager::SessionManager(std::shared_ptr<ADBServing> adb, std::shared_ptr<StreamManaging> stream,
                               std::shared_ptr<SessionPersisting> store, std::shared_ptr<LaunchAdapting> adapter,
                               std::filesystem::path backupsDirectory, SessionTimings timings, const Clock& clock,
                               Sleeper& sleeper)
    : adb_(std::move(adb)),
      stream_(std::move(stream)),
      store_(std::move(store)),
      defaultAdapter_(adapter),
      backupsDirectory_(std::move(backupsDirectory)),
      timings_(timings),
      clock_(clock),
      sleeper_(sleeper),
      adapter_(std::move(adapter)) {}

SessionManager::~SessionManager() {
    // Requested first, so that work sleeping in pause() can wake early and cutOff() doesn't wait
    // out its full delay.
    lifetime_.request_stop();
    // Work started by the stream's handlers (drops, pause-menu actions) ends before anything else goes.
    lifeline_.cutOff();
    std::jthread watchdog;
    {
        std::lock_guard lock(mutex_);
        watchdog = std::move(focusWatchdog_);
    }
    // The watchdog is joined here, without the lock, so that it can finish a step that needs it.
}

// Stops background work without clearing the context or moving the generation, which is how the
// session stays armed.
void SessionManager::haltForExit() {
    cancelFocusWatchdog();
    {
        // A quit waiting for a silent handheld waits no longer (the handheld may never answer);
        // its session stays armed as it is.
        std::lock_guard lock(mutex_);
        answerWait_.request_stop();
    }
    lifeline_.cutOff();
    logLine(logtag::session, "stopped for the process's end: the input-focus watchdog, the work of the stream's "
                             "handlers and a quit's wait for a silent handheld; the session stays open");
}

SessionState SessionManager::state() const {
    std::lock_guard lock(mutex_);
    return state_;
}

std::optional<Game> SessionManager::currentGame() const {
    std::lock_guard lock(mutex_);
    return context_.currentGame;
}

std::optional<int64_t> SessionManager::currentSessionID() const {
    std::lock_guard lock(mutex_);
    return context_.currentSessionID;
}

bool SessionManager::hasArmedSession() const {
    std::lock_guard lock(mutex_);
    return armedLocked();
}

uint64_t SessionManager::failuresPublished() const {
    std::lock_guard lock(mutex_);
    return failuresPublished_;
}

// The caller must hold mutex_. Either a session ID or a client is enough, so a half-set-up session
// also blocks a new claim.
bool SessionManager::armedLocked() const { return context_.currentSessionID.has_value() || context_.lastClient != nullptr; }

SessionManager::SessionContext SessionManager::context() const {
    std::lock_guard lock(mutex_);
    return context_;
}

bool SessionManager::handoffInFlight() const {
    std::lock_guard lock(mutex_);
    return handoffInFlight_;
}

std::optional<SessionManager::HandedOff> SessionManager::handedOff() const {
    std::lock_guard lock(mutex_);
    return handedOff_;
}

StreamProfile SessionManager::streamProfile() const {
    std::lock_guard lock(mutex_);
    return streamProfile_;
}

void SessionManager::setStreamProfile(StreamProfile profile) {
    std::lock_guard lock(mutex_);
    streamProfile_ = profile;
}

bool SessionManager::autoLoadState() const {
    std::lock_guard lock(mutex_);
    return autoLoadState_;
}

void SessionManager::setAutoLoadState(bool value) {
    std::lock_guard lock(mutex_);
    autoLoadState_ = value;
}

bool SessionManager::hideLoadSplash() const {
    std::lock_guard lock(mutex_);
    return hideLoadSplash_;
}

void SessionManager::setHideLoadSplash(bool value) {
    std::lock_guard lock(mutex_);
    hideLoadSplash_ = value;
}

void SessionManager::setHandheldConnections(HandheldConnections connections) {
    std::lock_guard lock(mutex_);
    handheldConnections_ = std::move(connections);
}

void SessionManager::setStreamRefusal(StreamRefusal refusal) {
    std::lock_guard lock(mutex_);
    streamRefusal_ = std::move(refusal);
}

std::optional<std::string> SessionManager::streamRefused() {
    StreamRefusal refusal;
    {
        std::lock_guard lock(mutex_);
        // The callback is copied and then run without the lock, so it may call back into the
        // manager.
        refusal = streamRefusal_;
    }
    return refusal ? refusal() : std::nullopt;
}

std::shared_ptr<LaunchAdapting> SessionManager::adapter() const {
    std::lock_guard lock(mutex_);
    return adapter_;
}

SessionManager::Claim SessionManager::claimSession(const SessionState& first) {
    std::lock_guard lock(mutex_);
    // Test and claim share one lock, so two plays can't both pass.
    if (armedLocked() || state_.isActive() || continuityReserved_) throw SessionError::sessionAlreadyActive();
    // Makes older claims stale: if this gives 5 and a later clear moves it to 6, advance() and
    // updateContext() return false for claim 5.
    ++generation_;
    publishLocked(first);
    return Claim{generation_};
}

bool SessionManager::isCurrent(const Claim& claim) const {
    std::lock_guard lock(mutex_);
    return claim.generation == generation_;
}

// Moves the phase only if it is still the expected one, so a step that finishes late can't
// overwrite a phase published meanwhile.
bool SessionManager::advance(const Claim& claim, const SessionState& from, const SessionState& to) {
    std::lock_guard lock(mutex_);
    if (claim.generation != generation_ || state_ != from) return false;
    publishLocked(to);
    return true;
}

bool SessionManager::updateContext(const Claim& claim, const std::function<void(SessionContext&)>& change) {
    std::lock_guard lock(mutex_);
    if (claim.generation != generation_) return false;
    // Runs with mutex_ held, so the callback should be short and work on the context it is given.
    change(context_);
    return true;
}

void SessionManager::publish(const SessionState& state) {
    std::lock_guard lock(mutex_);
    publishLocked(state);
}

void SessionManager::publishLocked(const SessionState& state) {
    state_ = state;
    // Worked out from the context, whatever the caller's state says. Context changes therefore
    // have to come before the publish that should reflect them.
    state_.armed = armedLocked();
    // A failure that still awaits the handheld is published but not counted.
    if (state_.isFailed() && !state_.awaitingHandheld) ++failuresPublished_;
    events_.yield(state_);
    phaseChanged_.notify_all();
}

void SessionManager::publishNotice(const QuitNotice& notice) { events_.yield(notice); }

// With an empty list no phase is published, so state_ keeps its last value.
void SessionManager::clearSessionContext() { clearSessionContextAndPublish({}); }

void SessionManager::clearSessionContextAndPublish(std::initializer_list<SessionState> phases) {
    std::jthread watchdog;
    {
        std::lock_guard lock(mutex_);
        watchdog = std::move(focusWatchdog_);
        watchdog.request_stop();
        answerWait_.request_stop();
        // Reset before the phases go out, so they are published as not armed. Everything up to the
        // last phase happens under one lock, so no new claim can get in between.
        context_ = SessionContext{};
        ++generation_;
        for (const auto& phase : phases) publishLocked(phase);
    }
    // `watchdog` is joined as it goes out of scope, with the lock released.
}

// Can return early once the destructor requests a stop, so callers must check results, not count
// on the full time having passed.
void SessionManager::pause(Duration duration) { sleeper_.sleepFor(duration, lifetime_.get_token()); }

}  // namespace vantle
