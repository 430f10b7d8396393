#include "VantleLibrary/LibraryQuery.hpp"

#include "VantleSupport/Text.hpp"

namespace vantle::LibraryQuery {

bool matches(const Game& game, std::string_view query) {
    if (query.empty()) return false;
    return text::containsIgnoringCase(game.displayName, query) ||
           text::containsIgnoringCase(displayName(game.system), query) ||
           text::containsIgnoringCase(game.directory.value_or(""), query);
}

}  // namespace vantle::LibraryQuery
