/*
 * Checks how covers are packed into rows on a wall of a given width, mostly with ratios simple
 * enough to work out by hand. layoutRows splits the games into consecutive rows, and measure turns
 * one such row into whole-number cover sizes, so both need the same games and aspects. A justified
 * row takes the height at which its covers and gaps fill the width, accepted from 132 to 208; a
 * tail row may end short and is measured unjustified. The room for titles is tested apart, on
 * sizes written out directly.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "Library/CoverPacker.hpp"

using namespace vantle;
using namespace vantle::app;

namespace {

Game game(GameSystem system, std::optional<std::string> art = std::nullopt, int64_t id = 0) {
    Game g;
    g.id = id;
    g.system = system;
    g.displayName = "Game " + std::to_string(id);
    g.artworkPath = std::move(art);
    return g;
}

// Without artwork no measured ratio applies, so every cover has the system's default ratio and row
// heights can be computed by hand.
std::vector<Game> gamesOf(GameSystem system, int count) {
    std::vector<Game> out;
    for (int j = 0; j < count; ++j) out.push_back(game(system, std::nullopt, j + 1));
    return out;
}

}  // namespace

TEST(CoverPacker, NarrowWallPutsEveryCoverAloneAtTheTargetHeight) {
    const auto games = gamesOf(GameSystem::nes, 5);  // aspect 0.72
    const auto rows = CoverPacker::layoutRows(games, 160, {});
    ASSERT_EQ(rows.size(), 5u);
    for (const auto& row : rows) {
        EXPECT_EQ(row.count, 1u);
        EXPECT_TRUE(row.tail);
        EXPECT_EQ(row.height, 168);
        const auto sized = CoverPacker::measure(games, row, 160, false, {});
        ASSERT_EQ(sized.size(), 1u);
        EXPECT_EQ(sized[0].width, 121);
        EXPECT_EQ(sized[0].height, 168);
    }
    EXPECT_TRUE(CoverPacker::layoutRows({}, 800, {}).empty());
    // A row that counts no games measures to nothing, even when asked to justify.
    EXPECT_TRUE(CoverPacker::measure(games, CoverPacker::Row{0, 0, 168, false}, 800, true, {}).empty());
}

TEST(CoverPacker, CandidateHeightsAtTheBoundsAreAcceptedAndJustOutsideAreNot) {
    // Two square covers (Game Boy): one alone is exactly width high, two together far below 132.
    const auto games = gamesOf(GameSystem::gb, 2);
    struct Case {
        double width;
        bool justifiedFirstRow;
    };
    // Two covers at 208 would be (208 - 14) / 2 = 97 high, so each case leaves one cover in the
    // first row; only the tail flag tells an accepted height from a refused one.
    for (const Case c : {Case{132, true}, Case{208, true}, Case{131.9, false}, Case{208.1, false}}) {
        SCOPED_TRACE(c.width);
        const auto rows = CoverPacker::layoutRows(games, c.width, {});
        ASSERT_FALSE(rows.empty());
        EXPECT_EQ(rows[0].count, 1u);
        EXPECT_EQ(!rows[0].tail, c.justifiedFirstRow);
        if (c.justifiedFirstRow) {
            EXPECT_DOUBLE_EQ(rows[0].height, c.width);
        }
    }
}

// A measured ratio of 40 is cut to 5, while NaN is dropped for the system's default, as is a path
// with no entry in the map.
TEST(CoverPacker, MeasuredRatiosWinOverSystemDefaultsAndAreClamped) {
    CoverPacker::Aspects aspects{{"/art/wide.png", 1.5}, {"/art/absurd.png", 40.0}, {"/art/nan.png", NAN}};
    EXPECT_DOUBLE_EQ(CoverPacker::coverAspect(game(GameSystem::nes, "/art/wide.png"), aspects), 1.5);
    EXPECT_DOUBLE_EQ(CoverPacker::coverAspect(game(GameSystem::nes, "/art/absurd.png"), aspects), 5.0);
    EXPECT_DOUBLE_EQ(CoverPacker::coverAspect(game(GameSystem::nes, "/art/nan.png"), aspects), 0.72);
    EXPECT_DOUBLE_EQ(CoverPacker::coverAspect(game(GameSystem::snes, "/art/unknown.png"), aspects), 1.39);
    EXPECT_DOUBLE_EQ(CoverPacker::coverAspect(game(GameSystem::unknown), aspects), 0.75);
}

TEST(CoverPacker, JustifiedRowsFillTheWidthAndEveryGameAppearsOnceInOrder) {
    // The fixed seed gives the same ratios on each run, so a failure can be repeated.
    std::mt19937 random(20261213);
    std::uniform_real_distribution<double> ratio(0.2, 5.0);
    std::vector<Game> games;
    CoverPacker::Aspects aspects;
    for (int j = 0; j < 200; ++j) {
        const std::string path = "/art/" + std::to_string(j) + ".png";
        games.push_back(game(allGameSystems[j % allGameSystems.size()], path, j + 1));
        // Most covers near box-art shapes, a few extreme ones.
        aspects[path] = j % 17 == 0 ? ratio(random) : 0.6 + std::uniform_real_distribution<double>(0, 0.9)(random);
    }
    for (const double width : {600.0, 833.0, 1240.0, 1920.0}) {
        SCOPED_TRACE(width);
        const auto rows = CoverPacker::layoutRows(games, width, aspects);
        std::size_t next = 0;
        for (const auto& row : rows) {
            // Each row must start where the last one ended; with the final count this rules out
            // skipped and repeated games.
            ASSERT_EQ(row.first, next);
            next += row.count;
            const auto sized = CoverPacker::measure(games, row, width, !row.tail, aspects);
            ASSERT_EQ(sized.size(), row.count);
            long total = CoverPacker::gap * static_cast<long>(row.count - 1);
            for (std::size_t k = 0; k < sized.size(); ++k) {
                EXPECT_EQ(sized[k].index, row.first + k);
                EXPECT_EQ(sized[k].height, sized[0].height);
                EXPECT_GE(sized[k].width, CoverPacker::smallestCoverWidth);
                total += sized[k].width;
            }
            // Widths here are whole numbers, so a difference below 1 means a justified row fills
            // the wall exactly, gaps included. A tail may run over by one for rounding.
            if (!row.tail) {
                EXPECT_LT(std::abs(static_cast<double>(total) - width), 1.0);
            } else {
                EXPECT_LE(static_cast<double>(total), width + 1.0);
            }
        }
        EXPECT_EQ(next, games.size());
    }
}

TEST(CoverPacker, TheEndOfTheListIsSettledByTheTailRule) {
    // Width for which three NES covers fill at least 90 % at the target height: the last row
    // of three is stretched; two leftovers keep the previous row's height.
    const auto threes = gamesOf(GameSystem::nes, 3);
    const auto rows = CoverPacker::layoutRows(threes, 390, {});
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_FALSE(rows[0].tail);
    // Two gaps of 14 leave 362 for three covers of 0.72, which gives a height of about 167.6.
    EXPECT_NEAR(rows[0].height, (390 - 28) / 2.16, 1e-9);

    const auto many = gamesOf(GameSystem::nes, 9);
    const auto wide = CoverPacker::layoutRows(many, 1000, {});
    ASSERT_GE(wide.size(), 2u);
    const auto& last = wide.back();
    EXPECT_EQ(last.first + last.count, many.size());
    if (last.tail) {
        // Reading the row before the last relies on the assertion above that there are at least
        // two.
        EXPECT_EQ(last.height, wide[wide.size() - 2].height);
    }
}

TEST(CoverPacker, AnOverflowingTailCoverIsScaledDownButNotBelowTheSmallestHeight) {
    std::vector<Game> games{game(GameSystem::nes, "/art/banner.png", 1)};
    const CoverPacker::Aspects aspects{{"/art/banner.png", 5.0}};
    const auto rows = CoverPacker::layoutRows(games, 300, aspects);
    ASSERT_EQ(rows.size(), 1u);
    const auto sized = CoverPacker::measure(games, rows[0], 300, !rows[0].tail, aspects);
    ASSERT_EQ(sized.size(), 1u);
    // Fitting a 5:1 cover into 300 would take a height of 60, so the height stops at 96 and the
    // cover gives up its ratio to stay within the wall.
    EXPECT_EQ(sized[0].height, 96);
    EXPECT_EQ(sized[0].width, 300 - 0);  // the residue is spread back onto the one cover
}

// The room a row gives each cover's title: its own width, and in a row that ends short the spare
// room lent in order to the titles that need more, never beyond the row's width.
TEST(CoverPacker, ARowThatEndsShortLendsItsSpareRoomToTheTitlesThatNeedIt) {
    using Sized = CoverPacker::Sized;
    const std::vector<Sized> row{{0, 100, 140}, {1, 100, 140}, {2, 100, 140}};  // 300 wide, 328 with the gaps
    struct Case {
        const char* what;
        double width;
        std::vector<int> wanted;
        std::vector<int> room;
    };
    // Spare room is the width less 328. At 400 it is 72: the first title wants 80 more and takes
    // it all, leaving none for the third. At 420 it is 92: the first takes 50 and the second the
    // remaining 42. A title shorter than its cover still gets the cover's width.
    for (const Case& c : std::vector<Case>{
             {"every title fits its cover", 1000, {80, 100, 60}, {100, 100, 100}},
             {"room for every title", 1000, {180, 100, 250}, {180, 100, 250}},
             {"the spare room goes in order", 400, {180, 100, 250}, {172, 100, 100}},
             {"a justified row has none to lend", 328, {180, 100, 250}, {100, 100, 100}},
             {"the last of the spare room", 420, {150, 150, 100}, {150, 142, 100}},
         }) {
        SCOPED_TRACE(c.what);
        const auto room = CoverPacker::textWidths(row, c.wanted, c.width);
        EXPECT_EQ(room, c.room);
        int used = static_cast<int>(CoverPacker::gap) * 2;
        for (int r : room) used += r;
        EXPECT_LE(used, c.width);
    }
}
