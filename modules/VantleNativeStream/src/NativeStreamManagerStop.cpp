// The end of a stream: stop and its teardown (the watchdog, the controller bridge, the window kept
// for an end state), the stream's own end when its video closes or the user closes the window, and
// the watchdog that treats a persisting video stall as that end.

#include "VantleNativeStream/NativeStreamManager.hpp"

#include "NativeStreamWatchdog.hpp"
#include "NativeStreamWindow.hpp"

#include "VantleADB/ADB.hpp"
#include "VantleADB/DeviceContextPool.hpp"
#include "VantleNativeStream/MacControllerBridge.hpp"
#include "VantleStream/ScrcpyEncoderGate.hpp"
#include "VantleStream/StreamError.hpp"
#include "VantleSupport/Log.hpp"

#include <chrono>
#include <string>
#include <string_view>

namespace vantle {

using ScrcpyWire::GamepadReport;

namespace {

// The steps of the stop for the process's end, timed: one that takes long is named in the log, so
// that a stop which does not end in time says where it waited.
class ExitStepTimer {
public:
    template <class Step>
    void run(std::string_view name, Step&& step) {
        const auto began = std::chrono::steady_clock::now();
        step();
        const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - began);
        if (took >= std::chrono::milliseconds(250))
            logLine(logtag::stream, "stopping for the process's end: " + std::string(name) + " took " +
                                        std::to_string(took.count()) + " ms");
    }
};

}  // namespace

// --- Teardown -----------------------------------------------------------------------------------

std::shared_ptr<NativeStreamManager::Watchdog> NativeStreamManager::takeWatchdog() {
    auto watchdog = std::move(stallWatchdog_);
    stallWatchdog_.reset();
    if (watchdog) watchdog->stop.request_stop();
    return watchdog;
}

void NativeStreamManager::endWatchdog(const std::shared_ptr<Watchdog>& watchdog) {
    if (!watchdog) return;
    watchdog->stop.request_stop();
    if (watchdog->thread.joinable()) {
        if (watchdog->thread.get_id() == std::this_thread::get_id()) watchdog->thread.detach();
        else watchdog->thread.join();
    }
}

void NativeStreamManager::stop() {
    Release release;
    std::shared_ptr<NativeStreamSession> session;
    std::shared_ptr<MacControllerBridge> bridge;
    std::shared_ptr<Window> window;
    std::shared_ptr<Watchdog> watchdog;
    std::optional<std::string> oldSerial;
    bool displayWasOff = false;
    {
        std::lock_guard lock(mutex_);
        gameplayInput_.close();
        release = takeGameplayRelease();
        streamLive_ = false;
    }
    sendRelease(release);
    // The handheld's pause button goes first; a pause cover being put up or taken down finishes.
    stopHandheldPauseButton(true);
    waitForPauseTransition();
    // The disconnect watcher next, stream or not: its renewals end and the handheld's watcher is told.
    withdrawPhysicalRecovery();
    std::optional<std::string> coverSerial;
    std::optional<std::int64_t> coverDisplay;
    {
        std::lock_guard lock(mutex_);
        if (!session_ && !window_) return;
        if (ownsPauseCover_) coverSerial = serial_;
        coverDisplay = emulatorDisplay_;
        ownsPauseCover_ = false;
        pauseTransition_.reset();
        session = std::move(session_);
        session_.reset();
        bridge = std::move(controllerBridge_);
        controllerBridge_.reset();
        const bool keep = keepWindowForEndState_;
        keepWindowForEndState_ = false;
        if (!keep) {
            window = std::move(window_);
            window_.reset();
            pauseMenuHandler_ = nullptr;
            heldPauseActions_.clear();
        }
        streamLive_ = false;
        menuOpen_ = false;
        menuOpenView_ = false;
        frozen_ = false;
        locksWindowAspect_ = false;
        acceptedVirtualStreamSize_ = false;
        heldKeys_.clear();
        controllerReport_ = GamepadReport();  // nothing held
        oldSerial = serial_;
        serial_.reset();
        resumeComponent_.reset();
        emulatorDisplay_.reset();
        watchdog = takeWatchdog();
        slotQuery_ = nullptr;
        displayFocusLost_ = false;
        displayWasOff = displayOff_;
        displayOff_ = false;
        launchSettled_ = true;
        launchRequest_.reset();
    }
    stopBridgeOnMain(bridge);
    endWatchdog(watchdog);
    if (oldSerial) {
        // Only a stream that reached its claim released it; a newer claim for another handheld stays.
        ScrcpyEncoderGate::release(oldSerial);
        if (auto concrete = std::dynamic_pointer_cast<ADB>(adb_)) concrete->pool()->unpin(*oldSerial);
    }
    if (session) session->stop(displayWasOff);
    if (coverSerial) takePauseCoverOff(*coverSerial, coverDisplay);
    {
        std::lock_guard lock(mutex_);
        passiveMirror_ = false;
        passiveView_ = false;
    }
    closeWindowOnMain(window);
    if (bridge) onMain([bridge]() mutable { bridge.reset(); });
}

