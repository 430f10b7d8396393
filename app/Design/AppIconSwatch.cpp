/*
 * Converts hexadecimal colour text into opaque colours, and group filters into their titles and
 * back.
 */
#include "Design/AppIconSwatch.hpp"

namespace vantle::app {

Theme::RGBA AppIconSwatch::color(std::string_view hex) {
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
    while (!hex.empty() && blank(hex.front())) hex.remove_prefix(1);
    while (!hex.empty() && blank(hex.back())) hex.remove_suffix(1);
    // Drops a single "#" only: "##1E90FF" keeps seven characters and so ends as gray at the length
    // test.
    if (!hex.empty() && hex.front() == '#') hex.remove_prefix(1);
    if (hex.size() != 6) return gray;
    unsigned value = 0;
    for (const char c : hex) {
        unsigned digit = 0;
        if (c >= '0' && c <= '9') digit = static_cast<unsigned>(c - '0');
        else if (c >= 'a' && c <= 'f') digit = static_cast<unsigned>(c - 'a' + 10);
        else if (c >= 'A' && c <= 'F') digit = static_cast<unsigned>(c - 'A' + 10);
        else return gray;
        // Six digits fill 24 bits, so this cannot overflow. "1E90FF" gives 0x1E90FF; the shifts
        // and narrowing casts below cut it into 0x1E, 0x90 and 0xFF, that is 30, 144 and 255.
        value = value * 16 + digit;
    }
    return {static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 8),
            static_cast<std::uint8_t>(value), 255};
}

std::string_view rawValue(IconGroupFilter filter) {
    switch (filter) {
    case IconGroupFilter::all: return "All";
    case IconGroupFilter::consoles: return "Consoles";
    case IconGroupFilter::symbols: return "Symbols";
    case IconGroupFilter::handhelds: return "Handhelds";
    case IconGroupFilter::arcade: return "Arcade";
    }
    return "All";
}

// Searches the list of filters through rawValue, so both directions share one set of titles; a
// filter absent from allIconGroupFilters would not be found. When false is returned, out keeps its
// earlier value.
bool iconGroupFilterFromRawValue(std::string_view text, IconGroupFilter& out) {
    for (const auto filter : allIconGroupFilters) {
        if (rawValue(filter) == text) {
            out = filter;
            return true;
        }
    }
    return false;
}

}  // namespace vantle::app
