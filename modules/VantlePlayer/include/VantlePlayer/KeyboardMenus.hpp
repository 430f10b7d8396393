#pragma once

#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QGuiApplication>
#include <QMenu>
#include <QPointer>
#include <QTimer>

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

// As highlightFirstItem(), for a menu of choices: its checked item is made current (the choice in
// force, which Return keeps), else its first enabled item.
inline void highlightCurrentItem(QMenu* menu) {
    if (!menu) return;
    for (QAction* action : menu->actions()) {
        if (action->isChecked() && action->isVisible() && action->isEnabled()) {
            menu->setActiveAction(action);
            return;
        }
    }
    highlightFirstItem(menu);
}

// A menu that a button pops up as it goes down (QToolButton::InstantPopup): opened by a key (Space,
// Return), which holds no mouse button, it opens with its current item ready (`choices`: the
// checked item, else the first; otherwise the first). A pointer's press leaves it without one.
inline void readyWhenOpenedByKey(QMenu* menu, bool choices) {
    QObject::connect(menu, &QMenu::aboutToShow, menu, [menu, choices] {
        if (QGuiApplication::mouseButtons() != Qt::NoButton) return;
        QTimer::singleShot(0, menu, [menu, choices] {
            if (!menu->isVisible() || menu->activeAction()) return;
            if (choices) highlightCurrentItem(menu);
            else highlightFirstItem(menu);
        });
    });
}

// A menu that `button` pops up borrows the keyboard and, as it closes (Escape, a choice, a click
// outside), Qt gives the keyboard back to the button without a word to assistive technology, which
// goes on taking the closed menu's item for the focus and reads nothing of where the person is. Once
// the menu has closed and the button has the keyboard again, the button is told as focused.
inline void tellsItsButtonWhenClosed(QMenu* menu, QWidget* button) {
    QObject::connect(menu, &QMenu::aboutToHide, button, [button] {
        QTimer::singleShot(0, button, [button] {
            if (!QAccessible::isActive() || QApplication::activePopupWidget() || !button->hasFocus()) return;
            QAccessibleEvent focus(button, QAccessible::Focus);
            QAccessible::updateAccessibility(&focus);
        });
    });
}

}  // namespace vantle
