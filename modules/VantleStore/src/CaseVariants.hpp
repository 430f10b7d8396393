#pragma once

// One game listed under paths that differ only in letter case. Every place of the store that
// treats such paths as one game folds them with this one function.

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "VantleStore/SQLiteConnection.hpp"

namespace vantle {

// The path with full Unicode lower-casing (ASCII and non-ASCII capitals alike); bytes that are not
// UTF-8 are kept as they are.
std::string foldedPath(std::string_view path);

// Folds the game row `loser` into `winner`: the winner keeps its own recipe, fingerprint, last
// played time and last frame where it has one and takes the loser's otherwise, and the larger
// play time; the loser's sessions, play events, backups and shelf items move to the winner (an
// item whose shelf already holds the winner is dropped); the loser row is deleted.
void foldGameInto(sql::Database& db, std::int64_t winner, std::int64_t loser);

// Copies the loser's play state into the winner (the first step of foldGameInto alone).
void mergePlayState(sql::Database& db, std::int64_t winner, std::int64_t loser);

// Pairs (loser game, winner game) of the games of device `loserDevice` that device `winnerDevice`
// also holds under the same path, letter case aside: the winner's game with exactly the same path,
// else the oldest of its case variants.
std::vector<std::pair<std::int64_t, std::int64_t>> caseVariantTwins(sql::Database& db, std::int64_t winnerDevice,
                                                                    std::int64_t loserDevice);

}  // namespace vantle
