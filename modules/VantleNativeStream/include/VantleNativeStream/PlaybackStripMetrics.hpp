#pragma once

#include <array>

namespace vantle {

// The sizes of the playback strip and its buttons, in points, in three sets tried widest first.
struct PlaybackStripMetrics {
    double button = 0;        // side of every square button
    double icon = 0;          // point size of the symbols
    double spacing = 0;       // gap between neighbouring items
    double padH = 0;          // plate padding left and right
    double padV = 0;          // plate padding top and bottom
    double dividerInset = 0;  // padding each side of a divider
    double corner = 0;        // plate corner radius

    static constexpr PlaybackStripMetrics regular() { return {44, 18, 2, 8, 4, 3, 14}; }
    static constexpr PlaybackStripMetrics medium() { return {36, 16, 1, 4, 3, 2, 12}; }
    static constexpr PlaybackStripMetrics compact() { return {30, 14, 0, 2, 2, 1, 10}; }

    double dividerHeight() const { return button - 18 > 12 ? button - 18 : 12; }
    double shadowRadius() const { return button > 36 ? 16 : 8; }
    double shadowOffset() const { return button > 36 ? 6 : 3; }
    double wellRadius() const { return 0.2 * button > 6 ? 0.2 * button : 6; }
    // The plate's ideal size: seven buttons and three dividers with their spacing and padding.
    double plateWidth() const;
    double plateHeight() const { return button + 2 * padV; }

    // The widest set whose plate fits in `offeredWidth` (the regular one is left out when compact is
    // preferred); the compact set when none fits.
    static PlaybackStripMetrics choose(double offeredWidth, bool prefersCompact);

    bool operator==(const PlaybackStripMetrics&) const = default;
};

}  // namespace vantle
