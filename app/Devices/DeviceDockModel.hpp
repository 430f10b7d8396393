#pragma once

#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "Devices/DeviceVisuals.hpp"
#include "VantleModels/ContinuityControls.hpp"
#include "VantleModels/DeviceOwnership.hpp"
#include "VantleSupport/Clock.hpp"

namespace vantle::app {

// The device dock's content, derived afresh from the coordinator's values at each render: the
// focused handheld's card, one compact row per other handheld of the ownership picture, one
// pending row per attached handheld that cannot be used yet, and the continuity panel's input.
struct DeviceDockView {
    struct Facts {
        std::vector<Device> devices;
        std::vector<ADBDeviceState> adbStates;
        std::map<std::string, DeviceVitals> vitals;  // by adb serial
        std::optional<int64_t> syncingDeviceID;      // the handheld the sync progress belongs to
        DeviceOwnership::Picture picture;
        std::optional<ContinuityCommandReceipt> receipt;
        std::optional<int64_t> focusedID;
        std::function<std::optional<DeviceManifestMatch>(const Device&)> identify;
        std::function<std::optional<DeviceManifestMatch>(const std::string& serial)> identifySerial;
        WallTime now{};
        // The library file cannot be used: no handheld is stored, and the ones adb lists as ready
        // are shown as adb sees them, one row per handheld.
        bool libraryUnavailable = false;
        // What the device link learnt of the ready serials: the hardware serial behind each, and
        // those whose handheld did not answer who it is.
        std::map<std::string, std::string> hardwareSerials;
        std::set<std::string> unanswered;
        // The ready serials of handhelds forgotten while connected (nothing reads them).
        std::set<std::string> forgotten;
        // Addresses handhelds announce on the network, with the hardware serial each announcement carries.
        std::map<std::string, std::string> announced;
    };

    struct Card {
        Device device;
        bool focused = false;
        std::optional<std::string> badge;
        std::optional<std::string> ownershipLine;
    };
    struct Row {
        Device device;
        std::string name;
        std::optional<std::string> badge;
        std::optional<std::string> line2;  // the ownership line the dock keeps
        std::optional<std::string> line3;  // the continuity summary or the compact status
        Tone dot = Tone::offline;
        std::string accessibleName;
    };
    struct Pending {
        std::string serial;
        std::string name;
        std::string hint;
        std::optional<std::string> advice;  // what to do about it, on as many lines as it needs
        Tone dot = Tone::offline;
    };

    bool empty = false;                  // no stored and no attached handhelds
    bool showsPanel = false;             // the picture has a conflict line
    DeviceOwnership::Picture picture;    // for the panel
    std::optional<ContinuityCommandReceipt> receipt;  // for the panel: only about its handheld
    std::optional<Card> card;
    std::vector<Row> rows;
    std::vector<Pending> pending;

    static DeviceDockView make(const Facts& facts);

    // What a plugged-in handheld that cannot be used yet is told with, here and in the tray panel.
    static constexpr const char* noUSBAccessHint = "This PC doesn\u2019t let Vantle open it";
    static constexpr const char* noUSBAccessAdvice =
        "Install android-sdk-platform-tools-common, join the plugdev group "
        "(sudo usermod -aG plugdev $USER, then log out and in), and replug the cable.";
    static constexpr const char* awaitingPermissionHint = "Approve the USB debugging prompt on the handheld";
    // A handheld forgotten while it stays connected.
    static constexpr const char* forgottenHint = "Forgotten \u2014 unplug it and plug it in again to add it back";

    // The parts, each a pure function of its arguments.
    static std::optional<ADBDeviceStatus> status(const Device& device, const std::vector<ADBDeviceState>& states);
    // The attached handhelds that are not stored and cannot be used yet; with `readyToo` the ready
    // ones as well (the dock's own rule, which groups them by handheld, is AttachedHandheld::list).
    static std::vector<ADBDeviceState> pendingAttached(const std::vector<Device>& devices,
                                                       const std::vector<ADBDeviceState>& states, bool readyToo = false);
    static std::optional<Device> focused(std::optional<int64_t> focusedID, const std::vector<Device>& devices,
                                         const std::vector<ADBDeviceState>& states);
    static std::vector<Device> compactDevices(const DeviceOwnership::Picture& picture,
                                              const std::vector<Device>& devices,
                                              const std::optional<Device>& focused);
    static std::optional<std::string> dockLine(const std::optional<std::string>& line);
    static std::string savedText(const Device& device, WallTime now);
    static std::string compactStatus(const Device& device, std::optional<ADBDeviceStatus> status,
                                     const std::optional<DeviceVitals>& vitals,
                                     std::optional<DevicePresence> presence, WallTime now);
    static Tone dotColour(std::optional<ADBDeviceStatus> status, const Device& device, bool needsAttention,
                          std::optional<int64_t> syncingDeviceID);
};

}  // namespace vantle::app
