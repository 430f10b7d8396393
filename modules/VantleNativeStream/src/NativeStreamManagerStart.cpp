// The start of a stream: one start at a time, the game window made and shown on the main thread
// while the server starts on the handheld, the session's handlers, and what a live stream turns on
// (input, the stall watchdog, the controller bridge, the display's power and focus, the handheld's
// pause button).

#include "VantleNativeStream/NativeStreamManager.hpp"

#include "NativeStreamWatchdog.hpp"
#include "NativeStreamWindow.hpp"

#include <filesystem>
#include <future>

#include "VantleADB/ADB.hpp"
#include "VantleADB/ADBClientProtocol.hpp"
#include "VantleADB/DeviceContextPool.hpp"
#include "VantleNativeStream/MacControllerBridge.hpp"
#include "VantleNativeStream/StreamServerFile.hpp"
#include "VantleStream/ScrcpyEncoderGate.hpp"
#include "VantleStream/StreamError.hpp"
#include "VantleSupport/Cancellation.hpp"
#include "VantleSupport/IgnoredFailure.hpp"
#include "VantleSupport/Log.hpp"
#include "VantleSupport/Preferences.hpp"

namespace vantle {

using ScrcpyWire::GamepadReport;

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

void NativeStreamManager::startPassiveMirror(const std::string& serial, StreamProfile profile, const std::string& windowTitle) {
    startInternal(serial, profile, windowTitle, std::nullopt, std::nullopt, true, false, {});
}

// One start at a time: a second one waits for the first to finish, either way.
struct NativeStreamManager::StartTurn {
    explicit StartTurn(NativeStreamManager& manager) : manager(manager) {
        std::unique_lock lock(manager.mutex_);
        manager.startFinished_.wait(lock, [&] { return !manager.startInProgress_; });
        manager.startInProgress_ = true;
    }
    ~StartTurn() {
        {
            std::lock_guard lock(manager.mutex_);
            manager.startInProgress_ = false;
            manager.deferredVideoEnd_.reset();
        }
        manager.startFinished_.notify_all();
    }
    StartTurn(const StartTurn&) = delete;
    StartTurn& operator=(const StartTurn&) = delete;
    NativeStreamManager& manager;
};

// How the game window of a start comes out of the main thread.
enum class NativeStreamManager::WindowOutcome { shown, halted, none, replaced };

// What the window is made with.
struct NativeStreamManager::WindowLook {
    std::string title;
    PlayerChromeLayout::Size size;
    std::optional<double> aspect;
    std::optional<std::vector<std::uint8_t>> poster;
    bool passive = false;
};

// What one start has found and made so far.
struct NativeStreamManager::StreamStart {
    StreamStart(const std::string& serial, StreamProfile profile, const std::optional<std::string>& windowTitle,
                const std::optional<std::string>& displaySize, bool passive, bool turnScreenOff, std::stop_token halt)
        : serial(serial), profile(profile), windowTitle(windowTitle), displaySize(displaySize), passive(passive),
          turnScreenOff(turnScreenOff), halt(std::move(halt)) {}
    StreamStart(const StreamStart&) = delete;
    StreamStart& operator=(const StreamStart&) = delete;

    const std::string serial;
    const StreamProfile profile;
    const std::optional<std::string> windowTitle;
    const std::optional<std::string> displaySize;
    const bool passive;
    const bool turnScreenOff;
    const std::stop_token halt;

    std::string serverPath;
    std::optional<double> aspect;
    std::optional<std::vector<std::uint8_t>> poster;
    std::shared_ptr<NativeStreamSession> session;
    std::shared_ptr<Window> window;
    std::optional<GameKeys> gameKeys;
    std::shared_ptr<Watchdog> watchdog;
    bool bridgeWanted = false;
    bool endedMeanwhile = false;  // the stream ended while the start ran
    std::optional<std::int64_t> display;
    bool screenOff = false;
    std::optional<WindowOutcome> windowOutcome;
    // Last: its end waits for the window's task on every way out of the start (std::async's
    // future waits), while everything above is still there.
    std::future<WindowOutcome> windowReady;

