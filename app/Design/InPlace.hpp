#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>
#include <utility>
#include <vector>

class QBoxLayout;

namespace vantle::app {

// Views that stay put (see app/VIEWS.md): a view builds its rows from the new state as usual, and
// these helpers decide whether a freshly built row replaces the one on screen. A row is replaced
// only when it would show something else, so the widget under the user's hand, its open menu,
// disclosure, focus and the scroll position around it survive a model update that changed nothing
// it shows.

// What a widget tree shows: class, name, texts, check, enabled and hidden states, tool tips,
// accessible names and the dynamic property "renderKey" (custom painted widgets put their inputs
// there). A subtree whose root has the property "rendersItself" set is represented by its root's
// name only: such a widget follows the model on its own.
QString renderFingerprint(const QWidget* root);

// Rows of a box layout keyed by identity (a device id, a game id, a shelf title). `show` takes the
// rows in their new order; a row whose fresh widget renders as the one on screen keeps the one on
// screen (the fresh one is deleted at once: nothing holds it yet); a changed row is swapped in
// place, the keyboard focus going to the replacement's matching control (`carryFocus`); a row
// whose key went is hidden and deleted once control returns to the event loop, the focus it held
// going to the row that took its place (or the one before it). A null fresh widget keeps the held
// one as it is (the caller updates it itself). Main thread.
class KeyedRows {
public:
    // The rows occupy `layout` from item `first` on; items after them (a stretch) stay after them.
    KeyedRows(QBoxLayout* layout, int first = 0) : layout_(layout), first_(first) {}

    // Returns whether any widget on screen changed.
    bool show(std::vector<std::pair<QString, QWidget*>> rows);
    // The row on screen for `key`, or null.
    QWidget* widget(const QString& key) const;
    std::vector<QString> keys() const;
    // Drops every row (hidden at once, deleted later).
    void clear();

private:
    struct Row {
        QString key;
        QPointer<QWidget> widget;
        QString fingerprint;
    };
    QBoxLayout* layout_;
    int first_;
    std::vector<Row> rows_;
};

// Hands what the user set on `from` over to its replacement `to`: the check state of buttons marked
// with the property "keepsUserState" (disclosures), matched by object name.
void carryUserState(const QWidget* from, QWidget* to);

// Hands the keyboard focus from `from` (when it or a widget inside it holds its window's focus) to
// its counterpart in `to`, which takes its place: the widget of the same object name, else the one
// at the same place among `to`'s Tab stops (one of the same class first), else `to` itself when it
// takes the focus. `to` is shown first when its parent is on screen (a widget off screen takes no
// focus). Answers whether the focus went to `to`. Call it before `from` is hidden: hiding the
// focused widget sends the focus along the Tab chain, out of the view.
bool carryFocus(const QWidget* from, QWidget* to);

// Removes `widget` from the screen and from its parent now, and deletes it once control returns to
// the event loop (a handler of it may be on the stack).
void retireWidget(QWidget* widget);

}  // namespace vantle::app
