#pragma once

#include <QAccessible>
#include <QRect>
#include <QString>
#include <QStringList>

#include <functional>

class QAbstractButton;
class QWidget;

namespace vantle {

// What assistive technology reads of one element a view paints itself (a cover, a card, a row):
// its role, label, value and hint, where it is, its states and the actions it offers.
struct PaintedElement {
    QAccessible::Role role = QAccessible::Button;
    QString name;         // the label
    QString value;
    QString description;  // the hint
    QRect rect;           // in the painting widget's coordinates
    bool focusable = true;
    bool focused = false;
    bool selectable = false;
    bool selected = false;
    bool expandable = false;  // a fold: `expanded` says whether it is open
    bool expanded = false;
    bool checkable = false;   // a switch: `checked` says whether it is on
    bool checked = false;
    bool pressed = false;
    bool disabled = false;
    bool offscreen = false;
    QStringList actions;  // QAccessibleActionInterface names (pressAction() or the element's own)
};

// A widget that paints elements of its own derives from this as well; its accessible interface
// then has one child per element (see installPaintedAccessibility). Used by the library window's
// covers and lists and by the game window's cards. Main thread, like the widget.
class PaintedElements {
public:
    virtual ~PaintedElements() = default;
    // Changes whenever the elements come or go (not when their texts or states change): the
    // accessible children handed out before are then dropped and made afresh.
    virtual quint64 paintedGeneration() const = 0;
    virtual int paintedCount() const = 0;
    virtual PaintedElement paintedElement(int index) const = 0;
    virtual void paintedAction(int index, const QString& action) = 0;
    // The painting widget's own role and label.
    virtual QAccessible::Role paintedViewRole() const { return QAccessible::List; }
    virtual QString paintedViewName() const { return {}; }
    // Whether the widget's child widgets follow the painted elements among its accessible
    // children (for a view that paints some parts and holds real controls as well).
    virtual bool paintedKeepsChildWidgets() const { return false; }
};

// Installs, once, the accessibility factory that gives every widget deriving from PaintedElements
// an interface whose children are its painted elements. Called by such widgets as they are made.
// It also gives plain QFrames (the styled cards and their subclasses without a class of their own)
// the role of what they are, a group or a separator line, instead of Qt's `frame`, which the
// desktop's screen readers take for a window and whose focus events they then drop.
void installPaintedAccessibility();

// Gives a plain container widget (a QWidget or QFrame that is no control) the role assistive
// technology hears for it: QAccessible::Window for a top-level window that is no QMainWindow or
// QDialog, QAccessible::Grouping for a group of controls (named by its accessible name).
void setAccessibleRole(QWidget* widget, QAccessible::Role role);

// Makes a checkable button heard as a disclosure: a push button that is expandable and expanded
// while checked, instead of a check box. Its accessible name is its text.
void makeAccessibleDisclosure(QAbstractButton* button);

// Makes a checkable button that is one choice of an exclusive set heard as a radio button (a
// checkable tool button is otherwise heard as a check box), checked while chosen.
void makeAccessibleRadio(QAbstractButton* button);

// What the desktop's accessibility bridge carries of a value: Qt's bridge drops QAccessible::Value
// text, so the value is spoken at the head of the description, before the hint.
QString spokenDescription(const QString& value, const QString& hint);

// Tells assistive technology that element `index` of `view` (a PaintedElements widget) has the
// keyboard focus now (once the event being handled is done, after Qt's own word of the view's
// focus, and only while a view that takes the focus still has it).
void notifyPaintedFocus(QWidget* view, int index);

// Runs `tell` with `view` once the key or focus change being handled is over, after Qt's own word
// of the view's focus, for `tell` to name the part of the view the keyboard is on: only while
// assistive technology listens, a view that takes the focus still has it, and no menu has the
// keyboard.
void afterQtsFocusWord(QWidget* view, std::function<void(QWidget*)> tell);

// `popup` (a window of its own over `owner`'s window, which takes the keyboard as it opens) keeps
// what assistive technology takes for the focus. As the popup grabs the keyboard, and again as it
// lets it go, the window system moves the focus away from the owner's window and back, and Qt tells
// assistive technology of that window's activation each time (it stays the application's active
// window): a screen reader then takes the owner's window for the focus and drops what the popup's
// control says (a slider's value, a switch's state) or, once the popup has closed, what the
// window's control that has the keyboard back says. Those focus changes of the owner's window are
// kept from it while the popup is shown and the first one after it has closed.
void keepsFocusOverItsWindow(QWidget* popup, QWidget* owner);

}  // namespace vantle
