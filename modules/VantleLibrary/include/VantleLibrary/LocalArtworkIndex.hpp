#pragma once

#include <cstdint>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

namespace vantle {

// The file names in the local artwork folder during one artwork run, kept up to date by the run
// itself (insert after each stored file, remove after each deleted one). The art files of one game
// share the prefix "<game id>." ("12.png", "12.libretro.png"); "12." never matches game 123.
// A plain value used by one task at a time.
class LocalArtworkIndex {
public:
    LocalArtworkIndex() = default;
    // The names of every entry of the folder, one level, hidden ones included; an unreadable or
    // missing folder gives an empty index.
    explicit LocalArtworkIndex(const std::filesystem::path& directory);

    // Every name with the game's prefix other than `keeping`, in name order.
    std::vector<std::string> staleSiblings(std::int64_t gameID, const std::string& keeping) const;
    void insert(const std::string& name) { filenames_.insert(name); }
    void remove(const std::string& name) { filenames_.erase(name); }
    bool contains(const std::string& name) const { return filenames_.count(name) > 0; }

private:
    std::set<std::string> filenames_;
};

}  // namespace vantle