void NativeStreamManager::haltForExit() {
    lifetime_.request_stop();
    std::shared_ptr<NativeStreamSession> session;
    std::shared_ptr<Watchdog> watchdog;
    std::shared_ptr<PhysicalDisconnectWatcher> watcher;
    std::shared_ptr<FramePresenter> presenter;
    {
        std::lock_guard lock(mutex_);
        gameplayInput_.close();
        streamLive_ = false;
        // The strand's work finds no stream of its own: nothing queued ends the game or reports an end.
        session = std::move(session_);
        session_.reset();
        deferredVideoEnd_.reset();
        pauseMenuHandler_ = nullptr;
        slotQuery_ = nullptr;
        watchdog = takeWatchdog();
        watcher = physicalRecovery_;
        physicalRecoveryID_.reset();
        if (window_) presenter = window_->presenter;
    }
    {
        std::lock_guard lock(exitMutex_);
        exitHandler_ = nullptr;
    }
    if (session) {
        session->setOnEvent({});
        session->setOnVideoEnd({});
        session->audio().setOnAvailabilityChange({});
    }
    ExitStepTimer timed;
    timed.run("the strand", [&] { strand_->shutdown(); });
    timed.run("the pause button", [&] { endPauseButtonThreads(); });
    timed.run("the pause button's release", [&] { joinPauseRelease(); });
    timed.run("the stall watchdog", [&] { endWatchdog(watchdog); });
    if (watcher) timed.run("the disconnect watcher's renewals", [&] { watcher->stopRenewals(); });
    if (session) timed.run("the stream's sockets, decoder and sound", [&] { session->halt(); });
    if (presenter) timed.run("the picture's converter", [&] { presenter->stop(); });
    logLine(logtag::stream, "stopped for the process's end: the input, the strand, the pause button, the stall watchdog, "
                            "the disconnect watcher's renewals, the stream's sockets with the decoder and the sound, "
                            "the picture's converter");
}

void NativeStreamManager::closePlayerWindow() {
    Release release;
    std::shared_ptr<Window> window;
    std::shared_ptr<Watchdog> watchdog;
    std::shared_ptr<NativeStreamSession> session;
    {
        std::lock_guard lock(mutex_);
        gameplayInput_.close();
        release = takeGameplayRelease();
        if (window_) {
            watchdog = takeWatchdog();
            session = session_;
            window = std::move(window_);
            window_.reset();
        }
    }
    sendRelease(release);
    if (!window) return;
    endWatchdog(watchdog);
    if (session) session->audio().stop();
    closeWindowOnMain(window);
}

void NativeStreamManager::beginPlayerTeardown() {
    Release release;
    std::shared_ptr<MacControllerBridge> bridge;
    std::shared_ptr<Watchdog> watchdog;
    std::shared_ptr<NativeStreamSession> session;
    std::shared_ptr<Window> window;
    {
        std::lock_guard lock(mutex_);
        gameplayInput_.close();
        release = takeGameplayRelease();
        bridge = controllerBridge_;
        keepWindowForEndState_ = true;
        watchdog = takeWatchdog();
        session = session_;
        window = window_;
    }
    sendRelease(release);
    stopBridgeOnMain(bridge);
    endWatchdog(watchdog);
    if (session) session->audio().stop();
    if (window) onMain([window] {
        if (window->surface) window->surface->beginTeardown();
    });
}

void NativeStreamManager::presentEndState(const PlayerEndState& state) {
    std::shared_ptr<Window> window;
    {
        std::lock_guard lock(mutex_);
        window = window_;
    }
    if (!window) return;
    onMain([window, state] {
        if (!window->surface) return;
        window->surface->onClose = nullptr;
        window->surface->presentEndState(state);
    });
}

