// The device link's worker hand-off, shared by its source files.
#pragma once

#include <exception>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "MainThreadWorkers.hpp"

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
    startMainThreadWorker(this, workersMutex_, workers_, std::move(work), std::move(then));
}

}  // namespace vantle
