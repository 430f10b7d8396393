#pragma once

#include <string>

#include "VantleSupport/Error.hpp"

namespace vantle {

// Failures of the device link's own making (adb's come as ADBError).
class DeviceLinkError : public Error {
public:
    enum class Case { adoptionFailed, invalidAddress, pairingUnsupported };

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

    Case kind() const { return case_; }

private:
    DeviceLinkError(Case c, const std::string& text) : Error(text), case_(c) {}
    Case case_;
};

}  // namespace vantle
