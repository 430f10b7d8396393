/*
 * Builds a slider and a Mute button on a player session model, places them above a given button
 * and reports when they go away. The controls call the model directly, and an observer on the
 * model rewrites the button's text in return. The constructor fixes the size, which showOver()
 * needs to work out the position. Hiding and destruction share the flag announcedClose_, so
 * closed() goes out once, whichever comes first. The model is held by reference and must outlive
 * the popover.
 */
#include "VolumePopover.hpp"

#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

#include "PlayerStyle.hpp"
#include "PopoverPlacement.hpp"
#include "VantleNativeStream/PlayerPresentation.hpp"

namespace vantle {

namespace {
constexpr int volumePopoverWidth = 220;
constexpr int volumePadding = 12;
}  // namespace

VolumePopover::VolumePopover(PlayerSessionModel& model, QWidget* parent)
    : QWidget(parent, Qt::Popup | Qt::FramelessWindowHint | Qt::NoDropShadowWindowHint), model_(model) {
    installPaintedAccessibility();  // before anything can ask for this view's interface
    setObjectName(QStringLiteral("volumePopover"));
    setAttribute(Qt::WA_DeleteOnClose);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(volumePadding, volumePadding, volumePadding, volumePadding);
    layout->setSpacing(8);
    if (!model_.soundAvailable()) {
        note_ = new QLabel(QString::fromUtf8(PlayerSessionModel::noSoundToast), this);
        note_->setWordWrap(true);
        note_->setStyleSheet(QStringLiteral("color: rgba(235,235,245,153);"));
        note_->setFont(PlayerStyle::systemFont(12, QFont::Normal));
        layout->addWidget(note_);
    }
    slider_ = new QSlider(Qt::Horizontal, this);
    slider_->setObjectName(QStringLiteral("volumeSlider"));
    slider_->setAccessibleName(QStringLiteral("Volume"));
    slider_->setRange(0, 100);
    slider_->setSingleStep(5);
    slider_->setPageStep(20);
    slider_->setFocusPolicy(Qt::StrongFocus);
    // Set before valueChanged is connected, so opening the popover writes nothing back: a level of
    // 72.6 shows as 73 and the model keeps 72.6 until the slider moves.
    slider_->setValue(model_.muted() ? 0 : int(std::lround(model_.volume())));
    slider_->setStyleSheet(QStringLiteral(
        "QSlider { min-height: 24px; }"
        "QSlider::groove:horizontal { height: 4px; background: rgba(255,255,255,60); border-radius: 2px; }"
        "QSlider::sub-page:horizontal { background: #0a84ff; border-radius: 2px; }"
        "QSlider::handle:horizontal { background: white; width: 16px; height: 16px; margin: -6px 0; border-radius: 8px; }"
        "QSlider::handle:horizontal:focus { border: 2px solid #66b0ff; width: 12px; height: 12px; border-radius: 8px; }"));
    connect(slider_, &QSlider::valueChanged, this, [this](int value) { model_.setVolume(value); });
    layout->addWidget(slider_);
    mute_ = new QPushButton(QString::fromStdString(PlayerPresentation::muteItemTitle(model_.muted())), this);
    mute_->setObjectName(QStringLiteral("muteButton"));
    mute_->setFocusPolicy(Qt::StrongFocus);
    mute_->setAutoDefault(false);
    // The edge at 3:1 and more against the popover, so that the button is seen as one.
    mute_->setStyleSheet(QStringLiteral(
        "QPushButton { color: white; background: rgba(255,255,255,26); border: 1px solid rgba(255,255,255,110);"
        " border-radius: 5px; padding: 3px 12px; }"
        "QPushButton:hover { background: rgba(255,255,255,46); }"
        "QPushButton:focus { border: 2px solid #66b0ff; }"));
    // close() hides the popover, which emits closed(); WA_DeleteOnClose then defers the deletion
    // to the event loop, so this handler doesn't run on a destroyed object.
    connect(mute_, &QPushButton::clicked, this, [this] {
        model_.toggleMute();
        close();
    });
    layout->addWidget(mute_, 0, Qt::AlignLeft);
    // The slider taken to 0 mutes: Mute becomes Unmute while the popover stays open.
    observer_ = model_.addObserver([this] { mute_->setText(QString::fromStdString(PlayerPresentation::muteItemTitle(model_.muted()))); });
    setFixedWidth(volumePopoverWidth);
    // The wrapped note makes the height depend on the width. Without it the layout has no height
    // for a width and answers -1, so the size hint is used.
    setFixedHeight(layout->totalHeightForWidth(volumePopoverWidth) > 0 ? layout->totalHeightForWidth(volumePopoverWidth)
                                                                 : layout->totalSizeHint().height());
    setTabOrder(slider_, mute_);
}

// The observer captures this, so it must be removed before the members go. closed() is emitted
// here for a popover that was never hidden, because the base destructor can no longer reach this
// class's hideEvent().
VolumePopover::~VolumePopover() {
    model_.removeObserver(observer_);
    if (!announcedClose_) {
        announcedClose_ = true;
        emit closed();
    }
}

void VolumePopover::showOver(QWidget* button) {
    if (compositorPlacesWindows()) {
        keepsFocusOverItsWindow(this, button);
        PlayerStyle::fitPopoverToDesktop(this, button);
        placePopoverAtButton(this, button, PopoverSide::above, 6);
        show();
        slider_->setFocus(Qt::PopupFocusReason);
        return;
    }
    const QWidget* window = button->window();
    const int windowLeft = button->mapTo(window, QPoint(0, 0)).x();
    int left = button->width() / 2 - width() / 2;
    // left is relative to the button. With a 32 wide button at x 900 in a 960 wide window,
    // centring gives 16 - 110 = -94, and the upper bound 960 - 900 - 220 = -160 moves the
    // popover's right edge to the window's. The max keeps the bounds in order, as std::clamp
    // requires, when the window is narrower than the popover; the left edges then meet.
    left = std::clamp(left, -windowLeft, std::max(-windowLeft, window->width() - windowLeft - width()));
    move(button->mapToGlobal(QPoint(left, -height() - 6)));
    keepsFocusOverItsWindow(this, button);
    PlayerStyle::fitPopoverToDesktop(this, button);
    show();
    slider_->setFocus(Qt::PopupFocusReason);
}

void VolumePopover::hideEvent(QHideEvent*) {
    if (!announcedClose_) {
        announcedClose_ = true;
        emit closed();
    }
}

void VolumePopover::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    PlayerStyle::paintPopoverMaterial(p, this);
}

}  // namespace vantle
