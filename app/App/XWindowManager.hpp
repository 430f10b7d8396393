#pragma once

#include <optional>
#include <string>

namespace vantle::app {

// The name the X window manager gives itself (_NET_WM_NAME of the window that the root's
// _NET_SUPPORTING_WM_CHECK names), asked of the X server each time; none off X11, without a window
// manager, or where it gives none.
std::optional<std::string> xWindowManagerName();

// Whether the X window manager gives the keyboard to a window it is asked to activate without
// bringing that window forward: Weston's ("Weston WM", the one XWayland runs under on Weston), which
// leaves the window behind the others while keys go to it. False off X11.
bool xWindowManagerActivatesBehindOthers();

}  // namespace vantle::app
