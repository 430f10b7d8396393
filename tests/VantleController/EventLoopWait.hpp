// Waiting on the coordinator's results, which arrive through the Qt event loop.
#pragma once

#include <QCoreApplication>
#include <QDeadlineTimer>

#include <functional>

namespace vantle::controllertest {

// Runs the event loop until `done` holds; the limit only ends a hung test.
inline bool waitFor(const std::function<bool()>& done, int limitMs = 60000) {
    QDeadlineTimer limit(limitMs);
    while (!done()) {
        if (limit.hasExpired()) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

}  // namespace vantle::controllertest
