#pragma once

#include <QObject>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "VantleNativeStream/ControllerHub.hpp"
#include "VantleNativeStream/HandheldControl.hpp"

namespace vantle::app {

// Watches the game controllers attached to this PC while the controls pane is on screen, through
// the application's one controller hub (whose events the application pumps on the main thread):
// the connected controllers, the handheld controls held on them right now, and an event for every
// new press. It only observes: nothing is sent to the handheld and nothing is stored.
//
// Each controller element becomes a handheld control: A, B, X, Y, the shoulders, the triggers (at
// HandheldControlInput's threshold), menu → Start, options → Select (when the pad has one), the
// d-pad's four directions and both sticks (deflection at the stick threshold, or the stick clicked:
// L3, R3). The guide (home) button is held and pressed on its own, with no control. Main thread only.
class ControllerMonitor final : public QObject {
    Q_OBJECT
public:
    struct ConnectedController {
        ControllerID id = 0;
        std::string name;
        std::string detail;
        bool isCurrent = false;
        bool hasFullGamepad = false;
        bool operator==(const ConnectedController&) const = default;
    };

    struct PressEvent {
        // The handheld control pressed; none for the guide (home) button, which no drawn handheld has.
        std::optional<HandheldControl> control = HandheldControl::buttonA;
        std::uint64_t serial = 0;
        bool operator==(const PressEvent&) const = default;
    };

    explicit ControllerMonitor(ControllerHub& hub, QObject* parent = nullptr);
    ~ControllerMonitor() override;

    const std::vector<ConnectedController>& devices() const { return devices_; }
    const std::set<HandheldControl>& pressed() const { return pressed_; }
    // Whether a controller holds its guide (home) button, which reaches the handheld as its mode
    // button; reported with pressedChanged.
    bool guideHeld() const { return guideHeld_; }
    const std::optional<PressEvent>& pressEvent() const { return pressEvent_; }
    bool isWatching() const { return changes_.isActive(); }

    // Begins watching (once: a second call while watching changes nothing).
    void start();
    // Ends watching: drops every observer and held control; the list and the last press stay.
    void stop();

    // The line under a controller's name: "No full gamepad" without the gamepad layout, else the
    // trimmed product category when it is not blank and differs from the name (ignoring case), else
    // "Connected".
    static std::string detail(const std::string& category, const std::string& name, bool full);

signals:
    void devicesChanged();
    void pressedChanged();
    void pressEventChanged();

private:
    void refresh();
    void noteCurrent();
    void attach(ControllerID id);
    void readValues(ControllerID id);
    void apply(HandheldControl control, ControllerID id, bool held);
    void setAxes(const std::set<HandheldControl>& engaged, ControllerID id);
    void store(std::set<HandheldControl> held, ControllerID id);
    void publishPressed();
    void publishPress(std::optional<HandheldControl> control);
    void publishDevices(std::vector<ConnectedController> devices);
    ConnectedController describe(ControllerID id) const;

    ControllerHub& hub_;
    std::vector<ConnectedController> devices_;
    std::set<HandheldControl> pressed_;
    std::optional<PressEvent> pressEvent_;
    ControllerHub::Subscription changes_;
    std::vector<ControllerID> observed_;
    std::map<ControllerID, ControllerHub::Subscription> valueObservers_;
    std::map<ControllerID, std::set<HandheldControl>> pressedByController_;
    std::set<ControllerID> guideHeldBy_;
    bool guideHeld_ = false;
};

}  // namespace vantle::app
