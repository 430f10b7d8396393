#pragma once

// The pure rules of live continuity: the one-line status text, the standard a transfer result must
// meet, and the safety rules every continuity-related shell command obeys.

#include <string>
#include <string_view>

#include "VantleModels/LiveContinuity.hpp"

namespace vantle {

namespace ContinuityCopy {
// The one-line text telling the user where a handheld's game is.
std::string summary(const ContinuityStatus& status);
}  // namespace ContinuityCopy

namespace TransferAcceptance {
// The transfer kept the same live game: same task and process, moved to the expected display by the
// expected mechanism, with an unchanged progress marker.
bool preservesLiveState(const TransferResult& result);
// preservesLiveState, and the unchanged marker shows progress within the game (not only which
// content was launched).
bool provesInGameContinuity(const TransferResult& result);
}  // namespace TransferAcceptance

namespace LiveContinuitySafety {
// True for any command that would move a task or stack between displays. Every continuity-related
// shell command goes through this test and is refused when it answers true.
bool isForbiddenShell(std::string_view command);
// Bound on one shell command of a continuity step, in seconds.
inline constexpr double shellTimeout = 8.0;
// Budget of one transfer attempt, in seconds.
inline constexpr double attemptBudget = 45.0;
}  // namespace LiveContinuitySafety

}  // namespace vantle
