#pragma once

#include <Qt>

#include "Devices/ConnectRequest.hpp"
#include "VantleModels/Records.hpp"

class QWidget;

namespace vantle {
class DeviceLink;
class SessionCoordinator;
}

namespace vantle::app {

class ConnectSheet;
class ScanPromptSheet;

// The window of every device sheet: a dialog of the window it opens over, with a title and a close
// button only (never a minimise or maximise button).
inline constexpr Qt::WindowFlags sheetWindowFlags =
    Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint;

// How any view presents the device sheets: each call builds a fresh sheet, window-modal over
// `parent` (the main window), shows it and returns it; the sheet deletes itself when it closes.

// "Connect a Handheld" for a request ("Add Device…" passes an empty one).
ConnectSheet* openConnectSheet(DeviceLink& link, const ConnectRequest& request, QWidget* parent);
// "Browse <handheld>": the folder scan and playlist import sheet of one stored handheld.
ScanPromptSheet* openScanSheet(SessionCoordinator& coordinator, const Device& device, QWidget* parent);

}  // namespace vantle::app
