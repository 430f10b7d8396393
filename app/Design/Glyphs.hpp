#pragma once

#include <QColor>
#include <QIcon>
#include <QRectF>
#include <QString>

#include "VantleModels/GameSystem.hpp"

class QPainter;

namespace vantle::app {

// Our own small symbols under the names the views use ("gearshape", "square.grid.2x2",
// "books.vertical", "questionmark.square", "vantle.mark"), drawn as SVG and tinted with one colour.
// An unknown name gives a null icon.
QIcon symbolIcon(const QString& name, const QColor& colour, int pixels = 32);
bool hasSymbol(const QString& name);

// The small picture of a game system ("sys-" plus its raw value), drawn by us as a single-colour
// shape in `colour`, fitted and centred in `rect`; `unknown` draws "questionmark.square".
void paintSystemGlyph(QPainter& painter, const QRectF& rect, GameSystem system, const QColor& colour);
// The family of shape a system is drawn with: "handheld", "wide-handheld", "dual-screen", "console",
// "disc", "computer", "arcade", or "unknown".
const char* systemGlyphShape(GameSystem system);

}  // namespace vantle::app
