/*
 * Turns an ownership picture and the last command receipt into plain strings and flags that a
 * panel can draw, in one pass over the picture's controls.
 */
#include "Devices/ContinuityPanelModel.hpp"

namespace vantle::app {

ContinuityPanelView ContinuityPanelView::make(const DeviceOwnership::Picture& picture,
                                              const std::optional<ContinuityCommandReceipt>& receipt) {
    ContinuityPanelView view;
    view.conflictLine = picture.conflictLine.value_or("");
    view.subjectDeviceID = picture.subjectDeviceID;
    for (const auto& control : picture.controls) {
        Button button;
        button.command = control.command;
        button.title = control.title;
        // A command needs a device id to go out with, so without a subject even an enabled control
        // gives a disabled button, which keeps its help as tooltip.
        button.enabled = control.isEnabled && picture.subjectDeviceID.has_value();
        button.tooltip = control.isEnabled ? control.help : control.unavailableReason.value_or(control.help);
        view.buttons.push_back(std::move(button));
        if (!control.isEnabled && control.unavailableReason) {
            view.reasonLines.push_back(control.title + ": " + *control.unavailableReason);
        }
    }
    // Without a subject the receipt is shown whichever handheld it names; with subject 7, a
    // receipt for 8 is left out.
    if (receipt && (!picture.subjectDeviceID || receipt->deviceID == *picture.subjectDeviceID)) {
        view.receipt = Receipt{receipt->message, receipt->accepted};
    }
    return view;
}

}  // namespace vantle::app
