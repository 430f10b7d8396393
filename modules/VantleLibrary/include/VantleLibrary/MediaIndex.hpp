#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "VantleLibrary/ArtworkSource.hpp"

namespace vantle {

class StemCatalog;

// One image found in a frontend's media folder on the handheld.
struct MediaFile {
    ArtworkSource source = ArtworkSource::esde;
    std::string path;    // the full handheld path as `find` printed it
    std::string bucket;  // first folder below the media root, lower-cased; empty directly in the root
    std::string kind;    // second folder below the root, lower-cased; empty when less than two deep
    std::string stem;    // the file name without its extension, letter case kept

    bool operator==(const MediaFile&) const = default;
};

// The images of one handheld's media folders, by source in the order they were found, with the
// look-ups the artwork run uses. Built once per run and then only read; the stem catalogues of the
// folders looked in are built on first use and kept, so matching thousands of games folds each file
// name once. Reading from several threads at once is safe.
class MediaIndex {
public:
    MediaIndex();

    void add(MediaFile file);
    const std::vector<MediaFile>& files(ArtworkSource source) const;
    std::size_t size() const;

    // The best image among the source's files of one bucket, trying the kinds in order.
    std::optional<MediaFile> lookup(ArtworkSource source, const std::string& bucket, const std::vector<std::string>& kinds,
                                    const std::vector<std::string>& stems) const;
    // The best image among all the source's files, whatever their folders.
    std::optional<MediaFile> lookupStem(ArtworkSource source, const std::vector<std::string>& stems) const;

private:
    struct Folder;
    struct Cache;
    const Folder& folder(ArtworkSource source, const std::string* bucket, const std::string* kind) const;

    std::map<ArtworkSource, std::vector<MediaFile>> bySource_;
    std::shared_ptr<Cache> cache_;
};

}  // namespace vantle
