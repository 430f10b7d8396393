#pragma once

#include <cstdint>
#include <functional>
#include <optional>

#include "Library/LibraryWindowModel.hpp"
#include "VantleModels/Records.hpp"

class QWidget;

namespace vantle::app {

// The pages and sheets of the library window that other parts of the application build, handed in
// as factories. A factory left empty gets the window's own stand-in (a plain page that offers the
// same callbacks), so every route of the window works before the real page exists.
struct LibraryPageHosts {
    // The devices page: calls `open` with a stored handheld and `add` to connect one.
    struct DevicesListCallbacks {
        std::function<void(const Device&)> open;
        std::function<void()> add;
    };
    // A handheld's page: "Scan Folder…" and the way back to the devices page.
    struct DevicePageCallbacks {
        std::function<void(const Device&)> scanFolder;
        std::function<void()> showDevices;
    };
    // The dock under the inspector.
    struct DockCallbacks {
        std::function<void(int64_t)> openDevice;
        std::function<void()> viewAll;
        std::function<void(const Device&)> scan;
        std::function<void(const ConnectAddress&)> connect;
        std::function<void(const Device&)> importPlaylist;
    };

    std::function<QWidget*(QWidget* parent, DevicesListCallbacks)> devicesList;
    // Made once; `showDevice` hands it the handheld to show whenever the selection moves to another
    // one (the page resets its own per-handheld state).
    std::function<QWidget*(QWidget* parent, DevicePageCallbacks)> devicePage;
    std::function<void(QWidget* page, const Device& device)> showDevice;
    // Where the keyboard lands on the handheld's page when it comes from another page (a card of
    // the devices page); none: wherever the page switch puts it.
    std::function<QWidget*(QWidget* page)> devicePageStop;
    // Whether the handheld's page just shown opens a sheet over itself (the set-up checklist of a
    // first visit), which is heard as it opens; none: it opens none.
    std::function<bool(QWidget* page)> devicePageOpensSheet;
    // The dock, and how it is told which handheld is focused (none: no device page selected).
    std::function<QWidget*(QWidget* parent, DockCallbacks)> dock;
    std::function<void(QWidget* dock, std::optional<int64_t> focusedID)> setDockFocus;
    // The two sheets, presented window-modal over `window`; each calls `closed` when it goes.
    std::function<void(QWidget* window, const ConnectAddress& address, std::function<void()> closed)> connectSheet;
    std::function<void(QWidget* window, const Device& device, std::function<void()> closed)> scanSheet;
};

}  // namespace vantle::app
