/*
 * Follows one game controller and turns its readings into gamepad reports and menu edges. A change
 * in the hub runs chooseController(), which moves the value subscription to the chosen controller;
 * each new value runs publish(), which builds a report, derives the edges from lastReport_ and
 * then hands the report over. lastReport_ is the report last delivered, and it serves both to drop
 * repeats and to find new presses. start() begins this, and stop() ends it by going back to a
 * default report.
 */
#include "VantleNativeStream/MacControllerBridge.hpp"

#include <cmath>

#include "VantleNativeStream/GamepadInputMixer.hpp"

namespace vantle {

namespace {

using ScrcpyWire::GamepadReport;
using Button = GamepadReport::Button;

// For readings from -1 to 1: smaller deflections become the exact centre, and the rest is not
// rescaled, so the axis jumps at the edge of the zone.
constexpr float stickDeadZone = 0.12f;
constexpr float triggerRest = 0.05f;

}  // namespace

MacControllerBridge::MacControllerBridge(ControllerHub& hub, ReportCallback onReport, EdgeCallback onEdge)
    : hub_(hub),
      onReport_(std::move(onReport)),
      onEdge_(std::move(onEdge)) {}

// Unlike stop(), this sends no last report.
MacControllerBridge::~MacControllerBridge() {
    values_.cancel();
    changes_.cancel();
}

void MacControllerBridge::start() {
    if (changes_.isActive()) return;
    // Cancelled subscriptions are never called again, so `this` is alive whenever these run.
    changes_ = hub_.observeChanges([this](ControllerHub::Change, ControllerID) { chooseController(); });
    chooseController();
}

void MacControllerBridge::stop() {
    changes_.cancel();
    values_.cancel();
    // Without this reset, a later start() would find the same controller, return early in
    // chooseController() and leave values_ cancelled.
    controller_.reset();
    sendIfChanged(GamepadReport{}, false);
}

void MacControllerBridge::chooseController() {
    std::optional<ControllerID> candidate;
    // The current controller wins if it has an extended gamepad; otherwise the first one in the
    // hub's list that has one is taken.
    const auto current = hub_.current();
    if (current && hub_.hasExtendedGamepad(*current)) {
        candidate = current;
    } else {
        for (ControllerID id : hub_.controllers()) {
            if (hub_.hasExtendedGamepad(id)) {
                candidate = id;
                break;
            }
        }
    }
    if (!controller_ && !candidate) return;
    if (controller_ && controller_ == candidate) return;

    values_.cancel();
    controller_ = candidate;
    if (controller_) {
        values_ = hub_.observeValues(*controller_, [this] { publish(false); });
    }
    // Forced, so a newly chosen controller's state goes out even when it equals the last report.
    // With no controller left, publish() sends a default report, if that differs from the last.
    publish(true);
}

void MacControllerBridge::publish(bool force) {
    const std::optional<ControllerReading> reading = controller_ ? hub_.reading(*controller_) : std::nullopt;
    if (!reading) {
        sendIfChanged(GamepadReport{}, false);
        return;
    }
    const GamepadReport next = report(*reading);
    // Edges must come first, because sendIfChanged() overwrites lastReport_ and a comparison after
    // it would find no difference.
    if (onEdge_) {
        for (MenuEdge edge : edges(lastReport_, next)) onEdge_(edge);
    }
    sendIfChanged(next, force);
}

void MacControllerBridge::sendIfChanged(const GamepadReport& report, bool force) {
    if (report == lastReport_ && !force) return;
    lastReport_ = report;
    onReport_(report);
}

GamepadReport MacControllerBridge::report(const ControllerReading& r) {
    GamepadReport report;
    const auto press = [&report](bool pressed, std::uint16_t bit) {
        if (pressed) report.buttons |= bit;
    };
    press(r.buttonA, Button::a);
    press(r.buttonB, Button::b);
    press(r.buttonX, Button::x);
    press(r.buttonY, Button::y);
    press(r.leftShoulder, Button::l1);
    press(r.rightShoulder, Button::r1);
    press(r.buttonOptions.value_or(false), Button::select);
    press(r.buttonMenu, Button::start);
    // The stick clicks and the guide button on the bits the real client gives them; the pad's key
    // layout reads them as THUMBL, THUMBR and MODE.
    press(r.leftThumbstickButton, Button::l3);
    press(r.rightThumbstickButton, Button::r3);
    press(r.buttonHome, Button::mode);

    // Readings have up positive; the report has up small.
    report.lx = axis(r.leftThumbstickX);
    report.ly = axis(-r.leftThumbstickY);
    report.rx = axis(r.rightThumbstickX);
    report.ry = axis(-r.rightThumbstickY);
    report.lt = trigger(r.leftTrigger);
    report.rt = trigger(r.rightTrigger);
    report.hat = hat(r.dpadUp, r.dpadDown, r.dpadLeft, r.dpadRight);
    return report;
}

// NaN is caught first because converting it to an integer is undefined. The range maps to 0…65535:
// -1 gives 0, and 0.5 gives 1.5 × 32767.5, rounded to 49151. Values below -1 are clamped.
std::uint16_t MacControllerBridge::axis(float value) {
    if (std::isnan(value) || std::abs(value) < stickDeadZone) return GamepadReport::stickCentre;
    if (value >= 1.0f) return 65535;
    const double scaled = (static_cast<double>(std::max(value, -1.0f)) + 1.0) * 32767.5;
    return static_cast<std::uint16_t>(std::round(scaled));
}

// Negative and NaN readings count as released; values between the limits are cut down to a whole
// number, not rounded.
std::uint16_t MacControllerBridge::trigger(float value) {
    if (std::isnan(value) || value < triggerRest) return 0;
    if (value >= 1.0f) return GamepadReport::triggerMax;
    return static_cast<std::uint16_t>(static_cast<double>(value) * GamepadReport::triggerMax);
}

std::uint8_t MacControllerBridge::hat(bool up, bool down, bool left, bool right) {
    // Opposite directions void the whole hat: up, down and left together give neutral, not left.
    if ((up && down) || (left && right)) return GamepadReport::Hat::neutral;
    return GamepadInputMixer::hatPosition(up, down, left, right);
}

// Lists new presses alone: a hat that goes from up to up and right gives just right, and a release
// gives nothing.
std::vector<MenuEdge> MacControllerBridge::edges(const GamepadReport& from, const GamepadReport& to) {
    std::vector<MenuEdge> result;
    if (from == to) return result;
    const auto was = GamepadInputMixer::directions(from.hat);
    const auto is = GamepadInputMixer::directions(to.hat);
    if (is.up && !was.up) result.push_back(MenuEdge::up);
    if (is.down && !was.down) result.push_back(MenuEdge::down);
    if (is.left && !was.left) result.push_back(MenuEdge::left);
    if (is.right && !was.right) result.push_back(MenuEdge::right);
    const auto pressed = [&](std::uint16_t bit) { return (to.buttons & bit) && !(from.buttons & bit); };
    if (pressed(Button::a)) result.push_back(MenuEdge::confirm);
    if (pressed(Button::b)) result.push_back(MenuEdge::cancel);
    if (pressed(Button::start)) result.push_back(MenuEdge::menu);
    return result;
}

}  // namespace vantle
