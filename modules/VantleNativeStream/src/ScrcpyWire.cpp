#include "VantleNativeStream/ScrcpyWire.hpp"

#include <algorithm>
#include <cstdio>
#include <stdexcept>
#include <string_view>

#include "VantleStream/StreamError.hpp"

namespace vantle::ScrcpyWire {
namespace {

void putU8(std::vector<std::uint8_t>& out, std::uint8_t v) { out.push_back(v); }
void putU16(std::vector<std::uint8_t>& out, std::uint16_t v) {
    out.push_back(static_cast<std::uint8_t>(v >> 8));
    out.push_back(static_cast<std::uint8_t>(v));
}
void putU32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
}
void putU16LE(std::vector<std::uint8_t>& out, std::uint16_t v) {
    out.push_back(static_cast<std::uint8_t>(v));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
}
std::uint16_t checkedLength16(std::size_t size, const char* what) {
    if (size > 0xFFFF) throw std::length_error(std::string(what) + " longer than 65535 bytes");
    return static_cast<std::uint16_t>(size);
}

template <class... F>
struct Overloaded : F... {
    using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

}  // namespace

namespace ServerArg {

std::vector<std::string> launch(std::uint32_t scid, int maxSize, int bitRate, int maxFPS, bool audio,
                                std::optional<std::int64_t> displayID,
                                const std::optional<std::string>& newDisplaySize, const std::string& logLevel,
                                bool preserveContentOnTeardown) {
    // Only what differs from the server's own defaults is sent, as its own client does: some
    // handhelds' runtimes abort on long command lines. The server's defaults: video and audio on,
    // H.264 from the display, audio as Opus, an 8 Mbit/s video, no size or frame rate limit, control
    // on, every meta packet and the dummy byte sent, the screen switched on, clean-up on, display 0,
    // and a new display with system decorations that destroys its content when it goes.
    char scidText[16];
    std::snprintf(scidText, sizeof scidText, "%08x", scid);
    std::vector<std::string> args{
        std::string("scid=") + scidText,
        "log_level=" + logLevel,
    };
    if (maxSize != 0) args.push_back("max_size=" + std::to_string(maxSize));
    if (bitRate != defaultVideoBitRate) args.push_back("video_bit_rate=" + std::to_string(bitRate));
    if (maxFPS != 0) args.push_back("max_fps=" + std::to_string(maxFPS));
    if (!audio) args.emplace_back("audio=false");
    args.emplace_back("tunnel_forward=true");
    args.emplace_back("clipboard_autosync=false");
    args.emplace_back("stay_awake=true");
    if (audio) args.emplace_back("audio_codec=raw");
    if (displayID && *displayID != 0) args.push_back("display_id=" + std::to_string(*displayID));
    const bool newDisplay = newDisplaySize && !newDisplaySize->empty();
    if (newDisplay) {
        args.push_back("new_display=" + *newDisplaySize);
        args.emplace_back("vd_system_decorations=false");
        if (preserveContentOnTeardown) args.emplace_back("vd_destroy_content=false");
    }
    return args;
}

namespace {

// The command line goes to the handheld's shell unquoted, so each piece must be a plain word: a
// value such as a display size from elsewhere may not add a command or split into more arguments.
void requirePlainWord(const std::string& piece) {
    const bool plain = !piece.empty() && std::all_of(piece.begin(), piece.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               std::string_view("._/:=,+-").find(c) != std::string_view::npos;
    });
    if (!plain) throw StreamError::serverStartFailed("its option \"" + piece + "\" is not a plain word");
}

}  // namespace

std::string serverCommand(const std::string& jarPath, const std::string& version,
                          const std::vector<std::string>& args) {
    requirePlainWord(jarPath);
    requirePlainWord(version);
    for (const auto& arg : args) requirePlainWord(arg);
    std::string command = "CLASSPATH=" + jarPath + " app_process / com.genymobile.scrcpy.Server " + version;
    for (const auto& arg : args) command.append(" ").append(arg);
    return command;
}

}  // namespace ServerArg

