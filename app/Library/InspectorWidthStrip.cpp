/*
 * Gives the inspector's width to the keyboard and to assistive technology, without keeping a width
 * of its own. Arrow keys and accessible actions both end in the model's incrementInspector() and
 * decrementInspector(); the model's columnsChanged signal then comes back through widthChanged(),
 * which announces the new value if its text differs. Each number is read afresh from the model's
 * clampedInspectorWidth(). follow() copies the column's place at the moment of the call, so it has
 * to be called again when the column moves, resizes, shows or hides.
 */
#include "Library/InspectorWidthStrip.hpp"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QKeyEvent>
#include <QPainter>

#include <cmath>

#include "Design/FocusRing.hpp"
#include "Library/ColumnLayout.hpp"
#include "Library/LibraryWindowModel.hpp"

namespace vantle::app {
namespace {

// One adjustable element: increment and decrement step the stored width by 20 from the drawn one.
class StripAccessible final : public QAccessibleWidget, public QAccessibleValueInterface {
public:
    explicit StripAccessible(InspectorWidthStrip* strip) : QAccessibleWidget(strip, QAccessible::Slider), strip_(strip) {}

    QString text(QAccessible::Text t) const override {
        switch (t) {
        case QAccessible::Name: return QStringLiteral("Game details width");
        case QAccessible::Value: return strip_->valueText();
        default: return QAccessibleWidget::text(t);
        }
    }
    int childCount() const override { return 0; }
    QAccessibleInterface* child(int) const override { return nullptr; }
    // The cast to the value interface must come before the conversion to void*: with two base
    // classes, that part of the object may lie at another address than the object itself.
    void* interface_cast(QAccessible::InterfaceType type) override {
        if (type == QAccessible::ValueInterface) return static_cast<QAccessibleValueInterface*>(this);
        return QAccessibleWidget::interface_cast(type);
    }
    QStringList actionNames() const override {
        return {QAccessibleActionInterface::increaseAction(), QAccessibleActionInterface::decreaseAction()};
    }
    void doAction(const QString& name) override {
        if (name == QAccessibleActionInterface::increaseAction()) strip_->model().incrementInspector();
        else if (name == QAccessibleActionInterface::decreaseAction()) strip_->model().decrementInspector();
        // Other adjustments do nothing.
    }

    // Truncated as in valueText(), so the number and the spoken text agree.
    QVariant currentValue() const override {
        return static_cast<int>(std::trunc(strip_->model().columns().clampedInspectorWidth()));
    }
    // Assistive technology adjusts by steps only (the actions above); a value set directly is ignored.
    void setCurrentValue(const QVariant&) override {}
    QVariant maximumValue() const override { return static_cast<int>(ColumnLayout::maxInspector); }
    QVariant minimumValue() const override { return static_cast<int>(ColumnLayout::minInspector); }
    QVariant minimumStepSize() const override { return static_cast<int>(ColumnLayout::accessibilityStep); }

private:
    InspectorWidthStrip* strip_;
};

// Qt asks the factory by class name, and nullptr lets it go on to other factories. The string must
// match the class's full name with its namespace: after a rename the strip would fall back to a
// plain widget's interface. Qt's accessibility cache owns the returned object.
QAccessibleInterface* stripFactory(const QString& className, QObject* object) {
    if (className == QLatin1String("vantle::app::InspectorWidthStrip")) {
        if (auto* strip = qobject_cast<InspectorWidthStrip*>(object)) return new StripAccessible(strip);
    }
    return nullptr;
}

}  // namespace

InspectorWidthStrip::InspectorWidthStrip(LibraryWindowModel& model, QWidget* parent) : QWidget(parent), model_(model) {
    // The static's initializer runs once per process, so further strips do not install the factory
    // again.
    static const bool installed = [] {
        QAccessible::installFactory(stripFactory);
        return true;
    }();
    (void)installed;
    setObjectName(QStringLiteral("inspectorWidthStrip"));
    setFocusPolicy(Qt::TabFocus);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    setAccessibleName(QStringLiteral("Game details width"));
    // Set before connecting, so a first signal that leaves the whole-point width unchanged
    // announces nothing.
    shownValue_ = valueText();
    connect(&model_, &LibraryWindowModel::columnsChanged, this, &InspectorWidthStrip::widthChanged);
}

// Cuts the fraction off instead of rounding: 299.9 gives "299 points".
QString InspectorWidthStrip::valueText() const {
    return QString::number(static_cast<long long>(std::trunc(model_.columns().clampedInspectorWidth()))) +
           QStringLiteral(" points");
}

void InspectorWidthStrip::follow(QWidget* inspectorColumn) {
    if (!inspectorColumn || !parentWidget()) return;
    const bool shown = inspectorColumn->isVisible();
    if (shown) {
        // The column may sit deeper in the widget tree, so its corner is mapped; mapTo() needs the
        // strip's parent to be an ancestor of the column.
        const QPoint at = inspectorColumn->mapTo(parentWidget(), QPoint(0, 0));
        // Half the strip lies on each side of the column's left edge: a column at x = 900 puts it
        // from 896 to 904.
        setGeometry(at.x() - stripWidth / 2, at.y(), stripWidth, inspectorColumn->height());
        raise();
    }
    // Equal values mean the strip's state is wrong (hidden while it should show, or the reverse),
    // so setVisible() runs just when something changes.
    if (isHidden() == shown) setVisible(shown);
}

void InspectorWidthStrip::widthChanged() {
    const QString now = valueText();
    // Changes within one point are dropped: going from 312.2 to 312.8 announces nothing.
    if (now == shownValue_) return;
    shownValue_ = now;
    QAccessibleValueChangeEvent event(this, static_cast<int>(std::trunc(model_.columns().clampedInspectorWidth())));
    QAccessible::updateAccessibility(&event);
}

void InspectorWidthStrip::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
    case Qt::Key_Left:
    case Qt::Key_Up: model_.incrementInspector(); break;
    case Qt::Key_Right:
    case Qt::Key_Down: model_.decrementInspector(); break;
    // The early return skips accept(), so a key not handled here can travel on to the parent.
    default: QWidget::keyPressEvent(event); return;
    }
    event->accept();
}

void InspectorWidthStrip::paintEvent(QPaintEvent*) {
    // Without the focus nothing is drawn, and as the strip has no system background the divider
    // beneath shows through.
    if (!hasFocus()) return;
    QPainter painter(this);
    // The ring around the strip itself (it has no room beyond its own rectangle).
    FocusRing::paint(painter, QRectF(rect()).adjusted(0, 4, 0, -4), palette(), 0, 4);
}

void InspectorWidthStrip::focusInEvent(QFocusEvent* event) {
    QWidget::focusInEvent(event);
    update();
}

void InspectorWidthStrip::focusOutEvent(QFocusEvent* event) {
    QWidget::focusOutEvent(event);
    update();
}

}  // namespace vantle::app
