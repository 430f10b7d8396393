#pragma once

#include "VantleNativeStream/ScrcpyWire.hpp"

namespace vantle {

// Whether gameplay input may reach the handheld, and whether the game controller has been seen at
// rest since the gate last opened: a button or stick still held from before the stream (the press
// that launched the game, say) never reaches the handheld as a stuck input.
struct GameplayInputGate {
    bool isOpen = false;
    bool controllerArmed = false;

    void open() { *this = {true, false}; }
    void close() { *this = {false, false}; }

    // Closed: refused. A neutral report arms the controller and passes; any other report passes
    // only once the controller is armed.
    bool acceptsController(const ScrcpyWire::GamepadReport& report);

    bool operator==(const GameplayInputGate&) const = default;
};

}  // namespace vantle