std::vector<std::uint8_t> ControlMessage::serialized() const {
    std::vector<std::uint8_t> out;
    std::visit(Overloaded{
                   [&](const InjectKeycode& m) {
                       putU8(out, 0);
                       putU8(out, m.action);
                       putU32(out, static_cast<std::uint32_t>(m.keycode));
                       putU32(out, m.repeat);
                       putU32(out, m.metaState);
                   },
                   [&](const InjectText& m) {
                       const std::size_t length = std::min<std::size_t>(m.text.size(), 300);
                       putU8(out, 1);
                       putU32(out, static_cast<std::uint32_t>(length));
                       out.insert(out.end(), m.text.begin(), m.text.begin() + static_cast<std::ptrdiff_t>(length));
                   },
                   [&](const BackOrScreenOn& m) {
                       putU8(out, 4);
                       putU8(out, m.action);
                   },
                   [&](const SetDisplayPower& m) {
                       putU8(out, 10);
                       putU8(out, m.on ? 1 : 0);
                   },
                   [&](const UhidCreate& m) {
                       const std::size_t nameLength = std::min<std::size_t>(m.name.size(), 254);
                       const std::uint16_t descriptorLength = checkedLength16(m.descriptor.size(), "HID descriptor");
                       putU8(out, 12);
                       putU16(out, m.id);
                       putU16(out, m.vendorID);
                       putU16(out, m.productID);
                       putU8(out, static_cast<std::uint8_t>(nameLength + 1));
                       out.insert(out.end(), m.name.begin(), m.name.begin() + static_cast<std::ptrdiff_t>(nameLength));
                       putU8(out, 0);
                       putU16(out, descriptorLength);
                       out.insert(out.end(), m.descriptor.begin(), m.descriptor.end());
                   },
                   [&](const UhidInput& m) {
                       const std::uint16_t reportLength = checkedLength16(m.report.size(), "HID report");
                       putU8(out, 13);
                       putU16(out, m.id);
                       putU16(out, reportLength);
                       out.insert(out.end(), m.report.begin(), m.report.end());
                   },
                   [&](const UhidDestroy& m) {
                       putU8(out, 14);
                       putU16(out, m.id);
                   },
               },
               value);
    return out;
}

std::vector<std::uint8_t> GamepadReport::serialized() const {
    std::vector<std::uint8_t> out;
    out.reserve(15);
    for (std::uint16_t v : {lx, ly, rx, ry, lt, rt, buttons}) putU16LE(out, v);
    out.push_back(hat);
    return out;
}

const std::vector<std::uint8_t>& GamepadReport::reportDescriptor() {
    static const std::vector<std::uint8_t> descriptor{
        0x05, 0x01,                    // Usage Page (Generic Desktop)
        0x09, 0x05,                    // Usage (Game Pad)
        0xA1, 0x01,                    // Collection (Application)
        0xA1, 0x00,                    //   Collection (Physical)
        0x05, 0x01,                    //     Usage Page (Generic Desktop)
        0x09, 0x30,                    //     Usage (X)
        0x09, 0x31,                    //     Usage (Y)
        0x09, 0x33,                    //     Usage (Rx)
        0x09, 0x34,                    //     Usage (Ry)
        0x15, 0x00,                    //     Logical Minimum (0)
        0x27, 0xFF, 0xFF, 0x00, 0x00,  //     Logical Maximum (65535)
        0x75, 0x10,                    //     Report Size (16)
        0x95, 0x04,                    //     Report Count (4)
        0x81, 0x02,                    //     Input (Data, Variable, Absolute)
        0x05, 0x01,                    //     Usage Page (Generic Desktop)
        0x09, 0x32,                    //     Usage (Z)
        0x09, 0x35,                    //     Usage (Rz)
        0x15, 0x00,                    //     Logical Minimum (0)
        0x26, 0xFF, 0x7F,              //     Logical Maximum (32767)
        0x75, 0x10,                    //     Report Size (16)
        0x95, 0x02,                    //     Report Count (2)
        0x81, 0x02,                    //     Input (Data, Variable, Absolute)
        0x05, 0x09,                    //     Usage Page (Button)
        0x19, 0x01,                    //     Usage Minimum (1)
        0x29, 0x10,                    //     Usage Maximum (16)
        0x15, 0x00,                    //     Logical Minimum (0)
        0x25, 0x01,                    //     Logical Maximum (1)
        0x95, 0x10,                    //     Report Count (16)
        0x75, 0x01,                    //     Report Size (1)
        0x81, 0x02,                    //     Input (Data, Variable, Absolute)
        0x05, 0x01,                    //     Usage Page (Generic Desktop)
        0x09, 0x39,                    //     Usage (Hat Switch)
        0x15, 0x01,                    //     Logical Minimum (1)
        0x25, 0x08,                    //     Logical Maximum (8)
        0x75, 0x04,                    //     Report Size (4)
        0x95, 0x01,                    //     Report Count (1)
        0x81, 0x42,                    //     Input (Data, Variable, Absolute, Null State)
        0xC0,                          //   End Collection
        0xC0,                          // End Collection
    };
    return descriptor;
}

