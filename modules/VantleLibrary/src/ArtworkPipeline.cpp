/*
 * Finds box art for a handheld's games and records it in the store. The run gathers the games
 * without an art file and offers them to three sources in turn: media files on the handheld,
 * Daijishō's previews, and the libretro thumbnail server. Each step works on what is left in
 * Run::remaining, and adopt takes a game off that list once the store accepts its new file, so an
 * earlier source wins. The upgrade of existing art comes last and shares the run's file index and
 * box art catalogue. A stop request or a rate limit is noted in the result and ends the work
 * early.
 */
#include "VantleLibrary/ArtworkPipeline.hpp"

#include <algorithm>
#include <map>
#include <memory>
#include <set>

#include "ArtworkRejects.hpp"
#include "AsciiLower.hpp"
#include "VantleADB/ADBClientProtocol.hpp"
#include "VantleLibrary/ArtworkError.hpp"
#include "VantleLibrary/ArtworkFetcher.hpp"
#include "VantleLibrary/ArtworkMissCache.hpp"
#include "VantleLibrary/ArtworkNaming.hpp"
#include "VantleLibrary/LibraryScanner.hpp"
#include "VantleLibrary/LibretroBoxartCatalog.hpp"
#include "VantleLibrary/LocalArtworkIndex.hpp"
#include "VantleLibrary/RemoteArtworkFetcher.hpp"
#include "VantleStore/VantleDatabase.hpp"
#include "VantleSupport/Cancellation.hpp"
#include "VantleSupport/Image.hpp"
#include "VantleSupport/Log.hpp"

namespace vantle {

namespace fs = std::filesystem;

namespace {

// State of a single run, through which the steps pass their results to one another. The request is
// held by reference, so it must outlive this object.
struct Run {
    const ArtworkRunRequest& request;
    ArtworkRunResult result;
    // Art files known in the artwork folder. adopt keeps it in step with what it adds and deletes,
    // and the upgrade then goes on with it.
    LocalArtworkIndex local;
    // Games still without art. adopt shrinks it while a step is running, which is why the steps
    // loop over a copy.
    std::vector<Game> remaining;
    // One catalogue for the network step and the upgrade; on Sync Now each system's listing is
    // asked for again once.
    std::unique_ptr<LibretroBoxartCatalog> catalog;
    std::set<GameSystem> refreshed;

    LibretroBoxartCatalog::Answer stems(GameSystem system) {
        if (!catalog)
            catalog = std::make_unique<LibretroBoxartCatalog>(request.artworkDirectory.parent_path() / "BoxartIndex",
                                                              request.endpoints, request.http);
        // insert reports true only the first time, so on Sync Now two requests for snes pass
        // refresh as true, then false. Without Sync Now the set is not touched and refresh stays
        // false.
        const bool refresh = request.syncNow && refreshed.insert(system).second;
        return catalog->stems(system, request.stop, refresh);
    }

    // Copies a stop request into the result and keeps answering yes once that flag is set, also
    // when daijishou set it.
    bool cancelled() {
        if (request.stop.stop_requested()) result.cancelled = true;
        return result.cancelled;
    }

    // Points the store at the new file, then deletes the game's older art files. The new file is
    // already complete and checked. False (file kept) when the store refuses.
    bool adopt(const Game& game, const std::string& name, ArtworkSource source) {
        const auto path = request.artworkDirectory / name;
        local.insert(name);
        try {
            request.store.updateGameArtwork(*game.id, path.string(), std::string(toStoredText(source)));
        } catch (const std::exception& e) {
            logLine("[artwork] ", std::string("the store refused artwork: ") + e.what());
            // The game stays in remaining, so a later source can still be tried for it.
            return false;
        }
        // Deleting before the store update would leave the store pointing at a missing file if
        // that update failed.
        for (const auto& stale : local.staleSiblings(*game.id, name)) {
            std::error_code ec;
            fs::remove(request.artworkDirectory / stale, ec);
            local.remove(stale);
        }
        // The id is copied out so that the comparison holds while erase shifts elements, even for
        // a game that itself sits in remaining.
        const auto id = *game.id;
        remaining.erase(std::remove_if(remaining.begin(), remaining.end(), [id](const Game& g) { return g.id == id; }),
                        remaining.end());
        result.changed = true;
        return true;
    }

    // Moves a pulled file into place once it decodes as a picture; the temporary file never stays.
    bool place(const fs::path& temp, const std::string& name) {
        std::error_code ec;
        if (!Image::read(temp)) {
            fs::remove(temp, ec);
            return false;
        }
        // The temporary file lies in the same folder, so this is a plain rename and a half-pulled
        // picture does not appear under the final name.
        fs::rename(temp, request.artworkDirectory / name, ec);
        if (ec) {
            fs::remove(temp, ec);
            return false;
        }
        return true;
    }

