#pragma once

#include <cstdint>
#include <string_view>

namespace vantle::app {

// The shared look of every page: type styles and status colours, one constant each.
namespace Theme {

enum class Weight { regular, medium, semibold };

// A font of the system family at a size in logical pixels (the sizes of the design, in points).
struct TypeStyle {
    double size = 13;
    Weight weight = Weight::regular;
    bool monospacedDigits = false;

    bool operator==(const TypeStyle&) const = default;
};

namespace TypeStyles {
// The Home page's hero title and every settings page title share this one value.
inline constexpr TypeStyle heroTitle{26, Weight::semibold, false};
inline constexpr TypeStyle section{17, Weight::semibold, false};
inline constexpr TypeStyle meta{11, Weight::regular, false};
inline constexpr TypeStyle sidebar{13, Weight::regular, false};
inline constexpr TypeStyle eyebrow{11, Weight::semibold, false};
inline constexpr TypeStyle digits{11, Weight::regular, true};
}  // namespace TypeStyles

struct RGBA {
    std::uint8_t r = 0, g = 0, b = 0, a = 255;
    bool operator==(const RGBA&) const = default;
};

// The standard named colours, in their light and dark forms.
enum class Status { connected, syncing, offline, nowPlaying };
RGBA statusColour(Status status, bool dark);
// A status colour for words and for the symbol that stands for them ("Playing on …", "Handheld
// connected" and its check): in dark the status colours themselves, which read at 4.5:1 and more
// on the dark grounds; in light, deeper tones of the same hues, which read at 4.5:1 on the window,
// the lists and the cards (the light status colours are made for dots and tints, and read at
// about 2:1 there).
RGBA statusTextColour(Status status, bool dark);

// Border of a settings card and a hairline: white at 14 % in dark mode, black at 10 % in light.
RGBA hairline(bool dark);

}  // namespace Theme
}  // namespace vantle::app
