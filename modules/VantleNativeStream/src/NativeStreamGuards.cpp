// The stream manager's handheld-side guards: the physical-disconnect watcher (arming, the recovery
// check after each lease renewal, its withdrawal by stop), the pause cover that stop takes off, and
// the stream size the server reports.

#include <cmath>
#include <future>

#include "VantleADB/ADBClientProtocol.hpp"
#include "VantleADB/ADBServing.hpp"
#include "VantleADB/AndroidCompanion.hpp"
#include "VantleADB/ShellQuoting.hpp"
#include "NativeStreamWindow.hpp"
#include "VantleNativeStream/NativeStreamManager.hpp"
#include "VantleStream/StreamError.hpp"
#include "VantleSupport/Cancellation.hpp"
#include "VantleSupport/IgnoredFailure.hpp"
#include "VantleSupport/Text.hpp"

namespace vantle {

namespace {

constexpr const char* homeQuery =
    "cmd package resolve-activity --brief -a android.intent.action.MAIN -c android.intent.category.HOME";

// The package of the answer to the home query: its last non-empty line, up to the first "/".
std::optional<std::string> homePackageOf(const std::string& output) {
    std::optional<std::string> last;
    for (const auto& line : text::split(output, '\n')) {
        const auto trimmed = text::trimmed(line);
        if (!trimmed.empty()) last = trimmed;
    }
    if (!last) return std::nullopt;
    for (const auto& piece : text::split(*last, '/'))
        if (!piece.empty()) return piece;
    return std::nullopt;
}

bool isPackageLike(const std::string& name) {
    if (name.empty()) return false;
    for (const char c : name) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
                        c == '.' || c == '$';
        if (!ok) return false;
    }
    return true;
}

}  // namespace

bool NativeStreamManager::supportsPhysicalDisconnectRecovery() { return true; }

std::optional<std::string> NativeStreamManager::physicalRecoveryID() const {
    std::lock_guard lock(mutex_);
    return physicalRecoveryID_;
}

void NativeStreamManager::armPhysicalDisconnectRecovery(const std::string& component, std::int64_t taskID,
                                                        std::int64_t pid) {
    std::shared_ptr<NativeStreamSession> session;
    std::string serial;
    {
        std::lock_guard lock(mutex_);
        const bool script = options_.physicalRecovery.scriptPath.has_value() ||
                            PhysicalDisconnectWatcher::scriptResource().has_value();
        if (!serial_ || !session_ || !streamLive_ || emulatorDisplay_ || passiveMirror_ || taskID < 1 || pid < 1 ||
            !PhysicalDisconnectWatcher::isValidComponent(component) || !script)
            throw StreamError::serverStartFailed("physical-display recovery could not be armed");
        session = session_;
        serial = *serial_;
    }
    // A watcher of its own for each arming: a failed arming leaves the armed one as it was.
    auto client = adb_->client(serial);
    auto watcher = std::make_shared<PhysicalDisconnectWatcher>(client, options_.physicalRecovery);
    // The handheld's home package is read while the watcher starts: a read that changes nothing,
    // kept only when the watcher is armed.
    auto homeRead = std::async(std::launch::async, [client]() -> std::optional<std::string> {
        try {
            return homePackageOf(client->shell(homeQuery));
        } catch (const std::exception&) {
            return std::nullopt;  // armed all the same, without the recovery check
        }
    });
    const std::string id = watcher->arm(component, taskID, pid);

    std::shared_ptr<PhysicalDisconnectWatcher> previous;
    {
        std::lock_guard lock(mutex_);
        if (session_ != session || !streamLive_) {
            // The stream stopped while the watcher started: nothing is left for it to guard.
            previous = watcher;
            watcher.reset();
        } else {
            previous = std::exchange(physicalRecovery_, watcher);
            physicalRecoveryClient_ = client;
            physicalRecoveryID_ = id;
            physicalGamePID_ = pid;
            physicalHomePackage_.reset();
        }
    }
    // The earlier watcher is told to go rather than left to expire (and switch the screen) later.
    if (previous) previous->cancel();
    if (!watcher) throw CancellationError();

    const std::optional<std::string> home = homeRead.get();
    {
        std::lock_guard lock(mutex_);
        if (physicalRecoveryID_ != id) return;
        physicalHomePackage_ = home;
    }
    std::weak_ptr<NativeStreamManager> weak = weak_from_this();
    auto strand = strand_;
    watcher->startRenewals([weak, strand](const std::string& renewed) {
        // The check runs on the manager's strand; the renewals never wait for it.
        strand->post([weak, renewed] {
            if (auto self = weak.lock()) self->checkPhysicalRecovery(renewed);
        });
    });
}

