/*
 * Builds the row of painted buttons over the game and the popups they open. Session changes arrive
 * through the model's observer, which runs refresh() to configure the buttons again; presses go
 * the other way, as calls on the model or as a menu or popover. Opening a popup raises
 * openPopups_, and its closing signal lowers it; both steps end in onPopoverChanged, so the owner
 * can lay itself out again. One PlaybackStripMetrics, picked in fitTo(), sizes buttons, plate and
 * dividers alike, so what is laid out and what is painted agree.
 */
#include "PlaybackStripWidget.hpp"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMenu>
#include <QPainter>
#include <QScreen>
#include <algorithm>
#include <cmath>

#include "GameInfoPopover.hpp"
#include "PlayerStyle.hpp"
#include "PlayerSymbols.hpp"
#include "VantleNativeStream/PlayerPresentation.hpp"
#include "VantlePlayer/KeyboardMenus.hpp"
#include "VolumePopover.hpp"

#include <algorithm>
#include <vector>

namespace vantle {

namespace P = PlayerPresentation;

// --- StripButton

StripButton::StripButton(QWidget* parent) : QAbstractButton(parent) {
    // Tab can bring the keyboard here but a pointer press cannot: clicking a button leaves the
    // keys with whatever had them.
    setFocusPolicy(Qt::TabFocus);
    setAttribute(Qt::WA_Hover);
}

void StripButton::configure(const QString& title, const QString& symbol, bool enabled, bool active, const QString& state) {
    setToolTip(title);
    // Each is told to assistive technology as it is set: set only as it changes (the strip is
    // configured again at every change of the session, a step of the volume among them).
    if (accessibleName() != title) setAccessibleName(title);
    if (accessibleDescription() != state) setAccessibleDescription(state);
    // Only the symbol's name is kept; paintEvent makes the pixmap, because its tint depends on
    // whether the button is enabled by then.
    symbol_ = symbol;
    active_ = active;
    setEnabled(enabled);
    update();
}

void StripButton::setMetrics(const PlaybackStripMetrics& metrics) {
    // fitTo() passes the metrics on at every relayout of the overlay; unchanged ones must not
    // cause a new geometry pass and repaint each time.
    if (metrics_ == metrics) return;
    metrics_ = metrics;
    updateGeometry();
    update();
}

void StripButton::setLit(bool lit) {
    if (lit_ == lit) return;
    lit_ = lit;
    update();
}

QSize StripButton::sizeHint() const { return QSize(int(metrics_.button), int(metrics_.button)); }

void StripButton::enterEvent(QEnterEvent*) {
    // paintEvent tests isEnabled() again, so a button disabled under the pointer loses its hover
    // fill without waiting for a leave event.
    hovered_ = isEnabled();
    update();
}

void StripButton::leaveEvent(QEvent*) {
    hovered_ = false;
    update();
}

void StripButton::mousePressEvent(QMouseEvent* e) {
    // Cleared before the base class sees the press, so the click that follows finds it false and
    // popUp() opens the menu with no current item.
    pressedByKey_ = false;
    QAbstractButton::mousePressEvent(e);
}

void StripButton::keyPressEvent(QKeyEvent* e) {
    // Set before any click is sent, since popUp() reads it during the click. Space clicks only on
    // release, in the base class, so the flag has to outlast this event.
    if (e->key() == Qt::Key_Space || e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) pressedByKey_ = true;
    switch (e->key()) {
    case Qt::Key_Left:
    case Qt::Key_Right: {
        // The strip has the keyboard: the arrows walk its buttons, the sheet's rows stay put.
        std::vector<StripButton*> row;
        if (QWidget* strip = parentWidget()) {
            for (auto* button : strip->findChildren<StripButton*>()) {
                if (button->isVisible() && button->isEnabled()) row.push_back(button);
            }
        }
        // Sorting by global x makes Left and Right follow what is seen, whatever order
        // findChildren() gives. Hidden and disabled buttons were left out above: without live
        // commands, Right goes from pause straight to volume.
        std::sort(row.begin(), row.end(), [](const StripButton* a, const StripButton* b) {
            return a->mapToGlobal(QPoint(0, 0)).x() < b->mapToGlobal(QPoint(0, 0)).x();
        });
        const auto here = std::find(row.begin(), row.end(), this);
        if (here != row.end()) {
            // The neighbours are reached only inside the row, so at either end the key is taken
            // and the focus stays where it is: the walk does not wrap round.
            if (e->key() == Qt::Key_Left && here != row.begin()) (*(here - 1))->setFocus(Qt::TabFocusReason);
            if (e->key() == Qt::Key_Right && here + 1 != row.end()) (*(here + 1))->setFocus(Qt::TabFocusReason);
        }
        e->accept();
        return;
    }
    case Qt::Key_Up:
    case Qt::Key_Down:
        e->accept();  // nothing above or below on the strip; the sheet is not where the keyboard is
        return;
    case Qt::Key_Escape:
        // The pause key stays the window's, wherever the keyboard focus is.
        e->ignore();
        return;
    default:
        break;
    }
    // Return and Enter click at once, on the way down; Space goes on to the base class below.
    if (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) {
        if (isEnabled()) click();
        e->accept();
        return;
    }
    QAbstractButton::keyPressEvent(e);
}

void StripButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF well = QRectF(rect()).adjusted(2, 2, -2, -2);
    const double radius = metrics_.wellRadius();
    QColor fill = PlayerStyle::white(0.001);
    // The accent wins over hover, lit and pressed, which share one shade, so an active
    // fast-forward button looks the same with the pointer on it.
    if (active_) fill = PlayerStyle::accent();
    else if ((hovered_ && isEnabled()) || lit_ || isDown()) fill = PlayerStyle::white(0.14);
    p.setPen(Qt::NoPen);
    p.setBrush(fill);
    p.drawRoundedRect(well, radius, radius);
    if (hasFocus()) {
        p.setPen(QPen(PlayerStyle::accent().lighter(130), 2));
        p.setBrush(Qt::NoBrush);
        // A 2-pixel pen straddles its path. With the path 1 pixel inside the well and the radius 1
        // smaller, the ring's outer edge falls on the well's edge.
        p.drawRoundedRect(well.adjusted(1, 1, -1, -1), radius - 1, radius - 1);
    }
    const int icon = int(metrics_.icon + 4);
    const QColor tint = isEnabled() ? QColor(Qt::white) : PlayerStyle::tertiary();
    const QPixmap glyph = PlayerSymbols::pixmap(symbol_, icon, tint, devicePixelRatioF());
    p.drawPixmap(QPointF((width() - icon) / 2.0, (height() - icon) / 2.0), glyph);
}

