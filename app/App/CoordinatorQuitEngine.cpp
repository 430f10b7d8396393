#include "App/CoordinatorQuitEngine.hpp"

#include <QMetaObject>

#include "VantleController/SessionCoordinator.hpp"

namespace vantle::app {

CoordinatorQuitEngine::CoordinatorQuitEngine(SessionCoordinator* coordinator, QObject* parent)
    : QObject(parent), coordinator_(coordinator) {}

CoordinatorQuitEngine::~CoordinatorQuitEngine() = default;  // joins a quit still running

QuitFlow::Facts CoordinatorQuitEngine::facts() const {
    QuitFlow::Facts facts;
    if (!coordinator_) return facts;
    const auto& engine = coordinator_->sessionManager();
    facts.armed = engine ? engine->hasArmedSession() : coordinator_->hasArmedSession();
    facts.streaming = coordinator_->state().kind == SessionState::Kind::streaming;
    facts.reachable = coordinator_->isReachable(coordinator_->currentGame());
    return facts;
}

void CoordinatorQuitEngine::quitSession(std::function<void(bool)> done) {
    const auto engine = coordinator_ ? coordinator_->sessionManager() : nullptr;
    if (!engine) {
        done(true);
        return;
    }
    if (worker_.joinable()) worker_.join();  // the previous quit is over: one quit at a time
    coordinator_->noteQuitAsked();
    QPointer<CoordinatorQuitEngine> self(this);
    worker_ = std::jthread([engine, self, done = std::move(done)] {
        // A quit already under way (its saves being backed up) is finished, not cut short.
        engine->quitBeforeExit();
        const bool armed = engine->hasArmedSession();
        // Everything the quit published (its last phases, its notices) is applied before the
        // answer, which may end the application.
        const auto published = engine->events().yielded();
        // The destructor joins this thread before the object goes, so `self` is still valid here.
        if (auto* context = self.data()) {
            QMetaObject::invokeMethod(
                context,
                [self, done, armed, published] {
                    auto* coordinator = self ? self->coordinator_.data() : nullptr;
                    if (!coordinator) {
                        done(!armed);
                        return;
                    }
                    // Kept by the coordinator, which outlives this object: the answer goes with it.
                    coordinator->afterSessionEvents(published, [self, done, armed] {
                        if (self) done(!armed);
                    });
                },
                Qt::QueuedConnection);
        }
    });
}

std::optional<std::string> CoordinatorQuitEngine::closingWarning() const {
    return coordinator_ ? coordinator_->missedBackupOfQuit() : std::nullopt;
}

void CoordinatorQuitEngine::leave(std::function<void(bool)> done) {
    if (!coordinator_) {
        done(false);
        return;
    }
    coordinator_->leaveOnHandheldForTermination(std::move(done));
}

}  // namespace vantle::app
