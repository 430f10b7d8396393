#pragma once

#include <string_view>

#include "VantleModels/Records.hpp"

namespace vantle::LibraryQuery {

// The library window's search: the query found, ignoring case, in the game's title, its system's
// display name or its folder. An empty query matches nothing.
bool matches(const Game& game, std::string_view query);

}  // namespace vantle::LibraryQuery
