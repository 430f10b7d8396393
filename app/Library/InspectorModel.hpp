#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "Library/LibraryState.hpp"

namespace vantle::app {

// The game inspector's decisions, without a display: which game it shows, its play control, the
// items that need attention with their buttons, and its fact rows.
namespace InspectorModel {

// The first game of `games` whose id is selected; on Home, when no game of `games` is selected, the
// hero's game (`heroGame`).
std::optional<Game> shownGame(const LibraryState& library, bool isHome);

// What the inspector says when it shows no game: "Loading library…" while the library loads, "No
// games in the library yet." when it holds none, else "No game matches this view.".
std::string emptyText(const LibraryState& library);

// The PC streams the shown game (a session is busy and the streaming game has its id).
bool isPlayingThis(const LibraryState& library, const Game& game);
// The handheld reported running this game.
std::optional<Device> liveHandheld(const LibraryState& library, const Game& game);
// The game's handheld, while it has not said yet what it runs (and nothing runs here): the game may
// be running there. As Home's hero and the tray, the inspector says it is asking.
std::optional<Device> checkedHandheld(const LibraryState& library, const Game& game);
// "Checking <handheld>…", for checkedHandheld().
std::string checkingText(const LibraryState& library, const Device& device);
// The inspector's own reckoning of the Home hero's game: the game streaming here, else the one a
// handheld runs, else the continue game unless its engine is excluded, else the most recently played.
std::optional<Game> heroGame(const LibraryState& library);
std::optional<int64_t> heroGameID(const LibraryState& library);
// Prominent when forced, or when the shown game is not the hero's.
bool prominent(const LibraryState& library, const Game& game, bool prominentButton);

struct Button {
    enum class Action { pickup, returnToHandheld, quit, play, reconnect, reattach, continuity, syncNow };
    Action action = Action::play;
    std::string title;
    bool enabled = true;
    std::string help;  // empty: none
    bool fullWidth = false;
    bool prominentStyle = false;  // the primary style's prominent form; else bordered
    std::optional<int64_t> deviceID;
    std::optional<ContinuityCommand> command;
    std::optional<Device> device;
    bool operator==(const Button&) const = default;
};

// The play control: one or two buttons, by situation. While its handheld is being checked, Play
// stays (a game found running there is taken over, not started again) and says so.
enum class PlaySituation { pickup, playingHere, play, checking };
struct PlayControl {
    PlaySituation situation = PlaySituation::play;
    std::vector<Button> buttons;
};
PlayControl playControl(const LibraryState& library, const Game& game, bool prominentButton);

struct AttentionItem {
    enum class Kind { deviceOffline, streamDropped, quitWaiting, romMissing, noRecipe, recipeUnavailable };
    Kind kind;
    std::string id;
    std::string symbol;
    std::string message;
    std::vector<Button> buttons;
    std::optional<Device> device;  // deviceOffline
};
std::vector<AttentionItem> attentionItems(const LibraryState& library, const Game& game);
std::string streamDropMessage(const LibraryState& library, const Game& game);

// The coordinator answers every continuity command but Quit Session with this refusal.
extern const char* const handoffRefusal;

// The fact rows, top to bottom.
struct Field {
    std::string label;
    std::string value;
    bool operator==(const Field&) const = default;
};
// The save-backup count as the inspector knows it: not read yet, a count, or a failed read.
struct BackupCount {
    enum class State { unset, counted, failed };
    State state = State::unset;
    int count = 0;
    bool operator==(const BackupCount&) const = default;
};
std::vector<Field> fields(const LibraryState& library, const Game& game, const BackupCount& backups, WallTime now,
                          const std::function<bool(const std::string&)>& fileExists);

}  // namespace InspectorModel
}  // namespace vantle::app
