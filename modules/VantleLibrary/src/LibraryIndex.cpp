/*
 * Counts the games left after each device's excluded systems are removed, per system and per
 * device. make settles the included list first, because both counts are taken from it.
 */
#include "VantleLibrary/LibraryIndex.hpp"

#include <algorithm>

namespace vantle {

LibraryIndex LibraryIndex::make(const std::vector<Game>& games, const DeviceEngineFilter::Exclusions& excluded) {
    LibraryIndex index;
    index.includesAll = std::none_of(games.begin(), games.end(), [&](const Game& game) {
        const auto entry = excluded.find(game.deviceID);
        return entry != excluded.end() && entry->second.contains(game.system);
    });
    // The filtered copy is made only if at least one game is excluded.
    if (!index.includesAll) index.games = DeviceEngineFilter::includedGames(games, excluded);
    const std::vector<Game>& included = index.included(games);
    index.systems = systemRows(included);
    index.byDevice = countsByDevice(included);
    return index;
}

std::vector<SystemCount> LibraryIndex::systemRows(const std::vector<Game>& games) {
    std::map<GameSystem, std::int64_t> counts;  // GameSystem orders by display name
    for (const auto& game : games) ++counts[game.system];
    std::vector<SystemCount> rows(counts.begin(), counts.end());
    // This sort gives the rows their display-name order, whatever order GameSystem itself has.
    std::sort(rows.begin(), rows.end(),
              [](const SystemCount& a, const SystemCount& b) { return displayName(a.first) < displayName(b.first); });
    return rows;
}

CountsByDevice LibraryIndex::countsByDevice(const std::vector<Game>& games) {
    CountsByDevice counts;
    // A missing count starts at zero, so only devices and systems with a game appear.
    for (const auto& game : games) ++counts[game.deviceID][game.system];
    return counts;
}

}  // namespace vantle
