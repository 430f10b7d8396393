#pragma once

#include <optional>
#include <string>
#include <vector>

#include "VantleADB/ADBServiceEndpoint.hpp"

namespace vantle {

// The addresses to try, best first and without repeats, to reconnect a stored handheld over
// Wi-Fi: its advertised connect services first, the saved address last, and never an address
// that now answers for another handheld.
struct ReconnectCandidates {
    struct Target {
        std::string host;
        int port = 0;
        friend bool operator==(const Target&, const Target&) = default;
    };

    static std::vector<Target> plan(const std::optional<std::string>& hardwareSerial, const std::string& serial,
                                     const std::optional<std::string>& lastHost, std::optional<int> lastConnectPort,
                                     const std::vector<ADBServiceEndpoint>& endpoints, bool userInitiated);

    // The text that names the handheld in an mDNS instance: its hardware serial, else its adb
    // serial unless that is a network address ("host:port").
    static std::optional<std::string> comparableIdentity(const std::optional<std::string>& hardwareSerial,
                                                         const std::string& serial);
};

}  // namespace vantle
