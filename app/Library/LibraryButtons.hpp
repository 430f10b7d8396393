#pragma once

#include <QPalette>
#include <QString>

class QAbstractButton;
class QPushButton;
class QToolButton;
class QWidget;

namespace vantle::app {

// The primary action's look on the library pages: prominent (filled with the accent colour) or
// bordered; large control size. `small` gives the small control size of attention rows.
void applyPrimaryActionStyle(QPushButton* button, bool prominent);
// The same with the colours of `colours` (a button styled once and kept reads the palette of what
// holds it: its own may keep the colours of its first style).
void applyPrimaryActionStyle(QPushButton* button, bool prominent, const QPalette& colours);
void applyBorderedStyle(QPushButton* button, bool small = false);
// A text button that looks like a link ("See All").
void applyLinkStyle(QPushButton* button);
// The "More" menu button: an ellipsis symbol in a 24 × 24 frame, no menu indicator.
QToolButton* makeMoreButton(QWidget* parent);

}  // namespace vantle::app
