// The PC's side of the companion app: the client it is reached through, install and removal, the
// periodic POLL (who this PC is, whether it is busy, which game it could take over, and that
// game's thumbnail), the acknowledgement of a request raised on the handheld, and the RESULT.

#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "ControllerLog.hpp"
#include "HandheldLinkBackground.hpp"
#include "VantleADB/ADBError.hpp"
#include "VantleADB/HandheldHelperTrust.hpp"
#include "VantleController/CompanionThumbnail.hpp"
#include "VantleController/SessionCoordinator.hpp"
#include "VantleLaunch/GameAdoptionDetector.hpp"
#include "VantleSupport/IgnoredFailure.hpp"
#include "VantleSupport/Text.hpp"

namespace vantle {

namespace {

// Seconds between two polls of one handheld, counted from the start of the earlier one. The time
// limits below are per shell command: a poll without a status passes limits of 2 + 4 + 4 = 10
// seconds in all.
constexpr double statusInterval = 3;    // a companion that answers
constexpr double silentInterval = 30;   // none known
constexpr double wirelessQuerySeconds = 2;
constexpr double commandSeconds = 4;

// Collects the two sources of the PC's name and leaves the choice to HandheldLink::computerName. A
// missing machine-info file or a failed gethostname gives an empty text, not an error.
std::string systemComputerName() {
    std::string machineInfo;
    if (std::ifstream file("/etc/machine-info"); file) {
        std::stringstream buffer;
        buffer << file.rdbuf();
        machineInfo = buffer.str();
    }
    char host[256] = {};
    // One byte less than the buffer is offered, so the last byte stays zero and the text is
    // terminated even if the host name is cut off.
    if (::gethostname(host, sizeof host - 1) != 0) host[0] = '\0';
    return HandheldLink::computerName(machineInfo, host);
}

// Tells whether a property's answer is a whole number above zero. "+5555" with a line end gives
// true; "0", "-1", an empty answer and "12a" give false. It does not check the upper limit of a
// port.
bool positivePort(const std::string& answer) {
    std::string value = text::trimmed(answer);
    if (!value.empty() && (value.front() == '+' || value.front() == '-')) {
        if (value.front() == '-') return false;
        value.erase(0, 1);
    }
    // At most nine digits, so the largest value is 999999999. That fits a 32-bit long, and
    // std::stol below cannot throw for overflow.
    if (value.empty() || value.size() > 9) return false;
    if (!std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; })) return false;
    return std::stol(value) > 0;
}

}  // namespace

// One poll's fixed facts.
struct HandheldLink::CompanionPoll {
    std::shared_ptr<ADBClient> client;
    bool wireless = false;
    std::map<std::string, std::string> values;  // the POLL's values without "artwork"
    std::string artworkKey;
    std::string token;
    std::optional<AndroidCompanion::Status> status;
    bool sent = false;
    // Asked only when no status came: whether the package manager lists the companion (none when
    // it did not answer).
    std::optional<bool> installed;
};

// MARK: The client

std::shared_ptr<ADBClient> HandheldLink::companionClient(const Device& device, bool usbOnly) {
    return coordinator_.companionClient(device, usbOnly);
}

// MARK: Install and removal

void HandheldLink::installCompanion(const Device& device, const std::string& network, Completion done) {
    std::shared_ptr<ADBClient> client;
    try {
        client = companionClient(device, true);
    } catch (...) {
        done(std::current_exception());
        return;
    }
    using Answer = std::pair<std::optional<AndroidCompanion::Status>, std::exception_ptr>;
    std::shared_ptr<Preferences> preferences = options_.preferences;
    // With no preferences configured, a temporary store is used, so both install calls can
    // dereference the pointer.
    if (!preferences) preferences = std::make_shared<InMemoryPreferences>();
    const auto bundle = options_.companionBundle;
    const bool hasID = device.id.has_value();
    background<Answer>(
        [client, network, preferences, bundle, hasID](std::stop_token stop) -> Answer {
            try {
                // Only a package signed with the trusted key is installed.
                if (bundle.empty()) AndroidCompanion::install(*client, network, *preferences, stop);
                else AndroidCompanion::install(*client, network, bundle, HandheldHelperTrust::publicKey(*preferences), stop);
                // Without a device id there is no key to file a status under, so success is
                // reported without asking for one.
                if (!hasID) return {std::nullopt, nullptr};
                return {AndroidCompanion::status(*client, stop), nullptr};
            } catch (...) {
                return {std::nullopt, std::current_exception()};
            }
        },
        [this, device, done](Answer answer) {
            // After a failure the known status is left as it was. After success the new answer
            // replaces it, and an answer without a status removes the old one.
            if (!answer.second && device.id) {
                setCompanionStatus(*device.id, answer.first);
                companionPolledAt_.erase(*device.id);  // polled on the next heartbeat
            }
            done(answer.second);
        });
}