// --- PlaybackStripWidget

PlaybackStripWidget::PlaybackStripWidget(PlayerSessionModel& model, QWidget* parent) : QWidget(parent), model_(model) {
    setAttribute(Qt::WA_Hover);
    // The buttons are children of the strip, which deletes them; the raw pointers stay good for as
    // long as the strip lives.
    auto make = [this] { return new StripButton(this); };
    pause_ = make();
    save_ = make();
    load_ = make();
    fastForward_ = make();
    volume_ = make();
    screenshot_ = make();
    info_ = make();
    connect(pause_, &QAbstractButton::clicked, this, [this] { model_.togglePause(); });
    connect(save_, &QAbstractButton::clicked, this, [this] { openSaveMenu(); });
    connect(load_, &QAbstractButton::clicked, this, [this] { openLoadMenu(); });
    connect(fastForward_, &QAbstractButton::clicked, this, [this] { model_.toggleFastForward(); });
    connect(volume_, &QAbstractButton::clicked, this, [this] { toggleVolume(); });
    connect(screenshot_, &QAbstractButton::clicked, this, [this] { model_.screenshot(); });
    connect(info_, &QAbstractButton::clicked, this, [this] { toggleInfo(); });
    // The keyboard walks the strip left to right.
    setTabOrder(pause_, save_);
    setTabOrder(save_, load_);
    setTabOrder(load_, fastForward_);
    setTabOrder(fastForward_, volume_);
    setTabOrder(volume_, screenshot_);
    setTabOrder(screenshot_, info_);
    // Registered only once the buttons exist, because refresh() configures all of them. The
    // callback holds `this`, so the destructor must hand the id back.
    observer_ = model_.addObserver([this] { refresh(); });
    refresh();
    // Gives the strip a size and its buttons their places before the owner calls fitTo() with the
    // real width.
    fitTo(10000, false);
}

PlaybackStripWidget::~PlaybackStripWidget() {
    // Comes first, so that no change of the model can reach refresh() while the strip is being
    // taken apart.
    model_.removeObserver(observer_);
    // The popups go with the strip without telling anyone: the overlay around the strip is being
    // destroyed already when it deletes its children.
    onPopoverChanged = nullptr;
    // Disconnected before it is deleted, so its closing signal cannot run popupClosed() on a dying
    // strip. The QPointer is null when the popup has already gone. The same holds for the two
    // below.
    if (popover_) {
        popover_->disconnect(this);
        delete popover_.data();
    }
    if (volumePopover_) {
        volumePopover_->disconnect(this);
        delete volumePopover_.data();
    }
    if (menu_) {
        menu_->disconnect(this);
        delete menu_.data();
    }
}

