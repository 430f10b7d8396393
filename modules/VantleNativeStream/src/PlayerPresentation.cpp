/*
 * Turns the state of a play session into the words, symbol names and small layout choices shown in
 * the window title, pause sheet, strip and end panel. The functions take plain values or a model
 * they only read, and they keep nothing between calls. A result is a snapshot, so it has to be
 * asked for again after the model changes.
 */
#include "VantleNativeStream/PlayerPresentation.hpp"

namespace vantle::PlayerPresentation {

std::string windowTitle(const std::string& gameTitle, Phase phase, const std::string& deviceName) {
    std::string suffix;
    switch (phase) {
    case Phase::paused:
        suffix = "Paused";
        break;
    case Phase::handed:
        suffix = "On " + deviceName;
        break;
    case Phase::ended:
        suffix = "Ended";
        break;
    case Phase::playing:
    case Phase::ending:
        break;
    }
    return suffix.empty() ? gameTitle : gameTitle + " — " + suffix;
}

std::string sheetSubtitle(const std::string& system, const std::string& engine, const std::string& core) {
    // "System", "Engine" and "Core" give "System — Engine · Core". An empty core or system takes
    // its separator with it.
    const std::string enginePart = core.empty() ? engine : engine + " · " + core;
    if (system.empty()) return enginePart;
    if (enginePart.empty()) return system;
    return system + " — " + enginePart;
}

std::vector<SheetRowContent> sheetRows(const PlayerSessionModel& model) {
    // Changes only the subtitle of the reset row. Whether that row can be used comes from
    // rowEnabled, which also needs the session actions.
    const bool live = model.supportsLiveCommands();
    return {
        {SheetAction::resume, "Resume", "Back to the game", "play.fill", true, model.rowEnabled(SheetAction::resume)},
        {SheetAction::leaveOnHandheld, "Leave on Handheld", "Continue the game on " + model.deviceName(),
         "iphone.and.arrow.forward", true, model.rowEnabled(SheetAction::leaveOnHandheld)},
        {SheetAction::saveAndQuit, "Quit Game", "Close normally and back up available save files",
         "square.and.arrow.down", true, model.rowEnabled(SheetAction::saveAndQuit)},
        {SheetAction::reset, "Reset game…",
         live ? "Restart from the beginning — progress isn't saved" : "Restart isn't available on this core",
         "arrow.counterclockwise", false, model.rowEnabled(SheetAction::reset)},
    };
}

std::string endPanelTitle(const PlayerSessionModel& model) {
    return model.phase() == Phase::handed ? "Playing on " + model.deviceName() : "Session ended";
}

std::string endPanelBody(const PlayerSessionModel& model) {
    return model.phase() == Phase::handed ? "Continue " + model.gameTitle() + " on your handheld." : model.endedCopy();
}

// Either side alone is enough: 500x300 is compact because of its height.
bool isCompactOverlay(double width, double height) { return width < 420 || height < 340; }

bool showsStrip(const PlayerSessionModel& model, bool popoverOpen) {
    // The strip is hidden only during play, with the controls timed out and no popover open.
    return model.controlsVisible() || model.phase() != Phase::playing || popoverOpen;
}

double estimatedChrome(bool compact, bool stripShown, bool toastShown) {
    if (!stripShown && !toastShown) return 0;
    // Margin, strip, toast and the gap between them add up: with both shown, 14 + 52 + 36 + 8 =
    // 110, or 6 + 42 + 32 + 6 = 86 when compact.
    double total = compact ? 6 : 14;
    if (stripShown) total += compact ? 42 : 52;
    if (toastShown) total += compact ? 32 : 36;
    if (stripShown && toastShown) total += compact ? 6 : 8;
    return total;
}

std::string pauseButtonTitle(Phase phase) { return phase == Phase::paused ? "Resume" : "Pause"; }
std::string pauseButtonSymbol(Phase phase) { return phase == Phase::paused ? "play.fill" : "pause.fill"; }

std::string volumeSymbol(bool muted, double volume) {
    // Only an exact zero counts as silent; 0.5 still shows one wave.
    if (muted || volume == 0) return "speaker.slash.fill";
    if (volume < 50) return "speaker.wave.1.fill";
    return "speaker.wave.2.fill";
}

std::string volumeButtonTitle(const PlayerSessionModel& model) {
    return model.soundAvailable() ? "Volume" : "Volume — no sound on this PC";
}

std::string volumeButtonSymbol(const PlayerSessionModel& model) {
    // Without sound the slashed speaker shows whatever the volume and mute state are.
    return model.soundAvailable() ? volumeSymbol(model.muted(), model.volume()) : "speaker.slash.fill";
}

std::string saveSlotTitle(int slot, bool occupied) {
    // Slots count from zero in the code and from one on screen, so slot 0 reads "Slot 1".
    return "Slot " + std::to_string(slot + 1) + (occupied ? " — overwrite" : "");
}

std::string loadSlotTitle(int slot, bool occupied) {
    // The mark is the reverse of the save title's: saving points out a full slot, loading an empty
    // one.
    return "Slot " + std::to_string(slot + 1) + (occupied ? "" : " — empty");
}

std::string muteItemTitle(bool muted) { return muted ? "Unmute" : "Mute"; }

std::string infoValue(const std::string& value) { return value.empty() ? "—" : value; }

}  // namespace vantle::PlayerPresentation
