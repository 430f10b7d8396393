// The coordinator's library half: the refresh that publishes the library database, the library
// sync and Sync Now, engine exclusions, the per-game lookups, and browsing and manual import.
//
// Everything that waits on adb or on the database runs on the coordinator's workers; the main
// thread only compares and assigns what the workers hand back, so it never waits for a database
// write of a sync in progress.

#include <algorithm>

#include "ControllerLog.hpp"

#include "VantleController/SessionCoordinator.hpp"
#include "VantleController/ShortError.hpp"
#include "VantleLibrary/LibraryError.hpp"
#include "VantleLibrary/LibraryLookups.hpp"
#include "VantleLibrary/SyncNowText.hpp"
#include "VantleSupport/Cancellation.hpp"
#include "VantleSupport/IgnoredFailure.hpp"

namespace vantle {

struct SessionCoordinator::RefreshRead {
    LibrarySnapshot snapshot;
    std::vector<ContinuitySnapshot> continuity;
    LibraryIndex index;            // of the snapshot's games and exclusions
    CountsByDevice catalogCounts;  // of the snapshot's games
    // The lists the read replaced, freed with it off the main thread.
    std::vector<std::shared_ptr<const std::vector<Game>>> replaced;
};

namespace {

std::string libraryFailureText(std::exception_ptr failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& error) {
        return shortError(error);
    } catch (...) {
        return "The handheld could not be read";
    }
}

}  // namespace

// MARK: Published fields

void SessionCoordinator::setSyncNotice(const std::optional<SyncNotice>& value) {
    assign(syncNotice_, value, &SessionCoordinator::syncNoticeChanged);
}

// MARK: Refresh and publication

void SessionCoordinator::refresh() {
    const std::uint64_t token = refreshGate_.claim();
    const std::uint64_t revision = exclusions_.revision();
    refreshStop_.request_stop();
    refreshStop_ = std::stop_source();

    std::shared_ptr<VantleDatabase> database;
    try {
        database = ensureStore();
    } catch (const std::exception&) {
        // The database issue is ensureStore's to raise; the catalogue shows as failed only while
        // nothing was ever shown.
        if (catalogLoadState_ == CatalogLoadState::loading)
            assign(catalogLoadState_, CatalogLoadState::failed, &SessionCoordinator::catalogLoadStateChanged);
        refreshFinished();
        return;
    }

    refreshRunning_ = true;
    const std::stop_token cancelled = refreshStop_.get_token();
    runInBackground([this, database, token, revision, cancelled](std::stop_token stop) {
        auto read = std::make_shared<RefreshRead>();
        std::exception_ptr failure;
        try {
            throwIfCancelled(cancelled);
            read->snapshot = database->librarySnapshot(VantleDatabase::defaultFileExists, cancelled);
            read->continuity = database->continuitySnapshots();
            throwIfCancelled(cancelled);
            read->index = LibraryIndex::make(read->snapshot.games, read->snapshot.excludedEngines);
            read->catalogCounts = LibraryIndex::countsByDevice(read->snapshot.games);
        } catch (const CancellationError&) {
            return;  // a newer refresh publishes
        } catch (...) {
            failure = std::current_exception();
        }
        if (stop.stop_requested()) return;
        post([this, read, failure, token, revision]() mutable {
            if (!refreshGate_.isCurrent(token)) return;
            if (failure) {
                if (catalogLoadState_ == CatalogLoadState::loading)
                    assign(catalogLoadState_, CatalogLoadState::failed, &SessionCoordinator::catalogLoadStateChanged);
                setErrorMessage(libraryFailureText(failure));
            } else {
                apply(*read, revision);
                // What was replaced is freed off the main thread: a large library is many small
                // allocations.
                runInBackground([replaced = std::move(read)](std::stop_token) mutable { replaced.reset(); });
            }
            refreshFinished();
        });
    });

    if (adb_) {
        runInBackground([this, adb = adb_](std::stop_token stop) {
            std::vector<ADBDeviceState> states;
            try {
                states = adb->devices(stop);
            } catch (const std::exception& error) {
                // No list is no change: the states stay as the last listing left them.
                logDropped(logtag::coordinator, "list adb's handhelds for the library's refresh", error);
                return;
            }
            if (stop.stop_requested()) return;
            post([this, states] { setADBStates(states); });
        });
    }
}

