#pragma once

#include <QObject>
#include <QTimer>

namespace vantle::app {

// Takes the game controllers' events in from SDL's queue on the main thread, only while someone
// listens: every few milliseconds while a stream or the Controls pane observes the controllers and
// one is attached; twice a second while they observe and none is attached, so that one plugged in
// is found; not at all while nobody observes. An observer's arrival is followed at once, so what
// changed meanwhile reaches it at the first pump. Until SDL has been started (by a stream, the
// Controls pane or the first paint of the main window) there is nothing to take in.
class ControllerPump final : public QObject {
public:
    // While a controller is attached and observed.
    static constexpr int activeIntervalMs = 4;
    // While observers wait for a controller to be attached.
    static constexpr int waitingIntervalMs = 500;

    explicit ControllerPump(QObject* parent);
    ~ControllerPump() override;

    // Whether the pump's timer runs, and how often (the main thread's question).
    bool isRunning() const { return timer_.isActive(); }
    int intervalMs() const { return timer_.interval(); }

private:
    // Pumps once when SDL is there, then sets the timer to what the listeners and controllers ask.
    void retune();
    void tick();

    QTimer timer_;
};

}  // namespace vantle::app
