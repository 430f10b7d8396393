#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

namespace vantle::ScrcpyWire {

// Codec ids as the server writes them at the start of a media socket.
namespace CodecID {
inline constexpr std::uint32_t h264 = 0x68323634;  // "h264"
inline constexpr std::uint32_t raw = 0x00726177;   // "\0raw": 16-bit stereo PCM
// The server sends these instead of a codec when a stream is switched off or failed to configure.
inline constexpr std::uint32_t disabled = 0;
inline constexpr std::uint32_t configurationError = 1;
}  // namespace CodecID

// The server's option list and launch command line.
namespace ServerArg {

// The server's video bit rate when none is given.
inline constexpr int defaultVideoBitRate = 8'000'000;

// The options for one start, each only where it differs from the server's default.
std::vector<std::string> launch(std::uint32_t scid, int maxSize, int bitRate, int maxFPS, bool audio,
                                std::optional<std::int64_t> displayID,
                                const std::optional<std::string>& newDisplaySize, const std::string& logLevel,
                                bool preserveContentOnTeardown);

// "CLASSPATH=<jar> app_process / com.genymobile.scrcpy.Server <version> <args…>". Nothing is
// quoted, so a piece holding anything but letters, digits and ._/:=,+- (a space, a shell
// character, or nothing at all) throws StreamError::serverStartFailed instead of reaching the shell.
std::string serverCommand(const std::string& jarPath, const std::string& version,
                          const std::vector<std::string>& args);

}  // namespace ServerArg

// One message on the control socket.
struct ControlMessage {
    enum class Action : std::uint8_t { down = 0, up = 1 };
    struct Keycode {
        static constexpr std::int32_t back = 4;
        static constexpr std::int32_t escape = 111;
    };

    struct InjectKeycode {
        std::uint8_t action = 0;
        std::int32_t keycode = 0;
        std::uint32_t repeat = 0;
        std::uint32_t metaState = 0;
        bool operator==(const InjectKeycode&) const = default;
    };
    struct InjectText {
        std::string text;
        bool operator==(const InjectText&) const = default;
    };
    struct BackOrScreenOn {
        std::uint8_t action = 0;
        bool operator==(const BackOrScreenOn&) const = default;
    };
    struct SetDisplayPower {
        bool on = false;
        bool operator==(const SetDisplayPower&) const = default;
    };
    struct UhidCreate {
        std::uint16_t id = 0;
        std::uint16_t vendorID = 0;
        std::uint16_t productID = 0;
        std::string name;
        std::vector<std::uint8_t> descriptor;
        bool operator==(const UhidCreate&) const = default;
    };
    struct UhidInput {
        std::uint16_t id = 0;
        std::vector<std::uint8_t> report;
        bool operator==(const UhidInput&) const = default;
    };
    struct UhidDestroy {
        std::uint16_t id = 0;
        bool operator==(const UhidDestroy&) const = default;
    };

    using Value = std::variant<InjectKeycode, InjectText, BackOrScreenOn, SetDisplayPower, UhidCreate, UhidInput,
                               UhidDestroy>;
    Value value;

    static ControlMessage injectKeycode(Action action, std::int32_t keycode, std::uint32_t repeat = 0,
                                        std::uint32_t metaState = 0) {
        return {InjectKeycode{static_cast<std::uint8_t>(action), keycode, repeat, metaState}};
    }
    static ControlMessage injectText(std::string text) { return {InjectText{std::move(text)}}; }
    static ControlMessage backOrScreenOn(Action action) { return {BackOrScreenOn{static_cast<std::uint8_t>(action)}}; }
    static ControlMessage setDisplayPower(bool on) { return {SetDisplayPower{on}}; }
    static ControlMessage uhidCreate(std::uint16_t id, std::uint16_t vendorID, std::uint16_t productID,
                                     std::string name, std::vector<std::uint8_t> descriptor) {
        return {UhidCreate{id, vendorID, productID, std::move(name), std::move(descriptor)}};
    }
    static ControlMessage uhidInput(std::uint16_t id, std::vector<std::uint8_t> report) {
        return {UhidInput{id, std::move(report)}};
    }
    static ControlMessage uhidDestroy(std::uint16_t id) { return {UhidDestroy{id}}; }

    // The bytes of the whole message: the type code, then the fields, integers big-endian.
    // Text is cut to 300 UTF-8 bytes, a device name to 254. A descriptor or report longer than the
    // 16-bit length field allows throws std::length_error rather than writing a corrupt message.
    std::vector<std::uint8_t> serialized() const;

