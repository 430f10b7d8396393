// Where a pop-over of the game window asks to stand on Wayland, where no window knows its place on
// the screen: at its button, on the side the window has room for it, and what it hands the
// compositor (the button as the popup's anchor, the side, and flipping about the button).

#include <gtest/gtest.h>

#include <QPushButton>
#include <QRect>
#include <QVariant>
#include <QWidget>
#include <QWindow>

#include "PopoverPlacement.hpp"

namespace vantle {
namespace {

TEST(PopoverPlacement, AtItsButtonOnTheSideTheWindowHasRoomFor) {
    const struct {
        const char* what;
        QSize window;
        QRect button;
        QSize popover;
        PopoverSide preferred;
        int gap;
        QPoint at;  // the pop-over's top-left corner in the window
    } cases[] = {
        {"below, with room below", {800, 600}, {380, 40, 40, 28}, {300, 205}, PopoverSide::below, 4, {250, 72}},
        {"below, no room below: above", {800, 600}, {380, 540, 40, 28}, {300, 205}, PopoverSide::below, 4, {250, 331}},
        {"below, room on neither side: below", {800, 240}, {380, 100, 40, 28}, {300, 205}, PopoverSide::below, 4,
         {250, 132}},
        {"above, with room above", {800, 600}, {380, 540, 40, 28}, {220, 100}, PopoverSide::above, 6, {290, 434}},
        {"above, no room above: below", {800, 600}, {380, 20, 40, 28}, {220, 100}, PopoverSide::above, 6, {290, 54}},
        {"kept inside the window's right edge", {800, 600}, {740, 540, 40, 28}, {300, 205}, PopoverSide::below, 4,
         {500, 331}},
        {"kept inside its left edge", {800, 600}, {10, 540, 40, 28}, {220, 100}, PopoverSide::above, 6, {0, 434}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        QWidget window;
        window.resize(c.window);
        auto* button = new QPushButton(&window);
        button->setGeometry(c.button);
        window.show();
        auto* popover = new QWidget(&window, Qt::Popup | Qt::FramelessWindowHint);
        popover->setFixedSize(c.popover);
        placePopoverAtButton(popover, button, c.preferred, c.gap);
        EXPECT_EQ(popover->pos(), window.mapToGlobal(c.at));
        // What Qt 6.6 and later hand the compositor: the button, and flipping about it.
        QWindow* handle = popover->windowHandle();
        ASSERT_NE(handle, nullptr);
        const Qt::Edges edge = c.preferred == PopoverSide::below ? Qt::BottomEdge : Qt::TopEdge;
        EXPECT_EQ(handle->property("_q_waylandPopupAnchorRect").toRect(), c.button.adjusted(0, -c.gap, 0, c.gap));
        EXPECT_EQ(handle->property("_q_waylandPopupAnchor").value<Qt::Edges>(), edge);
        EXPECT_EQ(handle->property("_q_waylandPopupGravity").value<Qt::Edges>(), edge);
        EXPECT_EQ(handle->property("_q_waylandPopupConstraintAdjustment").toUInt(), 1u | 8u);  // slide x, flip y
    }
}

}  // namespace
}  // namespace vantle
