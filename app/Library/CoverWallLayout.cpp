/*
 * Turns sections of cover ratios into a stack of rows with known tops and heights, and works out a
 * row's card rectangles on request. New sections drop the rows, and pack() must then run for a
 * width before the lookups find anything. The rows are kept in order of top, section, place in the
 * section and element number at once, which is what lets the lookups search them by halves. The
 * two height queries take a width of their own and leave the packed rows alone.
 */
#include "Library/CoverWallLayout.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace vantle::app {
namespace {

// The height of sections stacked from the top: the padding, each section's header (with the
// spacing before every section but the first) and its rows, whose height `rowsHeight` gives.
template <class RowsHeight>
long long stackedHeight(const std::vector<CoverWallLayout::Section>& parts, RowsHeight rowsHeight) {
    using L = CoverWallLayout;
    long long top = L::padding;
    bool firstSection = true;
    for (const auto& part : parts) {
        if (part.header) {
            if (!firstSection) top += L::sectionSpacing;
            top += L::headerHeight + L::headerSpacing;
        }
        // Set for a section without a header too, so a header that follows it still gets the
        // spacing.
        firstSection = false;
        top += rowsHeight(part);
    }
    return top + L::padding;
}

// Heights are summed in 64 bits and cut here, so a sum too big for int becomes the largest int
// instead of wrapping to a negative height.
int clampedHeight(long long height) { return static_cast<int>(std::min<long long>(height, std::numeric_limits<int>::max())); }

}  // namespace

// The rows hold indexes into the sections, so they cannot outlive the old list.
void CoverWallLayout::setSections(std::vector<Section> sections) {
    sections_ = std::move(sections);
    rows_.clear();
    width_ = -1;
    contentHeight_ = 0;
    elementCount_ = 0;
}

int CoverWallLayout::leastHeight(int width) const {
    // A row is at least the smallest cover high. It holds the packer's most covers, or, in a row
    // of very narrow covers left ragged, as many as fit the width at the narrowest ratio.
    constexpr int leastRow = CoverPacker::smallestCoverHeight + textHeight;
    // Each cover is counted with one gap. A row has one gap fewer than covers, hence the gap added
    // to the width below. The extra one after truncation errs towards more covers per row, which
    // can only lower the result.
    const double narrowest = CoverPacker::targetHeight * CoverPacker::leastAspect + CoverPacker::gap;
    const std::size_t perRow =
        std::max(CoverPacker::mostPerRow, static_cast<std::size_t>((width + CoverPacker::gap) / narrowest) + 1);
    return clampedHeight(stackedHeight(sections_, [&](const Section& part) {
        // Rounds up: 21 games at 10 per row give 30 / 10 = 3 rows. An empty section gives 0 rows,
        // and the test below keeps it from adding a negative spacing.
        const auto rows = static_cast<long long>((part.size() + perRow - 1) / perRow);
        return rows > 0 ? rows * leastRow + (rows - 1) * rowSpacing : 0LL;
    }));
}

// Repeats pack()'s arithmetic without storing rows; a change to spacing or row height in one must
// be made in the other.
int CoverWallLayout::packedHeight(int width) const {
    return clampedHeight(stackedHeight(sections_, [&](const Section& part) {
        long long rows = 0;
        bool first = true;
        for (const auto& layout : CoverPacker::layoutRatios(part.ratios, width)) {
            if (!first) rows += rowSpacing;
            first = false;
            rows += CoverPacker::coverHeight(part.ratios, layout, width, !layout.tail) + textHeight;
        }
        return rows;
    }));
}

void CoverWallLayout::pack(int width) {
    width_ = width;
    // Only where each row goes is kept: a big library's wall has thousands of rows and tens of
    // thousands of cards, and a view needs the cards of a few rows.
    std::vector<std::vector<CoverPacker::Row>> layouts;
    layouts.reserve(sections_.size());
    std::size_t rowCount = 0;
    for (const auto& part : sections_) {
        layouts.push_back(CoverPacker::layoutRatios(part.ratios, width));
        rowCount += layouts.back().size() + (part.header ? 1 : 0);
    }
    rows_.clear();
    rows_.reserve(rowCount);
    int top = padding;
    std::size_t element = 0;
    bool firstSection = true;
    for (std::size_t p = 0; p < sections_.size(); ++p) {
        const auto& part = sections_[p];
        if (part.header) {
            if (!firstSection) top += sectionSpacing;
            // A header takes one element number and a card row one per card. A header followed by
            // rows of 4 and 3 cards starts them at elements 0, 1 and 5, and the next section at 8.
            rows_.push_back(Row{top, headerHeight, static_cast<std::uint32_t>(p), true, {}, element++});
            top += headerHeight + headerSpacing;
        }
        firstSection = false;
        bool first = true;
        for (const auto& layout : layouts[p]) {
            if (!first) top += rowSpacing;
            first = false;
            const int height = CoverPacker::coverHeight(part.ratios, layout, width, !layout.tail) + textHeight;
            rows_.push_back(Row{top, height, static_cast<std::uint32_t>(p), false, layout, element});
            element += layout.count;
            top += height;
        }
    }
    contentHeight_ = top + padding;
    elementCount_ = element;
}

