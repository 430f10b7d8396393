#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "VantleADB/ADBClient.hpp"

namespace vantle {

// Hands out one ADBClient per handheld serial and keeps at most two. A client for a new serial
// first evicts the least recently used serial that is not pinned; only when every other one is
// pinned does the least recently used pinned one go, losing its pin. The stream engine pins its
// handheld for the life of a stream. An evicted client keeps working for whoever still holds it.
class DeviceContextPool {
public:
    static constexpr std::size_t capacity = 2;

    std::shared_ptr<ADBClient> client(const std::string& serial, const std::string& executablePath,
                                      const std::shared_ptr<CommandRunning>& runner);
    void pin(const std::string& serial);
    void unpin(const std::string& serial);
    // Evicts as if a client for `serial` were about to be made, then marks it most recent.
    void touch(const std::string& serial);
    std::size_t count() const;
    // Least recently used first.
    std::vector<std::string> serials() const;
    bool isPinned(const std::string& serial) const;
    bool hasClient(const std::string& serial) const;

private:
    void touchLocked(const std::string& serial);
    void evictIfNeededLocked(const std::string& retaining);

    mutable std::mutex mutex_;
    std::vector<std::string> order_;
    std::map<std::string, std::shared_ptr<ADBClient>> clients_;
    std::set<std::string> pinned_;
};

}  // namespace vantle
