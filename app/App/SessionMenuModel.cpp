/*
 * Works out the Session menu as plain data from one set of facts, without touching a widget or the
 * coordinator. `items` lays out the list from top to bottom, taking its first line from
 * `statusLine`, the game for Play from `chosenGame` and the quality names from `profileLabel`.
 * Each item carries the action and values needed to carry it out later.
 */
#include "App/SessionMenuModel.hpp"

namespace vantle::app {

using Item = SessionMenuItem;

// With several games selected, the order of `facts.games` decides, not that of the selection:
// games A, B, C with C and A selected give A.
std::optional<Game> SessionMenuModel::chosenGame(const SessionMenuFacts& facts) {
    for (const auto& game : facts.games) {
        if (game.id && facts.selection.count(*game.id)) return game;
    }
    return std::nullopt;
}

// The ready-made line wins over everything else. After it, a running session prefers the pill
// text, then the picture's summary, then a fixed text; the other states skip the pill.
std::string SessionMenuModel::statusLine(const SessionMenuFacts& facts) {
    if (facts.statusLine) return *facts.statusLine;
    std::optional<std::string> summary;
    if (facts.picture && facts.picture->location) summary = facts.picture->location->summary;
    using Kind = SessionState::Kind;
    switch (facts.state.kind) {
    case Kind::preflighting:
    case Kind::launching:
    case Kind::streaming:
    case Kind::exiting:
    case Kind::backingUp:
        if (facts.pillText) return *facts.pillText;
        return summary ? *summary : "Session active";
    case Kind::idle: return summary ? *summary : "No active session";
    case Kind::finished: return summary ? *summary : "Session finished";
    case Kind::failed:
        if (facts.state.awaitingHandheld) return facts.state.message;  // a quit waits: nothing failed
        // The summary for an unchecked device says nothing about the failure, so the state's
        // message is shown in its place.
        if (summary && *summary != DeviceOwnership::uncheckedSummary()) return *summary;
        return "Session failed: " + facts.state.message;
    }
    return "No active session";
}

std::string SessionMenuModel::profileLabel(StreamProfile profile) {
    return profile == StreamProfile::p1080 ? "1080p60" : "720p60";
}

std::vector<SessionMenuItem> SessionMenuModel::items(const SessionMenuFacts& facts) {
    std::vector<Item> out;
    const bool active = facts.state.isActive();
    const auto separator = [&out] { out.push_back(Item{.kind = Item::Kind::separator}); };

    out.push_back(Item{.kind = Item::Kind::text, .title = statusLine(facts)});
    separator();

    const auto chosen = chosenGame(facts);
    Item play{.kind = Item::Kind::button, .title = "Play", .shortcut = "Ctrl+Return", .action = Item::Action::play};
    // `reachable` is tested before it is called, since calling an empty std::function throws.
    play.enabled = chosen && facts.reachable && facts.reachable(*chosen) && !active && !facts.armed;
    if (chosen) play.gameID = chosen->id;
    out.push_back(play);
    out.push_back(Item{.kind = Item::Kind::button, .title = "Quit Session", .enabled = facts.armed,
                       .shortcut = "Ctrl+.", .action = Item::Action::quitSession});
    out.push_back(Item{.kind = Item::Kind::button, .title = "Return to Handheld", .enabled = facts.armed,
                       .action = Item::Action::returnToHandheld});

    if (facts.picture) {
        std::vector<ContinuityControl> controls;
        for (const auto& control : facts.picture->controls) {
            // Quit Session already stands above as a fixed item, so the picture's own is left out.
            if (control.command != ContinuityCommand::quitSession) controls.push_back(control);
        }
        // The separator is added only when something follows it; a picture holding just the quit
        // control adds nothing, and two separators never meet here.
        if (!controls.empty() || facts.picture->conflictLine) {
            separator();
            if (facts.picture->conflictLine) {
                out.push_back(Item{.kind = Item::Kind::text, .title = *facts.picture->conflictLine});
            }
            const auto subject = facts.picture->subjectDeviceID;
            for (const auto& control : controls) {
                Item item{.kind = Item::Kind::button, .title = control.title, .action = Item::Action::continuity};
                item.enabled = control.isEnabled && subject.has_value();
                // A disabled control explains itself where a reason is given. One disabled only
                // for want of a subject device, with no reason, still shows its help text.
                item.tooltip = !item.enabled && control.unavailableReason ? *control.unavailableReason : control.help;
                item.command = control.command;
                item.deviceID = subject;
                out.push_back(item);
            }
        }
    }

    separator();
    out.push_back(Item{.kind = Item::Kind::text, .title = "Stream Quality"});
    for (const auto profile : allStreamProfiles) {
        // The quality can't be changed while the state is active, though the current one stays
        // checked.
        Item choice{.kind = Item::Kind::choice, .title = profileLabel(profile), .enabled = !active,
                    .action = Item::Action::setProfile};
        choice.profile = profile;
        choice.checked = profile == facts.profile;
        out.push_back(choice);
    }
    separator();
    out.push_back(Item{.kind = Item::Kind::button, .title = "Emergency Stop…", .enabled = facts.armed,
                       .action = Item::Action::emergencyStop});
    return out;
}

}  // namespace vantle::app
