/*
 * Builds the result of a transfer that ends before anything moves, leaving the fields it does not
 * set at their defaults.
 */
#pragma once

#include <optional>
#include <string>
#include <utility>

#include "VantleModels/LiveContinuity.hpp"

namespace vantle {

// A result that moved nothing and compared nothing.
inline TransferResult transferRefusal(TransferDirection direction, TransferMechanism mechanism, TransferPhase phase,
                               const std::optional<RunningTaskObservation>& observation,
                               std::optional<std::string> blocker, std::string evidenceNote) {
    TransferResult result;
    result.direction = direction;
    result.mechanism = mechanism;
    result.phase = phase;
    // Both sides get the same observation, so before and after cannot differ; without one, both
    // are empty.
    result.before = observation;
    result.after = observation;
    result.blocker = std::move(blocker);
    result.evidenceNote = std::move(evidenceNote);
    return result;
}

}  // namespace vantle
