#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <vector>

#include "VantleModels/Records.hpp"

namespace vantle::DeviceEngineFilter {

// Device id to the systems whose games are hidden for that handheld.
using Exclusions = std::map<int64_t, std::set<GameSystem>>;

// The games not hidden by their handheld's exclusions, in input order.
std::vector<Game> includedGames(const std::vector<Game>& games, const Exclusions& excluded);

}  // namespace vantle::DeviceEngineFilter
