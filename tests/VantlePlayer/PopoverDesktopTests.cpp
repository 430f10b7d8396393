// The game window's pop-overs on an X server without a compositing manager (Xvfb, as openbox, i3 or
// xfwm4 with compositing off), read back from the X server's own picture of the screen; and the
// compositing check, with the test standing in for a compositing manager by owning the screen's
// _NET_WM_CM_S0 selection as one does (the only reason this file speaks xcb).

#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <QApplication>
#include <QImage>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QStringList>
#include <QWindow>
#include <QWidget>
#include <algorithm>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>

#include "../support/QtWait.hpp"
#include "DesktopCompositing.hpp"
#include "GameInfoPopover.hpp"
#include "VantleNativeStream/PlayerSessionModel.hpp"
#include "VantlePlayer/QtMainThreadScheduler.hpp"
#include "VantleSupport/Preferences.hpp"
#include "VolumePopover.hpp"
#include "XvfbDisplay.hpp"

using namespace vantle;

namespace {

const QColor desktopColour(230, 120, 20);
// The pop-overs' material: its colour where nothing is drawn on it.
const QColor materialColour(28, 28, 32);

// A window of one known colour with, in its middle, the button a pop-over opens from.
struct ColouredWindow {
    QWidget window;
    QPushButton* button;
    ColouredWindow() {
        QPalette palette = window.palette();
        palette.setColor(QPalette::Window, desktopColour);
        window.setPalette(palette);
        window.setAutoFillBackground(true);
        window.setWindowFlag(Qt::FramelessWindowHint);
        window.setGeometry(100, 100, 800, 600);
        button = new QPushButton(QStringLiteral("Open"), &window);
        button->setGeometry(350, 280, 100, 30);
        window.show();
    }
};

struct PopoverCase {
    const char* name;
    std::function<QWidget*(PlayerSessionModel&, QPushButton*)> open;
};

const PopoverCase popoverCases[] = {
    {"volume",
     [](PlayerSessionModel& model, QPushButton* button) {
         auto* popover = new VolumePopover(model, button->window());
         popover->showOver(button);
         return popover;
     }},
    {"game information",
     [](PlayerSessionModel& model, QPushButton* button) {
         auto* popover = new GameInfoPopover(model, button->window());
         popover->showNear(button);
         return popover;
     }},
};

QImage screenPicture(const QRect& area) {
    return QGuiApplication::primaryScreen()->grabWindow(0, area.x(), area.y(), area.width(), area.height()).toImage();
}

// Waits until the X server has shown `widget`'s window (the limit only ends a hung test).
bool exposed(QWidget* widget) {
    return qttest::waitFor([&] { return widget && widget->windowHandle() && widget->windowHandle()->isExposed(); });
}

bool isBlack(const QColor& c) { return std::max({c.red(), c.green(), c.blue()}) < 20; }
// Equal but for the rounding of blending the same colour over itself.
bool near(const QColor& a, const QColor& b) {
    return std::abs(a.red() - b.red()) <= 2 && std::abs(a.green() - b.green()) <= 2 && std::abs(a.blue() - b.blue()) <= 2;
}

template <typename Reply>
using ReplyOf = std::unique_ptr<Reply, decltype(&std::free)>;

// A client of its own owning _NET_WM_CM_S0 as a compositing manager does while it runs; the owner
// goes with its window.
class StandInCompositor {
public:
    StandInCompositor() : connection_(xcb_connect(nullptr, nullptr)) {
        const std::string name = "_NET_WM_CM_S0";
        ReplyOf<xcb_intern_atom_reply_t> atom(
            xcb_intern_atom_reply(connection_, xcb_intern_atom(connection_, 0, uint16_t(name.size()), name.c_str()), nullptr),
            &std::free);
        atom_ = atom ? atom->atom : XCB_ATOM_NONE;
        const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data;
        window_ = xcb_generate_id(connection_);
        xcb_create_window(connection_, XCB_COPY_FROM_PARENT, window_, screen->root, 0, 0, 1, 1, 0,
                          XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0, nullptr);
    }
    ~StandInCompositor() { xcb_disconnect(connection_); }
    bool connected() const { return !xcb_connection_has_error(connection_) && atom_ != XCB_ATOM_NONE; }
    // Takes the selection, or gives it up by destroying its window; answers once the X server has
    // done so (the owner it then reports).
    xcb_window_t start() {
        xcb_set_selection_owner(connection_, window_, atom_, XCB_CURRENT_TIME);
        return owner();
    }
    xcb_window_t stop() {
        xcb_destroy_window(connection_, window_);
        return owner();
    }
    xcb_window_t window() const { return window_; }

private:
    xcb_window_t owner() {
        ReplyOf<xcb_get_selection_owner_reply_t> reply(
            xcb_get_selection_owner_reply(connection_, xcb_get_selection_owner(connection_, atom_), nullptr), &std::free);
        return reply ? reply->owner : XCB_NONE;
    }
    xcb_connection_t* connection_;
    xcb_atom_t atom_ = XCB_ATOM_NONE;
    xcb_window_t window_ = XCB_NONE;
};

class PopoverDesktop : public ::testing::Test {
protected:
    void SetUp() override {
        if (!vantle::testing::hasXServer) GTEST_SKIP() << "no X server (Xvfb) to read the screen from";
    }
    InMemoryPreferences defaults;
    PlayerSessionModel model{defaults, std::make_shared<QtMainThreadScheduler>()};
};

}  // namespace

