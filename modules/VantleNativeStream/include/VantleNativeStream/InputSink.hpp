#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "VantleModels/GameKeys.hpp"
#include "VantleNativeStream/ScrcpyWire.hpp"

namespace vantle {

// Where the player's pad goes on the handheld, chosen once at a stream's start (as the scrcpy client
// chooses its gamepad and keyboard processors): the virtual HID gamepad, or, on a handheld that
// takes no virtual input device, key events the running game reads as its buttons. A sink turns
// what the player holds into the control messages that bring the handheld to it; the session writes
// them in order under its control lock, which also guards the sink's state.
class InputSink {
public:
    enum class Kind {
        gamepad,      // the virtual HID gamepad (and keyboard)
        gameKeys,     // key events the running game's own key binds name
        androidKeys,  // Android's gamepad key codes as key events: games that read a keyboard as a pad
    };

    virtual ~InputSink() = default;
    virtual Kind kind() const = 0;

    // What makes the gamepad ready before its first report; nothing for key events.
    virtual std::vector<ScrcpyWire::ControlMessage> prepareGamepad() { return {}; }
    // What brings the handheld to this pad state: the keys' actions mixed with the controller's report.
    virtual std::vector<ScrcpyWire::ControlMessage> pad(const ScrcpyWire::GamepadReport& state) = 0;
    // The virtual keyboard's creation and reports; nothing where no virtual device can be made (another
    // one would end the server as the gamepad's creation did).
    virtual std::vector<ScrcpyWire::ControlMessage> prepareKeyboard() { return {}; }
    virtual std::vector<ScrcpyWire::ControlMessage> keyboard(const ScrcpyWire::KeyboardReport&) { return {}; }
    // What ends what the sink made on the handheld (a stop's virtual devices).
    virtual std::vector<ScrcpyWire::ControlMessage> teardown() = 0;
    // Forgets what it made without a word to the handheld (its server is gone).
    virtual void forget() = 0;

    static std::unique_ptr<InputSink> gamepad();
    // Key events with the key codes of `keys`: a game's own binds (Kind::gameKeys), or, without them,
    // Android's gamepad key codes (Kind::androidKeys).
    static std::unique_ptr<InputSink> keyEvents(const std::optional<GameKeys>& keys);

    // Android's key codes of the gamepad's buttons (KEYCODE_BUTTON_*, the D-pad's keys).
    static GameKeys androidGamepadKeys();
    // The buttons held in a pad state: the button bits, the hat's directions, a trigger pulled past half.
    static std::vector<GameKeys::Button> held(const ScrcpyWire::GamepadReport& state);
};

}  // namespace vantle
