/*
 * Remembers how far a handheld's setup checklist has come, and decides when it opens by itself.
 * restore reads the saved state into the struct and persist writes it back, both under the key
 * that setupKey derives from the device. The two must agree on that key, or progress is lost.
 */
#include "Devices/DeviceSetupProgress.hpp"

#include <algorithm>

namespace vantle::app {

// The byte is taken as unsigned so that the shift gives an index from 0 to 15 even above 0x7F. A
// "/" (0x2F) becomes "%2F".
std::string DeviceSetupProgress::percentEncoded(const std::string& text) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text) {
        const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                           c == '.' || c == '_' || c == '~';
        if (plain) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 0xF];
        }
    }
    return out;
}

std::string DeviceSetupProgress::setupKey(const Device& device) {
    std::string identity;
    if (device.hardwareSerial) identity = *device.hardwareSerial;
    else if (device.id) identity = std::to_string(*device.id);
    else identity = device.serial;
    return "vantle.deviceSetup.v1." + percentEncoded(identity);
}

void DeviceSetupProgress::restore(Preferences& preferences, const Device& device, bool online) {
    const auto key = setupKey(device);
    // Clamped in 64 bits before narrowing, so an oversized stored number becomes 3 instead of
    // wrapping into a valid-looking step.
    step = static_cast<int>(std::clamp<std::int64_t>(preferences.integer(key + ".step").value_or(0), 0, lastStep));
    completed = preferences.boolValue(key + ".completed").value_or(false);
    // The flag is written at once, not left to persist. An offline handheld leaves it unset, so
    // its first online visit still opens the checklist.
    if (online && !preferences.boolValue(key + ".introduced").value_or(false)) {
        preferences.setBool(key + ".introduced", true);
        showing = true;
    }
}

void DeviceSetupProgress::persist(Preferences& preferences, const Device& device) const {
    const auto key = setupKey(device);
    preferences.setInteger(key + ".step", step);
    preferences.setBool(key + ".completed", completed);
}

int DeviceSetupProgress::shownStep() const { return std::clamp(step, 0, lastStep); }

// Steps count from 0, so step 3 reads "Step 4 of 4"; the literal 4 has to follow lastStep + 1.
std::string DeviceSetupProgress::stepLine() const { return "Step " + std::to_string(shownStep() + 1) + " of 4"; }

}  // namespace vantle::app
