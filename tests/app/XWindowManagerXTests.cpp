// The X window manager's name as Vantle reads it, under Xvfb on Qt's X11 platform: the test stands in
// for a window manager by naming itself on a window of its own, as EWMH has one do.
#include <gtest/gtest.h>

#include <QApplication>
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <optional>
#include <string>

#include "App/XWindowManager.hpp"

namespace {

// A client of its own that says it is the window manager `name` (none: that no window manager runs).
void standInWindowManager(Display* display, const std::optional<std::string>& name) {
    const Window root = DefaultRootWindow(display);
    const Atom check = XInternAtom(display, "_NET_SUPPORTING_WM_CHECK", False);
    if (!name) {
        XDeleteProperty(display, root, check);
        XSync(display, False);
        return;
    }
    const Window window = XCreateSimpleWindow(display, root, 0, 0, 1, 1, 0, 0, 0);
    XChangeProperty(display, window, XInternAtom(display, "_NET_WM_NAME", False),
                    XInternAtom(display, "UTF8_STRING", False), 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(name->data()), static_cast<int>(name->size()));
    XChangeProperty(display, window, check, XA_WINDOW, 32, PropModeReplace, reinterpret_cast<const unsigned char*>(&window), 1);
    XChangeProperty(display, root, check, XA_WINDOW, 32, PropModeReplace, reinterpret_cast<const unsigned char*>(&window), 1);
    XSync(display, False);
}

TEST(XWindowManager, WestonsIsTheOneThatActivatesBehindOthers) {
    Display* display = XOpenDisplay(nullptr);
    ASSERT_NE(display, nullptr);
    const struct {
        std::optional<std::string> name;
        bool behind;
    } cases[] = {
        {std::string("Weston WM"), true},
        {std::string("GNOME Shell"), false},
        {std::string("Mutter (Muffin)"), false},
        {std::string("Openbox"), false},
        {std::nullopt, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name.value_or("no window manager"));
        standInWindowManager(display, c.name);
        EXPECT_EQ(vantle::app::xWindowManagerName(), c.name);
        EXPECT_EQ(vantle::app::xWindowManagerActivatesBehindOthers(), c.behind);
    }
    XCloseDisplay(display);
}

}  // namespace

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    QApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
