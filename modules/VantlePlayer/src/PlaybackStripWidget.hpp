#pragma once

#include <QAbstractButton>
#include <QPointer>
#include <QWidget>
#include <functional>

#include "VantleNativeStream/PlaybackStripMetrics.hpp"
#include "VantleNativeStream/PlayerSessionModel.hpp"

#include <QMenu>

namespace vantle {

class GameInfoPopover;
class VolumePopover;

// One square button of the strip: a symbol on a rounded well that lights on hover, fills with the
// accent colour while active, and shows a ring while it has the keyboard focus. Space and Return
// press it, so every menu and the popover open from the keyboard too.
class StripButton final : public QAbstractButton {
    Q_OBJECT
public:
    explicit StripButton(QWidget* parent);
    // `state` is what assistive technology hears after the title ("On", "80 %"); empty for none.
    void configure(const QString& title, const QString& symbol, bool enabled, bool active, const QString& state);
    void setMetrics(const PlaybackStripMetrics& metrics);
    void setLit(bool lit);  // the well shows as hovered (the info button while a menu is open)
    QString symbol() const { return symbol_; }
    bool active() const { return active_; }
    // Whether the last press came from the keyboard (Space, Return or Enter), not the pointer.
    bool pressedByKey() const { return pressedByKey_; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;
    void enterEvent(QEnterEvent*) override;
    void leaveEvent(QEvent*) override;
    void keyPressEvent(QKeyEvent*) override;
    void mousePressEvent(QMouseEvent*) override;

private:
    QString symbol_;
    bool pressedByKey_ = false;
    bool active_ = false;
    bool hovered_ = false;
    bool lit_ = false;
    PlaybackStripMetrics metrics_ = PlaybackStripMetrics::regular();
};

// The floating control strip: pause or resume, save and load slot menus, fast-forward, the volume
// popover, a screenshot and the game-information popover, on a translucent plate. Everything it
// shows is read from the model; every control is one call on it. Menus and popovers are built
// afresh at each press; a slot menu opened from the keyboard opens with its first item current.
class PlaybackStripWidget final : public QWidget {
    Q_OBJECT
public:
    PlaybackStripWidget(PlayerSessionModel& model, QWidget* parent);
    ~PlaybackStripWidget() override;

    // Picks the widest size set that fits `offeredWidth` and takes its ideal size.
    void fitTo(double offeredWidth, bool prefersCompact);
    const PlaybackStripMetrics& metrics() const { return metrics_; }
    void refresh();

    bool popoverOpen() const { return openPopups_ > 0; }
    std::function<void()> onPopoverChanged;

    StripButton* pauseButton() const { return pause_; }
    StripButton* fastForwardButton() const { return fastForward_; }
    // Closes the open menu or popover, if any.
    void closePopups();

protected:
    void paintEvent(QPaintEvent*) override;
    void enterEvent(QEnterEvent*) override;
    void leaveEvent(QEvent*) override;
    void hideEvent(QHideEvent*) override;

private:
    void layoutButtons();
    void popUp(QMenu* menu, StripButton* button);
    void openSaveMenu();
    void openLoadMenu();
    void toggleVolume();
    void toggleInfo();
    void popupOpened();
    void popupClosed();

    PlayerSessionModel& model_;
    int observer_ = 0;
    PlaybackStripMetrics metrics_ = PlaybackStripMetrics::regular();
    StripButton* pause_;
    StripButton* save_;
    StripButton* load_;
    StripButton* fastForward_;
    StripButton* volume_;
    StripButton* screenshot_;
    StripButton* info_;
    QPointer<QMenu> menu_;
    QPointer<GameInfoPopover> popover_;
    QPointer<VolumePopover> volumePopover_;
    int openPopups_ = 0;
};

}  // namespace vantle
