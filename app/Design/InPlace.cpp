/*
 * Compares, swaps and removes widgets so that a rebuilt view disturbs what is on screen as little
 * as possible. A widget tree is written out as text, and KeyedRows compares the text of a fresh
 * row with the one stored when the held row was put up. Equal text keeps the old widget; different
 * text brings the new one into the layout, hands it check states and focus, and only then retires
 * the old one. Rows whose keys went pass on their focus before they are hidden, and the layout is
 * put in order last.
 */
#include "Design/InPlace.hpp"

#include <QAbstractButton>
#include <QBoxLayout>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>

#include <algorithm>
#include <cstring>

namespace vantle::app {
namespace {

// Appends one line per widget, indented by its depth, so the text reflects the nesting as well as
// the widgets.
void describe(const QWidget* widget, QString& out, int depth) {
    out += QString(depth, QLatin1Char(' '));
    out += QLatin1String(widget->metaObject()->className());
    out += QLatin1Char('#') + widget->objectName();
    // Stops before state, texts and children, so changes in those never cause such a widget's row
    // to be replaced.
    if (widget->property("rendersItself").toBool()) {
        out += QLatin1Char('\n');
        return;
    }
    out += widget->isHidden() ? QLatin1String(" hidden") : QLatin1String(" shown");
    if (!widget->testAttribute(Qt::WA_Disabled)) out += QLatin1String(" on");
    if (!widget->toolTip().isEmpty()) out += QLatin1String(" tip=") + widget->toolTip();
    if (!widget->accessibleName().isEmpty()) out += QLatin1String(" name=") + widget->accessibleName();
    if (!widget->styleSheet().isEmpty()) out += QLatin1String(" style=") + widget->styleSheet();
    // Only a pinned size counts: setFixedSize(40, 20) adds "fixed=40x20", while a size chosen by
    // the layout stays out of the text.
    if (widget->minimumSize() == widget->maximumSize()) {
        out += QStringLiteral(" fixed=%1x%2").arg(widget->minimumWidth()).arg(widget->minimumHeight());
    }
    if (const auto* label = qobject_cast<const QLabel*>(widget)) out += QLatin1String(" text=") + label->text();
    if (const auto* button = qobject_cast<const QAbstractButton*>(widget)) {
        out += QLatin1String(" text=") + button->text();
        if (button->isCheckable()) out += button->isChecked() ? QLatin1String(" checked") : QLatin1String(" unchecked");
    }
    if (const auto* line = qobject_cast<const QLineEdit*>(widget)) out += QLatin1String(" text=") + line->text();
    if (const auto* combo = qobject_cast<const QComboBox*>(widget)) {
        for (int i = 0; i < combo->count(); ++i) out += QLatin1String(" item=") + combo->itemText(i);
        out += QStringLiteral(" current=%1").arg(combo->currentIndex());
    }
    if (const auto* bar = qobject_cast<const QProgressBar*>(widget)) {
        out += QStringLiteral(" progress=%1/%2..%3").arg(bar->value()).arg(bar->minimum()).arg(bar->maximum());
    }
    const QVariant key = widget->property("renderKey");
    if (key.isValid()) out += QLatin1String(" key=") + key.toString();
    out += QLatin1Char('\n');
    for (const QObject* child : widget->children()) {
        // Children that are windows of their own, such as menus and dialogs, are not part of the
        // row's picture.
        if (const auto* sub = qobject_cast<const QWidget*>(child); sub && !sub->isWindow()) describe(sub, out, depth + 1);
    }
}

// Whether `widget` is a Tab stop of the tree under `root` (shown within it, enabled, taking focus
// by Tab).
bool isTabStopInTree(const QWidget* widget, const QWidget* root) {
    if (widget->isWindow() || !widget->isEnabled() || !(widget->focusPolicy() & Qt::TabFocus)) return false;
    // isVisibleTo judges a child as if `root` were shown, so a tree that is off screen can be
    // searched too. The root has no ancestor here to be measured against, so its own hidden flag
    // decides.
    return widget == root ? !widget->isHidden() : widget->isVisibleTo(root);
}

// The Tab stops of `root` and its tree, in the order they were made (the order of the Tab chain
// of a freshly built row).
std::vector<QWidget*> tabStops(const QWidget* root) {
    std::vector<QWidget*> out;
    if (isTabStopInTree(root, root)) out.push_back(const_cast<QWidget*>(root));
    for (QWidget* widget : root->findChildren<QWidget*>()) {
        if (isTabStopInTree(widget, root)) out.push_back(widget);
    }
    return out;
}

// The widget of `from`'s tree that holds its window's focus, or null.
QWidget* heldFocus(const QWidget* from) {
    // The window remembers its focus widget while another window is active, so the focus is found
    // then as well.
    QWidget* focused = from->window()->focusWidget();
    return focused && (focused == from || from->isAncestorOf(focused)) ? focused : nullptr;
}

// Shows `widget` now when its layout would show it once control returns to the event loop.
void showNow(QWidget* widget) {
    const QWidget* parent = widget->parentWidget();
    if (!parent || !parent->isVisible() || widget->isVisible()) return;
    // Hidden together with this attribute means that code hid the widget on purpose; a widget
    // merely not shown yet lacks the attribute.
    if (widget->isHidden() && widget->testAttribute(Qt::WA_WState_ExplicitShowHide)) return;
    widget->show();
}

QWidget* counterpart(const QWidget* from, const QWidget* focused, QWidget* to) {
    if (const QString name = focused->objectName(); !name.isEmpty()) {
        if (to->objectName() == name && isTabStopInTree(to, to)) return to;
        for (QWidget* widget : to->findChildren<QWidget*>(name)) {
            if (isTabStopInTree(widget, to)) return widget;
        }
    }
    const auto after = tabStops(to);
    if (after.empty()) return nullptr;
    const auto before = tabStops(from);
    const auto at = std::find(before.begin(), before.end(), focused);
    // The focus can sit on a widget that Tab does not reach, one that takes it by click only; it
    // has no place to match, so the first stop is taken.
    if (at == before.end()) return after.front();
    const auto place = static_cast<std::size_t>(at - before.begin());
    // The same place among the controls of its kind (the third button stays the third button).
    const auto sameKind = [focused](const QWidget* widget) {
        return std::strcmp(widget->metaObject()->className(), focused->metaObject()->className()) == 0;
    };
    // With stops [line edit, button, button] and the focus on the last, this is 1, so the second
    // button of the new tree is wanted. If that tree has only [line edit, button], the fallback
    // clamps place 2 to 1 and picks its button.
    const auto kindPlace = std::count_if(before.begin(), at, sameKind);
    std::ptrdiff_t seen = 0;
    for (QWidget* widget : after) {
        if (!sameKind(widget)) continue;
        if (seen++ == kindPlace) return widget;
    }
    return after[std::min(place, after.size() - 1)];
}

}  // namespace

bool carryFocus(const QWidget* from, QWidget* to) {
    if (!from || !to || from == to) return false;
    const QWidget* focused = heldFocus(from);
    if (!focused) return false;
    // Must precede the search: a widget never shown still carries the hidden flag, as its children
    // do, and would offer no Tab stops.
    showNow(to);
    QWidget* target = counterpart(from, focused, to);
    if (!target) return false;
    target->setFocus(Qt::OtherFocusReason);
    return true;
}

QString renderFingerprint(const QWidget* root) {
    QString out;
    if (root) describe(root, out, 0);
    return out;
}

void carryUserState(const QWidget* from, QWidget* to) {
    if (!from || !to) return;
    for (const auto* kept : from->findChildren<QAbstractButton*>()) {
        if (!kept->property("keepsUserState").toBool() || kept->objectName().isEmpty()) continue;
        if (auto* fresh = to->findChild<QAbstractButton*>(kept->objectName()); fresh && fresh->isCheckable()) {
            // A change of state emits toggled, so whatever is already connected to the new
            // button's signal runs here.
            fresh->setChecked(kept->isChecked());
        }
    }
}

void retireWidget(QWidget* widget) {
    if (!widget) return;
    widget->hide();
    if (QWidget* parent = widget->parentWidget(); parent && parent->layout()) parent->layout()->removeWidget(widget);
    // Out of the view's tree at once (a search of the view finds only what it shows), alive until
    // the event loop comes back.
    widget->setParent(nullptr);
    widget->deleteLater();
}

// Kept and replaced rows leave `rows_` as they are matched. What remains after the loop is the
// rows whose keys went, plus entries whose widget was already deleted, which the later loops skip.
// A key given twice matches its held row only once; the second widget enters as a new row.
bool KeyedRows::show(std::vector<std::pair<QString, QWidget*>> fresh) {
    bool changed = false;
    std::vector<Row> next;
    next.reserve(fresh.size());
    for (auto& entry : fresh) {
        const QString& key = entry.first;
        QWidget* widget = entry.second;
        auto held = std::find_if(rows_.begin(), rows_.end(), [&](const Row& row) { return row.key == key; });
        if (held != rows_.end() && !held->widget) held = rows_.end();  // deleted by someone else
        // A null widget for a key that has no held row adds nothing.
        if (!widget) {
            if (held != rows_.end()) {
                next.push_back(std::move(*held));
                rows_.erase(held);
            }
            continue;
        }
        // Taken before the widget goes on screen and stored with it, so fresh rows are always
        // compared with a fresh state. A disclosure the user has opened since does not make its
        // row look changed.
        const QString print = renderFingerprint(widget);
        if (held != rows_.end() && held->fingerprint == print) {
            delete widget;  // the same picture: the one on screen stays, with its state
            next.push_back(std::move(*held));
            rows_.erase(held);
            continue;
        }
        changed = true;
        if (held != rows_.end()) {
            carryUserState(held->widget, widget);
            // replaceWidget hands back the old widget's layout item, which is ours to delete, or
            // null if it was not in the layout. The old widget keeps its parent and focus for the
            // next step, and the new one now has the parent that showNow looks at.
            delete layout_->replaceWidget(held->widget, widget, Qt::FindDirectChildrenOnly);
            carryFocus(held->widget, widget);
            retireWidget(held->widget);
            rows_.erase(held);
        }
        next.push_back(Row{key, widget, print});
    }
    // A row that went with the focus hands it to the row now at its place, else the one before.
    QWidget* focusTo = nullptr;
    for (auto& gone : rows_) {
        if (!gone.widget || !heldFocus(gone.widget) || next.empty()) continue;
        std::size_t place = 0;
        for (const auto& row : next) {
            // Counts the rows ahead of the lost one. When B goes from A, B, C the place is 1,
            // which is C in the new list; the loop below tries C, then A. When C goes, place 2 is
            // clamped to B.
            if (layout_->indexOf(row.widget) >= 0 && layout_->indexOf(row.widget) < layout_->indexOf(gone.widget)) ++place;
        }
        for (std::size_t i = std::min(place, next.size() - 1) + 1; i-- > 0 && !focusTo;) {
            if (!next[i].widget) continue;
            showNow(next[i].widget);
            if (const auto stops = tabStops(next[i].widget); !stops.empty()) focusTo = stops.front();
        }
    }
    // Set before the rows that went are hidden, while the focus is still where it was.
    if (focusTo) focusTo->setFocus(Qt::OtherFocusReason);
    for (auto& gone : rows_) {
        if (gone.widget) {
            changed = true;
            retireWidget(gone.widget);
        }
    }
    rows_ = std::move(next);
    // The order on screen follows the new order; rows already in place are not moved.
    for (std::size_t i = 0; i < rows_.size(); ++i) {
        QWidget* widget = rows_[i].widget;
        const int at = first_ + static_cast<int>(i);
        // Positions are settled from the front, so moving a widget never disturbs those before it.
        // For A, B becoming B, A, only B is taken out and put first; A is then in place.
        if (layout_->indexOf(widget) == at) continue;
        if (layout_->indexOf(widget) >= 0) layout_->removeWidget(widget);
        layout_->insertWidget(at, widget);
        changed = true;
    }
    return changed;
}

// Also null when the row is still listed but its widget was deleted elsewhere.
QWidget* KeyedRows::widget(const QString& key) const {
    for (const auto& row : rows_) {
        if (row.key == key) return row.widget;
    }
    return nullptr;
}

std::vector<QString> KeyedRows::keys() const {
    std::vector<QString> keys;
    for (const auto& row : rows_) keys.push_back(row.key);
    return keys;
}

void KeyedRows::clear() {
    // The pointer is null for a widget already deleted elsewhere, which retireWidget accepts.
    for (auto& row : rows_) retireWidget(row.widget);
    rows_.clear();
}

}  // namespace vantle::app
