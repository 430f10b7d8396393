#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "VantleNativeStream/ControllerHub.hpp"
#include "VantleNativeStream/MenuEdge.hpp"
#include "VantleNativeStream/ScrcpyWire.hpp"

namespace vantle {

// Watches the game controllers of this PC, follows one, turns its state into gamepad reports for
// the handheld and its presses into menu edges for the player's pause sheet. Used on the thread that
// pumps the hub (the main thread); the stream manager owns one per stream. The callbacks must not
// destroy the bridge while they run.
class MacControllerBridge {
public:
    using ReportCallback = std::function<void(const ScrcpyWire::GamepadReport&)>;
    using EdgeCallback = std::function<void(MenuEdge)>;

    MacControllerBridge(ControllerHub& hub, ReportCallback onReport, EdgeCallback onEdge = {});
    // Stops observing the hub; sends nothing.
    ~MacControllerBridge();
    MacControllerBridge(const MacControllerBridge&) = delete;
    MacControllerBridge& operator=(const MacControllerBridge&) = delete;

    // Begins watching controllers and chooses one; nothing when already started.
    void start();
    // Stops watching, lets the controller go and returns the handheld to neutral.
    void stop();
    // Reads the chosen controller and sends its report; with force even when it equals the last one.
    void publish(bool force);

    bool isStarted() const { return changes_.isActive(); }
    std::optional<ControllerID> controller() const { return controller_; }

    // The report of one controller reading.
    static ScrcpyWire::GamepadReport report(const ControllerReading& reading);
    // A stick axis (-1 to 1, down and right positive) to the report's 0…65535 with centre 32768.
    static std::uint16_t axis(float value);
    // An analog trigger (0 to 1) to the report's 0…GamepadReport::triggerMax.
    static std::uint16_t trigger(float value);
    // The hat of a physical d-pad: centred when two opposite directions are pressed together.
    static std::uint8_t hat(bool up, bool down, bool left, bool right);
    // The menu edges from one report to the next, in the order they are emitted.
    static std::vector<MenuEdge> edges(const ScrcpyWire::GamepadReport& from, const ScrcpyWire::GamepadReport& to);

private:
    void chooseController();
    void sendIfChanged(const ScrcpyWire::GamepadReport& report, bool force);

    ControllerHub& hub_;
    ReportCallback onReport_;
    EdgeCallback onEdge_;
    std::optional<ControllerID> controller_;
    ControllerHub::Subscription changes_;
    ControllerHub::Subscription values_;
    ScrcpyWire::GamepadReport lastReport_;
};

}  // namespace vantle
