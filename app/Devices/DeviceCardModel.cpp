/*
 * Turns the facts of one handheld into what its card shows. Name, badge and extra lines are set
 * for any status; after that the adb status alone picks one of four endings, each with its own
 * return.
 */
#include "Devices/DeviceCardModel.hpp"

namespace vantle::app {

DeviceCardView DeviceCardView::make(const Facts& facts) {
    DeviceCardView view;
    view.name = facts.device.resolvedName(facts.match);
    view.description = facts.device.specLine(facts.match);
    // An unset status compares unequal to `device`, so an unknown handheld counts as offline.
    view.online = facts.status == ADBDeviceStatus::device;
    view.focused = facts.focused;
    view.badge = facts.badge;
    if (facts.ownershipLine) view.extraLines.push_back(*facts.ownershipLine);
    if (facts.continuitySummary) view.extraLines.push_back(*facts.continuitySummary);
    view.tooltip = "Open " + view.name;
    view.reconnectLabel = "Reconnect " + view.name;
    if (view.online) {
        view.chips = DeviceVisuals::factChips(facts.device, facts.status, facts.vitals);
        // Without an id the counts stay empty, whatever the facts carry.
        if (facts.device.id) view.counts = facts.libraryCounts;
        return view;
    }
    if (facts.status == ADBDeviceStatus::unauthorized) {
        view.connectionDot = Tone::orange;
        view.connectionText = "Approve the connection on your handheld";
        // showsReconnect keeps its default of false, as the next step is on the handheld.
        return view;
    }
    if (facts.status == ADBDeviceStatus::noPermissions) {
        // Plugged in, but this PC does not let adb open it: a reconnect would meet the same wall.
        view.connectionDot = Tone::orange;
        view.connectionText = "Plugged in \u2014 this PC doesn\u2019t allow USB access yet";
        return view;
    }
    // Any remaining status lands here, an unset one included, and only this ending offers
    // Reconnect.
    view.connectionDot = Tone::offline;
    view.connectionText = facts.seenOnNetwork ? "Nearby · ready to reconnect" : "Not connected";
    view.showsReconnect = true;
    return view;
}

}  // namespace vantle::app
