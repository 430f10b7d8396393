#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include <QObject>

#include "Library/InspectorModel.hpp"
#include "VantleLibrary/ClaimGate.hpp"

namespace vantle {
class VantleDatabase;
}

namespace vantle::app {

// Counts a game's save backups in the library store on a worker thread (the session engine shares
// the database, and a long write must never stall the UI) and hands the count back on the UI thread
// while the request is still the newest. A failed read is `failed` (shown as "—", never as 0); no
// game id or no open store counts 0.
class BackupCounter : public QObject {
    Q_OBJECT

public:
    explicit BackupCounter(QObject* parent = nullptr);

    // Starts a count for the game (none: the count becomes unset at once).
    void count(std::shared_ptr<VantleDatabase> store, std::optional<int64_t> gameID, bool hasGame);
    const InspectorModel::BackupCount& current() const { return current_; }

signals:
    void changed();

private:
    void publish(InspectorModel::BackupCount count);

    ClaimGate gate_;
    InspectorModel::BackupCount current_;
};

}  // namespace vantle::app
