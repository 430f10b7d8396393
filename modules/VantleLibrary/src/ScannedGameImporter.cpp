/*
 * Merges scanned ROMs into a device's stored games and gives them launch recipes taken from
 * playlist cores. Games are matched by a case-folded canonical path, so another spelling of a
 * known path updates that game instead of adding a second. The loop sorts ROMs into games to write
 * and games left unchanged; writing happens in one batch afterwards, and recipes are assigned last
 * because that needs the ids of stored games.
 */
#include "VantleLibrary/ScannedGameImporter.hpp"

#include <map>
#include <optional>
#include <unordered_map>

#include "VantleLaunch/PlaylistLaunchMapping.hpp"
#include "VantleLibrary/HandheldPaths.hpp"
#include "VantleStore/VantleDatabase.hpp"
#include "VantleSupport/Text.hpp"

namespace vantle {

namespace {

std::string pathKey(const std::string& path) { return text::caseFolded(HandheldPaths::canonical(path)); }

bool sameRecipe(const LaunchRecipe& a, const LaunchRecipe& b) {
    // Just a recipe of user-provided provenance can be reused; one that is otherwise equal but of
    // another provenance does not match.
    return a.provenance == Provenance::userProvided && a.system == b.system && a.packageName == b.packageName &&
           a.coreFileName == b.coreFileName && a.coreDirectory == b.coreDirectory && a.configPath == b.configPath;
}

bool sameStoredFields(const Game& stored, const Game& game) {
    // A game marked missing never counts as the same, so finding its file again makes it be
    // written. The recipe is not compared, as it is assigned separately.
    return stored.romPathOrURI == game.romPathOrURI && stored.displayName == game.displayName &&
           stored.system == game.system && stored.fingerprint == game.fingerprint &&
           stored.directory == game.directory && stored.provenance == game.provenance && !stored.missingSince;
}

}  // namespace

// Trailing slashes are dropped first, so "/roms/snes/" gives "/roms". "/a.sfc" gives "/", and a
// bare "a.sfc" gives an empty string.
std::string ScannedGameImporter::directoryOf(const std::string& path) {
    std::string p = path;
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    const auto slash = p.rfind('/');
    if (slash == std::string::npos) return {};
    if (slash == 0) return "/";
    return p.substr(0, slash);
}

ScannedGameImporter::Result ScannedGameImporter::importROMs(const std::vector<ScannedROM>& roms, std::int64_t deviceID) {
    Result result;
    std::unordered_map<std::string, Game> stored;
    for (auto& game : store_.games(deviceID)) {
        auto key = pathKey(game.romPathOrURI);
        // If two stored games share a key, the first one the store returned is kept for matching.
        stored.try_emplace(std::move(key), std::move(game));
    }

    std::optional<std::vector<LaunchRecipe>> recipes;  // read once, on the first playlist core
    std::map<std::string, std::int64_t> recipeByPath;  // path key → recipe id
    std::vector<Game> toWrite;
    std::vector<Game> unchanged;

    for (const auto& rom : roms) {
        if (rom.system == GameSystem::unknown) continue;
        const std::string key = pathKey(rom.romPath);
        const auto existing = stored.find(key);

        std::optional<std::int64_t> recipeID;
        if (rom.playlistCorePath) {
            if (auto offered = PlaylistLaunchMapping::recipe(*rom.playlistCorePath, rom.system)) {
                if (!recipes) recipes = store_.recipes();
                for (const auto& candidate : *recipes) {
                    if (candidate.id && sameRecipe(candidate, *offered)) {
                        recipeID = candidate.id;
                        break;
                    }
                }
                if (!recipeID) {
                    const LaunchRecipe inserted = store_.upsertRecipe(*offered);
                    if (inserted.id) {
                        recipeID = inserted.id;
                        // Added to the local list so that the next ROM with the same core finds
                        // this recipe instead of inserting another.
                        recipes->push_back(inserted);
                    }
                }
                // Remembered by path because a new game has no id yet; the assignment at the end
                // looks it up again.
                if (recipeID) recipeByPath[key] = *recipeID;
            }
        }

        Game game;
        game.deviceID = deviceID;
        game.displayName = rom.displayName;
        game.system = rom.system;
        // A game already stored under another spelling of the same place keeps its spelling.
        game.romPathOrURI = existing != stored.end()
                                ? HandheldPaths::respelled(rom.romPath, existing->second.romPathOrURI)
                                : HandheldPaths::canonical(rom.romPath);
        game.launchRecipeID = recipeID;
        game.fingerprint = rom.crc32;
        game.provenance = rom.provenance;
        game.status = GameStatus::unplayed;
        // Taken from the spelling chosen above, not from the scanned path, so that an unchanged
        // game compares equal to its stored row.
        game.directory = directoryOf(game.romPathOrURI);
        if (existing != stored.end()) {
            const Game& known = existing->second;
            // A playlist's title and checksum are better knowledge than a file name.
            if (rom.provenance == Provenance::observed && known.provenance == Provenance::userProvided) {
                game.displayName = known.displayName;
                game.fingerprint = known.fingerprint;
                game.provenance = known.provenance;
            }
            if (sameStoredFields(known, game)) {
                // The stored game is kept, not the new one, as it carries the id, last play time
                // and current recipe that assign needs.
                unchanged.push_back(known);
                continue;
            }
        }
        toWrite.push_back(std::move(game));
    }

    if (!toWrite.empty()) result.written = store_.upsertGames(toWrite);
    for (const auto& game : result.written) {
        // The map still shows the state before the write, so a key absent from it marks a game
        // this import added.
        if (game.id && !stored.contains(pathKey(game.romPathOrURI))) result.insertedIDs.insert(*game.id);
    }

    if (!recipeByPath.empty()) {
        auto assign = [&](const Game& game) {
            // A game that has been played keeps its recipe, whatever core the playlist names.
            if (!game.id || game.lastPlayedAt) return;
            const auto mapped = recipeByPath.find(pathKey(game.romPathOrURI));
            // A recipe already in place is not written again, so recipesAssigned counts real
            // changes.
            if (mapped == recipeByPath.end() || game.launchRecipeID == mapped->second) return;
            store_.updateRecipe(*game.id, mapped->second);
            ++result.recipesAssigned;
        };
        for (const auto& game : result.written) assign(game);
        // Unchanged games are visited too, since a playlist may name a new core for a game whose
        // other fields stayed the same.
        for (const auto& game : unchanged) assign(game);
    }
    return result;
}

}  // namespace vantle
