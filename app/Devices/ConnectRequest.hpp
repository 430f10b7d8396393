#pragma once

#include <string>

namespace vantle::app {

// What opens the connect sheet: the address fields it starts with. Both may be empty ("Add
// Device…" gives an empty request); a view that already knows where the handheld's pairing dialog
// is (a discovered service) fills them in.
struct ConnectRequest {
    std::string host;         // pre-fills the address field
    std::string pairingPort;  // pre-fills the pairing-port field

    // host + ":" + pairingPort.
    std::string id() const { return host + ":" + pairingPort; }
    bool operator==(const ConnectRequest&) const = default;
};

}  // namespace vantle::app
