/*
 * Adds up the width of the playback strip's plate and picks a set of measures for the width on
 * offer.
 */
#include "VantleNativeStream/PlaybackStripMetrics.hpp"

namespace vantle {

double PlaybackStripMetrics::plateWidth() const {
    constexpr int buttons = 7, dividers = 3, items = buttons + dividers;
    const double dividerWidth = 1 + 2 * dividerInset;
    return buttons * button + dividers * dividerWidth + (items - 1) * spacing + 2 * padH;
}

PlaybackStripMetrics PlaybackStripMetrics::choose(double offeredWidth, bool prefersCompact) {
    // prefersCompact rules out only regular; medium is still chosen when it fits.
    if (!prefersCompact && regular().plateWidth() <= offeredWidth) return regular();
    if (medium().plateWidth() <= offeredWidth) return medium();
    return compact();
}

}  // namespace vantle
