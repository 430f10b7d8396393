/*
 * Builds everything the dock draws from one bundle of facts and keeps nothing between calls. make
 * first has the attached handhelds grouped, then picks the card's handheld, then fills the compact
 * rows from the ownership picture without that handheld, and last turns the grouped attached ones
 * into pending rows. The smaller functions hold the choices of text and colour, so they can be
 * called on their own. Rows and stored handhelds are joined by database id, while adb states and
 * vitals are joined by serial.
 */
#include "Devices/DeviceDockModel.hpp"

#include <algorithm>

#include "Devices/AttachedHandheld.hpp"
#include "VantleLibrary/SyncNowText.hpp"
#include "VantleSupport/Text.hpp"

namespace vantle::app {

// No value means that adb does not list the serial at all, which callers treat differently from a
// listed handheld in a bad state. If a serial is listed twice, the first entry decides.
std::optional<ADBDeviceStatus> DeviceDockView::status(const Device& device, const std::vector<ADBDeviceState>& states) {
    for (const auto& state : states) {
        if (state.serial == device.serial) return state.status;
    }
    return std::nullopt;
}

// Keeps the order of the adb list. With A ready, B and C unauthorized, and C stored, the result is
// B alone; with readyToo it is A and B.
std::vector<ADBDeviceState> DeviceDockView::pendingAttached(const std::vector<Device>& devices,
                                                            const std::vector<ADBDeviceState>& states, bool readyToo) {
    std::vector<ADBDeviceState> pending;
    for (const auto& state : states) {
        if (state.status == ADBDeviceStatus::device && !readyToo) continue;
        const bool stored = std::any_of(devices.begin(), devices.end(),
                                        [&](const Device& d) { return d.serial == state.serial; });
        if (!stored) pending.push_back(state);
    }
    return pending;
}

// Falls back in steps: the asked-for id, then the first handheld adb lists as ready, then the
// first stored one. With focusedID 7 not stored, 3 not attached and 5 ready, the answer is 5; with
// nothing ready it is 3. Only an empty list gives no value, so the card can show a handheld that
// nobody selected.
std::optional<Device> DeviceDockView::focused(std::optional<int64_t> focusedID, const std::vector<Device>& devices,
                                              const std::vector<ADBDeviceState>& states) {
    if (focusedID) {
        for (const auto& device : devices) {
            if (device.id == focusedID) return device;
        }
    }
    for (const auto& device : devices) {
        if (status(device, states) == ADBDeviceStatus::device) return device;
    }
    if (!devices.empty()) return devices.front();
    return std::nullopt;
}

// The picture sets the order, not the device list. A picture row whose id has no stored handheld
// is dropped, and a stored handheld without a picture row does not appear here.
std::vector<Device> DeviceDockView::compactDevices(const DeviceOwnership::Picture& picture,
                                                   const std::vector<Device>& devices,
                                                   const std::optional<Device>& focused) {
    std::vector<Device> out;
    for (const auto& row : picture.rows) {
        if (focused && focused->id == row.id) continue;
        const auto found = std::find_if(devices.begin(), devices.end(), [&](const Device& d) { return d.id == row.id; });
        if (found != devices.end()) out.push_back(*found);
    }
    return out;
}

// Drops the lines that only repeat what the card, the dot or the compact status already tells. The
// plain words must match in full, so a longer line that merely starts with "Connected" is kept;
// only "Selected · " is matched as a prefix.
std::optional<std::string> DeviceDockView::dockLine(const std::optional<std::string>& line) {
    if (!line) return std::nullopt;
    for (const char* hidden : {"Connected", "Saved", "Nearby", "Needs approval", "Selected"}) {
        if (*line == hidden) return std::nullopt;
    }
    if (text::startsWith(*line, "Selected · ")) return std::nullopt;
    return line;
}

std::string DeviceDockView::savedText(const Device& device, WallTime now) {
    if (!device.lastSeenAt) return "Saved · not connected";
    return "Saved · seen " + SyncNowText::relativeDate(*device.lastSeenAt, now);
}

// The presence is asked before the adb status and wins where they differ: nearby gives "Nearby ·
// not connected" even if adb lists the serial as ready. Any presence not named here falls through
// to the adb status, and a handheld that adb does not list, or lists in some other state, ends as
// saved.
std::string DeviceDockView::compactStatus(const Device& device, std::optional<ADBDeviceStatus> status,
                                          const std::optional<DeviceVitals>& vitals,
                                          std::optional<DevicePresence> presence, WallTime now) {
    if (presence == DevicePresence::nearby) return "Nearby · not connected";
    if (presence == DevicePresence::saved) return savedText(device, now);
    if (presence == DevicePresence::unauthorized) return "Approve on handheld";
    if (status == ADBDeviceStatus::unauthorized) return "Approve on handheld";
    if (status == ADBDeviceStatus::noPermissions) return "No USB access on this PC";
    if (status == ADBDeviceStatus::device) {
        std::string line = DeviceVisuals::transportText(device, vitals);
        // The battery part is left out, not shown as zero, when the handheld has no vitals or they
        // carry no level.
        if (vitals && vitals->batteryLevel) {
            line += " · " + std::to_string(DeviceVisuals::clampedBattery(*vitals->batteryLevel)) + "%";
        }
        return line;
    }
    return savedText(device, now);
}

// The order is the priority: a handheld that needs attention stays orange even while it syncs, and
// a syncing one shows that instead of connected.
Tone DeviceDockView::dotColour(std::optional<ADBDeviceStatus> status, const Device& device, bool needsAttention,
                               std::optional<int64_t> syncingDeviceID) {
    if (needsAttention) return Tone::orange;
    // The first test matters: two empty optionals compare equal, so without it a handheld with no
    // id would look as if it were syncing whenever nothing syncs.
    if (syncingDeviceID && device.id == syncingDeviceID) return Tone::syncing;
    if (status == ADBDeviceStatus::device) return Tone::connected;
    if (status == ADBDeviceStatus::unauthorized || status == ADBDeviceStatus::noPermissions) return Tone::orange;
    return Tone::offline;
}

DeviceDockView DeviceDockView::make(const Facts& facts) {
    DeviceDockView view;
    AttachedHandheld::Facts attachedFacts;
    attachedFacts.devices = facts.devices;
    attachedFacts.adbStates = facts.adbStates;
    attachedFacts.hardwareSerials = facts.hardwareSerials;
    attachedFacts.unanswered = facts.unanswered;
    attachedFacts.forgotten = facts.forgotten;
    attachedFacts.libraryUnavailable = facts.libraryUnavailable;
    attachedFacts.announced = facts.announced;
    const auto attached = AttachedHandheld::list(attachedFacts);
    // One attached handheld is enough to make the dock non-empty, even when nothing is stored.
    view.empty = facts.devices.empty() && attached.empty();
    view.picture = facts.picture;
    view.showsPanel = facts.picture.conflictLine.has_value();
    // The receipt goes to the continuity panel as it is: the panel itself decides whether it speaks
    // about the handheld it shows.
    view.receipt = facts.receipt;

    // The pointer refers into facts.picture, not into the copy in the view, so it must not outlive
    // this call.
    const auto rowOf = [&](const Device& device) -> const OwnedDeviceRow* {
        if (!device.id) return nullptr;
        for (const auto& row : facts.picture.rows) {
            if (row.id == *device.id) return &row;
        }
        return nullptr;
    };
    const auto keptBadge = [](const OwnedDeviceRow* row) -> std::optional<std::string> {
        if (!row || !row->badge || *row->badge == "Selected") return std::nullopt;
        return row->badge;
    };
    const auto identify = [&](const Device& device) {
        // The lookup is optional; calling an empty std::function would throw, so a missing one
        // counts as no match.
        return facts.identify ? facts.identify(device) : std::nullopt;
    };
    const auto vitalsOf = [&](const Device& device) -> std::optional<DeviceVitals> {
        if (const auto found = facts.vitals.find(device.serial); found != facts.vitals.end()) return found->second;
        return std::nullopt;
    };

    const auto focusedDevice = focused(facts.focusedID, facts.devices, facts.adbStates);
    if (focusedDevice) {
        const auto* row = rowOf(*focusedDevice);
        Card card;
        card.device = *focusedDevice;
        // False when the card was reached by fallback. The check for a set focusedID also keeps a
        // handheld without an id from matching an empty focus.
        card.focused = facts.focusedID && focusedDevice->id == facts.focusedID;
        card.badge = keptBadge(row);
        card.ownershipLine = row ? dockLine(row->ownershipLine) : std::nullopt;
        view.card = card;
    }
    for (const auto& device : compactDevices(facts.picture, facts.devices, focusedDevice)) {
        const auto* row = rowOf(device);
        const auto adb = status(device, facts.adbStates);
        Row out;
        out.device = device;
        out.name = device.resolvedName(identify(device));
        out.badge = keptBadge(row);
        out.line2 = row ? dockLine(row->ownershipLine) : std::nullopt;
        // The continuity summary wins the third line. The compact status fills it only if there is
        // no second line either, so a row with an ownership line and no summary has no third line.
        if (row && row->dock.continuitySummary) {
            out.line3 = row->dock.continuitySummary;
        } else if (!out.line2) {
            std::optional<DevicePresence> presence;
            if (row) presence = row->dock.presence;
            out.line3 = compactStatus(device, adb, vitalsOf(device), presence, facts.now);
        }
        out.dot = dotColour(adb, device, row && row->needsAttention, facts.syncingDeviceID);
        out.accessibleName = out.name;
        if (out.line3) out.accessibleName += ", " + *out.line3;
        view.rows.push_back(std::move(out));
    }
    for (const auto& handheld : attached) {
        Pending pending;
        pending.serial = handheld.serial;
        const auto match = facts.identifySerial ? facts.identifySerial(handheld.serial) : std::nullopt;
        if (handheld.status == ADBDeviceStatus::device) {
            // No stored record exists for this serial, so a blank Device lets the name come from
            // the match; without a match the serial itself is the name.
            pending.name = match ? Device{}.resolvedName(match) : handheld.serial;
            // Forgotten is tested before unanswered, so a handheld that is both gets the forgotten
            // hint and the offline dot.
            if (handheld.forgotten) {
                // Forgotten while connected: nothing reads it, and it is not said to be read.
                pending.hint = forgottenHint;
                pending.dot = Tone::offline;
            } else if (handheld.unanswered) {
                // Plugged in and listed, but its shell does not answer: said so, not "plug it in".
                pending.hint = "Not answering \u2014 asked again in 30 s";
                pending.dot = Tone::orange;
            } else {
                // Ready, and not recorded (yet): shown as adb lists it. What is wrong with the
                // library, if anything, is said once, by its own notice.
                pending.hint = handheld.connectedText();
                pending.dot = Tone::connected;
            }
            // Adds the serial only where the name is something else, which tells two handhelds of
            // the same name apart and avoids printing the serial twice.
            if (pending.name != handheld.serial) pending.hint += " \u00B7 " + handheld.serial;
            view.pending.push_back(std::move(pending));
            continue;
        }
        if (handheld.status == ADBDeviceStatus::noPermissions) {
            // adb may not open it, so it cannot say who it is: named by the serial adb lists.
            pending.name = "Handheld on USB \u00B7 " + handheld.serial;
            pending.hint = noUSBAccessHint;
            pending.advice = noUSBAccessAdvice;
            pending.dot = Tone::orange;
            view.pending.push_back(std::move(pending));
            continue;
        }
        // Whatever is neither ready nor without permissions arrives here; anything but
        // unauthorized is worded as offline. The Wi-Fi wording needs a handheld with no USB
        // connection, since one that has both still has a cable to replug.
        pending.name = match ? Device{}.resolvedName(match) : "Handheld awaiting connection";
        const bool unauthorized = handheld.status == ADBDeviceStatus::unauthorized;
        // An address on the network has no cable to replug.
        pending.hint = unauthorized              ? awaitingPermissionHint
                       : handheld.wifi && !handheld.usb ? "Offline over Wi-Fi \u2014 connect it again from Add Device"
                                                        : "Offline — replug the cable";
        pending.dot = unauthorized ? Tone::orange : Tone::offline;
        view.pending.push_back(std::move(pending));
    }
    return view;
}

}  // namespace vantle::app
