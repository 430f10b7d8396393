// The control socket: every byte received is kept in the device's control log; the messages that
// change the handheld (key events, text, screen power, the virtual HID devices) act on its state.
#include "StreamServer.hpp"
#include "../src/RetroArch.hpp"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>

namespace sim::stream {

namespace {

constexpr int kKeycodeEscape = 111;
constexpr uint8_t kUsageEscape = 0x29;

// A handheld that keeps /dev/uhid from the shell (older and vendor-altered ROMs) or has none: the
// server's controller fails to open it, and that failure ends the server.
struct UhidRefused : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// How `/dev/uhid` opens for the shell: `"uhid"` in device.json is true (it opens), false or
// "EACCES" (closed to the shell) or "ENOENT" (no such device). Nothing when it opens.
std::optional<std::string> uhidOpenFailure(const Json& state) {
    if (!state.contains("uhid")) return std::nullopt;
    const Json& uhid = state["uhid"];
    if (uhid.is_boolean()) return uhid.get<bool>() ? std::nullopt : std::optional<std::string>("open failed: EACCES (Permission denied)");
    if (uhid.is_string() && uhid.get<std::string>() == "ENOENT") return "open failed: ENOENT (No such file or directory)";
    if (uhid.is_string() && uhid.get<std::string>() == "EACCES") return "open failed: EACCES (Permission denied)";
    return std::nullopt;
}

uint32_t be16(const uint8_t* p) { return static_cast<uint32_t>(p[0]) << 8 | p[1]; }
uint32_t be32(const uint8_t* p) { return be16(p) << 16 | be16(p + 2); }

std::string hex(const uint8_t* bytes, size_t size) {
    static const char* digits = "0123456789abcdef";
    std::string text;
    text.reserve(size * 2);
    for (size_t i = 0; i < size; ++i) {
        text += digits[bytes[i] >> 4];
        text += digits[bytes[i] & 15];
    }
    return text;
}

void appendBytes(const fs::path& path, const uint8_t* bytes, size_t size) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0) return;
    while (size > 0) {
        ssize_t written = ::write(fd, bytes, size);
        if (written <= 0) break;
        bytes += written;
        size -= static_cast<size_t>(written);
    }
    ::close(fd);
}

// Length of the complete message at the front of `bytes`: 0 when more bytes are needed, -1 when
// the type is not one this handheld understands.
long messageLength(const uint8_t* bytes, size_t size) {
    if (size < 1) return 0;
    auto need = [&](size_t length) -> long { return size >= length ? static_cast<long>(length) : 0; };
    switch (bytes[0]) {
        case 0: return need(14);                                      // inject keycode
        case 1: return size < 5 ? 0 : need(5 + be32(bytes + 1));    // inject text
        case 4: return need(2);                                       // back or screen on
        case 10: return need(2);                                      // set display power
        case 12: {                                                    // UHID create
            if (size < 8) return 0;
            size_t nameEnd = 8 + bytes[7];
            if (size < nameEnd + 2) return 0;
            return need(nameEnd + 2 + be16(bytes + nameEnd));
        }
        case 13: return size < 5 ? 0 : need(5 + be16(bytes + 3));    // UHID input
        case 14: return need(3);                                      // UHID destroy
        default: return -1;
    }
}

const char* typeName(uint8_t type) {
    switch (type) {
        case 0: return "injectKeycode";
        case 1: return "injectText";
        case 4: return "backOrScreenOn";
        case 10: return "setDisplayPower";
        case 12: return "uhidCreate";
        case 13: return "uhidInput";
        case 14: return "uhidDestroy";
        default: return "unknown";
    }
}

// What a report descriptor describes: Generic Desktop usage 5 is a game pad, 6 a keyboard.
std::string hidKind(const uint8_t* descriptor, size_t size) {
    if (size >= 4 && descriptor[0] == 0x05 && descriptor[1] == 0x01 && descriptor[2] == 0x09) {
        if (descriptor[3] == 0x05) return "gamepad";
        if (descriptor[3] == 0x06) return "keyboard";
    }
    return "other";
}

