#pragma once

#include <cstdint>
#include <map>
#include <utility>
#include <vector>

#include "VantleModels/DeviceEngineFilter.hpp"
#include "VantleModels/Records.hpp"

namespace vantle {

using SystemCount = std::pair<GameSystem, std::int64_t>;
using CountsByDevice = std::map<std::int64_t, std::map<GameSystem, std::int64_t>>;

// The three published views of the library after engine exclusions, computed together (off the
// main thread when the library is large). Pure values.
struct LibraryIndex {
    // The games not excluded for their handheld, in input order; empty when `includesAll`, where
    // they are the input itself (a library without exclusions is not copied).
    std::vector<Game> games;
    bool includesAll = false;
    std::vector<SystemCount> systems;   // per system, ordered by display name
    CountsByDevice byDevice;            // per handheld and system

    static LibraryIndex make(const std::vector<Game>& games, const DeviceEngineFilter::Exclusions& excluded);
    // The included games: `games`, or `input` (the list the index was made of) when it includes all.
    const std::vector<Game>& included(const std::vector<Game>& input) const { return includesAll ? input : games; }
    // One row per system with games, ordered by the system's display name (code-point order).
    static std::vector<SystemCount> systemRows(const std::vector<Game>& games);
    // Games counted per handheld and system; no entry for handhelds or systems without games.
    static CountsByDevice countsByDevice(const std::vector<Game>& games);

    bool operator==(const LibraryIndex&) const = default;
};

}  // namespace vantle
