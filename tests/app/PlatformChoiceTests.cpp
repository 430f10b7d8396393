// What the log says of the window system Qt runs Vantle on, and the words of Qt's platforms that
// say the display went away.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "App/DisplayLoss.hpp"
#include "App/PlatformChoice.hpp"

namespace vantle::app {
namespace {

// Each row lists the facts by position: the platform Qt runs on, the QT_QPA_PLATFORM request, the
// WAYLAND_DISPLAY name, the session kind, DISPLAY, and Qt's own messages. With xcb, a Wayland
// display name is enough for the sentence to say XWayland, even where the session kind is empty,
// as in the wayland-9 row. A request explains the choice by itself. Without one, the messages
// decide the reason: the "could not find" text alone means the plugin is not installed, while a
// failed wl_display followed by "could not load" means the compositor was not reached. Several
// messages are joined in order with " / ".
TEST(PlatformChoice, SaysThePlatformItsDisplayAndWhyItFellBack) {
    const std::string missing = "Could not find the Qt platform plugin \"wayland\" in \"\"";
    const std::string unreachable = "Failed to create wl_display (No such file or directory)";
    const std::string notLoaded = "Could not load the Qt platform plugin \"wayland\" in \"\" even though it was found.";
    const struct {
        const char* what;
        PlatformFacts facts;
        std::string said;
    } cases[] = {
        {"an X11 desktop",
         {"xcb", std::nullopt, std::nullopt, std::string("x11"), std::string(":0"), {}},
         "Qt's platform: xcb (X11, DISPLAY=:0)."},
        {"the road's own X server, asked for",
         {"xcb", std::string("xcb"), std::nullopt, std::nullopt, std::string(":5"), {}},
         "Qt's platform: xcb (X11, DISPLAY=:5), as QT_QPA_PLATFORM=xcb asks."},
        {"native Wayland",
         {"wayland", std::nullopt, std::string("wayland-0"), std::string("wayland"), std::string(":0"), {}},
         "Qt's platform: wayland (native Wayland, WAYLAND_DISPLAY=wayland-0)."},
        {"XWayland chosen by the person",
         {"xcb", std::string("xcb"), std::string("wayland-0"), std::string("wayland"), std::string(":0"), {}},
         "Qt's platform: xcb (X11 through XWayland, DISPLAY=:0), as QT_QPA_PLATFORM=xcb asks; the Wayland "
         "compositor (WAYLAND_DISPLAY=wayland-0) is not used natively."},
        {"XWayland for want of Qt's Wayland plugin",
         {"xcb", std::nullopt, std::string("wayland-0"), std::string("wayland"), std::string(":0"), {missing}},
         "Qt's platform: xcb (X11 through XWayland, DISPLAY=:0): Qt's Wayland platform plugin is not installed "
         "(Debian's package qt6-wayland), so Vantle does not run natively on the Wayland compositor "
         "(WAYLAND_DISPLAY=wayland-0). Qt said: Could not find the Qt platform plugin \"wayland\" in \"\""},
        {"XWayland for a compositor out of reach",
         {"xcb", std::nullopt, std::string("wayland-9"), std::nullopt, std::string(":0"), {unreachable, notLoaded}},
         "Qt's platform: xcb (X11 through XWayland, DISPLAY=:0): Qt could not start on the Wayland compositor "
         "(WAYLAND_DISPLAY=wayland-9). Qt said: Failed to create wl_display (No such file or directory) / Could not "
         "load the Qt platform plugin \"wayland\" in \"\" even though it was found."},
        {"no window system",
         {"offscreen", std::string("offscreen"), std::nullopt, std::nullopt, std::nullopt, {}},
         "Qt's platform: offscreen, as QT_QPA_PLATFORM=offscreen asks."},
    };
    // The whole sentence is compared, so a change of wording or punctuation in
    // describePlatformChoice has to be made in the table too. A row that fails does not stop the
    // later ones.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(describePlatformChoice(c.facts), c.said);
    }
}

// The rows that must be false share words with the true ones, such as "Wayland", "error" and
// "XCB", so a match on one such word would fail here. The wl_display row is also a fallback reason
// in the test above, where Qt goes on to run on xcb, so it must not count as a lost display.
TEST(DisplayLossWords, EachPlatformsWordThatTheDisplayWentAndNothingElse) {
    const struct {
        const char* message;
        bool loss;
    } cases[] = {
        // Qt 6.4's xcb plugin (qxcbconnection_basic.cpp)
        {"The X11 connection broke (error 1). Did the X11 server die?", true},
        // Qt 6.4's Wayland plugin (qwaylanddisplay.cpp, checkWaylandError)
        {"The Wayland connection broke. Did the Wayland compositor die?", true},
        {"The Wayland connection experienced a fatal error: Protocol error", true},
        // warnings that are not the display's end
        {"qt.qpa.wayland: Wayland does not support QWindow::requestActivate()", false},
        {"Failed to create wl_display (No such file or directory)", false},
        {"QXcbConnection: XCB error: 3 (BadWindow)", false},
        {"", false},
    };
    // The trace is the message itself, so a failure on the empty row shows a blank trace.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        EXPECT_EQ(isDisplayLoss(c.message), c.loss);
    }
}

}  // namespace
}  // namespace vantle::app
