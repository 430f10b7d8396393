#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "Library/CoverPacker.hpp"
#include "Library/GameList.hpp"
#include "Library/LibraryState.hpp"

namespace vantle::app {

// The Home page's decisions, without a display: the played list, the featured game, the page state
// and its texts, the page and hero geometry, the shelves and the hero's copy and actions.
namespace HomeModel {

// The library games that were played, newest first; equal times keep library order. The list names
// the library's own games (rows of the shared list): a big library has thousands of played games.
GameList played(const SharedGames& libraryGames);

// The streaming game, else the game a connected handheld runs, else the continue game (unless its
// engine is excluded on its handheld), else the most recently played.
std::optional<Game> featured(const LibraryState& library, const GameList& played);

// The first stored handheld (in stored order) whose first adb entry is `device`.
std::optional<Device> connectedDevice(const LibraryState& library);

// handheldForgotten: no stored handheld, and a ready one is attached that the person forgot while it
// stayed connected (nothing reads it);
// handheldWaiting: no stored handheld, and one is attached that has not allowed USB debugging yet;
// handheldBlocked: one is plugged in that this PC does not let adb open (no USB permission).
enum class PageKind { loading, failed, normal, noHandheld, handheldAttached, handheldForgotten, handheldWaiting,
                      handheldBlocked, enginesHidden, nothingToContinue };
struct PageState {
    PageKind kind = PageKind::normal;
    std::string title;        // empty for normal
    std::string symbol;
    std::string description;
    std::string button;       // empty: no button
    std::string copyText;     // what the button puts on the clipboard (handheldBlocked)
    std::string serial;       // the handheld "Add Again" adds again (handheldForgotten)
    std::optional<Device> syncTarget;  // "Sync Now"'s handheld
    bool buttonEnabled = true;         // false: Sync Now's handheld is offline (the description says so)
};
PageState pageState(const LibraryState& library, const std::optional<Game>& featured);

// The page geometry for an offered width.
struct Geometry {
    bool narrow = false;
    double padding = 24;
    double spacing = 32;
    double contentWidth = 0;
    bool compact = false;
    double artHeight = 220;
    double shelvesWidth = 160;
    bool operator==(const Geometry&) const = default;
};
Geometry geometry(double width, double aspect);

// The page's learnt ratio of the game's artwork, else the process-wide cache's, else the system's.
// A path the page looked at without learning a ratio is held as not a number: it is passed over.
double measuredAspect(const Game& game, const CoverPacker::Aspects& aspects,
                      const std::function<std::optional<double>(const std::string&)>& cached);

struct Shelf {
    enum class Kind { recentlyPlayed, newOn, unplayed };
    Kind kind;
    std::string title;
    GameList games;  // Recently Played names the played list's games, not copies
};
inline constexpr std::size_t unplayedPicksCap = 24;
// The shelves to show, in order; empty ones left out.
std::vector<Shelf> shelves(const LibraryState& library, const GameList& played, const Game& featured);

// The hero's text column.
struct HeroAction {
    enum class Kind { pickup, returnToHandheld, play };
    Kind kind = Kind::play;
    std::string label;
    bool enabled = true;
    std::string help;  // empty: none
    std::optional<int64_t> deviceID;  // the pick-up's handheld
};
struct HeroCopy {
    std::string eyebrow;
    bool pickupMetadata = false;  // system and recipe line instead of the facts row
    std::string systemName;
    std::string recipe;
    // Facts row.
    bool nowPlaying = false;      // the status pill's now-playing form
    bool offline = false;         // the "Offline" chip
    std::optional<WallTime> lastPlayed;
    std::optional<std::string> playTime;
    HeroAction primary;
    bool menuPlayItem = false;    // "Play on PC" in the More menu
    bool menuPlayEnabled = false;
    bool hint = false;
};
// Whether the hero's game streams on this PC now.
bool heroPlaying(const LibraryState& library, const Game& game);
HeroCopy heroCopy(const LibraryState& library, const Game& game, bool playing, bool reachable);

}  // namespace HomeModel
}  // namespace vantle::app