// Unlike the install, this accepts a client that is not limited to USB. After success the old
// status is dropped and the companion is marked absent at once, without waiting for a poll to find
// out.
void HandheldLink::removeCompanion(const Device& device, Completion done) {
    std::shared_ptr<ADBClient> client;
    try {
        client = companionClient(device, false);
    } catch (...) {
        done(std::current_exception());
        return;
    }
    background<std::exception_ptr>(
        [client](std::stop_token stop) -> std::exception_ptr {
            try {
                AndroidCompanion::remove(*client, stop);
                return nullptr;
            } catch (...) {
                return std::current_exception();
            }
        },
        [this, device, done](std::exception_ptr failure) {
            if (!failure && device.id) {
                setCompanionStatus(*device.id, std::nullopt);
                setCompanionAbsent(*device.id, true);
            }
            done(failure);
        });
}

void HandheldLink::setCompanionAbsent(int64_t id, bool absent) {
    // Nothing is emitted when the mark already has the wanted value, so repeated polls with the
    // same result stay quiet.
    if (companionAbsent_.contains(id) == absent) return;
    if (absent) {
        companionAbsent_.insert(id);
    } else {
        companionAbsent_.erase(id);
    }
    emit companionStatusesChanged();
}

// Stores or, with none, removes a handheld's status, and emits only on a real change. Losing a
// status does not mark the companion absent, because a silent companion may still be installed;
// only the package list or a removal decides that.
void HandheldLink::setCompanionStatus(int64_t id, const std::optional<AndroidCompanion::Status>& status) {
    // A companion that answers is installed.
    if (status) setCompanionAbsent(id, false);
    const auto found = companionStatuses_.find(id);
    if (!status) {
        if (found == companionStatuses_.end()) return;
        companionStatuses_.erase(found);
    } else {
        if (found != companionStatuses_.end() && found->second == *status) return;
        companionStatuses_[id] = *status;
    }
    emit companionStatusesChanged();
}

// MARK: What a poll tells

std::optional<Game> HandheldLink::pollGame(int64_t deviceID) const {
    // The coordinator's current game wins over an observation for the same handheld. Otherwise the
    // observed game id is looked up in the library, and an id no longer listed there gives none.
    if (auto current = coordinator_.currentGame(); current && current->deviceID == deviceID) return current;
    const auto& observations = coordinator_.runningGameObservations();
    const auto observed = observations.find(deviceID);
    if (observed == observations.end() || !observed->second.gameID) return std::nullopt;
    for (const auto& game : coordinator_.games()) {
        if (game.id == observed->second.gameID) return game;
    }
    return std::nullopt;
}

// Idle towards all handhelds: an armed session, an active state or a pickup still starting each
// rule it out.
bool HandheldLink::pcIsIdle() const {
    return !coordinator_.hasArmedSession() && !coordinator_.state().isActive() && !coordinator_.pickupStarting();
}

// Names one running instance of a game as game id, process id and task id: game 7 in process 4312
// and task 58 gives "7:4312:58". The text is empty when nothing can be taken over: no observation
// or game, no process or task id, a display other than 0, or a PC that is not idle. A restarted
// game gets another process id, so an old token stops matching.
std::string HandheldLink::playToken(int64_t deviceID) const {
    const auto& observations = coordinator_.runningGameObservations();
    const auto observed = observations.find(deviceID);
    if (observed == observations.end()) return "";
    const auto game = pollGame(deviceID);
    const auto& entry = observed->second;
    if (!game || !entry.pid || !entry.taskID || entry.displayID != std::optional<int64_t>(0)) return "";
    if (!pcIsIdle()) return "";
    return std::to_string(game->id.value_or(0)) + ":" + std::to_string(*entry.pid) + ":" + std::to_string(*entry.taskID);
}

