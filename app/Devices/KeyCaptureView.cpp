#include "Devices/KeyCaptureView.hpp"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QTimer>

#include "VantleNativeStream/LinuxKeyCodes.hpp"
#include "VantlePlayer/PaintedAccessibility.hpp"

namespace vantle::app {

namespace {

constexpr std::uint16_t escapeCode = 53;

bool isModifierKey(int qtKey) {
    switch (qtKey) {
    case Qt::Key_Shift:
    case Qt::Key_Control:
    case Qt::Key_Meta:
    case Qt::Key_Alt:
    case Qt::Key_AltGr:
    case Qt::Key_CapsLock:
    case Qt::Key_Super_L:
    case Qt::Key_Super_R:
    case Qt::Key_Hyper_L:
    case Qt::Key_Hyper_R: return true;
    default: return false;
    }
}

// A text field for assistive technology, whose value is the prompt it shows (spoken before the
// hint: the desktop's bridge carries no value text).
class KeyCaptureAccessible final : public QAccessibleWidget {
public:
    explicit KeyCaptureAccessible(QWidget* view) : QAccessibleWidget(view, QAccessible::EditableText) {}
    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Value) return QStringLiteral("Press a key");
        if (t == QAccessible::Description) return spokenDescription(text(QAccessible::Value), QAccessibleWidget::text(t));
        return QAccessibleWidget::text(t);
    }
    QAccessible::State state() const override {
        QAccessible::State s = QAccessibleWidget::state();
        s.editable = true;
        return s;
    }
};

QAccessibleInterface* keyCaptureFactory(const QString&, QObject* object) {
    if (auto* view = dynamic_cast<KeyCaptureView*>(object)) return new KeyCaptureAccessible(view);
    return nullptr;
}

}  // namespace

KeyCaptureView::KeyCaptureView(const QString& controlName, QWidget* parent) : QWidget(parent) {
    static const bool installed = [] {
        QAccessible::installFactory(keyCaptureFactory);
        return true;
    }();
    (void)installed;
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_InputMethodEnabled, false);
    setAccessibleDescription(
        QStringLiteral("Press a new key to assign it. Press Escape to cancel and keep the current binding."));
    setControlName(controlName);
}

void KeyCaptureView::setControlName(const QString& controlName) {
    setAccessibleName(QStringLiteral("Record ") + controlName + QStringLiteral(" key binding"));
}

std::optional<std::uint16_t> KeyCaptureView::recordedCode(std::uint32_t nativeScanCode, int qtKey) {
    if (isModifierKey(qtKey)) return std::nullopt;
    const auto code = LinuxKeyCodes::macKeyCode(nativeScanCode, qtKey);
    // Mac codes 54 to 63 are the modifier keys themselves (Command, Shift, Caps Lock, Option,
    // Control, Fn): on their own they record nothing.
    if (!code || (*code >= 54 && *code <= 63)) return std::nullopt;
    return code;
}

bool KeyCaptureView::event(QEvent* event) {
    switch (event->type()) {
    case QEvent::ShortcutOverride:
        // Every key is ours while recording: no shortcut of the window ("/", Ctrl+R, Ctrl+F) fires.
        event->accept();
        return true;
    case QEvent::KeyPress:
        // Tab and Backtab would move the focus before keyPressEvent sees them.
        keyPressEvent(static_cast<QKeyEvent*>(event));
        return true;
    default: return QWidget::event(event);
    }
}

void KeyCaptureView::keyPressEvent(QKeyEvent* event) {
    event->accept();
    const auto code = recordedCode(event->nativeScanCode(), event->key());
    if (!code) return;
    if (*code == escapeCode) {
        if (onCancel) onCancel();
        return;
    }
    if (onCapture) onCapture(*code);
}

void KeyCaptureView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Takes the focus once it is on screen; a view already gone or out of its window asks nothing.
    QPointer<KeyCaptureView> self(this);
    QTimer::singleShot(0, this, [self] {
        if (self && self->window() && self->isVisible()) self->setFocus(Qt::OtherFocusReason);
    });
}

void KeyCaptureView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QColor fill = palette().color(QPalette::Highlight);
    fill.setAlphaF(0.15);
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()), 6, 6);
    painter.fillPath(path, fill);
    const bool narrow = width() < 50;
    QFont f = font();
    f.setPixelSize(narrow ? 11 : 12);
    painter.setFont(f);
    painter.setPen(palette().color(QPalette::WindowText));
    painter.drawText(rect(), Qt::AlignCenter, narrow ? QStringLiteral("…") : QStringLiteral("Press a key…"));
}

}  // namespace vantle::app
