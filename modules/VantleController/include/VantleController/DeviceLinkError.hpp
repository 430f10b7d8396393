#pragma once

#include <string>

#include "VantleSupport/Error.hpp"

namespace vantle {

// Failures of the device link's own making (adb's come as ADBError).
class DeviceLinkError : public Error {
public:
    enum class Case { adoptionFailed, invalidAddress, pairingUnsupported, tlsPortNeedsNewerADB, noWiFiAddress, wifiConnectFailed };

    // adb connected the handheld but no stored record could be made or found for it.
    static DeviceLinkError adoptionFailed(const std::string& serial) {
        return {Case::adoptionFailed, "Connected to " + serial + ", but couldn't record the handheld"};
    }
    // A typed host or port that is not an address: nothing was run.
    static DeviceLinkError invalidAddress(const std::string& what) {
        return {Case::invalidAddress, "That address can't be used: " + what};
    }
    // This adb predates wireless-debugging pairing.
    static DeviceLinkError pairingUnsupported() {
        return {Case::pairingUnsupported, "Wi-Fi pairing needs adb 30 or newer; this PC's adb can't pair"};
    }

    // adb older than 30 reached a Wireless debugging port, which speaks TLS, and could not use it.
    static DeviceLinkError tlsPortNeedsNewerADB(const std::string& address, const std::string& adbVersion) {
        const std::string adb = adbVersion.empty() ? std::string("adb") : "adb " + adbVersion;
        return {Case::tlsPortNeedsNewerADB,
                "Couldn't connect to " + address + ": it is a Wireless debugging port, and this PC's " + adb +
                    " can't use those (they need adb 30 or newer). Nothing was changed. Plug the handheld in by USB "
                    "and choose \u201cSwitch to Wi-Fi\u201d \u2014 it then connects on port 5555."};
    }
    // The handheld on USB has no Wi-Fi address to be reached at.
    static DeviceLinkError noWiFiAddress() {
        return {Case::noWiFiAddress,
                "The handheld isn't on Wi-Fi: join it to the same network as this PC, then try again. It stays "
                "connected by USB."};
    }
    // adbd listens on the network now, but the PC could not reach it there.
    static DeviceLinkError wifiConnectFailed(const std::string& address, const std::string& reason) {
        return {Case::wifiConnectFailed,
                "The handheld listens for adb over Wi-Fi now, but this PC couldn't reach it at " + address + " (" +
                    reason + "). Check that both are on the same network, then try again. It stays connected by USB."};
    }

    Case kind() const { return case_; }

private:
    DeviceLinkError(Case c, const std::string& text) : Error(text), case_(c) {}
    Case case_;
};

}  // namespace vantle
