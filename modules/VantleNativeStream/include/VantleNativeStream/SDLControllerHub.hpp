#pragma once

#include <functional>
#include <memory>

#include "VantleNativeStream/ControllerHub.hpp"

namespace vantle {

// The game controllers attached to this PC, read through SDL's game-controller API. SDL is one per
// process, so there is one hub: `shared()`. SDL has no window of its own here (the application's
// window has the focus), so events are taken in the background too; face buttons are read by
// position, whatever their legends; SDL leaves the process's signals alone.
//
// Nothing happens between calls of `pump()`: the application calls it on the thread that uses the hub
// (the main thread), every few milliseconds while someone observes an attached controller, and
// observers run inside it.
class SDLControllerHub final : public ControllerHub {
public:
    // Made, with SDL opened and its controller support started, on the first call.
    static SDLControllerHub& shared();
    // Whether shared() has made the hub (from any thread; it makes nothing).
    static bool isMade();

    // Takes in every pending SDL event and tells the observers of what changed.
    void pump();
    // False when SDL's controller support could not start: the hub then lists no controllers.
    bool isAvailable() const;

    std::vector<ControllerID> controllers() const override;
    std::optional<ControllerID> current() const override;
    bool hasExtendedGamepad(ControllerID id) const override;
    std::optional<ControllerReading> reading(ControllerID id) const override;
    std::string name(ControllerID id) const override;
    // From SDL's controller type; empty for a plain joystick and for a type SDL does not know.
    std::string productCategory(ControllerID id) const override;
    Subscription observeChanges(std::function<void(Change, ControllerID)> observer) override;
    Subscription observeValues(ControllerID id, std::function<void()> observer) override;
    std::size_t observerCount() const override;
    // Called, on the thread that subscribes or cancels, after every subscription and cancellation
    // on the hub: the pump's cue to follow whether anyone listens. Set whether or not the hub is
    // made (it makes nothing); empty to stop.
    static void setOnListeningChanged(std::function<void()> handler);

    SDLControllerHub(const SDLControllerHub&) = delete;
    SDLControllerHub& operator=(const SDLControllerHub&) = delete;

private:
    SDLControllerHub();
    ~SDLControllerHub() override;

    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace vantle
