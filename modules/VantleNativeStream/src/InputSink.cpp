/*
 * Turns gamepad and keyboard reports into the scrcpy control messages that carry them to the
 * device. GamepadSink forwards whole reports to virtual HID devices that it creates on demand,
 * while KeyEventSink compares each pad state with the last one and sends the differences as key
 * events. Both hand the messages back for the caller to send in order. The state that mirrors the
 * device, made_ and held_, is updated while the messages are built, so a list that is not sent
 * leaves it out of step. teardown() ends that state with messages, forget() without.
 */
#include "VantleNativeStream/InputSink.hpp"

#include <algorithm>
#include <utility>

#include "VantleNativeStream/GamepadInputMixer.hpp"

namespace vantle {

namespace {

using ScrcpyWire::ControlMessage;
using ScrcpyWire::GamepadReport;
using ScrcpyWire::KeyboardReport;
using Button = GameKeys::Button;
using Messages = std::vector<ControlMessage>;

// One virtual HID device, made by its first use.
class VirtualDevice {
public:
    VirtualDevice(std::uint16_t hidID, ControlMessage (*create)()) : hidID_(hidID), create_(create) {}

    // Its creation when not yet made, then the report when there is one.
    Messages use(const std::vector<std::uint8_t>* report) {
        Messages out;
        // exchange() sets the flag and returns its old value, so the creation is added once until
        // end() or forget() clears it. It goes in ahead of the report, which is addressed to the
        // same hidID_ and needs the device to exist.
        if (!std::exchange(made_, true)) out.push_back(create_());
        if (report) out.push_back(ControlMessage::uhidInput(hidID_, *report));
        return out;
    }
    // Appends to the caller's list so that several devices can end in one batch. A device that was
    // not made, or has already ended, adds nothing.
    void end(Messages& out) {
        if (std::exchange(made_, false)) out.push_back(ControlMessage::uhidDestroy(hidID_));
    }
    // Clears the flag with no destroy message, so the next use() sends the creation again.
    void forget() { made_ = false; }

private:
    std::uint16_t hidID_;
    ControlMessage (*create_)();
    bool made_ = false;
};

class GamepadSink final : public InputSink {
public:
    Kind kind() const override { return Kind::gamepad; }

    // A null report makes the device ahead of its first input; once it is made, the list comes
    // back empty.
    Messages prepareGamepad() override { return gamepad_.use(nullptr); }
    Messages pad(const GamepadReport& state) override {
        const auto report = state.serialized();
        return gamepad_.use(&report);
    }
    Messages prepareKeyboard() override { return keyboard_.use(nullptr); }
    Messages keyboard(const KeyboardReport& state) override {
        const auto report = state.serialized();
        return keyboard_.use(&report);
    }

    Messages teardown() override {
        Messages out;
        gamepad_.end(out);
        keyboard_.end(out);
        return out;
    }

    void forget() override {
        gamepad_.forget();
        keyboard_.forget();
    }

private:
    VirtualDevice gamepad_{GamepadReport::hidID, &GamepadReport::createMessage};
    VirtualDevice keyboard_{KeyboardReport::hidID, &KeyboardReport::createMessage};
};

// Each button that starts or stops being held is one key event of its key code, the presses after
// the releases; a button without a key code sends nothing.
class KeyEventSink final : public InputSink {
public:
    KeyEventSink(GameKeys keys, Kind kind) : keys_(std::move(keys)), kind_(kind) {}

    Kind kind() const override { return kind_; }

    Messages pad(const GamepadReport& state) override {
        const auto now = held(state);
        Messages out;
        // Both loops compare with the old held_, so it is replaced after them. With held_ {a, up}
        // and now {a, b}, the list is up released, then b pressed; a sends nothing.
        for (const Button button : held_)
            if (std::find(now.begin(), now.end(), button) == now.end()) event(out, button, ControlMessage::Action::up);
        for (const Button button : now)
            if (std::find(held_.begin(), held_.end(), button) == held_.end()) event(out, button, ControlMessage::Action::down);
        held_ = now;
        return out;
    }