void SessionCoordinator::apply(RefreshRead& read, std::uint64_t revision) {
    // Fields are swapped in where they changed, so `read` leaves with the values they replaced.
    auto& snapshot = read.snapshot;
    assignTaking(gamesMissingArtwork_, snapshot.missingArtwork, &SessionCoordinator::gamesMissingArtworkChanged);
    setDevices(snapshot.devices);
    const bool gamesChanged = *games_ != snapshot.games;
    if (gamesChanged) {
        read.replaced.push_back(std::exchange(games_, std::make_shared<const std::vector<Game>>(std::move(snapshot.games))));
        emit this->gamesChanged();
    }
    // Exclusions changed here since the read began are newer than what was read.
    exclusions_.replaceFromStore(snapshot.excludedEngines, revision);
    const bool exclusionsChanged = excludedEngines_ != exclusions_.current();
    assign(excludedEngines_, exclusions_.current(), &SessionCoordinator::excludedEnginesChanged);
    if (gamesChanged || exclusionsChanged) {
        if (excludedEngines_ == snapshot.excludedEngines) {
            read.replaced.push_back(publishIndex(read.index, games_));
        } else {
            publishLibraryGames();
        }
    }
    if (gamesChanged)
        assignTaking(catalogCountsByDevice_, read.catalogCounts, &SessionCoordinator::catalogCountsByDeviceChanged);
    assignTaking(continuitySnapshots_, read.continuity, &SessionCoordinator::continuitySnapshotsChanged);
    const auto current = currentGame();
    assign(continueGame_, current ? current : snapshot.continueGame, &SessionCoordinator::continueGameChanged);
    assignTaking(needsAttention_, snapshot.needsAttention, &SessionCoordinator::needsAttentionChanged);
    std::map<int64_t, std::string> names;
    for (const auto& recipe : snapshot.recipes) {
        if (recipe.id) names[*recipe.id] = recipe.name;
    }
    setRecipes(snapshot.recipes);
    assign(recipeNames_, names, &SessionCoordinator::recipeNamesChanged);
    // The database answered: its issue, if one is shown, goes.
    const auto shown = issues();
    if (std::any_of(shown.begin(), shown.end(),
                    [](const SetupIssue& issue) { return issue.family() == SetupIssue::Family::database; }))
        clearIssue(SetupIssue::Family::database);
    const bool firstRead = catalogLoadState_ == CatalogLoadState::loading;
    assign(catalogLoadState_, CatalogLoadState::ready, &SessionCoordinator::catalogLoadStateChanged);
    // The handhelds already live waited for the library to be looked at: they are looked at now
    // (once discovery has found adb; a library read alone does not go looking for it).
    if (firstRead && adb_) probeRunningGames();
}

std::shared_ptr<const std::vector<Game>> SessionCoordinator::publishIndex(
    LibraryIndex& index, const std::shared_ptr<const std::vector<Game>>& madeFrom) {
    std::shared_ptr<const std::vector<Game>> replaced;
    // An index that left no game out is the list it was made of: that list is shared.
    const bool shared = index.includesAll || madeFrom->size() == index.games.size();
    if (shared ? libraryGames_ != madeFrom && *libraryGames_ != *madeFrom : *libraryGames_ != index.games) {
        auto fresh = shared ? madeFrom : std::make_shared<const std::vector<Game>>(std::move(index.games));
        replaced = std::exchange(libraryGames_, std::move(fresh));
        emit libraryGamesChanged();
    }
    assignTaking(librarySystemCounts_, index.systems, &SessionCoordinator::librarySystemCountsChanged);
    assignTaking(libraryCountsByDevice_, index.byDevice, &SessionCoordinator::libraryCountsByDeviceChanged);
    return replaced;
}

void SessionCoordinator::publishLibraryGames() {
    auto index = LibraryIndex::make(*games_, excludedEngines_);
    publishIndex(index, games_);
}

void SessionCoordinator::refreshFinished() {
    refreshRunning_ = false;
    auto waiters = std::move(refreshWaiters_);
    refreshWaiters_.clear();
    for (auto& waiter : waiters) waiter();
    if (refreshPending_) {
        refreshPending_ = false;
        refresh();
    }
}

void SessionCoordinator::whenRefreshed(std::function<void()> done) {
    if (!refreshRunning_ && !refreshPending_) return done();
    refreshWaiters_.push_back(std::move(done));
}

void SessionCoordinator::refreshSoon() {
    if (refreshRunning_) {
        refreshPending_ = true;
    } else {
        refresh();
    }
}

void SessionCoordinator::libraryChangedOn(int64_t deviceID) {
    refreshSoon();
    emit artworkRequested(deviceID);
}

