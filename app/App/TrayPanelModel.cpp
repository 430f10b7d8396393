/*
 * Decides what the tray panel shows and which single action it offers, as a pure function of the
 * facts. A game running on a handheld comes first, then one streaming to this PC, then the game to
 * continue; device, header, title and button follow that order. Nothing is kept between calls.
 */
#include "App/TrayPanelModel.hpp"

namespace vantle::app {

TrayPanelView TrayPanelView::make(const TrayPanelFacts& facts) {
    TrayPanelView view;
    if (facts.nowPlaying) {
        view.connectedDevice = facts.nowPlaying->second;
    } else {
        // Takes the first device, in list order, whose adb state is ready. States are matched by
        // serial and the first match decides; a device with no matching state counts as not ready.
        for (const auto& device : facts.devices) {
            bool ready = false;
            for (const auto& state : facts.adbStates) {
                if (state.serial == device.serial) {
                    ready = state.status == ADBDeviceStatus::device;
                    break;
                }
            }
            if (ready) {
                view.connectedDevice = device;
                break;
            }
        }
    }
    // The coordinator's current game counts as live only while streaming; in other states it is
    // ignored.
    const std::optional<Game> live =
        facts.state.kind == SessionState::Kind::streaming ? facts.currentGame : std::optional<Game>{};
    std::optional<Game> shown;
    if (facts.nowPlaying) shown = facts.nowPlaying->first;
    else if (live) shown = live;
    else shown = facts.continueGame;

    const bool active = facts.state.isActive();
    const auto nameOf = [&](const Device& device) {
        return facts.resolvedName ? facts.resolvedName(device) : device.displayName;
    };
    // The game's handheld has not said yet what it runs: the header says it is asking, neither that
    // the game runs there nor that it is only to be played here (as Home's hero does).
    std::optional<Device> checking;
    // Asked only when the continue game is what is shown and no session is active or armed, since
    // otherwise the header has something more definite to say.
    if (!facts.nowPlaying && !live && shown && !active && !facts.armed &&
        facts.handheldsBeingChecked.contains(shown->deviceID)) {
        for (const auto& device : facts.devices) {
            if (device.id == shown->deviceID) checking = device;
        }
    }
    if (facts.nowPlaying) {
        view.header = "Playing on " + nameOf(facts.nowPlaying->second);
    } else if (live) {
        view.header = "Playing on this PC";
    } else if (checking) {
        view.header = "Checking " + nameOf(*checking) + "\u2026";
    } else {
        view.header = "Play on this PC";
    }
    view.hasGame = shown.has_value();
    view.title = shown ? shown->displayName : "No recent game";

    // A pickup needs the handheld's id. Without one the choice falls through to the branches
    // below, though the header still names the handheld.
    if (facts.nowPlaying && facts.nowPlaying->second.id) {
        view.action = Action::playOnPC;
        view.actionTitle = "Play on PC";
        view.actionEnabled = !facts.pickupStarting && !facts.armed && !active;
        view.actionHelp = "Move the running game to the PC without restarting it";
        view.accessibleName = view.actionTitle;
        view.pickupDeviceID = facts.nowPlaying->second.id;
    } else if (live) {
        view.action = Action::returnToHandheld;
        view.actionTitle = "Return";
        view.actionEnabled = true;
        view.actionHelp = "Return the running game to the handheld";
        view.accessibleName = view.actionTitle;
    } else {
        view.action = Action::playHere;
        view.actionTitle = "Play Here";
        // The order matters: shown is tested before it is dereferenced, and a missing reachable
        // function disables the button instead of being called.
        view.actionEnabled = shown && !active && !facts.armed && facts.reachable && facts.reachable(*shown);
        view.accessibleName = shown ? "Play " + shown->displayName + " on this PC" : "Play on this PC";
        view.game = shown;
    }
    return view;
}

}  // namespace vantle::app
