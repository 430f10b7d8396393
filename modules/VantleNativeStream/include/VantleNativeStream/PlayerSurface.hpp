#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "VantleNativeStream/FramePresenter.hpp"
#include "VantleNativeStream/MainThreadScheduler.hpp"
#include "VantleNativeStream/PlayerChromeLayout.hpp"
#include "VantleNativeStream/PlayerSessionModel.hpp"
#include "VantleStream/PlayerEndState.hpp"
#include "VantleSupport/Image.hpp"
#include "VantleSupport/Preferences.hpp"

namespace vantle {

// The game window as the stream manager drives it. This module declares it; the window library
// (VantlePlayer) implements it, and the application hands the stream manager a PlayerSurfaceFactory,
// so the stream engine never depends on a toolkit. Tests of the manager use a double of this class.
//
// The contract:
// - Creation: the manager asks the factory for one surface per stream start, on the main thread
//   (PlayerSurfaceFactory::mainThread() runs work there). The surface is created hidden; the manager
//   then calls setGameAspectRatio() (also with none), setPoster() when it has a poster, freezeFrame()
//   with no still when the picture is to start frozen, installs its callbacks and calls show().
// - Threads: every member function runs on the main thread, except presenter() and the presenter's
//   own operations, which any thread may call. Destroy the surface on the main thread.
// - Frames: the decoder's frame callback hands every decoded frame to presenter()->enqueue(frame)
//   directly on the decoding thread; no hop to the main thread per frame. Hold the shared presenter,
//   not the surface, in that callback: it stays valid after the surface is gone. Frames are ignored
//   while the picture is frozen. presenter()->framesAccepted() grows for every frame that reached
//   the screen path; the stall watchdog reads it from any thread.
// - Pause: freezeFrame(still of the last picture), then setPaused(true). Resume: setPaused(false)
//   (pin and scrim go, the still stays), then unfreeze() once the game draws again; if resuming
//   fails, setPaused(true) again and model().showToast("Couldn't resume the game. Try Resume again.").
// - Phase: the model owns its phase. The manager never writes it; it calls the surface's operations
//   (setPaused, beginTeardown, presentEndState, restorePauseOverlay), each of which moves the model
//   through the model's own operation and refreshes the title. A pause that arrives after the game
//   was handed over or the session ended changes nothing.
// - Ending: beginTeardown(), then presentEndState(...) (which also clears onClose), or
//   restorePauseOverlay() when the quit or hand-back did not happen; to close, clear onClose and
//   call close().
// - The model: model() lives as long as the surface. The manager installs the model's callbacks
//   (onResume, onTogglePause, onPauseAction, onScreenshot, onVolume, onQuerySlots), writes the game's
//   facts (setSessionInfo, then syncTitle()), calls setSessionActionsAvailable(false) for a passive
//   mirror, reports the engine's answers (noteSaveResult, noteLoadResult, noteScreenshotResult,
//   noteFastForwardResult) and passes menu edges (handleControllerEdge, back), all on the main thread.
//   The onQuerySlots reply may be called from any thread.
// - Keys: onKey receives (Mac virtual key code, is-down) for every key of the picture: the pressed
//   key's X11 code mapped through LinuxKeyCodes, so bindings (Keymap) mean the same keys everywhere.
//   Auto-repeats and keys without a Mac code are not reported; modifiers alone are not reported.
//   When the picture loses the keyboard (focus elsewhere, the window deactivated), every key reported
//   down is reported up: its own release would go to another window.
// - Closing: the user's close request calls onClose and the window stays open (the manager decides);
//   without onClose the window closes.
class PlayerSurface {
public:
    using Size = PlayerChromeLayout::Size;

    virtual ~PlayerSurface() = default;

    // Brings the window to the front, centred on its screen, and gives the picture the keyboard.
    virtual void show() = 0;
    // Closes the window without asking and without calling onClose.
    virtual void close() = 0;

    // The frame path (any thread).
    virtual std::shared_ptr<FramePresenter> presenter() = 0;
    // Drops the frame waiting for the screen and clears the picture.
    virtual void flushVideo() = 0;
    // Shows a still in place of the video and ignores frames until unfreeze(): `still` cut to the
    // game's aspect; without one the current poster, else the model's artwork, else black.
    virtual void freezeFrame(std::optional<Image> still) = 0;
    // Accepts frames again; the still stays until the first new picture is painted.
    virtual void unfreeze() = 0;
    // A first-paint poster shown until the first live picture.
    virtual void setPoster(const Image& poster) = 0;

    virtual void setPaused(bool paused) = 0;
    virtual void beginTeardown() = 0;
    virtual void presentEndState(const PlayerEndState& state) = 0;
    virtual void restorePauseOverlay() = 0;

    // The first part of the window title; the phase adds " — Paused", " — On <handheld>", " — Ended".
    virtual void setTitle(const std::string& title) = 0;
    virtual std::string title() const = 0;
    // Re-applies the title after the manager changed the model's facts.
    virtual void syncTitle() = 0;

    // The game's own width ÷ height (none, or a value that is not finite and above 0, clears it): the
    // picture then shows only the centred part of the stream with that shape, and the window takes it.
    virtual void setGameAspectRatio(std::optional<double> ratio) = 0;
    // The stream's pixel size (for the picture readout and integer scaling).
    virtual void noteStreamSize(Size pixels) = 0;
    // The content's shape, minimum size and, when the shape changes, its size (kept on screen).
    virtual void setSize(Size size) = 0;
    // The size last given at creation or to setSize(): the shape the content keeps.
    virtual Size contentAspectSize() const = 0;

    virtual PlayerSessionModel& model() = 0;

    // Callbacks, installed by the manager; called on the main thread.
    std::function<void()> onClose;
    std::function<void(std::uint16_t macKeyCode, bool down)> onKey;
};

// Makes game windows; implemented by the window library and handed to the stream manager.
class PlayerSurfaceFactory {
public:
    virtual ~PlayerSurfaceFactory() = default;
    // Main thread. `size` is the initial content size in points (kept within the screen); `defaults`
    // is read and written for the player settings and must outlive the surface.
    virtual std::unique_ptr<PlayerSurface> create(const std::string& title, PlayerChromeLayout::Size size,
                                                  Preferences& defaults) = 0;
    // The main thread, for every hop the manager makes to drive a surface.
    virtual std::shared_ptr<MainThreadScheduler> mainThread() = 0;
};

}  // namespace vantle
