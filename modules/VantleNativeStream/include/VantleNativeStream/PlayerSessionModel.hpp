#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "VantleNativeStream/MainThreadScheduler.hpp"
#include "VantleNativeStream/MenuEdge.hpp"
#include "VantleStream/PauseMenuAction.hpp"
#include "VantleStream/PlayerSessionInfo.hpp"
#include "VantleSupport/Image.hpp"
#include "VantleSupport/Preferences.hpp"

namespace vantle {

// The state of one game window: the session's phase, the pause sheet's selection and reset
// confirmation, the toast, the playback controls' visibility, the save slots, fast-forward, volume,
// the picture settings and the game's facts. The window's views read it and call its operations; the
// user's actions leave through the callbacks the stream manager installs.
//
// Threads: everything belongs to the main thread (the thread of `scheduler`), with one exception:
// the reply handed to `onQuerySlots` may be called from any thread; it only posts the answer to the
// main thread. Callbacks are called synchronously from inside the operations and must return at once.
//
// The model owns its phase: nothing outside changes it except through the phase operations below
// (setPaused, restorePaused, beginTeardown, presentHanded, presentEnded).
//
// Replies from the engine: a save, a load, a screenshot and a fast-forward toggle are requests; the
// model shows their toast and changes its flags only when the manager reports the engine's answer
// (noteSaveResult, noteLoadResult, noteScreenshotResult, noteFastForwardResult). The engine answers
// every request it is handed, with a failure when it could not carry it out.
class PlayerSessionModel {
public:
    enum class Phase { playing, paused, ending, handed, ended };
    // The rows of the pause sheet, in the order navigation cycles through them.
    enum class SheetAction { resume = 0, leaveOnHandheld = 1, saveAndQuit = 2, reset = 3 };
    static constexpr int slotCount = 3;

    using Callback = std::function<void()>;
    using SlotReply = std::function<void(std::vector<bool>)>;

    static constexpr const char* volumeKey = "vantle.player.volume";
    static constexpr const char* integerScaleKey = "vantle.player.integerScale";
    static constexpr double defaultVolume = 80;
    static constexpr Duration controlsHideDelay = std::chrono::milliseconds(2200);
    static constexpr Duration toastDuration = std::chrono::milliseconds(1600);
    static constexpr const char* noSoundToast =
        "No sound: this PC's sound output could not be opened. Check this PC's sound settings, then play the game "
        "again to hear it.";
    // How long a notice that explains something (rather than confirms an action) stays.
    static constexpr Duration noticeDuration = std::chrono::milliseconds(7000);
    static constexpr const char* startingLine = "Starting the stream on the handheld\u2026";
    static constexpr const char* handheldSilentNotice =
        "No sound from the handheld: Android 10 and older don't share game sound, and Android 11 doesn't when it "
        "is locked as the game starts. On Android 11, unlock the handheld before pressing Play to hear the game.";
    static constexpr const char* gamepadRefusedNotice =
        "This handheld refuses virtual gamepads, so a controller can't be passed to it. Play with this PC's "
        "keyboard: its keys still reach the game.";
    // Said instead of the notice above when the game's emulator reads key events as its buttons (the
    // keys and the controller then go as that emulator's own keys), and when it reads none.
    static std::string gameKeysNotice(const std::string& emulator);
    static std::string unreadKeysNotice(const std::string& emulator);

    // Reads the stored volume (a finite number, clamped to 0…100; anything else gives 80) and the
    // integer-scale switch. Both references must outlive the model.
    PlayerSessionModel(Preferences& defaults, std::shared_ptr<MainThreadScheduler> scheduler);
    ~PlayerSessionModel();
    PlayerSessionModel(const PlayerSessionModel&) = delete;
    PlayerSessionModel& operator=(const PlayerSessionModel&) = delete;

    // --- Observation: `observer` runs after every change of an observable value (never on a write of
    // an equal value). Answers an id for removeObserver.
    int addObserver(Callback observer);
    void removeObserver(int id);

    // --- Callbacks, installed by the stream manager (the first seven) and the window (the last two).
    Callback onResume;                                   // resume the paused game
    Callback onTogglePause;                              // pause a running game, resume a paused one
    std::function<void(PauseMenuAction)> onPauseAction;  // saveState, loadState, toggleFastForward,
                                                         // leaveOnDevice, quit, reset, resumeHere
    Callback onScreenshot;                               // take a screenshot on the handheld
    std::function<void(double)> onVolume;                // effective level 0…100 (0 while muted)
    std::function<void(SlotReply)> onQuerySlots;         // ask which slots hold a state; reply once
    std::function<void(bool)> onIntegerScale;            // every write of integerScale
    std::function<void(bool)> onLCDShader;               // each change of lcdShader

