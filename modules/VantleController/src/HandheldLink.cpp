// The handheld-facing half of the device link: construction, the worker hand-off and the pure
// rules (identity properties, network addresses, hardware identities, the PC's name).

#include "VantleController/HandheldLink.hpp"

#include <QMetaObject>
#include <QPointer>

#include "HandheldLinkBackground.hpp"
#include "VantleController/DeviceLink.hpp"
#include "VantleController/SessionCoordinator.hpp"
#include "VantleModels/DeviceIdentity.hpp"
#include "VantleSupport/Text.hpp"

namespace vantle {

HandheldLink::HandheldLink(SessionCoordinator& coordinator, DeviceLink& link, HandheldLinkOptions options,
                           QObject* parent)
    : QObject(parent), coordinator_(coordinator), link_(link), options_(std::move(options)) {}

HandheldLink::~HandheldLink() {
    std::vector<Worker> workers;
    {
        // The list is emptied under the lock but joined outside it, so a worker that needs
        // workersMutex_ on its way out cannot deadlock with this destructor.
        std::lock_guard lock(workersMutex_);
        workers.swap(workers_);
    }
    // All workers are told to stop before the first join, so they wind down side by side instead
    // of one after another.
    for (auto& worker : workers) worker.thread.request_stop();
    workers.clear();  // joins
}

WallTime HandheldLink::now() const { return (options_.clock ? *options_.clock : SystemClock::shared()).now(); }

std::optional<DeviceManifestMatch> HandheldLink::identifyDevice(const Device& device) {
    return coordinator_.identifyDevice(device);
}

// MARK: Pure rules

const std::set<std::string, std::less<>>& HandheldLink::identityPropKeys() {
    static const std::set<std::string, std::less<>> keys{
        "ro.hardware",           "ro.boot.hardware",         "ro.product.board",         "ro.soc.manufacturer",
        "ro.soc.model",          "ro.board.platform",        "ro.product.device",        "ro.product.name",
        "ro.product.brand",      "ro.product.manufacturer",  "ro.product.vendor.model",  "ro.product.vendor.device",
        "ro.vendor.product.device", "ro.build.fingerprint"};
    return keys;
}

// Reads lines of the form "[key]: [value]" and keeps only keys in identityPropKeys. Lines of
// another shape are skipped, an empty value is not recorded, and a repeated key keeps its last
// non-empty value.
std::map<std::string, std::string> HandheldLink::parseIdentityProps(std::string_view listing) {
    std::map<std::string, std::string> props;
    for (const auto& line : text::split(listing, '\n')) {
        if (line.empty() || line.front() != '[') continue;
        const auto close = line.find(']');
        if (close == std::string::npos) continue;
        const std::string key = line.substr(1, close - 1);
        const std::string_view rest = std::string_view(line).substr(close + 1);
        // A line whose value runs on to the next one lacks the closing bracket and is skipped
        // whole.
        if (!text::startsWith(rest, ": [") || line.back() != ']') continue;
        if (!identityPropKeys().contains(key)) continue;
        // From after ": [" up to the line's last "]"; the value is taken as it stands.
        const std::size_t valueStart = close + 4;
        if (line.size() < valueStart + 1) continue;
        // For "[ro.product.device]: [abc]", close is 18 and valueStart 22; the line has 26
        // characters, so the length is 26 - 1 - 22 = 3, giving "abc".
        std::string value = line.substr(valueStart, line.size() - 1 - valueStart);
        if (value.empty()) continue;
        props[key] = std::move(value);
    }
    return props;
}

HandheldLink::Address HandheldLink::addressOf(const std::string& serial) {
    // The last colon splits host from port, so "pocket:5555" gives "pocket" and 5555, and a host
    // with colons of its own stays in one piece. A serial without a colon gives an empty address.
    const auto colon = serial.rfind(':');
    if (colon == std::string::npos) return {};
    std::string_view digits = std::string_view(serial).substr(colon + 1);
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) digits.remove_prefix(1);
    // Eighteen digits always fit in 64 bits, so std::stoll below cannot throw for range.
    if (digits.empty() || digits.size() > 18) return {};
    for (char c : digits) {
        if (c < '0' || c > '9') return {};
    }
    const std::string host = serial.substr(0, colon);
    // ":5555" names no host: neither an empty host nor a port without one is kept.
    if (host.empty()) return {};
    return {host, std::stoll(serial.substr(colon + 1))};
}

// The order of the reads is kept because it matters: the identity step stores the front entry as
// the handheld's hardware serial.
std::vector<std::string> HandheldLink::hardwareIdentities(const std::vector<std::optional<std::string>>& reads) {
    std::vector<std::string> identities;
    for (const auto& read : reads) {
        if (!read) continue;
        const std::string value = text::trimmed(*read);
        if (!Device::isUsableHardwareIdentity(value)) continue;
        // Two properties often report the same serial; it is listed once.
        if (std::find(identities.begin(), identities.end(), value) != identities.end()) continue;
        identities.push_back(value);
    }
    return identities;
}

// Falls back in steps: the first non-empty PRETTY_HOSTNAME, then the trimmed host name, then a
// fixed text, so the result is never empty.
std::string HandheldLink::computerName(std::string_view machineInfo, const std::string& hostName) {
    for (const auto& line : text::split(machineInfo, '\n')) {
        const std::string trimmedLine = text::trimmed(line);
        if (!text::startsWith(trimmedLine, "PRETTY_HOSTNAME=")) continue;
        // 16 is the length of "PRETTY_HOSTNAME=".
        std::string value = trimmedLine.substr(16);
        // The file is in shell-variable form: the value may be quoted, with "\" escapes.
        if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front()) {
            const char quote = value.front();
            std::string unquoted;
            for (std::size_t i = 1; i + 1 < value.size(); ++i) {
                // Inside double quotes a backslash is dropped and the character after it kept, so
                // \" becomes ". The bound keeps the skip from landing on the closing quote; a
                // backslash directly before it is kept as text. Single-quoted values keep their
                // backslashes.
                if (quote == '"' && value[i] == '\\' && i + 2 < value.size()) ++i;
                unquoted.push_back(value[i]);
            }
            value = unquoted;
        }
        value = text::trimmed(value);
        if (!value.empty()) return value;
    }
    const std::string host = text::trimmed(hostName);
    if (!host.empty()) return host;
    return "Your PC";
}

}  // namespace vantle
