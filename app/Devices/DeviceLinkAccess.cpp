#include "Devices/DeviceLinkAccess.hpp"

#include "VantleController/DeviceLink.hpp"
#include "VantleController/HandheldLink.hpp"

namespace vantle::app {

DeviceLinkBridge::DeviceLinkBridge(DeviceLink* link, HandheldLink* handheld, QObject* parent)
    : DeviceLinkAccess(parent), link_(link), handheld_(handheld) {
    if (handheld) connect(handheld, &HandheldLink::deviceVitalsChanged, this, &DeviceLinkAccess::changed);
    if (!link) return;
    connect(link, &DeviceLink::networkEndpointsChanged, this, &DeviceLinkAccess::changed);
    connect(link, &DeviceLink::reconnectingDevicesChanged, this, &DeviceLinkAccess::changed);
    connect(link, &DeviceLink::cycleFinished, this, &DeviceLinkAccess::changed);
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
