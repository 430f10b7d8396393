#include "Devices/DeviceLinkAccess.hpp"

#include "VantleController/DeviceLink.hpp"

namespace vantle::app {

DeviceLinkBridge::DeviceLinkBridge(DeviceLink* link, QObject* parent) : DeviceLinkAccess(parent), link_(link) {
    if (!link) return;
    connect(link, &DeviceLink::networkEndpointsChanged, this, &DeviceLinkAccess::changed);
    connect(link, &DeviceLink::reconnectingDevicesChanged, this, &DeviceLinkAccess::changed);
    connect(link, &DeviceLink::cycleFinished, this, &DeviceLinkAccess::changed);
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
