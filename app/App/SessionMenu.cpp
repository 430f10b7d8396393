/*
 * Shows the coordinator's state as menu items and sends the chosen ones back to it. A coordinator
 * signal leads to `rebuild`, which gathers a fresh `facts`, has SessionMenuModel turn them into a
 * list of items and makes one action or separator for each. A triggered action goes to `run`,
 * which calls the coordinator. The menu keeps no session state of its own, so what it shows is as
 * fresh as the last rebuild.
 */
#include "App/SessionMenu.hpp"

#include <QActionGroup>

#include "VantleController/SessionCoordinator.hpp"

namespace vantle::app {

SessionMenu::SessionMenu(SessionCoordinator* coordinator, QWidget* parent)
    : QMenu(QStringLiteral("&Session"), parent), coordinator_(coordinator) {
    setObjectName(QStringLiteral("sessionMenu"));
    setToolTipsVisible(true);
    // The loop works because these signals share one member pointer type; one with other
    // parameters needs its own `connect`. A value newly read in `facts` needs its signal here, or
    // the menu goes stale.
    if (coordinator_) {
        // Everything the items, the status line and the continuity picture are worked out from.
        for (auto signal : {&SessionCoordinator::stateChanged, &SessionCoordinator::quitAskedChanged,
                            &SessionCoordinator::hasArmedSessionChanged,
                            &SessionCoordinator::gamesChanged, &SessionCoordinator::adbStatesChanged,
                            &SessionCoordinator::devicesChanged, &SessionCoordinator::streamProfileChanged,
                            &SessionCoordinator::sessionGameChanged, &SessionCoordinator::pendingGameChanged,
                            &SessionCoordinator::runningGameObservationsChanged, &SessionCoordinator::selectionChanged,
                            &SessionCoordinator::lastLivePhaseChanged, &SessionCoordinator::identityPropsChanged,
                            &SessionCoordinator::continuitySnapshotsChanged}) {
            connect(coordinator_, signal, this, &SessionMenu::rebuild);
        }
    }
    rebuild();
}

// Without a coordinator, or once it is destroyed and the QPointer is null, this returns default
// facts, from which the model still builds a menu.
SessionMenuFacts SessionMenu::facts() const {
    SessionMenuFacts facts;
    if (!coordinator_) return facts;
    facts.state = coordinator_->state();
    facts.armed = coordinator_->hasArmedSession();
    for (const auto& id : coordinator_->selection()) {
        if (id) facts.selection.insert(*id);
    }
    // Only the selected games matter to the menu: the library is not copied for each rebuild.
    if (!facts.selection.empty()) {
        for (const auto& game : coordinator_->games()) {
            if (game.id && facts.selection.contains(*game.id)) facts.games.push_back(game);
        }
    }
    // The check holds a plain pointer to the coordinator, so these facts are meant to be used at
    // once and not stored beyond its life.
    facts.reachable = [coordinator = coordinator_.data()](const Game& game) { return coordinator->isReachable(game); };
    facts.picture = coordinator_->continuityPicture(std::nullopt);
    facts.statusLine = coordinator_->menuStatusLine();
    facts.profile = coordinator_->streamProfile();
    facts.pillText = coordinator_->sessionPillText();
    return facts;
}

// Starts from nothing each time. `clear` removes the old actions, but the group is a child of the
// menu and not one of its actions, so it is deleted separately; otherwise one more would pile up
// with each rebuild. On the first call the pointer is null and the delete does nothing.
void SessionMenu::rebuild() {
    clear();
    delete profiles_.data();
    auto* profiles = new QActionGroup(this);
    profiles_ = profiles;
    for (const auto& item : SessionMenuModel::items(facts())) {
        using Kind = SessionMenuItem::Kind;
        if (item.kind == Kind::separator) {
            addSeparator();
            continue;
        }
        auto* action = addAction(QString::fromStdString(item.title));
        action->setObjectName(QString::fromStdString(item.title));
        if (item.kind == Kind::text) {
            action->setEnabled(false);
            continue;
        }
        action->setEnabled(item.enabled);
        if (!item.shortcut.empty()) action->setShortcut(QKeySequence(QString::fromStdString(item.shortcut)));
        if (!item.tooltip.empty()) action->setToolTip(QString::fromStdString(item.tooltip));
        if (item.kind == Kind::choice) {
            action->setCheckable(true);
            action->setChecked(item.checked);
            // A QActionGroup is exclusive by default, so checking one profile unchecks the others.
            profiles->addAction(action);
        }
        // The item is captured by value, because the list it comes from is gone once the rebuild
        // ends.
        connect(action, &QAction::triggered, this, [this, item] { run(item); });
    }
}

void SessionMenu::run(const SessionMenuItem& item) {
    if (!coordinator_) return;
    using Action = SessionMenuItem::Action;
    switch (item.action) {
    case Action::play:
        // The chosen game is worked out again at the moment of choosing.
        if (const auto game = SessionMenuModel::chosenGame(facts())) coordinator_->play(*game);
        return;
    case Action::quitSession: coordinator_->quit(); return;
    case Action::returnToHandheld: coordinator_->returnToHandheld(); return;
    // Unlike Play, this uses the device and command stored when the menu was built; without a
    // device nothing is sent.
    case Action::continuity:
        // The answer is the coordinator's receipt, which the device dock shows.
        if (item.deviceID) coordinator_->requestContinuity(item.command, *item.deviceID);
        return;
    case Action::setProfile: coordinator_->setStreamProfile(item.profile); return;
    case Action::emergencyStop: coordinator_->requestEmergencyStop(); return;
    case Action::none: return;
    }
}

}  // namespace vantle::app
