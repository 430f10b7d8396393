#include "Library/SlashKeyFilter.hpp"

#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextEdit>
#include <QWidget>

namespace vantle::app {

namespace {

// Whether the focus widget claims the key for itself before any shortcut of its window, as a
// field recording a key binding does: it is asked the way Qt asks before a shortcut fires.
bool wantsKeyItself(QWidget* focus, const QKeyEvent& key) {
    QKeyEvent probe(QEvent::ShortcutOverride, key.key(), key.modifiers(), key.nativeScanCode(),
                    key.nativeVirtualKey(), key.nativeModifiers(), key.text(), key.isAutoRepeat(),
                    static_cast<quint16>(key.count()));
    probe.ignore();
    QCoreApplication::sendEvent(focus, &probe);
    return probe.isAccepted();
}

}  // namespace

SlashKeyFilter::SlashKeyFilter(QWidget* window, std::function<void()> onSlash, QObject* parent)
    : QObject(parent), window_(window), onSlash_(std::move(onSlash)) {}

bool SlashKeyFilter::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() != QEvent::KeyPress || !window_) return false;
    auto* key = static_cast<QKeyEvent*>(event);
    auto* target = qobject_cast<QWidget*>(watched);
    QWidget* focus = QApplication::focusWidget();
    // Only the event's first delivery (to the focus widget, or the window without one), and only in
    // the library window: a sheet or another window keeps its keys.
    if (!target || target->window() != window_) return false;
    if (target != (focus ? focus : window_.data())) return false;
    if (key->text() != QStringLiteral("/") || key->modifiers() != Qt::NoModifier) return false;
    if (focus && (qobject_cast<QLineEdit*>(focus) || qobject_cast<QTextEdit*>(focus) || qobject_cast<QPlainTextEdit*>(focus) ||
                  focus->property("keyCaptureField").toBool() || wantsKeyItself(focus, *key))) {
        return false;
    }
    if (onSlash_) onSlash_();
    return true;
}

}  // namespace vantle::app