    // Gives the working name for a pull, such as .42.pull for id 42. The id keeps games apart, and
    // callers must have checked that it is set.
    fs::path tempFor(const Game& game) const {
        std::string name = std::to_string(*game.id);
        name.insert(name.begin(), '.');
        name += ".pull";
        return request.artworkDirectory / name;
    }

    // Each game's images on the handheld, best first: one that does not decode (a format this
    // PC cannot read, a damaged file) is remembered so it is not pulled again, and the next one
    // is tried.
    void handheldMedia(const MediaIndex& index) {
        ArtworkRejects rejects(request.artworkDirectory.parent_path() / "UndecodableArtwork.json", request.deviceID);
        if (request.syncNow) rejects.clear();
        for (const auto& game : std::vector<Game>(remaining)) {
            if (cancelled()) break;
            if (!game.id) continue;
            for (const auto& match : ArtworkFetcher::matches(game, index)) {
                if (cancelled()) break;
                if (rejects.contains(match.remotePath)) continue;
                auto file = fs::path(match.remotePath).filename().string();
                // The extension follows the remote file in lower case: Cover.JPG for game 42
                // becomes 42.jpg. A name with no dot, or with only a leading one, is stored as
                // png.
                auto dot = file.rfind('.');
                std::string ext =
                    dot == std::string::npos || dot == 0 ? "png" : asciiLower(std::string_view(file).substr(dot + 1));
                const std::string name = std::to_string(*game.id) + "." + ext;
                try {
                    request.client.pull(match.remotePath, tempFor(game).string(), request.stop);
                } catch (const std::exception&) {
                    std::error_code ec;
                    fs::remove(tempFor(game), ec);
                    break;  // the handheld did not answer: the next run asks again
                }
                // Decoding is tested here as well as in place, so that only an undecodable picture
                // is recorded as a reject and a failed rename is not.
                if (!Image::read(tempFor(game))) {
                    logLine("[artwork] ", "could not decode " + match.remotePath + "; it is not pulled again");
                    rejects.record(match.remotePath);
                    std::error_code ec;
                    fs::remove(tempFor(game), ec);
                    continue;
                }
                if (place(tempFor(game), name) && adopt(game, name, match.source)) ++result.fromHandheld;
                // A picture that decoded ends the search for this game even if placing or adopting
                // it failed; the game then stays in remaining for the next sources.
                break;
            }
        }
        // Also reached when the loop stops on a cancellation, so rejects found until then are
        // kept.
        rejects.save();
    }

    // Fetches all previews in one call and then matches them to games by path. It needs a file per
    // game only after a match, so games without a preview cost no pull.
    void daijishou() {
        if (remaining.empty() || cancelled()) return;
        ArtworkFetcher fetcher;
        std::map<std::string, std::string> previews;
        try {
            previews = fetcher.daijishouBoxArts(request.client, request.stop);
        } catch (const CancellationError&) {
            result.cancelled = true;
            return;
        }
        if (previews.empty()) return;
        for (const auto& game : std::vector<Game>(remaining)) {
            if (cancelled()) return;
            if (!game.id) continue;
            // The path as statPath gives it is tried first, then the path exactly as stored, so a
            // preview keyed by either form is found.
            auto it = previews.find(LibraryScanner::statPath(game.romPathOrURI));
            if (it == previews.end()) it = previews.find(game.romPathOrURI);
            if (it == previews.end()) continue;
            const std::string name = std::to_string(*game.id) + ".png";
            try {
                fetcher.pullViaSu(request.client, it->second, tempFor(game).string(), request.stop);
            } catch (const std::exception&) {
                std::error_code ec;
                fs::remove(tempFor(game), ec);
                // A failed pull skips this game only, and the network step may still serve it.
                continue;
            }
            if (place(tempFor(game), name) && adopt(game, name, ArtworkSource::daijishou)) ++result.fromDaijishou;
        }
    }

