#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vantle {

// A connected handheld's battery and how it is attached, as the device views show them.
struct DeviceVitals {
    enum class Transport { usb, wifi };

    std::optional<int64_t> batteryLevel{};  // as the handheld reports it; not clamped
    bool isPluggedIn = false;
    Transport transport = Transport::usb;

    bool operator==(const DeviceVitals&) const = default;

    // Reads the report of "dumpsys battery" for the handheld behind the adb serial. Only the
    // current-state block counts (the first "…:" heading and its indented lines): later blocks,
    // such as the battery event logs some makers append, hold historic "level:" lines. Within
    // the block the first value of a key wins. Plugged in: status 2 (charging) or 5 (full), a
    // plugged code other than 0, or any "… powered: true" line (AOSP no longer prints "plugged").
    // The transport is Wi-Fi for a network serial (host:port or an mDNS name). Pure; never fails.
    static DeviceVitals fromDumpsysBattery(std::string_view output, std::string_view serial);
};

}  // namespace vantle