// Without a compositing manager each pop-over is cut to its rounded shape and painted opaque: its
// corners and the pixels around it show the window below, and nothing of it is black.
TEST_F(PopoverDesktop, WithoutACompositorThePopoversShowTheWindowBelowAtTheirCornersAndNothingBlack) {
    ColouredWindow below;
    ASSERT_TRUE(exposed(&below.window));
    ASSERT_FALSE(desktopComposites(below.button));
    for (const auto& c : popoverCases) {
        SCOPED_TRACE(c.name);
        QPointer<QWidget> popover = c.open(model, below.button);
        ASSERT_TRUE(exposed(popover));
        EXPECT_FALSE(popover->testAttribute(Qt::WA_TranslucentBackground));
        const QRect shown = popover->geometry();
        ASSERT_TRUE(below.window.geometry().contains(shown.adjusted(-1, -1, 1, 1)));
        // The X server's picture of the pop-over and one pixel around it, once the pop-over is in it.
        const QRect area = shown.adjusted(-1, -1, 1, 1);
        const QPoint material = QPoint(1 + 4, 1 + shown.height() / 2);
        QImage picture;
        ASSERT_TRUE(qttest::waitFor([&] {
            picture = screenPicture(area);
            return near(picture.pixelColor(material), materialColour);
        })) << qPrintable(picture.pixelColor(material).name());
        // The pixel at each corner of the pop-over and the ring of pixels around it, where not the
        // window's colour.
        const int right = area.width() - 1, bottom = area.height() - 1;
        QStringList notBelow;
        const auto look = [&](int x, int y) {
            if (picture.pixelColor(x, y) != desktopColour)
                notBelow << QStringLiteral("%1,%2 %3").arg(x).arg(y).arg(picture.pixelColor(x, y).name());
        };
        for (const QPoint corner : {QPoint(1, 1), QPoint(right - 1, 1), QPoint(1, bottom - 1), QPoint(right - 1, bottom - 1)})
            look(corner.x(), corner.y());
        for (int x = 0; x <= right; ++x) {
            look(x, 0);
            look(x, bottom);
        }
        for (int y = 1; y < bottom; ++y) {
            look(0, y);
            look(right, y);
        }
        EXPECT_TRUE(notBelow.isEmpty()) << notBelow.size() << " pixels, first: " << qPrintable(notBelow.mid(0, 8).join(" "));
        int black = 0;
        for (int y = 0; y <= bottom; ++y) {
            for (int x = 0; x <= right; ++x) black += isBlack(picture.pixelColor(x, y)) ? 1 : 0;
        }
        EXPECT_EQ(black, 0);
        popover->close();
        ASSERT_TRUE(qttest::waitFor([&] { return popover.isNull(); }));
    }
}

// The check follows a compositing manager starting and stopping while the program runs; with one
// running the pop-overs keep their translucent look with smoothed rounded corners.
TEST_F(PopoverDesktop, TheCompositingCheckFollowsTheOwnerOfTheScreensCompositingSelection) {
    ColouredWindow below;
    ASSERT_TRUE(exposed(&below.window));
    StandInCompositor compositor;
    ASSERT_TRUE(compositor.connected());
    EXPECT_FALSE(desktopComposites(below.button));
    EXPECT_FALSE(desktopComposites(nullptr));

    ASSERT_EQ(compositor.start(), compositor.window());
    EXPECT_TRUE(desktopComposites(below.button));
    EXPECT_TRUE(desktopComposites(nullptr));
    for (const auto& c : popoverCases) {
        SCOPED_TRACE(c.name);
        QPointer<QWidget> popover = c.open(model, below.button);
        ASSERT_TRUE(exposed(popover));
        EXPECT_TRUE(popover->testAttribute(Qt::WA_TranslucentBackground));
        EXPECT_TRUE(popover->mask().isEmpty());
        // Its own painting, as the compositor blends it: clear outside the rounded corners, smoothed
        // along them, and the material as opaque on the window's edge as inside it (no edge pixel left
        // half clear).
        QImage look(popover->size(), QImage::Format_ARGB32_Premultiplied);
        look.fill(Qt::transparent);
        popover->render(&look, QPoint(), QRegion(), QWidget::RenderFlags());
        const int w = look.width(), h = look.height();
        for (const QPoint corner : {QPoint(0, 0), QPoint(w - 1, 0), QPoint(0, h - 1), QPoint(w - 1, h - 1)})
            EXPECT_EQ(qAlpha(look.pixel(corner)), 0) << corner.x() << "," << corner.y();
        int smoothed = 0;
        for (int y = 0; y < 10; ++y) {
            for (int x = 0; x < 10; ++x) smoothed += qAlpha(look.pixel(x, y)) > 0 && qAlpha(look.pixel(x, y)) < 255 ? 1 : 0;
        }
        EXPECT_GT(smoothed, 0);
        const int material = qAlpha(look.pixel(4, h / 2));
        EXPECT_GT(material, 200);
        for (const QPoint edge : {QPoint(w / 2, 0), QPoint(w / 2, h - 1), QPoint(0, h / 2), QPoint(w - 1, h / 2)})
            EXPECT_GE(qAlpha(look.pixel(edge)), material) << edge.x() << "," << edge.y();
        popover->close();
        ASSERT_TRUE(qttest::waitFor([&] { return popover.isNull(); }));
    }

    ASSERT_EQ(compositor.stop(), xcb_window_t(XCB_NONE));
    EXPECT_FALSE(desktopComposites(below.button));
    QPointer<QWidget> popover = popoverCases[0].open(model, below.button);
    ASSERT_TRUE(exposed(popover));
    EXPECT_FALSE(popover->testAttribute(Qt::WA_TranslucentBackground));
    EXPECT_FALSE(popover->mask().isEmpty());
    popover->close();
    ASSERT_TRUE(qttest::waitFor([&] { return popover.isNull(); }));
}