// The count is not touched here: each popup's own closing signal runs popupClosed(), which lowers
// it.
void PlaybackStripWidget::closePopups() {
    if (popover_) popover_->close();
    if (volumePopover_) volumePopover_->close();
    if (menu_) menu_->close();
}

void PlaybackStripWidget::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    // The game window closed or hid: its popups (windows of their own) do not stay over nothing,
    // and the pointer is no longer over the strip.
    closePopups();
    model_.noteStripHover(false);
}

void PlaybackStripWidget::refresh() {
    // False disables save, load, fast-forward and screenshot together; pause, volume and info stay
    // usable.
    const bool live = model_.supportsLiveCommands();
    const auto phase = model_.phase();
    pause_->configure(QString::fromStdString(P::pauseButtonTitle(phase)), QString::fromStdString(P::pauseButtonSymbol(phase)),
                      true, false, {});
    save_->configure("Save state", "square.and.arrow.down", live, false, {});
    load_->configure("Load state", "clock.arrow.circlepath", live, false, {});
    fastForward_->configure("Fast-forward", "forward.fill", live, model_.fastForward(), model_.fastForward() ? "On" : "Off");
    // The level is heard on the button itself, as the slider that sets it would say it.
    const QString level = model_.muted() ? QStringLiteral("Muted") : QStringLiteral("%1 %").arg(std::lround(model_.volume()));
    volume_->configure(QString::fromStdString(P::volumeButtonTitle(model_)), QString::fromStdString(P::volumeButtonSymbol(model_)),
                       true, false, level);
    screenshot_->configure("Screenshot", "camera", live, false, {});
    info_->configure("Game and display", "info.circle", true, false, {});
    info_->setLit(popoverOpen());
}

// The widget is larger than its plate, with room for the shadow on all four sides: a shadow radius
// plus offset of 18 adds 36 to width and height. Whoever places the strip has to take that margin
// off again.
void PlaybackStripWidget::fitTo(double offeredWidth, bool prefersCompact) {
    const PlaybackStripMetrics chosen = PlaybackStripMetrics::choose(offeredWidth, prefersCompact);
    metrics_ = chosen;
    for (StripButton* b : {pause_, save_, load_, fastForward_, volume_, screenshot_, info_}) b->setMetrics(chosen);
    const int shadow = int(chosen.shadowRadius() + chosen.shadowOffset());
    resize(int(std::ceil(chosen.plateWidth())) + 2 * shadow, int(std::ceil(chosen.plateHeight())) + 2 * shadow);
    layoutButtons();
    update();
}

// Walks the items left to right, where a null entry is a divider's slot, 1 pixel plus an inset on
// both sides. With shadow 18, padH 8, buttons of 30 and spacing 4, pause starts at 26 and the
// first divider's slot at 60.
void PlaybackStripWidget::layoutButtons() {
    const int shadow = int(metrics_.shadowRadius() + metrics_.shadowOffset());
    double x = shadow + metrics_.padH;
    const double y = shadow + metrics_.padV;
    const double divider = 1 + 2 * metrics_.dividerInset;
    StripButton* order[] = {pause_, nullptr, save_, load_, fastForward_, nullptr, volume_, screenshot_, nullptr, info_};
    for (StripButton* b : order) {
        if (b) {
            // Only the button's position is rounded; x keeps its fraction, so rounding errors do
            // not add up along the row.
            b->setGeometry(int(std::round(x)), int(std::round(y)), int(metrics_.button), int(metrics_.button));
            x += metrics_.button + metrics_.spacing;
        } else {
            x += divider + metrics_.spacing;
        }
    }
}

void PlaybackStripWidget::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const double shadow = metrics_.shadowRadius() + metrics_.shadowOffset();
    const QRectF plate(shadow, shadow, metrics_.plateWidth(), metrics_.plateHeight());
    PlayerStyle::paintShadow(p, plate, metrics_.corner, metrics_.shadowRadius(), metrics_.shadowOffset(), 0.45);
    // The thick material with its extra dark layer, and the inner outline.
    PlayerStyle::paintMaterial(p, plate, metrics_.corner, true, 0.86);
    // Dividers after the first, fifth and seventh items.
    p.setPen(Qt::NoPen);
    p.setBrush(PlayerStyle::white(0.22));
    const double h = metrics_.dividerHeight();
    // These three must be the buttons that stand before the null entries in layoutButtons().
    for (StripButton* before : {pause_, fastForward_, screenshot_}) {
        // QRect::right() is the last pixel inside, hence the + 1. A button at 26, 30 wide, gives
        // 55 + 1, then spacing 4 and an inset of 3 put the line at 63, in the middle of its slot.
        const double x = before->geometry().right() + 1 + metrics_.spacing + metrics_.dividerInset;
        p.drawRoundedRect(QRectF(x, plate.center().y() - h / 2, 1, h), 0.5, 0.5);
    }
}

