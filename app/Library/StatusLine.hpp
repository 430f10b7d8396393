#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "Library/LibraryOptions.hpp"

namespace vantle::app {

// The texts of the library window's status line: a count on the left (games, matches or devices)
// and a short description of the selection on the right. Plain values in, texts out.
namespace StatusLine {

// Writes a count the way the person's locale does (grouping separators included).
using NumberFormat = std::function<std::string(int64_t)>;

struct Inputs {
    SidebarItem selection;
    int64_t visibleCount = 0;       // games of the visible list
    int64_t visibleMissingArt = 0;  // of those, with an id in the missing-artwork set
    bool visiblePending = false;    // a newer visible list is being made
    std::string appliedSearch;
    LibraryFilter filter = LibraryFilter::all;
    int64_t deviceCount = 0;          // stored handhelds
    int64_t connectedCount = 0;       // stored handhelds adb lists as ready
    int64_t libraryGameCount = 0;     // the library after exclusions
    int64_t selectedDeviceGames = 0;  // for a device page: that handheld's library games
    std::string deviceName;  // a device page: its handheld's name ("" when gone); Home: the connected handheld's
};

// "1 game", "1,234 games", "3 matches", "0 devices"; nothing for a games selection whose list is
// empty while a newer one is being made (its games may be on their way).
std::string count(const Inputs& in, const NumberFormat& format);
// The handheld's name, "None connected" / "2 connected", or the filter and "N missing artwork"
// joined by " · ".
std::string meta(const Inputs& in, const NumberFormat& format);

// Index of the handheld the window acts on: the first whose adb status is ready, else the first
// stored one; none without stored handhelds.
std::optional<std::size_t> connectedDeviceIndex(const std::vector<bool>& ready);

}  // namespace StatusLine
}  // namespace vantle::app