// MARK: Handheld work

void SessionCoordinator::withHandheld(const Device& device, bool needsStore,
                                      std::function<void(HandheldLibrary&, std::stop_token)> work,
                                      std::function<void(const std::string&)> failed) {
    std::shared_ptr<ADBClientProtocol> client;
    std::shared_ptr<VantleDatabase> database;
    try {
        client = ensureADB()->client(device.serial);
    } catch (const std::exception& error) {
        return failed(shortError(error));
    }
    try {
        database = ensureStore();
    } catch (const std::exception& error) {
        if (needsStore) return failed(shortError(error));
        // Browsing reads no library: a private store stands in for the one that cannot open.
        database = VantleDatabase::inMemory();
    }
    const Clock& clock = services_.clock ? *services_.clock : SystemClock::shared();
    const std::filesystem::path temporary =
        services_.temporaryFolder.empty() ? std::filesystem::temp_directory_path() : services_.temporaryFolder;
    runInBackground([this, client, database, &clock, temporary, work](std::stop_token stop) {
        HandheldLibrary library(*client, *database, clock, temporary);
        library.failureText = [](const std::exception& error) { return shortError(error); };
        // Each scan and import of a sync is published at once; the artwork is asked for by
        // whoever ran the work, once it is done.
        library.libraryChanged = [this] { post([this] { refreshSoon(); }); };
        work(library, stop);
    });
}

void SessionCoordinator::listVolumes(const Device& device, FilesDone done) {
    withHandheld(
        device, false,
        [this, done](HandheldLibrary& library, std::stop_token stop) {
            auto volumes = library.listVolumes(stop);
            if (stop.stop_requested()) return;
            post([volumes, done] { if (done) done(volumes, std::nullopt); });
        },
        [done](const std::string& failure) { if (done) done({}, failure); });
}

void SessionCoordinator::listRemoteDirectory(const std::string& path, const Device& device, FilesDone done) {
    withHandheld(
        device, false,
        [this, path, done](HandheldLibrary& library, std::stop_token stop) {
            std::vector<RemoteFile> entries;
            std::exception_ptr failure;
            try {
                entries = library.listDirectory(path, stop);
            } catch (...) {
                failure = std::current_exception();
            }
            if (stop.stop_requested()) return;
            post([entries, failure, done] {
                if (!done) return;
                failure ? done({}, libraryFailureText(failure)) : done(entries, std::nullopt);
            });
        },
        [done](const std::string& failure) { if (done) done({}, failure); });
}

namespace {

// The common end of a scan or an import: the count, or the failure's text.
template <class Work>
void countOrFailure(Work&& work, std::optional<int>& count, std::exception_ptr& failure) {
    try {
        count = work();
    } catch (...) {
        failure = std::current_exception();
    }
}

}  // namespace

void SessionCoordinator::scan(const std::string& romRoot, const Device& device, CountDone done) {
    setErrorMessage(std::nullopt);
    if (!device.id) {
        if (done) done(std::nullopt, shortError(LibraryError::noDeviceSelected()));
        return;
    }
    withHandheld(
        device, true,
        [this, romRoot, device, done](HandheldLibrary& library, std::stop_token stop) {
            std::optional<int> count;
            std::exception_ptr failure;
            countOrFailure([&] { return library.scanRomRoot(device, romRoot, stop).entries; }, count, failure);
            if (stop.stop_requested()) return;
            post([this, count, failure, done, id = *device.id] {
                if (count) emit artworkRequested(id);
                if (done) done(count, failure ? std::optional(libraryFailureText(failure)) : std::nullopt);
            });
        },
        [done](const std::string& failure) { if (done) done(std::nullopt, failure); });
}

void SessionCoordinator::importRemotePlaylist(const std::string& path, const Device& device, CountDone done) {
    setErrorMessage(std::nullopt);
    withHandheld(
        device, true,
        [this, path, device, done](HandheldLibrary& library, std::stop_token stop) {
            std::optional<int> count;
            std::exception_ptr failure;
            countOrFailure([&] { return library.importRemotePlaylist(device, path, stop).entries; }, count, failure);
            if (stop.stop_requested()) return;
            post([this, count, failure, done, id = device.id] {
                if (count && id) emit artworkRequested(*id);
                if (done) done(count, failure ? std::optional(libraryFailureText(failure)) : std::nullopt);
            });
        },
        [done](const std::string& failure) { if (done) done(std::nullopt, failure); });
}

