// The coordinator's read-only looks at the handheld: what game runs there, and how RetroArch saves.

#include <algorithm>
#include <cctype>

#include "VantleADB/ADBClient.hpp"
#include "VantleADB/ADBServiceEndpoint.hpp"
#include "VantleADB/AndroidCompanion.hpp"
#include "VantleController/SessionCoordinator.hpp"
#include "VantleController/ShortError.hpp"
#include "VantleLaunch/GameAdoptionDetector.hpp"

namespace vantle {

namespace {

// This is the shortest gap between two looks at the same handheld. The comparison in
// probeRunningGames is strict: after a look at 0 s, a probe at 4 s skips the handheld and one at 5
// s looks again.
constexpr auto probeInterval = std::chrono::seconds(5);

std::string upper(std::string text) {
    // The character goes in as unsigned char because std::toupper is undefined for negative
    // values, which a plain char may hold for text outside ASCII.
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return char(std::toupper(c)); });
    return text;
}

// Turns a failure caught on a background thread into text for the person. Callers store
// std::current_exception() there and call this inside the posted callback.
std::string checkFailureText(std::exception_ptr failure) {
    try {
        // Rethrowing is the way to get at the type behind an exception_ptr. The pointer must not
        // be null, so callers test it first.
        std::rethrow_exception(failure);
    } catch (const std::exception& error) {
        return shortError(error);
    } catch (...) {
        return "The handheld could not be checked";
    }
}

// The observation kept for a handheld whose emulator task was seen.
ContinuitySnapshot observationOf(int64_t deviceID, const GameAdoptionResult& result, WallTime now) {
    // The caller must have checked that the task is present. applyRunningGameLook returns earlier
    // when it is not.
    const RunningTaskObservation& task = *result.task;
    ContinuitySnapshot snapshot;
    snapshot.deviceID = deviceID;
    // Only display 0 counts as the handheld's own screen. A missing display ID or another number
    // gives unknown, and handheldNowPlaying then does not offer the game.
    snapshot.residence =
        task.displayID && *task.displayID == 0 ? GameResidence::physicalDisplay : GameResidence::unknown;
    const std::string state = upper(task.activityState.value_or(""));
    // A missing or unfamiliar activity state still means that a task was seen, so it falls to
    // alive. For example "resumed" becomes resumed through upper(), while "PAUSED" and an empty
    // state become alive.
    snapshot.liveness = state == "RESUMED"   ? GameLiveness::resumed
                        : state == "STOPPED" ? GameLiveness::stopped
                                             : GameLiveness::alive;
    // These three are fixed values and not something the look measured: it reads a task, not a
    // stream, a recovery or a transfer.
    snapshot.stream = StreamHealth::down;
    snapshot.recovery = ContinuityRecovery::none;
    snapshot.transfer = TransferPhase::idle;
    snapshot.taskID = task.taskID;
    snapshot.pid = task.pid;
    snapshot.displayID = task.displayID;
    snapshot.updatedAt = now;
    // Only an adopted verdict fills gameID and romPath. The other branches set just the detail
    // text, so their snapshots are kept as observations but cannot name a game.
    if (const auto* adopted = std::get_if<GameAdoptionVerdict::Adopted>(&result.verdict.value)) {
        snapshot.gameID = adopted->gameID;
        snapshot.romPath = adopted->romPath;
        snapshot.detail = "Running on the handheld. Vantle has identified the game but has not moved it.";
    } else if (std::holds_alternative<GameAdoptionVerdict::Unsupported>(result.verdict.value)) {
        snapshot.detail = "An emulator is running on the handheld outside the live handoff matrix.";
    } else if (std::holds_alternative<GameAdoptionVerdict::Ambiguous>(result.verdict.value)) {
        snapshot.detail = "RetroArch is running, but the game identity is ambiguous. Vantle has not changed it.";
    } else {
        snapshot.detail = "RetroArch is running, but Vantle cannot identify the game. It has not changed it.";
    }
    return snapshot;
}

}  // namespace

// Background assessments copy recipes_ when they start, so a new list applies to those started
// afterwards and does not change one already under way.
void SessionCoordinator::setRecipes(const std::vector<LaunchRecipe>& value) {
    assign(recipes_, value, &SessionCoordinator::recipesChanged);
}

