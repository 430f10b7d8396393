#include "VantlePlayer/PaintedAccessibility.hpp"

#include <QAbstractButton>
#include <QAccessibleWidget>
#include <QApplication>
#include <QFrame>
#include <QPointer>
#include <QWidget>
#include <QWindow>

#include <vector>

namespace vantle {
namespace {

class PaintedViewAccessible;

// One painted element: it reads its texts and states from the view each time it is asked, so it
// follows the view's model; it turns invalid once its view is gone or its elements changed.
class PaintedChildAccessible final : public QAccessibleInterface, public QAccessibleActionInterface {
public:
    PaintedChildAccessible(QWidget* view, PaintedElements* source, int index, quint64 generation)
        : view_(view), source_(source), index_(index), generation_(generation) {}

    bool isValid() const override {
        return view_ && source_->paintedGeneration() == generation_ && index_ < source_->paintedCount();
    }
    QObject* object() const override { return nullptr; }
    QWindow* window() const override { return view_ ? view_->window()->windowHandle() : nullptr; }
    QAccessibleInterface* parent() const override { return view_ ? QAccessible::queryAccessibleInterface(view_) : nullptr; }
    QAccessibleInterface* child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }

    QString text(QAccessible::Text t) const override {
        if (!isValid()) return {};
        const PaintedElement e = source_->paintedElement(index_);
        switch (t) {
        case QAccessible::Name: return e.name;
        case QAccessible::Value: return e.value;
        case QAccessible::Description: return spokenDescription(e.value, e.description);
        default: return {};
        }
    }
    void setText(QAccessible::Text, const QString&) override {}
    QRect rect() const override {
        if (!isValid()) return {};
        const QRect r = source_->paintedElement(index_).rect;
        return QRect(view_->mapToGlobal(r.topLeft()), r.size());
    }
    QAccessible::Role role() const override {
        return isValid() ? source_->paintedElement(index_).role : QAccessible::NoRole;
    }
    QAccessible::State state() const override {
        QAccessible::State s;
        if (!isValid()) {
            s.invalid = true;
            return s;
        }
        const PaintedElement e = source_->paintedElement(index_);
        s.focusable = e.focusable;
        s.focused = e.focused && view_->hasFocus();
        s.selectable = e.selectable;
        s.selected = e.selected;
        s.expandable = e.expandable;
        s.expanded = e.expandable && e.expanded;
        s.collapsed = e.expandable && !e.expanded;
        s.checkable = e.checkable;
        s.checked = e.checkable && e.checked;
        s.pressed = e.pressed;
        s.disabled = e.disabled;
        s.offscreen = e.offscreen || !view_->isVisible();
        s.invisible = !view_->isVisible();
        return s;
    }
    void* interface_cast(QAccessible::InterfaceType type) override {
        if (type == QAccessible::ActionInterface) return static_cast<QAccessibleActionInterface*>(this);
        return nullptr;
    }

    QStringList actionNames() const override {
        return isValid() ? source_->paintedElement(index_).actions : QStringList();
    }
    void doAction(const QString& name) override {
        if (!isValid() || !actionNames().contains(name)) return;
        source_->paintedAction(index_, name);
    }
    QStringList keyBindingsForAction(const QString&) const override { return {}; }

private:
    QPointer<QWidget> view_;
    PaintedElements* source_;
    int index_;
    quint64 generation_;
};

// The painting widget: its children are its painted elements, made when first asked for and
// dropped when the elements change.
class PaintedViewAccessible final : public QAccessibleWidget {
public:
    PaintedViewAccessible(QWidget* view, PaintedElements* source)
        : QAccessibleWidget(view, source->paintedViewRole()), source_(source) {}
    ~PaintedViewAccessible() override { drop(); }

    int childCount() const override {
        return source_->paintedCount() + (source_->paintedKeepsChildWidgets() ? QAccessibleWidget::childCount() : 0);
    }
    QAccessibleInterface* child(int index) const override {
        if (index < 0 || index >= childCount()) return nullptr;
        const int painted = source_->paintedCount();
        if (index >= painted) return QAccessibleWidget::child(index - painted);
        sync();
        QAccessible::Id& id = ids_[static_cast<std::size_t>(index)];
        if (!id) id = QAccessible::registerAccessibleInterface(new PaintedChildAccessible(widget(), source_, index, generation_));
        return QAccessible::accessibleInterface(id);
    }
    int indexOfChild(const QAccessibleInterface* child) const override {
        sync();
        for (std::size_t i = 0; i < ids_.size(); ++i) {
            if (ids_[i] && QAccessible::accessibleInterface(ids_[i]) == child) return static_cast<int>(i);
        }
        if (source_->paintedKeepsChildWidgets()) {
            const int widgetIndex = QAccessibleWidget::indexOfChild(child);
            if (widgetIndex >= 0) return source_->paintedCount() + widgetIndex;
        }
        return -1;
    }
    QAccessibleInterface* childAt(int x, int y) const override {
        const QPoint local = widget()->mapFromGlobal(QPoint(x, y));
        if (source_->paintedKeepsChildWidgets()) {
            if (QAccessibleInterface* inner = QAccessibleWidget::childAt(x, y)) return inner;
        }
        for (int i = 0; i < source_->paintedCount(); ++i) {
            const PaintedElement e = source_->paintedElement(i);
            if (!e.offscreen && e.rect.contains(local)) return child(i);
        }
        return nullptr;
    }
    QAccessibleInterface* focusChild() const override {
        if (!widget()->hasFocus()) return QAccessibleWidget::focusChild();
        for (int i = 0; i < source_->paintedCount(); ++i) {
            if (source_->paintedElement(i).focused) return child(i);
        }
        return nullptr;
    }
    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Name) {
            const QString name = source_->paintedViewName();
            if (!name.isEmpty()) return name;
        }
        return QAccessibleWidget::text(t);
    }

