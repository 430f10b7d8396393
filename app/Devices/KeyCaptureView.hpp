#pragma once

#include <QWidget>
#include <cstdint>
#include <functional>
#include <optional>

namespace vantle::app {

// The field a key-binding row shows while it records: a small highlighted "Press a key…" that
// takes the keyboard focus and reports the next key press, as the Mac key code that key bindings
// store. Escape cancels; a modifier alone and a key without a Mac counterpart record nothing; a key
// pressed with modifiers records its own code. While it has the focus it takes every key, Tab
// included, and no shortcut of the window fires. Assistive technology reads it as a text field
// labelled "Record <control> key binding" whose value is "Press a key".
class KeyCaptureView final : public QWidget {
public:
    explicit KeyCaptureView(const QString& controlName, QWidget* parent = nullptr);

    void setControlName(const QString& controlName);
    std::function<void(std::uint16_t)> onCapture;
    std::function<void()> onCancel;

    // The code a key press records: none for a modifier alone and for a key without a Mac code.
    static std::optional<std::uint16_t> recordedCode(std::uint32_t nativeScanCode, int qtKey);

    QSize sizeHint() const override { return {110, 22}; }

protected:
    bool event(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
};

}  // namespace vantle::app