void SessionCoordinator::setHardwareSerial(const std::string& adbSerial, const std::string& hardwareSerial) {
    const auto known = connections();
    const auto found = known->hardwareBySerial.find(adbSerial);
    // A pair that is already known publishes nothing and emits nothing, so repeated answers from
    // the same connection cause no updates.
    if (found != known->hardwareBySerial.end() && found->second == hardwareSerial) return;
    // The published connections are replaced by an edited copy. Code that still holds the pointer
    // it got from connections() goes on reading one consistent state.
    auto next = std::make_shared<ADBConnections>(*known);
    next->hardwareBySerial[adbSerial] = hardwareSerial;
    connections_->publish(std::move(next));
    emit hardwareSerialsChanged();
}

void SessionCoordinator::setIdentityUnanswered(const std::string& adbSerial, bool unanswered) {
    // The edit is made on a copy so that assign receives the old and the new set together with the
    // signal. Adding a serial twice or removing an absent one leaves the set as it was.
    auto serials = unansweredSerials_;
    if (unanswered) serials.insert(adbSerial);
    else serials.erase(adbSerial);
    assign(unansweredSerials_, serials, &SessionCoordinator::unansweredSerialsChanged);
}

void SessionCoordinator::setForgottenSerials(const std::set<std::string>& serials) {
    assign(forgottenSerials_, serials, &SessionCoordinator::forgottenSerialsChanged);
}

// Returns copies, which lets a background look keep its library without reading games_ from
// another thread. An empty deviceID matches only games whose own deviceID is empty.
std::vector<Game> SessionCoordinator::gamesOf(std::optional<int64_t> deviceID) const {
    std::vector<Game> out;
    for (const auto& game : *games_) {
        if (game.deviceID == deviceID) out.push_back(game);
    }
    return out;
}

// Lists the connections that lead to this handheld and are ready for commands, USB before network
// and otherwise in the order of states. With a network entry N listed before a USB entry U, the
// result is U, N, and companionClient takes the first.
std::vector<std::string> SessionCoordinator::readyConnectionsOf(const Device& device,
                                                               const std::vector<ADBDeviceState>& states,
                                                               const std::map<std::string, std::string>& hardwareBySerial) {
    std::vector<std::string> usb;
    std::vector<std::string> network;
    // The handheld's own serial: its hardware serial, else the USB serial it was stored under.
    std::optional<std::string> identity = device.hardwareSerial;
    // A network serial is an address and not an identity, so a handheld stored under one, with no
    // hardware serial, has no identity here and can match only by its exact serial.
    if (!identity && Device::isUsableHardwareIdentity(device.serial) && !Device::isNetworkSerial(device.serial))
        identity = device.serial;
    for (const auto& entry : states) {
        // Entries in another state, such as offline or unauthorized, are listed by adb but cannot
        // run commands.
        if (entry.status != ADBDeviceStatus::device) continue;
        bool matches = entry.serial == device.serial;
        // The hardware serial matches in two ways: adb lists the handheld under it directly, as
        // over USB, or the connection has answered with it earlier and setHardwareSerial stored
        // the pair.
        if (!matches && device.hardwareSerial) {
            const auto hw = hardwareBySerial.find(entry.serial);
            matches = entry.serial == *device.hardwareSerial ||
                      (hw != hardwareBySerial.end() && hw->second == *device.hardwareSerial);
        }
        // A connection adb made from the handheld's own mDNS announcement carries its serial in its
        // name ("adb-<serial>-<suffix>._adb-tls-connect._tcp"): it is the handheld's as soon as it is
        // listed, before anyone has asked it who it is.
        if (!matches && identity && entry.serial.find("._adb-tls-connect._tcp") != std::string::npos) {
            // Only the part before the first dot is parsed: "adb-ABC123-xyz._adb-tls-connect._tcp"
            // gives "adb-ABC123-xyz". The dot is sure to exist, because the suffix found just
            // above contains one.
            const auto carried = ADBServiceEndpoint::hardwareSerial(std::string_view(entry.serial).substr(0, entry.serial.find('.')));
            matches = carried && *carried == *identity;
        }
        if (!matches) continue;
        (Device::isNetworkSerial(entry.serial) ? network : usb).push_back(entry.serial);
    }
    usb.insert(usb.end(), network.begin(), network.end());
    return usb;
}

