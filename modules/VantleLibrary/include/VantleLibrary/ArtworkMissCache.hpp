#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>

#include "VantleSupport/Clock.hpp"

namespace vantle {

// Remembers, in one small JSON file, when the network last had no art for a game, so an artwork
// run does not download and reject the same titles on every run. A miss is retried once `retryAfter`
// has passed, or at once on Sync Now (the caller skips the check). A file that cannot be read
// starts empty; one that cannot be written only costs a repeated request later. Any thread.
class ArtworkMissCache {
public:
    ArtworkMissCache(std::filesystem::path file, const Clock& clock,
                     std::chrono::seconds retryAfter = std::chrono::hours(24));

    // True while a recorded miss of the game is younger than `retryAfter`.
    bool recentlyMissed(std::int64_t gameID) const;
    void recordMiss(std::int64_t gameID);
    void clear(std::int64_t gameID);
    // Writes the file (a temporary file of its own, then a rename), merged with what other caches
    // of the same file saved since it was read: their misses are kept, this one's records and
    // clears win. Saves of one process take turns.
    void save() const;

private:
    std::filesystem::path file_;
    const Clock& clock_;
    std::chrono::seconds retryAfter_;
    mutable std::mutex mu_;
    std::map<std::int64_t, std::int64_t> missedAt_;  // game id -> seconds since the epoch
    std::set<std::int64_t> cleared_;                 // cleared here since the file was read
};

}  // namespace vantle
