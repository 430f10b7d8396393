#pragma once

#include <QAction>
#include <QMenuBar>
#include <QObject>
#include <QPointer>
#include <QWidget>
#include <optional>
#include <vector>

namespace vantle::app {

// What the keyboard does the same way in every window of the application.
namespace KeyboardFocus {

// Installs, once per application (later calls do nothing), on the main thread:
// - Return and Enter press the focused button (push, tool, check, radio buttons and the
//   application's own) as Space does; inside a dialog they press the focused button that is no
//   toggle, and are left to the dialog, whose default button has them, everywhere else.
// - The focus ring: while the keyboard moves the focus, the focused button carries the accent ring
//   around its outside (`FocusRing`), so that it shows on accent and checked buttons too, whose own
//   drawing hides the style's.
// - Alt pressed and released alone puts the keyboard on the window's menu bar, and Alt with a
//   menu's letter opens that menu, alike while a screen reader listens: Qt's AT-SPI bridge then
//   delivers each key as a copy once the desktop's registry has answered, possibly after the keys
//   that followed it; the menu bar hears each Alt press once, and the copy of an Alt press does not
//   reach a menu that opened after it.
// - Right and Left in a menu open from a menu bar go to the bar's next and previous menu (round the
//   bar), opened with its first item highlighted, while the window's focused control keeps the
//   keyboard: assistive technology hears the menus alone until the menus close.
void install();

// Opens `title`'s menu from `bar` with its first item highlighted, ready for Return (F10, the arrows
// between open menus); a title without a menu is highlighted alone.
void openFromMenuBar(QMenuBar* bar, QAction* title);

// Whether a Return or Enter pressed on `widget` presses it (see `install`).
bool returnPresses(const QWidget* widget);

}  // namespace KeyboardFocus

// The panes of a window in the order they read on screen (for the library window: toolbar,
// sidebar, content, inspector, dock; for Settings: the tab bar, the page). Tab and Shift+Tab walk
// the window's Tab stops pane by pane, whatever order the widgets were made in (a group of exclusive
// choices is one stop, its chosen button); F6 and Shift+F6 move
// to the next or previous pane that has a Tab stop, onto the control last focused in it (else its
// first). Tab stops in no pane come after the last pane. A pane may be made of several widgets (the
// inspector's width strip and the inspector); a widget belongs to the pane whose part is its nearest
// ancestor. A page shown in a pane can split it further with `markPane` (the handheld's page: its
// section picker and the section): the pane's own stops outside the marked widgets come first, then
// each marked widget as a pane of its own, top to bottom. The window calls `focusNext` from its
// `focusNextPrevChild`. Main thread.
class PaneOrder final : public QObject {
public:
    using Pane = std::vector<QPointer<QWidget>>;
    PaneOrder(QWidget* window, std::vector<Pane> panes);

    // Marks `widget` as a pane of its own inside the window pane that holds it, while it is shown.
    static void markPane(QWidget* widget);

    // Moves the focus to the next (previous) Tab stop; answers whether it moved.
    bool focusNext(bool forward);
    // Moves the focus to the next (previous) pane; answers whether it moved.
    bool focusPane(bool forward);
    // The window's Tab stops in the order Tab visits them.
    std::vector<QWidget*> tabStops() const;
    // The panes as they stand now: the window's, each followed by the panes marked inside it.
    std::vector<Pane> panes() const;
    // The pane of `panes` holding `widget` (its index), or the number of panes when none does.
    static std::size_t paneOf(const std::vector<Pane>& panes, const QWidget* widget);

private:
    void focus(QWidget* target, Qt::FocusReason reason);
    // The place `widget`, which is no Tab stop itself (hidden, or no longer taking the focus), has
    // in the window's Tab order: how many of the stops come before it. None when it is not in the
    // window's focus chain.
    std::optional<std::size_t> placeAmongStops(const QWidget* widget) const;
    QWidget* lastFocusedIn(const Pane& pane) const;

    QWidget* window_;
    std::vector<Pane> panes_;
    // The control last focused in each pane, by the pane's first part.
    std::vector<std::pair<QPointer<QWidget>, QPointer<QWidget>>> lastFocused_;
};

}  // namespace vantle::app
