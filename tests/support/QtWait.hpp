// Waiting in a test for what reaches it through the Qt event loop, without spinning.
#pragma once

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QTimer>

#include <functional>

namespace vantle::qttest {

// One turn of the event loop that sleeps until an event arrives, or at the latest `tickMs`
// (what a worker thread sets without an event is looked at again after that tick). A loop that
// only polled would take the processor from the work it waits for: on a two-core machine, a
// whole core for each waiting test.
inline void awaitEvents(int tickMs = 5) {
    QTimer tick;
    tick.setSingleShot(true);
    tick.start(tickMs);
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
}

// Runs the event loop until `done` holds; the limit only ends a hung test.
inline bool waitFor(const std::function<bool()>& done, int limitMs = 60000) {
    QDeadlineTimer limit(limitMs);
    while (!done()) {
        if (limit.hasExpired()) return false;
        awaitEvents();
    }
    return true;
}

}  // namespace vantle::qttest
