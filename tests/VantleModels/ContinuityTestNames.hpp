#pragma once

// Short names for the continuity enumerations in table tests.

#include "VantleModels/LiveContinuity.hpp"

namespace continuity_test_names {
using Res = vantle::GameResidence;
using L = vantle::GameLiveness;
using S = vantle::StreamHealth;
using R = vantle::ContinuityRecovery;
using T = vantle::TransferPhase;
}  // namespace continuity_test_names
