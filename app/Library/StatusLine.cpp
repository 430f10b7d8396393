/*
 * Makes the two status texts from plain values, without widgets or stored state. Both functions
 * first choose by the kind of selection and use the visible list's figures only for the remaining
 * kinds.
 */
#include "Library/StatusLine.hpp"

namespace vantle::app::StatusLine {
namespace {

std::string counted(int64_t n, const NumberFormat& format, const char* one, const char* many) {
    // One is written directly with the singular word; 0 takes the plural, as in "0 games".
    if (n == 1) return std::string("1 ") + one;
    return format(n) + " " + many;
}

}  // namespace

std::string count(const Inputs& in, const NumberFormat& format) {
    int64_t n = 0;
    switch (in.selection.kind) {
    case SidebarItem::Kind::device: n = in.selectedDeviceGames; break;
    case SidebarItem::Kind::devices: n = in.deviceCount; break;
    case SidebarItem::Kind::home: n = in.libraryGameCount; break;
    default:
        // An empty text here keeps a passing "0 games" from showing while the new list is made.
        if (in.visiblePending && in.visibleCount == 0) return {};
        n = in.visibleCount;
        break;
    }
    // The word "matches" needs both an applied search and a selection that shows games.
    if (!in.appliedSearch.empty() && in.selection.showsGames()) return counted(n, format, "match", "matches");
    if (in.selection.kind != SidebarItem::Kind::devices) return counted(n, format, "game", "games");
    return counted(n, format, "device", "devices");
}

std::string meta(const Inputs& in, const NumberFormat& format) {
    switch (in.selection.kind) {
    case SidebarItem::Kind::device:
    case SidebarItem::Kind::home: return in.deviceName;
    case SidebarItem::Kind::devices:
        if (in.connectedCount == 0) return "None connected";
        if (in.connectedCount == 1) return "1 connected";
        return std::to_string(in.connectedCount) + " connected";
    default: break;
    }
    std::string out;
    if (in.filter != LibraryFilter::all) out = std::string(title(in.filter));
    // With the missing-artwork filter on, the count would only repeat what the list shows.
    if (in.filter != LibraryFilter::missing && in.visibleMissingArt > 0) {
        if (!out.empty()) out += " \u00B7 ";
        out += in.visibleMissingArt == 1 ? std::string("1 missing artwork") : format(in.visibleMissingArt) + " missing artwork";
    }
    return out;
}

// For example, {false, true, true} gives 1 and {false, false} gives 0.
std::optional<std::size_t> connectedDeviceIndex(const std::vector<bool>& ready) {
    for (std::size_t j = 0; j < ready.size(); ++j) {
        if (ready[j]) return j;
    }
    if (!ready.empty()) return 0;
    return std::nullopt;
}

}  // namespace vantle::app::StatusLine
