/*
 * Runs each count on the global thread pool and brings the result back through the application's
 * event queue. A token claimed per request decides whether a result may still be published, and
 * publish() emits changed() only when the value differs.
 */
#include "Library/BackupCounter.hpp"

#include "VantleStore/VantleDatabase.hpp"

#include <QCoreApplication>
#include <QPointer>
#include <QThreadPool>

namespace vantle::app {

BackupCounter::BackupCounter(QObject* parent) : QObject(parent) {}

void BackupCounter::publish(InspectorModel::BackupCount count) {
    if (count == current_) return;
    current_ = count;
    emit changed();
}

void BackupCounter::count(std::shared_ptr<VantleDatabase> store, std::optional<int64_t> gameID, bool hasGame) {
    // Claimed before the early returns, so clearing the row also makes a count still running out
    // of date.
    const auto token = gate_.claim();
    using Count = InspectorModel::BackupCount;
    if (!hasGame) {
        publish(Count{});
        return;
    }
    if (!gameID || !store) {
        publish(Count{Count::State::counted, 0});
        return;
    }
    // Until the worker answers, the row keeps no stale count of another game.
    publish(Count{});
    QPointer<BackupCounter> self(this);
    const int64_t id = *gameID;
    QThreadPool::globalInstance()->start([self, token, store = std::move(store), id] {
        // Starts as failed, so a throw from the read leaves that state in place.
        Count result{Count::State::failed, 0};
        try {
            result = Count{Count::State::counted, static_cast<int>(store->backups(id).size())};
        } catch (const std::exception&) {
            // A locked or unreadable database: shown as unknown, not as none.
        }
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, token, result] {
                // self is tested here on the UI thread, where the counter cannot be destroyed
                // between the test and the call.
                if (self && self->gate_.isCurrent(token)) self->publish(result);
            },
            Qt::QueuedConnection);
    });
}

}  // namespace vantle::app
