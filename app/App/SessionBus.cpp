#include "App/SessionBus.hpp"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace vantle::app {

namespace {

// A value in a D-Bus address keeps these bytes as they are; any other byte is written as %XX.
bool plainInAddress(unsigned char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-' || c == '_' ||
           c == '/' || c == '.' || c == '\\' || c == '*';
}

std::string escapedAddressValue(const std::string& value) {
    std::string escaped;
    for (const unsigned char c : value) {
        if (plainInAddress(c)) {
            escaped.push_back(static_cast<char>(c));
        } else {
            char hex[4];
            std::snprintf(hex, sizeof hex, "%%%02x", c);
            escaped.append(hex);
        }
    }
    return escaped;
}

}  // namespace

std::string standardSessionBusAddress(const char* runtimeFolder, uid_t uid) {
    std::string folder = runtimeFolder ? runtimeFolder : "";
    // The runtime folder must be an absolute path; anything else is ignored, as by the desktop.
    if (folder.empty() || folder.front() != '/') folder = "/run/user/" + std::to_string(uid);
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    return "unix:path=" + escapedAddressValue(folder + "/bus");
}

void settleSessionBusAddress() {
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (address && *address) return;
    ::setenv("DBUS_SESSION_BUS_ADDRESS",
             standardSessionBusAddress(std::getenv("XDG_RUNTIME_DIR"), ::getuid()).c_str(), 1);
}

}  // namespace vantle::app
