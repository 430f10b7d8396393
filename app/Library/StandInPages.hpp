#pragma once

#include <QWidget>

#include "Library/LibraryPageHosts.hpp"

namespace vantle::app {

// The window's own plain pages for routes whose real page is built elsewhere (the devices page, a
// handheld's page, the dock): each lists what it is about and offers the same callbacks as the real
// page, so every route and action of the window is reachable. Main thread.
namespace StandInPages {

QWidget* devicesList(LibraryWindowModel& model, QWidget* parent, LibraryPageHosts::DevicesListCallbacks callbacks);
QWidget* devicePage(LibraryWindowModel& model, QWidget* parent, LibraryPageHosts::DevicePageCallbacks callbacks);
void showDevice(QWidget* page, const Device& device, const std::string& name);
QWidget* dock(LibraryWindowModel& model, QWidget* parent, LibraryPageHosts::DockCallbacks callbacks);
// The "Device gone" placeholder of a device page whose handheld is not stored.
QWidget* deviceGone(QWidget* parent);

}  // namespace StandInPages
}  // namespace vantle::app
