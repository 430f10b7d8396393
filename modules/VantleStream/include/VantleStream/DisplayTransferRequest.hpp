#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "VantleModels/LiveContinuity.hpp"

namespace vantle {

// One move of a running game between the handheld's own screen and a game-aspect virtual display.
struct DisplayTransferRequest {
    TransferDirection direction = TransferDirection::pickup;
    // The adb serial of the handheld; the serial of the client the transfer is given.
    std::string serial{};
    // The emulator whose task moves.
    std::string packageName{};
    // "<width>x<height>" in pixels.
    std::string virtualDisplaySize{};
    // Whether the virtual display was (or is to be) opened so that tearing it down keeps its content.
    bool preserveContentOnTeardown = false;
    std::optional<std::int64_t> knownTaskID{};
    std::optional<std::int64_t> knownPID{};
    // A sign of the game's progress captured before the move.
    std::optional<ProgressMarker> progressMarker{};

    bool operator==(const DisplayTransferRequest&) const = default;
};

}  // namespace vantle
