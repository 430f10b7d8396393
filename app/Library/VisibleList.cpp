#include "Library/VisibleList.hpp"

#include <algorithm>
#include <limits>
#include <numeric>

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

std::vector<Game> sorted(std::vector<Game> games, LibrarySort sort) { return sortedBy(std::move(games), sort, false); }

std::vector<Game> sortedBy(std::vector<Game> games, LibrarySort sort, bool reversed) {
    // Keys are made once per game; the comparisons then touch no collator.
    struct Keyed {
        std::string title;
        std::string_view system;
        double played = 0;
        int rank = 0;
        std::size_t index = 0;
    };
    std::vector<Keyed> keys(games.size());
    for (std::size_t j = 0; j < games.size(); ++j) {
        const Game& game = games[j];
        Keyed& k = keys[j];
        k.index = j;
        k.title = text::numericSortKey(game.displayName);
        if (sort == LibrarySort::system) k.system = displayName(game.system);
        if (sort == LibrarySort::lastPlayed) {
            k.played = game.lastPlayedAt ? toSeconds(*game.lastPlayedAt) : -std::numeric_limits<double>::infinity();
        }
        if (sort == LibrarySort::status) k.rank = statusRank(game.status);
    }
    auto byTitle = [](const Keyed& a, const Keyed& b) { return a.title < b.title; };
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
    std::vector<Game> out;
    out.reserve(games.size());
    for (const auto& k : keys) out.push_back(std::move(games[k.index]));
    return out;
}

std::vector<Game> visibleResult(const std::vector<Game>& base, LibraryFilter filter, const std::string& query,
                                LibrarySort sort, const std::set<int64_t>& missingIDs) {
    std::vector<Game> kept;
    kept.reserve(base.size());
    for (const auto& game : base) {
        if (!passes(game, filter, missingIDs)) continue;
        if (!query.empty() && !LibraryQuery::matches(game, query)) continue;
        kept.push_back(game);
    }
    return sorted(std::move(kept), sort);
}

}  // namespace vantle::app::VisibleList
