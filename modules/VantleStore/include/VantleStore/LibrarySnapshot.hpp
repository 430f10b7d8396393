#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <vector>

#include "VantleModels/Records.hpp"

namespace vantle {

// Everything the library screens show, read out of the store in one call.
struct LibrarySnapshot {
    std::vector<Game> games;           // every game, ordered as games() orders them
    std::vector<Game> missingArtwork;  // the games of `games` without box art on disk, same order
    std::vector<Device> devices;
    std::optional<Game> continueGame;
    std::vector<Game> needsAttention;
    std::vector<LaunchRecipe> recipes;
    std::map<int64_t, std::set<GameSystem>> excludedEngines;

    bool operator==(const LibrarySnapshot&) const = default;
};

}  // namespace vantle
