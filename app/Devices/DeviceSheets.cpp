/*
 * Creates a sheet over the given parent and shows it with open(), which returns while the sheet is
 * still up, so callers get a pointer that is valid only until it closes.
 */
#include "Devices/DeviceSheets.hpp"

#include "Devices/ConnectSheet.hpp"
#include "Devices/ScanPromptSheet.hpp"

namespace vantle::app {

ConnectSheet* openConnectSheet(DeviceLink& link, const ConnectRequest& request, QWidget* parent) {
    auto* sheet = new ConnectSheet(link, request, parent);
    sheet->open();
    return sheet;
}

ScanPromptSheet* openScanSheet(SessionCoordinator& coordinator, const Device& device, QWidget* parent) {
    auto* sheet = new ScanPromptSheet(coordinator, device, parent);
    sheet->open();
    return sheet;
}

}  // namespace vantle::app
