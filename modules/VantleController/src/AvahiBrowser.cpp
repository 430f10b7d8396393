// The Avahi client library behind the service browser: the only file that includes its headers.

#include <avahi-client/client.h>
#include <avahi-client/lookup.h>
#include <avahi-common/error.h>
#include <avahi-common/thread-watch.h>
#include <avahi-common/timeval.h>

#include <sys/socket.h>

#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "ControllerLog.hpp"
#include "VantleController/ADBBonjour.hpp"
#include "VantleSupport/Log.hpp"
#include "VantleSupport/OnDemandLibrary.hpp"

namespace vantle {

namespace {

// The Avahi functions the browser calls, without their "avahi_".
#define VANTLE_AVAHI_FUNCTIONS(X)                                                                       \
    X(threaded_poll_new) X(threaded_poll_start) X(threaded_poll_stop) X(threaded_poll_free)             \
    X(threaded_poll_get) X(client_new) X(client_free) X(client_errno) X(strerror) X(elapse_time)        \
    X(service_browser_new) X(service_resolver_new) X(service_resolver_free)

// The Avahi client library, opened when the first browse starts and kept: the program does not load
// it, nor the libraries it brings, with its first window. When it cannot be opened, `loaded` is
// false and `error` says why (the browse then stays empty and the log says so).
struct Avahi {
    bool loaded = false;
    std::string error;
    std::vector<MissingLibrary> missing;
// Each member takes the exact type of the function declared in the Avahi header, so client_new has
// the type of avahi_client_new. decltype does not evaluate its operand, so this needs no linking
// against the library.
#define VANTLE_AVAHI_MEMBER(name) decltype(&::avahi_##name) name = nullptr;
    VANTLE_AVAHI_FUNCTIONS(VANTLE_AVAHI_MEMBER)
#undef VANTLE_AVAHI_MEMBER
};

const Avahi& avahi() {
    // Filled once, on the first call, and safe against two threads calling at the same time. A
    // failed load is kept as well: later calls return the same table with its error and do not try
    // again.
    static const Avahi functions = [] {
        OnDemandLibrary common(VANTLE_AVAHI_COMMON_SONAME);
        OnDemandLibrary client(VANTLE_AVAHI_CLIENT_SONAME);
        return OnDemandLibrary::table<Avahi>({&common, &client}, [&](Avahi& table) {
            // In the binding below, bind stands to the left of &&, so one failed function does not
            // keep the later ones from being tried. A single failure still makes the whole result
            // false.
            bool all = true;
            // The client library finds the common one's functions too (it is one of its own).
#define VANTLE_AVAHI_BIND(name) all = client.bind(table.name, "avahi_" #name) && all;
            VANTLE_AVAHI_FUNCTIONS(VANTLE_AVAHI_BIND)
#undef VANTLE_AVAHI_BIND
            return all;
        });
    }();
    return functions;
}

// One browse for one service type. The constructor makes the poll loop and the client, then starts
// the loop's thread. From then on the Avahi callbacks run on that thread and pass what they learn
// to events_, so the receiver must cope with calls from another thread and must outlive this
// object.
class AvahiBrowse final : public ServiceBrowsing {
public:
    AvahiBrowse(std::string serviceType, ServiceBrowserEvents& events)
        : serviceType_(std::move(serviceType)), events_(events) {
        // Nothing else in the class may call through the table when this fails, because its
        // pointers may be null. poll_ stays null, which makes the destructor return at once.
        if (!avahi().loaded) {
            logLine(logtag::devices, "Network discovery is off: " + avahi().error + "; handhelds are still found through adb");
            events_.browsingChanged(NetworkDiscovery::noLibrary);
            return;
        }
        poll_ = avahi().threaded_poll_new();
        if (poll_ == nullptr) {
            logLine(logtag::devices, "Network discovery is off: Avahi's event loop could not be made");
            events_.browsingChanged(NetworkDiscovery::noDaemon);
            return;
        }
        // Made before the poll thread runs, so no callback races the assignment.
        if (!connect()) return;
        if (avahi().threaded_poll_start(poll_) < 0) {
            logLine(logtag::devices, "Network discovery is off: Avahi's event loop could not start");
            events_.browsingChanged(NetworkDiscovery::noDaemon);
            // The loop never ran, so no callback can be using the client. Clearing the pointer
            // keeps the destructor from freeing it a second time; the destructor still frees the
            // poll.
            avahi().client_free(client_);
            client_ = nullptr;
        } else {
            running_ = true;
        }
    }

