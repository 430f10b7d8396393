#include "VantleLibrary/LibraryIndex.hpp"

#include <algorithm>

namespace vantle {

LibraryIndex LibraryIndex::make(const std::vector<Game>& games, const DeviceEngineFilter::Exclusions& excluded) {
    LibraryIndex index;
    index.games = DeviceEngineFilter::includedGames(games, excluded);
    index.systems = systemRows(index.games);
    index.byDevice = countsByDevice(index.games);
    return index;
}

std::vector<SystemCount> LibraryIndex::systemRows(const std::vector<Game>& games) {
    std::map<GameSystem, std::int64_t> counts;  // GameSystem orders by display name
    for (const auto& game : games) ++counts[game.system];
    std::vector<SystemCount> rows(counts.begin(), counts.end());
    std::sort(rows.begin(), rows.end(),
              [](const SystemCount& a, const SystemCount& b) { return displayName(a.first) < displayName(b.first); });
    return rows;
}

CountsByDevice LibraryIndex::countsByDevice(const std::vector<Game>& games) {
    CountsByDevice counts;
    for (const auto& game : games) ++counts[game.deviceID][game.system];
    return counts;
}

}  // namespace vantle
