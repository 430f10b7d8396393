#include "VantleLibrary/ArtworkMissCache.hpp"

#include <fstream>
#include <nlohmann/json.hpp>

namespace vantle {

namespace fs = std::filesystem;

ArtworkMissCache::ArtworkMissCache(fs::path file, const Clock& clock, std::chrono::seconds retryAfter)
    : file_(std::move(file)), clock_(clock), retryAfter_(retryAfter) {
    std::ifstream in(file_, std::ios::binary);
    if (!in) return;
    auto json = nlohmann::json::parse(in, nullptr, false);
    if (json.is_discarded() || !json.is_object()) return;
    for (const auto& [key, value] : json.items()) {
        if (!value.is_number_integer()) continue;
        try {
            missedAt_[std::stoll(key)] = value.get<std::int64_t>();
        } catch (const std::exception&) {
        }
    }
}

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
}

void ArtworkMissCache::clear(std::int64_t gameID) {
    std::lock_guard lk(mu_);
    missedAt_.erase(gameID);
}

void ArtworkMissCache::save() const {
    nlohmann::json json = nlohmann::json::object();
    {
        std::lock_guard lk(mu_);
        for (const auto& [id, at] : missedAt_) json[std::to_string(id)] = at;
    }
    std::error_code ec;
    fs::create_directories(file_.parent_path(), ec);
    fs::path temp = file_;
    temp += ".part";
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        out << json.dump();
        if (!out.flush()) {
            fs::remove(temp, ec);
            return;
        }
    }
    fs::rename(temp, file_, ec);
    if (ec) fs::remove(temp, ec);
}

}  // namespace vantle
