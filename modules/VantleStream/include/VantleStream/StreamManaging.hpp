#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "VantleModels/GameKeys.hpp"
#include "VantleStream/InputMode.hpp"
#include "VantleStream/PauseMenuAction.hpp"
#include "VantleStream/PlayerEndState.hpp"
#include "VantleStream/PlayerSessionInfo.hpp"
#include "VantleStream/StreamError.hpp"
#include "VantleStream/StreamProfile.hpp"

namespace vantle {

// The contract every stream driver fulfils: it shows one handheld's game on the PC and carries the
// player's input and commands back. A driver holds at most one stream. Every operation may block;
// a driver lets only one operation touch its state at a time. The handlers it is given may be
// called from any thread.
class StreamManaging {
public:
    using UnexpectedExitHandler = std::function<void(const StreamError&)>;
    using PauseMenuHandler = std::function<void(const PauseMenuAction&)>;
    // Occupancy of the save slots, one Boolean per slot.
    using SlotQueryHandler = std::function<std::vector<bool>()>;
    using IntentExtras = std::map<std::string, std::string>;

    virtual ~StreamManaging() = default;

    // 1. The scrcpy version the driver will use; throws StreamError (scrcpyNotFound,
    // versionMismatch) when it cannot run.
    virtual std::string verifyInstallation() = 0;
    // 2. Starts a stream of the handheld with that adb serial, ending the driver's previous stream
    // first. `displaySize` ("<width>x<height>") asks for a new virtual display for the game.
    // Answers the id of the virtual display the stream created, or none. Throws StreamError or the
    // underlying error. Triggering `halt` gives the start up at once, whatever it waits for, and
    // undoes what it made: it then throws CancellationError.
    virtual std::optional<std::int64_t> start(const std::string& serial, StreamProfile profile, InputMode mode,
                                              const std::optional<std::string>& windowTitle,
                                              const std::optional<std::string>& displaySize,
                                              const std::optional<std::string>& resumeComponent,
                                              const std::optional<IntentExtras>& resumeExtras, bool turnScreenOff,
                                              std::stop_token halt) = 0;
    // 3. Ends the stream; does nothing without one.
    virtual void stop() = 0;
    // For a process that leaves without its exit handlers (the display it shows on went away):
    // the driver's own threads end and are waited for, without the main thread, without touching a
    // window and without ending the game on the handheld; no end is reported. The driver is left
    // unusable. The default does nothing: such a driver keeps no thread of its own.
    virtual void haltForExit() {}
    // 4.
    virtual void closePlayerWindow() {}
    // 5.
    virtual void setWindowTitle(const std::string& /*title*/) {}
    // 6. How the driver relaunches the emulator when the game has to come back to the front.
    virtual void setResumeTarget(const std::optional<std::string>& /*component*/,
                                 const std::optional<IntentExtras>& /*extras*/) {}
    // 7.
    virtual bool isGamePaused() { return false; }
    // 8. None removes the handler.
    virtual void setUnexpectedExitHandler(UnexpectedExitHandler handler) = 0;
    // 9. PNG of the last frame shown.
    virtual std::optional<std::vector<std::uint8_t>> lastFramePNG() { return std::nullopt; }
    // 10.
    virtual bool isRunning() = 0;
    // 11.
    virtual bool preservesContentOnTeardown() { return false; }
    // 12.
    virtual bool supportsPhysicalDisconnectRecovery() { return false; }
    // 13. Throws when recovery cannot be armed; the default does nothing and never throws.
    virtual void armPhysicalDisconnectRecovery(const std::string& /*component*/, std::int64_t /*taskID*/,
                                               std::int64_t /*pid*/) {}
    // 14.
    virtual void togglePauseMenu() = 0;
    // 15.
    virtual void setGamePaused(bool paused) = 0;
    // 16. Pauses and answers whether the handheld is ready to take the game back.
    virtual bool prepareForHandheldReturn() {
        setGamePaused(true);
        return true;
    }
    // 17. Width-to-height ratio of the game picture; none follows the stream.
    virtual void setGameAspectRatio(std::optional<double> /*ratio*/) {}
    // 18.
    virtual void darkenHandheldScreen() {}
    // 19. None removes the handler.
    virtual void setPauseMenuHandler(PauseMenuHandler handler) = 0;
    // 20.
    virtual void setSessionInfo(const PlayerSessionInfo& /*info*/) {}
    // 21. None removes the handler.
    virtual void setSlotQueryHandler(SlotQueryHandler /*handler*/) {}
    // 22.
    virtual void beginPlayerTeardown() {}
    // 23.
    virtual void presentEndState(const PlayerEndState& /*state*/) {}
    // 24. Makes the emulator itself visible and reachable before it is asked to quit.
    virtual void prepareForGracefulExit() { setGamePaused(false); }
    // 25. True when Escape was sent to the emulator.
    virtual bool sendEscapeForGracefulExit() { return false; }
    // 26.
    virtual void restorePauseOverlay() {}
    // The game window takes (or keeps) its ending look, saying `line`: an end under way waits for
    // something the person is told about. restorePauseOverlay() brings the pause sheet back.
    virtual void holdEnding(const std::string& /*line*/) {}
    // 27.
    virtual void setDisplayFocusLost(bool /*lost*/) {}
    // 28. PNG shown until the first live frame.
    virtual void setFirstPaintPoster(const std::optional<std::vector<std::uint8_t>>& /*png*/) {}
    // The name of the handheld the next start streams from, for what the game window says before
    // the session's facts reach it ("Leaving the game on Retroid Pocket 5…").
    virtual void setHandheldName(const std::string& /*name*/) {}
    // How the game the next start streams reads its buttons from key events, for a handheld that
    // refuses the virtual gamepad (no button read: its emulator reads none); none: unknown.
    virtual void setGameKeys(const std::optional<GameKeys>& /*keys*/) {}
    // 29. True when the emulator is in front.
    virtual bool frontCoreForCommand() { return true; }
    // 30.
    virtual void recapturePausedFrame() {}
    // 31. The session engine's answer to a save, load, fast-forward or screenshot that the pause
    // menu handed it: whether it was carried out. Every such action gets exactly one answer.
    virtual void reportPauseActionResult(const PauseMenuAction& /*action*/, bool /*succeeded*/) {}
    // The session engine's answer to a load whose slot holds no state on the handheld: nothing was
    // sent. It is the load's one answer; a driver that cannot say more answers it as not carried out.
    virtual void reportEmptySlot(const PauseMenuAction& action) { reportPauseActionResult(action, false); }

    // Requirement 2 that nothing halts; and with no window title, display size or resume target,
    // and the handheld's screen turned off. A driver overriding start() brings these into scope
    // with `using StreamManaging::start;`.
    std::optional<std::int64_t> start(const std::string& serial, StreamProfile profile, InputMode mode,
                                      const std::optional<std::string>& windowTitle,
                                      const std::optional<std::string>& displaySize,
                                      const std::optional<std::string>& resumeComponent,
                                      const std::optional<IntentExtras>& resumeExtras, bool turnScreenOff) {
        return start(serial, profile, mode, windowTitle, displaySize, resumeComponent, resumeExtras, turnScreenOff,
                     std::stop_token{});
    }
    std::optional<std::int64_t> start(const std::string& serial, StreamProfile profile, InputMode mode) {
        return start(serial, profile, mode, std::nullopt, std::nullopt, std::nullopt, std::nullopt, true);
    }
};

}  // namespace vantle
