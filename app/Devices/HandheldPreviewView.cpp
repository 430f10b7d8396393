/*
 * Shows the painted handheld as a widget and makes its controls clickable, focusable and readable
 * by assistive tools. A change of profile or stencil mode rebuilds the layout and creates one
 * child button per control piece; a change of scale just moves those buttons. The view paints the
 * pieces and the rings, while the buttons supply hit testing, focus and accessible state by asking
 * the view for its selected and lit controls. A click is reported through onSelect, and the
 * picture follows once setSelected is called. A separate render call draws the same picture into
 * an image.
 */
#include "Devices/HandheldPreviewView.hpp"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QEvent>
#include <QPainter>
#include <QRegion>
#include <cmath>

#include "Design/SettingsKit.hpp"
#include "VantleNativeStream/Keymap.hpp"
#include "VantlePlayer/PaintedAccessibility.hpp"

namespace vantle::app {

namespace {

// The length is passed along because a string_view need not end in a null character.
QString qstring(std::string_view text) { return QString::fromUtf8(text.data(), int(text.size())); }

// Gives a control button its state as the accessible value and the selected state.
class PreviewControlAccessible final : public QAccessibleWidget {
public:
    explicit PreviewControlAccessible(PreviewControlButton* button)
        : QAccessibleWidget(button, QAccessible::Button), button_(button) {}

