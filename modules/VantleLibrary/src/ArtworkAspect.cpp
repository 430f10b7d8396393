/*
 * Answers the shape of picture files from their headers and keeps answers and failures in two
 * process-wide tables. resolve reads the header when no valid answer is stored; cached and
 * knownMiss only take the file's stamp and look. An entry counts only while its stamp equals the
 * file's, so a replaced file is read again by the next resolve.
 */
#include "VantleLibrary/ArtworkAspect.hpp"

#include "VantleSupport/ImageFile.hpp"

#include <mutex>
#include <unordered_map>

namespace vantle {
namespace {

struct KnownAspect {
    std::optional<FileStamp> stamp;
    double aspect = 0;
};

struct Tables {
    std::mutex aspectMutex;
    std::unordered_map<std::string, KnownAspect> aspects;
    std::mutex missMutex;
    std::unordered_map<std::string, std::optional<FileStamp>> misses;  // the version that missed
};

Tables& tables() {
    static Tables* shared = new Tables();  // lives for the whole process, threads may outlive main
    return *shared;
}

std::optional<double> storedAspect(const std::string& path, const std::optional<FileStamp>& stamp) {
    auto& t = tables();
    std::lock_guard lk(t.aspectMutex);
    auto it = t.aspects.find(path);
    if (it == t.aspects.end() || it->second.stamp != stamp) return std::nullopt;
    return it->second.aspect;
}

}  // namespace

std::optional<double> ArtworkAspect::cached(const std::string& path) {
    const auto stamp = FileStamp::of(path);
    if (!stamp) return std::nullopt;
    return storedAspect(path, stamp);
}

// A path that had no stamp at resolve is stored with an empty one, and two empty stamps are equal:
// it stays a known miss until a file can be stamped there.
bool ArtworkAspect::knownMiss(const std::string& path) {
    const auto stamp = FileStamp::of(path);
    auto& t = tables();
    std::lock_guard lk(t.missMutex);
    auto it = t.misses.find(path);
    return it != t.misses.end() && it->second == stamp;
}

std::optional<double> ArtworkAspect::resolve(const std::string& path) {
    const auto stamp = FileStamp::of(path);
    if (stamp) {
        if (auto known = storedAspect(path, stamp)) return known;
    }
    std::optional<double> aspect;
    if (stamp) {
        const auto header = ImageFile::readHeader(path);
        // Widened to 64 bits before multiplying, so the product of two large sides does not
        // overflow a 32-bit int.
        const bool withinCap = header && static_cast<std::int64_t>(header->width) * header->height <=
                                             ImageFile::defaultPixelCap;
        // The file must still be the version stamped before the read.
        if (withinCap && FileStamp::of(path) == stamp) aspect = header->displayedAspect();
    }
    auto& t = tables();
    if (aspect) {
        std::lock_guard lk(t.aspectMutex);
        t.aspects[path] = KnownAspect{stamp, *aspect};
        return aspect;
    }
    std::lock_guard lk(t.missMutex);
    // Filed under the stamp taken before the read: if the file was replaced meanwhile, the new
    // version is not marked as missed.
    t.misses[path] = stamp;
    return std::nullopt;
}

}  // namespace vantle
