/*
 * Works out what an inspector shows for a game: which game it is, its play buttons, its warnings
 * and its rows of facts. Nothing is stored here; each answer is derived afresh from the
 * LibraryState passed in and from the optional callbacks it carries. Small questions, such as
 * whether the game runs on a handheld or in the PC session, are answered once and shared, so that
 * buttons, styles and texts agree. The order of the tests matters, because the first state that
 * matches decides the result.
 */
#include "Library/InspectorModel.hpp"

#include "Library/LibraryTexts.hpp"
#include "Library/PlayAvailability.hpp"

#include <algorithm>

namespace vantle::app::InspectorModel {
namespace {

// A device with no entry in the map excludes nothing.
bool engineExcluded(const LibraryState& library, const Game& game) {
    auto it = library.excludedEngines.find(game.deviceID);
    return it != library.excludedEngines.end() && it->second.contains(game.system);
}

std::string nameOf(const LibraryState& library, const Device& device) {
    return library.deviceName ? library.deviceName(device) : device.displayName;
}

// When the deviceFor callback is set, its answer is final, even an empty one; the search through
// the device list is used only without it. Devices that have no id are skipped there.
std::optional<Device> deviceOf(const LibraryState& library, const Game& game) {
    if (library.deviceFor) return library.deviceFor(game);
    for (const auto& device : library.devices) {
        if (device.id && *device.id == game.deviceID) return device;
    }
    return std::nullopt;
}

}  // namespace

const char* const handoffRefusal =
    "Live handoff is unavailable on this RG405V: moving a running game onto the PC has not passed the device "
    "safety check.";

// With several games selected, the first one in the order of library.games wins, not the one
// selected first. A game without an id can't match the selection.
std::optional<Game> shownGame(const LibraryState& library, bool isHome) {
    for (const auto& game : library.games) {
        if (game.id && library.selection.contains(*game.id)) return game;
    }
    // Beside Home, with no game of the library selected (nothing, or a game the library no longer
    // holds): the hero's game, so the inspector never reads empty while Home shows a game.
    if (isHome) return heroGame(library);
    return std::nullopt;
}

// Games in libraryGames mean that the current view is what hides them, so this test comes before
// the loading state: a library that loads again while it already has games doesn't read as
// loading.
std::string emptyText(const LibraryState& library) {
    if (!library.libraryGames.empty()) return "No game matches this view.";
    return library.load == LibraryState::Load::loading ? "Loading library…" : "No games in the library yet.";
}

// A busy session is not enough: until its kind is streaming, the game doesn't count as playing
// here, and playControl goes on to the ordinary Play button.
bool isPlayingThis(const LibraryState& library, const Game& game) {
    if (!sessionBusy(library)) return false;
    if (library.state.kind != SessionState::Kind::streaming || !library.currentGame) return false;
    return sameID(game.id, library.currentGame->id);
}

std::optional<Device> liveHandheld(const LibraryState& library, const Game& game) {
    if (library.handheldNowPlaying && sameID(library.handheldNowPlaying->game.id, game.id)) {
        return library.handheldNowPlaying->device;
    }
    return std::nullopt;
}

// Answers only while nothing firmer is known: a game seen live on a handheld, or a busy PC session
// with this or another game, rules out the "checking" state. The result can also be empty because
// the game's device isn't found.
std::optional<Device> checkedHandheld(const LibraryState& library, const Game& game) {
    if (liveHandheld(library, game) || isPlayingThis(library, game) || sessionBusy(library)) return std::nullopt;
    if (!library.handheldsBeingChecked.contains(game.deviceID)) return std::nullopt;
    return deviceOf(library, game);
}

std::string checkingText(const LibraryState& library, const Device& device) {
    return "Checking " + nameOf(library, device) + "\u2026";
}

// Candidates from strongest to weakest: the game streaming now, the one running on a handheld, the
// continue game unless its system is excluded for its device, then the game played last.
std::optional<Game> heroGame(const LibraryState& library) {
    if (library.state.kind == SessionState::Kind::streaming && library.currentGame) return library.currentGame;
    if (library.handheldNowPlaying) return library.handheldNowPlaying->game;
    if (library.continueGame && !engineExcluded(library, *library.continueGame)) return library.continueGame;
    // Points into library.libraryGames to avoid copying each candidate; the winner is copied on
    // return. The strict comparison keeps the earlier game when two have the same time.
    const Game* best = nullptr;
    for (const auto& game : library.libraryGames) {
        if (!game.lastPlayedAt) continue;
        if (!best || *game.lastPlayedAt > *best->lastPlayedAt) best = &game;
    }
    if (best) return *best;
    return std::nullopt;
}

// Empty in two cases: there is no hero, or the hero has no id.
std::optional<int64_t> heroGameID(const LibraryState& library) {
    const auto hero = heroGame(library);
    return hero ? hero->id : std::nullopt;
}

// Only the hero's game can lose the strong style, and only when the caller passes false for
// prominentButton.
bool prominent(const LibraryState& library, const Game& game, bool prominentButton) {
    return prominentButton || !sameID(game.id, heroGameID(library));
}

// Builds the buttons for exactly one situation, tested in this order: live on a handheld, playing
// in the PC session, otherwise a single Play button. The first two return early, so the Play rules
// below never see those games.
PlayControl playControl(const LibraryState& library, const Game& game, bool prominentButton) {
    PlayControl control;
    const bool busy = sessionBusy(library);
    const bool strong = prominent(library, game, prominentButton);
    // A live handheld without an id can't be named as the pickup's source, so such a game falls
    // through to the tests below.
    if (const auto live = liveHandheld(library, game); live && live->id) {
        control.situation = PlaySituation::pickup;
        Button pickup;
        pickup.action = Button::Action::pickup;
        pickup.title = "Play on PC";
        pickup.enabled = !library.pickupStarting && !busy && !library.playOff;
        // The reason play is off takes the place of the usual help, so the disabled button
        // explains itself.
        pickup.help = library.playOff ? *library.playOff : "Move the running game to the PC without restarting it";
        pickup.fullWidth = true;
        pickup.prominentStyle = strong;
        pickup.deviceID = live->id;
        control.buttons.push_back(pickup);
        return control;
    }
    if (isPlayingThis(library, game)) {
        control.situation = PlaySituation::playingHere;
        Button back;
        back.action = Button::Action::returnToHandheld;
        back.title = "Return to Handheld";
        back.fullWidth = true;
        back.prominentStyle = strong;
        Button quit;
        quit.action = Button::Action::quit;
        quit.title = "Quit Session";
        quit.fullWidth = true;
        control.buttons = {back, quit};
        return control;
    }
    // The same rule as the Home hero's play button: no busy session, and the handheld answers.
    const auto availability = PlayAvailability::of(library, PlayAvailability::reachable(library, game));
    Button play;
    play.action = Button::Action::play;
    play.title = "Play on PC";
    play.enabled = availability.enabled();
    // The help names the one blocker that was reported. The picturesMissing case dereferences
    // playOff, so that blocker must be reported only while playOff holds a text.
    switch (availability.blocker) {
    case PlayAvailability::Blocker::picturesMissing: play.help = *library.playOff; break;
    case PlayAvailability::Blocker::sessionBusy: play.help = "A session is already running"; break;
    case PlayAvailability::Blocker::handheldOffline: play.help = "Reconnect the handheld to play"; break;
    case PlayAvailability::Blocker::none: play.help = "Play " + game.displayName + " on this PC"; break;
    }
    // A check still under way doesn't disable Play; it only changes the situation and the help.
    // When something blocks Play, the blocker's help stays, since it tells the user what to do
    // first.
    if (const auto checked = checkedHandheld(library, game); checked && availability.enabled()) {
        control.situation = PlaySituation::checking;
        play.help = checkingText(library, *checked) + " If " + game.displayName +
                    " is running there, Play moves it to this PC instead of starting it again.";
    }
    play.prominentStyle = strong;
    control.buttons.push_back(play);
    return control;
}

// Goes from the most specific text to the most general: a conflict line, then the location
// summary, then the fixed sentence at the end. The summary counts only if it is about this game's
// own device and says more than the unchecked placeholder.
std::string streamDropMessage(const LibraryState& library, const Game& game) {
    if (library.continuityPicture) {
        const auto picture = library.continuityPicture(game.deviceID);
        if (picture.conflictLine) return *picture.conflictLine;
        if (picture.location && picture.location->deviceID == game.deviceID &&
            picture.location->summary != DeviceOwnership::uncheckedSummary()) {
            return picture.location->summary;
        }
    }
    return "The stream dropped \u2014 the game may still be running on the handheld.";
}

namespace {

// Empty without the continuityPicture callback, or when the picture's subject is another device
// than the game's. Controls that are already disabled are left out, and so is Quit Session,
// because attentionItems adds its own Quit button after these.
std::vector<Button> continuityButtons(const LibraryState& library, const Game& game) {
    std::vector<Button> buttons;
    if (!library.continuityPicture) return buttons;
    const auto picture = library.continuityPicture(game.deviceID);
    if (!picture.subjectDeviceID || *picture.subjectDeviceID != game.deviceID) return buttons;
    for (const auto& control : picture.controls) {
        if (!control.isEnabled || control.command == ContinuityCommand::quitSession) continue;
        Button button;
        button.action = Button::Action::continuity;
        button.title = control.title;
        button.command = control.command;
        button.deviceID = game.deviceID;
        // Every command but Quit Session is refused by the coordinator on this handheld: the button
        // is shown for what it would do, but disabled, with the refusal as its help.
        button.enabled = false;
        button.help = handoffRefusal;
        buttons.push_back(button);
    }
    return buttons;
}

}  // namespace

// Returns at most three items, in a fixed order: one about the session, one about an offline
// handheld, one about the ROM or its recipe. The groups are tested independently, so a dropped
// stream and an offline handheld can appear together.
std::vector<AttentionItem> attentionItems(const LibraryState& library, const Game& game) {
    std::vector<AttentionItem> items;
    const bool stateIdle = !library.state.isActive();
    // An armed session whose state is no longer active has ended without being released. Both
    // branches share that condition and only awaitingHandheld tells them apart, so the waiting
    // case must be tested first; the broader branch below would match it too.
    if (library.hasArmedSession && library.currentGame && sameID(library.currentGame->id, game.id) && stateIdle &&
        library.state.awaitingHandheld) {
        // A quit waits for a silent handheld: nothing dropped, nothing to reattach; it says what it waits for.
        items.push_back(AttentionItem{AttentionItem::Kind::quitWaiting, "quitWaiting", "clock",
                                      library.state.message, {}, std::nullopt});
    } else if (library.hasArmedSession && library.currentGame && sameID(library.currentGame->id, game.id) && stateIdle) {
        AttentionItem item{AttentionItem::Kind::streamDropped, "streamDropped", "video.slash",
                           streamDropMessage(library, game), {}, std::nullopt};
        Button reattach;
        reattach.action = Button::Action::reattach;
        reattach.title = "Reattach";
        reattach.help = "Opens the stream again. This does not move the game.";
        item.buttons.push_back(reattach);
        // Added between Reattach and Quit, which keeps Quit last however many controls the picture
        // has.
        for (auto& button : continuityButtons(library, game)) item.buttons.push_back(std::move(button));
        Button quit;
        quit.action = Button::Action::quit;
        quit.title = "Quit";
        item.buttons.push_back(quit);
        items.push_back(std::move(item));
    }
    const auto device = deviceOf(library, game);
    // A game whose device isn't found gets no offline item, as there would be nothing to name or
    // reconnect.
    if (device && !PlayAvailability::reachable(library, game)) {
        // The key carries the device id, so id 7 gives "deviceOffline|7" and two handhelds have
        // different keys; a device without an id gives "deviceOffline|0".
        AttentionItem item{AttentionItem::Kind::deviceOffline, "deviceOffline|" + std::to_string(device->id.value_or(0)),
                           "wifi.exclamationmark", nameOf(library, *device) + " is offline \u2014 reconnect to play or sync.",
                           {}, device};
        Button reconnect;
        reconnect.action = Button::Action::reconnect;
        reconnect.title = "Reconnect";
        reconnect.device = device;
        item.buttons.push_back(reconnect);
        items.push_back(std::move(item));
    }
    // A game without an id never counts as needing attention, whatever the list holds.
    const bool needs = game.id && std::any_of(library.needsAttention.begin(), library.needsAttention.end(),
                                              [&](const Game& other) { return sameID(other.id, game.id); });
    if (needs) {
        // A missing ROM takes precedence over any recipe problem: a game with both shows only the
        // ROM item.
        if (game.missingSince) {
            AttentionItem item{AttentionItem::Kind::romMissing, "romMissing", "folder.badge.questionmark",
                               "The ROM wasn't found at the last scan \u2014 moved or deleted on the handheld?", {},
                               std::nullopt};
            if (device) {
                // Sync Now is offered only if ADB lists this device's serial with the status
                // "device". With another status, or no entry, the item still appears but has no
                // button.
                auto entry = std::find_if(library.adbStates.begin(), library.adbStates.end(),
                                          [&](const ADBDeviceState& s) { return s.serial == device->serial; });
                if (entry != library.adbStates.end() && entry->status == ADBDeviceStatus::device) {
                    Button sync;
                    sync.action = Button::Action::syncNow;
                    sync.title = "Sync Now";
                    sync.device = device;
                    item.buttons.push_back(sync);
                }
            }
            items.push_back(std::move(item));
        } else if (!game.launchRecipeID) {
            items.push_back({AttentionItem::Kind::noRecipe, "noRecipe", "cpu",
                             "Vantle will check this game\u2019s player on the handheld before launching.", {},
                             std::nullopt});
        } else {
            // Reached by elimination: the game is on the attention list, its ROM isn't marked
            // missing and it does have a recipe, so the recipe itself is what remains.
            items.push_back({AttentionItem::Kind::recipeUnavailable, "recipeUnavailable", "cpu",
                             "The mapped emulator or core wasn't on the handheld at the last check \u2014 Play "
                             "re-verifies on launch.",
                             {}, std::nullopt});
        }
    }
    return items;
}

// Rows come out in display order. Handheld and Save backups can be absent; the others are present
// for every game, with a fallback text where the value is unknown.
std::vector<Field> fields(const LibraryState& library, const Game& game, const BackupCount& backups, WallTime now,
                          const std::function<bool(const std::string&)>& fileExists) {
    std::vector<Field> rows;
    if (const auto device = deviceOf(library, game)) rows.push_back({"Handheld", nameOf(library, *device)});
    rows.push_back({"System", std::string(displayName(game.system))});
    rows.push_back({"Emulator", library.recipeName ? library.recipeName(game)
                                                   : std::string("Handheld player \u00b7 checked on launch")});
    rows.push_back({"Last played on PC", game.lastPlayedAt ? formatRelativeDate(*game.lastPlayedAt, now) : "Never"});
    rows.push_back({"PC play time", formatPlayTime(game.totalPlaySeconds)});
    // Needs both a path and a fileExists callback that confirms it; without the callback the row
    // reads Missing even if a path is set.
    const bool hasArt = game.artworkPath && fileExists && fileExists(*game.artworkPath);
    rows.push_back({"Artwork", hasArt ? "On device" : "Missing"});
    // A count of 0 is shown as "0", while a failed count gets a dash so that it can't be mistaken
    // for having no backups. In any other state the row is left out.
    if (backups.state == BackupCount::State::counted) rows.push_back({"Save backups", std::to_string(backups.count)});
    if (backups.state == BackupCount::State::failed) rows.push_back({"Save backups", "\u2014"});
    return rows;
}

}  // namespace vantle::app::InspectorModel
