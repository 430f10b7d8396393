/*
 * Holds what the player window shows about one session and decides what each input may do in the
 * current phase. Plain setters store through assign, which tells the observers only about real
 * changes; commands leave through the on... callbacks, and their outcomes come back through the
 * note... methods, which update state and raise toasts. Nothing is locked, so the state belongs to
 * the main thread, and replies from other threads are posted there. Delayed work checks the alive_
 * token before it touches the model.
 */
#include "VantleNativeStream/PlayerSessionModel.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

namespace vantle {

namespace {

using Kind = PauseMenuAction::Kind;

bool validSlot(int slot) { return slot >= 0 && slot < PlayerSessionModel::slotCount; }

std::string slotNumber(int slot) { return std::to_string(slot + 1); }

// std::clamp lets a NaN through, so both users of this turn it away first.
double clampedVolume(double v) { return std::clamp(v, 0.0, 100.0); }

}  // namespace

// alive_ carries no data: callbacks hold weak references to it and can tell from them whether the
// model still exists.
PlayerSessionModel::PlayerSessionModel(Preferences& defaults, std::shared_ptr<MainThreadScheduler> scheduler)
    : defaults_(defaults), scheduler_(std::move(scheduler)), alive_(std::make_shared<int>(0)) {
    // Only a stored number counts; a non-finite one reads as the default, an out-of-range one is clamped.
    const auto raw = defaults_.value(volumeKey);
    const auto stored = defaults_.doubleValue(volumeKey);
    // A stored bool is turned down even if doubleValue gives a number for it.
    if (raw && !std::holds_alternative<bool>(*raw) && stored && std::isfinite(*stored)) {
        volume_ = clampedVolume(*stored);
    }
    integerScale_ = defaults_.boolValue(integerScaleKey).value_or(false);
}

PlayerSessionModel::~PlayerSessionModel() {
    // Dropped first, so that a timer or slot reply that still runs later finds the token expired.
    // Cancelling covers only the two timers.
    alive_.reset();
    if (hideTask_) hideTask_->cancel();
    if (toastTask_) toastTask_->cancel();
}

int PlayerSessionModel::addObserver(Callback observer) {
    // Ids only count up, so a late removal with an old id can't hit a newer observer.
    const int id = nextObserverID_++;
    observers_.emplace(id, std::move(observer));
    return id;
}

void PlayerSessionModel::removeObserver(int id) { observers_.erase(id); }

void PlayerSessionModel::notify() {
    // An observer may remove itself (or another) while being told; walk a copy of the ids.
    std::vector<int> ids;
    ids.reserve(observers_.size());
    for (const auto& entry : observers_) ids.push_back(entry.first);
    for (int id : ids) {
        // Looked up again for each id: an observer removed during this round is skipped, and one
        // added during it waits for the next change.
        auto it = observers_.find(id);
        if (it != observers_.end() && it->second) {
            // Called through a copy, because an observer that removes itself would otherwise
            // destroy the function while it is running.
            Callback observer = it->second;
            observer();
        }
    }
}

// Observers run inside this call, right after the store. A method with several assigns therefore
// shows them the states in between, which makes the order of those assigns matter.
template <typename T>
void PlayerSessionModel::assign(T& field, T value) {
    if (field == value) return;
    field = std::move(value);
    notify();
}

void PlayerSessionModel::send(PauseMenuAction action) {
    // With no handler set the action is dropped.
    if (onPauseAction) onPauseAction(action);
}

// --- Game facts

void PlayerSessionModel::setSessionInfo(const PlayerSessionInfo& info) {
    // Every setter notifies on its own, so one call here can reach the observers several times.
    setGameTitle(info.gameTitle);
    setSystemName(info.systemName);
    setCoreName(info.coreName);
    setEngineName(info.engineName);
    setDeviceName(info.deviceName);
    setSupportsLiveCommands(info.supportsLiveCommands);
    // Info without a picture leaves the present artwork in place.
    if (info.artworkPNG) setArtwork(Image::decode(*info.artworkPNG));
}

void PlayerSessionModel::setGameTitle(std::string title) { assign(gameTitle_, std::move(title)); }
void PlayerSessionModel::setSystemName(std::string name) { assign(systemName_, std::move(name)); }
void PlayerSessionModel::setCoreName(std::string name) { assign(coreName_, std::move(name)); }
void PlayerSessionModel::setEngineName(std::string name) { assign(engineName_, std::move(name)); }
void PlayerSessionModel::setDeviceName(std::string name) { assign(deviceName_, std::move(name)); }
void PlayerSessionModel::setPictureScaleText(std::string text) { assign(pictureScaleText_, std::move(text)); }
void PlayerSessionModel::setSupportsLiveCommands(bool supports) { assign(supportsLiveCommands_, supports); }
void PlayerSessionModel::setSessionActionsAvailable(bool available) { assign(sessionActionsAvailable_, available); }

void PlayerSessionModel::setSoundAvailable(bool available) {
    assign(soundAvailable_, available);
    // The toast is shown once per model, however often the sound comes and goes.
    if (available || toldNoSound_) return;
    toldNoSound_ = true;
    showToast(noSoundToast);
}

void PlayerSessionModel::setArtwork(std::optional<Image> artwork) {
    // Pictures are compared by size and pixels: equal artwork written again stays silent.
    const bool same = artwork_.has_value() == artwork.has_value() &&
                      (!artwork || (artwork->width() == artwork_->width() && artwork->height() == artwork_->height() &&
                                    artwork->rgba() == artwork_->rgba()));
    if (same) return;
    artwork_ = std::move(artwork);
    notify();
}

bool PlayerSessionModel::rowEnabled(SheetAction row) const {
    switch (row) {
    case SheetAction::resume:
        return true;
    case SheetAction::leaveOnHandheld:
    case SheetAction::saveAndQuit:
        return sessionActionsAvailable_;
    case SheetAction::reset:
        return supportsLiveCommands_ && sessionActionsAvailable_;
    }
    return false;
}

// --- Phase

void PlayerSessionModel::setPaused(bool paused) {
    if (paused) {
        // A pause that lands after the game moved to the handheld or the session ended is stale.
        if (phase_ == Phase::handed || phase_ == Phase::ended) return;
        assign(phase_, Phase::paused);
        assign(selection_, SheetAction::resume);
        assign(resetAsk_, false);
        assign(controlsVisible_, true);
        // Ends the countdown begun during play, so the strip stays up while the game is paused.
        if (hideTask_) hideTask_->cancel();
        hideTask_.reset();
        // Each accepted pause asks again which slots are filled.
        refreshSlots();
        return;
    }
    // Only a paused game goes back to playing; an unpause that arrives in another phase is
    // ignored.
    if (phase_ != Phase::paused) return;
    assign(phase_, Phase::playing);
    assign(resetAsk_, false);
    // Has to follow the phase change, as noteActivity does nothing outside playing.
    noteActivity();
}

void PlayerSessionModel::restorePaused() {
    if (phase_ != Phase::ending) return;
    // Puts the default line back, so that a later beginTeardown, which sets no line, doesn't show
    // the old one.
    assign(endingLine_, std::string(wrappingUpLine));
    assign(phase_, Phase::paused);
}

void PlayerSessionModel::beginTeardown() {
    // The question closes before the phase changes, so observers never see the teardown with it
    // still open.
    assign(resetAsk_, false);
    assign(phase_, Phase::ending);
}

std::string PlayerSessionModel::leavingLine(const std::string& handheld) {
    return "Leaving the game on " + handheld + "\u2026";
}

std::string PlayerSessionModel::quittingLine(const std::string& handheld) {
    return "Quitting the game on " + handheld + "\u2026";
}

void PlayerSessionModel::setEndingLine(std::string line) { assign(endingLine_, std::move(line)); }

void PlayerSessionModel::presentHanded() {
    assign(resetAsk_, false);
    assign(phase_, Phase::handed);
}

void PlayerSessionModel::presentEnded(std::string copy) {
    // The text is stored first: an observer told of the ended phase already finds the right copy.
    assign(endedCopy_, std::move(copy));
    assign(resetAsk_, false);
    assign(phase_, Phase::ended);
}

void PlayerSessionModel::togglePause() {
    // Only passes the request on; the phase changes when setPaused is called.
    if ((phase_ == Phase::playing || phase_ == Phase::paused) && onTogglePause) onTogglePause();
}

// --- Navigation

bool PlayerSessionModel::handleControllerEdge(MenuEdge edge) {
    // True means the press was used up here. During play it returns false, so the caller can tell
    // that the menu didn't take it, while ending and ended swallow it without effect.
    switch (phase_) {
    case Phase::playing:
        return false;
    case Phase::ending:
    case Phase::ended:
        return true;
    case Phase::paused:
        switch (edge) {
        case MenuEdge::up:
        case MenuEdge::down:
        case MenuEdge::left:
        case MenuEdge::right:
            move(edge);
            break;
        case MenuEdge::confirm:
        case MenuEdge::menu:
            activate();
            break;
        case MenuEdge::cancel:
            back();
            break;
        }
        return true;
    case Phase::handed:
        // Direction presses do nothing in this phase but still count as handled, whatever back()
        // returns.
        if (edge == MenuEdge::confirm || edge == MenuEdge::menu) activate();
        else if (edge == MenuEdge::cancel) back();
        return true;
    }
    return false;
}

bool PlayerSessionModel::back() {
    // Backs out one layer at a time: an open reset question closes first, and only the next call
    // asks to resume. False means there was nothing to leave.
    if (resetAsk_) {
        assign(resetAsk_, false);
        return true;
    }
    if (phase_ == Phase::paused) {
        if (onResume) onResume();
        return true;
    }
    return false;
}

void PlayerSessionModel::move(MenuEdge edge) {
    if (phase_ != Phase::paused) return;
    const bool backward = edge == MenuEdge::up || edge == MenuEdge::left;
    const bool forward = edge == MenuEdge::down || edge == MenuEdge::right;
    if (!backward && !forward) return;
    if (resetAsk_) {
        // There are just two choices, so a press in any direction switches to the other one.
        assign(resetConfirmArmed_, !resetConfirmArmed_);
        return;
    }
    const int i = static_cast<int>(selection_);
    // Adding 3 modulo 4 steps back without going negative: row 0 goes to 3, and forward from 3
    // gives 4 % 4 = 0. Disabled rows are not skipped.
    assign(selection_, static_cast<SheetAction>((i + (backward ? 3 : 1)) % 4));
}

void PlayerSessionModel::leaveOrQuit(Kind kind) {
    // clickRow doesn't check rowEnabled for these two rows, so the refusal happens here.
    if (!sessionActionsAvailable_) return;
    // The sheet says what is under way, on which handheld.
    assign(endingLine_, kind == Kind::leaveOnDevice ? leavingLine(deviceName_) : quittingLine(deviceName_));
    // The phase changes before the action goes out: a second press finds the sheet inactive, and a
    // handler that fails at once can call restorePaused, which works only from ending.
    assign(phase_, Phase::ending);
    send(PauseMenuAction::of(kind));
}

void PlayerSessionModel::activate() {
    if (phase_ == Phase::handed) {
        // The phase stays handed here; this only asks for the game to come back.
        send(PauseMenuAction::of(Kind::resumeHere));
        return;
    }
    if (phase_ != Phase::paused) return;
    if (resetAsk_) {
        if (resetConfirmArmed_) confirmReset();
        else cancelReset();
        return;
    }
    clickRow(selection_);
}

void PlayerSessionModel::clickRow(SheetAction row) {
    // The rows are dead while the reset question is open, so a click can't get round it.
    if (phase_ != Phase::paused || resetAsk_) return;
    switch (row) {
    case SheetAction::resume:
        if (onResume) onResume();
        break;
    case SheetAction::leaveOnHandheld:
        leaveOrQuit(Kind::leaveOnDevice);
        break;
    case SheetAction::saveAndQuit:
        leaveOrQuit(Kind::quit);
        break;
    case SheetAction::reset:
        if (!rowEnabled(SheetAction::reset)) return;
        // The question opens with the cancel choice selected, so pressing confirm twice in a row
        // backs out instead of resetting. Set before resetAsk_, so observers see it in that state
        // from the start.
        assign(resetConfirmArmed_, false);
        assign(resetAsk_, true);
        break;
    }
}

void PlayerSessionModel::cancelReset() { assign(resetAsk_, false); }

void PlayerSessionModel::confirmReset() {
    // Only the open confirmation of a paused game resets; a teardown has already closed it.
    if (phase_ != Phase::paused || !resetAsk_) return;
    // Closed before the action is sent, so a repeated confirm stops at the check above.
    assign(resetAsk_, false);
    showToast("Resetting game…");
    send(PauseMenuAction::of(Kind::reset));
}

// --- Strip

void PlayerSessionModel::save(int slot) {
    if (!validSlot(slot)) return;
    // The slot isn't marked as filled yet; that waits for noteSaveResult.
    send(PauseMenuAction::saveState(slot));
}

void PlayerSessionModel::load(int slot) {
    if (!validSlot(slot)) return;
    // Goes by the last known state of the slots and answers for an empty one without sending
    // anything.
    if (!slotOccupied_[static_cast<std::size_t>(slot)]) {
        showToast(emptySlotToast(slot));
        return;
    }
    send(PauseMenuAction::loadState(slot));
}

std::string PlayerSessionModel::emptySlotToast(int slot) { return "Slot " + slotNumber(slot) + " is empty — nothing to load"; }

void PlayerSessionModel::noteLoadSlotEmpty(int slot) {
    if (!validSlot(slot)) return;
    auto next = slotOccupied_;
    // Corrects a slot that was wrongly thought filled, so the next load of it stops in load().
    next[static_cast<std::size_t>(slot)] = false;
    assign(slotOccupied_, next);
    showToast(emptySlotToast(slot));
}

void PlayerSessionModel::refreshSlots() {
    if (!onQuerySlots) return;
    // Numbers the queries so that applySlotReply can tell a late answer from a newer one.
    const std::uint64_t generation = ++slotQueryGeneration_;
    std::weak_ptr<int> alive = alive_;
    std::shared_ptr<MainThreadScheduler> scheduler = scheduler_;
    // The raw pointer is followed only in the posted task, after the token check, because the
    // reply may come once the model is gone.
    PlayerSessionModel* self = this;
    onQuerySlots([alive, scheduler, self, generation](std::vector<bool> occupied) {
        // Any thread: only hand the answer to the main thread, where the model (if it still exists)
        // applies it.
        scheduler->post([alive, self, generation, occupied = std::move(occupied)]() mutable {
            if (alive.expired()) return;
            self->applySlotReply(generation, std::move(occupied));
        });
    });
}

void PlayerSessionModel::applySlotReply(std::uint64_t generation, std::vector<bool> occupied) {
    if (occupied.size() != slotCount) return;               // not an answer about the three slots
    // With queries 4 and 5 under way and 5 answered first, the later answer to 4 is dropped.
    if (generation <= appliedSlotGeneration_) return;       // older than an answer already shown
    appliedSlotGeneration_ = generation;
    std::array<bool, slotCount> next{};
    for (std::size_t i = 0; i < slotCount; ++i) {
        // A save confirmed after this query went out is newer than the query's answer.
        next[i] = occupied[i] || savedAfterQuery_[i] >= generation;
    }
    assign(slotOccupied_, next);
}

void PlayerSessionModel::noteSaveResult(int slot, bool succeeded) {
    if (!validSlot(slot)) return;
    if (!succeeded) {
        showToast("Couldn't save to slot " + slotNumber(slot));
        return;
    }
    auto next = slotOccupied_;
    next[static_cast<std::size_t>(slot)] = true;
    // Remembers the newest query at the time of the save. If that is 5, reply 5 can't mark the
    // slot empty, since 5 >= 5 holds, while reply 6 is believed as it stands.
    savedAfterQuery_[static_cast<std::size_t>(slot)] = slotQueryGeneration_;
    assign(slotOccupied_, next);
    assign(lastSavedSlot_, std::optional<int>(slot));
    showToast("Saved to slot " + slotNumber(slot));
}

void PlayerSessionModel::noteLoadResult(int slot, bool succeeded) {
    if (!validSlot(slot)) return;
    showToast(succeeded ? "Loaded slot " + slotNumber(slot) : "Couldn't load slot " + slotNumber(slot));
}

void PlayerSessionModel::screenshot() {
    if (onScreenshot) onScreenshot();
}

void PlayerSessionModel::noteScreenshotResult(bool succeeded) {
    showToast(succeeded ? "Screenshot saved on " + deviceName_ : std::string("Couldn't take a screenshot"));
}

void PlayerSessionModel::toggleFastForward() { send(PauseMenuAction::of(Kind::toggleFastForward)); }

void PlayerSessionModel::noteFastForwardResult(bool succeeded) {
    if (!succeeded) {
        showToast("Couldn't change fast-forward");
        return;
    }
    // The result carries no state, only success, so the flag is flipped here and not when the
    // toggle is sent.
    const bool on = !fastForward_;
    assign(fastForward_, on);
    showToast(on ? "Fast-forward on" : "Fast-forward off");
}

void PlayerSessionModel::writeVolume(double value) {
    // Doesn't notify: the callers do that once the mute state is settled too.
    volume_ = value;
    defaults_.setDouble(volumeKey, value);  // every write persists, an unchanged value included
}

void PlayerSessionModel::setVolume(double percent) {
    if (std::isnan(percent)) return;
    const double v = clampedVolume(percent);
    // Reaching zero also mutes, so a zero that was already stored still counts as a change while
    // muted_ is false.
    const bool changed = v != volume_ || (v == 0 && !muted_);
    writeVolume(v);
    if (v == 0) muted_ = true;
    if (changed) notify();
    // Told about every accepted call, even when the observers weren't.
    if (onVolume) onVolume(effectiveVolume());
}

void PlayerSessionModel::toggleMute() {
    muted_ = !muted_;
    // Unmuting at zero would stay silent, so the default volume is set and stored instead.
    if (!muted_ && volume_ == 0) writeVolume(defaultVolume);
    notify();
    if (onVolume) onVolume(effectiveVolume());
}

void PlayerSessionModel::setIntegerScale(bool on) {
    const bool changed = on != integerScale_;
    integerScale_ = on;
    // Stored and passed to the handler even when unchanged; only the observers are spared the
    // repeat.
    defaults_.setBool(integerScaleKey, on);
    if (changed) notify();
    if (onIntegerScale) onIntegerScale(on);
}

void PlayerSessionModel::setLCDShader(bool on) {
    // Unlike the integer scale, this setting isn't stored, and a repeat doesn't reach the handler.
    if (on == lcdShader_) return;
    lcdShader_ = on;
    notify();
    if (onLCDShader) onLCDShader(on);
}

// --- Activity and toasts

void PlayerSessionModel::showToast(std::string text) { showToast(std::move(text), toastDuration); }

// Has no timer of its own: the text stays until another toast replaces it or withdrawToast takes
// it down.
void PlayerSessionModel::showLastingToast(std::string text) {
    // Counted before the observers run, so they can tell a repeated text from one they have
    // already shown.
    ++toastCount_;
    std::optional<std::string> shown(std::move(text));
    if (toast_ == shown) notify();
    else assign(toast_, std::move(shown));
    // The timer of the toast before would otherwise clear this one.
    if (toastTask_) toastTask_->cancel();
    toastTask_.reset();
}

void PlayerSessionModel::withdrawToast(const std::string& text) {
    // Takes down only the text it was asked about; a newer toast keeps its place and its timer.
    if (toast_ != text) return;
    if (toastTask_) toastTask_->cancel();
    toastTask_.reset();
    assign(toast_, std::optional<std::string>());
}

void PlayerSessionModel::noteHandheldSilent() {
    // exchange returns the old flag, so the first call gets through and later ones stop here.
    if (std::exchange(toldSilentHandheld_, true)) return;
    showToast(handheldSilentNotice, noticeDuration);
}

void PlayerSessionModel::noteGamepadRefused() { noteInputWithoutGamepad(gamepadRefusedNotice); }

void PlayerSessionModel::noteInputWithoutGamepad(const std::string& notice) {
    // noteGamepadRefused comes through here too, so one flag covers both: whichever notice is
    // first is the only one shown.
    if (std::exchange(toldGamepadRefused_, true)) return;
    showToast(notice, noticeDuration);
}

std::string PlayerSessionModel::gameKeysNotice(const std::string& emulator) {
    return "This handheld refuses virtual gamepads, so your keys and controller reach " + emulator +
           " as its player 1 keyboard keys.";
}

std::string PlayerSessionModel::unreadKeysNotice(const std::string& emulator) {
    return "This handheld refuses virtual gamepads, and " + emulator +
           " doesn't read the keys sent in their place, so this game won't take your buttons. Play it with the "
           "handheld's own controls.";
}

void PlayerSessionModel::showToast(std::string text, Duration duration) {
    ++toastCount_;
    std::optional<std::string> shown(std::move(text));
    if (toast_ == shown) notify();  // the same words again: a new toast all the same
    else assign(toast_, std::move(shown));
    // Without this the earlier timer would cut the new toast short; each toast gets its full
    // duration.
    if (toastTask_) toastTask_->cancel();
    std::weak_ptr<int> alive = alive_;
    toastTask_ = scheduler_->after(duration, [this, alive] {
        if (alive.expired()) return;
        toastTask_.reset();
        assign(toast_, std::optional<std::string>());
    });
}

void PlayerSessionModel::noteActivity() {
    // The strip hides itself only during play, so no other phase starts a countdown.
    if (phase_ != Phase::playing) return;
    assign(controlsVisible_, true);
    // Each activity replaces the countdown, so the delay runs from the latest one.
    if (hideTask_) hideTask_->cancel();
    std::weak_ptr<int> alive = alive_;
    hideTask_ = scheduler_->after(controlsHideDelay, [this, alive] {
        if (alive.expired()) return;
        hideTask_.reset();
        // A strip under the pointer or holding the focus is in use: it stays, and leaving it
        // starts the countdown again.
        if (stripHovered_ || stripFocusHeld_) return;
        // Checked again because the phase may have changed while the timer ran.
        if (phase_ == Phase::playing) assign(controlsVisible_, false);
    });
}

void PlayerSessionModel::noteStripHover(bool hovering) {
    // Reports that change nothing are ignored, so a resting pointer doesn't keep restarting the
    // countdown.
    if (hovering == stripHovered_) return;
    stripHovered_ = hovering;
    noteActivity();
}

void PlayerSessionModel::noteStripFocus(bool held) {
    if (held == stripFocusHeld_) return;
    stripFocusHeld_ = held;
    // Gaining and losing the focus both count as activity.
    noteActivity();
}

}  // namespace vantle
