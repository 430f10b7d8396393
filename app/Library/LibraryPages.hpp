#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "Library/LibraryOptions.hpp"
#include "VantleModels/Records.hpp"

namespace vantle::app {

// Decisions of the library window's game pages that need no display: the sections by system,
// which empty state shows, and how the shared game selection is kept on a visible game.
namespace LibraryPages {

using Selection = std::set<std::optional<int64_t>>;

// The games grouped by system (indices into `games`, in their order), systems ordered by display
// name compared by code points. `games` is a vector of games or a GameList.
template <class Games>
std::vector<std::pair<GameSystem, std::vector<std::size_t>>> systemSections(const Games& games) {
    std::map<GameSystem, std::vector<std::size_t>> groups;  // GameSystem's order: display names by code points
    for (std::size_t j = 0; j < games.size(); ++j) groups[games[j].system].push_back(j);
    return {groups.begin(), groups.end()};
}

enum class EmptyState {
    loading,          // "Loading library…"
    failed,           // "Library unavailable" with Retry
    noGames,          // "No Games Found" with "Scan ROMs…" (a handheld is stored)
    noHandheld,       // "No Handheld Connected" with "Connect a Handheld…"
    enginesHidden,    // "Games on these handhelds are hidden because their engines are excluded."
    noSearchMatch,    // "No games match that search."
    nothingInView,    // "Nothing in this view."
    noFilterMatch,    // "No games match that filter."
};
enum class LoadState { loading, ready, failed };
// The first matching row of the empty-state table, for an empty visible list.
EmptyState emptyState(LoadState load, bool hasGames, bool hasLibraryGames, bool hasDevices,
                      const std::string& appliedSearch, LibraryFilter filter);
// The plain text of the four text states; empty for the others.
std::string emptyText(EmptyState state);

// The selection after a reconcile, or none to leave it: the first selected game still visible, else
// the first visible game; an empty visible list leaves it. `visible` is a vector of games or a
// GameList.
template <class Games = std::vector<Game>>
std::optional<Selection> reconciledSelection(const Selection& selection, const Games& visible) {
    std::optional<std::optional<int64_t>> firstFound;
    for (const auto& member : selection) {
        for (const auto& game : visible) {
            if (game.id == member) {
                firstFound = game.id;
                break;
            }
        }
        if (firstFound) break;
    }
    if (firstFound && *firstFound) return Selection{*firstFound};
    if (!visible.empty() && visible.front().id) return Selection{visible.front().id};
    return std::nullopt;
}

// Changes whenever the visible list or its making changes.
std::string reconcileToken(const SidebarItem& selection, const std::string& appliedSearch, LibraryFilter filter,
                           LibrarySort sort, std::size_t gameCount, std::size_t visibleCount, int64_t revision);

// The height of a per-system table: 34 per game and 30 for the header.
inline double sectionTableHeight(std::size_t games) { return 34.0 * static_cast<double>(games) + 30.0; }

}  // namespace LibraryPages
}  // namespace vantle::app
