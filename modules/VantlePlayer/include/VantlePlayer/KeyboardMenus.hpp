#pragma once

#include <QAction>
#include <QMenu>

namespace vantle {

// Makes a menu's first enabled item current, as the desktop's menus do when they are opened from
// the keyboard: it is highlighted, assistive technology hears it as the focus, and Return chooses
// it. Call it once the menu is on screen (after popup()). A menu with no enabled item is left
// without a current one.
inline void highlightFirstItem(QMenu* menu) {
    if (!menu) return;
    for (QAction* action : menu->actions()) {
        if (action->isSeparator() || !action->isVisible() || !action->isEnabled()) continue;
        menu->setActiveAction(action);
        return;
    }
}

}  // namespace vantle