// How Android reads a virtual gamepad. The kernel's generic HID driver turns the report into input
// events (X, Y, Rx, Ry, Z, Rz into ABS_X 0x00, ABS_Y 0x01, ABS_RX 0x03, ABS_RY 0x04, ABS_Z 0x02,
// ABS_RZ 0x05; the hat into ABS_HAT0X 0x10 and ABS_HAT0Y 0x11; buttons 1 to 16 into key codes
// 0x130 to 0x13f); Android then picks a key layout by the device's vendor and product and names
// each event by it. An event the layout does not name is lost for a key and becomes a generic
// axis for an axis: a game reads neither.
struct KeyLayout {
    std::string name;
    std::map<int, std::string> keys;
    std::map<int, std::string> axes;
};

const KeyLayout& keyLayoutFor(uint32_t vendor, uint32_t product) {
    // An Xbox 360 pad: the report's right stick (Rx, Ry) is the right stick Android's games read (Z,
    // RZ), its Z and Rz the analog triggers.
    static const KeyLayout xbox360{"Vendor_045e_Product_028e",
                                   {{0x130, "BUTTON_A"}, {0x131, "BUTTON_B"}, {0x133, "BUTTON_X"}, {0x134, "BUTTON_Y"},
                                    {0x136, "BUTTON_L1"}, {0x137, "BUTTON_R1"}, {0x13a, "BUTTON_SELECT"},
                                    {0x13b, "BUTTON_START"}, {0x13c, "BUTTON_MODE"}, {0x13d, "BUTTON_THUMBL"},
                                    {0x13e, "BUTTON_THUMBR"}},
                                   {{0x00, "X"}, {0x01, "Y"}, {0x03, "Z"}, {0x04, "RZ"}, {0x02, "LTRIGGER"},
                                    {0x05, "RTRIGGER"}, {0x10, "HAT_X"}, {0x11, "HAT_Y"}}};
    // An Xbox One S pad over Bluetooth, whose own driver sends the right stick as Z and Rz, the
    // triggers as brake and gas, and Select as the Back key.
    static const KeyLayout xboxOneS{"Vendor_045e_Product_02fd",
                                    {{0x130, "BUTTON_A"}, {0x131, "BUTTON_B"}, {0x133, "BUTTON_X"}, {0x134, "BUTTON_Y"},
                                     {0x136, "BUTTON_L1"}, {0x137, "BUTTON_R1"}, {0x13b, "BUTTON_START"},
                                     {0x13d, "BUTTON_THUMBL"}, {0x13e, "BUTTON_THUMBR"}, {0x9e, "BUTTON_SELECT"},
                                     {0xac, "BUTTON_MODE"}},
                                    {{0x00, "X"}, {0x01, "Y"}, {0x02, "Z"}, {0x05, "RZ"}, {0x0a, "LTRIGGER"},
                                     {0x09, "RTRIGGER"}, {0x10, "HAT_X"}, {0x11, "HAT_Y"}}};
    // Any other id: Android's generic layout.
    static const KeyLayout generic{"Generic",
                                   {{0x130, "BUTTON_A"}, {0x131, "BUTTON_B"}, {0x132, "BUTTON_C"}, {0x133, "BUTTON_X"},
                                    {0x134, "BUTTON_Y"}, {0x135, "BUTTON_Z"}, {0x136, "BUTTON_L1"}, {0x137, "BUTTON_R1"},
                                    {0x138, "BUTTON_L2"}, {0x139, "BUTTON_R2"}, {0x13a, "BUTTON_SELECT"},
                                    {0x13b, "BUTTON_START"}, {0x13c, "BUTTON_MODE"}, {0x13d, "BUTTON_THUMBL"},
                                    {0x13e, "BUTTON_THUMBR"}},
                                   {{0x00, "X"}, {0x01, "Y"}, {0x02, "Z"}, {0x03, "RX"}, {0x04, "RY"}, {0x05, "RZ"},
                                    {0x09, "GAS"}, {0x0a, "BRAKE"}, {0x10, "HAT_X"}, {0x11, "HAT_Y"}}};
    if (vendor == 0x045e && product == 0x028e) return xbox360;
    if (vendor == 0x045e && product == 0x02fd) return xboxOneS;
    return generic;
}