std::vector<CoverWallLayout::Card> CoverWallLayout::cardsOf(std::size_t index, const TextWidth& wanted) const {
    std::vector<Card> cards;
    if (index >= rows_.size()) return cards;
    const Row& line = rows_[index];
    if (line.header || line.packed.count == 0) return cards;
    const Section& part = sections_[line.section];
    // Measured again at the packed width and with the same tail flag as in pack(), so that the
    // cards agree with the row's stored height.
    const auto row = CoverPacker::measureRatios(part.ratios, line.packed, width_, !line.packed.tail);
    // Only the covers that can be lent room have their text measured.
    const std::vector<int> textWidths = CoverPacker::textWidths(
        row, [&](std::size_t i) { return static_cast<int>(std::ceil(wanted(part.member(row[i].index)))); }, width_);
    int x = padding;
    cards.reserve(row.size());
    for (std::size_t i = 0; i < row.size(); ++i) {
        const auto& sized = row[i];
        Card card;
        card.game = part.member(sized.index);
        card.textWidth = textWidths[i];
        card.cover = QRect(x, line.top, sized.width, sized.height);
        card.frame = QRect(x, line.top, card.textWidth, sized.height + textHeight);
        // Steps by the text's width, not the cover's: a cover 60 wide with 90 of text puts the
        // next card 90 plus the gap further on.
        x += card.textWidth + static_cast<int>(CoverPacker::gap);
        cards.push_back(card);
    }
    return cards;
}

std::optional<std::pair<std::size_t, std::size_t>> CoverWallLayout::placeOf(std::size_t game, GameSystem system) const {
    if (sections_.empty()) return std::nullopt;
    // The game's section: the only one, else the one of its system.
    std::size_t s = 0;
    // With a single section the system is not looked at.
    if (sections_.size() > 1) {
        while (s < sections_.size() && sections_[s].header != system) ++s;
        if (s == sections_.size()) return std::nullopt;
    }
    const auto& members = sections_[s].members;
    std::size_t position = game;
    if (!members.empty()) {
        // Needs the members in ascending order. With members 2, 5 and 9, game 5 is at position 1
        // and game 6 is not found. An empty member list means that a game's index is its position.
        const auto at = std::lower_bound(members.begin(), members.end(), game);
        if (at == members.end() || *at != game) return std::nullopt;
        position = static_cast<std::size_t>(at - members.begin());
    } else if (game >= sections_[s].size()) {
        return std::nullopt;
    }
    // The section's last row that starts at or before the game.
    const auto after = std::partition_point(rows_.begin(), rows_.end(), [&](const Row& row) {
        // A section's header counts as before all its games. With rows starting at positions 0, 4
        // and 7, position 5 stops the search at the third row, so the second holds it, in slot 1.
        return row.section < s || (row.section == s && (row.header || row.packed.first <= position));
    });
    if (after == rows_.begin()) return std::nullopt;
    const auto l = static_cast<std::size_t>(after - rows_.begin()) - 1;
    const Row& row = rows_[l];
    if (row.section != s || row.header || position >= row.packed.first + row.packed.count) return std::nullopt;
    return std::make_pair(l, position - row.packed.first);
}

// The element must be below the element count: with no rows, the subtraction would wrap round.
std::size_t CoverWallLayout::rowOfElement(std::size_t element) const {
    const auto after = std::partition_point(rows_.begin(), rows_.end(), [&](const Row& row) { return row.element <= element; });
    return static_cast<std::size_t>(after - rows_.begin()) - 1;
}

std::optional<std::size_t> CoverWallLayout::gameOfElement(std::size_t element) const {
    if (element >= elementCount_) return std::nullopt;
    const Row& row = rows_[rowOfElement(element)];
    if (row.header) return std::nullopt;
    // In a row whose first element is 5 and first position 4, element 6 is position 4 + (6 - 5) =
    // 5 of the section.
    return sections_[row.section].member(row.packed.first + (element - row.element));
}

std::optional<std::size_t> CoverWallLayout::headerRow(GameSystem system) const {
    for (std::size_t l = 0; l < rows_.size(); ++l) {
        if (rows_[l].header && sections_[rows_[l].section].header == system) return l;
    }
    return std::nullopt;
}

// Passes over headers, so an empty first section does not hide the cards of a later one.
std::optional<std::size_t> CoverWallLayout::firstCardRow() const {
    for (std::size_t l = 0; l < rows_.size(); ++l) {
        if (!rows_[l].header && rows_[l].packed.count > 0) return l;
    }
    return std::nullopt;
}

// Both ends are strict: a row that ends exactly at top or starts exactly at bottom is left out.
// The second search starts from the first's result, so the range never runs backwards.
std::pair<std::size_t, std::size_t> CoverWallLayout::visibleRows(int top, int bottom) const {
    auto first = std::partition_point(rows_.begin(), rows_.end(), [top](const Row& line) { return line.top + line.height <= top; });
    auto last = std::partition_point(first, rows_.end(), [bottom](const Row& line) { return line.top < bottom; });
    return {static_cast<std::size_t>(first - rows_.begin()), static_cast<std::size_t>(last - rows_.begin())};
}

}  // namespace vantle::app
