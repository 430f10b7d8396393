#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "Devices/DeviceVisuals.hpp"
#include "VantleSupport/Clock.hpp"

namespace vantle::app {

// The devices page's content, derived afresh from the coordinator's values and the search text:
// the handhelds in order (online first, then by name as a file manager sorts), narrowed by the
// search, each with its status line and chip.
struct DevicesPageView {
    struct Facts {
        std::vector<Device> devices;
        std::vector<ADBDeviceState> adbStates;
        std::map<std::string, DeviceVitals> vitals;  // by adb serial
        std::function<std::optional<DeviceManifestMatch>(const Device&)> identify;
        std::string query;
        WallTime now{};
        std::string groupSeparator = ",";
        // The library file cannot be used: no handheld is stored, and each handheld adb lists as
        // ready is shown as one card, as adb sees it, with the library's state.
        bool libraryUnavailable = false;
        std::map<std::string, std::string> hardwareSerials;  // adb serial → hardware serial
        std::function<std::optional<DeviceManifestMatch>(const std::string& serial)> identifySerial;
    };
    struct Card {
        std::string key;  // the stored id, else the adb serial
        Device device;
        std::optional<DeviceManifestMatch> match;
        std::string name;
        std::string subtitle;
        Chip chip;
        std::string accessibleName;
    };
    enum class Content { noDevices, noMatch, cards };

    Content content = Content::noDevices;
    std::optional<std::string> pairedLabel;  // none without stored handhelds
    std::string noMatchDescription;          // "No devices match “<query as typed>”."
    std::vector<Card> cards;

    static DevicesPageView make(const Facts& facts);

    static bool compact(double width) { return width < 500; }
    static std::string cardKey(const Device& device);
    static std::string subtitle(const Device& device, std::optional<ADBDeviceStatus> status,
                                const std::optional<DeviceVitals>& vitals, WallTime now);
    static Chip statusChip(std::optional<ADBDeviceStatus> status);
    static std::optional<std::string> pairedText(std::size_t count, const std::string& groupSeparator);
    // Diacritics stripped, case folded, contained anywhere in the six joined values.
    static bool matches(const std::string& haystack, const std::string& trimmedQuery);
};

}  // namespace vantle::app