void NativeStreamManager::checkPhysicalRecovery(const std::string& id) {
    std::shared_ptr<ADBClientProtocol> client;
    std::string home;
    std::int64_t gamePID = 0;
    std::string component;
    {
        std::lock_guard lock(mutex_);
        if (physicalRecoveryID_ != id || !serial_) return;
        if (menuOpen_ || !streamLive_ || passiveMirror_ || !physicalHomePackage_ || !physicalGamePID_ ||
            !resumeComponent_ || !isPackageLike(*physicalHomePackage_))
            return;
        client = adb_->client(*serial_);
        home = *physicalHomePackage_;
        gamePID = *physicalGamePID_;
        component = *resumeComponent_;
    }
    // The component reaches two command lines: only a plain package/class is used.
    if (!shell::isSafeComponent(component)) return;
    const std::string package = text::split(component, '/').front();
    auto stillCurrent = [&] {
        std::lock_guard lock(mutex_);
        return physicalRecoveryID_ == id && !menuOpen_;
    };
    try {
        const auto dump = client->shell("dumpsys window displays");
        if (!stillCurrent()) return;
        const auto section = displaySection(dump, 0);
        if (!section) return;
        bool homeFocused = false;
        for (const auto& line : text::split(*section, '\n')) {
            if (line.find("mCurrentFocus=") != std::string::npos && line.find(" " + home + "/") != std::string::npos)
                homeFocused = true;
        }
        if (!homeFocused) return;
        const auto pids = text::trimmed(client->shell("pidof " + shell::quoted(package, "package")));
        if (pids != std::to_string(gamePID) || !stillCurrent()) return;
    } catch (const std::exception&) {
        return;  // the next renewal looks again
    }
    try {
        client->shell("am start --activity-reorder-to-front -n " + shell::quoted(component, "component"));
    } catch (const std::exception& error) {
        logDropped(logtag::stream, "bring the game back to the front over the handheld's screen", error);
    }
    {
        std::lock_guard lock(mutex_);
        if (physicalRecoveryID_ != id || !streamLive_) return;
    }
    setGamePaused(true);
}

void NativeStreamManager::endPhysicalRenewals() {
    std::shared_ptr<PhysicalDisconnectWatcher> watcher;
    {
        std::lock_guard lock(mutex_);
        watcher = physicalRecovery_;
    }
    if (watcher) watcher->stopRenewals();
}

void NativeStreamManager::withdrawPhysicalRecovery() {
    std::shared_ptr<PhysicalDisconnectWatcher> watcher;
    std::shared_ptr<ADBClientProtocol> client;
    {
        std::lock_guard lock(mutex_);
        watcher = std::move(physicalRecovery_);
        physicalRecovery_.reset();
        client = std::move(physicalRecoveryClient_);
        physicalRecoveryClient_.reset();
        physicalRecoveryID_.reset();
        physicalHomePackage_.reset();
        physicalGamePID_.reset();
    }
    if (!watcher) return;
    watcher->stopRenewals();
    if (!watcher->armedID()) return;
    // Only a handheld that answers is told; an unreachable one's watcher keeps to its lease.
    bool reachable = false;
    try {
        reachable = client && client->isReachable();
    } catch (const std::exception& error) {
        logDropped(logtag::stream, "ask whether the handheld answers before cancelling its disconnect watch", error);
    }
    if (reachable) watcher->cancel();
}

void NativeStreamManager::notePauseCover(bool up) {
    std::shared_ptr<PhysicalDisconnectWatcher> watcher;
    {
        std::lock_guard lock(mutex_);
        ownsPauseCover_ = up;
        watcher = physicalRecovery_;
    }
    if (!watcher) return;
    try {
        watcher->setCovered(up);
    } catch (const std::exception&) {
        // The watcher only reads the cover file when its lease runs out; a missed write is not fatal.
    }
}

void NativeStreamManager::takePauseCoverOff(const std::string& serial, std::optional<std::int64_t> display) {
    auto client = adb_->client(serial);
    if (display && *display != 0) {
        // The companion's cover can only come off once the game's virtual display is gone (a dump
        // that cannot be read counts as still listing it).
        const std::int64_t game = *display;
        const bool gone = pollWindowDisplays(*client, options_.coverWithdrawLimit, options_.coverWithdrawPoll,
                                             [game](const std::string& dump) { return !displaySection(dump, game); });
        if (!gone) return;
    }
    try {
        client->shell(AndroidCompanion::command(AndroidCompanion::Action::closePause, {}, false));
    } catch (const std::exception& error) {
        logDropped(logtag::stream, "close the pause cover on the handheld", error);
    }
    try {
        client->focusDisplay(0);
    } catch (const std::exception& error) {
        logDropped(logtag::stream, "focus the handheld's own screen after the pause cover", error);
    }
}

// --- Stream size -------------------------------------------------------------------------------

void NativeStreamManager::applyStreamSize(int width, int height, const std::weak_ptr<Window>& weakWindow) {
    if (width < 1 || height < 1) return;
    auto window = weakWindow.lock();
    {
        std::lock_guard lock(mutex_);
        if (!window || window != window_) return;
    }
    PlayerChromeLayout::Size current;
    onMain([&] {
        if (window->surface) current = window->surface->contentAspectSize();
    });
    const PlayerChromeLayout::Size incoming{double(width), double(height)};
    bool reshape = false;
    bool note = false;
    {
        std::lock_guard lock(mutex_);
        if (window != window_) return;
        if (!locksWindowAspect_ && !gameAspectRatio_) {
            reshape = PlayerChromeLayout::shouldReshapeWindow(current, incoming, menuOpen_);
        } else if (!acceptedVirtualStreamSize_ && current.height > 0) {
            const bool sameShape = current.width > 0 &&
                                   std::abs(incoming.width / incoming.height - current.width / current.height) < 0.01;
            if (gameAspectRatio_ || sameShape) {
                acceptedVirtualStreamSize_ = true;
                note = true;
            }
        }
    }
    if (!reshape && !note) return;
    postMain([window, incoming, reshape] {
        if (!window->surface) return;
        window->surface->noteStreamSize(incoming);
        if (reshape) window->surface->setSize(incoming);
    });
}

}  // namespace vantle
