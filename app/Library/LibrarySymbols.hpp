#pragma once

#include <QColor>
#include <QIcon>
#include <QRectF>
#include <QString>

class QPainter;

namespace vantle::app {

// The symbols of the library's pages ("play.fill", "cable.connector", "cable.connector.slash",
// "cpu", "clock", "timer", "ellipsis", "play.circle", "externaldrive.badge.exclamationmark",
// "wifi.exclamationmark", "video.slash", "folder.badge.questionmark"), drawn by us as 24 × 24 SVG and
// tinted with one colour. Names the design's own symbol set knows are drawn from it.
QIcon librarySymbol(const QString& name, const QColor& colour, int pixels = 32);
// Paints the symbol fitted and centred in `rect`; an unknown name paints nothing.
void paintLibrarySymbol(QPainter& painter, const QRectF& rect, const QString& name, const QColor& colour);
bool hasLibrarySymbol(const QString& name);

}  // namespace vantle::app