    QString text(QAccessible::Text t) const override {
        switch (t) {
        case QAccessible::Name: return qstring(bindingTitle(button_->control()));
        case QAccessible::Value: return button_->stateDescription();
        // The answer the preview draws for the selected control (its PC key) is spoken before
        // the hint: the desktop's bridge carries no value text.
        case QAccessible::Description: return spokenDescription(button_->answer(), previewControlHint(button_->control()));
        default: return QAccessibleWidget::text(t);
        }
    }
    QStringList actionNames() const override {
        return QStringList{QAccessibleActionInterface::pressAction()} + QAccessibleWidget::actionNames();
    }
    // A press from an assistive tool goes through click(), so it takes the same clicked path to
    // onSelect as the mouse.
    void doAction(const QString& name) override {
        if (name == QAccessibleActionInterface::pressAction()) {
            if (button_->isEnabled()) button_->click();
            return;
        }
        QAccessibleWidget::doAction(name);
    }
    QAccessible::State state() const override {
        QAccessible::State s = QAccessibleWidget::state();
        s.selectable = true;
        s.selected = button_->isSelectedControl();
        // Pressed mirrors the handheld's lit controls, replacing the base class's idea of a button
        // held down by the mouse.
        s.pressed = button_->isPressedControl();
        return s;
    }

private:
    PreviewControlButton* button_;
};

QAccessibleInterface* previewAccessibleFactory(const QString& className, QObject* object) {
    // The text must match the class's full meta-object name; renaming the class or its namespace
    // without changing it would silently bring back the default interface. Returning null lets Qt
    // try its other factories.
    if (className == QLatin1String("vantle::app::PreviewControlButton")) {
        if (auto* button = qobject_cast<PreviewControlButton*>(object)) return new PreviewControlAccessible(button);
    }
    return nullptr;
}

void installAccessibleFactory() {
    // Each button constructor calls this, and the function-local static makes the installation
    // happen once.
    static const bool installed = [] {
        QAccessible::installFactory(previewAccessibleFactory);
        return true;
    }();
    (void)installed;
}

}  // namespace

QString previewControlHint(HandheldControl control) {
    return keymapAction(control) ? QStringLiteral("Select to find its PC key binding.")
                                 : QStringLiteral("Select to identify this control.");
}

PreviewControlButton::PreviewControlButton(HandheldControl control, HandheldPreviewView* preview)
    : QAbstractButton(preview), control_(control), preview_(preview) {
    installAccessibleFactory();
    // Reached with Tab (and drawn with the 3-point ring then); a click selects without focusing.
    setFocusPolicy(Qt::TabFocus);
    setCursor(Qt::PointingHandCursor);
    setAccessibleName(qstring(bindingTitle(control)));
    setAccessibleDescription(previewControlHint(control));
    connect(this, &QAbstractButton::clicked, this, [this] {
        // The callback is looked up at click time, so it may be set or replaced after the buttons
        // exist. The click doesn't call setSelected itself.
        if (preview_->onSelect) preview_->onSelect(control_);
    });
}

bool PreviewControlButton::isSelectedControl() const { return preview_->selected() == control_; }

// Empty unless the control is selected. A selected control without a key action, or a view without
// bindings, answers just \"Selected\".
QString PreviewControlButton::answer() const {
    if (!isSelectedControl()) return {};
    const auto action = keymapAction(control_);
    if (!action || !preview_->keyBindings_) return QStringLiteral("Selected");
    return QStringLiteral("Selected, PC key ") + QString::fromStdString(Keymap::keyName(Keymap::macKeyCode(*action, *preview_->keyBindings_)));
}
bool PreviewControlButton::isPressedControl() const { return preview_->lit().count(control_) > 0; }

QString PreviewControlButton::stateDescription() const {
    QStringList words;
    if (isSelectedControl()) words << QStringLiteral("Selected");
    if (isPressedControl()) words << QStringLiteral("Pressed");
    return words.join(QStringLiteral(", "));
}

void PreviewControlButton::focusInEvent(QFocusEvent* event) {
    QAbstractButton::focusInEvent(event);
    // The focus ring is drawn by the view, outside this button's piece, so the view has to
    // repaint.
    preview_->update();
}

void PreviewControlButton::focusOutEvent(QFocusEvent* event) {
    QAbstractButton::focusOutEvent(event);
    preview_->update();
}

bool PreviewControlButton::hitButton(const QPoint& pos) const {
    const double s = preview_->scale();
    if (s <= 0) return false;
    // Turns a position in the button into layout points: with the button at (100, 40), scale 2 and
    // a position of (10, 10), the point is (55, 25). Asking the layout makes the corners around a
    // round control miss, although the button itself is a rectangle.
    const QPointF point = (QPointF(pos) + QPointF(geometry().topLeft())) / s;
    return preview_->layout().controlAt(point.x(), point.y()) == control_;
}

// The bindings may be null. The pointer is kept and read again at each paint, so the object behind
// it must outlive the view.
HandheldPreviewView::HandheldPreviewView(const Preferences* keyBindings, QWidget* parent)
    : QWidget(parent), keyBindings_(keyBindings) {
    installPaintedAccessibility();  // before anything can ask for this view's interface
    setAccessibleName(QStringLiteral("Handheld control preview"));
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    rebuild();
}

void HandheldPreviewView::setProfile(const HandheldLayoutProfile& profile) {
    // An unchanged profile returns early, which spares the buttons and the keyboard focus one of
    // them may hold; a rebuild replaces them.
    if (profile == profile_) return;
    profile_ = profile;
    rebuild();
}

void HandheldPreviewView::setLit(const std::set<HandheldControl>& lit) {
    if (lit == lit_) return;
    const auto before = lit_;
    // Stored before anyone is told, because the buttons read their pressed state back from the
    // view. Going from {A} to {A, B} notifies B alone.
    lit_ = lit;
    QAccessible::State pressed;
    pressed.pressed = true;
    for (auto* b : buttons_) {
        if (before.count(b->control()) != lit_.count(b->control())) tellState(b, pressed);
    }
    update();
}

void HandheldPreviewView::setSelected(std::optional<HandheldControl> selected) {
    if (selected == selected_) return;
    const auto before = selected_;
    selected_ = selected;
    QAccessible::State chosen;
    chosen.selected = true;
    for (auto* b : buttons_) {
        // Skips buttons whose selected state is the same before and after. Moving the selection
        // from X to Y notifies those two.
        if ((before == b->control()) == (selected_ == b->control())) continue;
        tellState(b, chosen);
        if (QAccessible::isActive()) {
            QAccessibleEvent told(b, QAccessible::DescriptionChanged);  // the PC key with it
            QAccessible::updateAccessibility(&told);
        }
    }
    update();
}

void HandheldPreviewView::tellState(PreviewControlButton* button, QAccessible::State changed) {
    // The bridge carries the states (selected, pressed), not the value's words.
    if (!QAccessible::isActive()) return;
    // The state passed in marks which flags changed, not their new values; a listener reads those
    // from the button's interface.
    QAccessibleStateChangeEvent event(button, changed);
    QAccessible::updateAccessibility(&event);
}

void HandheldPreviewView::setStencil(bool stencil) {
    if (stencil == stencil_) return;
    stencil_ = stencil;
    rebuild();
}

void HandheldPreviewView::setScale(double scale) {
    // Negative scales become 0, at which hitButton rejects every point. The layout is in points
    // and doesn't depend on the scale, so it isn't rebuilt.
    scale = std::max(0.0, scale);
    if (std::abs(scale - scale_) < 1e-9) return;
    scale_ = scale;
    placeButtons();
    updateGeometry();
    update();
}

// Null in stencil mode, which has no buttons, and for a control the profile lacks.
PreviewControlButton* HandheldPreviewView::button(HandheldControl control) const {
    for (auto* b : buttons_) {
        if (b->control() == control) return b;
    }
    return nullptr;
}

QSize HandheldPreviewView::sizeHint() const {
    // Rounded up so a fractional size doesn't cut the last pixel. The fixed size policy makes this
    // the widget's actual size in a Qt layout.
    return {int(std::ceil(layout_.width * scale_)), int(std::ceil(layout_.height * scale_))};
}

void HandheldPreviewView::rebuild() {
    layout_ = layoutHandheldPreview(profile_, stencil_);
    ++generation_;
    // Deleted later rather than now, since a rebuild can be set off from a button's own click
    // handler, with that button still on the call stack.
    for (auto* b : buttons_) b->deleteLater();
    buttons_.clear();
    if (!stencil_) {
        for (const auto& piece : layout_.pieces) {
            if (!piece.control) continue;
            auto* b = new PreviewControlButton(*piece.control, this);
            buttons_.push_back(b);
            // A child created after its parent is already visible stays hidden until it is shown
            // explicitly.
            b->show();
        }
    }
    placeButtons();
    updateGeometry();
    update();
}

int HandheldPreviewView::paintedCount() const {
    int count = 0;
    for (const auto& piece : layout_.pieces) count += piece.kind == HandheldPreviewPiece::Kind::secondScreen ? 1 : 0;
    return count;
}

PaintedElement HandheldPreviewView::paintedElement(int index) const {
    PaintedElement e;
    for (const auto& piece : layout_.pieces) {
        // The index counts down on second screens alone, as the first test short-circuits for
        // other pieces. An index past the last one returns a default element.
        if (piece.kind != HandheldPreviewPiece::Kind::secondScreen || index-- > 0) continue;
        e.role = QAccessible::Graphic;
        e.name = QStringLiteral("Second screen");
        e.rect = QRectF(piece.rect.x * scale_, piece.rect.y * scale_, piece.rect.width * scale_, piece.rect.height * scale_)
                     .toAlignedRect();
        e.focusable = false;
        break;
    }
    return e;
}

void HandheldPreviewView::placeButtons() {
    for (auto* b : buttons_) {
        const HandheldPreviewPiece* piece = layout_.piece(b->control());
        if (!piece) continue;
        const QRectF r(piece->rect.x * scale_, piece->rect.y * scale_, piece->rect.width * scale_,
                       piece->rect.height * scale_);
        // Rounds outwards to whole pixels, so the button covers its whole piece: a span from 10.4
        // to 30.4 becomes 10 to 31. hitButton then applies the exact shape.
        b->setGeometry(r.toAlignedRect());
    }
}

HandheldPreviewPaint HandheldPreviewView::paintState() const {
    HandheldPreviewPaint paint;
    paint.dark = isDarkScheme(this);
    paint.accent = palette().color(QPalette::Highlight);
    paint.lit = lit_;
    paint.selected = selected_;
    for (auto* b : buttons_) {
        if (b->hasFocus()) paint.focused = b->control();
    }
    if (keyBindings_) {
        // The lambda captures a copy of the pointer rather than the view.
        const Preferences* bindings = keyBindings_;
        paint.keyName = [bindings](HandheldControl control) -> std::optional<QString> {
            auto action = keymapAction(control);
            if (!action) return std::nullopt;
            return QString::fromStdString(Keymap::keyName(Keymap::macKeyCode(*action, *bindings)));
        };
    }
    paint.plate = handheldPlateColour(paint.dark);
    return paint;
}

void HandheldPreviewView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    // Makes one painter unit one layout point, as paintHandheldPreview expects.
    painter.scale(scale_, scale_);
    paintHandheldPreview(painter, layout_, paintState());
}

