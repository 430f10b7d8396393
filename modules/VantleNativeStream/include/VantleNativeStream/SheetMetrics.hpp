#pragma once

namespace vantle {

// The layout values of the pause sheet and the end panel for a stage (the window's area above the
// playback chrome): a compact, regular or roomy tier with the card's width and height limit, paddings,
// row sizes and corner radius. Pure; defined for every stage size.
struct SheetMetrics {
    double width = 0;
    double maxHeight = 0;
    double padding = 0;
    double art = 0;
    bool showArt = false;
    bool showSubtitle = false;
    int hintLines = 0;
    double rowMin = 0;
    double gap = 0;
    double corner = 0;
    bool tiny = false;
    bool roomy = false;

    static SheetMetrics forStage(double width, double height);
    bool operator==(const SheetMetrics&) const = default;
};

}  // namespace vantle
