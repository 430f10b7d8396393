#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <string>

#include "Library/CoverWallLayout.hpp"

using namespace vantle;
using namespace vantle::app;

namespace {

using L = CoverWallLayout;

// A section of `count` games of one ratio, listed as `members` (none: every game of the list).
L::Section section(std::optional<GameSystem> header, std::vector<std::size_t> members, std::size_t count, double ratio) {
    L::Section part{header, std::move(members), {}};
    for (std::size_t k = 0; k < count; ++k) part.ratios.push_back(ratio + 0.05 * static_cast<double>(k % 5));
    return part;
}

// Sections by system over a list of `count` games whose systems go round `systems`.
std::vector<L::Section> bySystem(std::size_t count, const std::vector<GameSystem>& systems) {
    std::vector<L::Section> parts;
    for (std::size_t s = 0; s < systems.size(); ++s) {
        std::vector<std::size_t> members;
        for (std::size_t i = s; i < count; i += systems.size()) members.push_back(i);
        const std::size_t size = members.size();
        parts.push_back(section(systems[s], std::move(members), size, 0.7 + 0.1 * static_cast<double>(s)));
    }
    return parts;
}

}  // namespace

// The geometry of every row of a wall, for walls of one section and of several, small and large,
// at widths from the narrowest to a 2560 px window's: the rows are stacked from the padding with
// their spacings, each as high as its covers and their two lines of text; the content's height is
// what packedHeight says beforehand and at least leastHeight; every game is in exactly one card, in
// the sections' order, and its element, its place and the row found at its top all lead to it;
// no card overlaps the next, and a row leaves the width only for covers that cannot be smaller;
// the rows a band of the content intersects are exactly those found for it.
TEST(CoverWallLayout, EveryRowOfTheWallIsStackedAndHoldsEachGameOnce) {
    struct Case {
        const char* what;
        std::vector<L::Section> sections;
        std::size_t games;
    };
    const std::vector<Case> cases{
        {"no games", {section(std::nullopt, {}, 0, 0.72)}, 0},
        {"one game", {section(std::nullopt, {}, 1, 0.72)}, 1},
        {"one row's worth", {section(std::nullopt, {}, 9, 0.8)}, 9},
        {"many games of one section", {section(std::nullopt, {}, 700, 0.72)}, 700},
        {"very wide covers", {section(std::nullopt, {}, 40, 5)}, 40},
        {"very narrow covers", {section(std::nullopt, {}, 90, 0.2)}, 90},
        {"three systems", bySystem(61, {GameSystem::nes, GameSystem::gb, GameSystem::gba}), 61},
        {"a system of one game", bySystem(7, {GameSystem::snes, GameSystem::n64, GameSystem::genesis, GameSystem::ps1,
                                              GameSystem::gb, GameSystem::gbc, GameSystem::nes}),
         7},
    };
    const auto wanted = [](std::size_t game) { return 40.5 + static_cast<double>(game % 4) * 70; };
    for (const Case& c : cases) {
        for (const int width : {160, 347, 640, 1100, 2300}) {
            SCOPED_TRACE(std::string(c.what) + " at " + std::to_string(width));
            L layout;
            layout.setSections(c.sections);
            const int predicted = layout.packedHeight(width);
            const int least = layout.leastHeight(width);
            layout.pack(width);
            ASSERT_EQ(layout.width(), width);
            EXPECT_EQ(layout.contentHeight(), predicted);
            EXPECT_LE(least, layout.contentHeight());
            const auto& rows = layout.rows();
            std::vector<std::size_t> order;  // the games as the cards hold them
            std::vector<std::size_t> expected;
            for (const auto& part : c.sections)
                for (std::size_t k = 0; k < part.size(); ++k) expected.push_back(part.member(k));
            int bottom = L::padding;  // where the content above the row ends
            std::size_t element = 0;
            for (std::size_t l = 0; l < rows.size(); ++l) {
                const L::Row& row = rows[l];
                ASSERT_EQ(row.element, element) << "row " << l;
                if (row.header) {
                    EXPECT_EQ(row.top, bottom + (l == 0 ? 0 : L::sectionSpacing)) << "row " << l;
                    EXPECT_EQ(row.height, L::headerHeight);
                    EXPECT_EQ(layout.headerRow(*c.sections[row.section].header), l);
                    EXPECT_EQ(layout.gameOfElement(element), std::nullopt);
                    EXPECT_TRUE(layout.cardsOf(l, wanted).empty());
                    bottom = row.top + row.height + L::headerSpacing;
                    ++element;
                    continue;
                }
                const bool afterHeader = l > 0 && rows[l - 1].header;
                EXPECT_EQ(row.top, bottom + (l == 0 || afterHeader ? 0 : L::rowSpacing)) << "row " << l;
                const auto cards = layout.cardsOf(l, wanted);
                ASSERT_EQ(cards.size(), row.packed.count) << "row " << l;
                int x = L::padding;
                for (std::size_t p = 0; p < cards.size(); ++p) {
                    const L::Card& card = cards[p];
                    EXPECT_EQ(card.cover.topLeft(), QPoint(x, row.top));
                    EXPECT_EQ(card.cover.height() + L::textHeight, row.height) << "row " << l;
                    EXPECT_EQ(card.frame, QRect(x, row.top, card.textWidth, row.height));
                    EXPECT_GE(card.textWidth, card.cover.width());
                    order.push_back(card.game);
                    EXPECT_EQ(layout.gameOfElement(element), card.game);
                    EXPECT_EQ(layout.rowOfElement(element), l);
                    const GameSystem system = c.sections[row.section].header.value_or(GameSystem::nes);
                    EXPECT_EQ(layout.placeOf(card.game, system), std::make_pair(l, p));
                    x += card.textWidth + static_cast<int>(CoverPacker::gap);
                    ++element;
                }
                // A row fits the width, unless it holds a cover wider than the wall or covers held
                // at the smallest width (narrower ratios than that are given it all the same).
                const bool held = std::any_of(cards.begin(), cards.end(), [](const L::Card& card) {
                    return card.cover.width() <= CoverPacker::smallestCoverWidth;
                });
                if (!held && (cards.size() > 1 || cards.front().cover.width() <= width)) {
                    EXPECT_LE(x - static_cast<int>(CoverPacker::gap), L::padding + width) << "row " << l;
                }
                const auto [first, last] = layout.visibleRows(row.top, row.top + 1);
                EXPECT_EQ(first, l);
                EXPECT_EQ(last, l + 1);
                bottom = row.top + row.height;
            }
            EXPECT_EQ(order, expected) << "every game once, in the sections' order";
            EXPECT_EQ(layout.elementCount(), element);
            EXPECT_EQ(layout.contentHeight(), bottom + L::padding);
            EXPECT_FALSE(layout.placeOf(c.games, GameSystem::nes).has_value()) << "a game beyond the list";
            if (!rows.empty()) {
                // A band from the middle of the second row to the end: the rows from the second on.
                const std::size_t from = std::min<std::size_t>(1, rows.size() - 1);
                const auto [first, last] = layout.visibleRows(rows[from].top + rows[from].height / 2, layout.contentHeight());
                EXPECT_EQ(first, from);
                EXPECT_EQ(last, rows.size());
                EXPECT_EQ(layout.firstCardRow().has_value(), c.games > 0);
            }
        }
    }
}

