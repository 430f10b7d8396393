// The game window's side of a session: what it shows about the game, its pause-menu actions (turned
// into RetroArch network commands, a reset of the fronted core, a quit or a hand-over) and its query
// of the filled save-state slots.

#include <algorithm>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <iterator>

#include "VantleSupport/IgnoredFailure.hpp"
#include "SessionLifeline.hpp"
#include "VantleLaunch/CoreMatrix.hpp"
#include "VantleLaunch/GameAdoptionDetector.hpp"
#include "VantleLaunch/RetroArchAdapter.hpp"
#include "VantleLaunch/RetroArchKeyBinds.hpp"
#include "VantleModels/GameSystem.hpp"
#include "VantleSession/SessionManager.hpp"
#include "VantleSupport/Log.hpp"

namespace vantle {
namespace {

std::optional<std::vector<std::uint8_t>> wholeFile(const std::optional<std::string>& path) {
    if (!path) return std::nullopt;
    std::ifstream in(*path, std::ios::binary);
    if (!in) return std::nullopt;
    std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (in.bad()) return std::nullopt;
    return bytes;
}

const RetroArchAdapter* asRetroArch(const std::shared_ptr<LaunchAdapting>& adapter) {
    return dynamic_cast<const RetroArchAdapter*>(adapter.get());
}

}  // namespace

std::optional<std::vector<std::uint8_t>> SessionManager::firstPaintPoster(const std::optional<std::string>& lastFramePath,
                                                                          const std::optional<std::string>& artworkPath) {
    for (const auto& path : {lastFramePath, artworkPath}) {
        auto bytes = wholeFile(path);
        if (bytes && !bytes->empty()) return bytes;
    }
    return std::nullopt;
}

std::string SessionManager::engineName() const {
    const auto bound = adapter();
    const auto recipe = snapshot().activeRecipe;
    if (asRetroArch(bound)) return "RetroArch";
    if (recipe) return recipe->name;
    return bound->packageName();
}

GameKeys SessionManager::gameKeys(const std::optional<RetroArchConfig>& config, ADBClientProtocol* client) const {
    if (const auto* retroArch = asRetroArch(adapter())) {
        std::optional<RetroArchKeyBinds::Version> version;
        if (client)
            attempt("ask the handheld which RetroArch it has",
                    [&] { version = RetroArchKeyBinds::installedVersion(*client, retroArch->packageName(), lifetime_.get_token()); });
        logLine(logtag::session, version ? "the keys go as RetroArch " + version->text() + " reads them"
                                         : "RetroArch's version is not known: the keys go as the newest RetroArch reads them");
        return RetroArchKeyBinds::playerOne(config ? &*config : nullptr, version);
    }
    // Another emulator: no key it reads as its buttons is known.
    GameKeys keys;
    keys.emulatorName = engineName();
    return keys;
}

PlayerSessionInfo SessionManager::playerSessionInfo(const Game& game, const Device& device) const {
    const auto bound = adapter();
    const auto recipe = snapshot().activeRecipe;
    PlayerSessionInfo info;
    info.gameTitle = game.displayName;
    info.systemName = std::string(displayName(game.system));
    if (recipe && !recipe->coreFileName.empty()) info.coreName = CoreMatrix::coreDisplayName(recipe->coreFileName);
    info.engineName = engineName();
    info.deviceName = handheldName(device);
    info.artworkPNG = wholeFile(game.artworkPath);
    info.supportsLiveCommands = asRetroArch(bound) != nullptr;
    return info;
}

void SessionManager::installPlayerSurface(const Game& game, const Device& device) {
    attempt("give the game window the session's game and handheld",
            [&] { stream_->setSessionInfo(playerSessionInfo(game, device)); });
    installPlayerHandlers();
}

void SessionManager::installPauseMenuHandler() {
    attempt("install the pause menu's handler", [&] {
        stream_->setPauseMenuHandler([line = lifeline()](const PauseMenuAction& action) {
            spawnVia(line, [action](SessionManager& manager) { manager.handlePlayerAction(action); });
        });
    });
}

void SessionManager::installPlayerHandlers() {
    installPauseMenuHandler();
    attempt("install the save-state slots' handler", [&] {
        stream_->setSlotQueryHandler([line = lifeline()]() -> std::vector<bool> {
            std::shared_lock lock(line->mutex);
            if (!line->manager) return std::vector<bool>(stateSlotCount, false);
            return line->manager->slotOccupancy();
        });
    });
}

void SessionManager::handlePlayerAction(const PauseMenuAction& action) {
    using Kind = PauseMenuAction::Kind;
    const auto describe = [&] {
        return action.kind == Kind::saveState           ? "save state in slot " + std::to_string(action.slot + 1)
               : action.kind == Kind::loadState         ? "load state of slot " + std::to_string(action.slot + 1)
               : action.kind == Kind::toggleFastForward ? std::string("fast-forward toggle")
                                                        : std::string("screenshot");
    };
    // The window waits for the answer of what it asked: carried out once RetroArch is heard on its
    // command port after the commands, or when it cannot be asked.
    auto answer = [&](bool delivered, const std::function<bool()>& confirmed = {}) {
        bool done = delivered && retroArchAnswers().value_or(true);
        if (done && confirmed) done = confirmed();
        logLine(logtag::session, describe() + (done ? ": done" : ": RetroArch did not take it"));
        attempt("tell the game window the answer of a pause menu command",
                [&] { stream_->reportPauseActionResult(action, done); });
    };
    switch (action.kind) {
        case Kind::saveState:
        case Kind::loadState: {
            if (action.slot < 0 || action.slot > maxStateSlot) {
                logLine(logtag::session, "save-state slot " + std::to_string(action.slot) + " is outside 0\u2026" +
                                             std::to_string(maxStateSlot) + "; nothing sent");
                return;
            }
            // What the handheld holds for the slot, where that can be looked at.
            const auto before = slotFiles(action.slot);
            const auto holdsState = [](const std::map<std::string, RemoteFileStat>& files) {
                return std::any_of(files.begin(), files.end(), [](const auto& file) { return file.second.exists; });
            };
            if (action.kind == Kind::loadState && before && !holdsState(*before)) {
                // RetroArch would load nothing and say so only on the handheld's screen.
                logLine(logtag::session, describe() + ": the slot holds no state; nothing sent");
                attempt("tell the game window that the state slot is empty", [&] { stream_->reportEmptySlot(action); });
                return;
            }
            // The slot and the save or load go together, in one datagram: sent apart, the second
            // could reach RetroArch first and the state would go to, or come from, another slot.
            const bool delivered = sendNCI(RetroArchAdapter::stateCommand(action.slot, action.kind == Kind::saveState));
            if (action.kind == Kind::loadState || !before || holdsState(*before)) {
                answer(delivered);
                return;
            }
            // A save into an empty slot is done when its file is there: RetroArch answering says only
            // that it listens, and it may write the file after it answered. The first look goes
            // beside the status question (the save left before it), so that a file written by then
            // costs no round trip after the answer.
            std::future<std::optional<std::map<std::string, RemoteFileStat>>> firstLook;
            if (delivered) firstLook = std::async(std::launch::async, [this, slot = action.slot] { return slotFiles(slot); });
            answer(delivered, [&] {
                for (int look = 0;; ++look) {
                    const auto now = look == 0 && firstLook.valid() ? firstLook.get() : slotFiles(action.slot);
                    if (!now || holdsState(*now)) return true;
                    if (look == stateSaveLooks) return false;
                    if (!sleeper_.sleepFor(stateSaveLookInterval, lifetime_.get_token())) return false;
                }
            });
            return;
        }
        case Kind::resume:
            return;
        case Kind::leaveOnDevice:
            // Chosen while the launch still goes on: the game is left once it streams (or the leave
            // finds nothing to leave when the launch failed or was ended).
            awaitLaunchEnd();
            leaveFromPauseMenu();
            return;
        case Kind::quit:
            // A launch still under way stops at its next step, and the quit ends what it started.
            requestQuit();
            return;
        case Kind::reset:
            resetOnFrontedCore();
            return;
        case Kind::toggleFastForward:
            answer(sendNCI("FAST_FORWARD"));
            return;
        case Kind::screenshot:
            answer(sendNCI("SCREENSHOT"));
            return;
        case Kind::resumeHere:
            resumeOnMac();
            return;
    }
}

void SessionManager::resetOnFrontedCore() {
    bool paused = false;
    attempt("ask whether the game is paused before a reset", [&] { paused = stream_->isGamePaused(); });
    if (!paused) {
        sendNCI("RESET");
        return;
    }
    bool fronted = false;
    attempt("bring the emulator to the front for a reset", [&] { fronted = stream_->frontCoreForCommand(); });
    if (!fronted) return;  // the driver has said why
    sendNCI("RESET");
    attempt("capture the paused picture again after a reset", [&] { stream_->recapturePausedFrame(); });
}

bool SessionManager::sendNCI(const std::string& command) {
    const auto bound = adapter();
    const auto* retroArch = asRetroArch(bound);
    const SessionContext session = snapshot();
    if (!retroArch || !session.currentDevice || !session.lastClient) return false;
    bool sent = false;
    attempt("send a network command to RetroArch",
            [&] { sent = retroArch->sendNCICommand(command, *session.lastClient, quitHost(*session.currentDevice)); });
    return sent;
}

std::optional<bool> SessionManager::retroArchAnswers() {
    const auto bound = adapter();
    const SessionContext session = snapshot();
    if (!asRetroArch(bound) || !session.lastClient) return std::nullopt;
    try {
        const auto reply = session.lastClient->shell(GameAdoptionDetector::getStatusShellCommand(RetroArchAdapter::nciPort));
        return reply.find("GET_STATUS") != std::string::npos;
    } catch (const std::exception&) {
        return std::nullopt;  // the shell itself did not run: the question could not be asked
    }
}

std::optional<std::map<std::string, RemoteFileStat>> SessionManager::slotFiles(int slot) {
    const auto bound = adapter();
    const auto* retroArch = asRetroArch(bound);
    const SessionContext session = snapshot();
    if (!retroArch || !session.lastClient || !session.currentGame) return std::nullopt;
    const std::string suffix = slot == 0 ? std::string(".state") : ".state" + std::to_string(slot);
    std::vector<std::string> paths;
    for (auto& path : retroArch->savePathCandidates(*session.currentGame,
                                                    session.observedConfig ? &*session.observedConfig : nullptr)) {
        if (path.size() >= suffix.size() && path.compare(path.size() - suffix.size(), suffix.size(), suffix) == 0)
            paths.push_back(std::move(path));
    }
    if (paths.empty()) return std::nullopt;  // RetroArch keeps its states where nobody knows
    try {
        return session.lastClient->stats(paths, lifetime_.get_token());
    } catch (const std::exception& error) {
        logDropped(logtag::session, "look at the state slots' files on the handheld", error);
        return std::nullopt;
    }
}

std::vector<bool> SessionManager::slotOccupancy() {
    const auto bound = adapter();
    const auto* retroArch = asRetroArch(bound);
    const SessionContext session = snapshot();
    std::vector<bool> empty(stateSlotCount, false);
    if (!retroArch || !session.lastClient || !session.currentGame) return empty;
    try {
        return retroArch->stateSlotsPresent(*session.lastClient, *session.currentGame,
                                            session.observedConfig ? &*session.observedConfig : nullptr,
                                            stateSlotCount, lifetime_.get_token());
    } catch (const std::exception& error) {
        // Every slot is shown empty; a load of one that is there still finds it.
        logDropped(logtag::session, "look which state slots hold a state", error);
        return empty;
    }
}

}  // namespace vantle
