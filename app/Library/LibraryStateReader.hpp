#pragma once

#include <cstdint>
#include <set>

#include <QObject>

#include "Library/LibraryState.hpp"

namespace vantle {
class SessionCoordinator;
}

namespace vantle::app {

// Reads the coordinator's observed state into the plain values the Home page and the inspector
// decide from, and watches it: `changed` is emitted once per turn of the event loop however many
// observed properties changed in it. Main thread only.
class LibraryStateReader : public QObject {
    Q_OBJECT

public:
    explicit LibraryStateReader(SessionCoordinator* coordinator, QObject* parent = nullptr);

    static LibraryState read(const SessionCoordinator& coordinator, const std::set<int64_t>& selection);
    // The ids of the coordinator's selection (an id-less entry selects nothing).
    static std::set<int64_t> selectedIDs(const SessionCoordinator& coordinator);

    // The owner reads the coordinator's state now (it renders for a change it was told of directly,
    // a selection say): the changes told before this need no `changed`.
    void markRead() { readAt_ = changes_; }

signals:
    // On the turn after changes of the coordinator's state, unless the owner read it after them.
    void changed();

private:
    void schedule();
    bool scheduled_ = false;
    std::uint64_t changes_ = 0;  // changes told so far
    std::uint64_t readAt_ = 0;   // changes_ when the owner last read the state
};

}  // namespace vantle::app
