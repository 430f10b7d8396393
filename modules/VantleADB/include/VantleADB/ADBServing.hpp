#pragma once

#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <vector>

#include "VantleADB/ADBClientProtocol.hpp"
#include "VantleADB/ADBDeviceState.hpp"
#include "VantleADB/ADBServiceEndpoint.hpp"
#include "VantleSupport/Clock.hpp"

namespace vantle {

// adb as a whole: pairing, connecting, listing handhelds and mDNS services, the adb server, and the
// per-handheld client. Blocking calls throw ADBError, or CancellationError when `stop` triggers.
class ADBServing {
public:
    virtual ~ADBServing() = default;

    // Pairs for wireless debugging with a six-digit code (which never appears in the process list,
    // an error text or a log).
    virtual void pair(const std::string& host, int pairingPort, const std::string& code, std::stop_token stop = {}) = 0;
    // Returns the new connection's serial: host, ":" and port.
    virtual std::string connect(const std::string& host, int connectPort, std::stop_token stop = {}) = 0;
    virtual std::vector<ADBDeviceState> devices(std::stop_token stop = {}) = 0;
    virtual std::vector<ADBServiceEndpoint> mdnsServices(std::stop_token stop = {}) {
        (void)stop;
        return {};
    }
    // Never fail.
    virtual void prewarmServer(std::stop_token stop = {}) { (void)stop; }
    virtual void killServer() {}
    // Drops adb's connection to a network serial (host:port), whatever its state. Never fails: a
    // serial adb does not hold leaves nothing to drop.
    virtual void disconnect(const std::string& serial, std::stop_token stop = {}) { (void)serial, (void)stop; }
    // The same client for the same serial while the pool keeps it.
    virtual std::shared_ptr<ADBClientProtocol> client(const std::string& serial) = 0;

    using EndpointTest = std::function<bool(const ADBServiceEndpoint&)>;
    // Polls mdnsServices (at least once) every `pollIntervalSeconds` until an endpoint passes `where`
    // and returns the first that does. A failed poll counts as finding nothing. After the deadline
    // it throws ADBError::timeout("wait for mdns endpoint", timeout); a stop triggered during a
    // sleep throws CancellationError.
    ADBServiceEndpoint waitForEndpoint(double timeoutSeconds, double pollIntervalSeconds, const EndpointTest& where,
                                       std::stop_token stop = {}, const Clock& clock = SystemClock::shared(),
                                       Sleeper& sleeper = SystemSleeper::shared());
};

}  // namespace vantle
