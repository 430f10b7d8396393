#pragma once

#include <QPointer>
#include <functional>

#include "Devices/DeviceCardModel.hpp"
#include "Devices/DeviceWidgets.hpp"

namespace vantle {
class SessionCoordinator;
}

namespace vantle::app {

class DeviceLinkAccess;

// The card of one stored handheld (the dock's focused handheld and the tray panel's): picture,
// name and badge, description, the builder's extra lines, and either the fact chips and library
// mix bar (online) or a connection line with Reconnect. A click anywhere but on Reconnect runs
// `onOpen`, as Return or Space do when it has the keyboard; assistive technology reads it as one
// button whose label is its texts and whose hint is "Opens device settings". Built from the coordinator's current values; the owner rebuilds it on changes.
class DeviceCard final : public DeviceSurface {
    Q_OBJECT
public:
    struct Options {
        bool focused = false;
        std::optional<std::string> badge;
        std::optional<std::string> ownershipLine;
        std::optional<std::string> continuitySummary;
    };
    DeviceCard(SessionCoordinator* coordinator, DeviceLinkAccess* link, const Device& device, Options options,
               std::function<void()> onOpen, QWidget* parent = nullptr);

    const DeviceCardView& view() const { return view_; }
    static DeviceCardView::Facts facts(const SessionCoordinator& coordinator, const DeviceLinkAccess* link,
                                       const Device& device, const Options& options);

private:
    DeviceCardView view_;
};

}  // namespace vantle::app
