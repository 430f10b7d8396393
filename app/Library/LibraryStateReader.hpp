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

    // How many changes of the coordinator's state were told so far: a reader of the state that read
    // it after the last one needs no `changed` for them.
    std::uint64_t changes() const { return changes_; }

signals:
    void changed();

private:
    void schedule();
    bool scheduled_ = false;
    std::uint64_t changes_ = 0;
};

}  // namespace vantle::app