private:
    void sync() const {
        const quint64 now = source_->paintedGeneration();
        const auto count = static_cast<std::size_t>(std::max(0, source_->paintedCount()));
        if (now != generation_) {
            drop();
            generation_ = now;
        }
        while (ids_.size() > count) {
            if (ids_.back()) QAccessible::deleteAccessibleInterface(ids_.back());
            ids_.pop_back();
        }
        ids_.resize(count, 0);
    }
    void drop() const {
        for (QAccessible::Id id : ids_) {
            if (id) QAccessible::deleteAccessibleInterface(id);
        }
        ids_.clear();
    }

    PaintedElements* source_;
    mutable quint64 generation_ = 0;
    mutable std::vector<QAccessible::Id> ids_;
};

constexpr const char* roleProperty = "vantleAccessibleRole";
constexpr const char* disclosureProperty = "vantleAccessibleDisclosure";
constexpr const char* radioProperty = "vantleAccessibleRadio";

// A container heard with the role it was given.
class RoledWidgetAccessible final : public QAccessibleWidget {
public:
    RoledWidgetAccessible(QWidget* widget, QAccessible::Role role) : QAccessibleWidget(widget, role) {}
};

// A button heard with another role than Qt gives it, named by its accessible name or else its text.
class RoledButtonAccessible : public QAccessibleWidget {
public:
    RoledButtonAccessible(QAbstractButton* button, QAccessible::Role role) : QAccessibleWidget(button, role) {}
    QAbstractButton* button() const { return static_cast<QAbstractButton*>(widget()); }
    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Name) {
            const QString given = widget()->accessibleName();
            return given.isEmpty() ? button()->text() : given;
        }
        return QAccessibleWidget::text(t);
    }
    QStringList keyBindingsForAction(const QString&) const override { return {}; }
};

// A checkable button that shows or hides a part of the view: a push button, expanded while checked.
class DisclosureAccessible final : public RoledButtonAccessible {
public:
    explicit DisclosureAccessible(QAbstractButton* button) : RoledButtonAccessible(button, QAccessible::Button) {}
    QAccessible::State state() const override {
        QAccessible::State s = QAccessibleWidget::state();
        s.checkable = false;
        s.checked = false;
        s.expandable = true;
        s.expanded = button()->isChecked();
        s.collapsed = !button()->isChecked();
        s.pressed = button()->isDown();
        return s;
    }
    QStringList actionNames() const override { return {QAccessibleActionInterface::pressAction()}; }
    void doAction(const QString& name) override {
        if (name == QAccessibleActionInterface::pressAction() && button()->isEnabled()) button()->click();
    }
};

// A checkable button that is one choice of a pair or set (a tool button, which Qt hears as a check
// box): a radio button, checked while chosen; pressing or toggling it chooses it.
class RadioButtonAccessible final : public RoledButtonAccessible {
public:
    explicit RadioButtonAccessible(QAbstractButton* button) : RoledButtonAccessible(button, QAccessible::RadioButton) {}
    QAccessible::State state() const override {
        QAccessible::State s = QAccessibleWidget::state();
        s.checkable = true;
        s.checked = button()->isChecked();
        s.pressed = button()->isDown();
        return s;
    }
    QStringList actionNames() const override {
        return {QAccessibleActionInterface::pressAction(), QAccessibleActionInterface::toggleAction()};
    }
    void doAction(const QString& name) override {
        if (!button()->isEnabled()) return;
        if (name == QAccessibleActionInterface::pressAction() || name == QAccessibleActionInterface::toggleAction()) {
            if (!button()->isChecked()) button()->click();
        }
    }
};