// A game of a system the wall has no section for, or one not among a section's members, has no
// place; on a wall of one section the game's system does not matter.
TEST(CoverWallLayout, AGameOutsideTheSectionsHasNoPlace) {
    L grouped;
    grouped.setSections(bySystem(10, {GameSystem::nes, GameSystem::gb}));
    grouped.pack(800);
    EXPECT_TRUE(grouped.placeOf(0, GameSystem::nes).has_value());
    EXPECT_FALSE(grouped.placeOf(0, GameSystem::gb).has_value()) << "game 0 is in the NES section";
    EXPECT_FALSE(grouped.placeOf(0, GameSystem::snes).has_value());
    EXPECT_FALSE(grouped.headerRow(GameSystem::snes).has_value());

    L together;
    together.setSections({section(std::nullopt, {}, 10, 0.72)});
    together.pack(800);
    EXPECT_TRUE(together.placeOf(3, GameSystem::snes).has_value());
    EXPECT_FALSE(together.headerRow(GameSystem::nes).has_value());
}

// A row that ends short of the width gives each title the whole of its width: a title whose
// advance is a fraction of a point wider than its cover (what the wall measures with its font) is
// given the point that holds it, and a longer one the room it needs, as far as the row's spare
// room goes. The case met on a 2560 px window: one ragged row of nine covers, 144 px wide each, at
// 2300 px, where "Lighthouse Keeper" measures 144.17 px in the wall's title font.
TEST(CoverWallLayout, ATitleIsGivenTheWholeOfItsWidthWhereTheRowEndsShort) {
    struct Case {
        const char* what;
        int width;
        std::vector<double> wanted;  // by game
        std::vector<int> room;       // the text widths the cards get
    };
    const double cover = 144.0 / 168;  // a cover 144 px wide at the target height
    const std::vector<Case> cases{
        {"a fraction over the cover", 2300, {144.17, 80, 80, 80, 80, 80, 80, 80, 80}, {145, 144, 144, 144, 144, 144, 144, 144, 144}},
        {"exactly the cover", 2300, {144, 144, 80, 80, 80, 80, 80, 80, 80}, {144, 144, 144, 144, 144, 144, 144, 144, 144}},
        {"longer titles", 2300, {203.81, 80, 260.5, 80, 80, 80, 80, 80, 80}, {204, 144, 261, 144, 144, 144, 144, 144, 144}},
        {"more than the spare room", 1560, {600, 600, 80, 80, 80, 80, 80, 80, 80}, {296, 144, 144, 144, 144, 144, 144, 144, 144}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        L layout;
        L::Section nine{std::nullopt, {}, std::vector<double>(9, cover)};
        layout.setSections({nine});
        layout.pack(c.width);
        ASSERT_EQ(layout.rows().size(), 1u) << "one row";
        ASSERT_TRUE(layout.rows().front().packed.tail) << "a row that ends short";
        const auto cards = layout.cardsOf(0, [&](std::size_t game) { return c.wanted[game]; });
        ASSERT_EQ(cards.size(), 9u);
        std::vector<int> room;
        int right = 0;
        for (const auto& card : cards) {
            EXPECT_EQ(card.cover.width(), 144);
            room.push_back(card.textWidth);
            right = card.frame.x() + card.frame.width();
        }
        EXPECT_EQ(room, c.room);
        EXPECT_LE(right, L::padding + c.width) << "the row stays within its width";
    }
}