// One input event axis of the gamepad: its code and where its raw value lies.
struct RawAxis {
    int code;
    double value;
    double minimum;
    double maximum;
};

// What a game on the handheld reads from one gamepad report: {"layout", "axes": {NAME: value},
// "buttons": [NAME…]}. Axes are scaled as Android scales them: triggers, gas and brake from 0 to 1,
// every other axis from -1 to 1; the hat gives -1, 0 or 1 per direction.
Json androidGamepadState(const KeyLayout& layout, const uint8_t* report) {
    auto u16 = [&](int at) { return static_cast<double>(report[at] | report[at + 1] << 8); };
    int hat = report[14] & 0x0F;
    double hatX = (hat >= 2 && hat <= 4) ? 1 : (hat >= 6 && hat <= 8) ? -1 : 0;
    double hatY = (hat == 8 || hat == 1 || hat == 2) ? -1 : (hat >= 4 && hat <= 6) ? 1 : 0;
    const RawAxis raw[] = {{0x00, u16(0), 0, 65535}, {0x01, u16(2), 0, 65535}, {0x02, u16(8), 0, 32767},
                           {0x03, u16(4), 0, 65535}, {0x04, u16(6), 0, 65535}, {0x05, u16(10), 0, 32767},
                           {0x10, hatX, -1, 1},      {0x11, hatY, -1, 1}};
    Json axes = Json::object();
    int generic = 0;
    for (const RawAxis& axis : raw) {
        auto named = layout.axes.find(axis.code);
        std::string name = named != layout.axes.end() ? named->second : "GENERIC_" + std::to_string(++generic);
        bool oneSided = name == "LTRIGGER" || name == "RTRIGGER" || name == "GAS" || name == "BRAKE";
        double unit = (axis.value - axis.minimum) / (axis.maximum - axis.minimum);
        double scaled = oneSided ? unit : unit * 2 - 1;
        axes[name] = std::round(scaled * 1000) / 1000;
    }
    Json buttons = Json::array();
    int bits = report[12] | report[13] << 8;
    for (int bit = 0; bit < 16; ++bit) {
        if ((bits & (1 << bit)) == 0) continue;
        auto named = layout.keys.find(0x130 + bit);
        if (named != layout.keys.end()) buttons.push_back(named->second);
    }
    return Json{{"layout", layout.name}, {"axes", axes}, {"buttons", buttons}};
}

void recordInput(const Device& device, Json entry) {
    device.update([&](Json& state) {
        if (!state.contains("inputLog") || !state["inputLog"].is_array()) state["inputLog"] = Json::array();
        state["inputLog"].push_back(entry);
    });
}

// An Escape press reaches the focused task; an emulator that leaves on Escape ends, on the press that
// completes its package's `escapePresses` (default 1; RetroArch's default asks for a second press
// within 3 s) counted since the first of them.
struct EscapeCount {
    std::string package;
    int presses = 0;
    std::chrono::steady_clock::time_point first;
};

