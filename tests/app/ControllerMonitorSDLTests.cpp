// The controller monitor through the application's real controller hub, driven by a controller
// that SDL itself presents as attached.
#include <gtest/gtest.h>

#include <QAccessible>
#include <QCoreApplication>
#include <QTest>
#include <algorithm>
#include <set>

#include "../VantleNativeStream/GamepadVirtualController.hpp"
#include "Design/NotifyingPreferences.hpp"
#include "Devices/ControllerMonitor.hpp"
#include "Devices/ControlsSettingsView.hpp"
#include "Devices/HandheldPreviewView.hpp"
#include "VantleController/SessionCoordinator.hpp"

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

// The stick clicks reach the handheld as its sticks pressed in (L3, R3): the Controls pane lights the
// stick a pad clicks, as it lights any other button, and says so to a screen reader ("Pressed"). The
// guide button, which no drawn handheld has, is shown beside the drawing while a pad is attached.
TEST(ControllerMonitorThroughSDL, TheControlsPaneShowsTheSticksAndTheGuideAPadPresses) {
    auto& hub = SDLControllerHub::shared();
    ASSERT_TRUE(hub.isAvailable());
    hub.pump();
    ASSERT_TRUE(hub.controllers().empty()) << "a controller is attached to this machine";
    auto store = std::make_shared<InMemoryPreferences>();
    SessionCoordinator coordinator(std::make_shared<NotifyingPreferences>(store));
    const Device device{.id = 1, .serial = "RP5SIM0001", .displayName = "Retroid Pocket 5"};
    coordinator.setDevices({device});
    ControlsSettingsView pane(coordinator, *store, hub, device);
    pane.setColumnWidth(1000);
    pane.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&pane));
    QCoreApplication::processEvents();
    EXPECT_FALSE(pane.guideLabel()->isVisible()) << "the guide shown with no controller";
    test::VirtualController pad(test::VirtualController::Kind::gamepad, "Vantle test pad");
    hub.pump();
    QCoreApplication::processEvents();
    EXPECT_TRUE(pane.guideLabel()->isVisible());

    // What a screen reader reads of each stick: its name and its state.
    const auto heard = [&](HandheldControl control) {
        for (auto* button : pane.preview().findChildren<PreviewControlButton*>()) {
            if (button->control() != control) continue;
            QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(button);
            if (!accessible) return std::string("(no accessible)");
            return (accessible->text(QAccessible::Name) + QStringLiteral(": ") + accessible->text(QAccessible::Value) +
                    (accessible->state().pressed ? QStringLiteral(" [pressed]") : QString()))
                .toStdString();
        }
        return std::string("(not drawn)");
    };
    const auto guide = [&] {
        QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(pane.guideLabel());
        return accessible ? accessible->text(QAccessible::Name).toStdString() : std::string("(no accessible)");
    };
    struct Case {
        const char* what;
        std::vector<SDL_GameControllerButton> held;
        std::string left, right, guide, caption;
    };
    const Case cases[] = {
        {"nothing held", {}, "Left stick: ", "Right stick: ", "Guide", "Select a control to find its PC key"},
        {"L3", {SDL_CONTROLLER_BUTTON_LEFTSTICK}, "Left stick: Pressed [pressed]", "Right stick: ", "Guide",
         "Left stick detected"},
        {"R3", {SDL_CONTROLLER_BUTTON_RIGHTSTICK}, "Left stick: ", "Right stick: Pressed [pressed]", "Guide",
         "Right stick detected"},
        {"guide", {SDL_CONTROLLER_BUTTON_GUIDE}, "Left stick: ", "Right stick: ", "Guide, pressed", "Guide detected"},
        {"all three", {SDL_CONTROLLER_BUTTON_LEFTSTICK, SDL_CONTROLLER_BUTTON_RIGHTSTICK, SDL_CONTROLLER_BUTTON_GUIDE},
         "Left stick: Pressed [pressed]", "Right stick: Pressed [pressed]", "Guide, pressed", "Right stick detected"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        for (auto button : {SDL_CONTROLLER_BUTTON_LEFTSTICK, SDL_CONTROLLER_BUTTON_RIGHTSTICK, SDL_CONTROLLER_BUTTON_GUIDE}) {
            pad.button(button, std::find(c.held.begin(), c.held.end(), button) != c.held.end());
            hub.pump();  // one press at a time, in the order listed
        }
        QCoreApplication::processEvents();
        EXPECT_EQ(heard(HandheldControl::leftStick), c.left);
        EXPECT_EQ(heard(HandheldControl::rightStick), c.right);
        EXPECT_EQ(guide(), c.guide);
        EXPECT_EQ(pane.caption().toStdString(), c.caption);
    }
    // A click with the stick also pushed aside is still one press of the stick.
    pad.button(SDL_CONTROLLER_BUTTON_LEFTSTICK, false);
    pad.stick(SDL_CONTROLLER_AXIS_LEFTX, 1.0f);
    hub.pump();
    EXPECT_EQ(heard(HandheldControl::leftStick), "Left stick: Pressed [pressed]");
    pad.stick(SDL_CONTROLLER_AXIS_LEFTX, 0.0f);
    pad.button(SDL_CONTROLLER_BUTTON_RIGHTSTICK, false);
    pad.button(SDL_CONTROLLER_BUTTON_GUIDE, false);
    hub.pump();
    EXPECT_EQ(pane.monitor().pressed(), std::set<HandheldControl>{});
    EXPECT_FALSE(pane.monitor().guideHeld());
}