void PlaybackStripWidget::enterEvent(QEnterEvent*) { model_.noteStripHover(true); }

void PlaybackStripWidget::leaveEvent(QEvent*) { model_.noteStripHover(false); }

void PlaybackStripWidget::popupOpened() {
    // Raised before the callback, because the overlay's relayout() reads popoverOpen() to decide
    // whether the strip stays shown.
    ++openPopups_;
    refresh();
    if (onPopoverChanged) onPopoverChanged();
}

void PlaybackStripWidget::popupClosed() {
    // Stops at zero: below it, the next popup would bring the count only back to zero and
    // popoverOpen() would deny it.
    if (openPopups_ > 0) --openPopups_;
    refresh();
    if (onPopoverChanged) onPopoverChanged();
}

void PlaybackStripWidget::popUp(QMenu* menu, StripButton* button) {
    // The old menu closes while menu_ still points to it, so its aboutToHide lowers the count
    // before popupOpened() raises it for the new one.
    if (menu_) menu_->close();
    if (volumePopover_) volumePopover_->close();
    menu_ = menu;
    connect(menu, &QMenu::aboutToHide, this, [this] { popupClosed(); });
    popupOpened();
    // The menu's last item ends 6 pixels above the button, the menu's left edge on the button's.
    const QSize size = menu->sizeHint();
    const QPoint topLeft = button->mapToGlobal(QPoint(0, -size.height() - 6));
    menu->popup(topLeft);
    // Opened from the keyboard, the first item it offers is current, ready for Return.
    if (button->pressedByKey()) highlightFirstItem(menu);
}

void PlaybackStripWidget::openSaveMenu() {
    QMenu* menu = PlayerStyle::darkMenu("Save state", this);
    const auto occupied = model_.slotOccupied();
    for (int i = 0; i < PlayerSessionModel::slotCount; ++i) {
        QAction* item = menu->addAction(QString::fromStdString(P::saveSlotTitle(i, occupied[std::size_t(i)])));
        // The slot number is captured by value, as the loop variable is gone when the item is
        // chosen. Occupied slots can be chosen here too, unlike empty ones in the load menu.
        connect(item, &QAction::triggered, this, [this, i] { model_.save(i); });
    }
    popUp(menu, save_);
}

void PlaybackStripWidget::openLoadMenu() {
    model_.refreshSlots();  // the answer shows next time; the menu uses what the model holds now
    QMenu* menu = PlayerStyle::darkMenu("Load state", this);
    const auto occupied = model_.slotOccupied();
    for (int i = 0; i < PlayerSessionModel::slotCount; ++i) {
        QAction* item = menu->addAction(QString::fromStdString(P::loadSlotTitle(i, occupied[std::size_t(i)])));
        // An empty slot stays in the list, greyed, so a slot has the same position in both menus.
        item->setEnabled(occupied[std::size_t(i)]);
        connect(item, &QAction::triggered, this, [this, i] { model_.load(i); });
    }
    popUp(menu, load_);
}

void PlaybackStripWidget::toggleVolume() {
    // A popover that has closed may not be deleted yet, so the pointer alone does not tell whether
    // this press should close or open.
    if (volumePopover_ && volumePopover_->isVisible()) {
        volumePopover_->close();
        return;
    }
    if (menu_) menu_->close();
    if (popover_) popover_->close();
    auto* popover = new VolumePopover(model_, this);
    volumePopover_ = popover;
    connect(popover, &VolumePopover::closed, this, [this] { popupClosed(); });
    // Connected and counted before it is shown, so the strip already counts it as open when it
    // appears.
    popupOpened();
    popover->showOver(volume_);
}

void PlaybackStripWidget::toggleInfo() {
    if (popover_ && popover_->isVisible()) {
        popover_->close();
        return;
    }
    // The others go first, each lowering the count through its own signal, and only then is the
    // new popover counted.
    if (menu_) menu_->close();
    if (volumePopover_) volumePopover_->close();
    auto* popover = new GameInfoPopover(model_, this);
    popover_ = popover;
    connect(popover, &GameInfoPopover::closed, this, [this] { popupClosed(); });
    popupOpened();
    popover->showNear(info_);
}

}  // namespace vantle