void escapePressed(const Device& device, EscapeCount& count) {
    std::string ended;
    int endedPid = 0;
    device.update([&](Json& state) {
        int focused = state.value("focusedDisplay", 0);
        const Json* top = nullptr;
        for (const auto& task : state["tasks"]) {
            if (task.value("display", 0) == focused && task.value("state", "") == "RESUMED") top = &task;
        }
        if (top == nullptr) return;
        std::string package = top->value("package", "");
        bool exits = false;
        for (const auto& installed : state["packages"]) {
            if (installed.is_object() && installed.value("name", "") == package) exits = installed.value("exitsOnEscape", false);
        }
        if (!exits) return;
        int needed = 1;
        for (const auto& installed : state["packages"]) {
            if (installed.is_object() && installed.value("name", "") == package) needed = installed.value("escapePresses", 1);
        }
        const auto now = std::chrono::steady_clock::now();
        if (count.package != package || count.presses == 0 || now - count.first > std::chrono::seconds(3)) {
            count = EscapeCount{package, 0, now};
        }
        if (++count.presses < needed) return;
        count = EscapeCount{};
        ended = package;
        endedPid = top->value("pid", 0);
        Json tasks = Json::array();
        for (const auto& task : state["tasks"]) {
            if (task.value("package", "") != package) tasks.push_back(task);
        }
        // The task underneath on that display comes to the front.
        for (size_t i = tasks.size(); i-- > 0;) {
            if (tasks[i].value("display", 0) == focused) {
                tasks[i]["state"] = "RESUMED";
                break;
            }
        }
        state["tasks"] = tasks;
        Json processes = Json::array();
        for (const auto& process : state["processes"]) {
            if (process.value("name", "") != package) processes.push_back(process);
        }
        state["processes"] = processes;
    });
    if (!ended.empty()) {
        writeLog(device, 1432, 'I', "ActivityManager",
                 "Process " + ended + " (pid " + std::to_string(endedPid) + ") has died: fg  TOP");
    }
}

class ControlHandler {
public:
    explicit ControlHandler(Session& session) : session_(session), device_(session.device()) {
        std::snprintf(scid_, sizeof scid_, "%08x", session.options().scid);
    }

