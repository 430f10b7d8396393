#pragma once

#include <string>
#include <string_view>

#include "VantleModels/GameSystem.hpp"
#include "VantleModels/Records.hpp"

namespace vantle::LibraryQuery {

// The library window's search: the query found, ignoring case, in the game's title, its system's
// display name or its folder. An empty query matches nothing.
bool matches(const Game& game, std::string_view query);

// The form the search compares a text in: composed (NFC), then case-folded.
std::string searchForm(std::string_view text);

// The same rule for a caller that keeps the folded forms of a library's texts between searches:
// `needle` is the query's searchForm (not empty) and `folded(text)` gives a text's searchForm.
template <class Folded>
bool matchesFolded(const Game& game, const std::string& needle, Folded&& folded) {
    const auto in = [&](const std::string& text) { return folded(text).find(needle) != std::string::npos; };
    static const std::string none;
    return in(game.displayName) || in(std::string(displayName(game.system))) || in(game.directory.value_or(none));
}

}  // namespace vantle::LibraryQuery
