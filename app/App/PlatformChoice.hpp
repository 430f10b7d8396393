#pragma once

#include <optional>
#include <string>
#include <vector>

namespace vantle::app {

// What decided the window system Qt runs Vantle on, read at start.
struct PlatformFacts {
    std::string chosen;                         // Qt's platform plugin: "wayland", "xcb", "offscreen", …
    std::optional<std::string> asked;           // QT_QPA_PLATFORM, where set
    std::optional<std::string> waylandDisplay;  // WAYLAND_DISPLAY, where set
    std::optional<std::string> sessionType;     // XDG_SESSION_TYPE, where set
    std::optional<std::string> x11Display;      // DISPLAY, where set
    // What Qt said while it loaded its platform: a plugin it could not find or not load, a
    // compositor it could not reach. In their order.
    std::vector<std::string> qtSaid;
};

// The log's line on the platform Qt chose: which one, on which display, and, where Qt fell back
// from Wayland to X11, why (its Wayland plugin missing, the compositor out of reach) in Qt's words.
std::string describePlatformChoice(const PlatformFacts& facts);

// Listens to Qt's messages while the QApplication is made, keeping those about loading the platform
// (each still goes on to the handler installed before). Made before the QApplication, ended after it.
class PlatformStartWatch {
public:
    PlatformStartWatch();
    ~PlatformStartWatch();
    PlatformStartWatch(const PlatformStartWatch&) = delete;
    PlatformStartWatch& operator=(const PlatformStartWatch&) = delete;

    // The facts once the QApplication is made: the platform it chose, the environment and what Qt said.
    PlatformFacts facts() const;
};

}  // namespace vantle::app