    void handle(const uint8_t* m, size_t size) {
        appendLine(device_.dir() / "control.log", std::string(typeName(m[0])) + " " + hex(m, size));
        switch (m[0]) {
            case 0: {
                int action = m[1];
                auto keycode = static_cast<int32_t>(be32(m + 2));
                recordInput(device_, Json{{"command", "keyevent"},
                                          {"args", Json::array({std::to_string(keycode)})},
                                          {"action", action == 0 ? "down" : "up"},
                                          {"display", session_.displayId()},
                                          {"source", "scrcpy"}});
                if (keycode == kKeycodeEscape && action == 0) escapePressed(device_, escapes_);
                // The server injects it from Android's virtual keyboard with a keyboard source.
                retroArchTakeKey(device_, keycode, action == 0);
                break;
            }
            case 1:
                recordInput(device_, Json{{"command", "text"},
                                          {"args", Json::array({std::string(reinterpret_cast<const char*>(m + 5), size - 5)})},
                                          {"display", session_.displayId()},
                                          {"source", "scrcpy"}});
                break;
            case 4: {
                bool screenWasOn = true;
                device_.update([&](Json& state) {
                    screenWasOn = state.value("screenOn", true);
                    state["screenOn"] = true;
                });
                if (screenWasOn && m[1] == 0) {
                    recordInput(device_, Json{{"command", "keyevent"},
                                              {"args", Json::array({"4"})},
                                              {"display", session_.displayId()},
                                              {"source", "scrcpy"}});
                }
                break;
            }
            case 10:
                device_.update([&](Json& state) { state["screenOn"] = m[1] != 0; });
                session_.setDisplayTurnedOff(m[1] == 0);
                break;
            case 12: {
                const Json state = device_.load();
                if (!uhidReady_) {
                    // On Android 15 a server on a new display waits up to 1 s for that display to be
                    // announced before it makes its first virtual device.
                    if (state.value("sdk", 33) >= 35 && session_.options().newDisplay && session_.faults().displayUnannounced)
                        sleepUntilMicros(monotonicMicros() + 1000000u);
                    uhidReady_ = true;
                }
                if (const auto failure = uhidOpenFailure(state)) throw UhidRefused(*failure);
                uint32_t id = be16(m + 1);
                size_t nameLength = m[7];
                std::string name(reinterpret_cast<const char*>(m + 8), nameLength);
                while (!name.empty() && name.back() == '\0') name.pop_back();
                size_t descriptorAt = 8 + nameLength + 2;
                size_t descriptorSize = be16(m + 8 + nameLength);
                char vendor[8], product[8];
                std::snprintf(vendor, sizeof vendor, "%04x", be16(m + 3));
                std::snprintf(product, sizeof product, "%04x", be16(m + 5));
                std::string kind = hidKind(m + descriptorAt, descriptorSize);
                kinds_[id] = kind;
                keys_[id].clear();
                layouts_[id] = &keyLayoutFor(be16(m + 3), be16(m + 5));
                android_.erase(id);
                device_.update([&](Json& state) {
                    Json kept = Json::array();
                    if (state.contains("hidDevices")) {
                        for (const auto& hid : state["hidDevices"]) {
                            if (!(hid.value("server", "") == scid_ && hid.value("id", 0u) == id)) kept.push_back(hid);
                        }
                    }
                    kept.push_back(Json{{"id", id},
                                        {"kind", kind},
                                        {"name", name},
                                        {"vendorId", vendor},
                                        {"productId", product},
                                        {"descriptor", hex(m + descriptorAt, descriptorSize)},
                                        {"server", scid_}});
                    state["hidDevices"] = kept;
                });
                break;
            }
            case 13: {
                uint32_t id = be16(m + 1);
                size_t length = be16(m + 3);
                if (kinds_[id] == "keyboard" && length >= 8) {
                    std::vector<uint8_t> pressed(m + 7, m + 5 + length);
                    bool escapeNow = std::find(pressed.begin(), pressed.end(), kUsageEscape) != pressed.end();
                    bool escapeBefore = std::find(keys_[id].begin(), keys_[id].end(), kUsageEscape) != keys_[id].end();
                    keys_[id] = pressed;
                    if (escapeNow && !escapeBefore) escapePressed(device_, escapes_);
                }
                if (kinds_[id] == "gamepad" && length >= 15 && layouts_.count(id) != 0) {
                    // Written only when what a game reads changes.
                    Json now = androidGamepadState(*layouts_[id], m + 5);
                    if (android_[id] != now) {
                        android_[id] = now;
                        device_.update([&](Json& state) {
                            if (!state.contains("hidDevices")) return;
                            for (auto& hid : state["hidDevices"]) {
                                if (hid.value("server", "") == scid_ && hid.value("id", 0u) == id) hid["android"] = now;
                            }
                        });
                    }
                }
                break;
            }
            case 14: {
                uint32_t id = be16(m + 1);
                kinds_.erase(id);
                keys_.erase(id);
                layouts_.erase(id);
                android_.erase(id);
                device_.update([&](Json& state) {
                    if (!state.contains("hidDevices")) return;
                    Json kept = Json::array();
                    for (const auto& hid : state["hidDevices"]) {
                        if (!(hid.value("server", "") == scid_ && hid.value("id", 0u) == id)) kept.push_back(hid);
                    }
                    state["hidDevices"] = kept;
                });
                break;
            }
            default:
                break;
        }
    }

private:
    Session& session_;
    Device device_;
    char scid_[16] = {};
    std::map<uint32_t, std::string> kinds_;
    std::map<uint32_t, std::vector<uint8_t>> keys_;
    std::map<uint32_t, const KeyLayout*> layouts_;
    std::map<uint32_t, Json> android_;
    EscapeCount escapes_;
    bool uhidReady_ = false;
};

}  // namespace

namespace {

// The control socket's reader: appends what arrives to the raw log and acts on every complete
// message. One chunk at a time, under a lock, so the server's last act before it ends can take in
// what is still queued on the socket.
class ControlReader {
public:
    ControlReader(Session& session, int fd) : session_(session), fd_(fd), handler_(session) {}

    // Reads and handles one chunk; false when the socket ended.
    bool readOnce(int flags) {
        uint8_t buffer[65536];
        ssize_t size = ::recv(fd_, buffer, sizeof buffer, flags);
        if (size < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) return true;
        if (size <= 0) return false;
        std::lock_guard lock(mutex_);
        take(buffer, static_cast<size_t>(size));
        return true;
    }

