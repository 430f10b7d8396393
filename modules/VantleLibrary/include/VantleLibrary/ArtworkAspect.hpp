#pragma once

#include <optional>
#include <string>

namespace vantle {

// The process-wide table of cover proportions: the width-to-height ratio of each artwork file, as
// the picture is shown (a quarter-turn EXIF orientation swaps the sides), read from the file's
// header once, and the set of files that gave no usable size. Layouts read it so covers get their
// true proportions before any image is decoded.
//
// Entries are keyed by path and by the file's version (size and modification time): a file
// rewritten at the same path is read again, and a file that was a miss is tried again once it
// changes. Nothing is ever removed otherwise.
//
// Safe from any thread. `cached` and `knownMiss` only stat the file and take one short lock, cheap
// enough for the UI thread on every render; `resolve` reads the file and belongs on a worker (the
// layouts' background task, or the library sync after it writes new artwork). No lock is ever held
// while a file is touched, and the two tables' locks are never held together.
class ArtworkAspect {
public:
    ArtworkAspect() = delete;

    // The ratio already known for the current version of the file; none otherwise.
    static std::optional<double> cached(const std::string& path);
    // True when the current version of the file (or its absence) was tried and gave no size.
    static bool knownMiss(const std::string& path);
    // The known ratio, else the ratio read from the file's header (and stored), else none (and the
    // file recorded as a miss). Does not consult the miss set: a path passed anyway is tried again.
    // A header over the decode pixel cap is a miss: such a cover is never drawn.
    static std::optional<double> resolve(const std::string& path);
};

}  // namespace vantle
