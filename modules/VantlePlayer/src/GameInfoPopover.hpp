#pragma once

#include <QAbstractButton>
#include <QWidget>

#include "VantleNativeStream/PlayerSessionModel.hpp"
#include "VantlePlayer/PaintedAccessibility.hpp"

namespace vantle {

// One switch row of the popover: symbol, title and a checkmark while on; the whole row takes the
// click, and Space or Return toggles it from the keyboard. Assistive technology reads it as a
// button labelled with its title whose value is "On" or "Off".
class SettingRowButton final : public QAbstractButton {
    Q_OBJECT
public:
    SettingRowButton(const QString& title, const QString& symbol, QWidget* parent);
    void setOn(bool on);
    bool on() const { return on_; }

protected:
    void paintEvent(QPaintEvent*) override;
    void keyPressEvent(QKeyEvent*) override;

private:
    QString symbol_;
    bool on_ = false;
};

// The game-information popover of the strip: system, engine, core, handheld and picture scale, and
// the integer-scaling and LCD switches. It follows the model while open; a click outside closes it.
// Each painted information row is one accessible element labelled "<title>: <value>" (the value
// as the model has it, before the "—" shown for an empty one); the switches follow them.
class GameInfoPopover final : public QWidget, public PaintedElements {
    Q_OBJECT
public:
    GameInfoPopover(PlayerSessionModel& model, QWidget* parent);
    ~GameInfoPopover() override;
    // Below the button when the screen has room there, else above it. On Wayland, where no window
    // knows where it is on the screen, a popup of the button's window placed by the compositor
    // (see placePopoverAtButton).
    void showNear(QWidget* button);
    SettingRowButton* integerRow() const { return integer_; }
    // The tooltip of the point: the whole value of an information row whose value is cut short
    // there; empty elsewhere.
    QString toolTipAt(const QPoint& at) const;

    quint64 paintedGeneration() const override { return 1; }
    int paintedCount() const override;
    PaintedElement paintedElement(int index) const override;
    void paintedAction(int, const QString&) override {}
    QAccessible::Role paintedViewRole() const override { return QAccessible::Dialog; }
    QString paintedViewName() const override { return QStringLiteral("Game and display"); }
    bool paintedKeepsChildWidgets() const override { return true; }

signals:
    void closed();

protected:
    bool event(QEvent* e) override;
    void paintEvent(QPaintEvent*) override;
    void hideEvent(QHideEvent*) override;

private:
    void refresh();

    PlayerSessionModel& model_;
    int observer_ = 0;
    SettingRowButton* integer_;
    SettingRowButton* lcd_;
    bool announcedClose_ = false;
};

}  // namespace vantle
