/*
 * Turns a handheld's connection status into its text and back; both functions hold the same four
 * words, so a text written by the first reads back as the same status.
 */
#include "VantleADB/ADBDeviceState.hpp"

namespace vantle {

std::string_view toStoredText(ADBDeviceStatus status) {
    switch (status) {
        case ADBDeviceStatus::device: return "device";
        case ADBDeviceStatus::unauthorized: return "unauthorized";
        case ADBDeviceStatus::offline: return "offline";
        case ADBDeviceStatus::noPermissions: return "no permissions";
    }
    return "device";
}

// Matches exactly, so parseDevices lowercases the word first; other words, such as "recovery",
// give nothing.
std::optional<ADBDeviceStatus> adbDeviceStatusFromStoredText(std::string_view text) {
    if (text == "device") return ADBDeviceStatus::device;
    if (text == "unauthorized") return ADBDeviceStatus::unauthorized;
    if (text == "offline") return ADBDeviceStatus::offline;
    if (text == "no permissions") return ADBDeviceStatus::noPermissions;
    return std::nullopt;
}

}  // namespace vantle
