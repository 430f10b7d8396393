#pragma once

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "Library/GameList.hpp"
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
// The positions of `games` in the order `sortedBy` gives them.
GameList::Rows orderOf(const GameList& games, LibrarySort key, bool reversed);

// Filter, then search (when the query is not empty), then sort.
std::vector<Game> visibleResult(const std::vector<Game>& base, LibraryFilter filter, const std::string& query,
                                LibrarySort sort, const std::set<int64_t>& missingIDs);

// Texts one per game, kept end to end in one block: a library's tens of thousands of short texts
// as two allocations, not one each.
class PackedTexts {
public:
    void reserve(std::size_t count, std::size_t bytes);
    void push_back(std::string_view text);
    std::string_view operator[](std::size_t i) const {
        return std::string_view(text_).substr(starts_[i], starts_[i + 1] - starts_[i]);
    }
    std::size_t size() const { return starts_.size() - 1; }
    // Gives back what reserve took beyond the texts, when that is more than an eighth.
    void shrinkToFit();

private:
    std::string text_;
    std::vector<std::uint32_t> starts_{0};
};

// A library's games with what the orders and the search compare them by, made once per published
// library (on a worker): the title's collation key and the folded forms of the title and folder.
struct Catalog {
    std::shared_ptr<const std::vector<Game>> games;
    // Every position of `games` in title order (equal titles in the games' order): each order
    // starts from it, so that a list is sorted by its first key alone.
    std::vector<std::uint32_t> titleOrder;
    // Each game's sort key and search forms, one per game in `games`' order (a game without a
    // folder has an empty one).
    PackedTexts titleKeys;
    PackedTexts foldedTitles;
    PackedTexts foldedFolders;
};
// `previous`, the catalog of the library published before (if any), lends the texts of the titles
// and folders it has too: a republish after a sync brings back almost the same ones.
std::shared_ptr<const Catalog> makeCatalog(std::shared_ptr<const std::vector<Game>> games,
                                           const std::shared_ptr<const Catalog>& previous = nullptr);

// Positions in a catalog's games.
using Rows = GameList::Rows;

// The catalog's games of a selection (All Games or a system) that pass the filter, in the sort's
// order: the same rows, in the same order, as `sorted` of the filtered `baseGames`.
Rows orderedRows(const Catalog& catalog, const SidebarItem& selection, LibraryFilter filter, LibrarySort sort,
                 const std::set<int64_t>& missingIDs);

// The rows among `rows` (their order kept) whose game the search finds; `needle` is the query's
// search form, not empty. Filtering sorted rows gives what sorting the filtered rows gives (the
// sort is stable), and a longer needle finds a subset of what a needle inside it found.
Rows searchedRows(const Catalog& catalog, const Rows& rows, const std::string& needle);

// Remembers a selection's ordered rows and the last search over them, so that a search key looks
// only at what the key before it found and a view switch or a new search sorts nothing. One
// caller at a time.
class RowCache {
public:
    struct Result {
        GameList games;  // rows of the catalog's games
        std::int64_t missingArt = 0;  // of `games`, those with an id in the missing set
    };
    Result visible(const std::shared_ptr<const Catalog>& catalog, const SidebarItem& selection, LibraryFilter filter,
                   LibrarySort sort, const std::string& query, const std::shared_ptr<const std::set<int64_t>>& missingIDs);

private:
    std::shared_ptr<const Catalog> catalog_;
    std::shared_ptr<const std::set<int64_t>> missing_;
    std::string baseKey_;
    std::shared_ptr<const Rows> base_;
    std::string needle_;  // the search `found_` was made for ("" for none)
    std::shared_ptr<const Rows> found_;
};

}  // namespace VisibleList
}  // namespace vantle::app
