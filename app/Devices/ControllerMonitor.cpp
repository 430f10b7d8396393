/*
 * Turns hub notifications into published snapshots of the connected controllers, the controls held
 * on them and the latest press. A list change runs refresh, which drops the state of departed
 * controllers and attaches new value observers. A value report runs readValues, which compares the
 * reading with what that controller held before and hands the differences to apply or setAxes.
 * Held state is kept per controller and merged only on publishing, so one pad's release cannot
 * drop a control that another still holds. Nothing is observed before start or after stop.
 */
#include "Devices/ControllerMonitor.hpp"

#include <algorithm>
#include <cctype>

#include "VantleNativeStream/HandheldControlInput.hpp"

namespace vantle::app {

namespace {

std::string trimmed(const std::string& text) {
    // The parameter is unsigned char because std::isspace is undefined for negative values, which
    // a plain char may hold for non-ASCII bytes.
    auto isBlank = [](unsigned char c) { return std::isspace(c) != 0; };
    auto begin = std::find_if_not(text.begin(), text.end(), isBlank);
    auto end = std::find_if_not(text.rbegin(), text.rend(), isBlank).base();
    // For blank text the forward search ends at end() and the backward one at begin(), so the test
    // fails and the result is empty.
    return begin < end ? std::string(begin, end) : std::string();
}

bool equalIgnoringCase(const std::string& a, const std::string& b) {
    // The sizes are compared first because std::equal reads as many characters of b as a has.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](unsigned char x, unsigned char y) {
               return std::tolower(x) == std::tolower(y);
           });
}

}  // namespace

ControllerMonitor::ControllerMonitor(ControllerHub& hub, QObject* parent) : QObject(parent), hub_(hub) {}

ControllerMonitor::~ControllerMonitor() = default;

std::string ControllerMonitor::detail(const std::string& category, const std::string& name, bool full) {
    if (!full) return "No full gamepad";
    const std::string kind = trimmed(category);
    // A category " Gamepad " with the name "gamepad" would only repeat the name, so the result is
    // "Connected".
    if (!kind.empty() && !equalIgnoringCase(kind, name)) return kind;
    return "Connected";
}

void ControllerMonitor::start() {
    if (isWatching()) return;
    changes_ = hub_.observeChanges([this](ControllerHub::Change change, ControllerID) {
        // A change of the current controller alters only the isCurrent flags, so the value
        // observers and held controls can stay as they are.
        if (change == ControllerHub::Change::becameCurrent) {
            noteCurrent();
        } else {
            refresh();
        }
    });
    // Controllers attached before the subscription are picked up here, without waiting for a
    // change.
    refresh();
}

void ControllerMonitor::stop() {
    changes_.cancel();
    valueObservers_.clear();
    observed_.clear();
    pressedByController_.clear();
    guideHeldBy_.clear();
    // Published after both held collections are emptied, so listeners hear of the release if
    // anything was held.
    publishPressed();
}

ControllerMonitor::ConnectedController ControllerMonitor::describe(ControllerID id) const {
    ConnectedController c;
    c.id = id;
    c.name = trimmed(hub_.name(id));
    if (c.name.empty()) c.name = "Controller";
    c.hasFullGamepad = hub_.hasExtendedGamepad(id);
    c.detail = detail(hub_.productCategory(id), c.name, c.hasFullGamepad);
    c.isCurrent = hub_.current() == id;
    return c;
}

void ControllerMonitor::refresh() {
    const std::vector<ControllerID> list = hub_.controllers();
    valueObservers_.clear();
    std::erase_if(pressedByController_, [&](const auto& entry) {
        return std::find(list.begin(), list.end(), entry.first) == list.end();
    });
    std::erase_if(guideHeldBy_, [&](ControllerID held) { return std::find(list.begin(), list.end(), held) == list.end(); });
    // Set before the observers are attached, since readValues drops reports from ids that are not
    // in this list.
    observed_ = list;
    std::vector<ConnectedController> described;
    for (ControllerID id : list) described.push_back(describe(id));
    publishDevices(std::move(described));
    publishPressed();
    for (ControllerID id : list) attach(id);
}

void ControllerMonitor::noteCurrent() {
    std::vector<ConnectedController> described;
    for (ControllerID id : observed_) described.push_back(describe(id));
    publishDevices(std::move(described));
}

void ControllerMonitor::attach(ControllerID id) {
    if (!hub_.hasExtendedGamepad(id)) return;
    valueObservers_[id] = hub_.observeValues(id, [this, id] { readValues(id); });
}

