#pragma once

#include <stop_token>
#include <thread>

#include "VantleNativeStream/NativeStreamManager.hpp"

namespace vantle {

// The stall watchdog of one stream: its thread, ended through its stop source.
struct NativeStreamManager::Watchdog {
    std::stop_source stop;
    std::thread thread;
};

}  // namespace vantle
