// The handheld's image files an artwork run pulled and could not decode.
#pragma once

#include <cstdint>
#include <filesystem>
#include <set>
#include <string>

namespace vantle {

// Remembers, per handheld in one small JSON file ({"<device id>": [handheld paths]}), the media
// files that were pulled and turned out not to be pictures Vantle can decode, so the next runs do
// not pull them again. Sync Now forgets the handheld's list and tries them once more. A file that
// cannot be read starts empty; one that cannot be written costs a repeated pull later. One run
// (one thread) uses an instance.
class ArtworkRejects {
public:
    ArtworkRejects(std::filesystem::path file, std::int64_t deviceID);

    bool contains(const std::string& remotePath) const { return paths_.contains(remotePath); }
    void record(const std::string& remotePath);
    // Forgets every file of this handheld.
    void clear();
    // Writes the file when something changed, merged with the other handhelds' lists as they are
    // on disk now.
    void save() const;

private:
    std::filesystem::path file_;
    std::string device_;
    std::set<std::string> paths_;
    bool changed_ = false;
};

}  // namespace vantle
