#pragma once

#include <memory>

#include "Library/LibraryPageHosts.hpp"

namespace vantle {
class SessionCoordinator;
}

namespace vantle::app {

class CompanionControl;
class DeviceLinkAccess;
class NotifyingPreferences;

// The library window's device routes filled with the device views: the devices page, the device
// page (one page, handed each selected handheld) and the dock with its focus (the window opens the
// connect and folder scan sheets itself). Everything passed must outlive the window; `companion`
// may be null.
LibraryPageHosts makeDeviceViewHosts(SessionCoordinator& coordinator, DeviceLinkAccess& link,
                                     std::shared_ptr<NotifyingPreferences> preferences,
                                     CompanionControl* companion = nullptr);

}  // namespace vantle::app