    bool operator==(const ControlMessage&) const = default;
};

// The state of the virtual HID gamepad.
struct GamepadReport {
    struct Button {
        static constexpr std::uint16_t a = 0x0001;
        static constexpr std::uint16_t b = 0x0002;
        static constexpr std::uint16_t x = 0x0008;
        static constexpr std::uint16_t y = 0x0010;
        static constexpr std::uint16_t l1 = 0x0040;
        static constexpr std::uint16_t r1 = 0x0080;
        // No L2 or R2 bits: the triggers are the analog fields alone, the only ones Android's
        // layout for this pad reads.
        static constexpr std::uint16_t select = 0x0400;
        static constexpr std::uint16_t start = 0x0800;
        static constexpr std::uint16_t mode = 0x1000;
        static constexpr std::uint16_t l3 = 0x2000;
        static constexpr std::uint16_t r3 = 0x4000;
    };
    // HID hat switch: 1 to 8 clockwise from up, 0 for no direction.
    struct Hat {
        static constexpr std::uint8_t neutral = 0;
        static constexpr std::uint8_t up = 1;
        static constexpr std::uint8_t right = 3;
        static constexpr std::uint8_t down = 5;
        static constexpr std::uint8_t left = 7;
    };
    static constexpr std::uint16_t stickCentre = 0x8000;
    static constexpr std::uint16_t triggerMax = 32767;

    // The virtual device this report belongs to. Android picks a gamepad's key layout by its vendor
    // and product: those of an Xbox 360 pad, whose layout reads this report's sticks as the sticks
    // and its triggers as the analog triggers (another id's layout misreads them).
    static constexpr std::uint16_t hidID = 1;
    static constexpr std::uint16_t vendorID = 0x045E;
    static constexpr std::uint16_t productID = 0x028E;
    static constexpr const char* deviceName = "Microsoft X-Box 360 Pad";

    std::uint16_t buttons = 0;
    std::uint8_t hat = Hat::neutral;
    std::uint16_t lx = stickCentre;
    std::uint16_t ly = stickCentre;
    std::uint16_t rx = stickCentre;
    std::uint16_t ry = stickCentre;
    std::uint16_t lt = 0;
    std::uint16_t rt = 0;

    bool operator==(const GamepadReport&) const = default;

    // 15 bytes: lx, ly, rx, ry, lt, rt, buttons little-endian, then the hat.
    std::vector<std::uint8_t> serialized() const;
    // The 80-byte HID report descriptor of the gamepad.
    static const std::vector<std::uint8_t>& reportDescriptor();
    // The message that creates the gamepad on the handheld, and the one that sends this report.
    static ControlMessage createMessage();
    ControlMessage inputMessage() const { return ControlMessage::uhidInput(hidID, serialized()); }
};

// A boot-protocol keyboard report: up to six held keys.
struct KeyboardReport {
    struct Usage {
        static constexpr std::uint8_t escape = 0x29;
        static constexpr std::uint8_t up = 0x52;
        static constexpr std::uint8_t down = 0x51;
        static constexpr std::uint8_t left = 0x50;
        static constexpr std::uint8_t right = 0x4F;
        static constexpr std::uint8_t x = 0x1B;
        static constexpr std::uint8_t z = 0x1D;
        static constexpr std::uint8_t s = 0x16;
        static constexpr std::uint8_t a = 0x04;
        static constexpr std::uint8_t q = 0x14;
        static constexpr std::uint8_t w = 0x1A;
        static constexpr std::uint8_t r = 0x15;
        static constexpr std::uint8_t t = 0x17;
        static constexpr std::uint8_t enter = 0x28;
        static constexpr std::uint8_t space = 0x2C;
    };

    static constexpr std::uint16_t hidID = 2;
    static constexpr std::uint16_t vendorID = 0x1209;
    static constexpr std::uint16_t productID = 0x5050;
    static constexpr const char* deviceName = "Vantle Keyboard";

    KeyboardReport() = default;
    // Keeps the first six keys.
    explicit KeyboardReport(std::vector<std::uint8_t> keys);

    const std::vector<std::uint8_t>& keys() const { return keys_; }
    bool operator==(const KeyboardReport&) const = default;

    // 8 bytes: modifiers 0, reserved 0, then the six key slots.
    std::vector<std::uint8_t> serialized() const;
    // The 63-byte boot keyboard report descriptor.
    static const std::vector<std::uint8_t>& reportDescriptor();
    static ControlMessage createMessage();
    ControlMessage inputMessage() const { return ControlMessage::uhidInput(hidID, serialized()); }

private:
    std::vector<std::uint8_t> keys_;
};

}  // namespace vantle::ScrcpyWire
