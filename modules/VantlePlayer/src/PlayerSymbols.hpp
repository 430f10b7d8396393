#pragma once

#include <QColor>
#include <QPixmap>
#include <QString>

// The player's own symbols, drawn from small SVG pictures under the names the views use
// ("play.fill", "speaker.wave.2.fill", …), tinted in one colour.
namespace vantle::PlayerSymbols {

// A square picture of `side` logical pixels at the device pixel ratio; a question mark for an unknown name.
QPixmap pixmap(const QString& name, int side, const QColor& colour, qreal devicePixelRatio);
bool has(const QString& name);

}  // namespace vantle::PlayerSymbols