void SessionCoordinator::importPlaylist(std::string data, const std::string& filename, const Device& device,
                                        CountDone done) {
    setErrorMessage(std::nullopt);
    if (!device.id) {
        if (done) done(std::nullopt, shortError(LibraryError::noDeviceSelected()));
        return;
    }
    std::shared_ptr<VantleDatabase> database;
    try {
        database = ensureStore();
    } catch (const std::exception& error) {
        if (done) done(std::nullopt, shortError(error));
        return;
    }
    // Bytes from a file on this PC: no adb is needed, only the store.
    const Clock& clock = services_.clock ? *services_.clock : SystemClock::shared();
    runInBackground([this, database, &clock, data = std::move(data), filename, device, done](std::stop_token stop) {
        std::optional<int> count;
        std::exception_ptr failure;
        bool wrote = false;
        countOrFailure(
            [&] {
                HandheldLibrary library(*database, clock);
                const auto outcome = library.importPlaylist(device, data, filename);
                wrote = true;
                return outcome.entries;
            },
            count, failure);
        if (stop.stop_requested()) return;
        post([this, count, failure, done, wrote, id = *device.id] {
            if (wrote) libraryChangedOn(id);
            if (done) done(count, failure ? std::optional(libraryFailureText(failure)) : std::nullopt);
        });
    });
}

// MARK: Library sync and Sync Now

void SessionCoordinator::runLibrarySync(const Device& device,
                                        std::function<void(const std::optional<LibrarySyncReport>&)> done) {
    runSync(device, [done](const std::optional<HandheldLibrary::SyncResult>& result) {
        if (!done) return;
        if (result) done(result->report);
        else done(std::nullopt);
    });
}

void SessionCoordinator::runSync(const Device& device, SyncDone done) {
    if (!device.id) {
        if (done) done(HandheldLibrary::SyncResult{});
        return;
    }
    const int64_t id = *device.id;
    if (auto running = librarySyncs_.find(id); running != librarySyncs_.end()) {
        running->second.push_back(std::move(done));
        return;
    }
    librarySyncs_[id].push_back(std::move(done));
    auto finish = [this, id](const HandheldLibrary::SyncResult& result) {
        auto waiters = std::move(librarySyncs_[id]);
        librarySyncs_.erase(id);
        for (auto& waiter : waiters) {
            if (waiter) waiter(result);
        }
    };
    // Forgetting the handheld stops the sync; what waited for it hears so from the forget itself.
    const std::stop_token forgotten = deviceWorkStop(id);
    withHandheld(
        device, true,
        [this, device, finish, forgotten](HandheldLibrary& library, std::stop_token stop) {
            HandheldLibrary::SyncResult result;
            try {
                EitherStop either(stop, forgotten);
                result = library.sync(device, either.token());
            } catch (const CancellationError&) {
                return;
            } catch (const std::exception& error) {
                result.report.recordFailure(LibrarySyncReport::Step::volumes(), shortError(error));
            }
            if (stop.stop_requested() || forgotten.stop_requested()) return;
            post([result, finish, forgotten] {
                if (!forgotten.stop_requested()) finish(result);
            });
        },
        [finish](const std::string& failure) {
            HandheldLibrary::SyncResult result;
            result.report.recordFailure(LibrarySyncReport::Step::volumes(), failure);
            finish(result);
        });
}

void SessionCoordinator::syncNow(const Device& device) {
    if (!device.id || syncTasks_.contains(*device.id)) return;
    const int64_t id = *device.id;
    syncTasks_.insert(id);
    const std::string name = device.resolvedName(identifyDevice(device));
    setSyncNotice(std::nullopt);
    assign(syncProgress_, std::optional(SyncProgress{id, SyncProgress::Phase::scan, std::nullopt,
                                                     SyncNowText::pullingLibrary(name)}),
           &SessionCoordinator::syncProgressChanged);
    runSync(device, [this, device, name](const std::optional<HandheldLibrary::SyncResult>& result) {
        if (!result) return;  // forgotten meanwhile: the forget ended the Sync Now
        refresh();
        whenRefreshed([this, device, name, result] { finishSyncNow(device, name, *result); });
    });
}

