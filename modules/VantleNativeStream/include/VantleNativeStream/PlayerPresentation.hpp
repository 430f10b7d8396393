#pragma once

#include <string>
#include <vector>

#include "VantleNativeStream/PlayerSessionModel.hpp"

// What the game window's views show, derived from the player model: titles, the texts of the pause
// sheet, the end panel, the strip and its menus, and the overlay's reserved chrome height. Pure, so
// the widgets stay thin and all of it is checked without a display.
namespace vantle::PlayerPresentation {

using Phase = PlayerSessionModel::Phase;
using SheetAction = PlayerSessionModel::SheetAction;

// "Sky Race", "Sky Race — Paused", "Sky Race — On Handheld 2", "Sky Race — Ended".
std::string windowTitle(const std::string& gameTitle, Phase phase, const std::string& deviceName);

// "System — Engine · Core", leaving out what is empty.
std::string sheetSubtitle(const std::string& system, const std::string& engine, const std::string& core);

struct SheetRowContent {
    SheetAction action;
    std::string title;
    std::string hint;
    std::string symbol;
    bool prominent = false;
    bool enabled = true;
};
// The four rows of the pause sheet, in navigation order.
std::vector<SheetRowContent> sheetRows(const PlayerSessionModel& model);

// The end panel's title and body for the handed and ended phases.
std::string endPanelTitle(const PlayerSessionModel& model);
std::string endPanelBody(const PlayerSessionModel& model);

// Overlay: an offered size below 420 × 340 is compact.
bool isCompactOverlay(double width, double height);
// Whether the strip shows: recent activity, any phase but playing, or an open menu or popover.
bool showsStrip(const PlayerSessionModel& model, bool popoverOpen);
// The chrome height reserved at the bottom before it is measured.
double estimatedChrome(bool compact, bool stripShown, bool toastShown);

// Strip.
std::string pauseButtonTitle(Phase phase);
std::string pauseButtonSymbol(Phase phase);
std::string volumeSymbol(bool muted, double volume);
// The volume button: "Volume" with the symbol of the level, or, while this PC plays no sound, the
// struck-out speaker and a title that says so.
std::string volumeButtonTitle(const PlayerSessionModel& model);
std::string volumeButtonSymbol(const PlayerSessionModel& model);
// Save menu: "Slot 2" or "Slot 2 — overwrite"; load menu: "Slot 2" or "Slot 2 — empty".
std::string saveSlotTitle(int slot, bool occupied);
std::string loadSlotTitle(int slot, bool occupied);
std::string muteItemTitle(bool muted);

// Information popover: the shown value ("—" for an empty one).
std::string infoValue(const std::string& value);

}  // namespace vantle::PlayerPresentation
