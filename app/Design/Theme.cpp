/*
 * Maps a status and the scheme to fixed colours; in dark, statusTextColour hands over to
 * statusColour, so only the light tones of words are its own.
 */
#include "Design/Theme.hpp"

namespace vantle::app::Theme {

RGBA statusColour(Status status, bool dark) {
    switch (status) {
    case Status::connected:
    case Status::nowPlaying: return dark ? RGBA{48, 209, 88} : RGBA{52, 199, 89};
    case Status::syncing: return dark ? RGBA{255, 214, 10} : RGBA{255, 204, 0};
    case Status::offline: return dark ? RGBA{152, 152, 157} : RGBA{142, 142, 147};
    }
    return {};
}

RGBA statusTextColour(Status status, bool dark) {
    if (dark) return statusColour(status, true);
    switch (status) {
    case Status::connected:
    case Status::nowPlaying: return {21, 115, 48};
    case Status::syncing: return {136, 94, 0};
    case Status::offline: return {100, 100, 106};
    }
    return {};
}

// Alpha is out of 255: 36 / 255 is about 14 %, 26 / 255 about 10 %.
RGBA hairline(bool dark) { return dark ? RGBA{255, 255, 255, 36} : RGBA{0, 0, 0, 26}; }

}  // namespace vantle::app::Theme
