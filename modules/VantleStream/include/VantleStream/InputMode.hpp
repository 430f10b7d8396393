#pragma once

namespace vantle {

// Which input of the PC reaches the handheld during a stream: its keys as the handheld's controls,
// or its game controllers as a virtual gamepad.
enum class InputMode { handheldControls, hostControls };

}  // namespace vantle
