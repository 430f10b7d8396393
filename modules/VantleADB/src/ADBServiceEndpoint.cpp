/*
 * Picks apart mDNS service names: the first dotted label, and the serial within an "adb-" instance
 * name.
 */
#include "VantleADB/ADBServiceEndpoint.hpp"

namespace vantle {

std::string ADBServiceEndpoint::instanceName() const {
    std::string_view rest = serviceName;
    // Empty pieces are skipped, so "..adb-X._tcp" yields "adb-X".
    while (!rest.empty()) {
        const auto dot = rest.find('.');
        const std::string_view piece = rest.substr(0, dot);
        if (!piece.empty()) return std::string(piece);
        if (dot == std::string_view::npos) break;
        rest.remove_prefix(dot + 1);
    }
    return {};
}

std::optional<std::string> ADBServiceEndpoint::hardwareSerial(std::string_view instance) {
    constexpr std::string_view prefix = "adb-";
    if (instance.substr(0, prefix.size()) != prefix) return std::nullopt;
    const std::string_view rest = instance.substr(prefix.size());
    // Cutting at the last dash lets a serial contain dashes: "adb-A-1-xyz" gives "A-1", "adb-A"
    // gives "A", and "adb--xyz" gives nullopt.
    const auto dash = rest.rfind('-');
    if (dash == std::string_view::npos) return std::string(rest);
    if (dash == 0) return std::nullopt;
    return std::string(rest.substr(0, dash));
}

}  // namespace vantle
