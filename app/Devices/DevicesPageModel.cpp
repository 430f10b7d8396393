/*
 * Turns a snapshot of facts about handhelds into the finished devices page. make() first wraps
 * each handheld in an entry that pairs its card with an online flag and a searchable text, then
 * sorts the entries, drops those the query misses and moves the surviving cards into the view. The
 * small static helpers supply the card's key, subtitle and chip from the same adb status, so the
 * texts agree with each other. Nothing is kept between calls.
 */
#include "Devices/DevicesPageModel.hpp"

#include <algorithm>

#include "Devices/AttachedHandheld.hpp"
#include "Devices/DeviceDockModel.hpp"
#include "VantleSupport/Text.hpp"

namespace vantle::app {

// The prefixes keep the two kinds of key apart: stored id 42 gives "id:42", while an unstored
// handheld whose serial is "42" gives "serial:42".
std::string DevicesPageView::cardKey(const Device& device) {
    return device.id ? "id:" + std::to_string(*device.id) : "serial:" + device.serial;
}

// Vitals matter only for a connected handheld and `now` only for the last line, which also serves
// a handheld that adb does not list (no status).
std::string DevicesPageView::subtitle(const Device& device, std::optional<ADBDeviceStatus> status,
                                      const std::optional<DeviceVitals>& vitals, WallTime now) {
    if (status == ADBDeviceStatus::device) {
        std::string line = "Connected via " + DeviceVisuals::transportText(device, vitals);
        if (device.androidVersion && !device.androidVersion->empty()) line += " · Android " + *device.androidVersion;
        return line;
    }
    if (status == ADBDeviceStatus::unauthorized) return "Approve on the handheld";
    if (status == ADBDeviceStatus::noPermissions) return "Plugged in \u00B7 no USB access on this PC";
    return DeviceDockView::savedText(device, now);
}

Chip DevicesPageView::statusChip(std::optional<ADBDeviceStatus> status) {
    if (status == ADBDeviceStatus::device) return {"Connected", Tone::connected, Tone::connected, {}};
    if (status == ADBDeviceStatus::unauthorized) return {"Approve", Tone::orange, Tone::orange, {}};
    if (status == ADBDeviceStatus::noPermissions) return {"No USB access", Tone::orange, Tone::orange, {}};
    return {"Offline", Tone::offline, Tone::offline, {}};
}

std::optional<std::string> DevicesPageView::pairedText(std::size_t count, const std::string& groupSeparator) {
    if (count == 0) return std::nullopt;
    if (count == 1) return "1 paired";
    return DeviceVisuals::formatCount(static_cast<std::int64_t>(count), groupSeparator) + " paired";
}

bool DevicesPageView::matches(const std::string& haystack, const std::string& trimmedQuery) {
    return text::containsIgnoringCaseAndDiacritics(haystack, trimmedQuery);
}

DevicesPageView DevicesPageView::make(const Facts& facts) {
    DevicesPageView view;
    view.pairedLabel = pairedText(facts.devices.size(), facts.groupSeparator);

    struct Entry {
        Card card;
        bool online = false;
        std::string haystack;
    };
    std::vector<Entry> entries;
    // Without the library the cards come from what adb lists. Handhelds in other states, such as
    // unauthorized, are skipped.
    if (facts.libraryUnavailable) {
        AttachedHandheld::Facts attachedFacts;
        attachedFacts.devices = facts.devices;
        attachedFacts.adbStates = facts.adbStates;
        attachedFacts.hardwareSerials = facts.hardwareSerials;
        attachedFacts.libraryUnavailable = true;
        for (const auto& handheld : AttachedHandheld::list(attachedFacts)) {
            if (handheld.status != ADBDeviceStatus::device) continue;
            Entry entry;
            auto& card = entry.card;
            // Only the serial and the display name are filled in, so the key takes its "serial:"
            // form.
            card.device.serial = handheld.serial;
            card.device.displayName = handheld.serial;
            card.key = cardKey(card.device);
            // Calling an empty std::function throws, so a missing identifier counts as no match.
            card.match = facts.identifySerial ? facts.identifySerial(handheld.serial) : std::nullopt;
            card.name = card.device.resolvedName(card.match);
            card.subtitle = "Connected via " + handheld.transportText() + " \u00B7 not recorded: library unavailable";
            card.chip = statusChip(ADBDeviceStatus::device);
            card.accessibleName = card.name + ", " + card.subtitle;
            entry.online = true;
            entry.haystack = card.name;
            // Each serial the handheld is known by becomes searchable, not just the one on the
            // card.
            for (const auto& serial : handheld.serials) entry.haystack += " " + serial;
            entries.push_back(std::move(entry));
        }
    }
    // Leaves content at noDevices. This must come before filtering, or a page without handhelds
    // would report that the search found nothing.
    if (facts.devices.empty() && entries.empty()) return view;
    for (const auto& device : facts.devices) {
        Entry entry;
        auto& card = entry.card;
        card.key = cardKey(device);
        card.device = device;
        card.match = facts.identify ? facts.identify(device) : std::nullopt;
        card.name = device.resolvedName(card.match);
        const auto status = DeviceDockView::status(device, facts.adbStates);
        std::optional<DeviceVitals> vitals;
        if (const auto found = facts.vitals.find(device.serial); found != facts.vitals.end()) vitals = found->second;
        card.subtitle = subtitle(device, status, vitals, facts.now);
        card.chip = statusChip(status);
        card.accessibleName = card.name + ", " + card.subtitle;
        entry.online = status == ADBDeviceStatus::device;
        entry.haystack = card.name + " " + device.displayName + " " + device.model.value_or("") + " " + device.serial +
                         " " + device.specLine(card.match) + " " + device.androidVersion.value_or("");
        entries.push_back(std::move(entry));
    }
    // Stable, so handhelds whose names compare equal keep the order they came in.
    std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
        if (a.online != b.online) return a.online;
        return text::compareNumeric(a.card.name, b.card.name) < 0;
    });
    // Matching uses the trimmed query, so one made only of spaces shows all cards, while the
    // message below quotes the text as typed.
    const std::string query = text::trimmed(facts.query);
    for (auto& entry : entries) {
        if (query.empty() || matches(entry.haystack, query)) view.cards.push_back(std::move(entry.card));
    }
    // There was at least one entry at this point, so an empty card list means that the query
    // excluded them all.
    view.content = view.cards.empty() ? Content::noMatch : Content::cards;
    view.noMatchDescription = "No devices match \u201C" + facts.query + "\u201D.";
    return view;
}

}  // namespace vantle::app
