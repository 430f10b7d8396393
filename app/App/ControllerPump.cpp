#include "App/ControllerPump.hpp"

#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>

#include "VantleNativeStream/SDLControllerHub.hpp"

namespace vantle::app {

ControllerPump::ControllerPump(QObject* parent) : QObject(parent), timer_(this) {
    connect(&timer_, &QTimer::timeout, this, &ControllerPump::tick);
    // Subscriptions come from any thread (a stream starts on a worker): the answer is on the main
    // thread, queued through the application, which outlives the pump; the pump is looked for there.
    QPointer<ControllerPump> self(this);
    SDLControllerHub::setOnListeningChanged([self] {
        if (auto* application = QCoreApplication::instance()) {
            QMetaObject::invokeMethod(
                application, [self] {
                    if (self) self->retune();
                },
                Qt::QueuedConnection);
        }
    });
}

ControllerPump::~ControllerPump() { SDLControllerHub::setOnListeningChanged({}); }

void ControllerPump::tick() {
    if (!SDLControllerHub::isMade()) return;
    auto& hub = SDLControllerHub::shared();
    if (!hub.isAvailable()) {
        timer_.stop();
        return;
    }
    const bool attachedBefore = !hub.controllers().empty();
    hub.pump();
    if (attachedBefore != !hub.controllers().empty()) retune();
}

void ControllerPump::retune() {
    if (!SDLControllerHub::isMade()) return;
    auto& hub = SDLControllerHub::shared();
    if (!hub.isAvailable()) {
        timer_.stop();
        return;
    }
    // What changed while nobody listened (a controller plugged in or out) is taken in now.
    hub.pump();
    int interval = 0;
    if (hub.observerCount() > 0) interval = hub.controllers().empty() ? waitingIntervalMs : activeIntervalMs;
    if (interval == 0) {
        timer_.stop();
    } else if (!timer_.isActive() || timer_.interval() != interval) {
        timer_.start(interval);
    }
}

}  // namespace vantle::app