    // Runs the ordinary comparison against a default report, so whatever that report does not hold
    // is released and held_ follows.
    Messages teardown() override { return pad(GamepadReport()); }

    void forget() override { held_.clear(); }

private:
    void event(Messages& out, Button button, ControlMessage::Action action) const {
        if (const auto code = keys_.keycode(button)) out.push_back(ControlMessage::injectKeycode(action, *code, 0, 0));
    }

    GameKeys keys_;
    Kind kind_;
    std::vector<Button> held_;
};

}  // namespace

std::unique_ptr<InputSink> InputSink::gamepad() { return std::make_unique<GamepadSink>(); }

std::unique_ptr<InputSink> InputSink::keyEvents(const std::optional<GameKeys>& keys) {
    if (keys) return std::make_unique<KeyEventSink>(*keys, Kind::gameKeys);
    return std::make_unique<KeyEventSink>(androidGamepadKeys(), Kind::androidKeys);
}

GameKeys InputSink::androidGamepadKeys() {
    GameKeys keys;
    keys.emulatorName = "Android";
    keys.set(Button::up, 19);       // KEYCODE_DPAD_UP
    keys.set(Button::down, 20);     // KEYCODE_DPAD_DOWN
    keys.set(Button::left, 21);     // KEYCODE_DPAD_LEFT
    keys.set(Button::right, 22);    // KEYCODE_DPAD_RIGHT
    keys.set(Button::a, 96);        // KEYCODE_BUTTON_A
    keys.set(Button::b, 97);        // KEYCODE_BUTTON_B
    keys.set(Button::x, 99);        // KEYCODE_BUTTON_X
    keys.set(Button::y, 100);       // KEYCODE_BUTTON_Y
    keys.set(Button::l1, 102);      // KEYCODE_BUTTON_L1
    keys.set(Button::r1, 103);      // KEYCODE_BUTTON_R1
    keys.set(Button::l2, 104);      // KEYCODE_BUTTON_L2
    keys.set(Button::r2, 105);      // KEYCODE_BUTTON_R2
    keys.set(Button::l3, 106);      // KEYCODE_BUTTON_THUMBL
    keys.set(Button::r3, 107);      // KEYCODE_BUTTON_THUMBR
    keys.set(Button::start, 108);   // KEYCODE_BUTTON_START
    keys.set(Button::select, 109);  // KEYCODE_BUTTON_SELECT
    keys.set(Button::mode, 110);    // KEYCODE_BUTTON_MODE
    return keys;
}

std::vector<GameKeys::Button> InputSink::held(const GamepadReport& state) {
    using Bit = GamepadReport::Button;
    std::vector<Button> out;
    // Buttons are listed in the order tested below, which is also the order of the key events that
    // KeyEventSink makes from them.
    const auto bit = [&](std::uint16_t mask, Button button) {
        if (state.buttons & mask) out.push_back(button);
    };
    bit(Bit::a, Button::a);
    bit(Bit::b, Button::b);
    bit(Bit::x, Button::x);
    bit(Bit::y, Button::y);
    bit(Bit::l1, Button::l1);
    bit(Bit::r1, Button::r1);
    // A trigger counts as pressed past half its travel; a key pulls it all the way.
    if (state.lt > GamepadReport::triggerMax / 2) out.push_back(Button::l2);
    if (state.rt > GamepadReport::triggerMax / 2) out.push_back(Button::r2);
    bit(Bit::l3, Button::l3);
    bit(Bit::r3, Button::r3);
    bit(Bit::select, Button::select);
    bit(Bit::start, Button::start);
    bit(Bit::mode, Button::mode);
    // The four flags are tested separately, so a hat position that sets two of them holds two
    // buttons.
    const auto hat = GamepadInputMixer::directions(state.hat);
    if (hat.up) out.push_back(Button::up);
    if (hat.down) out.push_back(Button::down);
    if (hat.left) out.push_back(Button::left);
    if (hat.right) out.push_back(Button::right);
    return out;
}

}  // namespace vantle
