#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "VantleModels/GameSystem.hpp"

namespace vantle::app {

// What the library window's sidebar selects: one system's games, one stored handheld's page, Home,
// every game, the games needing attention, or the devices page. Compared by case and payload.
struct SidebarItem {
    enum class Kind { system, device, home, allGames, needsAttention, devices };
    Kind kind = Kind::home;
    GameSystem system = GameSystem::unknown;  // for `system`
    int64_t deviceID = 0;                     // for `device`

    static SidebarItem home() { return {Kind::home}; }
    static SidebarItem allGames() { return {Kind::allGames}; }
    static SidebarItem needsAttention() { return {Kind::needsAttention}; }
    static SidebarItem devices() { return {Kind::devices}; }
    static SidebarItem ofSystem(GameSystem s) { return {Kind::system, s, 0}; }
    static SidebarItem ofDevice(int64_t id) { return {Kind::device, GameSystem::unknown, id}; }

    // The three selections whose page is the games view.
    bool showsGames() const { return kind == Kind::allGames || kind == Kind::needsAttention || kind == Kind::system; }
    // Stable text of the selection ("home", "system|nes", "device|7", …).
    std::string text() const;
    bool operator==(const SidebarItem& other) const;
};

enum class LibraryStyle { covers, list };
enum class CoverGroup { together, system };
enum class LibraryFilter { all, inProgress, played, unplayed, missing };
enum class LibrarySort { title, lastPlayed, system, status };

inline constexpr LibraryFilter allLibraryFilters[] = {LibraryFilter::all, LibraryFilter::inProgress, LibraryFilter::played,
                                                      LibraryFilter::unplayed, LibraryFilter::missing};
inline constexpr LibrarySort allLibrarySorts[] = {LibrarySort::title, LibrarySort::lastPlayed, LibrarySort::system,
                                                  LibrarySort::status};

// The stored texts; a text naming no case gives none (the caller takes its default).
std::string_view rawValue(LibraryStyle v);
std::string_view rawValue(CoverGroup v);
std::string_view rawValue(LibraryFilter v);
std::string_view rawValue(LibrarySort v);
std::optional<LibraryStyle> libraryStyleFrom(std::string_view raw);
std::optional<CoverGroup> coverGroupFrom(std::string_view raw);
std::optional<LibraryFilter> libraryFilterFrom(std::string_view raw);
std::optional<LibrarySort> librarySortFrom(std::string_view raw);

// Display titles: "All", "In progress", "Played", "Unplayed", "No artwork"; "Title", "Last played",
// "System", "Status".
std::string_view title(LibraryFilter v);
std::string_view title(LibrarySort v);

}  // namespace vantle::app
