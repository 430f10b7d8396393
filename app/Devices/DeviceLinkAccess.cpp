/*
 * Passes the device link's answers to the views and reduces its many signals to one. Each source
 * signal leads to republish, which gathers a fresh snapshot and emits changed only if it differs
 * from the last one published. Both sources are held by QPointer, so after either is destroyed its
 * queries give empty or false answers and its commands do nothing.
 */
#include "Devices/DeviceLinkAccess.hpp"

#include "VantleController/DeviceLink.hpp"
#include "VantleController/HandheldLink.hpp"

namespace vantle::app {

DeviceLinkBridge::DeviceLinkBridge(DeviceLink* link, HandheldLink* handheld, QObject* parent)
    : DeviceLinkAccess(parent), link_(link), handheld_(handheld) {
    // Taken before connecting, so the first signal is compared with the real starting state and
    // not with an empty one.
    published_ = snapshot();
    if (handheld) connect(handheld, &HandheldLink::deviceVitalsChanged, this, &DeviceLinkBridge::republish);
    // The vitals are connected above this return, so a bridge without a link still reports their
    // changes.
    if (!link) return;
    connect(link, &DeviceLink::networkEndpointsChanged, this, &DeviceLinkBridge::republish);
    connect(link, &DeviceLink::reconnectingDevicesChanged, this, &DeviceLinkBridge::republish);
    // A discovery cycle ends every few seconds; the views hear of it only when it changed an answer.
    connect(link, &DeviceLink::cycleFinished, this, &DeviceLinkBridge::republish);
}

DeviceLinkBridge::Snapshot DeviceLinkBridge::snapshot() const {
    Snapshot now;
    now.vitals = vitals();
    if (link_) {
        now.endpoints = link_->networkEndpoints();
        now.reconnecting = link_->reconnectingDevices();
    }
    return now;
}

void DeviceLinkBridge::republish() {
    auto now = snapshot();
    if (now == published_) return;
    // Stored before the signal goes out, so a slot that leads back into republish compares with
    // the new state and does not emit it again.
    published_ = std::move(now);
    emit changed();
}

std::map<std::string, DeviceVitals> DeviceLinkBridge::vitals() const {
    if (!handheld_) return {};
    return handheld_->deviceVitals();
}

bool DeviceLinkBridge::seenOnNetwork(const Device& device) const {
    return link_ && link_->continuitySeenOnNetwork(device);
}

void DeviceLinkBridge::reconnect(const Device& device) {
    if (link_) link_->reconnect(device, true);
}

void DeviceLinkBridge::forget(const Device& device) {
    if (link_) link_->forget(device);
}

}  // namespace vantle::app
