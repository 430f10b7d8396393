#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vantle {

// adb's state word for an attached handheld.
enum class ADBDeviceStatus {
    device,        // authorised and online
    unauthorized,  // the handheld has not yet approved this PC
    offline,
    // Plugged in over USB, but this PC does not let adb open it: adb lists it as "no permissions
    // (…); see […]" (Android's udev rules are missing, or the user is not in the plugdev group).
    // Nothing can be asked of it, not even who it is.
    noPermissions,
};

std::string_view toStoredText(ADBDeviceStatus status);
// Exactly "device", "unauthorized", "offline" or "no permissions" (letter case counts); anything
// else gives nothing.
std::optional<ADBDeviceStatus> adbDeviceStatusFromStoredText(std::string_view text);

// One handheld as `adb devices -l` lists it. A network handheld's serial is host, ":" and port.
struct ADBDeviceState {
    std::string serial;
    ADBDeviceStatus status = ADBDeviceStatus::device;
    // adb's number for the connection (`transport_id:`): a handheld unplugged and plugged in again
    // keeps its serial and gets a new number, however quickly it came back. None when adb did not
    // list one.
    std::optional<std::int64_t> transportID{};

    // The same listing: serial and state. A new connection of the same handheld under the same
    // serial is told by `transportID`, compared where it matters (see sameConnection).
    friend bool operator==(const ADBDeviceState& a, const ADBDeviceState& b) {
        return a.serial == b.serial && a.status == b.status;
    }
    // Whether `other` is this very connection: the same serial, and no new transport id.
    bool sameConnection(const ADBDeviceState& other) const {
        return serial == other.serial && (!transportID || !other.transportID || *transportID == *other.transportID);
    }
};

}  // namespace vantle
