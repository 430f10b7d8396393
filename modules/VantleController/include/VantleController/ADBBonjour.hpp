#pragma once

#include <array>
#include <functional>
#include <optional>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "VantleADB/ADBServiceEndpoint.hpp"

namespace vantle {

// One address a resolved service answered with: an address family (AF_INET, AF_INET6) and the
// address bytes in network order (4 for IPv4, 16 for IPv6).
struct ResolvedAddress {
    int family = 0;
    std::vector<std::uint8_t> bytes;
};

// Whether this PC's own network discovery hears the handhelds' announcements: not known yet (no
// browse started, or it has not said), on, or off because the Avahi daemon is not there (not
// running, or no system bus to reach it) or its client library cannot be opened.
enum class NetworkDiscovery { unknown, on, noDaemon, noLibrary };

// What the network's service browser reports to the list: a service found, resolved (possibly
// again, with a new address) and removed. Called from the browser's own thread.
class ServiceBrowserEvents {
public:
    virtual ~ServiceBrowserEvents() = default;
    virtual void serviceFound(const std::string& name) = 0;
    virtual void serviceResolved(const std::string& name, int port, const std::vector<ResolvedAddress>& addresses) = 0;
    virtual void serviceRemoved(const std::string& name) = 0;
    // The browser lost its daemon: every service it reported is gone.
    virtual void allServicesLost() = 0;
    // Whether the browse can hear the network: it runs, or it is off and why. A browse says so
    // when it starts and again whenever that changes.
    virtual void browsingChanged(NetworkDiscovery) {}
};

// A running browse of one service type in "local.", reporting to its events object until it is
// destroyed. Destroying it stops the reports before it returns.
class ServiceBrowsing {
public:
    virtual ~ServiceBrowsing() = default;
};

// Starts a browse of `serviceType` ("_adb-tls-connect._tcp") reporting to `events`. Never throws
// and never blocks on the network: a machine without the mDNS daemon or its system bus gets a browse
// that reports nothing (and a note in the log).
using ServiceBrowserFactory =
    std::function<std::unique_ptr<ServiceBrowsing>(const std::string& serviceType, ServiceBrowserEvents& events)>;

// The Avahi client library's browser (the only code that speaks to Avahi): IPv4 only, on Avahi's
// threaded poll; when the daemon is not there yet it waits for it, and when the daemon goes away
// it reports every service lost and waits for it again.
std::unique_ptr<ServiceBrowsing> makeAvahiServiceBrowser(const std::string& serviceType, ServiceBrowserEvents& events);

// The PC's browser for the handhelds' wireless-debugging "connect" announcements
// ("_adb-tls-connect._tcp" in "local."). It keeps the resolved services as endpoints of kind
// "connect" with an IPv4 host and a port above 0, at most one per service name, in the order they
// were (last) resolved. It talks neither to adb nor to the handheld.
//
// Threads: start() and the destructor on the owner's thread; the browser's reports arrive on its
// own thread; endpoints() from any thread, a copy taken under the lock (a reader sees the list
// before or after a change, never half of one).
class ADBBonjour final : private ServiceBrowserEvents {
public:
    // `factory` makes the platform browse; the Avahi browser when empty.
    explicit ADBBonjour(ServiceBrowserFactory factory = {});
    ~ADBBonjour() override;
    ADBBonjour(const ADBBonjour&) = delete;
    ADBBonjour& operator=(const ADBBonjour&) = delete;

    static constexpr const char* serviceType = "_adb-tls-connect._tcp";

    // Starts browsing; a second call does nothing.
    void start();
    bool isStarted() const;
    std::vector<ADBServiceEndpoint> endpoints() const;
    // Whether the browse hears the network, as it last said; unknown before start().
    NetworkDiscovery discovery() const;

    // The first usable IPv4 address in dotted-decimal form: an AF_INET entry of four bytes that is
    // not 0.0.0.0. None when there is none (IPv6 only, or only 0.0.0.0).
    static std::optional<std::string> ipv4Host(const std::vector<ResolvedAddress>& addresses);

private:
    void serviceFound(const std::string& name) override;
    void serviceResolved(const std::string& name, int port, const std::vector<ResolvedAddress>& addresses) override;
    void serviceRemoved(const std::string& name) override;
    void allServicesLost() override;
    void browsingChanged(NetworkDiscovery state) override;

    ServiceBrowserFactory factory_;
    mutable std::mutex mutex_;
    std::vector<ADBServiceEndpoint> endpoints_;
    // How many live reports each name has (one per interface it was found on); the entry goes
    // when the last one is removed.
    std::vector<std::pair<std::string, int>> resolving_;
    bool started_ = false;
    NetworkDiscovery discovery_ = NetworkDiscovery::unknown;
    std::unique_ptr<ServiceBrowsing> browse_;  // last: stopped before the lists go
};

}  // namespace vantle
