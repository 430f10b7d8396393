// Work on a thread of its own whose result is handed back to the main thread, shared by the device
// link and the handheld link.
#pragma once

#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <thread>
#include <utility>
#include <vector>

#include "WorkerBody.hpp"

namespace vantle {

// Starts `work` on a new thread kept in `workers` (finished ones are dropped first) and hands its
// result to `then` on the main thread while `owner` still exists. Work that throws (cancelled by
// the owner's teardown, or failed) hands nothing back. Each worker is {finished, thread}.
// The owner's guard is read only on the main thread: the call is queued on the application, so an
// owner being destroyed meanwhile is never looked at from the worker.
template <class Owner, class Worker, class T>
void startMainThreadWorker(Owner* owner, std::mutex& mutex, std::vector<Worker>& workers,
                           std::function<T(std::stop_token)> work, std::function<void(T)> then) {
    std::lock_guard lock(mutex);
    std::erase_if(workers, [](const Worker& worker) { return worker.finished->load(); });
    auto finished = std::make_shared<std::atomic<bool>>(false);
    QPointer<Owner> self(owner);
    workers.push_back({finished, std::jthread([self, work = std::move(work), then = std::move(then),
                                               finished](std::stop_token stop) mutable {
                           std::optional<T> result;
                           runWorkerBody("A device link worker", [&] { result.emplace(work(stop)); });
                           if (result && !stop.stop_requested()) {
                               QMetaObject::invokeMethod(
                                   QCoreApplication::instance(),
                                   [self, then = std::move(then), result = std::move(*result)]() mutable {
                                       if (self) then(std::move(result));
                                   },
                                   Qt::QueuedConnection);
                           }
                           finished->store(true);
                       })});
}

}  // namespace vantle
