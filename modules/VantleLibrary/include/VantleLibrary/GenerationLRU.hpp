#pragma once

#include <algorithm>
#include <cstddef>
#include <functional>
#include <list>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

namespace vantle {

// The identity of a decoded artwork image: the handheld (serial and boot id) it belongs to, the
// local artwork file and the width bucket it was decoded for. Keys differing in any field are
// different entries, so a reboot (new boot id) never serves an image of the earlier boot.
struct ArtworkRecordKey {
    std::string serial;
    std::string bootID;
    std::string path;
    int width = 0;

    ArtworkRecordKey() = default;
    ArtworkRecordKey(std::string path_, int width_, std::string serial_, std::string bootID_)
        : serial(std::move(serial_)), bootID(std::move(bootID_)), path(std::move(path_)), width(width_) {}

    bool operator==(const ArtworkRecordKey&) const = default;
};

struct ArtworkRecordKeyHash {
    std::size_t operator()(const ArtworkRecordKey& k) const noexcept {
        std::size_t h = std::hash<std::string>{}(k.serial);
        auto mix = [&h](std::size_t v) { h ^= v + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2); };
        mix(std::hash<std::string>{}(k.bootID));
        mix(std::hash<std::string>{}(k.path));
        mix(std::hash<int>{}(k.width));
        return h;
    }
};

// A least-recently-used cache bounded by its number of entries and by the sum of their costs,
// shared by any number of threads: every operation holds the one lock for its whole duration and
// never calls out while holding it. Entries leave only by eviction. Look-ups and insertions cost
// constant time (the recency order is a linked list indexed by key).
template <typename Value>
class GenerationLRU {
public:
    // Limits below 1 become 1.
    GenerationLRU(long countLimit, long costLimit)
        : countLimit_(std::max(1L, countLimit)), costLimit_(std::max(1L, costLimit)) {}
    GenerationLRU(const GenerationLRU&) = delete;
    GenerationLRU& operator=(const GenerationLRU&) = delete;

    std::size_t count() const {
        std::lock_guard lk(mu_);
        return map_.size();
    }
    long totalCost() const {
        std::lock_guard lk(mu_);
        return totalCost_;
    }

    // The cached value, which becomes the most recently used; none on a miss.
    std::optional<Value> value(const ArtworkRecordKey& key) {
        std::lock_guard lk(mu_);
        auto it = map_.find(key);
        if (it == map_.end()) return std::nullopt;
        order_.splice(order_.end(), order_, it->second.position);
        return it->second.value;
    }

    // Stores or replaces a value with its cost (a negative cost counts as zero), makes it the most
    // recently used, then evicts the least recently used entries until both limits hold. An entry
    // whose cost alone exceeds the cost limit therefore evicts everything, itself included.
    void insert(Value value, const ArtworkRecordKey& key, long cost) {
        std::lock_guard lk(mu_);
        cost = std::max(0L, cost);
        auto it = map_.find(key);
        if (it != map_.end()) {
            totalCost_ -= it->second.cost;
            it->second.value = std::move(value);
            it->second.cost = cost;
            order_.splice(order_.end(), order_, it->second.position);
        } else {
            order_.push_back(key);
            map_.emplace(key, Slot{std::move(value), cost, std::prev(order_.end())});
        }
        totalCost_ += cost;
        while ((static_cast<long>(map_.size()) > countLimit_ || totalCost_ > costLimit_) && !order_.empty()) {
            auto victim = map_.find(order_.front());
            totalCost_ -= victim->second.cost;
            map_.erase(victim);
            order_.pop_front();
        }
    }

private:
    struct Slot {
        Value value;
        long cost;
        typename std::list<ArtworkRecordKey>::iterator position;
    };

    const long countLimit_;
    const long costLimit_;
    mutable std::mutex mu_;
    std::unordered_map<ArtworkRecordKey, Slot, ArtworkRecordKeyHash> map_;
    std::list<ArtworkRecordKey> order_;  // least recently used first
    long totalCost_ = 0;
};

}  // namespace vantle
