/*
 * Loads one handheld's list from the shared JSON file, changes it in memory and merges it back on
 * save.
 */
#include "ArtworkRejects.hpp"

#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>

#include "ReplaceFile.hpp"

namespace vantle {

namespace fs = std::filesystem;

namespace {

// A missing, malformed or non-object file reads as an empty object, so callers can look up keys
// without further checks.
nlohmann::json readAll(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return nlohmann::json::object();
    auto json = nlohmann::json::parse(in, nullptr, false);
    if (json.is_discarded() || !json.is_object()) return nlohmann::json::object();
    return json;
}

std::mutex& rejectsSavingMutex() {
    static std::mutex mutex;
    return mutex;
}

}  // namespace

ArtworkRejects::ArtworkRejects(fs::path file, std::int64_t deviceID)
    : file_(std::move(file)), device_(std::to_string(deviceID)) {
    const auto json = readAll(file_);
    const auto mine = json.find(device_);
    if (mine == json.end() || !mine->is_array()) return;
    for (const auto& path : *mine) {
        if (path.is_string()) paths_.insert(path.get<std::string>());
    }
}

// Recording a known path inserts nothing, and the "or" keeps an earlier change from being
// forgotten.
void ArtworkRejects::record(const std::string& remotePath) { changed_ = paths_.insert(remotePath).second || changed_; }

void ArtworkRejects::clear() {
    changed_ = changed_ || !paths_.empty();
    paths_.clear();
}

void ArtworkRejects::save() const {
    if (!changed_) return;
    // Held across read, merge and write, so two runs saving different handhelds do not drop each
    // other's lists.
    std::lock_guard saving(rejectsSavingMutex());
    auto json = readAll(file_);
    if (paths_.empty()) {
        json.erase(device_);
    } else {
        json[device_] = paths_;
    }
    replaceFile(file_, json.dump());
}

}  // namespace vantle