// Finds the ready network connections whose handheld is still not known. A serial leaves this list
// once setHardwareSerial has stored an answer for it.
std::vector<std::string> SessionCoordinator::unidentifiedConnections(const std::vector<ADBDeviceState>& states,
                                                                    const std::map<std::string, std::string>& hardwareBySerial) {
    std::vector<std::string> unidentified;
    for (const auto& entry : states) {
        if (entry.status != ADBDeviceStatus::device || !Device::isNetworkSerial(entry.serial)) continue;
        // These names carry the hardware serial themselves, and readyConnectionsOf reads it from
        // there, so they need no question.
        if (entry.serial.find("._adb-tls-connect._tcp") != std::string::npos) continue;
        if (hardwareBySerial.contains(entry.serial)) continue;
        unidentified.push_back(entry.serial);
    }
    return unidentified;
}

// Gives a client for the preferred ready connection or throws; it does not return null. Callers
// that can do without a client catch std::exception.
std::shared_ptr<ADBClient> SessionCoordinator::companionClient(const Device& device, bool usbOnly) {
    const auto known = connections();
    auto ordered = readyConnectionsOf(device, known->states, known->hardwareBySerial);
    // With usbOnly, network connections are dropped after matching, so a handheld reachable only
    // over the network ends in the same failure as one that is not connected.
    if (usbOnly) std::erase_if(ordered, [](const std::string& serial) { return Device::isNetworkSerial(serial); });
    if (ordered.empty()) throw AndroidCompanion::Failure::usbRequired();
    // The factory hands out the protocol type, while callers of this method need the concrete
    // ADBClient. A client of another kind is reported like a missing connection.
    auto client = std::dynamic_pointer_cast<ADBClient>(ensureADB()->client(ordered.front()));
    if (!client) throw AndroidCompanion::Failure::usbRequired();
    return client;
}

// Live means that some connection to the handheld is ready, not necessarily the one it was stored
// under. Without a hardware serial, adbStatus alone decides.
bool SessionCoordinator::deviceIsLive(const Device& device) const {
    if (adbStatus(device) == ADBDeviceStatus::device) return true;
    if (!device.hardwareSerial) return false;
    const auto known = connections();
    for (const auto& entry : known->states) {
        if (entry.status != ADBDeviceStatus::device) continue;
        if (entry.serial == *device.hardwareSerial) return true;
        const auto mapped = known->hardwareBySerial.find(entry.serial);
        if (mapped != known->hardwareBySerial.end() && mapped->second == *device.hardwareSerial) return true;
    }
    return false;
}

std::set<int64_t> SessionCoordinator::liveHandheldIDs() const {
    std::set<int64_t> live;
    for (const auto& device : devices_) {
        // A device without an ID has not been stored, and the observations and probed sets are
        // keyed by ID, so it is left out.
        if (device.id && deviceIsLive(device)) live.insert(*device.id);
    }
    return live;
}

// Gives the live handhelds whose running game is not known yet. With live 1, 2, 3, probed 2, a
// launch result for 3 and a look in progress at 2, the steps leave 1, 3, then 1, then 1, 2.
std::set<int64_t> SessionCoordinator::handheldsBeingChecked() const {
    auto checked = liveHandheldIDs();
    std::erase_if(checked, [&](int64_t id) { return probedHandhelds_.contains(id); });
    // What the look after a failed play found is the latest word on its handheld (an unanswered
    // look included: it asked and is done asking); while it asks, its handheld is being checked.
    if (launchWhereabouts_) checked.erase(launchWhereabouts_->deviceID);
    // This comes last so that a look in progress wins over an earlier answer that removed the same
    // handheld. One that has gone offline meanwhile is not added.
    if (failedPlayLookAt_ && liveHandheldIDs().contains(*failedPlayLookAt_)) checked.insert(*failedPlayLookAt_);
    return checked;
}

// Narrows the probed set to live handhelds but adds none: probed 1, 2 with live 2, 3 leaves 2.
// Handheld 3 enters through markProbed once a look has been answered.
void SessionCoordinator::keepProbedOnly(const std::set<int64_t>& live) {
    // A handheld that is no longer live is asked again what it runs once it is back.
    auto probed = probedHandhelds_;
    std::erase_if(probed, [&](int64_t id) { return !live.contains(id); });
    assign(probedHandhelds_, probed, &SessionCoordinator::probedHandheldsChanged);
}

