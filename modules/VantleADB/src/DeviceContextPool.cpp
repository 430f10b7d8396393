/*
 * Keeps one shared ADBClient per serial and drops the least recently used ones when the pool is
 * full. order_ lists serials from oldest to newest use, clients_ holds the clients and pinned_
 * marks serials to spare; one mutex guards all three. The methods ending in Locked expect the
 * caller to hold it.
 */
#include "VantleADB/DeviceContextPool.hpp"

#include <algorithm>

namespace vantle {

void DeviceContextPool::touchLocked(const std::string& serial) {
    std::erase(order_, serial);
    order_.push_back(serial);
}

void DeviceContextPool::evictIfNeededLocked(const std::string& retaining) {
    while (order_.size() >= capacity) {
        auto victim = std::find_if(order_.begin(), order_.end(),
                                   [&](const std::string& s) { return s != retaining && !pinned_.contains(s); });
        // When all other serials are pinned, the oldest of them goes anyway: a pin is a
        // preference, not a guarantee.
        if (victim == order_.end())
            victim = std::find_if(order_.begin(), order_.end(), [&](const std::string& s) { return s != retaining; });
        if (victim == order_.end()) return;
        // Copied because erasing from order_ invalidates the iterator.
        const std::string gone = *victim;
        order_.erase(victim);
        // This releases only the pool's share; a client still held elsewhere lives on.
        clients_.erase(gone);
        pinned_.erase(gone);
    }
}

std::shared_ptr<ADBClient> DeviceContextPool::client(const std::string& serial, const std::string& executablePath,
                                                     const std::shared_ptr<CommandRunning>& runner) {
    std::lock_guard lock(mutex_);
    // On a hit, the path and runner passed in are ignored and the existing client keeps its own.
    if (const auto found = clients_.find(serial); found != clients_.end()) {
        touchLocked(serial);
        return found->second;
    }
    evictIfNeededLocked(serial);
    auto made = std::make_shared<ADBClient>(serial, executablePath, runner);
    clients_[serial] = made;
    // pin or touch may have listed the serial before it had a client, and it must not appear
    // twice.
    if (std::find(order_.begin(), order_.end(), serial) == order_.end()) order_.push_back(serial);
    return made;
}

void DeviceContextPool::pin(const std::string& serial) {
    std::lock_guard lock(mutex_);
    pinned_.insert(serial);
    touchLocked(serial);
}

void DeviceContextPool::unpin(const std::string& serial) {
    std::lock_guard lock(mutex_);
    pinned_.erase(serial);
}

void DeviceContextPool::touch(const std::string& serial) {
    std::lock_guard lock(mutex_);
    evictIfNeededLocked(serial);
    touchLocked(serial);
}

// Serials that were only pinned or touched count too, even without a client.
std::size_t DeviceContextPool::count() const {
    std::lock_guard lock(mutex_);
    return order_.size();
}

std::vector<std::string> DeviceContextPool::serials() const {
    std::lock_guard lock(mutex_);
    return order_;
}

bool DeviceContextPool::isPinned(const std::string& serial) const {
    std::lock_guard lock(mutex_);
    return pinned_.contains(serial);
}

bool DeviceContextPool::hasClient(const std::string& serial) const {
    std::lock_guard lock(mutex_);
    return clients_.contains(serial);
}

}  // namespace vantle
