#pragma once

class QWidget;

namespace vantle {

// Whether the desktop under `widget` composites its windows, so that the clear pixels of a
// translucent window show what lies below it. Wayland desktops always do. On X11 a compositing
// manager owns the selection _NET_WM_CM_S<n> of the screen n it composites while it runs, and it can
// start or stop at any time: each call asks the X server again (two round trips). The screen is the
// one of `widget`'s window once that window exists, else the display's default one; an X server that
// does not answer counts as not compositing.
bool desktopComposites(const QWidget* widget);

}  // namespace vantle
