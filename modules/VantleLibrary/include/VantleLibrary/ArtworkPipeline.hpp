#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "VantleLibrary/ArtworkUpgrade.hpp"
#include "VantleLibrary/LibretroThumbnails.hpp"

namespace vantle {

class ADBClientProtocol;
class Clock;
class HttpClient;
class VantleDatabase;

// One artwork run for one handheld: every game of the handheld without an existing art file gets
// box art from, in order, the frontends' media folders on the handheld, Daijishō's database
// through root, and the libretro thumbnail server (when network artwork is on); then square or
// wide Daijishō art is upgraded from the network (ArtworkUpgrade), also when nothing was missing.
// The handheld is not asked anything when every game has its art. Files are named
// after the game's id in the artwork folder (the network never chooses a name) and recorded in the
// store with their source; older art files of a game are deleted only after the store points at
// the new one. Games the network had no art for are not asked again for a day (ArtworkMissCache
// in "ArtworkMisses.json" beside the artwork folder) unless `syncNow` is set; a rate-limited or
// truncated listing is never remembered as a miss. A handheld image that does not decode gives
// way to the game's next image there, and is not pulled again ("UndecodableArtwork.json" beside
// the artwork folder) until a Sync Now.
//
// The caller (the coordinator's per-handheld artwork task) guarantees one run per handheld at a
// time, hands in the handheld's volume paths, runs it on a worker thread and refreshes the library
// when `changed` is true. Blocks and never throws: a cancelled run (`stop`) ends before its next
// game and reports what it did.
struct ArtworkRunRequest {
    VantleDatabase& store;
    std::int64_t deviceID = 0;
    ADBClientProtocol& client;
    std::vector<std::string> volumePaths;      // e.g. from HandheldLibrary::listVolumes
    std::filesystem::path artworkDirectory;    // "BoxartIndex" and "ArtworkMisses.json" go beside it
    bool networkEnabled = false;
    LibretroEndpoints endpoints{};
    const HttpClient& http;
    const Clock& clock;
    bool syncNow = false;                      // retry remembered misses and refresh listings
    std::stop_token stop{};
    // When set, gives the volume paths in place of `volumePaths`, asked only when some game lacks
    // art (so a run with every game's art in place sends the handheld nothing).
    std::function<std::vector<std::string>()> listVolumes{};
};

struct ArtworkRunResult {
    bool changed = false;
    int fromHandheld = 0;
    int fromDaijishou = 0;
    int fromNetwork = 0;
    int skippedAsRecentMiss = 0;
    bool rateLimited = false;       // the server refused listings or images (403/429)
    bool truncatedListing = false;  // a system's listing was incomplete
    bool cancelled = false;
    ArtworkUpgradeResult upgrade;   // its `changed` is part of `changed`
};

namespace ArtworkPipeline {

ArtworkRunResult run(const ArtworkRunRequest& request);

// The games of the handheld whose recorded art is absent or names a missing file.
std::vector<std::int64_t> missingArtwork(VantleDatabase& store, std::int64_t deviceID);

}  // namespace ArtworkPipeline

}  // namespace vantle
