/*
 * Matches games against a search text, with both sides composed and case-folded first. A query
 * that is empty, before or after folding, matches nothing.
 */
#include "VantleLibrary/LibraryQuery.hpp"

#include "VantleSupport/Text.hpp"

namespace vantle::LibraryQuery {

std::string searchForm(std::string_view text) { return text::caseFolded(text::composed(text)); }

bool matches(const Game& game, std::string_view query) {
    if (query.empty()) return false;
    const std::string needle = searchForm(query);
    if (needle.empty()) return false;
    return matchesFolded(game, needle, [](const std::string& text) { return searchForm(text); });
}

}  // namespace vantle::LibraryQuery
