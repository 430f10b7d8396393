#include "App/SessionMenu.hpp"

#include <QActionGroup>

#include "VantleController/SessionCoordinator.hpp"

namespace vantle::app {

SessionMenu::SessionMenu(SessionCoordinator* coordinator, std::function<std::set<int64_t>()> selection,
                         QWidget* parent)
    : QMenu(QStringLiteral("Session"), parent), coordinator_(coordinator), selection_(std::move(selection)) {
    setObjectName(QStringLiteral("sessionMenu"));
    setToolTipsVisible(true);
    if (coordinator_) {
        for (auto signal : {&SessionCoordinator::stateChanged, &SessionCoordinator::hasArmedSessionChanged,
                            &SessionCoordinator::gamesChanged, &SessionCoordinator::adbStatesChanged,
                            &SessionCoordinator::devicesChanged, &SessionCoordinator::streamProfileChanged,
                            &SessionCoordinator::sessionGameChanged, &SessionCoordinator::pendingGameChanged,
                            &SessionCoordinator::runningGameObservationsChanged}) {
            connect(coordinator_, signal, this, &SessionMenu::rebuild);
        }
    }
    rebuild();
}

SessionMenuFacts SessionMenu::facts() const {
    SessionMenuFacts facts;
    if (!coordinator_) return facts;
    facts.state = coordinator_->state();
    facts.armed = coordinator_->hasArmedSession();
    facts.games = coordinator_->games();
    if (selection_) facts.selection = selection_();
    facts.reachable = [coordinator = coordinator_.data()](const Game& game) { return coordinator->isReachable(game); };
    facts.profile = coordinator_->streamProfile();
    facts.pillText = coordinator_->sessionPillText();
    return facts;
}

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
            profiles->addAction(action);
        }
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
    case Action::continuity:
        // The coordinator answers continuity requests through the device dock's receipt, which the
        // device pages show; it has no request operation yet, so the item stays without effect.
        return;
    case Action::setProfile: coordinator_->setStreamProfile(item.profile); return;
    case Action::emergencyStop: coordinator_->requestEmergencyStop(); return;
    case Action::none: return;
    }
}

}  // namespace vantle::app
