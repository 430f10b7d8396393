#pragma once

// Waiting on Qt's event loop without spinning it: a benchmark's main thread that waits for something
// sleeps in the loop as the application's own does, and takes no CPU from the work it times.
// The condition is looked at each time the loop has handled what was queued and is about to sleep,
// so a change made by an event, a timer or a queued call on this thread is seen at once. A change
// made on another thread wakes the loop with wakeMainLoop(); a thread of the benchmark's own that
// does the work runs through runOffMain(), which wakes it when the work ends.

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QEventLoop>
#include <QObject>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

namespace vantle::bench {

// Any thread: makes the main thread's event loop look at what it waits for again.
inline void wakeMainLoop() {
    if (auto* application = QCoreApplication::instance()) {
        if (auto* dispatcher = QAbstractEventDispatcher::instance(application->thread())) dispatcher->wakeUp();
    }
}

// Main thread: turns the event loop until `done` holds (true) or `limit` has passed (false).
inline bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(60)) {
    if (done()) return true;
    QEventLoop loop;
    bool met = false;
    const auto look = [&] {
        if (met || !done()) return;
        met = true;
        loop.quit();
    };
    auto* dispatcher = QAbstractEventDispatcher::instance();
    const auto asleep = QObject::connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, &loop, look);
    QTimer limitTimer;
    limitTimer.setSingleShot(true);
    QObject::connect(&limitTimer, &QTimer::timeout, &loop, [&] {
        look();
        loop.quit();
    });
    limitTimer.start(limit);
    // A change made before the loop first sleeps is looked at on its first turn.
    QTimer::singleShot(0, &loop, look);
    loop.exec();
    QObject::disconnect(asleep);
    return met || done();
}

// Main thread: turns the event loop for `span` (a pause between a person's actions), asleep in it.
inline void waitFor(std::chrono::milliseconds span) {
    QEventLoop loop;
    QTimer::singleShot(span, &loop, &QEventLoop::quit);
    loop.exec();
}

// Main thread: runs `call` on a thread of its own while this thread turns the event loop, until it
// has ended and `until` holds (looked at as waitUntil does; the thread's end wakes the loop), or
// `limit` has passed since it ended.
inline void runOffMain(const std::function<void()>& call, const std::function<bool()>& until = {},
                       std::chrono::milliseconds limit = std::chrono::seconds(60)) {
    std::atomic<bool> done{false};
    std::thread worker([&] {
        call();
        done = true;
        wakeMainLoop();
    });
    waitUntil([&] { return done.load(); }, std::chrono::hours(24));
    if (until) waitUntil(until, limit);
    worker.join();
}

}  // namespace vantle::bench