std::optional<SessionCoordinator::NowPlaying> SessionCoordinator::handheldNowPlaying() const {
    // While the coordinator has a session of its own, that session says where the game is, and an
    // observation from before it could contradict it.
    if (hasArmedSession_ || state_.isActive()) return std::nullopt;
    for (const auto& device : devices_) {
        if (!device.id || !deviceIsLive(device)) continue;
        const auto found = runningGameObservations_.find(*device.id);
        if (found == runningGameObservations_.end()) continue;
        const ContinuitySnapshot& seen = found->second;
        if (seen.residence != GameResidence::physicalDisplay || !seen.gameID) continue;
        // A stopped task is remembered as an observation but is not offered as a game being
        // played.
        if (seen.liveness != GameLiveness::alive && seen.liveness != GameLiveness::resumed) continue;
        // The game is looked up in the current library, since it may have been removed after the
        // look. Without a match the search goes on with the next handheld.
        for (const auto& game : *games_) {
            if (game.id == seen.gameID) return NowPlaying{game, device};
        }
    }
    return std::nullopt;
}

// Drops what is known of handhelds that went away, then looks in the background at those that are
// due. Only one round runs at a time.
void SessionCoordinator::probeRunningGames(std::function<void()> done) {
    // A call during a running round starts no looks and does not wait for that round: its done
    // runs at once.
    if (probing_) {
        if (done) done();
        return;
    }
    const std::set<int64_t> live = liveHandheldIDs();
    auto kept = runningGameObservations_;
    // This pruning happens before any look is chosen, so a disconnected handheld loses its
    // observation even when no other is due.
    std::erase_if(kept, [&](const auto& entry) { return !live.contains(entry.first); });
    setRunningGameObservations(kept);
    keepProbedOnly(live);

    const Clock& clock = services_.clock ? *services_.clock : SystemClock::shared();
    const WallTime probeTime = clock.now();
    struct Look {
        // Each look owns its client and a copy of the library, so the background loop does not
        // read devices_ or games_, which may change meanwhile.
        int64_t deviceID;
        std::shared_ptr<ADBClient> client;
        std::vector<Game> library;
    };
    std::vector<Look> looks;
    auto polled = adoptionPolledAt_;
    for (const auto& device : devices_) {
        if (!device.id || !live.contains(*device.id)) continue;
        std::shared_ptr<ADBClient> client;
        try {
            client = companionClient(device, false);
        } catch (const std::exception&) {
            // A handheld without a usable client gets no time stamp, so the next probe tries it
            // again without waiting out the interval.
            continue;
        }
        if (!client) continue;
        const auto last = polled.find(device.serial);
        if (last != polled.end() && probeTime - last->second < probeInterval) continue;
        Look look{*device.id, client, gamesOf(device.id)};
        // Before the library has been read no game of the handheld could be recognised: a look
        // now would only hold off, by the 5 s between looks, the one that can. The first read
        // starts a probe.
        if (look.library.empty() && catalogLoadState_ == CatalogLoadState::loading) continue;
        // The stamp is the start of the round and not the arrival of the answer, so a look that
        // later fails also counts towards the interval.
        polled[device.serial] = probeTime;
        looks.push_back(std::move(look));
    }
    setAdoptionPolledAt(polled);
    if (looks.empty()) {
        if (done) done();
        return;
    }
    // Set before the work is handed over, so that another call made before the background task
    // begins is turned away.
    probing_ = true;
    runInBackground([this, looks, done](std::stop_token stop) {
        for (const auto& look : looks) {
            // A stop request ends the round before the next handheld. The closing callback is then
            // not posted, and done is not called.
            if (stop.stop_requested()) return;
            const auto result = GameAdoptionDetector{}.detect(*look.client, look.library);
            // Each result is posted as soon as it is there, so a slow handheld does not hold back
            // the answers of those before it. Coordinator state changes only in the posted
            // callbacks.
            post([this, deviceID = look.deviceID, result] { applyRunningGameLook(deviceID, result); });
        }
        post([this, done] {
            probing_ = false;
            if (done) done();
        });
    });
}

