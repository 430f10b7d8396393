/*
 * Drops the games whose system is excluded for their own device; a device without an entry keeps
 * all its games, in order.
 */
#include "VantleModels/DeviceEngineFilter.hpp"

namespace vantle {

std::vector<Game> DeviceEngineFilter::includedGames(const std::vector<Game>& games, const Exclusions& excluded) {
    if (excluded.empty()) return games;
    std::vector<Game> included;
    for (const auto& game : games) {
        auto entry = excluded.find(game.deviceID);
        if (entry == excluded.end() || !entry->second.contains(game.system)) included.push_back(game);
    }
    return included;
}

}  // namespace vantle