    // Takes in whatever is queued on the socket now, without waiting.
    void drain() {
        uint8_t buffer[65536];
        std::lock_guard lock(mutex_);
        while (true) {
            ssize_t size = ::recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT);
            if (size <= 0) return;
            take(buffer, static_cast<size_t>(size));
        }
    }

private:
    void take(const uint8_t* bytes, size_t size) {
        const Device& device = session_.device();
        appendBytes(device.dir() / "control.bin", bytes, size);
        if (!understood_) return;
        pending_.insert(pending_.end(), bytes, bytes + size);
        size_t at = 0;
        while (at < pending_.size()) {
            long length = messageLength(pending_.data() + at, pending_.size() - at);
            if (length == 0) break;
            if (length < 0) {
                appendLine(device.dir() / "control.log", "unknown " + hex(pending_.data() + at, pending_.size() - at) + " (type " +
                                                             std::to_string(pending_[at]) + "; the rest is kept unread)");
                // As the real server: a message it cannot read is a protocol error, which ends its
                // controller and with it the server (status 0).
                std::fprintf(stderr,
                             "[server] ERROR: Control protocol error\n"
                             "com.genymobile.scrcpy.control.ControlProtocolException: Unknown event type: %d\n",
                             static_cast<int>(static_cast<int8_t>(pending_[at])));
                std::fflush(stderr);
                understood_ = false;
                session_.requestEnd(0);
                at = pending_.size();
                break;
            }
            try {
                handler_.handle(pending_.data() + at, static_cast<size_t>(length));
            } catch (const UhidRefused& refused) {
                // As the real server: its controller logs the error and stops, which ends the server;
                // its main returns normally, so the status is 0 (its sockets close as it exits);
                // nothing after it is read.
                std::fprintf(stderr,
                             "[server] ERROR: Controller error\n"
                             "java.io.IOException: android.system.ErrnoException: %s\n"
                             "\tat com.genymobile.scrcpy.control.UhidManager.open(UhidManager.java:84)\n"
                             "\tat com.genymobile.scrcpy.control.Controller.handleEvent(Controller.java:355)\n"
                             "\tat com.genymobile.scrcpy.control.Controller.control(Controller.java:236)\n"
                             "\tat com.genymobile.scrcpy.control.Controller.lambda$start$0$com-genymobile-scrcpy-"
                             "control-Controller(Controller.java:278)\n"
                             "\tat java.lang.Thread.run(Thread.java:1012)\n"
                             "Caused by: android.system.ErrnoException: %s\n"
                             "\tat libcore.io.Linux.open(Native Method)\n",
                             refused.what(), refused.what());
                std::fflush(stderr);
                understood_ = false;
                session_.requestEnd(0);
                return;
            } catch (const std::exception&) {
                session_.requestEnd(0);  // the device's folder is gone
                return;
            }
            at += static_cast<size_t>(length);
        }
        pending_.erase(pending_.begin(), pending_.begin() + static_cast<long>(at));
    }

    Session& session_;
    int fd_;
    std::mutex mutex_;
    ControlHandler handler_;
    std::vector<uint8_t> pending_;
    bool understood_ = true;
};

}  // namespace

void runControl(Session& session, int fd) {
    // Lives as long as the process: the main thread may drain it while the server dies.
    auto* reader = new ControlReader(session, fd);
    // As the real controller starts: on display 0 with the screen off, it presses POWER and sleeps
    // half a second before it reads its first message.
    const ServerOptions& options = session.options();
    if (options.powerOn && !options.newDisplay && session.displayId() == 0) {
        bool wasOff = false;
        try {
            session.device().update([&](Json& state) {
                wasOff = !state.value("screenOn", true);
                state["screenOn"] = true;
            });
        } catch (const std::exception&) {
            session.requestEnd(0);  // the device's folder is gone
            return;
        }
        if (wasOff) sleepUntilMicros(monotonicMicros() + 500000u);
    }
    session.setControlDrain([reader] { reader->drain(); });
    while (!session.ending()) {
        if (!reader->readOnce(0)) {
            // The client closed the control socket: the server ends.
            session.requestEnd(0);
            return;
        }
    }
}

}  // namespace sim::stream
