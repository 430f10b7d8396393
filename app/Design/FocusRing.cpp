/*
 * Strokes a rounded outline around a painted element on the caller's painter, whose state is saved
 * first and restored at the end.
 */
#include "Design/FocusRing.hpp"

#include <QPainter>
#include <QPen>

namespace vantle::app::FocusRing {

QColor colour(const QPalette& palette) { return palette.color(QPalette::Active, QPalette::Highlight); }

void paint(QPainter& painter, const QRectF& element, const QPalette& palette, double ringOutset, double ringRadius) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setOpacity(1.0);
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(colour(palette), lineWidth));
    // Stroked inside: the pen's centre runs half a line inside the outer edge.
    const double inset = lineWidth / 2;
    const QRectF outer = element.adjusted(-ringOutset, -ringOutset, ringOutset, ringOutset);
    // With the default outset 4, radius 10 and line width 2, the pen's centre runs 3 outside the
    // element with radius 9.
    painter.drawRoundedRect(outer.adjusted(inset, inset, -inset, -inset), ringRadius - inset, ringRadius - inset);
    painter.restore();
}

}  // namespace vantle::app::FocusRing
