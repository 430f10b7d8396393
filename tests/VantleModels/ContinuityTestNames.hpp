#pragma once

// Short names for the continuity enumerations in table tests, and the statuses several tables use.

#include "VantleModels/LiveContinuity.hpp"

namespace continuity_test_names {
using Res = vantle::GameResidence;
using L = vantle::GameLiveness;
using S = vantle::StreamHealth;
using R = vantle::ContinuityRecovery;
using T = vantle::TransferPhase;

// The game alive on the handheld's own screen, no stream.
inline const vantle::ContinuityStatus onHandheld{Res::physicalDisplay, L::alive, S::down, R::none, T::idle};
}  // namespace continuity_test_names
