// Input-focus supervision of a game streamed on a virtual display: the handheld injects the PC's
// input only into the display that holds input focus. The focused display is read from
// "dumpsys input"; a drift is re-tapped, the game brought to the front once per drift, and the stream
// driver told when focus is lost and back. A probe that cannot see the focused display taps the
// game's display a few times and then stops, so that a handheld whose dump never shows the field is
// not tapped every second for the whole session.

#include "VantleSupport/IgnoredFailure.hpp"
#include "VantleSession/SessionManager.hpp"
#include "VantleSupport/Log.hpp"
#include "VantleSupport/Regex.hpp"

namespace vantle {
namespace {

const Regex& focusedDisplayField() {
    static const Regex pattern(R"((?i)Focused[ _]?Display[ _]?Id[=:\s]+(\d+))");
    return pattern;
}

}  // namespace

void SessionManager::setFocusWatchdogSleeper(Sleeper& sleeper) {
    std::lock_guard lock(mutex_);
    focusSleeper_ = &sleeper;
}

void SessionManager::noteFocusProbeFailure(const std::string& reason) {
    {
        std::lock_guard lock(mutex_);
        if (context_.focusProbeFailed) return;
        context_.focusProbeFailed = true;
    }
    logLine(logtag::session, "input-focus probe blind (" + reason + ") \u2014 drift watchdog can't see the display");
}

std::optional<int64_t> SessionManager::focusedDisplayID(ADBClientProtocol& client) {
    std::string dump;
    try {
        dump = client.shell("dumpsys input");
    } catch (const std::exception&) {
        noteFocusProbeFailure("dumpsys input unavailable");
        return std::nullopt;
    }
    const auto match = focusedDisplayField().firstMatch(dump);
    if (!match) {
        noteFocusProbeFailure("no FocusedDisplayId field in dumpsys input");
        return std::nullopt;
    }
    bool readableAgain = false;
    {
        std::lock_guard lock(mutex_);
        if (context_.focusProbeFailed) {
            context_.focusProbeFailed = false;
            readableAgain = true;
        }
        context_.focusBlindTaps = 0;
    }
    if (readableAgain) logLine(logtag::session, "input-focus probe readable again");
    int64_t value = 0;
    bool any = false;
    for (const char c : match->whole()) {
        if (c < '0' || c > '9') continue;
        if (value > (INT64_MAX - (c - '0')) / 10) return std::nullopt;
        value = value * 10 + (c - '0');
        any = true;
    }
    if (!any) return std::nullopt;
    return value;
}

void SessionManager::verifyDisplayFocus(ADBClientProtocol& client, int64_t display) {
    auto focused = focusedDisplayID(client);
    if (!focused || *focused == display) return;
    attempt("focus the game's display once more", [&] { client.focusDisplay(static_cast<int>(display)); });
    focused = focusedDisplayID(client);
    if (!focused || *focused == display) return;
    logLine(logtag::session,
            "input focus stuck on display " + std::to_string(*focused) + ", wanted " + std::to_string(display));
    bool tell = false;
    {
        std::lock_guard lock(mutex_);
        if (!context_.focusLostPublished) {
            context_.focusLostPublished = true;
            tell = true;
        }
    }
    if (tell) attempt("tell the game window that the handheld's input focus is lost",
                      [&] { stream_->setDisplayFocusLost(true); });
}

void SessionManager::startFocusWatchdog(std::shared_ptr<ADBClientProtocol> client, int64_t display) {
    std::jthread previous;
    {
        std::lock_guard lock(mutex_);
        previous = std::move(focusWatchdog_);
        previous.request_stop();
        const Duration interval = timings_.focusWatchdogInterval;
        Sleeper& sleeper = focusSleeper_ ? *focusSleeper_ : sleeper_;
        focusWatchdog_ = std::jthread([this, client, display, interval, &sleeper](std::stop_token stop) {
            while (!stop.stop_requested()) {
                {
                    // It watches the display, not one claim: a warm switch puts the next game on the
                    // same display and the watch goes on; an ended session leaves no display.
                    std::lock_guard inner(mutex_);
                    if (context_.activeDisplayID != std::optional<int64_t>(display)) return;
                }
                retapFocusIfDrifted(*client, display);
                sleeper.sleepFor(interval, stop);
            }
        });
    }
    // `previous` is joined here, without the lock.
}

void SessionManager::retapFocusIfDrifted(ADBClientProtocol& client, int64_t display) {
    const auto streaming = [this] {
        std::lock_guard lock(mutex_);
        return state_.kind == SessionState::Kind::streaming;
    };
    if (!streaming()) return;
    const auto focused = focusedDisplayID(client);

    if (!focused) {
        // Blind: a few taps on the game's display, then none until the probe can see again.
        bool tap = false, giveUp = false;
        {
            std::lock_guard lock(mutex_);
            if (context_.focusBlindTaps < focusBlindTapLimit) {
                tap = true;
            } else if (context_.focusBlindTaps == focusBlindTapLimit) {
                giveUp = true;
            }
            if (context_.focusBlindTaps <= focusBlindTapLimit) ++context_.focusBlindTaps;
        }
        if (tap) attempt("tap the game's display while the focus probe is blind",
                         [&] { client.focusDisplay(static_cast<int>(display)); });
        if (giveUp) {
            logLine(logtag::session, "input-focus probe still blind after " + std::to_string(focusBlindTapLimit) +
                                         " taps \u2014 no longer tapping display " + std::to_string(display));
        }
        return;
    }

    const auto focusBack = [&] {
        bool tell = false;
        {
            std::lock_guard lock(mutex_);
            if (context_.focusLostPublished) {
                context_.focusLostPublished = false;
                tell = true;
            }
        }
        if (tell) attempt("tell the game window that the input focus is back",
                          [&] { stream_->setDisplayFocusLost(false); });
    };

    if (*focused == display) {
        {
            std::lock_guard lock(mutex_);
            context_.didRefrontThisDrift = false;
        }
        focusBack();
        return;
    }

    logLine(logtag::session, "input focus drifted to display " + std::to_string(*focused) + " \u2014 re-tapping " +
                                 std::to_string(display));
    bool tellLost = false;
    {
        std::lock_guard lock(mutex_);
        if (!context_.focusLostPublished) {
            context_.focusLostPublished = true;
            tellLost = true;
        }
    }
    if (tellLost) attempt("tell the game window that the input focus drifted",
                          [&] { stream_->setDisplayFocusLost(true); });
    attempt("focus the game's display after the input focus drifted",
            [&] { client.focusDisplay(static_cast<int>(display)); });

    bool refrontDue = false;
    {
        std::lock_guard lock(mutex_);
        refrontDue = !context_.didRefrontThisDrift && state_.kind == SessionState::Kind::streaming;
    }
    if (refrontDue) {
        bool paused = false;
        attempt("ask whether the game is paused before bringing it to the front",
                [&] { paused = stream_->isGamePaused(); });
        std::optional<LaunchCommand> command;
        {
            std::lock_guard lock(mutex_);
            command = context_.activeCommand;
            if (!paused && command) context_.didRefrontThisDrift = true;
        }
        if (!paused && command) {
            attempt("bring the game to the front after the input focus drifted",
                    [&] { client.startActivity(command->component, {}, static_cast<int>(display), false); });
        }
    }

    const auto again = focusedDisplayID(client);
    if (!again) return;
    if (*again != display) {
        logLine(logtag::session, "input focus still on display " + std::to_string(*again) + " after re-tap (wanted " +
                                     std::to_string(display) + ")");
        return;
    }
    focusBack();
}

}  // namespace vantle
