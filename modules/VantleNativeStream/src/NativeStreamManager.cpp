// The stream manager's frame: its making and retirement, the strand and main-thread hops its work
// runs on, the window-size and key helpers, and the state the session engine reads and sets.

#include "VantleNativeStream/NativeStreamManager.hpp"

#include "NativeStreamWatchdog.hpp"
#include "NativeStreamWindow.hpp"

#include <algorithm>
#include <cmath>
#include <filesystem>

#include "VantleNativeStream/MacControllerBridge.hpp"
#include "VantleNativeStream/StreamServerFile.hpp"
#include "VantleStream/GameWindowTitle.hpp"
#include "VantleStream/ScrcpyEncoderGate.hpp"
#include "VantleStream/StreamError.hpp"
#include "VantleSupport/Preferences.hpp"
#include "VantleSupport/Text.hpp"

namespace vantle {

std::shared_ptr<NativeStreamManager> NativeStreamManager::create(std::shared_ptr<ADBServing> adb, Preferences& preferences,
                                                                 std::shared_ptr<PlayerSurfaceFactory> surfaces) {
    return create(std::move(adb), preferences, std::move(surfaces), Options());
}

std::shared_ptr<NativeStreamManager> NativeStreamManager::create(std::shared_ptr<ADBServing> adb, Preferences& preferences,
                                                                 std::shared_ptr<PlayerSurfaceFactory> surfaces,
                                                                 Options options) {
    std::shared_ptr<NativeStreamManager> made(
        new NativeStreamManager(std::move(adb), preferences, std::move(surfaces), std::move(options)));
    // The owners hold a pointer of their own: the last of them to let go retires the manager on its
    // own thread. The manager's threads reach it through weak pointers to `made`, which never keep
    // the owners' pointer alive.
    NativeStreamManager* const raw = made.get();
    return std::shared_ptr<NativeStreamManager>(raw, [made = std::move(made)](NativeStreamManager*) mutable {
        auto self = std::move(made);
        self->retire(std::move(self));
    });
}

NativeStreamManager::NativeStreamManager(std::shared_ptr<ADBServing> adb, Preferences& preferences,
                                         std::shared_ptr<PlayerSurfaceFactory> surfaces, Options options)
    : adb_(std::move(adb)),
      preferences_(preferences),
      surfaces_(std::move(surfaces)),
      options_([&] {
          // Without the program's own record, the driver keeps what it learns of the gamepad itself.
          if (!options.gamepadVerdicts) options.gamepadVerdicts = std::make_shared<GamepadVerdicts>();
          return std::move(options);
      }()),
      strand_(std::make_shared<SerialStrand>()) {
    strand_->start(strand_);
}

void NativeStreamManager::retire(std::shared_ptr<NativeStreamManager> self) {
    // A task of the strand waiting for the main thread gives up: this may be the main thread.
    lifetime_.request_stop();
    // What is queued runs, and the strand ends.
    strand_->shutdown();
    // Let go from a task of its own strand: the manager ends once that task is over, there.
    if (strand_->isCurrent()) return;
    std::shared_ptr<Watchdog> watchdog;
    std::shared_ptr<PhysicalDisconnectWatcher> watcher;
    std::shared_ptr<NativeStreamSession> session;
    {
        std::lock_guard lock(mutex_);
        watchdog = stallWatchdog_;
        watcher = physicalRecovery_;
        session = session_;
    }
    // The threads that take hold of the manager now and then end: the button's lease and reader,
    // the stall watchdog, the disconnect watcher's renewals; a stream still running (its owner did
    // not stop it) hands nothing more to the manager.
    endPauseButtonThreads();
    endWatchdog(watchdog);
    if (watcher) watcher->stopRenewals();
    if (session) {
        session->setOnEvent({});
        session->setOnVideoEnd({});
        session->audio().setOnAvailabilityChange({});
    }
    // A handler that took hold of the manager a moment before (on a socket's reader or the sound's
    // thread) lets go at once; the manager then ends here.
    while (self.use_count() > 1) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    self.reset();
}

NativeStreamManager::~NativeStreamManager() {
    strand_->shutdown();
    // A release still going out finishes before what it uses goes.
    joinPauseRelease();
    if (stallWatchdog_) {
        stallWatchdog_->stop.request_stop();
        if (stallWatchdog_->thread.joinable()) {
            if (stallWatchdog_->thread.get_id() == std::this_thread::get_id()) stallWatchdog_->thread.detach();
            else stallWatchdog_->thread.join();
        }
    }
}

// --- Plumbing ---------------------------------------------------------------------------------

void NativeStreamManager::post(std::function<void(NativeStreamManager&)> task) {
    std::weak_ptr<NativeStreamManager> weak = weak_from_this();
    strand_->post([weak, task = std::move(task)] {
        if (auto self = weak.lock()) task(*self);
    });
}

void NativeStreamManager::onStrand(std::function<void()> task) { strand_->post(std::move(task)); }

bool NativeStreamManager::onMain(std::function<void()> task, std::stop_token halt) {
    struct Wait {
        std::mutex mutex;
        std::condition_variable_any settled;
        bool taken = false;      // the main thread has begun the task
        bool abandoned = false;  // the caller stopped waiting first: the task never runs
        bool ran = false;
        bool dropped = false;
        std::exception_ptr failure;
    };
    auto wait = std::make_shared<Wait>();
    // The task and what it holds stay with the main thread; only the outcome comes back.
    surfaces_->mainThread()->postReportingDrop(
        [wait, task = std::move(task)] {
            {
                std::lock_guard lock(wait->mutex);
                if (wait->abandoned) return;  // it may refer to what its caller held
                wait->taken = true;
            }
            std::exception_ptr failure;
            try {
                task();
            } catch (...) {
                failure = std::current_exception();
            }
            std::lock_guard lock(wait->mutex);
            wait->ran = true;
            wait->failure = failure;
            wait->settled.notify_all();
        },
        [wait] {
            std::lock_guard lock(wait->mutex);
            wait->dropped = true;  // the main thread is gone
            wait->settled.notify_all();
        });
    // Either the caller's halt or the owners' release ends the wait, unless the task has begun.
    std::stop_source either;
    std::stop_callback onHalt(halt, [&either] { either.request_stop(); });
    std::stop_callback onRelease(lifetime_.get_token(), [&either] { either.request_stop(); });
    std::unique_lock lock(wait->mutex);
    wait->settled.wait(lock, either.get_token(), [&] { return wait->ran || wait->dropped; });
    if (!wait->ran && !wait->dropped) {
        if (!wait->taken) {
            wait->abandoned = true;
            return false;
        }
        wait->settled.wait(lock, [&] { return wait->ran || wait->dropped; });  // the task is running
    }
    if (wait->failure) std::rethrow_exception(wait->failure);
    return wait->ran;
}

void NativeStreamManager::postMain(std::function<void()> task) { surfaces_->mainThread()->post(std::move(task)); }

void NativeStreamManager::closeWindowOnMain(std::shared_ptr<Window> window) {
    if (!window) return;
    postMain([window] {
        if (!window->surface) return;
        window->surface->onClose = nullptr;
        window->surface->onKey = nullptr;
        window->surface->close();
        window->surface.reset();
    });
}

void NativeStreamManager::stopBridgeOnMain(std::shared_ptr<MacControllerBridge> bridge) {
    if (!bridge) return;
    onMain([bridge] { bridge->stop(); });
}

std::string NativeStreamManager::serverPath() const {
    if (options_.serverPath) return *options_.serverPath;
    return StreamServerFile::locate(&preferences_).string();
}

// --- Pure helpers -----------------------------------------------------------------------------

PlayerChromeLayout::Size NativeStreamManager::windowSize(const std::optional<std::string>& displaySize) {
    const PlayerChromeLayout::Size fallback{960, 640};
    if (!displaySize) return fallback;
    std::vector<std::string> pieces;
    for (const auto& p : text::split(*displaySize, '/'))
        if (!p.empty()) pieces.push_back(p);
    if (pieces.empty()) return fallback;
    std::vector<double> numbers;
    for (const auto& p : text::split(pieces.front(), 'x')) {
        if (p.empty()) continue;
        try {
            std::size_t used = 0;
            const double value = std::stod(p, &used);
            if (used == p.size() && std::isfinite(value)) numbers.push_back(value);
        } catch (const std::exception&) {
            // Not a number: the size is not two numbers, and the fallback below is used.
        }
    }
    if (numbers.size() != 2 || !(numbers[0] > 0) || !(numbers[1] > 0)) return fallback;
    const double width = std::min(numbers[0], 1100.0);
    return {width, width / (numbers[0] / numbers[1])};
}

PlayerChromeLayout::Size NativeStreamManager::startWindowSize(std::optional<double> aspectRatio,
                                                              const std::optional<std::string>& displaySize) {
    if (aspectRatio && std::isfinite(*aspectRatio) && *aspectRatio > 0) {
        const double width = *aspectRatio * 720;
        if (std::isfinite(width) && width > 0) return {width, 720};
    }
    return windowSize(displaySize);
}

std::optional<std::string> NativeStreamManager::displaySection(const std::string& dump, std::int64_t displayID) {
    static const std::string marker = "  Display: mDisplayId=";
    const std::string id = std::to_string(displayID);
    std::size_t begin = 0;
    for (;;) {
        const std::size_t next = dump.find(marker, begin);
        const std::string piece = dump.substr(begin, next == std::string::npos ? std::string::npos : next - begin);
        if (piece.size() > id.size() && piece.compare(0, id.size(), id) == 0) {
            const char after = piece[id.size()];
            if (after == ' ' || after == '\t' || after == '\n') return piece;
        }
        if (next == std::string::npos) return std::nullopt;
        begin = next + marker.size();
    }
}

std::optional<MenuEdge> NativeStreamManager::menuEdge(std::uint16_t macKeyCode) {
    switch (macKeyCode) {
        case 126: return MenuEdge::up;
        case 125: return MenuEdge::down;
        case 123: return MenuEdge::left;
        case 124: return MenuEdge::right;
        case 36:
        case 49:
        case 76: return MenuEdge::confirm;
        default: return std::nullopt;
    }
}

// --- Contract: state ------------------------------------------------------------------------

std::string NativeStreamManager::verifyInstallation() {
    std::error_code error;
    const auto path = serverPath();
    if (!std::filesystem::exists(path, error)) throw StreamError::serverFileMissing(StreamServerFile::searchedPlaces);
    // A distribution's server file speaks its own version of the protocol, which the server checks.
    if (const auto version = StreamServerFile::packagedVersion(path); version && *version != ScrcpyPin::expectedVersion)
        throw StreamError::serverFileMismatch(*version, ScrcpyPin::expectedVersion, path);
    return ScrcpyPin::expectedVersion;
}

NativeStreamManager::UnexpectedExitHandler NativeStreamManager::onUnexpectedExit() const {
    std::lock_guard lock(exitMutex_);
    return exitHandler_;
}

void NativeStreamManager::setUnexpectedExitHandler(UnexpectedExitHandler handler) {
    std::lock_guard lock(exitMutex_);
    exitHandler_ = std::move(handler);
}

void NativeStreamManager::reportExit(const StreamError& error) {
    if (auto handler = onUnexpectedExit()) handler(error);
}

bool NativeStreamManager::isRunning() {
    std::lock_guard lock(mutex_);
    return streamLive_;
}

std::int64_t NativeStreamManager::videoPacketCount() const {
    std::lock_guard lock(mutex_);
    return session_ ? session_->packetCount() : 0;
}

bool NativeStreamManager::soundPlaying() const {
    std::lock_guard lock(mutex_);
    return session_ && session_->audio().isPlaying();
}

bool NativeStreamManager::isGamePaused() {
    std::lock_guard lock(mutex_);
    return menuOpen_;
}

bool NativeStreamManager::preservesContentOnTeardown() {
    std::shared_ptr<NativeStreamSession> session;
    {
        std::lock_guard lock(mutex_);
        if (!emulatorDisplay_ || !session_) return false;
        session = session_;
    }
    return session->contentPreservationLatched();
}

std::optional<std::vector<std::uint8_t>> NativeStreamManager::lastFramePNG() {
    std::shared_ptr<NativeStreamSession> session;
    {
        std::lock_guard lock(mutex_);
        session = session_;
    }
    if (!session) return std::nullopt;
    return session->decoder().lastFramePNG();
}

void NativeStreamManager::setResumeTarget(const std::optional<std::string>& component,
                                          const std::optional<IntentExtras>& /*extras*/) {
    std::lock_guard lock(mutex_);
    resumeComponent_ = component;
}

void NativeStreamManager::setPauseMenuHandler(PauseMenuHandler handler) {
    std::vector<PauseMenuAction> held;
    {
        std::lock_guard lock(mutex_);
        pauseMenuHandler_ = handler;
        if (!handler) heldPauseActions_.clear();
        held = std::exchange(heldPauseActions_, {});
    }
    for (const auto& action : held) handler(action);
}

void NativeStreamManager::setSlotQueryHandler(SlotQueryHandler handler) {
    std::lock_guard lock(mutex_);
    slotQuery_ = std::move(handler);
}

void NativeStreamManager::setWindowTitle(const std::string& title) {
    std::shared_ptr<Window> window;
    {
        std::lock_guard lock(mutex_);
        window = window_;
    }
    if (!window) return;
    onMain([window, title] {
        if (!window->surface) return;
        window->surface->setTitle(title);
        window->surface->syncTitle();
    });
}

void NativeStreamManager::setGameAspectRatio(std::optional<double> ratio) {
    std::shared_ptr<Window> window;
    {
        std::lock_guard lock(mutex_);
        gameAspectRatio_ = ratio;
        window = window_;
    }
    if (!window) return;
    onMain([window, ratio] {
        if (window->surface) window->surface->setGameAspectRatio(ratio);
    });
}

void NativeStreamManager::setFirstPaintPoster(const std::optional<std::vector<std::uint8_t>>& png) {
    std::shared_ptr<Window> window;
    {
        std::lock_guard lock(mutex_);
        pendingPoster_ = png;
        window = window_;
    }
    if (!window || !png) return;
    auto image = Image::decode(*png);
    if (!image) return;
    onMain([window, image] {
        if (window->surface) window->surface->setPoster(*image);
    });
}

void NativeStreamManager::darkenHandheldScreen() {
    std::shared_ptr<NativeStreamSession> session;
    {
        std::lock_guard lock(mutex_);
        if (passiveMirror_ || !session_) return;
        session = session_;
        displayOff_ = true;
    }
    session->setDisplayPower(false);
}

void NativeStreamManager::setSessionInfo(const PlayerSessionInfo& info) {
    std::shared_ptr<Window> window;
    bool live = false;
    {
        std::lock_guard lock(mutex_);
        window = window_;
        live = !menuOpen_ && !frozen_;
    }
    if (window) {
        onMain([window, info, live] {
            if (!window->surface) return;
            if (live) {
                // The picture starts frozen on the poster; the game's facts mean its video may show.
                window->surface->flushVideo();
                window->surface->unfreeze();
            }
            window->surface->model().setSessionInfo(info);
            window->surface->setTitle(gameWindowTitle(info.gameTitle, info.systemName));
            window->surface->syncTitle();
        });
    }
    // The game is in front: what the window asked meanwhile is carried out now.
    settleLaunch();
}

}  // namespace vantle
