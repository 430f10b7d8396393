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
#include "VantleStream/ScrcpyEncoderGate.hpp"
#include "VantleStream/StreamError.hpp"
#include "VantleSupport/Cancellation.hpp"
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
                manager.deferredVideoEnd_.reset();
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
    // What the handheld did with the virtual gamepad is kept for its next streams, whenever the
    // stream finds out (a refusal may come after the start judged the gamepad taken).
    const auto verdicts = options_.gamepadVerdicts;
    sessionOptions.onGamepadVerdict = [verdicts, serial, earlier = sessionOptions.onGamepadVerdict](bool refused) {
        verdicts->note(serial, refused);
        if (earlier) earlier(refused);
    };
    auto session = NativeStreamSession::create(client, true, sessionOptions);
    {
        std::lock_guard lock(mutex_);
        session_ = session;
        // Until the session's facts arrive the window's close, pause, leave and quit are held.
        launchSettled_ = passive;
        launchRequest_.reset();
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
            // Until the stream runs, the window says what it waits for: a real server takes
            // seconds to start on a slow handheld.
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
    std::optional<GameKeys> gameKeys;
    {
        std::lock_guard lock(mutex_);
        gameKeys = gameKeys_;
    }
    // Keys no button of which the game reads would reach nothing: Android's gamepad key codes go.
    if (gameKeys && gameKeys->readsAny()) parameters.gameKeys = gameKeys;
    parameters.maxSize = profile == StreamProfile::p720 ? 1280 : 1920;
    parameters.bitRate = profile == StreamProfile::p720 ? 8'000'000 : 16'000'000;
    parameters.maxFPS = 60;
    parameters.newDisplaySize = displaySize;
    parameters.logLevel = "warn";
    parameters.preserveContentOnTeardown = displaySize.has_value() && !passive;
    parameters.replaceExistingServer = true;
    // Decided once, at the start: a handheld known to refuse the gamepad is not offered it again.
    parameters.gamepadRefused = verdicts->refused(serial);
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
    bool endedMeanwhile = false;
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
        endedMeanwhile = std::exchange(deferredVideoEnd_, nullptr) == session;
    }
    // An end met while the start ran is told now, as one that came just after it.
    if (endedMeanwhile) {
        post([weakSession = std::weak_ptr<NativeStreamSession>(session)](NativeStreamManager& m) {
            if (auto s = weakSession.lock()) m.videoEnded(s);
        });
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
    {
        // How input reaches a handheld that refused the gamepad, said once in the window.
        std::optional<std::string> notice;
        if (!passive) {
            switch (session->inputSinkKind()) {
            case InputSink::Kind::gamepad: break;
            case InputSink::Kind::gameKeys: notice = PlayerSessionModel::gameKeysNotice(gameKeys->emulatorName); break;
            case InputSink::Kind::androidKeys:
                notice = gameKeys ? PlayerSessionModel::unreadKeysNotice(gameKeys->emulatorName)
                                  : std::string(PlayerSessionModel::gamepadRefusedNotice);
                break;
            }
        }
        if (notice) logLine(logtag::stream, "the game window says: " + *notice);
        postMain([window, notice] {
            if (!window->surface) return;
            auto& model = window->surface->model();
            model.withdrawToast(PlayerSessionModel::startingLine);
            if (notice) model.noteInputWithoutGamepad(*notice);
        });
    }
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
