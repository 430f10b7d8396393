#pragma once

#include <optional>
#include <string>
#include <vector>

#include "VantleModels/ContinuityControls.hpp"
#include "VantleModels/DeviceOwnership.hpp"

namespace vantle::app {

// What the session continuity panel shows for a picture with a conflict line and the last
// continuity receipt: the warning, one button per continuity control with its availability and
// tooltip, the reasons of the unavailable ones, and the receipt when it is about the picture's
// handheld.
struct ContinuityPanelView {
    struct Button {
        ContinuityCommand command = ContinuityCommand::pickup;
        std::string title;
        bool enabled = false;
        std::string tooltip;
    };
    struct Receipt {
        std::string message;
        bool accepted = false;
    };

    std::string conflictLine;
    std::vector<Button> buttons;
    std::vector<std::string> reasonLines;  // "<title>: <reason>"
    std::optional<Receipt> receipt;
    std::optional<int64_t> subjectDeviceID;  // the id every command is sent with

    static ContinuityPanelView make(const DeviceOwnership::Picture& picture,
                                    const std::optional<ContinuityCommandReceipt>& receipt);
};

}  // namespace vantle::app
