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
};

std::string_view toStoredText(ADBDeviceStatus status);
// Exactly "device", "unauthorized" or "offline" (letter case counts); anything else gives nothing.
std::optional<ADBDeviceStatus> adbDeviceStatusFromStoredText(std::string_view text);

// One handheld as `adb devices` lists it. A network handheld's serial is host, ":" and port.
struct ADBDeviceState {
    std::string serial;
    ADBDeviceStatus status = ADBDeviceStatus::device;

    friend bool operator==(const ADBDeviceState&, const ADBDeviceState&) = default;
};

}  // namespace vantle
