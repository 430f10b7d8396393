#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include <QRect>

#include "Library/CoverPacker.hpp"
#include "VantleModels/GameSystem.hpp"

namespace vantle::app {

// Where everything on the cover wall goes, for every row of the library: the wall's sections (one
// titled section per system, or one of every game), their rows of covers as the packer breaks them
// for a width, each row's top and height, and the reading order of the wall's elements (each
// section's "Open", then its cards, row by row). For the whole list it keeps only where each row
// goes and which games it holds (its section, its first game and count, the packer's height); a
// row's cards (their covers, frames and text widths) are laid out from that when they are asked
// for, so that a big library costs the packing alone and a view builds the cards of the rows it
// shows. Plain geometry in content coordinates (Qt's rectangles, no widget); any thread, one at a
// time.
class CoverWallLayout {
public:
    static constexpr int padding = 20;
    static constexpr int rowSpacing = 18;
    static constexpr int sectionSpacing = 28;
    static constexpr int headerSpacing = 12;
    static constexpr int headerHeight = 24;
    static constexpr int textSpacing = 6;
    static constexpr int titleHeight = 16;
    static constexpr int captionHeight = 14;
    // Below a cover: the title and the caption, each after its spacing.
    static constexpr int textHeight = textSpacing + titleHeight + textSpacing + captionHeight;

    // A section: its header (none on a wall of one section), its games (indices into the wall's
    // list) and the games' cover ratios.
    struct Section {
        std::optional<GameSystem> header;
        std::vector<std::size_t> members;  // ascending; none listed: every game, in order
        std::vector<double> ratios;        // one a game
        // The index into the list of the section's k-th game.
        std::size_t member(std::size_t k) const { return members.empty() ? k : members[k]; }
        std::size_t size() const { return ratios.size(); }
    };
    // A line as packed: where it goes and, for a row of cards, which of its section's games it
    // holds (the packer's row over the section's ratios).
    struct Row {
        int top = 0;
        int height = 0;
        std::uint32_t section = 0;
        bool header = false;
        CoverPacker::Row packed;  // over the section's games; none for a header
        std::size_t element = 0;  // its first element in reading order
    };
    struct Card {
        std::size_t game = 0;  // index into the list
        QRect cover;
        QRect frame;        // the cover and its two lines of text
        int textWidth = 0;  // the width its two lines may take: the cover's, or more in a row that ends short
        bool operator==(const Card&) const = default;
    };
    // The width the two lines of text of a game (its index into the list) take, as the font
    // measures it (seldom a whole number of points).
    using TextWidth = std::function<double(std::size_t game)>;

    void setSections(std::vector<Section> sections);
    const std::vector<Section>& sections() const { return sections_; }

    // A height the content reaches at `width` or less, found without packing (fewer rows cannot
    // hold the sections).
    int leastHeight(int width) const;
    // The content's height with the sections packed for `width`; nothing is kept.
    int packedHeight(int width) const;
    // Lays the rows of the sections out for `width`.
    void pack(int width);

    int width() const { return width_; }
    int contentHeight() const { return contentHeight_; }
    std::size_t elementCount() const { return elementCount_; }
    const std::vector<Row>& rows() const { return rows_; }

    // The cards of rows()[index] (none for a header). A row that ends short of the width (a ragged
    // tail) lends its spare room to the cards whose text (`wanted`) does not fit beneath their
    // cover, in order, as far as it goes: the covers keep their sizes and places in the row's order,
    // the gap after such a card grows. A text is lent the whole points that hold it: one a fraction
    // of a point wider than its cover is cut when given the cover's width.
    std::vector<Card> cardsOf(std::size_t index, const TextWidth& wanted) const;
    // The row and place in it of the list's game `game` of `system`, if packed.
    std::optional<std::pair<std::size_t, std::size_t>> placeOf(std::size_t game, GameSystem system) const;
    // The index into the list of element `element` of the reading order, when it is a card.
    std::optional<std::size_t> gameOfElement(std::size_t element) const;
    // The row holding element `element` of the reading order (below elementCount()).
    std::size_t rowOfElement(std::size_t element) const;
    // The header row of the section of `system`, if the wall has one.
    std::optional<std::size_t> headerRow(GameSystem system) const;
    // The first row of cards, if any.
    std::optional<std::size_t> firstCardRow() const;
    // The rows that intersect [top, bottom) of the content (first, one past last).
    std::pair<std::size_t, std::size_t> visibleRows(int top, int bottom) const;

private:
    std::vector<Section> sections_;
    std::vector<Row> rows_;
    int width_ = -1;
    int contentHeight_ = 0;
    std::size_t elementCount_ = 0;
};

}  // namespace vantle::app