QAccessibleInterface* paintedFactory(const QString& className, QObject* object) {
    auto* widget = qobject_cast<QWidget*>(object);
    if (!widget) return nullptr;
    if (auto* source = dynamic_cast<PaintedElements*>(widget)) return new PaintedViewAccessible(widget, source);
    if (widget->property(disclosureProperty).toBool()) {
        if (auto* button = qobject_cast<QAbstractButton*>(widget)) return new DisclosureAccessible(button);
    }
    if (widget->property(radioProperty).toBool()) {
        if (auto* button = qobject_cast<QAbstractButton*>(widget)) return new RadioButtonAccessible(button);
    }
    const QVariant role = widget->property(roleProperty);
    if (role.isValid()) return new RoledWidgetAccessible(widget, static_cast<QAccessible::Role>(role.toInt()));
    // A frame with no class of its own (a styled card, a line): a group or a separator.
    if (className == QLatin1String("QFrame")) {
        if (auto* frame = qobject_cast<QFrame*>(widget)) {
            const auto shape = frame->frameShape();
            const bool line = shape == QFrame::HLine || shape == QFrame::VLine;
            return new RoledWidgetAccessible(widget, line ? QAccessible::Separator : QAccessible::Grouping);
        }
    }
    return nullptr;
}

}  // namespace

void installPaintedAccessibility() {
    static const bool installed = [] {
        QAccessible::installFactory(paintedFactory);
        return true;
    }();
    (void)installed;
}

// An interface made before (a name, title or text set while assistive technology listens) is made
// again with the role it is given now; this happens while the widget is being built.
static void forgetEarlierInterface(QWidget* widget, QAccessible::Role role) {
    if (QAccessibleInterface* made = QAccessible::queryAccessibleInterface(widget); made && made->role() != role) {
        QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(made));
    }
}

void setAccessibleRole(QWidget* widget, QAccessible::Role role) {
    installPaintedAccessibility();
    widget->setProperty(roleProperty, static_cast<int>(role));
    forgetEarlierInterface(widget, role);
}

void makeAccessibleDisclosure(QAbstractButton* button) {
    installPaintedAccessibility();
    button->setProperty(disclosureProperty, true);
    forgetEarlierInterface(button, QAccessible::Button);
    QObject::connect(button, &QAbstractButton::toggled, button, [button](bool) {
        if (!QAccessible::isActive()) return;
        QAccessible::State changed;
        changed.expanded = true;
        changed.collapsed = true;
        QAccessibleStateChangeEvent event(button, changed);
        QAccessible::updateAccessibility(&event);
    });
}

void makeAccessibleRadio(QAbstractButton* button) {
    installPaintedAccessibility();
    button->setProperty(radioProperty, true);
    forgetEarlierInterface(button, QAccessible::RadioButton);
}

QString spokenDescription(const QString& value, const QString& hint) {
    if (value.isEmpty()) return hint;
    if (hint.isEmpty()) return value;
    return value + QStringLiteral(". ") + hint;
}

void afterQtsFocusWord(QWidget* view, std::function<void(QWidget*)> tell) {
    if (!view || !QAccessible::isActive()) return;
    // Qt tells of the focused widget itself after its focus-in handler has run: what is told here
    // comes after it, to be what is heard.
    QMetaObject::invokeMethod(view, [guard = QPointer<QWidget>(view), tell = std::move(tell)] {
        QWidget* v = guard.data();
        if (!v || !QAccessible::isActive()) return;
        if (v->focusPolicy() != Qt::NoFocus && !v->hasFocus()) return;
        if (QApplication::activePopupWidget()) return;  // an open menu has the keyboard
        tell(v);
    }, Qt::QueuedConnection);
}

void notifyPaintedFocus(QWidget* view, int index) {
    if (index < 0) return;
    afterQtsFocusWord(view, [index](QWidget* v) {
        auto* source = dynamic_cast<PaintedElements*>(v);
        if (!source || index >= source->paintedCount()) return;
        QAccessibleEvent event(v, QAccessible::Focus);
        event.setChild(index);
        QAccessible::updateAccessibility(&event);
    });
}

namespace {

// Watches the owner's window (the QWindow that gets the window system's focus changes) for its
// popup. Qt tells assistive technology of the window's activation as that window's focus changes:
// while the popup is shown the changes come from the popup's grab of the keyboard, and the first
// one after it has closed from the keyboard given back, not from the person, who stays in the same
// window throughout. Those are kept from the window; the watch ends with the last of them.
class FocusOverWindow final : public QObject {
public:
    FocusOverWindow(QWidget* popup, QWidget* window) : QObject(window), popup_(popup) {}

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() != QEvent::FocusIn && event->type() != QEvent::FocusOut) return false;
        if (!popup_ || !popup_->isVisible()) deleteLater();
        return true;
    }

private:
    QPointer<QWidget> popup_;
};

}  // namespace

void keepsFocusOverItsWindow(QWidget* popup, QWidget* owner) {
    QWidget* window = owner ? owner->window() : nullptr;
    QWindow* handle = window ? window->windowHandle() : nullptr;
    if (!popup || !handle) return;
    handle->installEventFilter(new FocusOverWindow(popup, window));
}

}  // namespace vantle
