#pragma once

#include <QString>

class QAbstractButton;
class QPushButton;
class QToolButton;
class QWidget;

namespace vantle::app {

// The primary action's look on the library pages: prominent (filled with the accent colour) or
// bordered; large control size. `small` gives the small control size of attention rows.
void applyPrimaryActionStyle(QPushButton* button, bool prominent);
void applyBorderedStyle(QPushButton* button, bool small = false);
// A text button that looks like a link ("See All").
void applyLinkStyle(QPushButton* button);
// The "More" menu button: an ellipsis symbol in a 24 × 24 frame, no menu indicator.
QToolButton* makeMoreButton(QWidget* parent);

}  // namespace vantle::app