// Concerns this handheld only. While the PC plays a game from another one, this is false, yet
// pcIsIdle is false too and no token is offered.
bool HandheldLink::busy(int64_t deviceID) const {
    const auto current = coordinator_.currentGame();
    return current && current->deviceID == deviceID &&
           (coordinator_.hasArmedSession() || coordinator_.state().isActive());
}

// MARK: The poll

void HandheldLink::pollCompanion(const Device& device, std::function<void()> done) {
    if (!device.id) {
        done();
        return;
    }
    const int64_t id = *device.id;
    auto poll = std::make_shared<CompanionPoll>();
    try {
        poll->client = companionClient(device, false);
    } catch (const std::exception&) {
        done();
        return;
    }
    const WallTime at = now();
    const double interval = companionStatuses_.contains(id) ? statusInterval : silentInterval;
    // With a known status and a last poll at second 10, a call at second 12 is skipped and one at
    // second 13 goes ahead. Without a status the same handheld waits until second 40.
    if (auto last = companionPolledAt_.find(id); last != companionPolledAt_.end() && at - last->second < durationOfSeconds(interval)) {
        done();
        return;
    }
    // Recorded before the poll is sent, so calls within the interval do not start another. A
    // handheld for which no client could be had returned earlier and is tried again on the next
    // call.
    companionPolledAt_[id] = at;

    const auto game = pollGame(id);
    poll->token = playToken(id);
    // Changes when either the game or its picture changes: game 7 with cover.png gives
    // "7:cover.png", and no game gives "0:".
    poll->artworkKey = std::to_string(game && game->id ? *game->id : 0) + ":" +
                       (game && game->artworkPath ? *game->artworkPath : std::string());
    const std::string name = options_.computerName ? options_.computerName() : systemComputerName();
    poll->values = {
        {"mac", name.empty() ? std::string("Your PC") : name},
        {"macID", coordinator_.companionMacID()},
        {"transport", Device::isNetworkSerial(poll->client->serial()) ? "wifi" : "usb"},
        {"busy", busy(id) ? "true" : "false"},
        {"token", poll->token},
        {"game", game ? game->displayName : std::string()},
        {"gameID", game && game->id ? std::to_string(*game->id) : std::string()},
        {"system", game ? std::string(displayName(game->system)) : std::string()},
    };
    const auto sentKey = companionArtworkKeys_.find(id);
    // The thumbnail is left out while the key equals the one from the last answered poll.
    const bool withArtwork = sentKey == companionArtworkKeys_.end() || sentKey->second != poll->artworkKey;
    const std::optional<std::string> artworkPath = game ? game->artworkPath : std::nullopt;

    background<std::shared_ptr<CompanionPoll>>(
        [poll, withArtwork, artworkPath](std::stop_token stop) {
            try {
                poll->wireless = positivePort(
                    poll->client->shell("getprop service.adb.tls.port", wirelessQuerySeconds, stop));
            } catch (const std::exception&) {
                poll->wireless = false;
            }
            // A copy, so the thumbnail stays out of poll->values, from which the acknowledgement
            // is built later.
            auto values = poll->values;
            if (withArtwork) values["artwork"] = CompanionThumbnail::make(artworkPath);
            try {
                const std::string line = AndroidCompanion::command(AndroidCompanion::Action::poll, values, poll->wireless);
                poll->status = AndroidCompanion::decodeStatus(poll->client->shell(line, commandSeconds, stop));
                // True once the shell call has returned, even if its answer could not be read as a
                // status. That case is told apart by the empty status.
                poll->sent = true;
            } catch (const std::exception&) {
                poll->sent = false;
            }
            if (!poll->status) {
                try {
                    // Lists the packages whose names contain the companion's; it is there when one
                    // line names it exactly.
                    const std::string listed = poll->client->shell(
                        "pm list packages " + std::string(AndroidCompanion::packageName), commandSeconds, stop);
                    const std::string line = "package:" + std::string(AndroidCompanion::packageName);
                    bool found = false;
                    std::size_t start = 0;
                    // Goes through the answer line by line, including a last line without a line
                    // end. Comparing whole trimmed lines matters: a package whose name merely
                    // begins with the companion's is listed as well and must not count.
                    while (start <= listed.size() && !found) {
                        const std::size_t end = std::min(listed.find('\n', start), listed.size());
                        found = text::trimmed(listed.substr(start, end - start)) == line;
                        start = end + 1;
                    }
                    poll->installed = found;
                } catch (const std::exception& error) {
                    // Leaves installed empty, so the absent mark keeps its present value instead
                    // of being guessed.
                    logDropped(logtag::devices, "read the companion's listed packages", error);
                }
            }
            return poll;
        },
        [this, device, done](std::shared_ptr<CompanionPoll> answered) { companionReplied(device, answered, done); });
}