void SessionCoordinator::finishSyncNow(const Device& device, const std::string& name,
                                       const HandheldLibrary::SyncResult& result) {
    const int64_t id = *device.id;
    if (!syncTasks_.contains(id)) return;  // forgotten meanwhile: a cancelled Sync Now publishes nothing
    if (!result.newGameIDs.empty()) {
        auto added = newlySyncedGameIDs_;
        added.insert(result.newGameIDs.begin(), result.newGameIDs.end());
        assign(newlySyncedGameIDs_, added, &SessionCoordinator::newlySyncedGameIDsChanged);
    }
    const auto outcome = result.report.outcome();
    if (outcome == LibrarySyncReport::Outcome::success) {
        auto dates = lastSyncedAt_;
        dates[id] = services_.clock ? services_.clock->now() : SystemClock::shared().now();
        // Kept as stored, so that this run and the next one see the same date.
        LastSynced::persist(*preferences_, dates);
        assign(lastSyncedAt_, LastSynced::load(*preferences_), &SessionCoordinator::lastSyncedAtChanged);
    } else {
        setSyncNotice(SyncNotice{id, outcome == LibrarySyncReport::Outcome::failure,
                                 SyncNowText::noticeMessage(result.report, name)});
    }
    auto end = [this, id] {
        syncTasks_.erase(id);
        if (syncProgress_ && syncProgress_->deviceID == id)
            assign(syncProgress_, std::optional<SyncProgress>(), &SessionCoordinator::syncProgressChanged);
    };
    if (outcome == LibrarySyncReport::Outcome::failure) return end();
    // The artwork of what the sync found, titles the network lately had no art for included; the
    // Sync Now ends with the handheld's artwork task (a run already going and its one re-run).
    assign(syncProgress_, std::optional(SyncProgress{id, SyncProgress::Phase::artwork, std::nullopt, SyncNowText::fetchingArtwork}),
           &SessionCoordinator::syncProgressChanged);
    artworkRetry_.insert(id);
    emit artworkRequested(id);
    whenArtworkDone(id, end);
}

std::string SessionCoordinator::lastSyncedHelp(const Device& device) const {
    std::int64_t count = 0;
    std::optional<WallTime> date;
    if (device.id) {
        count = std::count_if(games_->begin(), games_->end(), [&](const Game& g) { return g.deviceID == *device.id; });
        if (auto found = lastSyncedAt_.find(*device.id); found != lastSyncedAt_.end()) date = found->second;
    }
    const WallTime now = services_.clock ? services_.clock->now() : SystemClock::shared().now();
    return SyncNowText::lastSyncedHelp(count, date, now);
}

// MARK: Engine exclusions and lookups

void SessionCoordinator::setEngine(GameSystem system, bool included, const Device& device) {
    if (!device.id) return;
    std::shared_ptr<VantleDatabase> database;
    try {
        database = ensureStore();
    } catch (const std::exception&) {
        setErrorMessage(std::string("Library database unavailable."));
        return;
    }
    if (!exclusionWriter_) exclusionWriter_ = std::make_unique<ExclusionWriter>(*database);
    const auto change = exclusions_.set(*device.id, system, included);
    assign(excludedEngines_, exclusions_.current(), &SessionCoordinator::excludedEnginesChanged);

    // The filtered library, computed off the main thread from copies; applied while no newer
    // change was made.
    runInBackground([this, games = games_, excluded = excludedEngines_, revision = change.revision](std::stop_token stop) {
        auto index = std::make_shared<LibraryIndex>(LibraryIndex::make(*games, excluded));
        if (stop.stop_requested()) return;
        post([this, index, games, revision]() mutable {
            std::shared_ptr<const std::vector<Game>> replaced;
            if (exclusions_.revision() == revision) replaced = publishIndex(*index, games);
            runInBackground([index = std::move(index), replaced = std::move(replaced)](std::stop_token) mutable {
                index.reset();
                replaced.reset();
            });
        });
    });
    // The write, in order with the earlier ones; a failure undoes the change in memory.
    exclusionWriter_->submit(change, [this](const EngineExclusions::Change& written, std::exception_ptr failure) {
        if (!failure) return;
        const std::string text = libraryFailureText(failure);
        post([this, written, text] {
            if (!exclusions_.writeFailed(written)) return;
            assign(excludedEngines_, exclusions_.current(), &SessionCoordinator::excludedEnginesChanged);
            publishLibraryGames();
            setErrorMessage(text);
        });
    });
}

std::string SessionCoordinator::recipeName(const Game& game) const { return LibraryLookups::recipeName(game, recipes_); }

std::pair<std::string, std::string> SessionCoordinator::artworkScope(const std::optional<Game>& game) const {
    return LibraryLookups::artworkScope(game, devices_, bootIDs_);
}

}  // namespace vantle
