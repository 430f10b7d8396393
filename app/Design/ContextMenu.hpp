#pragma once

#include <QAction>
#include <QMenu>
#include <QPoint>

#include "VantlePlayer/KeyboardMenus.hpp"

namespace vantle::app {

// Pops a context menu up at `at` (no nested event loop). Opened from the keyboard (the Menu key,
// Shift+F10) its first enabled item is highlighted, so that Return chooses it, as the desktop's
// menus do.
inline void popUpContextMenu(QMenu* menu, const QPoint& at, bool fromKeyboard) {
    menu->popup(at);
    if (fromKeyboard) highlightFirstItem(menu);
}

}  // namespace vantle::app
