// Play on PC, the admission: whether a play request goes ahead at once, waits for the session that is
// ending, quits the streaming session first, or is refused. The test and the claim of the launch (the
// publication of `preflighting`) are one lock hold, so of two requests only one goes ahead.

#include <thread>

#include "SessionLifeline.hpp"
#include "VantleSession/SessionManager.hpp"
#include "VantleSupport/Cancellation.hpp"

namespace vantle {
namespace {

constexpr Duration exitWaitLimit = std::chrono::seconds(60);
constexpr Duration exitWaitPause = std::chrono::milliseconds(100);

bool isEnding(const SessionState& state) {
    return state.kind == SessionState::Kind::exiting || state.kind == SessionState::Kind::backingUp;
}

}  // namespace

SessionManager::LifelineOwner::LifelineOwner(SessionManager* manager) : line(std::make_shared<Lifeline>()) {
    line->manager = manager;  // no handler holds the line yet
}

void SessionManager::LifelineOwner::cutOff() {
    {
        std::unique_lock lock(line->mutex);
        line->manager = nullptr;
    }
    // The carriers left find no manager and end; each is waited for.
    std::vector<Lifeline::Carrier> carriers;
    {
        std::lock_guard lock(line->carriersMutex);
        line->closed = true;
        carriers = std::move(line->carriers);
        line->carriers.clear();
    }
    for (auto& carrier : carriers) {
        if (carrier.thread.joinable()) carrier.thread.join();
    }
}

void SessionManager::spawnWhileAlive(std::function<void(SessionManager&)> work) { spawnVia(lifeline(), std::move(work)); }

void SessionManager::spawnVia(const std::shared_ptr<Lifeline>& line, std::function<void(SessionManager&)> work) {
    auto finished = std::make_shared<std::atomic<bool>>(false);
    std::vector<Lifeline::Carrier> ended;
    {
        std::lock_guard lock(line->carriersMutex);
        if (line->closed) return;  // the manager has ended: the work would find nothing
        // Carriers that have finished are joined here, outside the lock.
        for (auto it = line->carriers.begin(); it != line->carriers.end();) {
            if (it->finished->load()) {
                ended.push_back(std::move(*it));
                it = line->carriers.erase(it);
            } else {
                ++it;
            }
        }
        std::thread carrier([line, finished, work = std::move(work)] {
            {
                std::shared_lock lock(line->mutex);
                if (line->manager) work(*line->manager);
            }
            finished->store(true);
        });
        line->carriers.push_back(Lifeline::Carrier{std::move(carrier), finished});
    }
    for (auto& carrier : ended) carrier.thread.join();
}

void SessionManager::play(const Game& game, std::stop_token cancel) {
    if (cancel.stop_requested()) throw CancellationError();
    const std::optional<Claim> admitted = admitPlay(game);
    if (!admitted) return;  // the streaming session took the game by a warm switch
    const Claim claim = *admitted;
    std::stop_source halter;
    {
        std::lock_guard lock(mutex_);
        halter = launchHalt_;
    }
    const std::stop_token halt = halter.get_token();
    // The manager's end stops the launch too, and so does the caller's cancel.
    std::stop_callback onEnd(lifetime_.get_token(), [halter]() mutable { halter.request_stop(); });
    std::stop_callback onCancel(cancel, [halter]() mutable { halter.request_stop(); });
    struct Done {
        SessionManager& manager;
        ~Done() {
            {
                std::lock_guard lock(manager.mutex_);
                manager.launchRunning_ = false;
            }
            manager.launchDone_.notify_all();
        }
    } done{*this};
    launch(game, claim, halt);
}

std::optional<SessionManager::Claim> SessionManager::admitPlay(const Game& game) {
    // The claim of a launch; called with the lock held, in the hold that decided to go ahead.
    enum class Road { refuse, warm, exitWait };
    Road road = Road::refuse;
    std::optional<Device> runningDevice;
    {
        std::unique_lock lock(mutex_);
        // A pickup holds the manager from its busy test to its end.
        if (continuityReserved_) throw SessionError::sessionAlreadyActive();
        const bool armed = context_.currentSessionID.has_value() || context_.lastClient != nullptr;
        if (!armed && !state_.isActive()) {
            ++generation_;
            launchRunning_ = true;
            launchHalt_ = std::stop_source();
            publishLocked(SessionState::preflighting());
            return Claim{generation_};
        }
        switch (state_.kind) {
            case SessionState::Kind::streaming:
                road = Road::warm;
                runningDevice = context_.currentDevice;
                break;
            case SessionState::Kind::exiting:
            case SessionState::Kind::backingUp:
            case SessionState::Kind::idle:
            case SessionState::Kind::finished:
                road = Road::exitWait;
                break;
            default:
                road = Road::refuse;
        }
    }
    if (road == Road::refuse) throw SessionError::sessionAlreadyActive();
    if (road == Road::exitWait) return awaitExitThenClaim();

    // The session streams: a new game on the same handheld and live virtual display could replace it
    // on the stream; otherwise the running session is quit first. The conditions are checked in
    // order; a failing preflight of the new game leaves the running one untouched.
    bool keep = runningDevice.has_value();
    if (keep) {
        try {
            keep = stream_->isRunning();
        } catch (const std::exception&) {
            keep = false;
        }
    }
    if (keep) {
        const Preflight resolved = preflight(game);  // its error reaches the caller unchanged
        const auto display = context().activeDisplayID;
        if (resolved.device.serial == runningDevice->serial && display) {
            // The stream stays up and the new game replaces the old one on its display; the switch
            // takes the session itself (it must still be streaming) and needs no launch claim.
            warmSwitch(resolved, *display);
            return std::nullopt;
        }
    }
    // Another handheld, no live display, or a stream that is down: the running session is quit
    // first and the new game launched in full.
    requestQuit();
    return awaitExitThenClaim();
}

SessionManager::Claim SessionManager::awaitExitThenClaim() {
    const MonotonicTime deadline = monotonicNow() + exitWaitLimit;
    while (true) {
        {
            std::lock_guard lock(mutex_);
            if (continuityReserved_) throw SessionError::sessionAlreadyActive();
            const bool armed = context_.currentSessionID.has_value() || context_.lastClient != nullptr;
            if (!armed && !isEnding(state_)) {
                // Disarmed and its road has published its last phase; a phase another request took
                // meanwhile is a launch under way.
                if (state_.isActive()) throw SessionError::sessionAlreadyActive();
                ++generation_;
                launchRunning_ = true;
                launchHalt_ = std::stop_source();
                publishLocked(SessionState::preflighting());
                return Claim{generation_};
            }
            if (armed) {
                if (!context_.currentSessionID && !context_.currentGame) throw SessionError::sessionAlreadyActive();
                if (!isEnding(state_)) throw SessionError::sessionAlreadyActive();
            }
            // Disarmed but still `exiting`/`backingUp`: the ending road is about to publish its last
            // phases; the launch waits for them so that they do not follow its own.
            if (monotonicNow() >= deadline) throw SessionError::sessionAlreadyActive();
        }
        // A pause cut short is not an error; the deadline still bounds the wait.
        sleeper_.sleepFor(exitWaitPause);
    }
}

bool SessionManager::launchHaltRequested() const {
    std::lock_guard lock(mutex_);
    return launchRunning_ && launchHalt_.stop_requested();
}

void SessionManager::awaitLaunchEnd() {
    std::unique_lock lock(mutex_);
    launchDone_.wait(lock, [this] { return !launchRunning_; });
}

void SessionManager::haltLaunch() {
    std::unique_lock lock(mutex_);
    if (!launchRunning_) return;
    launchHalt_.request_stop();
    launchDone_.wait(lock, [this] { return !launchRunning_; });
}

}  // namespace vantle