void NativeStreamManager::restorePauseOverlay() {
    std::shared_ptr<Window> window;
    std::shared_ptr<MacControllerBridge> bridge;
    std::shared_ptr<NativeStreamSession> session;
    {
        std::lock_guard lock(mutex_);
        // The end state is no longer coming: the next stop closes the window as usual.
        keepWindowForEndState_ = false;
        if (streamLive_ && !passiveMirror_) {
            gameplayInput_.open();
            bridge = controllerBridge_;
            session = session_;
        }
        window = window_;
    }
    // The game goes on: the PC's controller and the game's sound come back with it.
    if (bridge) onMain([bridge] { bridge->start(); });
    if (session) session->audio().resume();
    if (!window) return;
    onMain([window] {
        if (window->surface) window->surface->restorePauseOverlay();
    });
}

void NativeStreamManager::holdEnding(const std::string& line) {
    Release release;
    std::shared_ptr<Window> window;
    {
        std::lock_guard lock(mutex_);
        // Nothing the person does in the window reaches the game while its end waits.
        gameplayInput_.close();
        release = takeGameplayRelease();
        window = window_;
    }
    sendRelease(release);
    if (!window) return;
    onMain([window, line] {
        if (!window->surface) return;
        using Phase = PlayerSessionModel::Phase;
        const auto phase = window->surface->model().phase();
        if (phase == Phase::handed || phase == Phase::ended) return;  // the end came first
        window->surface->model().setEndingLine(line);
        window->surface->beginTeardown();
    });
}

// --- The end of a stream ----------------------------------------------------------------------

void NativeStreamManager::videoEnded(const std::shared_ptr<NativeStreamSession>& session) {
    bool current = false;
    {
        std::lock_guard lock(mutex_);
        current = session && session == session_ && !(startInProgress_ && !streamLive_);
    }
    // A stream that offered the virtual gamepad may have ended of it after its start judged it
    // taken: the server's last words say so, and come with its launch command's end, which the
    // stop below would cut off. The handheld is then known to refuse it from its next stream on.
    if (current && session->gamepadAvailable()) {
        const auto end = session->awaitLaunchEnd();
        if (end && NativeStreamSession::isGamepadRefusal(end->output))
            logLine(logtag::stream, "the handheld refused the virtual gamepad after the stream started; its next stream goes without it");
    }
    videoEndedNow(session);
}

void NativeStreamManager::videoEndedNow(const std::shared_ptr<NativeStreamSession>& session) {
    Release release;
    std::shared_ptr<Window> window;
    std::shared_ptr<Watchdog> watchdog;
    std::shared_ptr<MacControllerBridge> bridge;
    std::optional<std::string> oldSerial;
    bool displayWasOff = false;
    {
        std::lock_guard lock(mutex_);
        if (!session || session != session_) return;
        // Its start is still recording the stream: the end is told once the start has done so, so
        // that the start never mistakes it for a stop of its own.
        if (startInProgress_ && !streamLive_) {
            deferredVideoEnd_ = session;
            return;
        }
        gameplayInput_.close();
        release = takeGameplayRelease();
        streamLive_ = false;
    }
    stopHandheldPauseButton(false);
    std::optional<std::string> coverSerial;
    std::optional<std::int64_t> coverDisplay;
    {
        std::unique_lock lock(mutex_);
        if (session != session_) {
            lock.unlock();
            sendRelease(release);
            return;
        }
        // This stream is ended on the handheld below, so its pause cover comes down with it.
        if (ownsPauseCover_) coverSerial = serial_;
        ownsPauseCover_ = false;
        coverDisplay = emulatorDisplay_;
        menuOpen_ = false;
        menuOpenView_ = false;
        heldKeys_.clear();
        watchdog = takeWatchdog();
        window = std::move(window_);
        window_.reset();
        // A stream that ended on its own is ended on the handheld too: nothing is left of it but
        // the state a reattach replaces (the handheld's screen comes back on).
        session_.reset();
        bridge = std::move(controllerBridge_);
        controllerBridge_.reset();
        oldSerial = serial_;
        serial_.reset();
        emulatorDisplay_.reset();
        displayWasOff = displayOff_;
        displayOff_ = false;
        launchSettled_ = true;
        launchRequest_.reset();
        frozen_ = false;
        keepWindowForEndState_ = false;
    }
    sendRelease(release);
    endWatchdog(watchdog);
    endPhysicalRenewals();
    closeWindowOnMain(window);
    stopBridgeOnMain(bridge);
    if (oldSerial) {
        ScrcpyEncoderGate::release(oldSerial);
        if (auto concrete = std::dynamic_pointer_cast<ADB>(adb_)) concrete->pool()->unpin(*oldSerial);
    }
    session->stop(displayWasOff);
    // The session is gone with the stream, so no later stop would take a pause cover off.
    if (coverSerial) takePauseCoverOff(*coverSerial, coverDisplay);
    if (bridge) postMain([bridge]() mutable { bridge.reset(); });
    reportExit(StreamError::exitedUnexpectedly(1, "video socket closed"));
}

