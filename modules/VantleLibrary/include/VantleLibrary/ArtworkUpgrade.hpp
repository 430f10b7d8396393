#pragma once

#include <cstdint>
#include <functional>
#include <optional>

#include "VantleLibrary/LibretroBoxartCatalog.hpp"
#include "VantleModels/Records.hpp"

namespace vantle {

struct ArtworkRunRequest;
class LocalArtworkIndex;

// The end of every artwork run: Daijishō art that is nearly square or wider than tall is replaced
// by the libretro box art of the game when that is narrower by at least 0.05 in aspect ratio.
// Handhelds of the systems whose real boxes are square or wide (Game Boy, Game Boy Color, Game Boy
// Advance, SNES, DS, 3DS) keep their art. The replacement is written as "<id>.libretro.png", so it
// never overwrites the image it competes with; the store is pointed at it before the replaced file
// is deleted. A replacement that is rejected (or that the server does not have) is remembered in
// "ArtworkUpgradeMisses.json" beside the artwork folder and not downloaded again for a day, or
// until Sync Now. Aspect ratios come from ArtworkAspect (the header and its orientation, cached per
// file version).
struct ArtworkUpgradeResult {
    bool changed = false;
    int upgraded = 0;
    int rejected = 0;                  // downloaded and judged not narrower
    int skippedAsRecentRejection = 0;  // remembered from an earlier run
    bool rateLimited = false;
    bool truncatedListing = false;
    bool cancelled = false;
};

namespace ArtworkUpgrade {

// Whether a game's current art may be replaced: its source is exactly Daijishō, its system is not
// one of the six whose boxes are square or wide, and its image's aspect (width / height, as
// displayed) is known and at least 0.88.
bool isCandidate(const Game& game, std::optional<double> currentAspect);
// Whether a replacement of aspect `replacement` is kept for art of aspect `current`: it must be
// narrower by at least 0.05.
bool accepts(double current, double replacement);

// The system's box-art names; the caller decides how listings are cached and refreshed.
using Stems = std::function<LibretroBoxartCatalog::Answer(GameSystem)>;

// Runs the step for the request's handheld. Does nothing (and reads nothing) when network artwork
// is off. `local` is the run's index of the artwork folder, kept up to date. Never throws.
ArtworkUpgradeResult run(const ArtworkRunRequest& request, const Stems& stems, LocalArtworkIndex& local);

}  // namespace ArtworkUpgrade

}  // namespace vantle
