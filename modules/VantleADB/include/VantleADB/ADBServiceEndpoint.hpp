#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vantle {

// One wireless-debugging service seen by mDNS.
struct ADBServiceEndpoint {
    std::string serviceName;  // the advertised name, e.g. "adb-R5CT-Ab12cd._adb-tls-connect._tcp"
    std::string kind;         // "connect" (_adb-tls-connect) or "pairing" (_adb-tls-pairing)
    std::string host;
    int port = 0;

    // The service name up to its first ".", empty pieces skipped ("adb-R5CT-Ab12cd").
    std::string instanceName() const;
    // The hardware serial carried by an instance name "adb-<serial>-<suffix>": the text between
    // "adb-" and the last "-", or everything after "adb-" when there is no further "-".
    static std::optional<std::string> hardwareSerial(std::string_view instance);
    std::optional<std::string> advertisedHardwareSerial() const { return hardwareSerial(instanceName()); }

    friend bool operator==(const ADBServiceEndpoint&, const ADBServiceEndpoint&) = default;
};

}  // namespace vantle