    // The order matters. Stopping the loop ends its thread, so no callback runs during the frees.
    // The client goes next, because it still has its watches and timeouts on the poll object, and
    // the poll goes last. It must not run on the poll thread, which would then wait for itself.
    ~AvahiBrowse() override {
        if (poll_ == nullptr) return;
        if (running_) avahi().threaded_poll_stop(poll_);
        if (client_ != nullptr) avahi().client_free(client_);  // frees its browser and resolvers
        avahi().threaded_poll_free(poll_);
    }

private:
    // Makes the client; with the daemon absent it waits for it. False when not even that can be
    // done (no system bus): discovery then stays empty.
    bool connect() {
        int error = 0;
        // AVAHI_CLIENT_NO_FAIL lets the client be made without a running daemon; it then reports
        // AVAHI_CLIENT_CONNECTING and goes on to the running state when the daemon appears.
        // clientChanged can be called inside this very call, before client_ is assigned.
        client_ = avahi().client_new(avahi().threaded_poll_get(poll_), AVAHI_CLIENT_NO_FAIL, &AvahiBrowse::clientChanged,
                                   this, &error);
        if (client_ == nullptr) {
            logLine(logtag::devices, std::string("Network discovery is off: no connection to the Avahi daemon (") +
                             avahi().strerror(error) + "); handhelds are still found through adb");
            events_.browsingChanged(NetworkDiscovery::noDaemon);
            return false;
        }
        return true;
    }

    // Follows the daemon's state: starts the browser when it runs, waits while it is absent, and
    // arranges a new client after a disconnect. It uses the client parameter and not client_,
    // because the first report can come while client_new has not returned yet.
    static void clientChanged(AvahiClient* client, AvahiClientState state, void* context) {
        auto& self = *static_cast<AvahiBrowse*>(context);
        switch (state) {
        case AVAHI_CLIENT_S_RUNNING:
            // The running state can be reported more than once for the same client, for example
            // after the daemon has registered its host name again. The check keeps the first
            // browser, as a second would announce every service twice and upset the receiver's
            // counts.
            if (self.browser_ == nullptr) {
                // Browses on all interfaces, so a handheld reachable over two of them is reported
                // as new twice and removed twice. Only IPv4 announcements are asked for.
                self.browser_ = avahi().service_browser_new(client, AVAHI_IF_UNSPEC, AVAHI_PROTO_INET,
                                                          self.serviceType_.c_str(), "local", AvahiLookupFlags(0),
                                                          &AvahiBrowse::browsed, &self);
                if (self.browser_ == nullptr)
                    logLine(logtag::devices, std::string("Network discovery could not browse: ") +
                                     avahi().strerror(avahi().client_errno(client)));
            }
            self.events_.browsingChanged(self.browser_ != nullptr ? NetworkDiscovery::on : NetworkDiscovery::noDaemon);
            break;
        case AVAHI_CLIENT_CONNECTING:
            logLine(logtag::devices, "The Avahi daemon is not running; network discovery waits for it");
            self.events_.browsingChanged(NetworkDiscovery::noDaemon);
            break;
        case AVAHI_CLIENT_FAILURE:
            // The daemon went away: what it announced is no longer known. Wait for it again.
            self.events_.allServicesLost();
            self.events_.browsingChanged(NetworkDiscovery::noDaemon);
            // The browser belongs to the failed client and is freed with it. Clearing the pointer
            // here lets the running state of the next client make a fresh one.
            self.browser_ = nullptr;
            if (avahi().client_errno(client) == AVAHI_ERR_DISCONNECTED) {
                // The client is not freed inside its own callback: a zero timeout on the poll
                // thread replaces it once this report has unwound.
                timeval now{};
                const AvahiPoll* api = avahi().threaded_poll_get(self.poll_);
                // elapse_time with 0 milliseconds and no jitter fills in the current time, so the
                // timeout is due on the loop's next turn.
                api->timeout_new(api, avahi().elapse_time(&now, 0, 0), &AvahiBrowse::reconnect, &self);
            } else {
                logLine(logtag::devices, std::string("Network discovery stopped: ") + avahi().strerror(avahi().client_errno(client)));
            }
            break;
        // These states concern the daemon's own host name. The browser keeps working through them,
        // so there is nothing to change.
        case AVAHI_CLIENT_S_REGISTERING:
        case AVAHI_CLIENT_S_COLLISION: break;
        }
    }

    // Replaces a disconnected client, on the poll thread but outside that client's callback. The
    // timeout frees itself first, since Avahi keeps an expired timeout until it is told to drop
    // it. Freeing the old client also frees its browser and any resolvers still open.
    static void reconnect(AvahiTimeout* timeout, void* context) {
        auto& self = *static_cast<AvahiBrowse*>(context);
        const AvahiPoll* api = avahi().threaded_poll_get(self.poll_);
        api->timeout_free(timeout);
        if (self.client_ != nullptr) avahi().client_free(self.client_);
        int error = 0;
        // As in connect(), this waits for the daemon if it is not back yet, and clientChanged then
        // starts the browser again. On failure client_ is null, which the destructor checks for.
        self.client_ = avahi().client_new(api, AVAHI_CLIENT_NO_FAIL, &AvahiBrowse::clientChanged, &self, &error);
        if (self.client_ == nullptr) {
            logLine(logtag::devices, std::string("Network discovery stopped: ") + avahi().strerror(error));
            self.events_.browsingChanged(NetworkDiscovery::noDaemon);
        }
    }