    void awaitWindow() {
        if (windowOutcome) return;
        try {
            windowOutcome = windowReady.get();
        } catch (const std::exception& error) {
            logLine(logtag::stream, std::string("couldn't make the game window: ") + error.what());
            windowOutcome = WindowOutcome::none;
        } catch (...) {
            logLine(logtag::stream, "couldn't make the game window");
            windowOutcome = WindowOutcome::none;
        }
    }
};

std::optional<std::int64_t> NativeStreamManager::startInternal(const std::string& serial, StreamProfile profile,
                                                               const std::optional<std::string>& windowTitle,
                                                               const std::optional<std::string>& displaySize,
                                                               const std::optional<std::string>& resumeComponent,
                                                               bool passive, bool turnScreenOff,
                                                               std::stop_token halt) {
    const StartTurn turn(*this);
    stop();
    StreamStart start(serial, profile, windowTitle, displaySize, passive, turnScreenOff, std::move(halt));
    takeStartFacts(start, resumeComponent);
    makeSession(start);
    showWindowWhileServerStarts(start);
    startServer(start);
    goLive(start);
    startStallWatchdog(start);
    if (start.bridgeWanted) startControllerBridge(start);
    noteStreamDisplay(start);
    if (start.screenOff) start.session->setDisplayPower(false);
    sayHowInputReaches(start);
    if (start.display) focusStreamDisplay(start);
    if (!passive) startHandheldPauseButton(serial);
    return start.display;
}

// The server file must be there; the handheld, the game's target and what the window is made with
// are this start's.
void NativeStreamManager::takeStartFacts(StreamStart& start, const std::optional<std::string>& resumeComponent) {
    start.serverPath = serverPath();
    std::error_code missing;
    std::lock_guard lock(mutex_);
    passiveMirror_ = start.passive;
    passiveView_ = start.passive;
    if (!std::filesystem::exists(start.serverPath, missing)) throw StreamError::serverFileMissing(StreamServerFile::searchedPlaces);
    serial_ = start.serial;
    resumeComponent_ = resumeComponent;
    emulatorDisplay_.reset();
    start.aspect = gameAspectRatio_;
    start.poster = pendingPoster_;
}

void NativeStreamManager::makeSession(StreamStart& start) {
    auto client = adb_->client(start.serial);
    auto sessionOptions = options_.sessionOptions;
    sessionOptions.serverPath = start.serverPath;
    sessionOptions.preferences = &preferences_;
    // What the handheld did with the virtual gamepad is kept for its next streams, whenever the
    // stream finds out (a refusal may come after the start judged the gamepad taken).
    sessionOptions.onGamepadVerdict = [verdicts = options_.gamepadVerdicts, serial = start.serial,
                                       earlier = sessionOptions.onGamepadVerdict](bool refused) {
        verdicts->note(serial, refused);
        if (earlier) earlier(refused);
    };
    start.session = NativeStreamSession::create(client, true, sessionOptions);
    std::lock_guard lock(mutex_);
    session_ = start.session;
    // Until the session's facts arrive the window's close, pause, leave and quit are held.
    launchSettled_ = start.passive;
    launchRequest_.reset();
    locksWindowAspect_ = start.displaySize.has_value();
    acceptedVirtualStreamSize_ = false;
    streamLive_ = false;
}

// The window is made on the main thread, given its handlers and shown while the server starts on
// the handheld: the start waits for it only before it connects to the server, whose first bytes go
// to the window.
void NativeStreamManager::showWindowWhileServerStarts(StreamStart& start) {
    start.window = std::make_shared<Window>(surfaces_->mainThread());
    WindowLook look{start.windowTitle.value_or("Vantle"), startWindowSize(start.aspect, start.displaySize), start.aspect,
                    start.poster, start.passive};
    start.windowReady = std::async(std::launch::async, [this, window = start.window, session = start.session,
                                                        look = std::move(look), halt = start.halt] {
        return openWindow(window, session, look, halt);
    });
}

NativeStreamManager::WindowOutcome NativeStreamManager::openWindow(const std::shared_ptr<Window>& window,
                                                                   const std::shared_ptr<NativeStreamSession>& session,
                                                                   const WindowLook& look, std::stop_token halt) {
    std::optional<Image> posterImage;
    if (look.poster) posterImage = Image::decode(*look.poster);
    // A start that is halted while the main thread has not made the window yet (the application is
    // ending, and its main thread may never turn again) gives up; the window, should it still be
    // made, is closed by the close handed to the main thread after it.
    const bool made = onMain([window, factory = surfaces_, title = look.title, size = look.size, preferences = &preferences_,
                              aspect = look.aspect, posterImage, passive = look.passive] {
        window->surface = factory->create(title, size, *preferences);
        window->presenter = window->surface->presenter();
        window->surface->setGameAspectRatio(aspect);
        if (posterImage) window->surface->setPoster(*posterImage);
        if (!passive) window->surface->freezeFrame(std::nullopt);
        if (passive) window->surface->model().setSessionActionsAvailable(false);
        // Until the stream runs, the window says what it waits for: a real server takes seconds
        // to start on a slow handheld.
        if (!passive) window->surface->model().showLastingToast(PlayerSessionModel::startingLine);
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
    installStreamHandlers(window, session);
    installWindowHandlers(window, session, halt);
    onMain([window] {
        if (window->surface) window->surface->show();
    }, halt);
    return WindowOutcome::shown;
}

// A halt gives up the server start at once (its socket retries included); what it made goes with
// the failed start.
void NativeStreamManager::startServer(StreamStart& start) {
    const auto parameters = startParameters(start);
    try {
        throwIfCancelled(start.halt);
        start.session->start(parameters, start.halt);
    } catch (...) {
        failStart(start, true);
        throw;
    }
}

NativeStreamSession::StartParameters NativeStreamManager::startParameters(StreamStart& start) {
    NativeStreamSession::StartParameters parameters;
    {
        std::lock_guard lock(mutex_);
        start.gameKeys = gameKeys_;
    }
    parameters.gameKeys = sentGameKeys(start.gameKeys);
    parameters.maxSize = start.profile == StreamProfile::p720 ? 1280 : 1920;
    parameters.bitRate = start.profile == StreamProfile::p720 ? 8'000'000 : 16'000'000;
    parameters.maxFPS = 60;
    parameters.newDisplaySize = start.displaySize;
    parameters.logLevel = "warn";
    parameters.preserveContentOnTeardown = start.displaySize.has_value() && !start.passive;
    parameters.replaceExistingServer = true;
    // Decided once, at the start: a handheld known to refuse the gamepad is not offered it again.
    parameters.gamepadRefused = options_.gamepadVerdicts->refused(start.serial);
    parameters.beforeConnecting = [&start](std::stop_token) {
        start.awaitWindow();
        switch (*start.windowOutcome) {
        case WindowOutcome::shown: return;
        case WindowOutcome::halted:
            if (start.halt.stop_requested()) throw CancellationError();
            throw StreamError::serverStartFailed("no game window");
        case WindowOutcome::none: throw StreamError::serverStartFailed("no game window");
        case WindowOutcome::replaced: throw CancellationError();
        }
    };
    return parameters;
}

// The start failed: its session and window go, unless a later start has them already.
void NativeStreamManager::failStart(StreamStart& start, bool stopSession) {
    start.awaitWindow();
    bool mine = false;
    {
        std::lock_guard lock(mutex_);
        if (session_ == start.session) {
            session_.reset();
            mine = true;
        }
        if (window_ == start.window) window_.reset();
    }
    if (stopSession && mine) start.session->stop(false);
    closeWindowOnMain(start.window);
}

// The stream is live: input opens, the encoder and the handheld's connection are held, the stall
// watchdog is made, and an end met while the start ran is told now, as one that came just after it.
void NativeStreamManager::goLive(StreamStart& start) {
    {
        std::unique_lock lock(mutex_);
        if (session_ != start.session) {
            lock.unlock();
            closeWindowOnMain(start.window);
            throw CancellationError();
        }
        streamLive_ = true;
        if (!start.passive) {
            gameplayInput_.open();
            start.bridgeWanted = options_.controllerHub != nullptr;
        }
        ScrcpyEncoderGate::claim(start.serial);
        if (auto concrete = std::dynamic_pointer_cast<ADB>(adb_)) concrete->pool()->pin(start.serial);
        emulatorDisplay_ = start.session->displayID();
        start.watchdog = std::make_shared<Watchdog>();
        stallWatchdog_ = start.watchdog;
        if (!start.passive && start.turnScreenOff) displayOff_ = true;
        start.endedMeanwhile = std::exchange(deferredVideoEnd_, nullptr) == start.session;
    }
    if (start.endedMeanwhile) {
        post([weakSession = std::weak_ptr<NativeStreamSession>(start.session)](NativeStreamManager& m) {
            if (auto s = weakSession.lock()) m.videoEnded(s);
        });
    }
}

// The watchdog thread starts after it is stored, so a stop that takes it finds a joinable thread
// only once this start has made one; a stop before that cancels it through its stop source.
void NativeStreamManager::startStallWatchdog(StreamStart& start) {
    std::weak_ptr<NativeStreamManager> weak = weak_from_this();
    std::weak_ptr<NativeStreamSession> weakSession = start.session;
    std::weak_ptr<Window> weakWindow = start.window;
    auto presenter = start.window->presenter;
    const auto& watchdog = start.watchdog;
    auto token = watchdog->stop.get_token();
    std::lock_guard lock(mutex_);
    if (watchdog->stop.stop_requested()) return;  // stopped meanwhile
    watchdog->thread = std::thread([weak, token, weakSession, presenter, weakWindow] {
        if (auto self = weak.lock()) {
            auto* manager = self.get();
            self.reset();
            // The manager outlives its watchdog: it joins it before it goes.
            manager->watchForVideoStall(token, weakSession, presenter, weakWindow);
        }
    });
}

// The controllers of this PC, made and started on the main thread, kept while the stream is still
// this start's.
void NativeStreamManager::startControllerBridge(StreamStart& start) {
    std::weak_ptr<NativeStreamManager> weak = weak_from_this();
    std::weak_ptr<Window> weakWindow = start.window;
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
        if (session_ == start.session && bridge) {
            controllerBridge_ = bridge;
            keep = true;
        }
    }
    if (!keep) stopBridgeOnMain(bridge);
}

// The stream's display and whether the handheld's screen goes off, while the stream is still this
// start's.
void NativeStreamManager::noteStreamDisplay(StreamStart& start) {
    std::lock_guard lock(mutex_);
    if (session_ != start.session) return;
    start.display = emulatorDisplay_;
    start.screenOff = displayOff_ && !start.passive;
}

// How input reaches a handheld that refused the gamepad, said once in the window, which stops
// saying that the stream is starting.
void NativeStreamManager::sayHowInputReaches(StreamStart& start) {
    std::optional<std::string> notice;
    const auto& gameKeys = start.gameKeys;
    if (!start.passive) {
        switch (start.session->inputSinkKind()) {
        case InputSink::Kind::gamepad: break;
        case InputSink::Kind::gameKeys: notice = PlayerSessionModel::gameKeysNotice(gameKeys->emulatorName); break;
        case InputSink::Kind::androidKeys:
            notice = gameKeys ? PlayerSessionModel::unreadKeysNotice(gameKeys->emulatorName)
                              : std::string(PlayerSessionModel::gamepadRefusedNotice);
            break;
        }
    }
    if (notice) logLine(logtag::stream, "the game window says: " + *notice);
    postMain([window = start.window, notice] {
        if (!window->surface) return;
        auto& model = window->surface->model();
        model.withdrawToast(PlayerSessionModel::startingLine);
        if (notice) model.noteInputWithoutGamepad(*notice);
    });
}

// Input focus on the stream's display, so that the game takes the keys sent there; without it the
// focus watchdog of the session taps the display.
void NativeStreamManager::focusStreamDisplay(StreamStart& start) {
    try {
        adb_->client(start.serial)->focusDisplay(static_cast<int>(*start.display));
    } catch (const std::exception& error) {
        logDropped(logtag::stream, "give input focus to display " + std::to_string(*start.display), error);
    }
}

// The stream's pictures, facts, sound and end reach the window and the manager.
void NativeStreamManager::installStreamHandlers(const std::shared_ptr<Window>& window,
                                                const std::shared_ptr<NativeStreamSession>& session) {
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
        auto self = weak.lock();
        if (!self) return;
        // The handheld sends no sound at all (its Android keeps it from being captured).
        if (const auto* codec = std::get_if<ScrcpyWire::CodecMeta>(&event);
            codec && codec->codecID == ScrcpyWire::CodecID::disabled) {
            logLine(logtag::stream, "the handheld sends no sound (audio stream disabled); the game window says: " +
                                        std::string(PlayerSessionModel::handheldSilentNotice));
            self->postMain([weakWindow] {
                auto window = weakWindow.lock();
                if (window && window->surface) window->surface->model().noteHandheldSilent();
            });
            return;
        }
        const auto* meta = std::get_if<ScrcpyWire::SessionMeta>(&event);
        if (!meta) return;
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
}

// What the person does in the window (close, keys, the pause menu, the volume, the slots) reaches
// the manager's strand; set on the main thread.
void NativeStreamManager::installWindowHandlers(const std::shared_ptr<Window>& window,
                                                const std::shared_ptr<NativeStreamSession>& session,
                                                std::stop_token halt) {
    std::weak_ptr<NativeStreamManager> weak = weak_from_this();
    std::weak_ptr<NativeStreamSession> weakSession = session;
    std::weak_ptr<Window> weakWindow = window;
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

}  // namespace vantle