    // --- Game facts, written by the manager.
    void setSessionInfo(const PlayerSessionInfo& info);  // artwork only when the info carries PNG bytes
    void setGameTitle(std::string title);
    void setSystemName(std::string name);
    void setCoreName(std::string name);
    void setEngineName(std::string name);
    void setDeviceName(std::string name);
    void setArtwork(std::optional<Image> artwork);
    void setSupportsLiveCommands(bool supports);
    // False for a stream that is only mirrored (no session to leave or quit): the Leave and Quit rows
    // are unavailable instead of waiting for an answer that never comes.
    void setSessionActionsAvailable(bool available);
    // Whether this PC plays the game's sound: false while the audio output could not be opened or
    // failed. The first time sound goes, the toast says so (once per window).
    void setSoundAvailable(bool available);
    // The handheld sends no sound at all (its Android does not let it be captured): said once per
    // window.
    void noteHandheldSilent();
    // The handheld refused the virtual gamepad: said once per window.
    void noteGamepadRefused();
    // Says once, for this window, how input reaches a handheld without the virtual gamepad.
    void noteInputWithoutGamepad(const std::string& notice);
    // Written by the window when it recomputes the picture's scale.
    void setPictureScaleText(std::string text);
    // What the ending sheet says is under way ("Leaving the game on Retroid Pocket 5…"), written
    // before the manager begins the teardown; a leave or quit chosen on the sheet says its own line,
    // and an ending that did not happen brings back the general one.
    void setEndingLine(std::string line);
    // "Leaving the game on <handheld>…", "Quitting the game on <handheld>…": what the ending sheet
    // says while a leave or a quit is under way.
    static std::string leavingLine(const std::string& handheld);
    static std::string quittingLine(const std::string& handheld);

    // --- Phase operations (the only writers of phase).
    void setPaused(bool paused);  // a pause never revives a handed or ended window
    void restorePaused();         // ending → paused (a quit or hand-back did not happen)
    void beginTeardown();         // → ending; closes the reset confirmation
    void presentHanded();         // → handed
    void presentEnded(std::string copy);  // endedCopy, then → ended

    // --- Navigation (keyboard, game controller, the handheld's pause cover).
    bool handleControllerEdge(MenuEdge edge);
    bool back();
    void move(MenuEdge edge);
    void activate();
    void togglePause();

    // --- The pause sheet's clicks (the same effects as activate() on the row or button).
    void clickRow(SheetAction row);
    void cancelReset();
    void confirmReset();  // acts only while paused

    // --- Strip operations.
    void save(int slot);  // slots outside 0…2 are ignored
    // Only an occupied slot is asked for; an empty one says so (emptySlotToast). Outside 0…2 ignored.
    void load(int slot);
    void refreshSlots();
    void toggleFastForward();
    void screenshot();
    void setVolume(double percent);  // clamped to 0…100; not a number is ignored
    void toggleMute();
    void setIntegerScale(bool on);
    void setLCDShader(bool on);

    // --- The engine's answers, reported by the manager on the main thread.
    void noteSaveResult(int slot, bool succeeded);
    void noteLoadResult(int slot, bool succeeded);
    // The slot to load turned out to hold no state on the handheld: it shows as empty, and says so.
    void noteLoadSlotEmpty(int slot);
    // "Slot <n> is empty — nothing to load".
    static std::string emptySlotToast(int slot);
    void noteScreenshotResult(bool succeeded);
    // The answer to a fast-forward toggle: when it took place the model's belief flips.
    void noteFastForwardResult(bool succeeded);

    // --- Activity and toasts.
    void showToast(std::string text);
    void showToast(std::string text, Duration duration);
    // A toast that stays until withdrawn: what the window is waiting for.
    void showLastingToast(std::string text);
    // Takes the toast away when it still shows `text`.
    void withdrawToast(const std::string& text);
    // Shows the controls; they hide 2.2 s after the last activity, but never while the pointer rests
    // on the strip or the keyboard focus is in it: hiding waits until both have left, and then
    // the full 2.2 s.
    void noteActivity();
    void noteStripHover(bool hovering);
    void noteStripFocus(bool held);

