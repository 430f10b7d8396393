#pragma once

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

// One handheld as `adb devices` lists it. A network handheld's serial is host, ":" and port.
struct ADBDeviceState {
    std::string serial;
    ADBDeviceStatus status = ADBDeviceStatus::device;

    friend bool operator==(const ADBDeviceState&, const ADBDeviceState&) = default;
};

}  // namespace vantle