    static void browsed(::AvahiServiceBrowser* browser, AvahiIfIndex interface, AvahiProtocol protocol,
                        AvahiBrowserEvent event, const char* name, const char* type, const char* domain,
                        AvahiLookupResultFlags, void* context);

    // Receives the answer to one resolver made in browsed. Each resolver serves for a single
    // report and is freed at the end whatever the event was, so a later change of address is not
    // followed through it.
    static void resolved(AvahiServiceResolver* resolver, AvahiIfIndex, AvahiProtocol, AvahiResolverEvent event,
                         const char* name, const char*, const char*, const char*, const AvahiAddress* address,
                         uint16_t port, AvahiStringList*, AvahiLookupResultFlags, void* context) {
        auto& self = *static_cast<AvahiBrowse*>(context);
        if (event == AVAHI_RESOLVER_FOUND && name != nullptr) {
            std::vector<ResolvedAddress> addresses;
            if (address != nullptr && address->proto == AVAHI_PROTO_INET) {
                ResolvedAddress entry{AF_INET, std::vector<std::uint8_t>(4)};
                // Avahi holds the address in network byte order, and the plain copy keeps that
                // order for inet_ntop. The port arrives in host order and is passed on as it is.
                std::memcpy(entry.bytes.data(), &address->data.ipv4.address, 4);
                addresses.push_back(std::move(entry));
            } else if (address != nullptr && address->proto == AVAHI_PROTO_INET6) {
                ResolvedAddress entry{AF_INET6, std::vector<std::uint8_t>(16)};
                std::memcpy(entry.bytes.data(), address->data.ipv6.address, 16);
                addresses.push_back(std::move(entry));
            }
            self.events_.serviceResolved(name, port, addresses);
        }
        // A failed or timed-out resolution leaves the service found but without an endpoint.
        avahi().service_resolver_free(resolver);
    }

    std::string serviceType_;
    ServiceBrowserEvents& events_;
    AvahiThreadedPoll* poll_ = nullptr;
    AvahiClient* client_ = nullptr;
    ::AvahiServiceBrowser* browser_ = nullptr;
    bool running_ = false;
};

void AvahiBrowse::browsed(::AvahiServiceBrowser*, AvahiIfIndex interface, AvahiProtocol protocol,
                                  AvahiBrowserEvent event, const char* name, const char* type, const char* domain,
                                  AvahiLookupResultFlags, void* context) {
    // The context is the browse given to service_browser_new. By the time the poll loop delivers
    // these events client_ has been assigned, so it can be used here, unlike in clientChanged.
    auto& self = *static_cast<AvahiBrowse*>(context);
    switch (event) {
    case AVAHI_BROWSER_NEW:
        if (name == nullptr) break;
        // Reported before the resolver is made, so the receiver has counted the name before any
        // endpoint for it arrives. It stays counted even if the resolver cannot be made, and the
        // matching removal then balances it.
        self.events_.serviceFound(name);
        // The interface, protocol, name, type and domain are handed back exactly as announced,
        // because together they identify this one announcement. The resolver is not stored:
        // resolved frees it, or the client does if no answer comes before the client is freed.
        if (avahi().service_resolver_new(self.client_, interface, protocol, name, type, domain, AVAHI_PROTO_INET,
                                       AvahiLookupFlags(0), &AvahiBrowse::resolved, &self) == nullptr)
            logLine(logtag::devices, std::string("Could not resolve a handheld's service: ") +
                             avahi().strerror(avahi().client_errno(self.client_)));
        break;
    case AVAHI_BROWSER_REMOVE:
        if (name != nullptr) self.events_.serviceRemoved(name);
        break;
    case AVAHI_BROWSER_FAILURE:
        logLine(logtag::devices, std::string("Network discovery failed: ") + avahi().strerror(avahi().client_errno(self.client_)));
        break;
    // These only say that the cache or the first round of answers is used up; the browser goes on
    // reporting changes.
    case AVAHI_BROWSER_ALL_FOR_NOW:
    case AVAHI_BROWSER_CACHE_EXHAUSTED: break;
    }
}

}  // namespace

std::unique_ptr<ServiceBrowsing> makeAvahiServiceBrowser(const std::string& serviceType, ServiceBrowserEvents& events) {
    return std::make_unique<AvahiBrowse>(serviceType, events);
}

}  // namespace vantle
