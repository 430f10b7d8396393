#pragma once

#include <cstdint>

#include "VantleStore/SQLiteConnection.hpp"

namespace vantle {

// Reconciles the continuity snapshots of two handhelds being merged into one.
namespace ContinuityMerge {

// Runs inside the caller's write block, while the loser's games still exist: snapshots naming a
// loser game that the winner also has point at the winner's game; of the two handhelds'
// snapshots the newer stays (the winner's on equal times) and ends up under the winner's id.
void repoint(sql::Database& db, std::int64_t winnerID, std::int64_t loserID);

}  // namespace ContinuityMerge

}  // namespace vantle
