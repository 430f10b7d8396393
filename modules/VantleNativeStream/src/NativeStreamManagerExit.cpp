// What the session engine asks of the stream while it acts on the emulator: the graceful exit's
// Escape on the handheld's virtual keyboard, and bringing a paused core to the front for a command
// and showing its fresh picture afterwards.

#include "NativeStreamWindow.hpp"
#include "VantleNativeStream/NativeStreamSession.hpp"

namespace vantle {

namespace {

// The first focus wait has this long because the cover may only just have come off. The shorter
// budget below just confirms focus before each press: with a poll every 120 ms, 300 ms allows
// three reads at most, at about 0, 120 and 240 ms.
constexpr auto escapeFocusBudget = std::chrono::seconds(2);
constexpr auto escapePassFocusBudget = std::chrono::milliseconds(300);
constexpr auto keyboardSettle = std::chrono::milliseconds(1300);
constexpr auto escapeHold = std::chrono::milliseconds(250);
constexpr auto escapeGap = std::chrono::milliseconds(250);
constexpr auto coreFocusBudget = std::chrono::milliseconds(2500);
constexpr auto coreSettle = std::chrono::milliseconds(150);
constexpr auto recaptureBudget = std::chrono::seconds(2);
constexpr auto recapturePoll = std::chrono::milliseconds(40);
constexpr auto recaptureSettle = std::chrono::milliseconds(280);

}  // namespace

// Waits for a running pause or resume first, so that its own cover step cannot undo the uncovering
// here. menuOpen_ is left as it was: the window stays paused while the emulator comes to the
// front.
void NativeStreamManager::prepareForGracefulExit() {
    waitForPauseTransition();
    setEmulatorCovered(false);
}

// Returns true once at least one Escape has gone out, even if the stream or the focus is lost
// before the second pass. False means that nothing was sent.
bool NativeStreamManager::sendEscapeForGracefulExit() {
    std::shared_ptr<NativeStreamSession> session;
    {
        std::lock_guard lock(mutex_);
        if (!session_ || !streamLive_) return false;
        // This copy keeps the session alive through the sleeps below, which run without mutex_.
        session = session_;
    }
    if (!waitForEmulatorFocus(escapeFocusBudget, std::nullopt)) return false;
    // A handheld that refuses virtual input devices (its server would end on the keyboard's
    // creation) gets Escape as an injected key event instead.
    const bool keyboard = session->gamepadAvailable();
    if (keyboard) {
        session->ensureKeyboard();
        pause(keyboardSettle);
    }

    const ScrcpyWire::KeyboardReport escapeReport({ScrcpyWire::KeyboardReport::Usage::escape});
    // A keyboard report states the whole set of pressed keys, so an empty one lets go of Escape.
    const ScrcpyWire::KeyboardReport releasedReport;
    using Action = ScrcpyWire::ControlMessage::Action;
    struct Key {
        const std::shared_ptr<NativeStreamSession>& session;
        bool keyboard;
        // Only the injected path uses this flag, to pair each down with one up. Keyboard reports
        // are states, so sending the same one twice does no harm.
        bool down = false;
        void press(const ScrcpyWire::KeyboardReport& report) {
            if (keyboard) {
                session->sendKeyboard(report);
            } else if (!down) {
                session->sendKey(ScrcpyWire::ControlMessage::Keycode::escape, Action::down);
                down = true;
            }
        }
        void release(const ScrcpyWire::KeyboardReport& report) {
            if (keyboard) {
                session->sendKeyboard(report);
            } else if (down) {
                session->sendKey(ScrcpyWire::ControlMessage::Keycode::escape, Action::up);
                down = false;
            }
        }
    } key{session, keyboard};
    bool sent = false;
    for (int pass = 0; pass < 2; ++pass) {
        bool current = false;
        {
            std::lock_guard lock(mutex_);
            // A stream restarted between passes has another session, and the keys must not go on
            // to the old one.
            current = session_ == session && streamLive_;
        }
        // Every way out sends the release first, so no Escape stays held on the handheld.
        if (!current || !waitForEmulatorFocus(escapePassFocusBudget, std::nullopt)) {
            key.release(releasedReport);
            return sent;
        }
        key.press(escapeReport);
        pause(escapeHold);
        key.release(releasedReport);
        pause(escapeGap);
        sent = true;
    }
    key.release(releasedReport);
    return true;
}

// True means the command may go ahead: either no menu is open, or the emulator now has focus under
// an open menu. On success the cover stays off, and recapturePausedFrame puts it back.
bool NativeStreamManager::frontCoreForCommand() {
    std::shared_ptr<Window> window;
    {
        std::lock_guard lock(mutex_);
        if (!menuOpen_) return true;
        window = window_;
        if (!resumeComponent_ || !serial_) {
            if (window) postMain([window] {
                if (window->surface) window->surface->model().showToast(coreNoDisplayToast);
            });
            return false;
        }
    }
    setEmulatorCovered(false);
    const bool focused = waitForEmulatorFocus(coreFocusBudget, std::nullopt);
    {
        std::lock_guard lock(mutex_);
        // The menu closed during the wait, so a resume owns the emulator now. Covering it again
        // here would take the focus that resume needs.
        if (!menuOpen_) return false;
        window = window_;
    }
    if (!focused) {
        // The game is still paused, so the cover goes back before the failure is shown.
        setEmulatorCovered(true);
        if (window) onMain([window] {
            if (window->surface) window->surface->model().showToast(coreNoDisplayToast);
        });
        return false;
    }
    pause(coreSettle);
    std::lock_guard lock(mutex_);
    return menuOpen_;
}

// Swaps the paused window's still for the picture after a command, then covers the emulator again.
// It gives up as soon as the menu closes, since a resume then decides what is shown.
void NativeStreamManager::recapturePausedFrame() {
    std::shared_ptr<Window> window;
    {
        std::lock_guard lock(mutex_);
        if (!menuOpen_ || !window_) return;
        window = window_;
    }
    const std::int64_t base = decodedFrames_->load();
    const auto deadline = options_.clock->monotonicNow() + recaptureBudget;
    while (options_.clock->monotonicNow() < deadline) {
        {
            std::lock_guard lock(mutex_);
            if (!menuOpen_) return;
        }
        // With the count at 500 on entry, the wait ends at 502. If no new frames come, it ends
        // after two seconds and the last decoded picture is used.
        if (decodedFrames_->load() >= base + 2) break;
        pause(recapturePoll);
    }
    pause(recaptureSettle);
    {
        std::lock_guard lock(mutex_);
        if (!menuOpen_ || window_ != window) return;
    }
    freezeOnLastFrame(window);
    {
        std::lock_guard lock(mutex_);
        // Recorded before the menu check because the surface already holds the still. applyPaused
        // reads this flag and takes no second still.
        frozen_ = true;
        if (!menuOpen_) return;
    }
    setEmulatorCovered(true);
    {
        std::lock_guard lock(mutex_);
        if (!menuOpen_ || window_ != window) return;
    }
    onMain([window] {
        if (window->surface) window->surface->model().showToast(coreRestartedToast);
    });
}

}  // namespace vantle
