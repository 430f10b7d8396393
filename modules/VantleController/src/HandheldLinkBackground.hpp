// The handheld link's worker hand-off, shared by its source files.
#pragma once

#include <QMetaObject>
#include <QPointer>

#include "VantleController/HandheldLink.hpp"

namespace vantle {

template <class T>
void HandheldLink::background(std::function<T(std::stop_token)> work, std::function<void(T)> then) {
    std::lock_guard lock(workersMutex_);
    std::erase_if(workers_, [](const Worker& worker) { return worker.finished->load(); });
    auto finished = std::make_shared<std::atomic<bool>>(false);
    QPointer<HandheldLink> self(this);
    workers_.push_back({finished, std::jthread([self, work = std::move(work), then = std::move(then),
                                                finished](std::stop_token stop) mutable {
                            T result = work(stop);
                            if (!stop.stop_requested() && self) {
                                QMetaObject::invokeMethod(
                                    self.data(),
                                    [self, then = std::move(then), result = std::move(result)]() mutable {
                                        if (self) then(std::move(result));
                                    },
                                    Qt::QueuedConnection);
                            }
                            finished->store(true);
                        })});
}

}  // namespace vantle
