#pragma once

#include <functional>

#include "Devices/ContinuityPanelModel.hpp"
#include "Devices/DeviceWidgets.hpp"

namespace vantle::app {

// The small card the device dock shows while more than one handheld claims this PC's session:
// the warning, one button per continuity command (disabled with its reason when it cannot run),
// and the answer to the last command about the picture's handheld. Holds no state; every click
// of an enabled button calls `onCommand` with the command and the picture's handheld.
class SessionContinuityPanel final : public DeviceSurface {
    Q_OBJECT
public:
    SessionContinuityPanel(const DeviceOwnership::Picture& picture,
                           const std::optional<ContinuityCommandReceipt>& receipt,
                           std::function<void(ContinuityCommand, int64_t)> onCommand, QWidget* parent = nullptr);

    const ContinuityPanelView& view() const { return view_; }

private:
    ContinuityPanelView view_;
};

}  // namespace vantle::app