void ControllerMonitor::readValues(ControllerID id) {
    // A report of a controller that is no longer listed would hold its controls until the next
    // refresh: it is dropped.
    if (std::find(observed_.begin(), observed_.end(), id) == observed_.end()) return;
    const std::optional<ControllerReading> r = hub_.reading(id);
    if (!r) return;
    // A copy, taken because apply and setAxes rewrite the stored set while the later elements of
    // the same reading still compare with the state before it.
    const std::set<HandheldControl> before = [&] {
        auto it = pressedByController_.find(id);
        return it == pressedByController_.end() ? std::set<HandheldControl>{} : it->second;
    }();
    auto report = [&](HandheldControl control, bool held) {
        // Only elements whose state changed report, as the value handlers of single elements do.
        if (held != (before.count(control) > 0)) apply(control, id, held);
    };
    report(HandheldControl::buttonA, r->buttonA);
    report(HandheldControl::buttonB, r->buttonB);
    report(HandheldControl::buttonX, r->buttonX);
    report(HandheldControl::buttonY, r->buttonY);
    report(HandheldControl::shoulderL, r->leftShoulder);
    report(HandheldControl::shoulderR, r->rightShoulder);
    report(HandheldControl::triggerL, HandheldControlInput::triggerDown(r->leftTrigger));
    report(HandheldControl::triggerR, HandheldControlInput::triggerDown(r->rightTrigger));
    report(HandheldControl::start, r->buttonMenu);
    if (r->buttonOptions) report(HandheldControl::select, *r->buttonOptions);
    // Opposite directions cancel out: left and right together give x = 0.
    const float x = (r->dpadRight ? 1.0f : 0.0f) - (r->dpadLeft ? 1.0f : 0.0f);
    const float y = (r->dpadUp ? 1.0f : 0.0f) - (r->dpadDown ? 1.0f : 0.0f);
    const std::set<HandheldControl> engaged = HandheldControlInput::dpadAxes(x, y);
    std::set<HandheldControl> dpadBefore;
    for (HandheldControl d : dpadDirections) {
        if (before.count(d)) dpadBefore.insert(d);
    }
    // The four directions change as one set, so rolling from up to right publishes a single change
    // with no moment in which neither is held.
    if (engaged != dpadBefore) setAxes(engaged, id);
    // A stick clicked (L3, R3) is the handheld's stick pressed in, as the stream passes it on.
    report(HandheldControl::leftStick,
           r->leftThumbstickButton || HandheldControlInput::stickDown(r->leftThumbstickX, r->leftThumbstickY));
    report(HandheldControl::rightStick,
           r->rightThumbstickButton || HandheldControlInput::stickDown(r->rightThumbstickX, r->rightThumbstickY));
    if (r->buttonHome != (guideHeldBy_.count(id) > 0)) {
        if (r->buttonHome) {
            guideHeldBy_.insert(id);
        } else {
            guideHeldBy_.erase(id);
        }
        // The held state goes out before the press, so a listener to the press already sees the
        // button held.
        publishPressed();
        if (r->buttonHome) publishPress(std::nullopt);
    }
}

void ControllerMonitor::apply(HandheldControl control, ControllerID id, bool held) {
    std::set<HandheldControl> set;
    if (auto it = pressedByController_.find(id); it != pressedByController_.end()) set = it->second;
    const bool had = set.count(control) > 0;
    if (held) {
        set.insert(control);
    } else {
        set.erase(control);
    }
    store(std::move(set), id);
    publishPressed();
    if (held && !had) publishPress(control);
}

void ControllerMonitor::setAxes(const std::set<HandheldControl>& engaged, ControllerID id) {
    std::set<HandheldControl> set;
    if (auto it = pressedByController_.find(id); it != pressedByController_.end()) set = it->second;
    std::vector<HandheldControl> newlyHeld;
    for (HandheldControl d : dpadDirections) {
        if (engaged.count(d) && !set.count(d)) newlyHeld.push_back(d);
    }
    // All four directions are replaced by the engaged ones; buttons, triggers and sticks in the
    // set are untouched.
    for (HandheldControl d : dpadDirections) set.erase(d);
    set.insert(engaged.begin(), engaged.end());
    store(std::move(set), id);
    publishPressed();
    // One event per report: the first newly held direction in up, down, left, right order.
    if (!newlyHeld.empty()) publishPress(newlyHeld.front());
}

void ControllerMonitor::store(std::set<HandheldControl> held, ControllerID id) {
    // An empty set is removed, so the map has entries only for controllers that hold something.
    if (held.empty()) {
        pressedByController_.erase(id);
    } else {
        pressedByController_[id] = std::move(held);
    }
}

void ControllerMonitor::publishPressed() {
    std::set<HandheldControl> all;
    for (const auto& entry : pressedByController_) all.insert(entry.second.begin(), entry.second.end());
    const bool guide = !guideHeldBy_.empty();
    // If two pads hold A and one lets go, the union is unchanged and no signal is sent.
    if (all == pressed_ && guide == guideHeld_) return;
    pressed_ = std::move(all);
    guideHeld_ = guide;
    emit pressedChanged();
}

void ControllerMonitor::publishPress(std::optional<HandheldControl> control) {
    // The serial makes two presses of the same control distinct events. It starts at 1 and goes on
    // rising across stop and start, because stop keeps the last event.
    const std::uint64_t serial = pressEvent_ ? pressEvent_->serial + 1 : 1;
    pressEvent_ = PressEvent{control, serial};
    emit pressEventChanged();
}

void ControllerMonitor::publishDevices(std::vector<ConnectedController> devices) {
    if (devices == devices_) return;
    devices_ = std::move(devices);
    emit devicesChanged();
}

}  // namespace vantle::app
