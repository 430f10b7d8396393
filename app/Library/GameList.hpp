#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <vector>

#include "VantleModels/Records.hpp"

namespace vantle::app {

// A list of games the views read without copying them: either rows (positions) of a shared list of
// games, such as the library the coordinator published, or a list of its own. Copying a GameList
// copies two shared pointers; the games it names never change under it.
class GameList {
public:
    using Rows = std::vector<std::uint32_t>;

    GameList();
    // A list of its own.
    explicit GameList(std::vector<Game> games);
    // Every game of `games`, in their order.
    explicit GameList(std::shared_ptr<const std::vector<Game>> games);
    // The games of `source` at `rows`, in the rows' order.
    GameList(std::shared_ptr<const std::vector<Game>> source, std::shared_ptr<const Rows> rows);

    std::size_t size() const { return rows_ ? rows_->size() : source_->size(); }
    bool empty() const { return size() == 0; }
    const Game& operator[](std::size_t i) const { return rows_ ? (*source_)[(*rows_)[i]] : (*source_)[i]; }
    const Game& front() const { return (*this)[0]; }
    const Game& back() const { return (*this)[size() - 1]; }
    // The game at `i`; throws std::out_of_range past the end.
    const Game& at(std::size_t i) const;

    // The games at `order` (positions in this list), in that order; no game is copied.
    GameList reordered(const Rows& order) const;
    // A copy of the games, for code that keeps a vector of its own.
    std::vector<Game> toVector() const;
    // Whether both lists show the very same games (the same shared list, the same rows): nothing
    // is compared but pointers.
    bool sameAs(const GameList& other) const { return source_ == other.source_ && rows_ == other.rows_; }
    // The shared list the games are taken from (every game of it, whatever the rows).
    const std::shared_ptr<const std::vector<Game>>& source() const { return source_; }
    // The same games in the same order. Lists of one shared source compare their rows.
    bool operator==(const GameList& other) const;

    class const_iterator {
    public:
        using iterator_category = std::random_access_iterator_tag;
        using value_type = Game;
        using difference_type = std::ptrdiff_t;
        using pointer = const Game*;
        using reference = const Game&;

        const_iterator() = default;
        const_iterator(const GameList* list, std::size_t at) : list_(list), at_(at) {}
        reference operator*() const { return (*list_)[at_]; }
        pointer operator->() const { return &(*list_)[at_]; }
        reference operator[](difference_type n) const { return (*list_)[at_ + static_cast<std::size_t>(n)]; }
        const_iterator& operator++() { ++at_; return *this; }
        const_iterator operator++(int) { auto was = *this; ++at_; return was; }
        const_iterator& operator--() { --at_; return *this; }
        const_iterator operator--(int) { auto was = *this; --at_; return was; }
        const_iterator& operator+=(difference_type n) { at_ += static_cast<std::size_t>(n); return *this; }
        const_iterator& operator-=(difference_type n) { at_ -= static_cast<std::size_t>(n); return *this; }
        friend const_iterator operator+(const_iterator it, difference_type n) { return it += n; }
        friend const_iterator operator+(difference_type n, const_iterator it) { return it += n; }
        friend const_iterator operator-(const_iterator it, difference_type n) { return it -= n; }
        friend difference_type operator-(const const_iterator& a, const const_iterator& b) {
            return static_cast<difference_type>(a.at_) - static_cast<difference_type>(b.at_);
        }
        friend bool operator==(const const_iterator& a, const const_iterator& b) { return a.at_ == b.at_; }
        friend auto operator<=>(const const_iterator& a, const const_iterator& b) { return a.at_ <=> b.at_; }

    private:
        const GameList* list_ = nullptr;
        std::size_t at_ = 0;
    };
    const_iterator begin() const { return {this, 0}; }
    const_iterator end() const { return {this, size()}; }

private:
    std::shared_ptr<const std::vector<Game>> source_;
    std::shared_ptr<const Rows> rows_;  // null: every game of `source_`, in order
};

}  // namespace vantle::app
