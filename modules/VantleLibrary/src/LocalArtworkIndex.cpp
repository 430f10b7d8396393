/*
 * Takes one snapshot of the file names in an artwork folder and finds in it the other files of a
 * game; a folder that cannot be opened gives an empty index.
 */
#include "VantleLibrary/LocalArtworkIndex.hpp"

#include <system_error>

namespace vantle {

LocalArtworkIndex::LocalArtworkIndex(const std::filesystem::path& directory) {
    std::error_code ec;
    std::filesystem::directory_iterator it(directory, ec);
    if (ec) return;
    for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
        if (ec) return;
        filenames_.insert(it->path().filename().string());
    }
}

std::vector<std::string> LocalArtworkIndex::staleSiblings(std::int64_t gameID, const std::string& keeping) const {
    // The dot keeps game 12 from matching "120.png". As names are sorted, those starting with
    // "12." lie side by side, so the loop can stop at the first other name.
    const std::string prefix = std::to_string(gameID) + ".";
    std::vector<std::string> out;
    for (auto it = filenames_.lower_bound(prefix); it != filenames_.end() && it->compare(0, prefix.size(), prefix) == 0; ++it) {
        if (*it != keeping) out.push_back(*it);
    }
    return out;
}

}  // namespace vantle
