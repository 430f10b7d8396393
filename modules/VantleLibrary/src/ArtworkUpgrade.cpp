/*
 * Replaces Daijishō art that is too square with narrower box art from the libretro server. run
 * picks candidates from the store by source, system and measured aspect, looks up a title in the
 * listing that the caller's stems function supplies, downloads the image beside the current one
 * and keeps it only if it is clearly narrower. Unsuccessful lookups and refused images go into a
 * miss cache, so later runs skip them for a while unless Sync Now is used. The store is updated
 * before older files are deleted, and the caller's file index is kept in step.
 */
#include "VantleLibrary/ArtworkUpgrade.hpp"

#include "VantleLibrary/ArtworkAspect.hpp"
#include "VantleLibrary/ArtworkError.hpp"
#include "VantleLibrary/ArtworkMissCache.hpp"
#include "VantleLibrary/ArtworkNaming.hpp"
#include "VantleLibrary/ArtworkPipeline.hpp"
#include "VantleLibrary/ArtworkSource.hpp"
#include "VantleLibrary/LocalArtworkIndex.hpp"
#include "VantleLibrary/RemoteArtworkFetcher.hpp"
#include "VantleStore/VantleDatabase.hpp"
#include "VantleSupport/Cancellation.hpp"
#include "VantleSupport/Log.hpp"

namespace vantle {

namespace fs = std::filesystem;

namespace {

// Art at or above this aspect is worth replacing: 1.0 qualifies, 0.71 is narrow enough already.
constexpr double minimumCandidateAspect = 0.88;
// How far the aspect must fall for a swap, so that near-equal pictures are not exchanged.
constexpr double minimumNarrowing = 0.05;

// Systems whose real boxes are square or wider than tall: their Daijishō art is already right.
bool keepsItsShape(GameSystem system) {
    switch (system) {
    case GameSystem::gb:
    case GameSystem::gbc:
    case GameSystem::gba:
    case GameSystem::snes:
    case GameSystem::nds:
    case GameSystem::threeds:
        return true;
    default:
        return false;
    }
}

// The parts of the candidate rule that need no file.
bool mayBeCandidate(const Game& game) {
    return game.id && game.artworkPath && !game.artworkPath->empty() &&
           game.artworkSource == toStoredText(ArtworkSource::daijishou) && !keepsItsShape(game.system);
}

void removeQuietly(const fs::path& file) {
    std::error_code ec;
    fs::remove(file, ec);
}

}  // namespace

// An aspect that could not be measured rules the game out, since there would be nothing to compare
// a replacement with.
bool ArtworkUpgrade::isCandidate(const Game& game, std::optional<double> currentAspect) {
    return mayBeCandidate(game) && currentAspect && *currentAspect >= minimumCandidateAspect;
}

// With a current aspect of 1.0 the limit is about 0.95, so 0.72 is accepted and 0.97 is refused.
bool ArtworkUpgrade::accepts(double current, double replacement) {
    return current + -minimumNarrowing >= replacement;
}

ArtworkUpgradeResult ArtworkUpgrade::run(const ArtworkRunRequest& request, const Stems& stems, LocalArtworkIndex& local) {
    ArtworkUpgradeResult result;
    if (!request.networkEnabled) return result;

    std::vector<Game> candidates;
    try {
        for (auto& game : request.store.games(request.deviceID)) {
            if (mayBeCandidate(game) && isCandidate(game, ArtworkAspect::resolve(*game.artworkPath)))
                candidates.push_back(std::move(game));
        }
    } catch (const std::exception& e) {
        logLine("[artwork] ", std::string("could not read the games to upgrade: ") + e.what());
    }
    if (candidates.empty()) return result;

    ArtworkMissCache rejections(request.artworkDirectory.parent_path() / "ArtworkUpgradeMisses.json", request.clock);
    RemoteArtworkFetcher fetcher(request.http);
    for (const auto& game : candidates) {
        if (request.stop.stop_requested()) {
            result.cancelled = true;
            break;
        }
        if (result.rateLimited) break;
        const std::int64_t id = *game.id;
        // Sync Now ignores earlier rejections and tries these games again.
        if (!request.syncNow && rejections.recentlyMissed(id)) {
            ++result.skippedAsRecentRejection;
            continue;
        }
        // The art may have changed since the candidates were read.
        const auto current = ArtworkAspect::resolve(*game.artworkPath);
        if (!current) continue;

        LibretroBoxartCatalog::Answer answer;
        try {
            answer = stems(game.system);
        } catch (const CancellationError&) {
            result.cancelled = true;
            break;
        }
        if (answer.status == LibretroBoxartCatalog::Status::rateLimited) {
            result.rateLimited = true;
            break;
        }
        if (answer.status == LibretroBoxartCatalog::Status::truncated) result.truncatedListing = true;
        // A truncated listing is still searched, as a title found in it is as good as one from a
        // full listing.
        const auto stem = answer.catalog ? answer.catalog->pickBest(ArtworkNaming::networkTitles(game), true) : std::nullopt;
        if (!stem) {
            // Only a complete listing without the title means the server has no box art for it.
            if (answer.status == LibretroBoxartCatalog::Status::ok) rejections.recordMiss(id);
            continue;
        }
        const auto url = LibretroThumbnails::boxartURL(request.endpoints.thumbnailsBaseURL, game.system, *stem);
        if (!url) continue;

        // A name such as 42.libretro.png differs from the 42.png that the Daijishō step writes, so
        // the current art survives the download and can be compared with it or kept.
        const std::string name = std::to_string(id) + ".libretro.png";
        const fs::path destination = request.artworkDirectory / name;
        try {
            fetcher.download(*url, destination, std::chrono::seconds(20), RemoteArtworkFetcher::defaultMaxBytes, request.stop);
        } catch (const ArtworkError& e) {
            if (e.kind() == ArtworkError::Case::rateLimited) result.rateLimited = true;
            // These two kinds say something about the image itself and are remembered. After other
            // failures the game stays open for the next run; a rate limit ends the loop at its
            // next pass.
            if (e.kind() == ArtworkError::Case::badResponse || e.kind() == ArtworkError::Case::notAnImage)
                rejections.recordMiss(id);
            continue;
        } catch (const CancellationError&) {
            result.cancelled = true;
            break;
        }

        const auto replacement = ArtworkAspect::resolve(destination.string());
        // A file that cannot be measured is treated like one that is not narrower: it is deleted
        // and the game is remembered as a miss.
        if (!replacement || !accepts(*current, *replacement)) {
            removeQuietly(destination);
            ++result.rejected;
            rejections.recordMiss(id);
            continue;
        }
        // The store points at the new file first; only then do the older files go.
        try {
            request.store.updateGameArtwork(id, destination.string(), std::string(toStoredText(ArtworkSource::libretro)));
        } catch (const std::exception& e) {
            logLine("[artwork] ", std::string("the store refused upgraded artwork: ") + e.what());
            // The store still names the old art, so only the new file goes. No miss is recorded,
            // because the image itself was acceptable.
            removeQuietly(destination);
            continue;
        }
        local.insert(name);
        for (const auto& stale : local.staleSiblings(id, name)) {
            removeQuietly(request.artworkDirectory / stale);
            local.remove(stale);
        }
        rejections.clear(id);
        ++result.upgraded;
        result.changed = true;
    }
    // Cancellation and rate limits leave the loop by break, so misses gathered before them are
    // saved too.
    rejections.save();
    return result;
}

}  // namespace vantle
