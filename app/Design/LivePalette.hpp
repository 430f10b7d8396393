#pragma once

#include <QColor>
#include <QPalette>
#include <functional>

class QWidget;

namespace vantle::app {

// A colour worked out from the palette a widget inherits (a secondary text, a tint of the light or
// dark scheme) and set as one of the widget's own palette roles, then worked out and set again
// whenever the inherited palette changes: a live switch between light and dark, or the widget put
// under another parent. A colour taken once while the widget is built would keep the appearance of
// that moment. A second rule for the same role replaces the first.
using PaletteRule = std::function<QColor(const QPalette& inherited)>;
void followPalette(QWidget* widget, QPalette::ColorRole role, PaletteRule rule);

// The palette `widget` would have without colours of its own: its parent's, or the application's
// for a window.
QPalette inheritedPalette(const QWidget* widget);
// Whether a palette is a dark one (its window colour is).
bool isDarkPalette(const QPalette& palette);
// Secondary text: the palette's text colour dimmed only as far as it still reads at 4.5:1 on the
// window and on the card surfaces (less dimmed in light, where the surfaces are near white).
QColor secondaryTextColour(const QPalette& palette);

}  // namespace vantle::app
