#include "VantleLibrary/ArtworkMissCache.hpp"

#include <fstream>
#include <nlohmann/json.hpp>

#include "ReplaceFile.hpp"

namespace vantle {

namespace fs = std::filesystem;

namespace {

std::map<std::int64_t, std::int64_t> readMisses(const fs::path& file) {
    std::map<std::int64_t, std::int64_t> missedAt;
    std::ifstream in(file, std::ios::binary);
    if (!in) return missedAt;
    auto json = nlohmann::json::parse(in, nullptr, false);
    if (json.is_discarded() || !json.is_object()) return missedAt;
    for (const auto& [key, value] : json.items()) {
        if (!value.is_number_integer()) continue;
        try {
            missedAt[std::stoll(key)] = value.get<std::int64_t>();
        } catch (const std::exception&) {
            // A key that is not a game id is not a miss this cache wrote: skipped, and the art is only looked for again.
        }
    }
    return missedAt;
}

// The saves of every cache of this process, one at a time: each reads what the others wrote
// and writes the merge.
std::mutex& missesSavingMutex() {
    static std::mutex mutex;
    return mutex;
}

}  // namespace

ArtworkMissCache::ArtworkMissCache(fs::path file, const Clock& clock, std::chrono::seconds retryAfter)
    : file_(std::move(file)), clock_(clock), retryAfter_(retryAfter), missedAt_(readMisses(file_)) {}

bool ArtworkMissCache::recentlyMissed(std::int64_t gameID) const {
    std::lock_guard lk(mu_);
    auto it = missedAt_.find(gameID);
    if (it == missedAt_.end()) return false;
    auto now = std::chrono::duration_cast<std::chrono::seconds>(clock_.now().time_since_epoch()).count();
    return now - it->second < retryAfter_.count() && now >= it->second;
}

void ArtworkMissCache::recordMiss(std::int64_t gameID) {
    std::lock_guard lk(mu_);
    missedAt_[gameID] = std::chrono::duration_cast<std::chrono::seconds>(clock_.now().time_since_epoch()).count();
    cleared_.erase(gameID);
}

void ArtworkMissCache::clear(std::int64_t gameID) {
    std::lock_guard lk(mu_);
    missedAt_.erase(gameID);
    cleared_.insert(gameID);
}

void ArtworkMissCache::save() const {
    std::lock_guard saving(missesSavingMutex());
    // Another handheld's run may have saved since this one read the file: its misses stay,
    // this run's own records and clears win.
    auto merged = readMisses(file_);
    {
        std::lock_guard lk(mu_);
        for (const auto id : cleared_) merged.erase(id);
        for (const auto& [id, at] : missedAt_) merged[id] = at;
    }
    nlohmann::json json = nlohmann::json::object();
    for (const auto& [id, at] : merged) json[std::to_string(id)] = at;
    replaceFile(file_, json.dump());
}

}  // namespace vantle