ControlMessage GamepadReport::createMessage() {
    return ControlMessage::uhidCreate(hidID, vendorID, productID, deviceName, reportDescriptor());
}

KeyboardReport::KeyboardReport(std::vector<std::uint8_t> keys) : keys_(std::move(keys)) {
    if (keys_.size() > 6) keys_.resize(6);
}

std::vector<std::uint8_t> KeyboardReport::serialized() const {
    std::vector<std::uint8_t> out(8, 0);
    for (std::size_t i = 0; i < keys_.size(); ++i) out[2 + i] = keys_[i];
    return out;
}

const std::vector<std::uint8_t>& KeyboardReport::reportDescriptor() {
    static const std::vector<std::uint8_t> descriptor{
        0x05, 0x01,  // Usage Page (Generic Desktop)
        0x09, 0x06,  // Usage (Keyboard)
        0xA1, 0x01,  // Collection (Application)
        0x05, 0x07,  //   Usage Page (Keyboard/Keypad)
        0x19, 0xE0,  //   Usage Minimum (Left Control)
        0x29, 0xE7,  //   Usage Maximum (Right GUI)
        0x15, 0x00,  //   Logical Minimum (0)
        0x25, 0x01,  //   Logical Maximum (1)
        0x75, 0x01,  //   Report Size (1)
        0x95, 0x08,  //   Report Count (8)
        0x81, 0x02,  //   Input (Data, Variable, Absolute): modifier byte
        0x95, 0x01,  //   Report Count (1)
        0x75, 0x08,  //   Report Size (8)
        0x81, 0x01,  //   Input (Constant): reserved byte
        0x95, 0x05,  //   Report Count (5)
        0x75, 0x01,  //   Report Size (1)
        0x05, 0x08,  //   Usage Page (LEDs)
        0x19, 0x01,  //   Usage Minimum (1)
        0x29, 0x05,  //   Usage Maximum (5)
        0x91, 0x02,  //   Output (Data, Variable, Absolute): LED bits
        0x95, 0x01,  //   Report Count (1)
        0x75, 0x03,  //   Report Size (3)
        0x91, 0x01,  //   Output (Constant): fills the LED byte
        0x95, 0x06,  //   Report Count (6)
        0x75, 0x08,  //   Report Size (8)
        0x15, 0x00,  //   Logical Minimum (0)
        0x25, 0x65,  //   Logical Maximum (101)
        0x05, 0x07,  //   Usage Page (Keyboard/Keypad)
        0x19, 0x00,  //   Usage Minimum (0)
        0x29, 0x65,  //   Usage Maximum (101)
        0x81, 0x00,  //   Input (Data, Array, Absolute): six key slots
        0xC0,        // End Collection
    };
    return descriptor;
}

ControlMessage KeyboardReport::createMessage() {
    return ControlMessage::uhidCreate(hidID, vendorID, productID, deviceName, reportDescriptor());
}

}  // namespace vantle::ScrcpyWire