// Both the regular probe and the look after a failed play end here. The result removes, keeps or
// replaces the handheld's observation, and an answered look marks the handheld as probed.
void SessionCoordinator::applyRunningGameLook(int64_t deviceID, const GameAdoptionResult& result) {
    // The device is looked up again by ID, because it may have been removed or disconnected while
    // the look ran. In that case the result is dropped along with any old observation.
    std::optional<Device> device;
    for (const auto& stored : devices_) {
        if (stored.id == deviceID) device = stored;
    }
    auto observations = runningGameObservations_;
    const bool live = device && deviceIsLive(*device);
    // A look whose activity list got no answer (a busy handheld whose command timed out, a
    // connection that broke for one command) leaves what the last answered look saw: a game offered
    // to be taken over stays offered, its Play on PC where the person reaches for it, instead of
    // going for a moment from under a click. A pickup rechecks the game itself before it takes it.
    const bool unread = !result.task && result.verdict.is<GameAdoptionVerdict::Unknown>();
    if (live && unread && observations.contains(deviceID)) return;
    if (!live || !result.task) {
        observations.erase(deviceID);
        setRunningGameObservations(observations);
        // A handheld whose activities could not be read (the command failed or timed out) has not
        // answered: what it runs is still not known.
        if (live && !unread) markProbed(deviceID);
        return;
    }
    const Clock& clock = services_.clock ? *services_.clock : SystemClock::shared();
    auto snapshot = observationOf(deviceID, result, clock.now());
    // The time of the first sighting is carried over: a task seen at 10:00:00 and again at
    // 10:00:05 keeps 10:00:00. Once the observation has been erased, the next sighting starts with
    // a new time.
    if (const auto old = observations.find(deviceID); old != observations.end())
        snapshot.updatedAt = old->second.updatedAt;
    observations[deviceID] = snapshot;
    setRunningGameObservations(observations);
    markProbed(deviceID);
}

// Finds out whether the game still runs on the handheld after a play ended in an error, and
// publishes the answer beside that error. It returns silently when there is no error, no game ID
// or no handheld to ask.
void SessionCoordinator::lookAfterFailedPlay(const Game& game) {
    if (!game.id || !errorMessage_) return;
    // The engine's own word: the phases it published while unwinding may not have reached this
    // thread yet. A session still armed (a recovery kept for the game) says where the game is.
    const auto engineBusy = [this] {
        return sessionManager_ && (sessionManager_->hasArmedSession() || sessionManager_->state().isActive());
    };
    if (engineBusy()) return;
    const auto handheld = device(game);
    if (!handheld || !handheld->id || !deviceIsLive(*handheld)) return;  // nothing could be asked
    std::shared_ptr<ADBClient> client;
    try {
        client = companionClient(*handheld, false);
    } catch (const std::exception&) {
        return;
    }
    const std::vector<Game> library = gamesOf(game.deviceID);
    // The count of accepted plays identifies this failure. If it has moved by the time the answer
    // arrives, a newer play has begun and the text would belong to the wrong one.
    const uint64_t play = playsAccepted_;
    const std::string name = handheld->resolvedName(identifyDevice(*handheld));
    // Set before the work starts, so handheldsBeingChecked lists the handheld for the whole time
    // of the look.
    setFailedPlayLookAt(*handheld->id);
    runInBackground([this, client, library, game, play, name, engineBusy, deviceID = *handheld->id](std::stop_token stop) {
        const auto result = GameAdoptionDetector{}.detect(*client, library, std::nullopt, stop);
        if (stop.stop_requested()) return;
        post([this, result, game, play, name, engineBusy, deviceID] {
            // Cleared only if it still names this handheld, as a later failure may have pointed it
            // at another one.
            if (failedPlayLookAt_ == deviceID) setFailedPlayLookAt(std::nullopt);
            // The observation is updated even when the message below is no longer wanted, since
            // what was seen holds regardless of newer plays.
            applyRunningGameLook(deviceID, result);
            // Said only with the failure it follows, while nothing else was started since.
            if (play != playsAccepted_ || !errorMessage_ || playInFlight_ != 0 || pickupStarting_ || engineBusy()) return;
            using Where = LaunchWhereabouts::Where;
            LaunchWhereabouts found{*game.id, deviceID, Where::unknown, name, {}, *errorMessage_};
            const auto* adopted = std::get_if<GameAdoptionVerdict::Adopted>(&result.verdict.value);
            const bool same = adopted && adopted->gameID == *game.id;
            // Running is claimed only for this very game on display 0 with both a task and a
            // process ID. If any of these is missing, the answer stays unknown, although the game
            // was recognised.
            if (same && result.task && result.task->displayID == 0 && result.task->taskID && result.task->pid) {
                found.where = Where::running;
                // Another recognised game also proves that this one is not running: after a failed
                // play of game 7, an adopted game 9 gives notRunning. An ambiguous verdict proves
                // nothing and falls through.
                found.text = game.displayName + " is still running on " + name +
                             ": play it on this PC, or quit it there with its saves backed up.";
            } else if (!same && (result.verdict.is<GameAdoptionVerdict::NotRunning>() || adopted ||
                                 result.verdict.is<GameAdoptionVerdict::Unsupported>())) {
                found.where = Where::notRunning;
                found.text = game.displayName + " isn't running on " + name + ".";
            } else {
                // Unanswered, or an emulator whose game could not be told.
                found.text = "Vantle couldn't tell whether " + game.displayName + " is still running on " + name + ".";
            }
            setLaunchWhereabouts(found);
        });
    });
}

