#pragma once

#include <QObject>
#include <QPointer>
#include <thread>

#include "App/QuitEngine.hpp"

namespace vantle {
class SessionCoordinator;
}

namespace vantle::app {

// The quit decision's view of the one coordinator. Whether a session is armed is read from the
// session engine itself when it exists (the coordinator's copy follows the published states and can
// lag behind the engine); the quit runs the engine's own graceful quit on a worker thread and reads
// the engine's armed flag afterwards.
class CoordinatorQuitEngine final : public QObject, public QuitEngine {
    Q_OBJECT
public:
    explicit CoordinatorQuitEngine(SessionCoordinator* coordinator, QObject* parent = nullptr);
    ~CoordinatorQuitEngine() override;

    QuitFlow::Facts facts() const override;
    void quitSession(std::function<void(bool)> done) override;
    void leave(std::function<void(bool)> done) override;
    std::optional<std::string> closingWarning() const override;

private:
    QPointer<SessionCoordinator> coordinator_;
    std::jthread worker_;
};

}  // namespace vantle::app
