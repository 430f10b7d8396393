#pragma once

#include <functional>
#include <memory>

#include "VantleADB/ADBServing.hpp"
#include "VantleStore/VantleDatabase.hpp"
#include "VantleStream/GamepadVerdicts.hpp"
#include "VantleSupport/Clock.hpp"

namespace vantle {

// Keeps gamepad verdicts in `store` with the handheld's record: the handheld at a serial is asked for
// its Android build (ro.build.fingerprint) and its hardware identity, which names its record whether
// it answers over USB or Wi-Fi. A verdict learnt on another build is not recalled (the handheld is
// asked again). A handheld that does not answer, or is not in the library, keeps its verdict for
// the run only; each such case is logged. `now` stamps what is kept.
GamepadVerdicts::Keeper gamepadVerdictKeeper(std::shared_ptr<VantleDatabase> store, std::shared_ptr<ADBServing> adb,
                                             std::function<WallTime()> now);

}  // namespace vantle
