#pragma once

#include <cstdint>
#include <memory>
#include <stop_token>

#include "VantleModels/Records.hpp"
#include "VantleSession/SessionManager.hpp"

namespace vantle {

// The roads of a session that the coordinator starts on the session engine: launch, take over a
// game already running, quit, hand back to the handheld, reattach a dropped stream and stop by
// force. Each call blocks until its road is done and runs on a worker, never on the main thread.
class SessionRoads {
public:
    virtual ~SessionRoads() = default;

    // Launches a library game on this PC. Throws the engine's errors. `cancel` (the worker's own,
    // triggered when the application goes) stops the launch at its next step, as a quit does.
    virtual void play(const Game& game, std::stop_token cancel) = 0;
    // Takes the game already running on the handheld (as observed: its task and process) to this
    // PC without a second launch. Throws the engine's errors. `cancel` as for play.
    virtual void pickUp(const Game& game, int64_t expectedTaskID, int64_t expectedPID, std::stop_token cancel) = 0;
    // Closes the game already running on the handheld (as observed) with its saves backed up, as a
    // quit does, without taking it to this PC. Throws the engine's errors. `cancel` as for play.
    virtual void quitOnHandheld(const Game& game, int64_t expectedTaskID, int64_t expectedPID, std::stop_token cancel) = 0;
    // The quit road; never throws.
    virtual void requestQuit() = 0;
    // Hands the streamed game back to the handheld's own screen.
    virtual SessionManager::LeaveOutcome leaveOnDevice() = 0;
    // Restarts the stream of the live session after a drop; never throws.
    virtual void reattachStream() = 0;
    // Force-stops the emulator and ends the session; never throws.
    virtual void emergencyStop() = 0;
};

}  // namespace vantle
