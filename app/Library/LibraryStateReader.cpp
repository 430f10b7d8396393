/*
 * Copies the coordinator's state into a LibraryState and tells an owner when that copy has gone
 * out of date. The connected signals all run schedule(), which counts the change and queues at
 * most one emission of `changed`. read() is static and leaves the counters alone, so an owner that
 * has read the state says so itself through markRead(). If no change was counted after that, the
 * queued emission is dropped.
 */
#include "Library/LibraryStateReader.hpp"

#include "Library/PlayAvailability.hpp"
#include "VantleController/SessionCoordinator.hpp"
#include "Devices/ConnectSheetModel.hpp"

#include <QPointer>
#include <QTimer>

namespace vantle::app {

LibraryStateReader::LibraryStateReader(SessionCoordinator* coordinator, QObject* parent) : QObject(parent) {
    using C = SessionCoordinator;
    // The braced list compiles only while its signals share one pointer type, so a signal with
    // other parameters needs a connect of its own.
    for (auto signal : {&C::stateChanged, &C::sessionGameChanged, &C::pendingGameChanged, &C::hasArmedSessionChanged,
                        &C::pickupStartingChanged, &C::gamesChanged, &C::devicesChanged, &C::adbStatesChanged,
                        &C::runningGameObservationsChanged, &C::recipesChanged, &C::identityPropsChanged,
                        &C::bootIDsChanged, &C::catalogLoadStateChanged, &C::libraryGamesChanged,
                        &C::excludedEnginesChanged, &C::continueGameChanged, &C::needsAttentionChanged,
                        &C::recipeNamesChanged, &C::continuitySnapshotsChanged, &C::newlySyncedGameIDsChanged,
                        &C::selectionChanged, &C::hardwareSerialsChanged, &C::unansweredSerialsChanged,
                        &C::forgottenSerialsChanged, &C::issuesChanged, &C::probedHandheldsChanged}) {
        connect(coordinator, signal, this, &LibraryStateReader::schedule);
    }
}

void LibraryStateReader::schedule() {
    // Counted even when an emission is already queued. Say change 1 queues it, markRead() sets
    // readAt_ to 1 and change 2 follows: the timer finds 1 against 2 and still emits.
    ++changes_;
    if (scheduled_) return;
    scheduled_ = true;
    // With `this` as its context, the queued call is dropped if the reader is destroyed first.
    QTimer::singleShot(0, this, [this] {
        // Cleared before the emit, so a change made by a slot of `changed` queues another turn
        // instead of being lost.
        scheduled_ = false;
        if (readAt_ == changes_) return;  // read since the last change told
        emit changed();
    });
}

std::set<int64_t> LibraryStateReader::selectedIDs(const SessionCoordinator& coordinator) {
    std::set<int64_t> ids;
    for (const auto& id : coordinator.selection()) {
        if (id) ids.insert(*id);
    }
    return ids;
}

// The selection comes from the caller and is not looked up here; selectedIDs() gives the
// coordinator's own in the form needed.
LibraryState LibraryStateReader::read(const SessionCoordinator& coordinator, const std::set<int64_t>& selection) {
    LibraryState s;
    s.state = coordinator.state();
    s.hasArmedSession = coordinator.hasArmedSession();
    s.pickupStarting = coordinator.pickupStarting();
    s.currentGame = coordinator.currentGame();
    s.continueGame = coordinator.continueGame();
    switch (coordinator.catalogLoadState()) {
    case SessionCoordinator::CatalogLoadState::loading: s.load = LibraryState::Load::loading; break;
    case SessionCoordinator::CatalogLoadState::ready: s.load = LibraryState::Load::ready; break;
    case SessionCoordinator::CatalogLoadState::failed: s.load = LibraryState::Load::failed; break;
    }
    if (const auto running = coordinator.handheldNowPlaying()) {
        s.handheldNowPlaying = LibraryState::RunningGame{running->game, running->device};
    }
    s.handheldsBeingChecked = coordinator.handheldsBeingChecked();
    s.adbStates = coordinator.adbStates();
    s.devices = coordinator.devices();
    s.attached = AttachedHandheld::list(AttachedHandheld::factsOf(coordinator));
    s.games = coordinator.sharedGames();
    s.libraryGames = coordinator.sharedLibraryGames();
    s.needsAttention = coordinator.needsAttention();
    s.excludedEngines = coordinator.excludedEngines();
    s.newlySyncedGameIDs = coordinator.newlySyncedGameIDs();
    s.selection = selection;
    s.playOff = PlayAvailability::offReason(coordinator);
    s.adbCanPair = ConnectSheetModel::adbCanPairIn(coordinator.issues());
    // The answers below ask the coordinator when they are used; it outlives every page.
    const SessionCoordinator* c = &coordinator;
    // Unlike the values copied above, these functions answer from the coordinator as it stands
    // when called. A LibraryState kept across a change can therefore pair old values with new
    // answers.
    s.deviceName = [c](const Device& device) { return device.resolvedName(c->identifyDevice(device)); };
    s.recipeName = [c](const Game& game) { return c->recipeName(game); };
    s.isReachable = [c](const Game& game) { return c->isReachable(game); };
    s.deviceFor = [c](const Game& game) { return c->device(game); };
    s.continuityPicture = [c](std::optional<int64_t> id) { return c->continuityPicture(id); };
    return s;
}

}  // namespace vantle::app
