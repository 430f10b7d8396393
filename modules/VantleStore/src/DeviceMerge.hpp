#pragma once

// Folding one stored handheld into another inside an open transaction: the store's device merge
// and the migration that leaves one record per hardware serial share it.

#include <cstdint>

#include "VantleStore/SQLiteConnection.hpp"

namespace vantle {

// Moves every row of device `loser` to device `winner` and deletes the loser: its games (a game
// the winner also holds under the same path, letter case aside, is folded into the winner's,
// history and backups included), sessions, configuration observations and continuity snapshot.
// Both devices must exist.
void mergeDeviceRows(sql::Database& db, std::int64_t winner, std::int64_t loser);

}  // namespace vantle
