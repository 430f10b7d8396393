#include "Library/VisibleList.hpp"

#include <algorithm>
#include <limits>
#include <memory>
#include <mutex>
#include <numeric>
#include <unordered_map>

#include "VantleLibrary/LibraryQuery.hpp"
#include "VantleModels/GameSystem.hpp"
#include "VantleSupport/Clock.hpp"
#include "VantleSupport/Text.hpp"

namespace vantle::app::VisibleList {
namespace {

// Tab and the Unicode space separators (category Zs).
bool isSearchSpace(char32_t c) {
    return c == 0x09 || c == 0x20 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

// Decodes the code point at `at` (valid UTF-8 assumed; a bad byte counts as one unknown point).
char32_t decodeAt(std::string_view s, std::size_t at, std::size_t& length) {
    const auto b = static_cast<unsigned char>(s[at]);
    auto cont = [&](std::size_t k) { return at + k < s.size() ? (static_cast<unsigned char>(s[at + k]) & 0x3F) : 0u; };
    if (b < 0x80) { length = 1; return b; }
    if ((b >> 5) == 0x6 && at + 1 < s.size()) { length = 2; return ((b & 0x1F) << 6) | cont(1); }
    if ((b >> 4) == 0xE && at + 2 < s.size()) { length = 3; return ((b & 0x0F) << 12) | (cont(1) << 6) | cont(2); }
    if ((b >> 3) == 0x1E && at + 3 < s.size()) {
        length = 4;
        return ((b & 0x07) << 18) | (cont(1) << 12) | (cont(2) << 6) | cont(3);
    }
    length = 1;
    return 0xFFFD;
}

// Texts derived from a game's strings, made once per string for the process: a library's titles
// come back in every recompute, and making a collation key (or a case-folded form) is most of the
// cost of sorting (or searching) them. Shared by the threads that recompute; a generation is
// replaced (never changed under a reader) when it grows large.
struct DerivedTexts {
    using Map = std::unordered_map<std::string, std::string>;
    std::mutex mu;
    std::shared_ptr<Map> current = std::make_shared<Map>();
    std::string (*derive)(std::string_view);

    explicit DerivedTexts(std::string (*derivation)(std::string_view)) : derive(derivation) {}

    // The generation to read and write under the lock.
    std::shared_ptr<Map> generation() {
        if (current->size() > mostKept) current = std::make_shared<Map>();
        return current;
    }
    // The derived text of `text` in `map`; call with the lock held.
    static const std::string& of(Map& map, const std::string& text, std::string (*derive)(std::string_view)) {
        auto it = map.find(text);
        if (it == map.end()) it = map.emplace(text, derive(text)).first;
        return it->second;
    }
    static constexpr std::size_t mostKept = 200000;
};

DerivedTexts& titleKeys() {
    static DerivedTexts keys(&text::numericSortKey);
    return keys;
}

// The search's folded forms (the library query's own).
DerivedTexts& searchForms() {
    static DerivedTexts forms(&LibraryQuery::searchForm);
    return forms;
}

}  // namespace

int statusRank(GameStatus status) {
    switch (status) {
    case GameStatus::started:
    case GameStatus::active:
    case GameStatus::stuck:
    case GameStatus::paused: return 0;
    case GameStatus::finished:
    case GameStatus::dropped: return 1;
    case GameStatus::unplayed: return 2;
    }
    return 2;
}

bool passes(const Game& game, LibraryFilter filter, const std::set<int64_t>& missingIDs) {
    switch (filter) {
    case LibraryFilter::all: return true;
    case LibraryFilter::inProgress: return statusRank(game.status) == 0;
    case LibraryFilter::played: return statusRank(game.status) == 1;
    case LibraryFilter::unplayed: return game.status == GameStatus::unplayed;
    case LibraryFilter::missing: return game.id && missingIDs.contains(*game.id);
    }
    return true;
}

std::string trimmedSearch(std::string_view text) {
    std::size_t start = 0;
    std::size_t end = text.size();
    while (start < end) {
        std::size_t length = 1;
        if (!isSearchSpace(decodeAt(text, start, length))) break;
        start += length;
    }
    // Walk back to the start of each last code point.
    while (end > start) {
        std::size_t begin = end - 1;
        while (begin > start && (static_cast<unsigned char>(text[begin]) & 0xC0) == 0x80) --begin;
        std::size_t length = 1;
        if (!isSearchSpace(decodeAt(text, begin, length))) break;
        end = begin;
    }
    return std::string(text.substr(start, end - start));
}

std::vector<Game> attentionGames(const std::vector<Game>& needsAttention, const DeviceEngineFilter::Exclusions& excluded) {
    std::vector<Game> out;
    out.reserve(needsAttention.size());
    for (const auto& game : needsAttention) {
        const auto it = excluded.find(game.deviceID);
        if (it != excluded.end() && it->second.contains(game.system)) continue;
        out.push_back(game);
    }
    return out;
}

std::vector<Game> baseGames(const SidebarItem& selection, const std::vector<Game>& libraryGames,
                            const std::vector<Game>& needsAttention, const DeviceEngineFilter::Exclusions& excluded) {
    switch (selection.kind) {
    case SidebarItem::Kind::allGames: return libraryGames;
    case SidebarItem::Kind::system: {
        std::vector<Game> out;
        for (const auto& game : libraryGames) {
            if (game.system == selection.system) out.push_back(game);
        }
        return out;
    }
    case SidebarItem::Kind::needsAttention: return attentionGames(needsAttention, excluded);
    case SidebarItem::Kind::home:
    case SidebarItem::Kind::devices:
    case SidebarItem::Kind::device: return {};
    }
    return {};
}

namespace {

// The positions of `games` (a vector or a GameList) in `sortedBy`'s order.
template <class Games>
GameList::Rows orderOfGames(const Games& games, LibrarySort sort, bool reversed) {
    // Keys are made once per game; the comparisons then touch no collator.
    struct Keyed {
        const std::string* title = nullptr;  // in `held` below
        std::string_view system;
        double played = 0;
        int rank = 0;
        std::uint32_t index = 0;
    };
    std::vector<Keyed> keys(games.size());
    // Nodes of an unordered map stay where they are while it grows; nothing is ever removed from a
    // generation, and this sort holds its generation until it is done.
    std::shared_ptr<DerivedTexts::Map> held;
    {
        DerivedTexts& store = titleKeys();
        std::lock_guard lk(store.mu);
        held = store.generation();
        for (std::size_t j = 0; j < games.size(); ++j) {
            keys[j].title = &DerivedTexts::of(*held, games[j].displayName, store.derive);
        }
    }
    for (std::size_t j = 0; j < games.size(); ++j) {
        const Game& game = games[j];
        Keyed& k = keys[j];
        k.index = static_cast<std::uint32_t>(j);
        if (sort == LibrarySort::system) k.system = displayName(game.system);
        if (sort == LibrarySort::lastPlayed) {
            k.played = game.lastPlayedAt ? toSeconds(*game.lastPlayedAt) : -std::numeric_limits<double>::infinity();
        }
        if (sort == LibrarySort::status) k.rank = statusRank(game.status);
    }
    auto byTitle = [](const Keyed& a, const Keyed& b) { return *a.title < *b.title; };
    switch (sort) {
    case LibrarySort::title:
        std::stable_sort(keys.begin(), keys.end(), [&](const Keyed& a, const Keyed& b) {
            return reversed ? byTitle(b, a) : byTitle(a, b);
        });
        break;
    case LibrarySort::lastPlayed:
        std::stable_sort(keys.begin(), keys.end(), [&](const Keyed& a, const Keyed& b) {
            if (a.played != b.played) return reversed ? a.played < b.played : a.played > b.played;
            return byTitle(a, b);
        });
        break;
    case LibrarySort::system:
        std::stable_sort(keys.begin(), keys.end(), [&](const Keyed& a, const Keyed& b) {
            if (a.system != b.system) return reversed ? b.system < a.system : a.system < b.system;
            return byTitle(a, b);
        });
        break;
    case LibrarySort::status:
        std::stable_sort(keys.begin(), keys.end(), [&](const Keyed& a, const Keyed& b) {
            if (a.rank != b.rank) return reversed ? a.rank > b.rank : a.rank < b.rank;
            return byTitle(a, b);
        });
        break;
    }
    GameList::Rows order;
    order.reserve(keys.size());
    for (const auto& k : keys) order.push_back(k.index);
    return order;
}

}  // namespace

std::vector<Game> sorted(std::vector<Game> games, LibrarySort sort) { return sortedBy(std::move(games), sort, false); }

std::vector<Game> sortedBy(std::vector<Game> games, LibrarySort sort, bool reversed) {
    const auto order = orderOfGames(games, sort, reversed);
    std::vector<Game> out;
    out.reserve(games.size());
    for (auto at : order) out.push_back(std::move(games[at]));
    return out;
}

GameList::Rows orderOf(const GameList& games, LibrarySort sort, bool reversed) { return orderOfGames(games, sort, reversed); }

std::vector<Game> visibleResult(const std::vector<Game>& base, LibraryFilter filter, const std::string& query,
                                LibrarySort sort, const std::set<int64_t>& missingIDs) {
    std::vector<Game> kept;
    kept.reserve(base.size());
    if (query.empty()) {
        for (const auto& game : base) {
            if (passes(game, filter, missingIDs)) kept.push_back(game);
        }
        return sorted(std::move(kept), sort);
    }
    // The library query's rule, with each string's folded form made once.
    const std::string needle = LibraryQuery::searchForm(query);
    {
        DerivedTexts& store = searchForms();
        std::lock_guard lk(store.mu);
        const auto held = store.generation();
        const auto folded = [&](const std::string& text) -> const std::string& {
            return DerivedTexts::of(*held, text, store.derive);
        };
        for (const auto& game : base) {
            if (!passes(game, filter, missingIDs)) continue;
            if (!needle.empty() && LibraryQuery::matchesFolded(game, needle, folded)) kept.push_back(game);
        }
    }
    return sorted(std::move(kept), sort);
}

void PackedTexts::reserve(std::size_t count, std::size_t bytes) {
    starts_.reserve(count + 1);
    text_.reserve(bytes);
}

void PackedTexts::push_back(std::string_view text) {
    text_.append(text);
    starts_.push_back(static_cast<std::uint32_t>(text_.size()));
}

void PackedTexts::shrinkToFit() {
    // Shrinking copies the block: worth it only for more than an eighth left over.
    if (text_.capacity() - text_.size() > text_.capacity() / 8) text_.shrink_to_fit();
    if (starts_.capacity() - starts_.size() > starts_.capacity() / 8) starts_.shrink_to_fit();
}

std::shared_ptr<const Catalog> makeCatalog(std::shared_ptr<const std::vector<Game>> games,
                                           const std::shared_ptr<const Catalog>& previous) {
    auto catalog = std::make_shared<Catalog>();
    if (!games) games = std::make_shared<const std::vector<Game>>();
    const std::vector<Game>& list = *games;
    const std::size_t n = list.size();

    // The previous catalog's titles and folders, sorted, each with its place there: a text found
    // among them takes the forms made for it then. One block, freed whole when done.
    struct Known {
        std::string_view text;
        std::uint32_t at;
        bool operator<(const Known& other) const { return text < other.text; }
    };
    std::vector<Known> knownTitles, knownFolders;
    const bool lend = previous && previous->games && !previous->games->empty();
    if (lend) {
        const auto& before = *previous->games;
        knownTitles.reserve(before.size());
        for (std::size_t j = 0; j < before.size(); ++j) {
            knownTitles.push_back({before[j].displayName, static_cast<std::uint32_t>(j)});
            if (before[j].directory) knownFolders.push_back({*before[j].directory, static_cast<std::uint32_t>(j)});
        }
        std::sort(knownTitles.begin(), knownTitles.end());
        std::sort(knownFolders.begin(), knownFolders.end());
    }
    const auto find = [](const std::vector<Known>& known, std::string_view text) -> const Known* {
        const auto it = std::lower_bound(known.begin(), known.end(), Known{text, 0});
        return it != known.end() && it->text == text ? &*it : nullptr;
    };

    std::size_t titleBytes = 0, folderBytes = 0;
    for (const auto& game : list) {
        titleBytes += game.displayName.size();
        if (game.directory) folderBytes += game.directory->size();
    }
    // A folded form is as long as its text (Latin letters, digits, spaces); a collation key is a
    // quarter longer than its title and a few bytes (its levels' separators and case) more. Close
    // guesses: a block is copied to its size at the end only when much of it is left over.
    catalog->titleKeys.reserve(n, titleBytes + titleBytes / 4 + 8 * n);
    catalog->foldedTitles.reserve(n, titleBytes);
    catalog->foldedFolders.reserve(n, folderBytes);
    for (const auto& game : list) {
        if (const Known* known = lend ? find(knownTitles, game.displayName) : nullptr) {
            catalog->titleKeys.push_back(previous->titleKeys[known->at]);
            catalog->foldedTitles.push_back(previous->foldedTitles[known->at]);
        } else {
            catalog->titleKeys.push_back(text::numericSortKey(game.displayName));
            catalog->foldedTitles.push_back(LibraryQuery::searchForm(game.displayName));
        }
        if (!game.directory) {
            catalog->foldedFolders.push_back({});
        } else if (const Known* known = lend ? find(knownFolders, *game.directory) : nullptr) {
            catalog->foldedFolders.push_back(previous->foldedFolders[known->at]);
        } else {
            catalog->foldedFolders.push_back(LibraryQuery::searchForm(*game.directory));
        }
    }
    for (PackedTexts* texts : {&catalog->titleKeys, &catalog->foldedTitles, &catalog->foldedFolders}) texts->shrinkToFit();
    catalog->titleOrder.resize(n);
    std::iota(catalog->titleOrder.begin(), catalog->titleOrder.end(), 0u);
    std::stable_sort(catalog->titleOrder.begin(), catalog->titleOrder.end(),
                     [&keys = catalog->titleKeys](std::uint32_t a, std::uint32_t b) { return keys[a] < keys[b]; });
    catalog->games = std::move(games);
    return catalog;
}

Rows orderedRows(const Catalog& catalog, const SidebarItem& selection, LibraryFilter filter, LibrarySort sort,
                 const std::set<int64_t>& missingIDs) {
    const auto& games = *catalog.games;
    Rows rows;
    if (selection.kind != SidebarItem::Kind::allGames && selection.kind != SidebarItem::Kind::system) return rows;
    rows.reserve(games.size());
    // Taken in title order: the orders of `sortedBy` (not reversed) then need their first key
    // alone, in a stable sort.
    for (const auto j : catalog.titleOrder) {
        const Game& game = games[j];
        if (selection.kind == SidebarItem::Kind::system && game.system != selection.system) continue;
        if (passes(game, filter, missingIDs)) rows.push_back(j);
    }
    switch (sort) {
    case LibrarySort::title: break;
    case LibrarySort::lastPlayed: {
        std::vector<double> played(games.size(), -std::numeric_limits<double>::infinity());
        for (auto r : rows) {
            if (games[r].lastPlayedAt) played[r] = toSeconds(*games[r].lastPlayedAt);
        }
        std::stable_sort(rows.begin(), rows.end(), [&](std::uint32_t a, std::uint32_t b) { return played[a] > played[b]; });
        break;
    }
    case LibrarySort::system:
        std::stable_sort(rows.begin(), rows.end(), [&](std::uint32_t a, std::uint32_t b) {
            return displayName(games[a].system) < displayName(games[b].system);
        });
        break;
    case LibrarySort::status:
        std::stable_sort(rows.begin(), rows.end(), [&](std::uint32_t a, std::uint32_t b) {
            return statusRank(games[a].status) < statusRank(games[b].status);
        });
        break;
    }
    return rows;
}

Rows searchedRows(const Catalog& catalog, const Rows& rows, const std::string& needle) {
    // The library query's rule (title, system name, folder), on the catalog's folded forms; each
    // system's name is looked at once.
    std::unordered_map<int, bool> systemFound;
    Rows found;
    for (auto r : rows) {
        const Game& game = (*catalog.games)[r];
        auto system = systemFound.find(static_cast<int>(game.system));
        if (system == systemFound.end()) {
            const bool hit = LibraryQuery::searchForm(displayName(game.system)).find(needle) != std::string::npos;
            system = systemFound.emplace(static_cast<int>(game.system), hit).first;
        }
        if (system->second || catalog.foldedTitles[r].find(needle) != std::string_view::npos ||
            catalog.foldedFolders[r].find(needle) != std::string_view::npos) {
            found.push_back(r);
        }
    }
    return found;
}

RowCache::Result RowCache::visible(const std::shared_ptr<const Catalog>& catalog, const SidebarItem& selection,
                                   LibraryFilter filter, LibrarySort sort, const std::string& query,
                                   const std::shared_ptr<const std::set<int64_t>>& missingIDs) {
    static const std::set<int64_t> noIDs;
    static const auto noRows = std::make_shared<const Rows>();
    const std::set<int64_t>& missing = missingIDs ? *missingIDs : noIDs;
    const std::string baseKey = selection.text() + "|" + std::string(rawValue(filter)) + "|" + std::string(rawValue(sort));
    // The missing set matters to the rows only through the missing filter.
    const bool sameMissing = filter != LibraryFilter::missing || missing_ == missingIDs;
    if (catalog != catalog_ || baseKey != baseKey_ || !sameMissing || !base_) {
        base_ = std::make_shared<const Rows>(orderedRows(*catalog, selection, filter, sort, missing));
        catalog_ = catalog;
        missing_ = missingIDs;
        baseKey_ = baseKey;
        needle_.clear();
        found_.reset();
    }
    const std::string needle = query.empty() ? std::string() : LibraryQuery::searchForm(query);
    std::shared_ptr<const Rows> rows = base_;
    if (!needle.empty()) {
        if (!found_ || needle_.empty() || needle.find(needle_) == std::string::npos) {
            found_ = std::make_shared<const Rows>(searchedRows(*catalog, *base_, needle));
        } else if (needle != needle_) {
            found_ = std::make_shared<const Rows>(searchedRows(*catalog, *found_, needle));
        }
        needle_ = needle;
        rows = found_;
    } else {
        // A query whose folded form is empty finds nothing, as the library query's rule says.
        if (!query.empty()) rows = noRows;
        needle_.clear();
        found_.reset();
    }
    Result result;
    // The missing artwork of the rows is counted only where a game can miss it.
    if (!missing.empty()) {
        for (auto r : *rows) {
            const Game& game = (*catalog->games)[r];
            if (game.id && missing.contains(*game.id)) ++result.missingArt;
        }
    }
    result.games = GameList(catalog->games, std::move(rows));
    return result;
}

}  // namespace vantle::app::VisibleList
