#pragma once

class QWidget;

namespace vantle {

// Whether a Wayland compositor places the application's windows. It tells a window nothing of where
// it is on the screen (Qt takes a window to be where it last asked for it, or at 0,0): a place
// worked out from the screen's geometry is a guess there, and a window's move() is not heeded.
bool compositorPlacesWindows();

enum class PopoverSide { below, above };

// Places `popover`, a Qt::Popup child of `button`'s window not yet shown, at `button` on Wayland,
// `gap` pixels off it, on the `preferred` side, as a popup of that window (an xdg_popup, which the
// compositor places relative to its parent and keeps on the screen):
// - Qt 6.6 and later hand the compositor the button's rectangle as the popup's anchor and let it
//   flip the popup to the other side of the button where the preferred side has no room on the
//   screen (the window properties _q_waylandPopupAnchorRect, _q_waylandPopupAnchor,
//   _q_waylandPopupGravity, _q_waylandPopupConstraintAdjustment);
// - Qt 6.4 and 6.5 anchor the popup at the point it is moved to, and a compositor that flips it
//   flips it about that point, over the button. So the side is chosen here, by the room the
//   window itself has: the preferred side where the popover fits inside the window there, else the
//   other side where it fits there, else the preferred one. Across, it stands over the button's
//   middle, kept inside the window. A window on the screen thus shows its popover whole, at its
//   button.
// The popover's translucency must be settled before (its native window is made here).
void placePopoverAtButton(QWidget* popover, QWidget* button, PopoverSide preferred, int gap);

}  // namespace vantle
