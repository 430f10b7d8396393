// The controller monitor through the application's real controller hub, driven by a controller
// that SDL itself presents as attached.
#include <gtest/gtest.h>

#include "../VantleNativeStream/GamepadVirtualController.hpp"
#include "Devices/ControllerMonitor.hpp"

using namespace vantle;
using namespace vantle::app;

TEST(ControllerMonitorThroughSDL, ListsThePadAndFollowsItsPresses) {
    auto& hub = SDLControllerHub::shared();
    ASSERT_TRUE(hub.isAvailable());
    hub.pump();
    ASSERT_TRUE(hub.controllers().empty()) << "a controller is attached to this machine";

    ControllerMonitor monitor(hub);
    monitor.start();
    std::optional<test::VirtualController> pad;
    pad.emplace(test::VirtualController::Kind::gamepad, "Vantle test pad");
    hub.pump();
    ASSERT_EQ(monitor.devices().size(), 1u);
    EXPECT_EQ(monitor.devices()[0].name, "Vantle test pad");
    EXPECT_TRUE(monitor.devices()[0].hasFullGamepad);
    EXPECT_EQ(monitor.devices()[0].detail, "Virtual");

    pad->button(SDL_CONTROLLER_BUTTON_A, true);
    pad->button(SDL_CONTROLLER_BUTTON_BACK, true);
    pad->trigger(SDL_CONTROLLER_AXIS_TRIGGERRIGHT, 1.0f);
    pad->button(SDL_CONTROLLER_BUTTON_DPAD_DOWN, true);
    pad->button(SDL_CONTROLLER_BUTTON_DPAD_LEFT, true);
    hub.pump();
    EXPECT_EQ(monitor.pressed(),
              (std::set<HandheldControl>{HandheldControl::buttonA, HandheldControl::select, HandheldControl::triggerR,
                                         HandheldControl::dpadDown, HandheldControl::dpadLeft}));
    ASSERT_TRUE(monitor.pressEvent());

    // Unplugged with buttons held: they are released, and no press is published.
    const auto last = *monitor.pressEvent();
    pad.reset();
    hub.pump();
    EXPECT_TRUE(monitor.devices().empty());
    EXPECT_TRUE(monitor.pressed().empty());
    EXPECT_EQ(*monitor.pressEvent(), last);
    monitor.stop();
}
