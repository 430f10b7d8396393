#include "VantleNativeStream/NativeStreamManager.hpp"

#include "NativeStreamWindow.hpp"

#include <cmath>
#include <deque>
#include <filesystem>
#include <future>

#include "VantleADB/ADB.hpp"
#include "VantleADB/ADBClientProtocol.hpp"
#include "VantleADB/ADBServing.hpp"
#include "VantleADB/DeviceContextPool.hpp"
#include "VantleNativeStream/GamepadInputMixer.hpp"
#include "VantleNativeStream/MacControllerBridge.hpp"
#include "VantleNativeStream/StreamServerFile.hpp"
#include "VantleStream/GameWindowTitle.hpp"
#include "VantleStream/ScrcpyEncoderGate.hpp"
#include "VantleStream/StreamError.hpp"
#include "VantleSupport/Cancellation.hpp"
#include "VantleSupport/Log.hpp"
#include "VantleSupport/Preferences.hpp"
#include "VantleSupport/Text.hpp"

namespace vantle {

using ScrcpyWire::ControlMessage;
using ScrcpyWire::GamepadReport;

struct NativeStreamManager::Watchdog {
    std::stop_source stop;
    std::thread thread;
};

namespace {

GamepadReport neutralReport() { return GamepadReport(); }

}  // namespace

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
      options_(std::move(options)),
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
    return StreamServerFile::locate().string();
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
    if (!std::filesystem::exists(path, error)) throw StreamError::scrcpyNotFound();
    // A distribution's server file speaks its own version of the protocol, which the server checks.
    if (const auto version = StreamServerFile::packagedVersion(path); version && *version != ScrcpyPin::expectedVersion)
        throw StreamError::versionMismatch(*version, ScrcpyPin::expectedVersion);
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
    if (!window) return;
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

// --- Start -----------------------------------------------------------------------------------

std::optional<std::int64_t> NativeStreamManager::start(const std::string& serial, StreamProfile profile, InputMode /*mode*/,
                                                       const std::optional<std::string>& windowTitle,
                                                       const std::optional<std::string>& displaySize,
                                                       const std::optional<std::string>& resumeComponent,
                                                       const std::optional<IntentExtras>& /*resumeExtras*/,
                                                       bool turnScreenOff, std::stop_token halt) {
    return startInternal(serial, profile, windowTitle, displaySize, resumeComponent, false, turnScreenOff,
                         std::move(halt));
}

void NativeStreamManager::prepareStart(const std::string& serial) {
    std::string path;
    std::shared_ptr<ADBClientProtocol> client;
    try {
        path = serverPath();
        client = adb_->client(serial);
    } catch (const std::exception&) {
        return;
    }
    Preferences* preferences = &preferences_;
    auto pushed = std::async(std::launch::async, [client, path, preferences]() -> std::optional<std::string> {
        try {
            const std::string digest = StreamServerFile::checkedDigest(path, preferences);
            client->push(path, StreamServerFile::handheldPath);
            return digest;
        } catch (const std::exception&) {
            return std::nullopt;  // the start pushes it itself
        }
    }).share();
    // A push staged earlier and never used is let go outside the lock: its end is waited for.
    std::optional<StagedServer> previous;
    {
        std::lock_guard lock(mutex_);
        previous = std::exchange(stagedServer_, StagedServer{serial, path, std::move(pushed)});
    }
}

void NativeStreamManager::startPassiveMirror(const std::string& serial, StreamProfile profile, const std::string& windowTitle) {
    startInternal(serial, profile, windowTitle, std::nullopt, std::nullopt, true, false, {});
}

std::optional<std::int64_t> NativeStreamManager::startInternal(const std::string& serial, StreamProfile profile,
                                                               const std::optional<std::string>& windowTitle,
                                                               const std::optional<std::string>& displaySize,
                                                               const std::optional<std::string>& resumeComponent,
                                                               bool passive, bool turnScreenOff,
                                                               std::stop_token halt) {
    {
        // One start at a time: a second one waits for the first to finish, either way.
        std::unique_lock lock(mutex_);
        startFinished_.wait(lock, [&] { return !startInProgress_; });
        startInProgress_ = true;
    }
    struct StartClaim {
        NativeStreamManager& manager;
        ~StartClaim() {
            {
                std::lock_guard lock(manager.mutex_);
                manager.startInProgress_ = false;
            }
            manager.startFinished_.notify_all();
        }
    } claim{*this};

    stop();

    const std::string path = serverPath();
    std::error_code missing;
    std::optional<double> aspect;
    std::optional<std::vector<std::uint8_t>> poster;
    {
        std::lock_guard lock(mutex_);
        passiveMirror_ = passive;
        passiveView_ = passive;
        if (!std::filesystem::exists(path, missing)) throw StreamError::scrcpyNotFound();
        serial_ = serial;
        resumeComponent_ = resumeComponent;
        emulatorDisplay_.reset();
        aspect = gameAspectRatio_;
        poster = pendingPoster_;
    }

    auto client = adb_->client(serial);
    auto sessionOptions = options_.sessionOptions;
    sessionOptions.serverPath = path;
    sessionOptions.preferences = &preferences_;
    auto session = NativeStreamSession::create(client, true, sessionOptions);
    {
        std::lock_guard lock(mutex_);
        session_ = session;
        locksWindowAspect_ = displaySize.has_value();
        acceptedVirtualStreamSize_ = false;
        streamLive_ = false;
    }

    // The window is made on the main thread, given its handlers and shown while the server starts
    // on the handheld: the start waits for it only before it connects to the server, whose first
    // bytes go to the window.
    auto window = std::make_shared<Window>(surfaces_->mainThread());
    const auto size = startWindowSize(aspect, displaySize);
    const std::string title = windowTitle.value_or("Vantle");
    Preferences* preferences = &preferences_;
    auto factory = surfaces_;
    enum class WindowOutcome { shown, halted, none, replaced };
    // The future's end is waited for on every way out of this start (std::async's future waits).
    auto windowReady = std::async(std::launch::async, [this, window, factory, title, size, preferences, aspect, poster,
                                                       passive, session, halt] {
        std::optional<Image> posterImage;
        if (poster) posterImage = Image::decode(*poster);
        // A start that is halted while the main thread has not made the window yet (the application
        // is ending, and its main thread may never turn again) gives up; the window, should it still
        // be made, is closed by the close handed to the main thread after it.
        const bool made = onMain([window, factory, title, size, preferences, aspect, posterImage, passive] {
            window->surface = factory->create(title, size, *preferences);
            window->presenter = window->surface->presenter();
            window->surface->setGameAspectRatio(aspect);
            if (posterImage) window->surface->setPoster(*posterImage);
            if (!passive) window->surface->freezeFrame(std::nullopt);
            if (passive) window->surface->model().setSessionActionsAvailable(false);
        }, halt);
        if (!made) return WindowOutcome::halted;
        if (!window->presenter) return WindowOutcome::none;
        std::shared_ptr<Window> kept;
        {
            std::lock_guard lock(mutex_);
            // A stop came between: this start is over.
            if (session_ != session) return WindowOutcome::replaced;
            // A window still kept for an end state that never came gives way to the new one.
            kept = std::exchange(window_, window);
        }
        closeWindowOnMain(kept);
        installHandlers(window, session, halt);
        onMain([window] {
            if (window->surface) window->surface->show();
        }, halt);
        return WindowOutcome::shown;
    });
    std::optional<WindowOutcome> windowOutcome;
    const auto awaitWindow = [&] {
        if (windowOutcome) return;
        try {
            windowOutcome = windowReady.get();
        } catch (...) {
            windowOutcome = WindowOutcome::none;
        }
    };

    auto failStart = [&](bool stopSession) {
        awaitWindow();
        bool mine = false;
        {
            std::lock_guard lock(mutex_);
            if (session_ == session) {
                session_.reset();
                mine = true;
            }
            if (window_ == window) window_.reset();
        }
        if (stopSession && mine) session->stop(false);
        closeWindowOnMain(window);
    };

    NativeStreamSession::StartParameters parameters;
    parameters.maxSize = profile == StreamProfile::p720 ? 1280 : 1920;
    parameters.bitRate = profile == StreamProfile::p720 ? 8'000'000 : 16'000'000;
    parameters.maxFPS = 60;
    parameters.newDisplaySize = displaySize;
    parameters.logLevel = "warn";
    parameters.preserveContentOnTeardown = displaySize.has_value() && !passive;
    parameters.replaceExistingServer = true;
    std::optional<StagedServer> staged;
    {
        std::lock_guard lock(mutex_);
        staged = std::exchange(stagedServer_, std::nullopt);
    }
    if (staged && staged->serial == serial && staged->path == path) {
        parameters.serverStaged = [pushed = staged->pushed](const std::string& digest, std::stop_token stop) {
            while (pushed.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready) {
                if (stop.stop_requested()) return false;
            }
            return pushed.get() == std::optional<std::string>(digest);
        };
    }
    parameters.beforeConnecting = [&](std::stop_token) {
        awaitWindow();
        switch (*windowOutcome) {
        case WindowOutcome::shown: return;
        case WindowOutcome::halted:
            if (halt.stop_requested()) throw CancellationError();
            throw StreamError::serverStartFailed("no game window");
        case WindowOutcome::none: throw StreamError::serverStartFailed("no game window");
        case WindowOutcome::replaced: throw CancellationError();
        }
    };
    try {
        // A halt gives up the server start at once (its socket retries included); what it made
        // goes with the failed start.
        throwIfCancelled(halt);
        session->start(parameters, halt);
    } catch (...) {
        failStart(true);
        throw;
    }

    std::shared_ptr<Watchdog> watchdog;
    bool bridgeWanted = false;
    {
        std::unique_lock lock(mutex_);
        if (session_ != session) {
            lock.unlock();
            closeWindowOnMain(window);
            throw CancellationError();
        }
        streamLive_ = true;
        if (!passive) {
            gameplayInput_.open();
            bridgeWanted = options_.controllerHub != nullptr;
        }
        ScrcpyEncoderGate::claim(serial);
        if (auto concrete = std::dynamic_pointer_cast<ADB>(adb_)) concrete->pool()->pin(serial);
        emulatorDisplay_ = session->displayID();
        watchdog = std::make_shared<Watchdog>();
        stallWatchdog_ = watchdog;
        if (!passive && turnScreenOff) displayOff_ = true;
    }
    // The watchdog thread starts after it is stored, so a stop that takes it finds a joinable thread
    // only once this start has made one; a stop before that cancels it through its stop source.
    {
        std::weak_ptr<NativeStreamManager> weak = weak_from_this();
        std::weak_ptr<NativeStreamSession> weakSession = session;
        std::weak_ptr<Window> weakWindow = window;
        auto presenter = window->presenter;
        auto token = watchdog->stop.get_token();
        std::lock_guard lock(mutex_);
        if (watchdog->stop.stop_requested()) {
            // Stopped meanwhile.
        } else {
            watchdog->thread = std::thread([weak, token, weakSession, presenter, weakWindow] {
                if (auto self = weak.lock()) {
                    auto* manager = self.get();
                    self.reset();
                    // The manager outlives its watchdog: it joins it before it goes.
                    manager->watchForVideoStall(token, weakSession, presenter, weakWindow);
                }
            });
        }
    }
    if (bridgeWanted) {
        std::weak_ptr<NativeStreamManager> weak = weak_from_this();
        std::weak_ptr<Window> weakWindow = window;
        std::shared_ptr<MacControllerBridge> bridge;
        ControllerHub* hub = options_.controllerHub;
        onMain([&bridge, hub, weak, weakWindow] {
            bridge = std::make_shared<MacControllerBridge>(
                *hub,
                [weak](const GamepadReport& report) {
                    if (auto self = weak.lock()) self->handleControllerReport(report);
                },
                [weak, weakWindow](MenuEdge edge) {
                    auto self = weak.lock();
                    auto window = weakWindow.lock();
                    if (!self || !window || !window->surface) return;
                    auto& model = window->surface->model();
                    if (model.phase() != PlayerSessionModel::Phase::playing) model.handleControllerEdge(edge);
                    else if (edge == MenuEdge::menu) self->post([](NativeStreamManager& m) { m.setGamePaused(true); });
                });
            bridge->start();
        });
        bool keep = false;
        {
            std::lock_guard lock(mutex_);
            if (session_ == session && bridge) {
                controllerBridge_ = bridge;
                keep = true;
            }
        }
        if (!keep) stopBridgeOnMain(bridge);
    }
    std::optional<std::int64_t> display;
    bool screenOff = false;
    {
        std::lock_guard lock(mutex_);
        if (session_ == session) {
            display = emulatorDisplay_;
            screenOff = displayOff_ && !passive;
        }
    }
    if (screenOff) session->setDisplayPower(false);
    if (display) {
        try {
            adb_->client(serial)->focusDisplay(static_cast<int>(*display));
        } catch (const std::exception&) {
        }
    }
    if (!passive) startHandheldPauseButton(serial);
    return display;
}

void NativeStreamManager::installHandlers(const std::shared_ptr<Window>& window,
                                          const std::shared_ptr<NativeStreamSession>& session, std::stop_token halt) {
    std::weak_ptr<NativeStreamManager> weak = weak_from_this();
    std::weak_ptr<NativeStreamSession> weakSession = session;
    std::weak_ptr<Window> weakWindow = window;

    // Per frame: one counter increment and the presenter's hand-off, on the decoding thread.
    auto counter = decodedFrames_;
    auto presenter = window->presenter;
    session->decoder().setOnFrame([counter, presenter](const VideoFrame& frame) {
        counter->fetch_add(1, std::memory_order_relaxed);
        presenter->enqueue(frame);
    });
    session->setOnEvent([weak, weakWindow](const StreamEvent& event) {
        const auto* meta = std::get_if<ScrcpyWire::SessionMeta>(&event);
        auto self = weak.lock();
        if (!meta || !self) return;
        const int width = meta->width, height = meta->height;
        self->post([weakWindow, width, height](NativeStreamManager& m) { m.applyStreamSize(width, height, weakWindow); });
    });
    // Sound that cannot play is shown in the window (the volume control, a toast the first time).
    session->audio().setOnAvailabilityChange([weak, weakWindow](bool available) {
        auto self = weak.lock();
        if (!self) return;
        self->postMain([weakWindow, available] {
            auto window = weakWindow.lock();
            if (window && window->surface) window->surface->model().setSoundAvailable(available);
        });
    });
    session->setOnVideoEnd([weak, weakSession] {
        auto self = weak.lock();
        if (!self) return;
        self->post([weakSession](NativeStreamManager& m) {
            if (auto s = weakSession.lock()) m.videoEnded(s);
        });
    });

    bool passive = false;
    {
        std::lock_guard lock(mutex_);
        passive = passiveMirror_;
    }
    onMain([weak, weakSession, weakWindow, window, passive] {
        if (!window->surface) return;
        auto& surface = *window->surface;
        surface.onClose = [weak, weakSession] {
            auto self = weak.lock();
            if (!self) return;
            self->post([weakSession](NativeStreamManager& m) {
                if (auto s = weakSession.lock()) m.userClosed(s);
            });
        };
        surface.onKey = [weak, weakSession, weakWindow](std::uint16_t code, bool down) {
            if (auto self = weak.lock()) self->routeKey(code, down, weakSession, weakWindow);
        };
        auto& model = surface.model();
        model.onResume = [weak] {
            if (auto self = weak.lock()) self->post([](NativeStreamManager& m) { m.setGamePaused(false); });
        };
        model.onTogglePause = [weak] {
            if (auto self = weak.lock()) self->post([](NativeStreamManager& m) { m.togglePauseMenu(); });
        };
        model.onPauseAction = [weak, passive](PauseMenuAction action) {
            if (passive) return;
            if (auto self = weak.lock()) self->post([action](NativeStreamManager& m) { m.routePauseAction(action); });
        };
        model.onScreenshot = [weak, passive] {
            if (passive) return;
            if (auto self = weak.lock())
                self->post([](NativeStreamManager& m) {
                    m.routePauseAction(PauseMenuAction::of(PauseMenuAction::Kind::screenshot));
                });
        };
        model.onVolume = [weak, weakSession](double volume) {
            if (auto self = weak.lock())
                self->post([weakSession, volume](NativeStreamManager&) {
                    if (auto s = weakSession.lock()) s->audio().setVolume(static_cast<float>(volume / 100));
                });
        };
        model.onQuerySlots = [weak](PlayerSessionModel::SlotReply reply) {
            auto self = weak.lock();
            if (!self) {
                reply(std::vector<bool>(PlayerSessionModel::slotCount, false));
                return;
            }
            self->post([reply](NativeStreamManager& m) {
                SlotQueryHandler query;
                {
                    std::lock_guard lock(m.mutex_);
                    query = m.slotQuery_;
                }
                reply(query ? query() : std::vector<bool>(PlayerSessionModel::slotCount, false));
            });
        };
        if (auto s = weakSession.lock()) {
            const double volume = model.volume();
            s->audio().setVolume(model.muted() ? 0.0f : static_cast<float>(volume / 100));
        }
    }, halt);
}

// --- Key routing (main thread) and pause actions ------------------------------------------------

void NativeStreamManager::routeKey(std::uint16_t macKeyCode, bool down, const std::weak_ptr<NativeStreamSession>& session,
                                   const std::weak_ptr<Window>& weakWindow) {
    if (passiveView_.load()) return;
    auto window = weakWindow.lock();
    if (!window || !window->surface) return;
    auto& model = window->surface->model();
    const auto phase = model.phase();
    if (phase == PlayerSessionModel::Phase::playing || phase == PlayerSessionModel::Phase::paused) {
        const auto escape = Keymap::macKeyCode(Keymap::Action::escape, preferences_);
        if (macKeyCode != escape) {
            if (menuOpenView_.load()) {
                if (!down) return;
                if (auto edge = menuEdge(macKeyCode)) model.handleControllerEdge(*edge);
                return;
            }
            auto action = Keymap::action(macKeyCode, preferences_);
            if (!action) return;
            const auto a = *action;
            post([a, down, session](NativeStreamManager& m) { m.applyKey(a, down, session.lock()); });
            return;
        }
        if (!down) return;
        if (phase != PlayerSessionModel::Phase::playing && model.back()) return;
        const bool pause = !menuOpenView_.load();
        post([pause](NativeStreamManager& m) { m.setGamePaused(pause); });
        return;
    }
    if (!down) return;
    if (auto edge = menuEdge(macKeyCode)) model.handleControllerEdge(*edge);
}

void NativeStreamManager::handleKey(std::uint16_t macKeyCode, bool down) {
    std::weak_ptr<NativeStreamSession> session;
    std::weak_ptr<Window> window;
    {
        std::lock_guard lock(mutex_);
        session = session_;
        window = window_;
    }
    auto action = Keymap::action(macKeyCode, preferences_);
    if (!action) return;
    const auto a = *action;
    post([a, down, session](NativeStreamManager& m) { m.applyKey(a, down, session.lock()); });
}

void NativeStreamManager::handleControllerReport(const GamepadReport& report) {
    std::weak_ptr<NativeStreamSession> session;
    {
        std::lock_guard lock(mutex_);
        session = session_;
    }
    post([report, session](NativeStreamManager& m) {
        if (auto s = session.lock()) m.forwardController(report, s);
    });
}

void NativeStreamManager::routePauseAction(PauseMenuAction action) {
    if (action.kind == PauseMenuAction::Kind::resume) {
        setGamePaused(false);
        return;
    }
    PauseMenuHandler handler;
    bool held = false;
    {
        std::unique_lock lock(mutex_);
        if (action.kind == PauseMenuAction::Kind::quit) {
            gameplayInput_.close();
            auto release = takeGameplayRelease();
            lock.unlock();
            sendRelease(release);
            lock.lock();
        }
        handler = pauseMenuHandler_;
        // The window is up before the session has said where its actions go: the action waits
        // for the handler instead of going nowhere.
        if (!handler && session_ && !passiveMirror_) {
            heldPauseActions_.push_back(action);
            held = true;
        }
    }
    if (held) logLine(logtag::stream, "a pause-menu action waits for the session to take the window's actions");
    if (handler) handler(action);
}

void NativeStreamManager::reportPauseActionResult(const PauseMenuAction& action, bool succeeded) {
    std::shared_ptr<Window> window;
    {
        std::lock_guard lock(mutex_);
        window = window_;
    }
    if (!window) return;
    postMain([window, action, succeeded] {
        if (!window->surface) return;
        auto& model = window->surface->model();
        using Kind = PauseMenuAction::Kind;
        switch (action.kind) {
        case Kind::saveState:
            model.noteSaveResult(action.slot, succeeded);
            break;
        case Kind::loadState:
            model.noteLoadResult(action.slot, succeeded);
            break;
        case Kind::toggleFastForward:
            model.noteFastForwardResult(succeeded);
            break;
        case Kind::screenshot:
            model.noteScreenshotResult(succeeded);
            break;
        default:
            break;
        }
    });
}

void NativeStreamManager::reportEmptySlot(const PauseMenuAction& action) {
    std::shared_ptr<Window> window;
    {
        std::lock_guard lock(mutex_);
        window = window_;
    }
    if (!window) return;
    postMain([window, slot = action.slot] {
        if (window->surface) window->surface->model().noteLoadSlotEmpty(slot);
    });
}

// --- Input ------------------------------------------------------------------------------------

void NativeStreamManager::applyKey(Keymap::Action action, bool down, const std::shared_ptr<NativeStreamSession>& session) {
    std::shared_ptr<NativeStreamSession> target;
    std::optional<ControlMessage> keyMessage;
    std::optional<GamepadReport> report;
    {
        std::lock_guard lock(mutex_);
        if (!session || session != session_ || !streamLive_ || !gameplayInput_.isOpen || menuOpen_ || passiveMirror_)
            return;
        target = session_;
        const auto control = Keymap::control(action);
        if (const auto* key = std::get_if<Keymap::AndroidKeycode>(&control)) {
            if (displayFocusLost_) return;
            if (down) heldNavigationKeys_.insert(key->code);
            else heldNavigationKeys_.erase(key->code);
            keyMessage = ControlMessage::injectKeycode(down ? ControlMessage::Action::down : ControlMessage::Action::up,
                                                       key->code, 0, 0);
        } else {
            if (down) heldKeys_.insert(action);
            else heldKeys_.erase(action);
            if (!displayFocusLost_) report = GamepadInputMixer::report(heldKeys_, controllerReport_);
        }
    }
    // The session orders its writes; the strand orders these calls.
    if (keyMessage) target->send(*keyMessage);
    if (report) target->sendGamepad(*report);
}

void NativeStreamManager::forwardController(const GamepadReport& report, const std::shared_ptr<NativeStreamSession>& session) {
    std::optional<GamepadReport> merged;
    {
        std::lock_guard lock(mutex_);
        if (session != session_ || !streamLive_ || passiveMirror_) return;
        if (!gameplayInput_.acceptsController(report)) return;
        controllerReport_ = report;
        if (!menuOpen_ && !displayFocusLost_) merged = GamepadInputMixer::report(heldKeys_, controllerReport_);
    }
    if (merged) session->sendGamepad(*merged);
}

NativeStreamManager::Release NativeStreamManager::takeGameplayRelease() {
    Release release;
    heldKeys_.clear();
    controllerReport_ = neutralReport();
    if (session_ && !passiveMirror_) {
        release.session = session_;
        release.keyUps.assign(heldNavigationKeys_.begin(), heldNavigationKeys_.end());
    }
    heldNavigationKeys_.clear();
    return release;
}

void NativeStreamManager::sendRelease(const Release& release) {
    if (!release.session) return;
    release.session->sendGamepad(neutralReport());
    for (const auto code : release.keyUps)
        release.session->send(ControlMessage::injectKeycode(ControlMessage::Action::up, code, 0, 0));
}

void NativeStreamManager::releaseGameplayInput() {
    Release release;
    {
        std::lock_guard lock(mutex_);
        release = takeGameplayRelease();
    }
    sendRelease(release);
}

void NativeStreamManager::setDisplayFocusLost(bool lost) {
    Release release;
    std::optional<GamepadReport> resend;
    std::shared_ptr<NativeStreamSession> session;
    {
        std::lock_guard lock(mutex_);
        if (displayFocusLost_ == lost) return;
        displayFocusLost_ = lost;
        if (lost) release = takeGameplayRelease();
        else if (session_ && streamLive_ && !passiveMirror_ && !menuOpen_ && gameplayInput_.isOpen) {
            session = session_;
            resend = GamepadInputMixer::report(heldKeys_, controllerReport_);
        }
    }
    sendRelease(release);
    if (session && resend) session->sendGamepad(*resend);
}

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
        controllerReport_ = neutralReport();
        oldSerial = serial_;
        serial_.reset();
        resumeComponent_.reset();
        emulatorDisplay_.reset();
        watchdog = takeWatchdog();
        slotQuery_ = nullptr;
        displayFocusLost_ = false;
        displayWasOff = displayOff_;
        displayOff_ = false;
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

// --- The end of a stream ----------------------------------------------------------------------

void NativeStreamManager::videoEnded(const std::shared_ptr<NativeStreamSession>& session) {
    Release release;
    std::shared_ptr<Window> window;
    std::shared_ptr<Watchdog> watchdog;
    std::shared_ptr<MacControllerBridge> bridge;
    std::optional<std::string> oldSerial;
    bool displayWasOff = false;
    {
        std::lock_guard lock(mutex_);
        if (!session || session != session_) return;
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
