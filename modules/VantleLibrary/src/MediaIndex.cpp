/*
 * Finds a media file by source, bucket, kind and approximate stem. Files are kept per source, and
 * a lookup builds a searchable folder for its combination on first use, then reuses it. Copies of
 * an index share the cache of folders until add() gives the changed one a new cache, so a folder
 * always matches the files it was built from.
 */
#include "VantleLibrary/MediaIndex.hpp"

#include <mutex>
#include <unordered_map>

#include "VantleLibrary/StemCatalog.hpp"
#include "VantleSupport/Text.hpp"

namespace vantle {

struct MediaIndex::Folder {
    std::vector<MediaFile> files;
    StemCatalog catalog;
    std::unordered_map<std::string, std::size_t> firstByStem;  // case-folded stem -> first file

    // Turns the stem chosen by the catalog back into a file. When stems differ just in case, the
    // file added first wins.
    std::optional<MediaFile> named(const std::optional<std::string>& stem) const {
        if (!stem) return std::nullopt;
        auto it = firstByStem.find(text::caseFolded(*stem));
        if (it == firstByStem.end()) return std::nullopt;
        return files[it->second];
    }
};

struct MediaIndex::Cache {
    std::mutex mu;
    std::map<std::string, std::unique_ptr<Folder>> folders;
};

namespace {

std::vector<std::string> stemsOf(const std::vector<MediaFile>& files) {
    std::vector<std::string> stems;
    stems.reserve(files.size());
    for (const auto& file : files) stems.push_back(file.stem);
    return stems;
}

}  // namespace

MediaIndex::MediaIndex() : cache_(std::make_shared<Cache>()) {}

void MediaIndex::add(MediaFile file) {
    bySource_[file.source].push_back(std::move(file));
    cache_ = std::make_shared<Cache>();  // copies made before share nothing that changes
}

const std::vector<MediaFile>& MediaIndex::files(ArtworkSource source) const {
    static const std::vector<MediaFile> none;
    auto it = bySource_.find(source);
    return it == bySource_.end() ? none : it->second;
}

std::size_t MediaIndex::size() const {
    std::size_t n = 0;
    for (const auto& entry : bySource_) n += entry.second.size();
    return n;
}

// Bucket and kind are passed together or both null; null means the whole source, and kind is read
// unchecked when bucket is set.
const MediaIndex::Folder& MediaIndex::folder(ArtworkSource source, const std::string* bucket, const std::string* kind) const {
    std::string key(toStoredText(source));
    // Control characters separate the parts so that bucket "ab" with kind "c" gets another key
    // than "a" with "bc".
    key += bucket ? "\x1f" + *bucket + "\x1f" + *kind : "\x1e";
    // Held while the folder is built, so two threads asking for the same key cannot both fill it.
    // Once returned, a folder is just read and needs no lock.
    std::lock_guard lk(cache_->mu);
    auto& slot = cache_->folders[key];
    if (!slot) {
        slot = std::make_unique<Folder>();
        for (const auto& file : files(source)) {
            if (!bucket || (file.bucket == *bucket && file.kind == *kind)) slot->files.push_back(file);
        }
        slot->catalog = StemCatalog(stemsOf(slot->files));
        for (std::size_t i = 0; i < slot->files.size(); ++i) slot->firstByStem.try_emplace(text::caseFolded(slot->files[i].stem), i);
    }
    return *slot;  // folders are never removed from a cache, so the reference stays valid
}

std::optional<MediaFile> MediaIndex::lookup(ArtworkSource source, const std::string& bucket,
                                            const std::vector<std::string>& kinds,
                                            const std::vector<std::string>& stems) const {
    if (kinds.empty()) return std::nullopt;
    // The order of kinds is the order of preference: a loose match in the first beats an exact one
    // in the second.
    for (const auto& kind : kinds) {
        const auto& f = folder(source, &bucket, &kind);
        if (f.files.empty() || stems.empty()) continue;
        // Passing false leaves out the catalog's last two guesses, unique prefix and distinctive
        // word.
        if (auto hit = f.named(f.catalog.pickBest(stems, false))) return hit;
    }
    return std::nullopt;
}

std::optional<MediaFile> MediaIndex::lookupStem(ArtworkSource source, const std::vector<std::string>& stems) const {
    const auto& f = folder(source, nullptr, nullptr);
    if (f.files.empty() || stems.empty()) return std::nullopt;
    return f.named(f.catalog.pickBest(stems, false));
}

}  // namespace vantle
