#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "VantleModels/Records.hpp"
#include "VantleSupport/Clock.hpp"

namespace vantle {

// One ROM candidate found by a folder scan or read from a RetroArch playlist, before it becomes a
// stored game.
struct ScannedROM {
    std::string displayName;
    GameSystem system = GameSystem::unknown;
    // The path on the handheld as listed; for playlist entries the playlist's text, which may name
    // an archive member after a "#".
    std::string romPath;
    std::optional<std::int64_t> sizeBytes;  // folder scans only
    std::optional<WallTime> modifiedAt;     // folder scans only, when the listing gives one
    Provenance provenance = Provenance::observed;  // observed: folder scan; userProvided: playlist
    std::optional<std::string> crc32;              // playlist entries only, as written
    std::optional<std::string> playlistCorePath;   // the core the playlist names for the entry

    bool operator==(const ScannedROM&) const = default;
};

}  // namespace vantle
