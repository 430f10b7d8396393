// The whole library in one value, read in separate blocks.

#include "VantleStore/LibrarySnapshot.hpp"

#include <sys/stat.h>

#include "VantleStore/VantleDatabase.hpp"
#include "VantleSupport/Cancellation.hpp"

namespace vantle {

// stat follows symbolic links, so a link to a directory is rejected and a dangling link does not
// exist. Any other failure of stat also gives false.
bool VantleDatabase::defaultFileExists(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && !S_ISDIR(info.st_mode);
}

// Each list comes from its own read, so a write in between can leave the parts disagreeing, such
// as a continueGame newer than its entry in games.
LibrarySnapshot VantleDatabase::librarySnapshot(const FileExists& fileExists, std::stop_token stop) {
    LibrarySnapshot snapshot;
    snapshot.games = games();
    for (std::size_t i = 0; i < snapshot.games.size(); ++i) {
        // Checked at games 0, 256, 512 and so on.
        if (i % 256 == 0) throwIfCancelled(stop);
        const Game& game = snapshot.games[i];
        if (!game.artworkPath || !fileExists(*game.artworkPath)) snapshot.missingArtwork.push_back(game);
    }
    throwIfCancelled(stop);
    snapshot.devices = devices();
    snapshot.continueGame = continueGame();
    snapshot.needsAttention = needsAttention();
    snapshot.recipes = recipes();
    snapshot.excludedEngines = excludedEngines();
    return snapshot;
}

}  // namespace vantle