    // --- Reads.
    const std::string& gameTitle() const { return gameTitle_; }
    const std::string& systemName() const { return systemName_; }
    const std::string& coreName() const { return coreName_; }
    const std::string& engineName() const { return engineName_; }
    const std::string& deviceName() const { return deviceName_; }
    const std::string& pictureScaleText() const { return pictureScaleText_; }
    const std::optional<Image>& artwork() const { return artwork_; }
    bool supportsLiveCommands() const { return supportsLiveCommands_; }
    bool soundAvailable() const { return soundAvailable_; }
    Phase phase() const { return phase_; }
    SheetAction selection() const { return selection_; }
    bool resetAsk() const { return resetAsk_; }
    bool resetConfirmArmed() const { return resetConfirmArmed_; }
    const std::string& endedCopy() const { return endedCopy_; }
    // The line the ending sheet shows: what is under way (a leave, a quit, what an end waits for),
    // or "Wrapping up…".
    const std::string& endingLine() const { return endingLine_; }
    static constexpr const char* wrappingUpLine = "Wrapping up\u2026";
    const std::optional<std::string>& toast() const { return toast_; }
    // Counts the toasts shown, so that the same words shown again (a second save to one slot)
    // are told apart from the toast still on screen.
    std::uint64_t toastCount() const { return toastCount_; }
    bool controlsVisible() const { return controlsVisible_; }
    const std::array<bool, slotCount>& slotOccupied() const { return slotOccupied_; }
    std::optional<int> lastSavedSlot() const { return lastSavedSlot_; }
    bool fastForward() const { return fastForward_; }
    double volume() const { return volume_; }
    bool muted() const { return muted_; }
    bool integerScale() const { return integerScale_; }
    bool lcdShader() const { return lcdShader_; }
    // The level the audio should play at, 0…100.
    double effectiveVolume() const { return muted_ ? 0 : volume_; }
    // Whether the row can be chosen: reset needs live commands, leave and quit a session.
    bool rowEnabled(SheetAction row) const;

private:
    template <typename T>
    void assign(T& field, T value);
    void notify();
    void send(PauseMenuAction action);
    void leaveOrQuit(PauseMenuAction::Kind kind);
    void applySlotReply(std::uint64_t generation, std::vector<bool> occupied);
    void writeVolume(double value);

    Preferences& defaults_;
    std::shared_ptr<MainThreadScheduler> scheduler_;
    std::shared_ptr<int> alive_;  // deferred work holds it weakly: nothing runs once the model is gone

    std::map<int, Callback> observers_;
    int nextObserverID_ = 1;

    std::string gameTitle_ = "Vantle";
    std::string systemName_;
    std::string coreName_;
    std::string engineName_;
    std::string deviceName_ = "the handheld";
    std::string endingLine_ = wrappingUpLine;
    std::string pictureScaleText_;
    std::optional<Image> artwork_;
    bool supportsLiveCommands_ = true;
    bool sessionActionsAvailable_ = true;
    bool soundAvailable_ = true;
    bool toldNoSound_ = false;
    bool toldSilentHandheld_ = false;
    bool toldGamepadRefused_ = false;
    Phase phase_ = Phase::playing;
    SheetAction selection_ = SheetAction::resume;
    bool resetAsk_ = false;
    bool resetConfirmArmed_ = false;
    std::string endedCopy_;
    std::optional<std::string> toast_;
    std::uint64_t toastCount_ = 0;
    bool controlsVisible_ = false;
    std::array<bool, slotCount> slotOccupied_{};
    std::optional<int> lastSavedSlot_;
    bool fastForward_ = false;
    double volume_ = defaultVolume;
    bool muted_ = false;
    bool integerScale_ = false;
    bool lcdShader_ = false;

    std::shared_ptr<MainThreadScheduler::Pending> hideTask_;
    std::shared_ptr<MainThreadScheduler::Pending> toastTask_;
    bool stripFocusHeld_ = false;
    bool stripHovered_ = false;

    // Slot queries: each carries a generation; an answer older than one already applied is dropped,
    // and a slot confirmed saved after a query went out stays occupied whatever that query answers.
    std::uint64_t slotQueryGeneration_ = 0;
    std::uint64_t appliedSlotGeneration_ = 0;
    std::array<std::uint64_t, slotCount> savedAfterQuery_{};
};

}  // namespace vantle
