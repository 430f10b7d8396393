#include "Devices/AttachedHandheld.hpp"

#include <algorithm>

#include "VantleController/SessionCoordinator.hpp"

namespace vantle::app {

std::vector<AttachedHandheld> AttachedHandheld::list(const Facts& facts) {
    const auto hardwareOf = [&](const std::string& serial) -> std::optional<std::string> {
        if (const auto found = facts.hardwareSerials.find(serial); found != facts.hardwareSerials.end())
            return found->second;
        return std::nullopt;
    };
    const auto stored = [&](const std::string& serial) {
        const auto hardware = hardwareOf(serial);
        return std::any_of(facts.devices.begin(), facts.devices.end(), [&](const Device& device) {
            if (device.serial == serial) return true;
            if (!device.hardwareSerial) return false;
            return *device.hardwareSerial == serial || (hardware && *hardware == *device.hardwareSerial);
        });
    };
    std::vector<AttachedHandheld> out;
    std::map<std::string, std::size_t> byHardware;  // hardware serial → entry
    for (const auto& state : facts.adbStates) {
        if (state.status != ADBDeviceStatus::device) {
            // Not ready: it has not said who it is. Only a stored serial is the stored handheld's.
            if (std::any_of(facts.devices.begin(), facts.devices.end(),
                            [&](const Device& d) { return d.serial == state.serial; }))
                continue;
            AttachedHandheld entry;
            entry.serial = state.serial;
            entry.serials = {state.serial};
            entry.status = state.status;
            (Device::isNetworkSerial(state.serial) ? entry.wifi : entry.usb) = true;
            out.push_back(std::move(entry));
            continue;
        }
        if (stored(state.serial)) continue;
        const bool unanswered = facts.unanswered.contains(state.serial);
        if (!facts.libraryUnavailable && !unanswered && !facts.devices.empty()) continue;
        const bool wifi = Device::isNetworkSerial(state.serial);
        const auto hardware = hardwareOf(state.serial);
        if (hardware) {
            if (const auto known = byHardware.find(*hardware); known != byHardware.end()) {
                auto& entry = out[known->second];
                entry.serials.push_back(state.serial);
                if (!wifi && !entry.usb) entry.serial = state.serial;  // named by its USB serial
                (wifi ? entry.wifi : entry.usb) = true;
                entry.unanswered = entry.unanswered && unanswered;
                continue;
            }
            byHardware[*hardware] = out.size();
        }
        AttachedHandheld entry;
        entry.serial = state.serial;
        entry.serials = {state.serial};
        (wifi ? entry.wifi : entry.usb) = true;
        entry.unanswered = unanswered;
        out.push_back(std::move(entry));
    }
    return out;
}

bool AttachedHandheld::libraryUnavailable(const SessionCoordinator& coordinator) {
    const auto issues = coordinator.issues();
    return std::any_of(issues.begin(), issues.end(), [](const SetupIssue& issue) {
        return issue.kind == SetupIssue::Kind::databaseUnavailable;
    });
}

AttachedHandheld::Facts AttachedHandheld::factsOf(const SessionCoordinator& coordinator) {
    Facts facts;
    facts.devices = coordinator.devices();
    facts.adbStates = coordinator.adbStates();
    facts.hardwareSerials = coordinator.hardwareSerialByADBSerial();
    facts.unanswered = coordinator.unansweredSerials();
    facts.libraryUnavailable = libraryUnavailable(coordinator);
    return facts;
}

std::string AttachedHandheld::transportText() const {
    if (usb && wifi) return "USB and Wi-Fi";
    return wifi ? "Wi-Fi" : "USB";
}

std::string AttachedHandheld::connectedText() const { return "Connected over " + transportText(); }

}  // namespace vantle::app
