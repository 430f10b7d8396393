/*
 * Decides what a game page shows when its list is empty, and builds a text that callers can
 * compare to notice that the list has changed.
 */
#include "Library/LibraryPages.hpp"

#include <map>

#include "VantleModels/GameSystem.hpp"

namespace vantle::app::LibraryPages {

// The order of the tests is the rule: the load state outranks the game counts, which outrank
// search and filter.
EmptyState emptyState(LoadState load, bool hasGames, bool hasLibraryGames, bool hasDevices,
                      const std::string& appliedSearch, LibraryFilter filter) {
    if (load == LoadState::loading) return EmptyState::loading;
    if (load == LoadState::failed) return EmptyState::failed;
    if (!hasGames) return hasDevices ? EmptyState::noGames : EmptyState::noHandheld;
    if (!hasLibraryGames) return EmptyState::enginesHidden;
    // With both a search and a filter set, the search is named as the cause.
    if (!appliedSearch.empty()) return EmptyState::noSearchMatch;
    if (filter == LibraryFilter::all) return EmptyState::nothingInView;
    return EmptyState::noFilterMatch;
}

std::string emptyText(EmptyState state) {
    switch (state) {
    case EmptyState::enginesHidden: return "Games on these handhelds are hidden because their engines are excluded.";
    case EmptyState::noSearchMatch: return "No games match that search.";
    case EmptyState::nothingInView: return "Nothing in this view.";
    case EmptyState::noFilterMatch: return "No games match that filter.";
    default: return {};
    }
}

// The counts alone would miss a new sort order, or one game replaced by another, hence the sort
// and the revision. Home with no search, 12 games and 5 visible at revision 3 gives
// "home||all|title|12|5|3".
std::string reconcileToken(const SidebarItem& selection, const std::string& appliedSearch, LibraryFilter filter,
                           LibrarySort sort, std::size_t gameCount, std::size_t visibleCount, int64_t revision) {
    return selection.text() + "|" + appliedSearch + "|" + std::string(rawValue(filter)) + "|" +
           std::string(rawValue(sort)) + "|" + std::to_string(gameCount) + "|" + std::to_string(visibleCount) + "|" +
           std::to_string(revision);
}

}  // namespace vantle::app::LibraryPages
