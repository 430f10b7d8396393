#pragma once

#include <QColor>
#include <QIcon>
#include <QRectF>
#include <QString>

class QPainter;

namespace vantle::app {

// The library window's own symbols ("house", "exclamationmark.triangle", "exclamationmark.circle",
// "info.circle", "list.bullet", "line.3.horizontal.decrease", "arrow.up.arrow.down",
// "rectangle.3.group", "magnifyingglass", "xmark", "wifi.slash", "gamecontroller"), drawn as 24 × 24
// SVG in one colour; any other name is looked up in the library's and the design's symbol sets.
QIcon windowSymbol(const QString& name, const QColor& colour, int pixels = 32);
void paintWindowSymbol(QPainter& painter, const QRectF& rect, const QString& name, const QColor& colour);

}  // namespace vantle::app
