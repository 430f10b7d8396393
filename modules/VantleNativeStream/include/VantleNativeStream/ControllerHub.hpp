#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace vantle {

// A game controller attached to this PC, for as long as it stays attached.
using ControllerID = std::int64_t;

// One reading of a controller in the full gamepad layout. Face buttons by position (A bottom,
// B right, X left, Y top); sticks from -1 to 1 with right and up positive; triggers from 0 to 1.
struct ControllerReading {
    bool buttonA = false;
    bool buttonB = false;
    bool buttonX = false;
    bool buttonY = false;
    bool leftShoulder = false;
    bool rightShoulder = false;
    bool buttonMenu = false;
    // Absent when the controller has no options (back, select) button.
    std::optional<bool> buttonOptions;
    // The stick clicks and the guide (home) button.
    bool leftThumbstickButton = false;
    bool rightThumbstickButton = false;
    bool buttonHome = false;
    float leftTrigger = 0;
    float rightTrigger = 0;
    float leftThumbstickX = 0;
    float leftThumbstickY = 0;
    float rightThumbstickX = 0;
    float rightThumbstickY = 0;
    bool dpadUp = false;
    bool dpadDown = false;
    bool dpadLeft = false;
    bool dpadRight = false;

    bool operator==(const ControllerReading&) const = default;
};

// The game controllers attached to this PC. One hub serves the whole application; it is used on the
// thread that pumps its events, and its observers are called there, after its own state has taken
// the event in. Observers may subscribe and unsubscribe while being called.
class ControllerHub {
public:
    enum class Change {
        connected,
        disconnected,
        // Another controller became the current one: the one most recently connected or used.
        becameCurrent,
    };

    // Keeps an observer registered until it is cancelled or destroyed.
    class Subscription {
    public:
        Subscription() = default;
        explicit Subscription(std::function<void()> cancel) : cancel_(std::move(cancel)) {}
        Subscription(Subscription&& other) noexcept : cancel_(std::move(other.cancel_)) { other.cancel_ = nullptr; }
        Subscription& operator=(Subscription&& other) noexcept {
            if (this != &other) {
                cancel();
                cancel_ = std::move(other.cancel_);
                other.cancel_ = nullptr;
            }
            return *this;
        }
        Subscription(const Subscription&) = delete;
        Subscription& operator=(const Subscription&) = delete;
        ~Subscription() { cancel(); }

        void cancel() {
            if (cancel_) {
                auto cancel = std::move(cancel_);
                cancel_ = nullptr;
                cancel();
            }
        }
        bool isActive() const { return static_cast<bool>(cancel_); }

    private:
        std::function<void()> cancel_;
    };

    virtual ~ControllerHub() = default;

    // Attached controllers in the order they were attached, with or without the gamepad layout.
    virtual std::vector<ControllerID> controllers() const = 0;
    // The controller most recently attached or used, while it stays attached.
    virtual std::optional<ControllerID> current() const = 0;
    // Whether the controller offers the full gamepad layout (two sticks, d-pad, four face buttons,
    // shoulders, triggers, menu button): a joystick without a known mapping does not.
    virtual bool hasExtendedGamepad(ControllerID id) const = 0;
    // The controller's present state; none when it is gone or has no gamepad layout.
    virtual std::optional<ControllerReading> reading(ControllerID id) const = 0;
    virtual std::string name(ControllerID id) const = 0;
    // The kind of controller as its maker sells it ("DualSense", "Xbox One", ...); empty when the
    // hub does not know it.
    virtual std::string productCategory(ControllerID id) const {
        (void)id;
        return {};
    }

    // Attach, detach and current-controller changes.
    virtual Subscription observeChanges(std::function<void(Change, ControllerID)> observer) = 0;
    // Any change of any element of one controller.
    virtual Subscription observeValues(ControllerID id, std::function<void()> observer) = 0;
    // Observers registered now, of both kinds.
    virtual std::size_t observerCount() const = 0;
};

}  // namespace vantle
