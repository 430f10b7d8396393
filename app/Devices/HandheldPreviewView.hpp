#pragma once

#include <QAbstractButton>
#include <QWidget>
#include <functional>
#include <optional>
#include <set>
#include <vector>

#include "Devices/HandheldPreviewLayout.hpp"
#include "Devices/HandheldPreviewPainter.hpp"
#include "VantlePlayer/PaintedAccessibility.hpp"
#include "VantleSupport/Preferences.hpp"

namespace vantle::app {

class HandheldPreviewView;

// One selectable control of the preview: an invisible button over the control's drawing (the
// preview paints everything), shaped like it, focusable, named for assistive technologies by the
// control's title, with its state ("Selected", "Pressed") as the accessible value.
class PreviewControlButton final : public QAbstractButton {
    Q_OBJECT
public:
    PreviewControlButton(HandheldControl control, HandheldPreviewView* preview);
    HandheldControl control() const { return control_; }
    bool isSelectedControl() const;
    bool isPressedControl() const;
    // "Selected" and "Pressed", those that hold, joined by ", ".
    QString stateDescription() const;
    // What the preview answers for the selected control: "Selected, PC key K" (or "Selected" for
    // a control no key plays); nothing while another is selected.
    QString answer() const;

protected:
    void paintEvent(QPaintEvent*) override {}
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    bool hitButton(const QPoint& pos) const override;

private:
    HandheldControl control_;
    HandheldPreviewView* preview_;
};

// The drawn handheld of a layout profile: the painted device with its lit and selected controls,
// or the stencil. A click on a control calls `onSelect` with it; the view itself changes nothing
// (the new selection comes back through setSelected). Drawn at `scale` times its natural size.
// For assistive technology the clamshell's decorative second screen is an element of its own
// ("Second screen"), before the controls' buttons.
class HandheldPreviewView final : public QWidget, public PaintedElements {
    Q_OBJECT
public:
    // `keyBindings` (the standard user defaults) names each control's PC key on the screen face;
    // none leaves the key line out.
    explicit HandheldPreviewView(const Preferences* keyBindings = nullptr, QWidget* parent = nullptr);

    void setProfile(const HandheldLayoutProfile& profile);
    void setLit(const std::set<HandheldControl>& lit);
    void setSelected(std::optional<HandheldControl> selected);
    void setStencil(bool stencil);
    void setScale(double scale);

    const HandheldLayoutProfile& profile() const { return profile_; }
    const HandheldPreviewLayout& layout() const { return layout_; }
    const std::set<HandheldControl>& lit() const { return lit_; }
    std::optional<HandheldControl> selected() const { return selected_; }
    double scale() const { return scale_; }
    // The button of a control; none when the drawing has no such control or in stencil mode.
    PreviewControlButton* button(HandheldControl control) const;

    std::function<void(HandheldControl)> onSelect;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

    quint64 paintedGeneration() const override { return generation_; }
    int paintedCount() const override;
    PaintedElement paintedElement(int index) const override;
    void paintedAction(int, const QString&) override {}
    QAccessible::Role paintedViewRole() const override { return QAccessible::Grouping; }
    bool paintedKeepsChildWidgets() const override { return true; }

    // The painted preview at its natural size in a transparent image of `pixelRatio` pixels per
    // point, in the light or dark scheme.
    static QImage render(const HandheldLayoutProfile& profile, bool stencil, bool dark, double pixelRatio = 1,
                         const std::set<HandheldControl>& lit = {}, std::optional<HandheldControl> selected = {},
                         const Preferences* keyBindings = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    friend class PreviewControlButton;
    void rebuild();
    static void tellState(PreviewControlButton* button, QAccessible::State changed);
    void placeButtons();
    HandheldPreviewPaint paintState() const;

    const Preferences* keyBindings_;
    HandheldLayoutProfile profile_;
    HandheldPreviewLayout layout_;
    std::set<HandheldControl> lit_;
    std::optional<HandheldControl> selected_;
    bool stencil_ = false;
    double scale_ = 1;
    std::vector<PreviewControlButton*> buttons_;
    quint64 generation_ = 0;
};

// The hint a control's button gives assistive technologies.
QString previewControlHint(HandheldControl control);

}  // namespace vantle::app
