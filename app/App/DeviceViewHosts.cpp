/*
 * Builds the table of functions through which the library window makes and drives its device views
 * without knowing their classes. The makers create a page or dock under the given parent and wire
 * its signals to the window's callbacks; the other functions get a plain QWidget back and cast it
 * to the class they need. The makers run after this function has returned, so they keep references
 * to the coordinator and the link.
 */
#include "App/DeviceViewHosts.hpp"

#include "Devices/DeviceDock.hpp"
#include "Devices/DevicePage.hpp"
#include "Devices/DevicesPage.hpp"

namespace vantle::app {

LibraryPageHosts makeDeviceViewHosts(SessionCoordinator& coordinator, DeviceLinkAccess& link,
                                     std::shared_ptr<NotifyingPreferences> preferences, CompanionControl* companion) {
    LibraryPageHosts hosts;
    // Coordinator and link are held by reference, while the callbacks are copied into each
    // connection and so live as long as it does. A callback may be left empty; calling an empty
    // std::function throws, hence the test before each call.
    hosts.devicesList = [&coordinator, &link](QWidget* parent, LibraryPageHosts::DevicesListCallbacks callbacks) {
        auto* page = new DevicesPage(&coordinator, &link, parent);
        QObject::connect(page, &DevicesPage::openRequested, page, [callbacks](const Device& device) {
            if (callbacks.open) callbacks.open(device);
        });
        QObject::connect(page, &DevicesPage::addRequested, page, [callbacks] {
            if (callbacks.add) callbacks.add();
        });
        return page;
    };
    // The shared pointer is captured by value, so the table keeps the preferences alive; the
    // companion is a bare pointer and is passed on even when null.
    hosts.devicePage = [&coordinator, &link, preferences, companion](QWidget* parent,
                                                                    LibraryPageHosts::DevicePageCallbacks callbacks) {
        DevicePage::Services services;
        services.coordinator = &coordinator;
        services.link = &link;
        services.preferences = preferences;
        services.companion = companion;
        // The page starts with an empty Device; showDevice hands it the real one.
        auto* page = new DevicePage(services, Device{}, parent);
        QObject::connect(page, &DevicePage::scanFolderRequested, page, [callbacks](const Device& device) {
            if (callbacks.scanFolder) callbacks.scanFolder(device);
        });
        QObject::connect(page, &DevicePage::showDevicesRequested, page, [callbacks] {
            if (callbacks.showDevices) callbacks.showDevices();
        });
        return page;
    };
    // qobject_cast gives null for a null pointer or a widget of another class, so a call with the
    // wrong page does nothing.
    hosts.showDevice = [](QWidget* page, const Device& device) {
        if (auto* devicePage = qobject_cast<DevicePage*>(page)) devicePage->setDevice(device);
    };
    // Null tells the caller that there is no such widget, either because this is not a device page
    // or because the page has none to offer.
    hosts.devicePageStop = [](QWidget* page) -> QWidget* {
        auto* devicePage = qobject_cast<DevicePage*>(page);
        return devicePage ? devicePage->sectionStop() : nullptr;
    };
    hosts.devicePageOpensSheet = [](QWidget* page) {
        auto* devicePage = qobject_cast<DevicePage*>(page);
        return devicePage && devicePage->showingSetup();
    };
    hosts.dock = [&coordinator, &link](QWidget* parent, LibraryPageHosts::DockCallbacks callbacks) {
        auto* dock = new DeviceDock(&coordinator, &link, parent);
        QObject::connect(dock, &DeviceDock::openDevice, dock, [callbacks](qint64 id) {
            if (callbacks.openDevice) callbacks.openDevice(id);
        });
        QObject::connect(dock, &DeviceDock::viewAllDevices, dock, [callbacks] {
            if (callbacks.viewAll) callbacks.viewAll();
        });
        QObject::connect(dock, &DeviceDock::scanRequested, dock, [callbacks](const Device& device) {
            if (callbacks.scan) callbacks.scan(device);
        });
        // Only the host and the pairing port are carried over from the dock's request into the
        // window's own address type.
        QObject::connect(dock, &DeviceDock::connectRequested, dock, [callbacks](const ConnectRequest& request) {
            if (callbacks.connect) callbacks.connect(ConnectAddress{request.host, request.pairingPort});
        });
        QObject::connect(dock, &DeviceDock::importPlaylistRequested, dock, [callbacks](const Device& device) {
            if (callbacks.importPlaylist) callbacks.importPlaylist(device);
        });
        return dock;
    };
    // An empty focusedID is passed on as it is, so the dock also hears when no device has the
    // focus.
    hosts.setDockFocus = [](QWidget* dock, std::optional<int64_t> focusedID) {
        if (auto* deviceDock = qobject_cast<DeviceDock*>(dock)) deviceDock->setFocusedID(focusedID);
    };
    return hosts;
}

}  // namespace vantle::app