    // Tries the titles derived from a game first and the server's own listing second. A miss is
    // remembered only when no answer was in doubt, so that a rate limit or another failure does
    // not keep later runs from asking.
    void network() {
        if (!request.networkEnabled || remaining.empty() || cancelled()) return;
        ArtworkMissCache misses(request.artworkDirectory.parent_path() / "ArtworkMisses.json", request.clock);
        RemoteArtworkFetcher fetcher(request.http);
        for (const auto& game : std::vector<Game>(remaining)) {
            if (cancelled() || result.rateLimited) break;
            if (!game.id) continue;
            // Sync Now asks again even for games that recently had no match.
            if (!request.syncNow && misses.recentlyMissed(*game.id)) {
                ++result.skippedAsRecentMiss;
                continue;
            }
            const std::string name = std::to_string(*game.id) + ".png";
            const auto destination = request.artworkDirectory / name;
            bool uncertain = false;  // something failed that is not "the server has no such image"
            // True only when the image was downloaded and the store accepted it. Errors other than
            // ArtworkError, such as a cancellation, pass through to the caller of network.
            auto attempt = [&](const std::string& title) {
                auto url = LibretroThumbnails::boxartURL(request.endpoints.thumbnailsBaseURL, game.system, title);
                if (!url) return false;
                try {
                    fetcher.download(*url, destination, std::chrono::seconds(20), RemoteArtworkFetcher::defaultMaxBytes, request.stop);
                } catch (const ArtworkError& e) {
                    if (e.kind() == ArtworkError::Case::rateLimited) result.rateLimited = true;
                    // badResponse is taken as a plain no from the server; the other kinds leave
                    // the question open.
                    if (e.kind() != ArtworkError::Case::badResponse) uncertain = true;
                    return false;
                }
                return adopt(game, name, ArtworkSource::libretro);
            };
            auto titles = ArtworkNaming::networkTitles(game);
            bool done = false;
            for (const auto& title : titles) {
                if (result.rateLimited || request.stop.stop_requested()) break;
                if ((done = attempt(title))) break;
            }
            // Reached only when none of the derived titles worked, and not when a rate limit or a
            // stop cut the attempts short.
            if (!done && !result.rateLimited && !request.stop.stop_requested()) {
                auto answer = stems(game.system);
                if (answer.status == LibretroBoxartCatalog::Status::rateLimited) result.rateLimited = true;
                if (answer.status == LibretroBoxartCatalog::Status::truncated) result.truncatedListing = true;
                // A listing that is incomplete or unavailable cannot prove that the image is
                // absent, so no miss may be recorded from it.
                if (answer.status != LibretroBoxartCatalog::Status::ok) uncertain = true;
                if (auto stem = answer.catalog->pickBest(titles, true)) done = attempt(*stem);
            }
            if (done) {
                ++result.fromNetwork;
                misses.clear(*game.id);
            } else if (!uncertain && !request.stop.stop_requested()) {
                misses.recordMiss(*game.id);
            }
        }
        misses.save();
    }
};

// A stored path alone is not enough: when its file has been deleted, the game counts as missing
// art. The error_code form makes a path that cannot be examined false instead of throwing.
bool hasArtFile(const Game& game) {
    std::error_code ec;
    return game.artworkPath && !game.artworkPath->empty() && fs::is_regular_file(*game.artworkPath, ec);
}

}  // namespace

// Applies the same test as run, so the list matches what run would search for. Games without an id
// are left out.
std::vector<std::int64_t> ArtworkPipeline::missingArtwork(VantleDatabase& store, std::int64_t deviceID) {
    std::vector<std::int64_t> ids;
    for (const auto& game : store.games(deviceID)) {
        if (game.id && !hasArtFile(game)) ids.push_back(*game.id);
    }
    return ids;
}

ArtworkRunResult ArtworkPipeline::run(const ArtworkRunRequest& request) {
    // The braces fill the fields in declaration order; request comes first because a reference has
    // to be bound here.
    Run run{request, {}, {}, {}, {}, {}};
    std::vector<Game> games;
    // After a failed read the list stays empty, so the search steps are skipped and control goes
    // on to the upgrade.
    try {
        games = request.store.games(request.deviceID);
    } catch (const std::exception& e) {
        logLine("[artwork] ", std::string("could not read the games: ") + e.what());
    }
    for (auto& game : games) {
        if (!hasArtFile(game)) run.remaining.push_back(std::move(game));
    }
    // Needed even when no art is missing, as the upgrade works with this index.
    run.local = LocalArtworkIndex(request.artworkDirectory);
    if (!run.remaining.empty()) {
        try {
            // The callback wins over the fixed paths when it is set, and it is called only when
            // some game lacks art.
            const auto volumes = request.listVolumes ? request.listVolumes() : request.volumePaths;
            MediaIndex index = ArtworkFetcher().index(request.client, volumes, request.stop);
            std::error_code ec;
            fs::create_directories(request.artworkDirectory, ec);
            // Taken again because the folder may only now have been created, and before the steps
            // start adding files to it.
            run.local = LocalArtworkIndex(request.artworkDirectory);
            run.handheldMedia(index);
            run.daijishou();
            run.network();
        } catch (const CancellationError&) {
            // A cancellation thrown by a step skips the steps after it, while art adopted before
            // it stays in place.
            run.result.cancelled = true;
        }
    }
    // Also after a cancellation (the upgrade then stops at its first candidate); not once the
    // server has refused this run's requests.
    if (!run.result.rateLimited)
        run.result.upgrade = ArtworkUpgrade::run(request, [&run](GameSystem system) { return run.stems(system); }, run.local);
    // Joined with "or" so that what the search steps reported survives an upgrade that has nothing
    // to report.
    run.result.changed = run.result.changed || run.result.upgrade.changed;
    run.result.rateLimited = run.result.rateLimited || run.result.upgrade.rateLimited;
    run.result.truncatedListing = run.result.truncatedListing || run.result.upgrade.truncatedListing;
    run.result.cancelled = run.result.cancelled || run.result.upgrade.cancelled;
    return run.result;
}

}  // namespace vantle