void NativeStreamManager::userClosed(const std::shared_ptr<NativeStreamSession>& session) {
    {
        std::lock_guard lock(mutex_);
        if (!session || session != session_) return;
    }
    // While the game is still being launched the close is held, and the window says so at once.
    const bool quits = preferences_.text(closeActionPreference) == std::optional<std::string>("quit");
    if (holdDuringLaunch(quits ? LaunchRequest::quit : LaunchRequest::leave)) return;
    Release release;
    std::shared_ptr<Watchdog> watchdog;
    PauseMenuHandler handler;
    {
        std::lock_guard lock(mutex_);
        if (!session || session != session_) return;
        gameplayInput_.close();
        release = takeGameplayRelease();
        watchdog = takeWatchdog();
        handler = pauseMenuHandler_;
    }
    sendRelease(release);
    endWatchdog(watchdog);
    const auto action = preferences_.text(closeActionPreference);
    if (action != std::optional<std::string>("quit") && handler) {
        handler(PauseMenuAction::of(PauseMenuAction::Kind::leaveOnDevice));
        return;
    }
    reportExit(StreamError::exitedUnexpectedly(0, ""));
}

void NativeStreamManager::watchForVideoStall(std::stop_token stop, std::weak_ptr<NativeStreamSession> weakSession,
                                             std::shared_ptr<FramePresenter> presenter, std::weak_ptr<Window> weakWindow) {
    std::optional<std::int64_t> lastPackets;
    std::optional<std::int64_t> lastEnqueued;
    int strikes = 0;
    bool rebuilt = false;
    for (;;) {
        options_.watchdogSleeper->sleepFor(options_.watchdogInterval, stop);
        if (stop.stop_requested()) return;
        auto session = weakSession.lock();
        if (!session) return;
        bool pausedOrFrozen = false;
        {
            std::lock_guard lock(mutex_);
            if (session_ != session || !streamLive_) return;
            // A window frozen on its poster until the game's facts arrive takes no frames either.
            pausedOrFrozen = frozen_ || menuOpen_ || presenter->frozen();
        }
        const std::int64_t packets = session->packetCount();
        const std::int64_t enqueued = presenter->framesAccepted();
        if (pausedOrFrozen) {
            strikes = 0;
            rebuilt = false;
        } else if (!lastPackets) {
            // The first check only records the counts.
        } else if (packets > *lastPackets && enqueued == *lastEnqueued) {
            if (strikes == 0) {
                strikes = 1;
            } else if (rebuilt) {
                logLine(logtag::stream, std::string(stallEndLine).substr(9));
                post([weakSession](NativeStreamManager& m) {
                    if (auto s = weakSession.lock()) m.videoEnded(s);
                });
                return;
            } else {
                logLine(logtag::stream, std::string(stallRebuildLine).substr(9));
                if (session->decoder().hasGoodParameterSets()) {
                    logLine(logtag::decoder, std::string(decoderRebuildLine).substr(6));
                    session->decoder().rebuildSession();
                }
                if (auto window = weakWindow.lock()) {
                    postMain([window] {
                        if (window->surface) window->surface->flushVideo();
                    });
                }
                if (stop.stop_requested()) return;
                strikes = 0;
                rebuilt = true;
            }
        } else {
            strikes = 0;
            rebuilt = false;
        }
        lastPackets = packets;
        lastEnqueued = enqueued;
        if (stop.stop_requested()) return;
    }
}

}  // namespace vantle
