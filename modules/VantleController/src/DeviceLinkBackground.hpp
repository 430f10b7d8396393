// The device link's worker hand-off, shared by its source files.
#pragma once

#include <exception>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <QMetaObject>
#include <QPointer>

#include "VantleController/DeviceLink.hpp"

namespace vantle {

// What a worker hands back: adb's answer or the error that stopped it.
using ConnectAnswer = std::pair<std::optional<std::string>, std::exception_ptr>;
using EndpointAnswer = std::pair<std::optional<ADBServiceEndpoint>, std::exception_ptr>;
using ListAnswer = std::optional<std::vector<ADBDeviceState>>;

// The serials adb lists as ready ("device").
inline std::set<std::string> liveSerialsOf(const std::vector<ADBDeviceState>& states) {
    std::set<std::string> live;
    for (const auto& entry : states) {
        if (entry.status == ADBDeviceStatus::device) live.insert(entry.serial);
    }
    return live;
}

template <class T>
void DeviceLink::background(std::function<T(std::stop_token)> work, std::function<void(T)> then) {
    std::lock_guard lock(workersMutex_);
    std::erase_if(workers_, [](const Worker& worker) { return worker.finished->load(); });
    auto finished = std::make_shared<std::atomic<bool>>(false);
    QPointer<DeviceLink> self(this);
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