void SessionCoordinator::setFailedPlayLookAt(std::optional<int64_t> deviceID) {
    if (failedPlayLookAt_ == deviceID) return;
    failedPlayLookAt_ = deviceID;
    // handheldsBeingChecked depends on this value as well as on the probed set, so the same signal
    // covers both.
    emit probedHandheldsChanged();
}

void SessionCoordinator::markProbed(int64_t deviceID) {
    if (probedHandhelds_.contains(deviceID)) return;
    auto probed = probedHandhelds_;
    probed.insert(deviceID);
    assign(probedHandhelds_, probed, &SessionCoordinator::probedHandheldsChanged);
}

// Reports through done: rows without an error, or no rows with an error text. If no client can be
// had, done runs before this method returns; otherwise it is posted later, and not at all after a
// stop request.
void SessionCoordinator::automaticResumeAssessments(const Device& device, AssessmentsDone done) {
    std::shared_ptr<ADBClientProtocol> client;
    try {
        client = ensureADB()->client(device.serial);
    } catch (const std::exception& error) {
        done({}, shortError(error));
        return;
    }
    runInBackground([this, client, recipes = recipes_, done](std::stop_token stop) {
        std::vector<ResumeAssessment> rows;
        std::exception_ptr failure;
        try {
            rows = ResumeAssessor::assess(*client, recipes, stop);
        } catch (...) {
            // The exception is kept and not allowed to leave the background task. rows is still
            // empty then, because the assignment did not take place.
            failure = std::current_exception();
        }
        if (stop.stop_requested()) return;
        post([rows, failure, done] {
            done(rows, failure ? std::optional(checkFailureText(failure)) : std::nullopt);
        });
    });
}

void SessionCoordinator::retroArchSavingSummary(const Device& device, std::function<void(const std::string&)> done) {
    std::shared_ptr<ADBClientProtocol> client;
    try {
        client = ensureADB()->client(device.serial);
    } catch (const std::exception&) {
        // This callback has no separate error argument, so the failure is delivered as the summary
        // text itself.
        done("Couldn't reach the handheld. Connect it and try again.");
        return;
    }
    runInBackground([this, client, recipes = recipes_, done](std::stop_token stop) {
        const std::string text = ResumeAssessor::savingSummary(*client, recipes);
        if (stop.stop_requested()) return;
        post([text, done] { done(text); });
    });
}

// On success done receives what apply returned as backup and no error; on failure it receives no
// backup and the error text.
void SessionCoordinator::applyAutomaticResume(const ResumeSetup& setup, const Device& device, ApplyDone done) {
    std::shared_ptr<ADBClientProtocol> client;
    try {
        client = ensureADB()->client(device.serial);
    } catch (const std::exception& error) {
        done(std::nullopt, shortError(error));
        return;
    }
    runInBackground([this, client, setup, done](std::stop_token stop) {
        std::optional<std::string> backup;
        std::exception_ptr failure;
        try {
            backup = ResumeAssessor::apply(*client, setup);
        } catch (...) {
            failure = std::current_exception();
        }
        // Tested only after apply has returned, so a stop request holds back the report and not
        // the work on the handheld.
        if (stop.stop_requested()) return;
        post([backup, failure, done] { done(backup, failure ? std::optional(checkFailureText(failure)) : std::nullopt); });
    });
}

}  // namespace vantle
