#pragma once

#include <shared_mutex>

#include "VantleSession/SessionManager.hpp"

namespace vantle {

// What a handler holds instead of the manager: work that reaches the manager through it holds the
// lock shared while it runs; the manager's end takes it exclusively, so it waits for such work and
// then leaves `manager` empty for any later handler call.
struct SessionManager::Lifeline {
    std::shared_mutex mutex;
    SessionManager* manager = nullptr;
};

}  // namespace vantle
