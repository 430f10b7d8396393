#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "VantleLibrary/ScannedROM.hpp"
#include "VantleModels/Records.hpp"

namespace vantle {

class VantleDatabase;

// Writes ROM candidates as games of one handheld. Synchronous; call it off the main thread.
//
// Each candidate of a known system becomes a game (title, system, path, folder, checksum,
// provenance); an entry whose playlist names a RetroArch core gets the user-provided recipe for
// that core (reused when stored, else inserted), and a never-played game takes it. Paths on
// internal storage are kept in one spelling, and a game already stored under another spelling is
// the same game. Games whose stored row already says the same are not written again, and a
// folder scan does not overwrite the title and checksum a playlist gave a game. Store errors are
// thrown; a failed batch writes no game.
class ScannedGameImporter {
public:
    struct Result {
        std::vector<Game> written;          // rows inserted or changed, as stored
        std::set<std::int64_t> insertedIDs; // games that were not in the library before
        int recipesAssigned = 0;
    };

    explicit ScannedGameImporter(VantleDatabase& store) : store_(store) {}

    Result importROMs(const std::vector<ScannedROM>& roms, std::int64_t deviceID);

    // The folder part of a ROM path: everything before the last "/" (trailing ones ignored);
    // empty for a path without one.
    static std::string directoryOf(const std::string& path);

private:
    VantleDatabase& store_;
};

}  // namespace vantle
