/*
 * Arranges covers of differing shapes into rows for a given width. Games become width-to-height
 * ratios, a greedy pass chooses each row's count and height, and a second step turns a row into
 * whole-point sizes. Rows name their covers by first index and count, so they must be measured
 * against the same list they were laid out from.
 */
#include "Library/CoverPacker.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

#include "VantleModels/GameSystem.hpp"

namespace vantle::app::CoverPacker {
namespace {

int roundHalfAway(double v) { return static_cast<int>(std::lround(v)); }

std::vector<double> ratiosOf(std::span<const Game> games, const Aspects& aspects) {
    std::vector<double> ratios;
    ratios.reserve(games.size());
    for (const auto& game : games) ratios.push_back(coverAspect(game, aspects));
    return ratios;
}

// One possible row from the current cover on: its cost (lower wins), its number of covers and the
// height they would get.
struct Candidate {
    double score;
    std::size_t count;
    double height;
};

}  // namespace

CoverID CoverID::of(const Game& game) {
    if (game.id) return CoverID{*game.id};
    // A game without an id is told apart by its device and path together.
    return CoverID{Location{game.deviceID, game.romPathOrURI}};
}

double coverAspect(const Game& game, const Aspects& aspects) {
    if (game.artworkPath) {
        if (auto it = aspects.find(*game.artworkPath); it != aspects.end()) {
            // A ratio that is not finite falls through to the system's own, since clamping would
            // leave a NaN in place.
            if (std::isfinite(it->second)) return std::clamp(it->second, leastAspect, mostAspect);
        }
    }
    return boxArtAspect(game.system);
}

// Picks rows one after another without going back: it scores the counts that give an acceptable
// height, takes the cheapest, and leaves the cases with no real choice to tailRow. The rows are
// contiguous and take each cover once.
std::vector<Row> layoutRatios(std::span<const double> a, double W) {
    std::vector<Row> rows;
    const std::size_t n = a.size();
    if (n == 0) return rows;
    // Rows hold a few covers each: room for two a row is rarely outgrown, and a long list's rows
    // are then written once, not copied on every growth (the room never written costs nothing).
    rows.reserve(n / 2 + 1);
    // prefix[j] = a[0] + … + a[j-1], so S(i, k) = prefix[i+k] - prefix[i].
    std::vector<double> prefix(n + 1, 0.0);
    for (std::size_t j = 0; j < n; ++j) prefix[j + 1] = prefix[j] + a[j];
    auto S = [&](std::size_t i, std::size_t k) { return prefix[i + k] - prefix[i]; };

    std::size_t i = 0;
    // Fits the row to the width only if its height, its fill at the target height and its count
    // all pass; otherwise marks it as a tail, which pack does not stretch.
    auto tailRow = [&](std::size_t c, double p) {
        const double s = S(i, c);
        const double gaps = gap * static_cast<double>(c - 1);
        const double h = s > 0 ? (W - gaps) / s : targetHeight;
        const double fill = (gaps + targetHeight * s) / W;
        if (h >= smallestCandidate && h <= tallestJustifiedTail && fill >= leastTailFill && c >= fewestInJustifiedTail) {
            return Row{i, c, h, false};
        }
        // A tail takes the height of the row above if its covers fit at that height, so the two
        // match.
        const double height = (!rows.empty() && gaps + p * s <= W + overflowTolerance) ? p : targetHeight;
        return Row{i, c, height, true};
    };

    std::vector<Candidate> candidates;
    candidates.reserve(mostPerRow);
    while (i < n) {
        const double p = rows.empty() ? targetHeight : rows.back().height;
        candidates.clear();
        for (std::size_t k = 1; k <= mostPerRow && i + k - 1 < n; ++k) {
            const double s = S(i, k);
            double h = targetHeight, penalty = 0;
            if (s > 0) {
                h = (W - gap * static_cast<double>(k - 1)) / s;
                // More covers mean a lower height, so a larger count cannot help once it is too
                // low, while one that is too tall may still come down. Gaps aside, covers of ratio
                // 0.75 in a width of 900 get 400 for three and 300 for four.
                if (h < smallestCandidate) break;
                if (h > largestCandidate) continue;
                if (h < bandLow) penalty = penaltyPerPoint * (bandLow - h);
                else if (h > bandHigh) penalty = penaltyPerPoint * (h - bandHigh);
            }
            // The cost grows with the distance from the target height and with the jump from the
            // row above, on top of the penalty for leaving the band.
            const double score = penalty + (std::abs(h - targetHeight) + continuityWeight * std::abs(h - p));
            candidates.push_back({score, k, h});
        }
        const std::size_t r = n - i;
        if (candidates.empty()) {
            // Starts at one cover even if that is too wide, so the loop moves on, then adds those
            // that fit at the target height.
            std::size_t c = 1;
            while (i + c < n && gap * static_cast<double>(c) + targetHeight * S(i, c + 1) <= W) ++c;
            rows.push_back(tailRow(c, p));
            i += c;
            continue;
        }
        if (candidates.size() == 1 && candidates.front().count == r) {
            rows.push_back(tailRow(r, p));
            return rows;
        }
        const Candidate* best = nullptr;
        for (const auto& candidate : candidates) {
            // A count that uses up all the rest is passed over here. Counts are distinct and at
            // most r, and a lone r has returned above, so a smaller one remains and best is set.
            if (candidate.count >= r) continue;
            if (!best || candidate.score < best->score) best = &candidate;
        }
        rows.push_back(Row{i, best->count, best->height, false});
        i += best->count;
    }
    return rows;
}

namespace {

// The whole-point height of a row's covers, and whether the row is fitted to the width.
std::pair<int, bool> rowHeight(std::span<const double> a, const Row& row, double W, bool justify) {
    const std::size_t n = row.count;
    const double gaps = gap * static_cast<double>(n - 1);
    double h = row.height;
    double natural = 0;
    for (std::size_t j = 0; j < n; ++j) natural += h * a[row.first + j];
    const bool overflows = W + overflowTolerance < gaps + natural;
    const bool fit = justify || overflows;
    // Gaps do not scale, so only the covers are fitted: 500 wide at height 200 with 460 free gives
    // 184.
    if (fit && natural > 0) h = h * (W - gaps) / natural;
    return {std::max(smallestCoverHeight, roundHalfAway(h)), fit};
}

}  // namespace

int coverHeight(std::span<const double> ratios, const Row& row, double width, bool justify) {
    return row.count == 0 ? 0 : rowHeight(ratios, row, width, justify).first;
}

std::vector<Sized> measureRatios(std::span<const double> a, const Row& row, double W, bool justify) {
    std::vector<Sized> out;
    const std::size_t n = row.count;
    if (n == 0) return out;
    const double gaps = gap * static_cast<double>(n - 1);
    const auto [H, fit] = rowHeight(a, row, W, justify);
    out.reserve(n);
    long total = 0;
    for (std::size_t j = 0; j < n; ++j) {
        const int w = std::max(smallestCoverWidth, roundHalfAway(H * a[row.first + j]));
        out.push_back(Sized{row.first + j, w, H});
        total += w;
    }
    if (fit) {
        // Rounding leaves the widths slightly short or over, so single points are handed round
        // from the left: -2 takes one from each of the first two covers. Covers at the least width
        // are not narrowed, and the visit limit ends the loop when none can give.
        double residue = (W - gaps) - static_cast<double>(total);
        std::size_t at = 0;
        for (int visits = 0; std::abs(residue) >= 1 && visits < mostAdjustments; ++visits) {
            const int step = residue > 0 ? 1 : -1;
            if (out[at].width + step >= smallestCoverWidth) {
                out[at].width += step;
                residue -= step;
            }
            at = (at + 1) % n;
        }
    }
    return out;
}

std::vector<Row> layoutRows(std::span<const Game> games, double width, const Aspects& aspects) {
    const auto ratios = ratiosOf(games, aspects);
    return layoutRatios(ratios, width);
}

std::vector<Sized> measure(std::span<const Game> games, const Row& row, double width, bool justify,
                           const Aspects& aspects) {
    std::vector<double> ratios;
    ratios.reserve(row.count);
    for (std::size_t j = row.first; j < row.first + row.count && j < games.size(); ++j) {
        ratios.push_back(coverAspect(games[j], aspects));
    }
    // The ratios hold just this row, so it is measured from 0 and the indexes are shifted back
    // afterwards.
    auto sized = measureRatios(ratios, Row{0, ratios.size(), row.height, row.tail}, width, justify);
    for (auto& cover : sized) cover.index += row.first;
    return sized;
}

std::vector<std::vector<Sized>> pack(std::span<const Game> games, double width, const Aspects& aspects) {
    const auto ratios = ratiosOf(games, aspects);
    std::vector<std::vector<Sized>> out;
    for (const auto& row : layoutRatios(ratios, width)) out.push_back(measureRatios(ratios, row, width, !row.tail));
    return out;
}

std::vector<int> textWidths(std::span<const Sized> row, std::span<const int> wanted, double width) {
    return textWidths(row, [&](std::size_t i) { return i < wanted.size() ? wanted[i] : 0; }, width);
}

// Each text starts with its cover's width, and the spare width goes out from the left until it is
// gone: with 30 spare and two covers each wanting 20 more, the first gets 20 and the second 10.
std::vector<int> textWidths(std::span<const Sized> row, const std::function<int(std::size_t)>& wanted, double width) {
    std::vector<int> room;
    room.reserve(row.size());
    // An empty row is handled apart because size() - 1 would wrap round.
    double used = row.empty() ? 0 : gap * static_cast<double>(row.size() - 1);
    for (const Sized& sized : row) {
        room.push_back(sized.width);
        used += sized.width;
    }
    int spare = static_cast<int>(std::floor(width - used));
    for (std::size_t i = 0; i < row.size() && spare > 0; ++i) {
        const int more = std::min(spare, std::max(0, wanted(i) - room[i]));
        room[i] += more;
        spare -= more;
    }
    return room;
}

}  // namespace vantle::app::CoverPacker
