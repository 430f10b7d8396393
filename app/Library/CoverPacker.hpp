#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

#include "VantleModels/Records.hpp"

namespace vantle::app {

// Lays an ordered list of games out as a justified wall of covers: rows of consecutive games, every
// cover of a row the same height, each cover as wide as its own width-to-height ratio makes it, so
// that a justified row fills the width. Pure and stateless; linear in the number of games (at most
// 16 candidates per row, at most 800 single-point corrections per row), so it runs on every step
// of a window resize.
//
// Rows and covers refer to the games by their index in the list handed in, so no game is copied.
namespace CoverPacker {

// Artwork file path -> that image's width divided by its height.
using Aspects = std::unordered_map<std::string, double>;

struct Row {
    std::size_t first = 0;  // index of the row's first game
    std::size_t count = 0;  // consecutive games from `first`
    double height = 0;      // the row's cover height before rounding
    bool tail = false;      // left ragged at a natural height instead of justified
    bool operator==(const Row&) const = default;
};

struct Sized {
    std::size_t index = 0;  // the game's index in the list
    int width = 0;
    int height = 0;
    bool operator==(const Sized&) const = default;
};

// A cover's identity: the stored id, else the handheld and the game's path.
struct CoverID {
    struct Location {
        int64_t deviceID = 0;
        std::string path;
        bool operator==(const Location&) const = default;
    };
    std::variant<int64_t, Location> value;
    static CoverID of(const Game& game);
    bool operator==(const CoverID&) const = default;
};

inline constexpr double gap = 14;
inline constexpr double targetHeight = 168;
inline constexpr double smallestCandidate = 132;
inline constexpr double largestCandidate = 208;
inline constexpr double bandLow = 150;
inline constexpr double bandHigh = 186;
inline constexpr double penaltyPerPoint = 2.2;
inline constexpr double continuityWeight = 0.35;
inline constexpr std::size_t mostPerRow = 16;
inline constexpr double tallestJustifiedTail = 168 * 1.08;
inline constexpr double leastTailFill = 0.9;
inline constexpr std::size_t fewestInJustifiedTail = 3;
inline constexpr double overflowTolerance = 0.5;
inline constexpr int smallestCoverHeight = 96;
inline constexpr int smallestCoverWidth = 56;
inline constexpr int mostAdjustments = 800;
// A measured ratio outside this range (or not a number) is not trusted: wider than 5:1 or taller
// than 1:5 is no box art.
inline constexpr double leastAspect = 0.2;
inline constexpr double mostAspect = 5;

// The cover ratio of a game: the measured ratio of its artwork file when `aspects` has one (clamped
// to [0.2, 5]), else its system's default box-art ratio.
double coverAspect(const Game& game, const Aspects& aspects);

// Breaks `games` into rows for `width`; every game in exactly one row, in order.
std::vector<Row> layoutRows(std::span<const Game> games, double width, const Aspects& aspects);
// Whole-point cover sizes of one row (the games `row.first`, `row.first + row.count`), justified
// when `justify`; one per game in order, all of one height.
std::vector<Sized> measure(std::span<const Game> games, const Row& row, double width, bool justify,
                           const Aspects& aspects);
// layoutRows then measure of each row (justified exactly when the row is not a tail row).
std::vector<std::vector<Sized>> pack(std::span<const Game> games, double width, const Aspects& aspects);

// The same two operations on ratios alone, for callers that have looked the ratios up already.
std::vector<Row> layoutRatios(std::span<const double> ratios, double width);
std::vector<Sized> measureRatios(std::span<const double> ratios, const Row& row, double width, bool justify);
// The height measureRatios gives every cover of the row (0 for a row of no games), without sizing
// the covers: a caller that keeps only where rows go needs no more of them.
int coverHeight(std::span<const double> ratios, const Row& row, double width, bool justify);

// The width each cover of a measured row gives the title and caption beneath it: its own width,
// and where the row ends short of `width` (a ragged tail), the spare room lent in order to the
// covers whose text (`wanted`, one width a cover) does not fit beneath them, as far as it goes.
// Laid out with these widths and the usual gap between them, the row still fits `width`.
std::vector<int> textWidths(std::span<const Sized> row, std::span<const int> wanted, double width);
// The same, with the text's width asked of `wanted` (by the cover's place in the row) only for the
// covers that can be lent room: a row that fills its width measures no text.
std::vector<int> textWidths(std::span<const Sized> row, const std::function<int(std::size_t)>& wanted, double width);

}  // namespace CoverPacker
}  // namespace vantle::app
