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
// Secondary text (captions, counts, field names, descriptions): the palette's text colour dimmed
// only as far as it still reads at 4.5:1 on the window, the list and table grounds and the card
// surfaces, in light and in dark. The one colour of secondary text; the palette's placeholder
// colour is for the hint in an empty field only.
QColor secondaryTextColour(const QPalette& palette);
// Makes `widget` draw its text (its foreground role) as secondary text, worked out again from the
// palette it inherits whenever that changes.
void useSecondaryText(QWidget* widget);

}  // namespace vantle::app
