// Pausing and resuming a streamed game: the window freezes and shows the pause sheet, and on the
// handheld the companion's pause activity goes over the emulator so that it loses input focus;
// resuming takes the activity down and lets live video show only once the emulator has its focus
// back and fresh frames arrive.

#include <condition_variable>
#include <mutex>

#include "NativeStreamWindow.hpp"
#include "VantleADB/ADBClientProtocol.hpp"
#include "VantleADB/ADBServing.hpp"
#include "VantleADB/AndroidCompanion.hpp"
#include "VantleNativeStream/MacControllerBridge.hpp"
#include "VantleNativeStream/NativeStreamSession.hpp"
#include "VantleSupport/IgnoredFailure.hpp"
#include "VantleSupport/Log.hpp"
#include "VantleSupport/Text.hpp"

namespace vantle {

// One pause or resume transition: done once its body has run.
struct NativeStreamManager::PauseTransition {
    std::mutex mutex;
    std::condition_variable finished;
    bool done = false;

    void wait() {
        std::unique_lock lock(mutex);
        finished.wait(lock, [&] { return done; });
    }
    void finish() {
        {
            std::lock_guard lock(mutex);
            done = true;
        }
        finished.notify_all();
    }
};

namespace {

constexpr auto focusPoll = std::chrono::milliseconds(120);
constexpr auto resumeFocusBudget = std::chrono::seconds(3);
constexpr auto freshFrameBudget = std::chrono::seconds(2);
constexpr auto freshFramePoll = std::chrono::milliseconds(40);
constexpr std::int64_t freshFramesWanted = 2;
constexpr auto companionFocusBudget = std::chrono::seconds(2);
constexpr auto returnSettle = std::chrono::milliseconds(250);

}  // namespace

std::string NativeStreamManager::emulatorPackage(const std::string& resumeComponent) {
    for (const auto& piece : text::split(resumeComponent, '/'))
        if (!piece.empty()) return piece;
    return resumeComponent;
}

void NativeStreamManager::pause(Duration duration) { options_.sleeper->sleepFor(duration); }

bool NativeStreamManager::ownsPauseCover() const {
    std::lock_guard lock(mutex_);
    return ownsPauseCover_;
}

void NativeStreamManager::togglePauseMenu() {
    bool open = false;
    {
        std::lock_guard lock(mutex_);
        open = menuOpen_;
    }
    setGamePaused(!open);
}

void NativeStreamManager::waitForPauseTransition() {
    std::shared_ptr<PauseTransition> transition;
    {
        std::lock_guard lock(mutex_);
        transition = pauseTransition_;
    }
    if (transition) transition->wait();
}

void NativeStreamManager::setGamePaused(bool paused) {
    // While the game is still being launched there is nothing to pause yet: the request is held
    // (a resume takes a held pause back) and carried out once the game is in front.
    if (holdDuringLaunch(paused ? LaunchRequest::pause : LaunchRequest::resume)) return;
    std::shared_ptr<PauseTransition> previous;
    auto mine = std::make_shared<PauseTransition>();
    std::optional<std::string> token;
    {
        std::unique_lock lock(mutex_);
        // A passive mirror has no game to pause, and without a stream there is nothing to follow.
        if (passiveMirror_ || (!session_ && !window_)) return;
        if (menuOpen_ == paused) {
            auto running = pauseTransition_;
            lock.unlock();
            if (running) running->wait();
            return;
        }
        // The request is claimed at once, so an opposite request made meanwhile queues behind it.
        menuOpen_ = paused;
        menuOpenView_ = paused;
        previous = pauseTransition_;
        pauseTransition_ = mine;
        token = handheldPauseToken_;
    }
    if (token) renewHandheldPauseButton(*token);
    if (previous) previous->wait();
    try {
        applyPaused(paused, mine);
    } catch (...) {
        mine->finish();
        throw;
    }
    mine->finish();
}

void NativeStreamManager::freezeOnLastFrame(const std::shared_ptr<Window>& window) {
    // The still is the decoded picture itself: an encoded copy is made only where a file is needed.
    std::optional<Image> still;
    std::shared_ptr<NativeStreamSession> session;
    {
        std::lock_guard lock(mutex_);
        session = session_;
    }
    if (session) {
        if (const auto frame = session->decoder().lastFrame()) still = frame->toImage();
    }
    onMain([window, still] {
        if (window->surface) window->surface->freezeFrame(still);
    });
}

void NativeStreamManager::applyPaused(bool paused, const std::shared_ptr<PauseTransition>& /*transition*/) {
    std::shared_ptr<Window> window;
    if (paused) {
        bool hadSession = false;
        bool alreadyFrozen = false;
        {
            std::lock_guard lock(mutex_);
            hadSession = session_ != nullptr;
            window = window_;
            alreadyFrozen = frozen_;
        }
        if (hadSession) {
            releaseGameplayInput();
            if (window && !alreadyFrozen) {
                freezeOnLastFrame(window);
                std::lock_guard lock(mutex_);
                frozen_ = true;
            }
        }
        if (window) onMain([window] {
            if (window->surface) window->surface->setPaused(true);
        });
        setEmulatorCovered(true);
        return;
    }

    {
        std::lock_guard lock(mutex_);
        window = window_;
    }
    if (window) onMain([window] {
        if (window->surface) window->surface->setPaused(false);
    });
    setEmulatorCovered(false);
    if (!window) return;

    bool focused = waitForEmulatorFocus(resumeFocusBudget, std::nullopt);
    if (!focused) {
        std::optional<std::string> serial, component;
        std::optional<std::int64_t> display;
        {
            std::lock_guard lock(mutex_);
            serial = serial_;
            component = resumeComponent_;
            display = emulatorDisplay_;
        }
        if (serial && component) {
            std::optional<std::int64_t> pid;
            std::shared_ptr<ADBClientProtocol> client;
            try {
                client = adb_->client(*serial);
                pid = client->pidof(emulatorPackage(*component));
            } catch (const std::exception&) {
                pid.reset();
            }
            if (pid) {
                // The emulator still runs but lost the front: start its activity again (the client
                // checks the component's shape and quotes it).
                attempt("start the emulator's activity again after it lost the front", [&] {
                    std::optional<int> target;
                    if (display) target = static_cast<int>(*display);
                    client->startActivity(*component, {}, target, false);
                }, logtag::stream);
                focused = waitForEmulatorFocus(resumeFocusBudget, std::nullopt);
            }
        }
    }

    const std::int64_t base = decodedFrames_->load();
    const auto deadline = options_.clock->monotonicNow() + freshFrameBudget;
    if (focused) {
        for (;;) {
            if (decodedFrames_->load() >= base + freshFramesWanted) break;
            if (options_.clock->monotonicNow() >= deadline) break;
            {
                std::lock_guard lock(mutex_);
                if (menuOpen_) break;
            }
            pause(freshFramePoll);
        }
    }

    std::optional<std::string> token;
    std::shared_ptr<MacControllerBridge> bridge;
    {
        std::lock_guard lock(mutex_);
        // A newer pause owns the state; a closed or replaced window ends the resume quietly.
        if (menuOpen_ || window_ != window) return;
        if (focused && decodedFrames_->load() >= base + freshFramesWanted) {
            bridge = controllerBridge_;
        } else {
            menuOpen_ = true;
            menuOpenView_ = true;
            token = handheldPauseToken_;
            window.reset();
        }
    }
    if (window) {
        onMain([window] {
            if (window->surface) window->surface->unfreeze();
        });
        {
            std::lock_guard lock(mutex_);
            frozen_ = false;
        }
        // Buttons held on the controller take effect again.
        if (bridge) onMain([bridge] { bridge->publish(true); });
        return;
    }

    // The game did not come back: paused again, with the cover up and the still kept.
    std::shared_ptr<Window> failed;
    {
        std::lock_guard lock(mutex_);
        failed = window_;
    }
    if (token) renewHandheldPauseButton(*token);
    setEmulatorCovered(true);
    if (failed) onMain([failed] {
        if (!failed->surface) return;
        failed->surface->setPaused(true);
        failed->surface->model().showToast(resumeFailedToast);
    });
}

void NativeStreamManager::setEmulatorCovered(bool covered) {
    std::optional<std::string> serial, component;
    std::optional<std::int64_t> display;
    bool owned = false;
    {
        std::lock_guard lock(mutex_);
        serial = serial_;
        component = resumeComponent_;
        display = emulatorDisplay_;
        owned = ownsPauseCover_;
    }
    if (!serial || !component) return;
    std::shared_ptr<ADBClientProtocol> client;
    try {
        client = adb_->client(*serial);
    } catch (const std::exception&) {
        return;
    }
    std::optional<int> target;
    if (display) target = static_cast<int>(*display);

    if (covered) {
        if (target) attempt("focus the game's display under the pause cover",
                            [&] { client->focusDisplay(*target); }, logtag::stream);
        bool placed = false;
        try {
            // Refused starts ("Error: …" on either stream) throw, as do failed commands.
            client->startActivity(std::string(AndroidCompanion::pauseActivityComponent), {}, target, false);
            placed = true;
        } catch (const std::exception& error) {
            // The game is paused on this PC all the same; the handheld keeps running it.
            logLine(logtag::stream, std::string(coverSkippedLine) + ": " + error.what());
        }
        // The cover is ours, and the disconnect watcher (when armed) is told it lies over the game.
        if (placed) notePauseCover(true);
        return;
    }

    if (owned) {
        try {
            client->shell(AndroidCompanion::command(AndroidCompanion::Action::closePause, {}, false));
        } catch (const std::exception&) {
            return;  // still owned: the next uncover sends it again
        }
        notePauseCover(false);
    }
    if (target) attempt("focus the game's display after the pause cover went",
                        [&] { client->focusDisplay(*target); }, logtag::stream);
}

bool NativeStreamManager::waitForEmulatorFocus(Duration timeout, const std::optional<std::string>& package) {
    std::optional<std::string> serial, component;
    std::optional<std::int64_t> display;
    {
        std::lock_guard lock(mutex_);
        serial = serial_;
        component = resumeComponent_;
        display = emulatorDisplay_;
    }
    if (!serial || !component) return false;
    const std::string wanted = package.value_or(emulatorPackage(*component));
    const std::int64_t displayID = display.value_or(0);
    std::shared_ptr<ADBClientProtocol> client;
    try {
        client = adb_->client(*serial);
    } catch (const std::exception&) {
        return false;
    }
    return pollWindowDisplays(*client, timeout, focusPoll, [&](const std::string& dump) {
        const auto section = displaySection(dump, displayID);
        if (!section) return false;
        for (const auto& line : text::split(*section, '\n')) {
            if (line.empty() || line.find("mCurrentFocus=") == std::string::npos) continue;
            return line.find(wanted) != std::string::npos;
        }
        return false;
    });
}

bool NativeStreamManager::pollWindowDisplays(ADBClientProtocol& client, Duration timeout, Duration poll,
                                             const std::function<bool(const std::string& dump)>& holds) {
    const auto deadline = options_.clock->monotonicNow() + timeout;
    while (options_.clock->monotonicNow() < deadline) {
        try {
            if (holds(client.shell("dumpsys window displays"))) return true;
        } catch (const std::exception&) {
            // Counts as not holding; the next poll reads again.
        }
        pause(poll);
    }
    return false;
}

bool NativeStreamManager::prepareForHandheldReturn() {
    setGamePaused(true);
    if (!ownsPauseCover()) return false;
    if (!waitForEmulatorFocus(companionFocusBudget, std::string(AndroidCompanion::packageName))) return false;
    pause(returnSettle);
    std::lock_guard lock(mutex_);
    return menuOpen_ && ownsPauseCover_;
}

}  // namespace vantle
