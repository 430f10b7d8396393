#pragma once

#include <QPushButton>
#include <QSlider>
#include <QWidget>

#include "VantleNativeStream/PlayerSessionModel.hpp"
#include "VantlePlayer/PaintedAccessibility.hpp"

class QLabel;

namespace vantle {

// The strip's volume popover: a slider from 0 to 100 and Mute (or Unmute) under it, over the
// volume button. It opens with the keyboard on the slider: the arrows move it by 5, Page Up and
// Page Down by 20, Home and End to its ends, and every move sets the model's volume at once.
// Assistive technology reads a dialog named "Volume" holding the slider "Volume" whose value is
// the level in percent. The slider starts at 0 while muted; Mute follows the model (the slider
// taken to 0 mutes, and it reads Unmute then) and closes the popover once pressed; Escape or a
// click outside closes it.
class VolumePopover final : public QWidget, public PaintedElements {
    Q_OBJECT
public:
    VolumePopover(PlayerSessionModel& model, QWidget* parent);
    ~VolumePopover() override;
    // Stands over `button`'s middle, inside `button`'s window, 6 pixels above it. On Wayland a popup
    // of the button's window placed by the compositor (see placePopoverAtButton).
    void showOver(QWidget* button);
    QSlider* slider() const { return slider_; }
    QPushButton* muteButton() const { return mute_; }

    quint64 paintedGeneration() const override { return 1; }
    int paintedCount() const override { return 0; }
    PaintedElement paintedElement(int) const override { return {}; }
    void paintedAction(int, const QString&) override {}
    QAccessible::Role paintedViewRole() const override { return QAccessible::Dialog; }
    QString paintedViewName() const override { return QStringLiteral("Volume"); }
    bool paintedKeepsChildWidgets() const override { return true; }

signals:
    void closed();

protected:
    void paintEvent(QPaintEvent*) override;
    void hideEvent(QHideEvent*) override;

private:
    PlayerSessionModel& model_;
    QSlider* slider_;
    QPushButton* mute_;
    QLabel* note_ = nullptr;
    int observer_ = 0;
    bool announcedClose_ = false;
};

}  // namespace vantle
