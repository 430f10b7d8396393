#include "Devices/AttachedHandheld.hpp"

#include <algorithm>

#include "VantleADB/ADBServiceEndpoint.hpp"
#include "VantleController/SessionCoordinator.hpp"

namespace vantle::app {

std::optional<std::string> AttachedHandheld::identityOf(const std::string& serial,
                                                        const std::map<std::string, std::string>& hardwareSerials,
                                                        const std::map<std::string, std::string>& announced) {
    // What the handheld said itself comes first.
    if (const auto found = hardwareSerials.find(serial); found != hardwareSerials.end()) return found->second;
    // A connection adb made from an mDNS announcement carries the serial in its name
    // ("adb-<serial>-<suffix>._adb-tls-connect._tcp").
    if (serial.find("._adb-tls-connect._tcp") != std::string::npos) {
        auto hardware = ADBServiceEndpoint::hardwareSerial(std::string_view(serial).substr(0, serial.find('.')));
        if (Device::isUsableHardwareIdentity(hardware)) return hardware;
        return std::nullopt;
    }
    // A bare address says nothing of the handheld behind it, unless a handheld announces it (adb's
    // mDNS list names the address with the instance "adb-<serial>-<suffix>"): it is that handheld's,
    // as a connection made under the announcement's name is.
    if (Device::isNetworkSerial(serial)) {
        const auto found = announced.find(serial);
        if (found != announced.end() && Device::isUsableHardwareIdentity(found->second)) return found->second;
        return std::nullopt;
    }
    // Over USB adb lists the handheld by its own serial number.
    if (Device::isUsableHardwareIdentity(serial)) return serial;
    return std::nullopt;
}

std::vector<AttachedHandheld> AttachedHandheld::list(const Facts& facts) {
    const auto hardwareOf = [&](const std::string& serial) {
        return identityOf(serial, facts.hardwareSerials, facts.announced);
    };
    // A stored handheld stands for a ready serial that is its serial, its hardware serial (said or
    // carried by the serial), or the network address it was last reached at: a handheld that does
    // not answer who it is is still the stored one on the connection the record names.
    // A record without a hardware serial is known by the USB serial it was stored under, which is
    // the handheld's own: an mDNS connection's name that carries it is the same handheld.
    const auto stored = [&](const std::string& serial) {
        const auto hardware = hardwareOf(serial);
        return std::any_of(facts.devices.begin(), facts.devices.end(), [&](const Device& device) {
            if (device.serial == serial) return true;
            if (device.lastHost && device.lastConnectPort &&
                *device.lastHost + ":" + std::to_string(*device.lastConnectPort) == serial)
                return true;
            const auto theirs = device.hardwareSerial ? device.hardwareSerial : hardwareOf(device.serial);
            if (!theirs) return false;
            return *theirs == serial || (hardware && *hardware == *theirs);
        });
    };
    const auto announced = [](const std::string& serial) {
        return serial.find("._adb-tls-connect._tcp") != std::string::npos;
    };
    std::vector<AttachedHandheld> out;
    std::map<std::string, std::size_t> byHardware;  // hardware serial → entry
    for (const auto& state : facts.adbStates) {
        if (state.status != ADBDeviceStatus::device) {
            // Not ready: it has not said who it is. Only a stored serial is the stored handheld's,
            // and an mDNS connection whose name carries a stored handheld's serial.
            if (std::any_of(facts.devices.begin(), facts.devices.end(),
                            [&](const Device& d) { return d.serial == state.serial; }))
                continue;
            if ((announced(state.serial) || facts.announced.contains(state.serial)) && stored(state.serial)) continue;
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
        const bool forgotten = facts.forgotten.contains(state.serial);
        if (!facts.libraryUnavailable && !unanswered && !forgotten && !facts.devices.empty()) continue;
        const bool wifi = Device::isNetworkSerial(state.serial);
        const auto hardware = hardwareOf(state.serial);
        if (hardware) {
            if (const auto known = byHardware.find(*hardware); known != byHardware.end()) {
                auto& entry = out[known->second];
                entry.serials.push_back(state.serial);
                if (!wifi && !entry.usb) entry.serial = state.serial;  // named by its USB serial
                (wifi ? entry.wifi : entry.usb) = true;
                entry.unanswered = entry.unanswered && unanswered;
                entry.forgotten = entry.forgotten || forgotten;
                continue;
            }
            byHardware[*hardware] = out.size();
        }
        AttachedHandheld entry;
        entry.serial = state.serial;
        entry.serials = {state.serial};
        (wifi ? entry.wifi : entry.usb) = true;
        entry.unanswered = unanswered;
        entry.forgotten = forgotten;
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
    facts.forgotten = coordinator.forgottenSerials();
    facts.libraryUnavailable = libraryUnavailable(coordinator);
    facts.announced = coordinator.announcedIdentities();
    return facts;
}

std::string AttachedHandheld::transportText() const {
    if (usb && wifi) return "USB and Wi-Fi";
    return wifi ? "Wi-Fi" : "USB";
}

std::string AttachedHandheld::connectedText() const { return "Connected over " + transportText(); }

}  // namespace vantle::app
