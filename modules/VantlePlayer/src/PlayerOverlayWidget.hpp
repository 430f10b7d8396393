#pragma once

#include <QRectF>
#include <array>
#include <functional>
#include <optional>
#include <QWidget>
#include <vector>

#include "VantleNativeStream/PlayerSessionModel.hpp"
#include "VantleNativeStream/SheetMetrics.hpp"
#include "VantlePlayer/PaintedAccessibility.hpp"

namespace vantle {

class NativePlayerWindow;
class PlaybackStripWidget;

// What floats over the game picture: at the bottom the toast and the playback strip; above them,
// centred, the pause sheet (paused, ending) or the end panel (handed, ended). The cards are painted
// by this one view from the model; clicks on their rows and buttons call the model's operations.
// Keys its children leave unhandled go back to the window (the game's keys and menu moves).
// Assistive technology reads the painted parts as elements of their own: the card's title, the
// sheet's rows (label, hint, selected, dimmed when unavailable), the reset page's texts and its
// Cancel and Reset buttons (selected when armed), "Wrapping up…", the end panel's texts and its
// "Resume here" button, and the toast; the strip follows as the real buttons it holds.
class PlayerOverlayWidget final : public QWidget, public PaintedElements {
    Q_OBJECT
public:
    PlayerOverlayWidget(PlayerSessionModel& model, NativePlayerWindow* window, QWidget* parent);
    ~PlayerOverlayWidget() override;

    PlaybackStripWidget* strip() const { return strip_; }
    // The stage: the area above the bottom chrome, where the cards are centred.
    QRectF stage() const;
    SheetMetrics metrics() const;
    // The card of the shown panel (empty while playing).
    QRectF cardRect() const { return card_; }
    // Where a clickable part of the shown card was last painted (empty when it is not shown):
    // the sheet's rows, the reset page's buttons, the end panel's button.
    QRectF rowRect(PlayerSessionModel::SheetAction row) const;
    QRectF confirmResetRect() const { return confirmRect_; }
    QRectF resumeHereRect() const { return resumeHereRect_; }
    // Where the ending line and its busy ring were last painted (empty outside the ending).
    QRectF endingLineRect() const { return endingRect_; }
    // How far the shown card's content is scrolled (0: its top; a card that fits never scrolls).
    double cardScroll() const { return scroll_; }
    // The pause sheet's row under the pointer, drawn highlighted (an enabled row only).
    std::optional<PlayerSessionModel::SheetAction> hoveredRow() const { return hoveredRow_; }

    quint64 paintedGeneration() const override;
    int paintedCount() const override;
    PaintedElement paintedElement(int index) const override;
    void paintedAction(int index, const QString& action) override;
    QAccessible::Role paintedViewRole() const override { return QAccessible::Pane; }
    bool paintedKeepsChildWidgets() const override { return true; }

protected:
    void paintEvent(QPaintEvent*) override;
    void resizeEvent(QResizeEvent*) override;
    void mouseMoveEvent(QMouseEvent*) override;
    void leaveEvent(QEvent*) override;
    void mousePressEvent(QMouseEvent*) override;
    void wheelEvent(QWheelEvent*) override;
    void keyPressEvent(QKeyEvent*) override;
    void keyReleaseEvent(QKeyEvent*) override;

private:
    struct Hit {
        QRectF rect;
        std::function<void()> action;
    };
    void relayout();
    // The elements assistive technology reads now, with what pressing each one does.
    struct Spoken {
        PaintedElement element;
        std::function<void()> press;
    };
    std::vector<Spoken> spoken() const;
    double chromeHeight() const;
    // Whether the keyboard is on the sheet (not on the strip): only then the sheet shows its selected row.
    bool sheetHasKeyboard() const;
    QMetaObject::Connection stripFocus_;
    void paintToast(QPainter& p);
    // Places the card `w` wide and as tall as `natural` allows in the middle of the stage, paints its
    // shadow and material, and saves the painter clipped to it (the caller restores).
    void openCard(QPainter& p, const SheetMetrics& m, double w, double natural, bool tiny);
    void paintPauseSheet(QPainter& p, const SheetMetrics& m);
    void paintEndPanel(QPainter& p, const SheetMetrics& m);
    double paintHeader(QPainter& p, const SheetMetrics& m, double x, double y, double width, bool draw);

    PlayerSessionModel& model_;
    NativePlayerWindow* window_;
    PlaybackStripWidget* strip_;
    int observer_ = 0;
    QRectF card_;
    std::vector<Hit> hits_;
    double scroll_ = 0;
    double scrollRange_ = 0;  // how far the shown card can scroll
    // The selection and card height the sheet last scrolled for: a wheel scroll holds until the
    // selection moves or the height changes (or the sheet is shown anew).
    std::optional<PlayerSessionModel::SheetAction> scrolledSelection_;
    PlayerSessionModel::SheetAction seenSelection_ = PlayerSessionModel::SheetAction::resume;
    double scrolledMaxHeight_ = -1;
    bool endPanelShown_ = false;
    std::optional<PlayerSessionModel::SheetAction> hoveredRow_;
    std::vector<std::pair<QRectF, PlayerSessionModel::SheetAction>> hoverRects_;
    std::array<QRectF, 4> rowRects_{};
    QRectF cancelRect_, confirmRect_, resumeHereRect_, toastRect_, endingRect_;
    mutable int spokenShape_ = -1;
    mutable quint64 spokenGeneration_ = 0;
    std::optional<PlayerSessionModel::SheetAction> announcedSelection_;
    std::uint64_t announcedToast_ = 0;  // the toast count last said
};

}  // namespace vantle
