#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "VantleADB/ADBDeviceState.hpp"
#include "VantleModels/Records.hpp"

namespace vantle {
class SessionCoordinator;
}

namespace vantle::app {

// The handhelds adb lists that no stored record stands for, one entry per handheld, for the views
// that must not say "plug it in" to someone who has: the dock's pending rows, the devices page
// while the library cannot be used, Home and the status line.
//
// A ready serial is one of them when no stored handheld has it as its serial or, by the hardware
// serial behind it (see identityOf), as one of its connections, nor as the network address it was
// last reached at, and when it cannot become a stored handheld now: the library cannot be used, or
// it was asked who it is and did not answer, or there is no stored handheld at all yet (a first
// start, while it is asked). The ready serials of one handheld (its USB and Wi-Fi connections) are
// one entry, grouped by that hardware serial, so a handheld that answers nothing is one entry too
// when its serials name it. Entries that are not ready (waiting for approval, offline) are each
// their own entry, as adb lists them.
struct AttachedHandheld {
    std::string serial;                // the one named: the first USB serial, else the first listed
    std::vector<std::string> serials;  // every adb serial of the handheld, in adb's order
    ADBDeviceStatus status = ADBDeviceStatus::device;
    bool usb = false;
    bool wifi = false;
    bool unanswered = false;           // ready, asked who it is, and no answer yet
    // Ready and forgotten by the person while connected: nothing reads it until it is plugged in
    // again or added again.
    bool forgotten = false;
    bool operator==(const AttachedHandheld&) const = default;

    struct Facts {
        std::vector<Device> devices;
        std::vector<ADBDeviceState> adbStates;
        std::map<std::string, std::string> hardwareSerials;  // adb serial → hardware serial
        std::set<std::string> unanswered;                    // ready serials that did not say who they are
        std::set<std::string> forgotten;                     // ready serials forgotten while connected
        bool libraryUnavailable = false;
        // Addresses ("host:port") a handheld announces on the network, with the hardware serial its
        // announcement carries.
        std::map<std::string, std::string> announced;
    };
    // In the order adb lists them (an entry where its first serial is listed).
    static std::vector<AttachedHandheld> list(const Facts& facts);
    // The hardware serial behind an adb serial: the one the handheld said (`hardwareSerials`), else
    // the one its serial carries: a USB serial is the handheld's own serial number, an mDNS
    // connection's name holds it. None for a bare network address nobody has asked.
    // A bare network address is the announcing handheld's where `announced` names it.
    static std::optional<std::string> identityOf(const std::string& serial,
                                                 const std::map<std::string, std::string>& hardwareSerials,
                                                 const std::map<std::string, std::string>& announced = {});
    // The facts as the coordinator holds them now.
    static Facts factsOf(const SessionCoordinator& coordinator);
    // Whether the coordinator's library file cannot be used (its notice is up).
    static bool libraryUnavailable(const SessionCoordinator& coordinator);
    // "Connected over USB", "Connected over Wi-Fi" or "Connected over USB and Wi-Fi".
    std::string connectedText() const;
    // "USB", "Wi-Fi" or "USB and Wi-Fi".
    std::string transportText() const;
};

}  // namespace vantle::app
