/*
 * Turns the coordinator's changed signals into spoken words by comparing two pictures: what it
 * lists now and what was stored at the last signal. Each handler builds the new picture, says what
 * differs from the old one and then stores the new one, so the order of those steps matters. A
 * change in the list of handhelds also runs the check for connections. Connections found while a
 * modal sheet is up wait in a set until the sheet closes or a later signal finds none.
 */
#include "Library/OutcomeAnnouncer.hpp"

#include <QApplication>
#include <QDialog>
#include <QPointer>
#include <QTimer>

#include "Library/LibraryWindowModel.hpp"
#include "VantleController/SessionCoordinator.hpp"
#include "VantlePlayer/Announcer.hpp"

namespace vantle::app {

OutcomeAnnouncer::OutcomeAnnouncer(LibraryWindowModel& model, QWidget* window)
    : QObject(window), model_(model), coordinator_(model.coordinator()), window_(window) {
    // What is there already is no outcome.
    for (const auto& device : coordinator_.devices()) {
        if (!device.id) continue;
        known_[*device.id] = device.resolvedName(coordinator_.identifyDevice(device));
        if (coordinator_.adbStatus(device) == ADBDeviceStatus::device) online_.insert(*device.id);
    }
    // A sync already running at the start is taken over, so that its end is still announced.
    if (const auto& progress = coordinator_.syncProgress()) syncing_ = progress->deviceID;
    connect(&coordinator_, &SessionCoordinator::devicesChanged, this, [this] { devicesChanged(); });
    connect(&coordinator_, &SessionCoordinator::adbStatesChanged, this, [this] { statesChanged(); });
    connect(&coordinator_, &SessionCoordinator::syncProgressChanged, this, [this] { syncChanged(); });
}

// An id that is not in known_ gives an empty name.
std::string OutcomeAnnouncer::nameOf(int64_t id) const {
    const auto found = known_.find(id);
    return found != known_.end() ? found->second : std::string();
}

void OutcomeAnnouncer::say(const std::string& text) {
    if (window_ && !text.empty()) Announcer::say(window_, QString::fromStdString(text));
}

void OutcomeAnnouncer::devicesChanged() {
    std::map<int64_t, std::string> now;
    for (const auto& device : coordinator_.devices()) {
        if (device.id) now[*device.id] = device.resolvedName(coordinator_.identifyDevice(device));
    }
    for (const auto& [id, name] : known_) {
        if (!now.count(id)) {
            online_.erase(id);
            say(name + " forgotten");
        }
    }
    // The names are replaced only after the loop has read the old ones, and before
    // statesChanged(), which looks up a new handheld's name in them.
    known_ = std::move(now);
    statesChanged();  // a new handheld may be connected already
}

void OutcomeAnnouncer::statesChanged() {
    // Handhelds held earlier are said before new ones are looked for, in case the sheet has closed
    // since.
    sayHeld();
    std::set<int64_t> now;
    for (const auto& device : coordinator_.devices()) {
        if (device.id && coordinator_.adbStatus(device) == ADBDeviceStatus::device) now.insert(*device.id);
    }
    QWidget* sheet = QApplication::activeModalWidget();
    for (const int64_t id : now) {
        if (online_.count(id)) continue;
        if (sheet) held_.insert(id);
        else say(nameOf(id) + " connected");
    }
    std::erase_if(held_, [&](int64_t id) { return !now.count(id); });  // gone again meanwhile: nothing to say
    online_ = std::move(now);
    // Each sheet is connected to once: later signals under the same sheet find it in watched_ and
    // only add to held_.
    if (sheet && !held_.empty() && sheet != watched_) {
        // Once the sheet has closed (hidden or gone), on a later turn, when no sheet holds the keyboard.
        watched_ = sheet;
        const auto later = [this] { QTimer::singleShot(0, this, [this] { sayHeld(); }); };
        if (auto* dialog = qobject_cast<QDialog*>(sheet)) connect(dialog, &QDialog::finished, this, later);
        // Both signals may come for one sheet; the second call finds held_ empty and does nothing.
        connect(sheet, &QObject::destroyed, this, later);
    }
}

void OutcomeAnnouncer::sayHeld() {
    // If another sheet is open by now, the ids stay held, and the next statesChanged() says them
    // or watches that sheet.
    if (held_.empty() || QApplication::activeModalWidget()) return;
    for (const int64_t id : held_) say(nameOf(id) + " connected");
    held_.clear();
}

void OutcomeAnnouncer::syncChanged() {
    const auto& progress = coordinator_.syncProgress();
    const std::optional<int64_t> now = progress ? std::optional<int64_t>(progress->deviceID) : std::nullopt;
    // A sync has ended when the handheld it ran for is no longer the one syncing: 3 then none, or
    // 3 then 5, both give 3, while 3 then 3 gives nothing.
    const std::optional<int64_t> ended = syncing_ && syncing_ != now ? syncing_ : std::nullopt;
    syncing_ = now;
    if (!ended) return;
    const auto& notice = coordinator_.syncNotice();
    if (notice && notice->deviceID == *ended) {
        // The notice says how it went when it is the one shown; behind another, it is said here.
        const auto& shown = model_.notices();
        if (shown.empty() || shown.front().kind != LibraryNotice::Kind::syncIssue) say(notice->message);
        return;
    }
    for (const auto& device : coordinator_.devices()) {
        // A handheld without an id cannot match, as ended holds a value here.
        if (device.id == ended) say(nameOf(*ended) + ": " + coordinator_.lastSyncedHelp(device));
    }
}

}  // namespace vantle::app
