#pragma once

#include <functional>
#include <optional>
#include <string>

#include "App/QuitFlow.hpp"

namespace vantle::app {

// What the quit decision needs of the session side. Main thread; `done` runs on the main thread.
class QuitEngine {
public:
    virtual ~QuitEngine() = default;
    virtual QuitFlow::Facts facts() const = 0;
    // The engine's graceful quit; `done(true)` when no session is armed afterwards (or there was no
    // engine at all). Never force-stops the emulator.
    virtual void quitSession(std::function<void(bool)> done) = 0;
    // Leaves the streamed game on the handheld; `done(true)` when the handoff went through.
    virtual void leave(std::function<void(bool)> done) = 0;
    // What the quit that just ended left undone that the person must hear before the application
    // ends (saves that could not be backed up to this PC, where they are and what to do).
    virtual std::optional<std::string> closingWarning() const { return std::nullopt; }
};

}  // namespace vantle::app
