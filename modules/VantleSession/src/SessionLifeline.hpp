#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <thread>
#include <vector>

#include "VantleSession/SessionManager.hpp"

namespace vantle {

// What a handler holds instead of the manager: work that reaches the manager through it holds the
// lock shared while it runs; the manager's end takes it exclusively, so it waits for such work and
// then leaves `manager` empty for any later handler call. The threads that carry such work are the
// line's: the manager's end joins them, and none is started after it.
struct SessionManager::Lifeline {
    std::shared_mutex mutex;
    SessionManager* manager = nullptr;

    struct Carrier {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> finished;
    };
    std::mutex carriersMutex;
    std::vector<Carrier> carriers;
    bool closed = false;  // the manager has ended: no carrier starts
};

}  // namespace vantle