// Files the result of a poll and looks for a request raised on the handheld. A new request is
// first acknowledged with a second POLL, and only when the companion's answer shows that it took
// this does handleRequest run.
void HandheldLink::companionReplied(const Device& device, std::shared_ptr<CompanionPoll> poll, std::function<void()> done) {
    const int64_t id = *device.id;
    if (!poll->sent || !poll->status) {
        // Not sent, or an answer that is not the record: no status, and the artwork goes again.
        if (poll->installed) setCompanionAbsent(id, !*poll->installed);
        setCompanionStatus(id, std::nullopt);
        done();
        return;
    }
    setCompanionStatus(id, poll->status);
    // Stored only after an answered poll, so a picture sent in a poll that got no status does not
    // count as delivered.
    companionArtworkKeys_[id] = poll->artworkKey;
    const auto request = poll->status->request;
    if (!request || request->empty()) {
        done();
        return;
    }
    // The companion may repeat a request in several statuses. The last one seen for this handheld
    // is not handled again.
    if (auto handled = companionRequests_.find(id); handled != companionRequests_.end() && handled->second == *request) {
        done();
        return;
    }
    // Recorded before the acknowledgement: a request is acted on at most once.
    companionRequests_[id] = *request;
    // Repeats the values of the poll that brought the request, including its token, and works out
    // only busy afresh, since a session may have started in between.
    auto ack = std::map<std::string, std::string>{
        {"mac", poll->values.at("mac")},     {"macID", poll->values.at("macID")},
        {"transport", poll->values.at("transport")}, {"busy", busy(id) ? "true" : "false"},
        {"token", poll->values.at("token")}, {"game", poll->values.at("game")},
        {"ack", *request},
    };
    // Kept for handleRequest: the answer to the acknowledgement no longer carries this request, so
    // its kind and token must come from the first status.
    const AndroidCompanion::Status first = *poll->status;
    using Reply = std::optional<std::optional<AndroidCompanion::Status>>;  // outer none: not sent
    background<Reply>(
        [poll, ack](std::stop_token stop) -> Reply {
            try {
                const std::string line = AndroidCompanion::command(AndroidCompanion::Action::poll, ack, poll->wireless);
                return AndroidCompanion::decodeStatus(poll->client->shell(line, commandSeconds, stop));
            } catch (const std::exception&) {
                return std::nullopt;
            }
        },
        [this, device, poll, first, request, done](Reply reply) {
            if (!reply || !*reply) {
                done();
                return;
            }
            if ((*reply)->request == request) {  // not taken: left for a later, different request
                done();
                return;
            }
            handleRequest(device, poll, first, done);
        });
}

