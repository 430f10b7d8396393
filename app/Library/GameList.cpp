/*
 * Builds lists of games over a shared, unchanging vector, optionally seen through row positions.
 * The constructors replace a null vector with a shared empty one, so size() and indexing can
 * dereference it without a check. Reordering makes new rows over the same vector, and equality
 * tries pointers before it compares whole games.
 */
#include "Library/GameList.hpp"

#include <stdexcept>
#include <string>

namespace vantle::app {
namespace {

const std::shared_ptr<const std::vector<Game>>& noGames() {
    static const auto none = std::make_shared<const std::vector<Game>>();
    return none;
}

}  // namespace

GameList::GameList() : source_(noGames()) {}

GameList::GameList(std::vector<Game> games)
    : source_(games.empty() ? noGames() : std::make_shared<const std::vector<Game>>(std::move(games))) {}

GameList::GameList(std::shared_ptr<const std::vector<Game>> games) : source_(games ? std::move(games) : noGames()) {}

GameList::GameList(std::shared_ptr<const std::vector<Game>> source, std::shared_ptr<const Rows> rows)
    : source_(source ? std::move(source) : noGames()), rows_(std::move(rows)) {}

const Game& GameList::at(std::size_t i) const {
    if (i >= size()) throw std::out_of_range("no game at " + std::to_string(i) + " in a list of " + std::to_string(size()));
    return (*this)[i];
}

GameList GameList::reordered(const Rows& order) const {
    auto rows = std::make_shared<Rows>();
    rows->reserve(order.size());
    // Positions in `order` are translated to positions in the source, so rows never nest: rows {4,
    // 7, 9} with order {2, 0} give {9, 4}. Each position must be below size(); nothing checks it
    // here.
    for (auto at : order) rows->push_back(rows_ ? (*rows_)[at] : at);
    return GameList(source_, std::move(rows));
}

std::vector<Game> GameList::toVector() const { return {begin(), end()}; }

bool GameList::operator==(const GameList& other) const {
    if (sameAs(other)) return true;
    const std::size_t n = size();
    if (n != other.size()) return false;
    if (source_ == other.source_) {
        // Rows of one list: the same positions are the same games.
        for (std::size_t i = 0; i < n; ++i) {
            // Comparing addresses lets a list without rows equal one whose rows are 0, 1, 2 and so
            // on to the end.
            if (&(*this)[i] != &other[i]) return false;
        }
        return true;
    }
    for (std::size_t i = 0; i < n; ++i) {
        if (!((*this)[i] == other[i])) return false;
    }
    return true;
}

}  // namespace vantle::app
