#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "Library/LibraryOptions.hpp"
#include "VantleModels/DeviceEngineFilter.hpp"
#include "VantleModels/Records.hpp"

namespace vantle::app {

// The pure half of the library window's list of visible games: which games a selection offers, the
// status filter, the search and the four orders. Runs on any thread on values it is handed.
namespace VisibleList {

// 0 for started, active, stuck and paused; 1 for finished and dropped; 2 for unplayed.
int statusRank(GameStatus status);
// Whether a game passes the filter; `missing` keeps games with an id in `missingIDs`.
bool passes(const Game& game, LibraryFilter filter, const std::set<int64_t>& missingIDs);

// The search text without leading and trailing tabs and Unicode space separators (line breaks
// stay).
std::string trimmedSearch(std::string_view text);

// The needing-attention games without those whose system is excluded on their own handheld.
std::vector<Game> attentionGames(const std::vector<Game>& needsAttention, const DeviceEngineFilter::Exclusions& excluded);

// What a selection lists before filter and search: a system's library games, every library game,
// the attention games less the excluded systems, or nothing (Home, devices, a device page).
std::vector<Game> baseGames(const SidebarItem& selection, const std::vector<Game>& libraryGames,
                            const std::vector<Game>& needsAttention, const DeviceEngineFilter::Exclusions& excluded);

// Stable sort: title order (the file manager's: ignoring case, digits by value); newest played
// first (never played last, in title order); system display name by code points, then title;
// status rank, then title.
std::vector<Game> sorted(std::vector<Game> games, LibrarySort sort);
// The same order with its first key reversed (a table column clicked again); ties stay in title
// order, then in input order.
std::vector<Game> sortedBy(std::vector<Game> games, LibrarySort key, bool reversed);

// Filter, then search (when the query is not empty), then sort.
std::vector<Game> visibleResult(const std::vector<Game>& base, LibraryFilter filter, const std::string& query,
                                LibrarySort sort, const std::set<int64_t>& missingIDs);

}  // namespace VisibleList
}  // namespace vantle::app
