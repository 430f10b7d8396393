// The handheld link's worker hand-off, shared by its source files.
#pragma once

#include "MainThreadWorkers.hpp"

#include "VantleController/HandheldLink.hpp"

namespace vantle {

template <class T>
void HandheldLink::background(std::function<T(std::stop_token)> work, std::function<void(T)> then) {
    startMainThreadWorker(this, workersMutex_, workers_, std::move(work), std::move(then));
}

}  // namespace vantle
