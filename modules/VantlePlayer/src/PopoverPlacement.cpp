/*
 * Places a pop-over beside a button in two ways at once: by moving it to a point worked out inside
 * the window, and by leaving anchor hints on its native window for Qt's Wayland plugin. The move
 * uses the side chosen here, while the hints name the preferred side and leave flipping to the
 * compositor. The pop-over needs its final size beforehand, as both room checks rest on it.
 */
#include "PopoverPlacement.hpp"

#include <QGuiApplication>
#include <QPoint>
#include <QRect>
#include <QVariant>
#include <QWidget>
#include <QWindow>

#include <algorithm>

namespace vantle {

namespace {
// xdg_positioner's constraint adjustments.
constexpr unsigned slideX = 1;
// Bit flags, combined below as 1 | 8 = 9.
constexpr unsigned flipY = 8;
}  // namespace

// A prefix test, so variants such as "wayland-egl" count too.
bool compositorPlacesWindows() { return QGuiApplication::platformName().startsWith(QLatin1String("wayland")); }

void placePopoverAtButton(QWidget* popover, QWidget* button, PopoverSide preferred, int gap) {
    QWidget* window = button->window();
    const QRect at(button->mapTo(window, QPoint(0, 0)), button->size());
    const int height = popover->height(), width = popover->width();
    // QRect::bottom() is the last row inside, hence the + 1. A button at top 100, 30 high, with
    // gap 6 puts a 200-high pop-over at 136 and needs a window at least 336 high.
    const bool roomBelow = at.bottom() + 1 + gap + height <= window->height();
    const bool roomAbove = at.top() - gap - height >= 0;
    PopoverSide side = preferred;
    if (preferred == PopoverSide::below && !roomBelow && roomAbove) side = PopoverSide::above;
    if (preferred == PopoverSide::above && !roomAbove && roomBelow) side = PopoverSide::below;
    const int top = side == PopoverSide::below ? at.bottom() + 1 + gap : at.top() - gap - height;
    // The inner max keeps the upper bound from falling below 0, which std::clamp does not allow; a
    // pop-over wider than the window starts at its left edge.
    const int left = std::clamp(at.left() + at.width() / 2 - width / 2, 0, std::max(0, window->width() - width));
    // Relative to the window as Qt takes it to be placed: Qt hands the compositor the difference.
    popover->move(window->mapToGlobal(QPoint(left, top)));
    // windowHandle() is null until the native window exists.
    popover->createWinId();
    if (QWindow* handle = popover->windowHandle()) {
        const Qt::Edges edge = preferred == PopoverSide::below ? Qt::BottomEdge : Qt::TopEdge;
        // Grown by the gap above and below, so the distance also holds after a flip.
        handle->setProperty("_q_waylandPopupAnchorRect", at.adjusted(0, -gap, 0, gap));
        handle->setProperty("_q_waylandPopupAnchor", QVariant::fromValue(edge));
        handle->setProperty("_q_waylandPopupGravity", QVariant::fromValue(edge));
        handle->setProperty("_q_waylandPopupConstraintAdjustment", slideX | flipY);
    }
}

}  // namespace vantle
