#pragma once

#include <QPalette>
#include <QRectF>

class QPainter;

namespace vantle::app {

// The keyboard focus ring of painted elements (covers, cards, rows, handles): a rounded rectangle
// in the accent colour, stroked inside its edge, reaching `outset` beyond the element on every
// side. One look for the whole window, so that the focus reads the same wherever it is.
namespace FocusRing {

inline constexpr double lineWidth = 2;
inline constexpr double outset = 4;
inline constexpr double radius = 10;

// The accent colour of `palette` (its highlight).
QColor colour(const QPalette& palette);
// Strokes the ring around `element` (the ring's outer edge lies `outset` beyond it).
void paint(QPainter& painter, const QRectF& element, const QPalette& palette, double ringOutset = outset,
           double ringRadius = radius);

}  // namespace FocusRing
}  // namespace vantle::app
