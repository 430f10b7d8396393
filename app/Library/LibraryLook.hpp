#pragma once

#include <QColor>
#include <QPalette>

class QWidget;

namespace vantle::app {

// The accessibility settings the library's pages follow, and the colours they derive from the
// palette. The settings are the application's own flags, all off by default; the environment
// variables VANTLE_INCREASED_CONTRAST, VANTLE_REDUCE_TRANSPARENCY and VANTLE_REDUCE_MOTION set to 1
// turn them on at start.
struct LibraryLook {
    bool increasedContrast = false;
    bool reduceTransparency = false;
    bool reduceMotion = false;

    static LibraryLook current();
    static void setCurrent(const LibraryLook& look);

    // Dark when the palette's window colour is dark.
    static bool isDark(const QPalette& palette);
    // The one cover border: the secondary colour under increased contrast, else white at 14 % in
    // the dark scheme, black at 10 % in the light one.
    QColor coverBorder(const QPalette& palette) const;
    // Secondary copy drawn at 78 % is fully opaque under increased contrast.
    QColor secondaryCopy(const QPalette& palette) const;
    // Hairlines of chips and pills: 12 %, or 50 % under increased contrast.
    double hairlineOpacity() const { return increasedContrast ? 0.5 : 0.12; }
    // Whether decorative blurred artwork is drawn.
    bool drawsDecorativeArtwork() const { return !increasedContrast && !reduceTransparency; }

    static QColor primary(const QPalette& palette) { return palette.color(QPalette::WindowText); }
    static QColor secondary(const QPalette& palette);
    static QColor withAlpha(QColor colour, double alpha);
};

}  // namespace vantle::app
