/*
 * Picks a size tier from the stage's width and height, then fits the sheet's width, height limit
 * and optional parts to the stage.
 */
#include "VantleNativeStream/SheetMetrics.hpp"

#include <algorithm>

namespace vantle {

SheetMetrics SheetMetrics::forStage(double stageWidth, double stageHeight) {
    const double w = stageWidth > 1 ? stageWidth : 1;
    const double h = stageHeight > 1 ? stageHeight : 1;
    enum class Tier { compact, regular, roomy };
    // Both sides must reach a tier's minimum: 600 by 300 is regular, which gives a width of
    // min(564, 400) = 400 and a maxHeight of 300 - 28 = 272.
    const Tier tier = (w >= 560 && h >= 460) ? Tier::roomy : (w >= 400 && h >= 260) ? Tier::regular : Tier::compact;
    const double allowance = w < 360 ? 12 : 36;
    const double margin = h < 220 ? 4 : 14;

    SheetMetrics m;
    switch (tier) {
    case Tier::compact:
        m = {0, 0, 6, 32, false, false, 0, 28, 3, 12, true, false};
        break;
    case Tier::regular:
        m = {0, 0, 14, 44, false, false, 1, 40, 8, 16, false, false};
        break;
    case Tier::roomy:
        m = {0, 0, 18, 56, false, false, 2, 46, 8, 16, false, true};
        break;
    }
    const double cap = tier == Tier::roomy ? 420 : 400;
    m.width = std::min(std::max(w - allowance, 160.0), cap);
    m.maxHeight = std::max(h - 2 * margin, 72.0);
    m.showArt = h >= 206;
    m.showSubtitle = h >= 220;
    return m;
}

}  // namespace vantle
