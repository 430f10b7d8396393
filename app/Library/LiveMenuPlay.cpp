/*
 * Ties a menu action's enabled state to a predicate: one lambda sets it directly, then runs again
 * on each of five coordinator signals.
 */
#include "Library/LiveMenuPlay.hpp"

#include <QAction>

#include "VantleController/SessionCoordinator.hpp"

namespace vantle::app {

void followPlayAvailability(QAction* action, SessionCoordinator* coordinator, std::function<bool()> enabledNow) {
    if (!action) return;
    // An empty predicate disables the action instead of being called.
    const auto apply = [action, enabledNow = std::move(enabledNow)] { action->setEnabled(enabledNow && enabledNow()); };
    apply();
    // With no coordinator, the state just set is not updated again from here.
    if (!coordinator) return;
    // The action is the connections' context: they go with the menu.
    for (auto signal : {&SessionCoordinator::stateChanged, &SessionCoordinator::hasArmedSessionChanged,
                        &SessionCoordinator::adbStatesChanged, &SessionCoordinator::devicesChanged,
                        &SessionCoordinator::issuesChanged}) {
        QObject::connect(coordinator, signal, action, apply);
    }
}

}  // namespace vantle::app
