/*
 * Gives the library window's selection and view options their text forms, and reads the options
 * back from text. Writing goes through the rawValue overloads, and reading runs the same overloads
 * over a table of cases, so the two directions share one spelling. The titles are separate words
 * for display and are not read back here.
 */
#include "Library/LibraryOptions.hpp"

#include "VantleModels/StoredText.hpp"

namespace vantle::app {

// LibrarySidebar::chosen compares rows with these exact words and the "system|" prefix, so
// changing one here alone leaves that row choosing nothing.
std::string SidebarItem::text() const {
    switch (kind) {
    case Kind::system: return "system|" + std::string(toStoredText(system));
    case Kind::device: return "device|" + std::to_string(deviceID);
    case Kind::home: return "home";
    case Kind::allGames: return "allGames";
    case Kind::needsAttention: return "needsAttention";
    case Kind::devices: return "devices";
    }
    return "home";
}

// Only the payload belonging to the kind counts: two device items with ID 7 are equal even if
// their system fields differ.
bool SidebarItem::operator==(const SidebarItem& other) const {
    if (kind != other.kind) return false;
    if (kind == Kind::system) return system == other.system;
    if (kind == Kind::device) return deviceID == other.deviceID;
    return true;
}

namespace {

// Tries each case until its rawValue equals the text exactly, so "played" gives
// LibraryFilter::played while "Played" or an empty text gives none.
template <class E, std::size_t N>
std::optional<E> parse(std::string_view raw, const E (&cases)[N]) {
    for (E e : cases) {
        if (rawValue(e) == raw) return e;
    }
    return std::nullopt;
}

}  // namespace

std::string_view rawValue(LibraryStyle v) { return v == LibraryStyle::list ? "list" : "covers"; }
std::string_view rawValue(CoverGroup v) { return v == CoverGroup::system ? "system" : "together"; }

std::string_view rawValue(LibraryFilter v) {
    switch (v) {
    case LibraryFilter::all: return "all";
    case LibraryFilter::inProgress: return "inProgress";
    case LibraryFilter::played: return "played";
    case LibraryFilter::unplayed: return "unplayed";
    case LibraryFilter::missing: return "missing";
    }
    return "all";
}

std::string_view rawValue(LibrarySort v) {
    switch (v) {
    case LibrarySort::title: return "title";
    case LibrarySort::lastPlayed: return "lastPlayed";
    case LibrarySort::system: return "system";
    case LibrarySort::status: return "status";
    }
    return "title";
}

std::optional<LibraryStyle> libraryStyleFrom(std::string_view raw) {
    static constexpr LibraryStyle cases[] = {LibraryStyle::covers, LibraryStyle::list};
    return parse(raw, cases);
}
std::optional<CoverGroup> coverGroupFrom(std::string_view raw) {
    static constexpr CoverGroup cases[] = {CoverGroup::together, CoverGroup::system};
    return parse(raw, cases);
}
// A filter missing from allLibraryFilters would still be written by rawValue but would read back
// as none.
std::optional<LibraryFilter> libraryFilterFrom(std::string_view raw) { return parse(raw, allLibraryFilters); }
std::optional<LibrarySort> librarySortFrom(std::string_view raw) { return parse(raw, allLibrarySorts); }

std::string_view title(LibraryFilter v) {
    switch (v) {
    case LibraryFilter::all: return "All";
    case LibraryFilter::inProgress: return "In progress";
    case LibraryFilter::played: return "Played";
    case LibraryFilter::unplayed: return "Unplayed";
    // The title differs from the stored word "missing", so a title can't be passed to
    // libraryFilterFrom.
    case LibraryFilter::missing: return "No artwork";
    }
    return "All";
}

std::string_view title(LibrarySort v) {
    switch (v) {
    case LibrarySort::title: return "Title";
    case LibrarySort::lastPlayed: return "Last played";
    case LibrarySort::system: return "System";
    case LibrarySort::status: return "Status";
    }
    return "Title";
}

}  // namespace vantle::app
