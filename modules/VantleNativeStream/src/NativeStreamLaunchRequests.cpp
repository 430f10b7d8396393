// The game window's requests while its game is still being launched: held (the newest only) and
// shown at once, then carried out as soon as the launch allows.

#include "NativeStreamWindow.hpp"
#include "VantleNativeStream/NativeStreamManager.hpp"
#include "VantleSupport/Log.hpp"

namespace vantle {

std::string NativeStreamManager::leavingLine(const std::string& handheld) {
    return PlayerSessionModel::leavingLine(handheld);
}

std::string NativeStreamManager::quittingLine(const std::string& handheld) {
    return PlayerSessionModel::quittingLine(handheld);
}

void NativeStreamManager::setHandheldName(const std::string& name) {
    std::lock_guard lock(mutex_);
    handheldName_ = name.empty() ? std::string("the handheld") : name;
}

// A game switched on a running stream reads its own keys: the stream's key events become them.
void NativeStreamManager::setGameKeys(const std::optional<GameKeys>& keys) {
    std::shared_ptr<NativeStreamSession> session;
    {
        std::lock_guard lock(mutex_);
        gameKeys_ = keys;
        if (session_ && streamLive_ && !passiveMirror_) session = session_;
    }
    if (session) session->switchGameKeys(sentGameKeys(keys));
}

std::optional<GameKeys> NativeStreamManager::sentGameKeys(const std::optional<GameKeys>& keys) {
    // Keys no button of which the game reads would reach nothing: Android's gamepad key codes go.
    if (keys && keys->readsAny()) return keys;
    return std::nullopt;
}

bool NativeStreamManager::holdDuringLaunch(LaunchRequest request) {
    std::shared_ptr<Window> window;
    std::string handheld;
    Release release;
    bool quitNow = false;
    {
        std::lock_guard lock(mutex_);
        if (launchSettled_ || !session_ || passiveMirror_) return false;
        // A quit already on its way ends the launch: nothing asked after it can overtake it.
        if (launchRequest_ == LaunchRequest::quit) return true;
        switch (request) {
            case LaunchRequest::pause:
                // A leave already asked is not turned back into a pause.
                if (launchRequest_ == LaunchRequest::leave) return true;
                launchRequest_ = LaunchRequest::pause;
                menuOpenView_ = true;
                break;
            case LaunchRequest::resume:
                if (launchRequest_ == LaunchRequest::pause) launchRequest_.reset();
                menuOpenView_ = menuOpen_;
                break;
            case LaunchRequest::leave:
            case LaunchRequest::quit:
                launchRequest_ = request;
                gameplayInput_.close();
                release = takeGameplayRelease();
                quitNow = request == LaunchRequest::quit;
                break;
        }
        window = window_;
        handheld = handheldName_;
    }
    sendRelease(release);
    switch (request) {
        case LaunchRequest::pause:
            logLine(logtag::stream, "the game window's pause waits until the game is in front");
            break;
        case LaunchRequest::leave:
            logLine(logtag::stream, "a pause-menu action waits for the session: the game is left once it is in front");
            break;
        case LaunchRequest::resume:
        case LaunchRequest::quit:
            break;
    }
    if (window) {
        postMain([window, request, handheld] {
            auto* surface = window->surface.get();
            if (!surface) return;
            switch (request) {
                case LaunchRequest::pause: surface->setPaused(true); break;
                case LaunchRequest::resume: surface->setPaused(false); break;
                case LaunchRequest::leave:
                case LaunchRequest::quit:
                    surface->model().setEndingLine(request == LaunchRequest::leave ? leavingLine(handheld)
                                                                                   : quittingLine(handheld));
                    surface->beginTeardown();
                    break;
            }
        });
    }
    if (quitNow) handToSession(PauseMenuAction::of(PauseMenuAction::Kind::quit));
    return true;
}

void NativeStreamManager::settleLaunch() {
    std::optional<LaunchRequest> request;
    {
        std::lock_guard lock(mutex_);
        if (launchSettled_) return;
        launchSettled_ = true;
        request = std::exchange(launchRequest_, std::nullopt);
    }
    if (!request) return;
    // Carried out here, on the thread that reports the game in front, and not queued on the
    // strand: what the window asks next does not wait behind the pause's handheld work.
    switch (*request) {
        case LaunchRequest::pause:
            setGamePaused(true);
            break;
        case LaunchRequest::leave:
            handToSession(PauseMenuAction::of(PauseMenuAction::Kind::leaveOnDevice));
            break;
        case LaunchRequest::resume:
        case LaunchRequest::quit:
            break;  // nothing held, or already with the session
    }
}

void NativeStreamManager::handToSession(const PauseMenuAction& action) {
    PauseMenuHandler handler;
    {
        std::lock_guard lock(mutex_);
        handler = pauseMenuHandler_;
        // The session has not said yet where the window's actions go: the action waits for it.
        if (!handler) {
            if (!session_ || passiveMirror_) return;
            heldPauseActions_.push_back(action);
        }
    }
    if (!handler) {
        logLine(logtag::stream, "a pause-menu action waits for the session to take the window's actions");
        return;
    }
    handler(action);
}

}  // namespace vantle
