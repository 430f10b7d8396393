#pragma once

#include <QObject>
#include <QPointer>
#include <QWidget>

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>

namespace vantle {
class SessionCoordinator;
}

namespace vantle::app {

class LibraryWindowModel;

// Says to assistive technology, once each, the handheld outcomes the main window shows only by
// changing what it draws: a handheld that connects (comes back, or is new), one that is
// forgotten, and a sync that ends well (the page's "Last synced …" line, with the handheld's
// name). A sync that ends with a problem is said by its notice (here, when another notice stands
// in front of it and the notice pill shows that one). A handheld that connects while a
// sheet has the keyboard (the connect sheet, whose last step is that connection) is said once the
// sheet has closed: the sheet closes a moment after its last step, and words said in it would go
// with it before a screen reader had read them.
// Main thread; it follows the coordinator's signals and holds what it last saw of them.
class OutcomeAnnouncer final : public QObject {
public:
    OutcomeAnnouncer(LibraryWindowModel& model, QWidget* window);

private:
    void devicesChanged();
    void statesChanged();
    void syncChanged();
    void say(const std::string& text);
    // Says the connections held while a sheet had the keyboard, once none has.
    void sayHeld();
    std::string nameOf(int64_t id) const;

    LibraryWindowModel& model_;
    SessionCoordinator& coordinator_;
    QPointer<QWidget> window_;
    std::map<int64_t, std::string> known_;  // the handhelds and their shown names
    std::set<int64_t> online_;              // the handhelds connected last time
    std::set<int64_t> held_;                // connected while a sheet had the keyboard, not said yet
    QPointer<QWidget> watched_;             // the sheet whose closing says them
    std::optional<int64_t> syncing_;        // the handheld whose sync was running last time
};

}  // namespace vantle::app
