#pragma once

#include <QColor>
#include <QImage>
#include <QSize>

namespace vantle::app {

// A cover card's art made ready to be copied onto the wall as it is: the decoded cover drawn as
// FittedCoverImage draws it (blurred bands included) at the card's exact size and pixel ratio,
// clipped to the card's rounded rectangle, at the card's opacity, with the resting border on top
// (not dimmed). Made on a worker thread, so that a paint only copies pixels.
namespace CoverCardArt {

inline constexpr double cornerRadius = 8;

struct Look {
    double opacity = 1;  // 0.72 while the handheld is not reachable
    QColor border;       // the resting border (line width 1)
};

// Any thread. A null cover or an empty size gives a null image.
QImage render(const QImage& cover, QSize size, double pixelRatio, const Look& look);

}  // namespace CoverCardArt
}  // namespace vantle::app
