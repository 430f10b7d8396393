// The application's controller pump: SDL's queue is emptied on the main thread only while someone
// listens to the controllers, so that Vantle at rest does not wake the processor. Through the real
// application, with controllers that SDL itself presents as attached.
#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <QTimer>

#include <list>

#include "../VantleNativeStream/GamepadVirtualController.hpp"
#include "../support/QtWait.hpp"
#include "../support/ScopedEnv.hpp"
#include "../support/SimulatedPC.hpp"
#include "App/ControllerPump.hpp"
#include "App/VantleApplication.hpp"
#include "Devices/ControllerMonitor.hpp"
#include "VantleController/SessionCoordinator.hpp"

// Its own namespace: in a unity build this file shares a compilation with the suite's others.
namespace controller_pump_tests {

namespace {

using namespace vantle;
using vantle::qttest::waitFor;

// The repeating timers of the application's coordinator and what it owns that fire more often than
// once a second (the discovery cycle is slower).
std::vector<QTimer*> busyTimers(app::VantleApplication& application) {
    std::vector<QTimer*> busy;
    for (QTimer* timer : application.coordinator()->findChildren<QTimer*>()) {
        if (timer->isActive() && !timer->isSingleShot() && timer->interval() < 1000) busy.push_back(timer);
    }
    return busy;
}

// A few turns of the event loop: what was posted while the test set up has been handled.
void settle() {
    for (int i = 0; i < 20; ++i) vantle::qttest::awaitEvents(10);
}

class ControllerPumpInTheApplication : public ::testing::Test {
protected:
    void SetUp() override {
        // A PC with adb and no handheld.
        ASSERT_TRUE(testsupport::simulatedPC(dir_.path().toStdString(), env_));
        ASSERT_TRUE(SDLControllerHub::shared().isAvailable());
    }

    QTemporaryDir dir_;
    std::list<testsupport::ScopedEnv> env_;
};

TEST_F(ControllerPumpInTheApplication, NothingWakesTheApplicationAtRestWithNobodyListening) {
    app::VantleApplication application;
    application.start();
    ASSERT_TRUE(SDLControllerHub::isMade());
    settle();
    EXPECT_TRUE(busyTimers(application).empty()) << "a timer fires more than once a second at rest";
    ASSERT_NE(application.controllerPump(), nullptr);
    EXPECT_FALSE(application.controllerPump()->isRunning());

    // An attached controller nobody listens to wakes nothing either.
    test::VirtualController pad(test::VirtualController::Kind::gamepad, "Vantle resting pad");
    settle();
    EXPECT_TRUE(busyTimers(application).empty());
}

TEST_F(ControllerPumpInTheApplication, PumpsWhileAListenerHasAControllerAndRestsWhenItLeaves) {
    app::VantleApplication application;
    application.start();
    auto& hub = SDLControllerHub::shared();
    const auto* pump = application.controllerPump();
    ASSERT_NE(pump, nullptr);

    // Plugged in while nobody listened: the Controls pane's monitor finds it at once, and its
    // presses arrive without anyone but the application emptying SDL's queue.
    std::optional<test::VirtualController> pad;
    pad.emplace(test::VirtualController::Kind::gamepad, "Vantle pumped pad");
    std::optional<app::ControllerMonitor> monitor;
    monitor.emplace(hub);
    monitor->start();
    ASSERT_TRUE(waitFor([&] { return monitor->devices().size() == 1; }, 10000));
    EXPECT_TRUE(pump->isRunning());
    EXPECT_EQ(pump->intervalMs(), app::ControllerPump::activeIntervalMs);
    pad->button(SDL_CONTROLLER_BUTTON_A, true);
    ASSERT_TRUE(waitFor([&] { return monitor->pressed().count(HandheldControl::buttonA) == 1; }, 10000));

    // Unplugged while listened to: the listener waits for the next controller, checked slowly.
    pad.reset();
    ASSERT_TRUE(waitFor([&] { return monitor->devices().empty(); }, 10000));
    ASSERT_TRUE(waitFor([&] { return pump->intervalMs() == app::ControllerPump::waitingIntervalMs; }, 10000));
    EXPECT_TRUE(pump->isRunning());
    // Plugged in again, it is found by that slow check.
    pad.emplace(test::VirtualController::Kind::gamepad, "Vantle pumped pad");
    ASSERT_TRUE(waitFor([&] { return monitor->devices().size() == 1; }, 10000));
    ASSERT_TRUE(waitFor([&] { return pump->intervalMs() == app::ControllerPump::activeIntervalMs; }, 10000));

    // The pane closes: nothing listens, and nothing wakes the application for the controller.
    monitor.reset();
    // The limit only ends a hung test.
    EXPECT_TRUE(waitFor([&] { return busyTimers(application).empty(); }, 10000));
    EXPECT_FALSE(pump->isRunning());
}

}  // namespace

}  // namespace controller_pump_tests
