/*
 * Builds the ordered list of addresses to try when a known handheld is to be reached again. plan()
 * takes an identity from comparableIdentity(), uses it to filter the advertised "connect"
 * endpoints, and appends the last known address as a fallback. It opens no connection; the result
 * holds each host and port pair once and may be empty.
 */
#include "VantleADB/ReconnectCandidates.hpp"

#include <set>

#include "VantleSupport/Text.hpp"

namespace vantle {

std::optional<std::string> ReconnectCandidates::comparableIdentity(const std::optional<std::string>& hardwareSerial,
                                                                   const std::string& serial) {
    if (hardwareSerial) {
        std::string trimmed = text::trimmed(*hardwareSerial);
        if (!trimmed.empty()) return trimmed;
    }
    // A colon marks the host:port form of a network serial, which names an address and not the
    // device.
    if (serial.find(':') != std::string::npos) return std::nullopt;
    std::string trimmed = text::trimmed(serial);
    if (trimmed.empty()) return std::nullopt;
    return trimmed;
}

std::vector<ReconnectCandidates::Target> ReconnectCandidates::plan(
    const std::optional<std::string>& hardwareSerial, const std::string& serial, const std::optional<std::string>& lastHost,
    std::optional<int> lastConnectPort, const std::vector<ADBServiceEndpoint>& endpoints, bool userInitiated) {
    const auto identity = comparableIdentity(hardwareSerial, serial);
    std::vector<Target> targets;
    std::set<std::string> keys;
    const auto add = [&](const std::string& host, int port) {
        if (keys.insert(host + ":" + std::to_string(port)).second) targets.push_back(Target{host, port});
    };

    std::vector<const ADBServiceEndpoint*> candidates;
    for (const auto& e : endpoints)
        if (e.kind == "connect") candidates.push_back(&e);

    for (const auto* c : candidates) {
        const auto advertised = c->advertisedHardwareSerial();
        // When both identities are known they decide alone, so a mismatch is skipped even on the
        // last host. The host is compared only if either identity is unknown.
        if (identity && advertised) {
            if (*advertised == *identity) add(c->host, c->port);
        } else if (lastHost && c->host == *lastHost) {
            add(c->host, c->port);
        }
    }

    if (userInitiated && targets.empty() && candidates.size() == 1) {
        const auto* only = candidates.front();
        const auto advertised = only->advertisedHardwareSerial();
        if (!(identity && advertised && *advertised != *identity)) add(only->host, only->port);
    }

    if (!lastHost || !lastConnectPort) return targets;

    // Without an identity no announcement can contradict the last address, so it is appended
    // unchecked.
    if (identity) {
        for (const auto* c : candidates) {
            if (c->host != *lastHost || c->port != *lastConnectPort) continue;
            const auto advertised = c->advertisedHardwareSerial();
            if (advertised && *advertised != *identity) return targets;  // the address now belongs to another handheld
        }
    }
    add(*lastHost, *lastConnectPort);
    return targets;
}

}  // namespace vantle
