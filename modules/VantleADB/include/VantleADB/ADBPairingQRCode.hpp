#pragma once

#include <string>

namespace vantle {

// A made-up wireless-debugging pairing service name and password, and the text of the QR code that
// hands them to the handheld's camera. The handheld then advertises a pairing service under
// `serviceName`, and pairing with it uses `password` as the code.
struct ADBPairingQRCode {
    std::string serviceName;  // "studio-" and 8 random characters
    std::string password;     // 10 random characters

    // A new random name and password, drawn uniformly from a-z and 0-9 by the secure generator.
    ADBPairingQRCode();
    ADBPairingQRCode(std::string serviceName, std::string password);

    // "WIFI:T:ADB;S:<serviceName>;P:<password>;;". Nothing needs escaping: both fields hold only
    // lower-case letters, digits and "-".
    std::string payload() const;

    bool operator==(const ADBPairingQRCode&) const = default;
};

}  // namespace vantle