// Carries out one acknowledged request. The kind "return" sends the game back to the handheld; any
// other kind is handled as a pickup by the PC. The outcome goes back through sendResult in words.
void HandheldLink::handleRequest(const Device& device, std::shared_ptr<CompanionPoll> poll,
                                 const AndroidCompanion::Status& first, std::function<void()> done) {
    const int64_t id = *device.id;
    const std::string request = *first.request;
    auto client = poll->client;
    if (first.requestKind == std::optional<std::string>("return")) {
        const auto current = coordinator_.currentGame();
        // Only an armed session with a game of this very handheld can be returned. Otherwise the
        // handheld is told that the game is no longer being played here.
        if (current && current->deviceID == id && coordinator_.hasArmedSession()) {
            QPointer<HandheldLink> self(this);
            coordinator_.leaveOnHandheldForTermination([this, self, client, request, done](bool left) {
                // The link may be gone by the time the coordinator answers, so the guarded pointer
                // is checked before any member is used.
                if (!self) return;
                std::string message(backOnHandheld);
                if (!left) message = coordinator_.errorMessage().value_or(std::string(couldNotReturn));
                sendResult(client, request, message, done);
            });
            return;
        }
        sendResult(client, request, std::string(noLongerPlaying), done);
        return;
    }
    // A pickup: checked against what holds now, not what held when the poll was sent.
    QPointer<HandheldLink> self(this);
    // Given to the coordinator as the pickup's callback: no failure means the game now plays on
    // the PC, otherwise the failure text is sent. It passes an empty completion because done is
    // called right after the pickup is started and must not run twice.
    auto answer = [self, client, request](const std::optional<std::string>& failure) {
        if (self) self->sendResult(client, request, failure.value_or(std::string(playingOnPC)), [] {});
    };
    const std::string token = first.requestToken.value_or("");
    // No token came with the request, so there is no known instance to compare with. An idle PC
    // then asks the handheld what is running; a busy one falls through to the reply that the game
    // has changed.
    if (token.empty() && pcIsIdle()) {
        std::vector<Game> library;
        for (const auto& game : coordinator_.games()) {
            // Only this handheld's games are offered to the detector, so a game stored for another
            // device cannot be matched.
            if (game.deviceID == id) library.push_back(game);
        }
        background<GameAdoptionResult>(
            [client, library](std::stop_token stop) {
                try {
                    return GameAdoptionDetector().detect(*client, library, std::nullopt, stop);
                } catch (const std::exception&) {
                    return GameAdoptionResult{};
                }
            },
            [this, id, client, request, answer, done](GameAdoptionResult result) {
                // Three things must hold: the detector settled on one library game, its task is on
                // display 0, and the PC is free.
                const auto* adopted = std::get_if<GameAdoptionVerdict::Adopted>(&result.verdict.value);
                // Still idle: a session may have begun while the handheld was asked.
                if (!adopted || !result.task || result.task->displayID != std::optional<int64_t>(0) || !pcIsIdle()) {
                    sendResult(client, request, std::string(couldNotIdentify), done);
                    return;
                }
                ContinuitySnapshot snapshot;
                snapshot.deviceID = id;
                snapshot.gameID = adopted->gameID;
                snapshot.residence = GameResidence::physicalDisplay;
                snapshot.liveness = GameLiveness::alive;
                snapshot.stream = StreamHealth::down;
                snapshot.recovery = ContinuityRecovery::none;
                snapshot.transfer = TransferPhase::idle;
                snapshot.taskID = result.task->taskID;
                snapshot.pid = result.task->pid;
                snapshot.displayID = result.task->displayID;
                snapshot.romPath = adopted->romPath;
                snapshot.detail = "Running on the handheld.";
                snapshot.updatedAt = now();
                auto observations = coordinator_.runningGameObservations();
                // The setter takes the whole map, so a copy is changed and handed back; this keeps
                // the observations of other handhelds. It is stored before the pickup starts.
                observations[id] = snapshot;
                coordinator_.setRunningGameObservations(observations);
                coordinator_.playExistingGameOnMac(id, answer);
                done();
            });
        return;
    }
    if (!token.empty()) {
        // The token is worked out again from the present state. If the handheld asked for
        // "7:4312:58" and the game has since restarted as process 4500, the texts differ and the
        // request is refused. An empty current token, as when the PC became busy, is refused too.
        const std::string current = playToken(id);
        if (!current.empty() && current == token) {
            coordinator_.playExistingGameOnMac(id, answer);
            done();
            return;
        }
    }
    sendResult(client, request, std::string(gameChanged), done);
}

// Sends the outcome of a request together with its id. It is tried once: a failure is not logged
// or repeated, and done runs either way, so a lost handheld does not hold up the caller.
void HandheldLink::sendResult(const std::shared_ptr<ADBClient>& client, const std::string& request,
                              const std::string& message, std::function<void()> done) {
    const std::map<std::string, std::string> values{
        {"macID", coordinator_.companionMacID()}, {"request", request}, {"message", message}};
    background<bool>(
        [client, values](std::stop_token stop) {
            try {
                client->shell(AndroidCompanion::command(AndroidCompanion::Action::result, values, false),
                              commandSeconds, stop);
                return true;
            } catch (const std::exception&) {
                return false;
            }
        },
        [done](bool) { done(); });
}

}  // namespace vantle
