/*
 * Keeps a live list of adb services announced on the local network, each with an IPv4 host and
 * port. start() makes one browse through the factory, and the browse reports back through the
 * event methods, possibly from its own thread. A found name is counted, a resolved one gets an
 * endpoint, and a removed one loses it when its count runs out. The lists and the discovery state
 * share mutex_, so callers get copies.
 */
#include "VantleController/ADBBonjour.hpp"

#include <arpa/inet.h>
#include <sys/socket.h>

#include <algorithm>

namespace vantle {

ADBBonjour::ADBBonjour(ServiceBrowserFactory factory) : factory_(std::move(factory)) {
    // An empty factory selects the Avahi browser.
    if (!factory_) factory_ = makeAvahiServiceBrowser;
}

// Ends the browse while the mutex and lists its reports use still exist. mutex_ is not taken here:
// stopping the Avahi thread waits for a running report, which may itself be waiting for mutex_.
ADBBonjour::~ADBBonjour() { browse_.reset(); }

void ADBBonjour::start() {
    {
        std::lock_guard lock(mutex_);
        if (started_) return;
        // Set before the browse exists, so a second start() returns early and makes no second
        // browse.
        started_ = true;
    }
    // Outside the lock: the browse may report at once from its own thread.
    auto browse = factory_(serviceType, *this);
    std::lock_guard lock(mutex_);
    browse_ = std::move(browse);
}

bool ADBBonjour::isStarted() const {
    std::lock_guard lock(mutex_);
    return started_;
}

std::vector<ADBServiceEndpoint> ADBBonjour::endpoints() const {
    std::lock_guard lock(mutex_);
    return endpoints_;
}

NetworkDiscovery ADBBonjour::discovery() const {
    std::lock_guard lock(mutex_);
    return discovery_;
}

void ADBBonjour::browsingChanged(NetworkDiscovery state) {
    std::lock_guard lock(mutex_);
    discovery_ = state;
}

// Returns the first IPv4 address that is not all zeros, as dotted text, or none. The four bytes
// must be in network order, which inet_ntop expects.
std::optional<std::string> ADBBonjour::ipv4Host(const std::vector<ResolvedAddress>& addresses) {
    for (const auto& address : addresses) {
        if (address.family != AF_INET || address.bytes.size() != 4) continue;
        in_addr raw{};
        std::copy(address.bytes.begin(), address.bytes.end(), reinterpret_cast<std::uint8_t*>(&raw));
        char text[INET_ADDRSTRLEN] = {};
        if (inet_ntop(AF_INET, &raw, text, sizeof text) == nullptr) continue;
        if (std::string(text) == "0.0.0.0") continue;
        return std::string(text);
    }
    return std::nullopt;
}

void ADBBonjour::serviceFound(const std::string& name) {
    std::lock_guard lock(mutex_);
    auto held = std::find_if(resolving_.begin(), resolving_.end(), [&](const auto& entry) { return entry.first == name; });
    if (held == resolving_.end()) resolving_.emplace_back(name, 1);
    else ++held->second;
}

void ADBBonjour::serviceResolved(const std::string& name, int port, const std::vector<ResolvedAddress>& addresses) {
    // An unusable port or address list leaves an earlier endpoint of the same name in place.
    if (port < 1) return;
    const auto host = ipv4Host(addresses);
    if (!host) return;
    std::lock_guard lock(mutex_);
    // One endpoint per name: the latest resolution replaces the old entry and moves to the end of
    // the list.
    std::erase_if(endpoints_, [&](const ADBServiceEndpoint& entry) { return entry.serviceName == name; });
    endpoints_.push_back(ADBServiceEndpoint{name, "connect", *host, port});
}

void ADBBonjour::serviceRemoved(const std::string& name) {
    std::lock_guard lock(mutex_);
    auto held = std::find_if(resolving_.begin(), resolving_.end(), [&](const auto& entry) { return entry.first == name; });
    // Found on several interfaces: the service stays until its last announcement goes.
    if (held != resolving_.end() && --held->second > 0) return;
    if (held != resolving_.end()) resolving_.erase(held);
    std::erase_if(endpoints_, [&](const ADBServiceEndpoint& entry) { return entry.serviceName == name; });
}

void ADBBonjour::allServicesLost() {
    std::lock_guard lock(mutex_);
    // The counts go too, otherwise a service found again would start above 1 and outlive its last
    // removal.
    resolving_.clear();
    endpoints_.clear();
}

}  // namespace vantle
