/*
 * Blocks controller reports while closed, and until a default-valued report arms it, so held
 * controls cannot leak in.
 */
#include "VantleNativeStream/GameplayInputGate.hpp"

namespace vantle {

bool GameplayInputGate::acceptsController(const ScrcpyWire::GamepadReport& report) {
    if (!isOpen) return false;
    if (report == ScrcpyWire::GamepadReport{}) {
        controllerArmed = true;
        return true;
    }
    return controllerArmed;
}

}  // namespace vantle