void HandheldPreviewView::changeEvent(QEvent* event) {
    // The accent comes from the palette at paint time, so a repaint is enough to pick up the new
    // colours.
    if (event->type() == QEvent::PaletteChange) update();
    QWidget::changeEvent(event);
}

QImage HandheldPreviewView::render(const HandheldLayoutProfile& profile, bool stencil, bool dark, double pixelRatio,
                                   const std::set<HandheldControl>& lit, std::optional<HandheldControl> selected,
                                   const Preferences* keyBindings) {
    const HandheldPreviewLayout layout = layoutHandheldPreview(profile, stencil);
    // A stencil has no highlights, so lit, selected and the bindings play no part in it.
    if (stencil) return renderHandheldStencil(layout, handheldPlateColour(dark), pixelRatio);
    QImage image(int(std::ceil(layout.width * pixelRatio)), int(std::ceil(layout.height * pixelRatio)),
                 QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.scale(pixelRatio, pixelRatio);
    // No focused control is set, so the image has no focus ring, and the accent stays at the
    // struct's default instead of following a palette.
    HandheldPreviewPaint paint;
    paint.dark = dark;
    paint.lit = lit;
    paint.selected = selected;
    if (keyBindings) {
        paint.keyName = [keyBindings](HandheldControl control) -> std::optional<QString> {
            auto action = keymapAction(control);
            if (!action) return std::nullopt;
            return QString::fromStdString(Keymap::keyName(Keymap::macKeyCode(*action, *keyBindings)));
        };
    }
    paintHandheldPreview(painter, layout, paint);
    return image;
}

}  // namespace vantle::app
