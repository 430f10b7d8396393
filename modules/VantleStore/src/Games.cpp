// Library games: batch upsert of scan results, missing marks, play state and the library queries.

#include <deque>
#include <string_view>
#include <unordered_map>

#include "CaseVariants.hpp"
#include "RowMapping.hpp"
#include "VantleStore/LibraryQueries.hpp"
#include "VantleStore/VantleDatabase.hpp"
#include "VantleSupport/Text.hpp"

namespace vantle {

using rows::time;

namespace {

constexpr const char* gamesOrder = " ORDER BY display_name COLLATE NOCASE, id";

void requireChanged(sql::Database& db, int64_t id) {
    if (db.changes() == 0) throw StoreError::notFound("game " + std::to_string(id));
}

// The stored paths of one device, for the duration of one batch. The paths are held as views, not
// copies: of a path read from the file (kept in `read`, whose elements never move), or of a game's
// path in the batch's result (whose room is reserved first, so its elements never move either).
struct PathIndex {
    std::deque<std::string> read;                            // the paths read from the file
    std::unordered_map<std::string_view, int64_t> exact;     // stored path -> id
    std::unordered_map<std::string, int64_t> folded;         // folded path -> id (the first row read)
    std::unordered_map<int64_t, std::string_view> paths;     // id -> stored path

    // The row a scanned path belongs to: the row with exactly this path, else its case variant.
    std::optional<int64_t> find(std::string_view path, const std::string& key) const {
        if (auto hit = exact.find(path); hit != exact.end()) return hit->second;
        if (auto hit = folded.find(key); hit != folded.end()) return hit->second;
        return std::nullopt;
    }

    // Whether the row is stored under exactly this path (not under a case variant of it).
    bool holdsExactly(int64_t id, std::string_view path) const {
        const auto stored = paths.find(id);
        return stored != paths.end() && stored->second == path;
    }

    // `path` lies where it stays for the whole batch.
    void store(int64_t id, std::string_view path, std::string key) {
        if (auto old = paths.find(id); old != paths.end() && old->second != path) {
            if (auto stale = exact.find(old->second); stale != exact.end() && stale->second == id) exact.erase(stale);
        }
        exact[path] = id;
        folded.insert_or_assign(std::move(key), id);
        paths[id] = path;
    }
};

// A stored game found again by a rescan: the scanned facts replace the stored ones. The path is
// written only when it changed (a case variant), so that an unchanged game leaves the path's
// index alone.
constexpr const char* rescanUpdate = R"(UPDATE games SET
  display_name = ?, system = ?, fingerprint = ?, directory = ?, provenance = ?, missing_since = NULL
WHERE id = ?
RETURNING *)";

constexpr const char* rescanRename = R"(UPDATE games SET
  rom_path_or_uri = ?, display_name = ?, system = ?, fingerprint = ?, directory = ?, provenance = ?,
  missing_since = NULL
WHERE id = ?
RETURNING *)";

constexpr const char* scanInsert = R"(INSERT INTO games
  (device_id, display_name, system, rom_path_or_uri, launch_recipe_id, last_played_at, total_play_seconds,
   fingerprint, last_frame_path, provenance, status, directory)
VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)
ON CONFLICT(device_id, rom_path_or_uri) DO UPDATE SET
  display_name = excluded.display_name, system = excluded.system, fingerprint = excluded.fingerprint,
  directory = excluded.directory, provenance = excluded.provenance, missing_since = NULL
RETURNING *)";

// The row a bound statement returns, read with a reader made once per batch (the columns of a
// statement do not change inside one transaction); the statement is reset afterwards, which also
// lets go of the texts it borrowed.
std::optional<Game> stepGame(sql::Statement& statement, std::optional<rows::GameReader>& reader) {
    std::optional<Game> game;
    if (statement.step()) {
        if (!reader) reader.emplace(statement);
        game = (*reader)(statement);
    }
    statement.reset();
    return game;
}

}  // namespace

std::vector<Game> VantleDatabase::upsertGames(const std::vector<Game>& games) {
    if (games.empty()) return {};
    return dbQueue_->write([&](sql::Database& db) {
        // Per device, the stored paths, so that a path differing only in letter case updates the
        // stored game instead of adding a second one.
        std::unordered_map<int64_t, PathIndex> indexes;
        std::vector<Game> stored;
        stored.reserve(games.size());
        std::optional<rows::GameReader> updateReader, renameReader, insertReader;
        // The three statements, looked up once for the batch: each row binds every parameter of
        // the one it runs, and stepGame resets it afterwards.
        sql::Statement* update = nullptr;
        sql::Statement* rename = nullptr;
        sql::Statement* insert = nullptr;
        const auto statement = [&db](sql::Statement*& held, const char* sql) -> sql::Statement& {
            if (!held) held = &db.cached(sql);
            return *held;
        };
        for (const Game& game : games) {
            const auto [slot, created] = indexes.try_emplace(game.deviceID);
            PathIndex& index = slot->second;
            if (created) {
                // Room for the stored paths and the whole batch, so the maps never grow mid-batch.
                const std::size_t room =
                    static_cast<std::size_t>(
                        db.int64("SELECT count(*) FROM games WHERE device_id = ?", {game.deviceID}).value_or(0)) +
                    games.size();
                index.exact.reserve(room);
                index.folded.reserve(room);
                index.paths.reserve(room);
                db.forEach("SELECT id, rom_path_or_uri FROM games WHERE device_id = ?", {game.deviceID},
                           [&](const sql::Statement& row) {
                               const int64_t id = row.int64(0);
                               const std::string& path = index.read.emplace_back(row.textView(1));
                               index.folded.try_emplace(foldedPath(path), id);
                               index.exact.emplace(path, id);
                               index.paths.emplace(id, path);
                           });
            }
            std::string key = foldedPath(game.romPathOrURI);
            const std::optional<int64_t> found = index.find(game.romPathOrURI, key);
            // The game's texts are bound where they lie: the game outlives each statement's run.
            std::optional<Game> row;
            if (found) {
                const bool renames = !index.holdsExactly(*found, game.romPathOrURI);
                sql::Statement& changed = renames ? statement(rename, rescanRename) : statement(update, rescanUpdate);
                int at = 1;
                if (renames) changed.bindBorrowed(at++, game.romPathOrURI);
                changed.bindBorrowed(at++, game.displayName);
                changed.bindBorrowed(at++, toStoredText(game.system));
                changed.bindBorrowed(at++, game.fingerprint);
                changed.bindBorrowed(at++, game.directory);
                changed.bindBorrowed(at++, toStoredText(game.provenance));
                changed.bind(at, *found);
                row = stepGame(changed, renames ? renameReader : updateReader);
            } else {
                sql::Statement& added = statement(insert, scanInsert);
                added.bind(1, game.deviceID);
                added.bindBorrowed(2, game.displayName);
                added.bindBorrowed(3, toStoredText(game.system));
                added.bindBorrowed(4, game.romPathOrURI);
                added.bind(5, game.launchRecipeID);
                added.bind(6, time(game.lastPlayedAt));
                added.bind(7, game.totalPlaySeconds);
                added.bindBorrowed(8, game.fingerprint);
                added.bindBorrowed(9, game.lastFramePath);
                added.bindBorrowed(10, toStoredText(game.provenance));
                added.bindBorrowed(11, toStoredText(game.status));
                added.bindBorrowed(12, game.directory);
                row = stepGame(added, insertReader);
            }
            if (!row) throw StoreError::notFound("game " + game.romPathOrURI);
            const Game& kept = stored.emplace_back(std::move(*row));
            index.store(*kept.id, kept.romPathOrURI, std::move(key));
        }
        return stored;
    });
}

std::optional<Game> VantleDatabase::game(int64_t id) {
    return dbQueue_->read([&](sql::Database& db) {
        return rows::readOne<rows::GameReader>(db, "SELECT * FROM games WHERE id = ?", {id});
    });
}

std::vector<Game> VantleDatabase::games(std::optional<int64_t> deviceID) {
    return dbQueue_->read([&](sql::Database& db) {
        // The count first, so the list is made once at its size (the whole library is thousands
        // of games; both statements run in the one read).
        if (deviceID) {
            const auto count = db.int64("SELECT count(*) FROM games WHERE device_id = ?", {*deviceID}).value_or(0);
            return rows::readAll<rows::GameReader>(
                db, std::string("SELECT * FROM games WHERE device_id = ?") + gamesOrder, {*deviceID},
                static_cast<std::size_t>(count));
        }
        const auto count = db.int64("SELECT count(*) FROM games").value_or(0);
        return rows::readAll<rows::GameReader>(db, libraryQueries::allGames, {}, static_cast<std::size_t>(count));
    });
}

void VantleDatabase::updateGamePlayState(int64_t id, std::optional<WallTime> lastPlayedAt, GameStatus status,
                                         std::optional<int64_t> totalPlaySeconds) {
    dbQueue_->write([&](sql::Database& db) {
        db.execute(R"(UPDATE games SET
  status = ?,
  last_played_at = COALESCE(?, last_played_at),
  total_play_seconds = COALESCE(?, total_play_seconds)
WHERE id = ?)",
                   {rows::stored(status), time(lastPlayedAt), totalPlaySeconds, id});
        requireChanged(db, id);
    });
}

// Paths are compared after the same full lower-casing on both sides (stored and seen), so a
// path with a non-ASCII capital letter is recognised as seen.
void VantleDatabase::markMissing(int64_t deviceID, const std::string& underRoot, const std::set<std::string>& seenPaths,
                                 WallTime at) {
    const std::string prefix = foldedPath(text::endsWith(underRoot, "/") ? underRoot : underRoot + "/");
    std::set<std::string> seen;
    for (const std::string& path : seenPaths) seen.insert(foldedPath(path));
    dbQueue_->write([&](sql::Database& db) {
        std::vector<int64_t> gone;
        db.forEach("SELECT id, rom_path_or_uri FROM games WHERE device_id = ? AND missing_since IS NULL", {deviceID},
                   [&](const sql::Statement& row) {
                       const std::string path = foldedPath(row.textView(1));
                       if (text::startsWith(path, prefix) && seen.count(path) == 0) gone.push_back(row.int64(0));
                   });
        const double seconds = toSeconds(at);
        db.inChunks<int64_t>(gone, 1, [&](const std::vector<int64_t>& chunk, const std::string& placeholders) {
            auto update = db.prepare("UPDATE games SET missing_since = ? WHERE id IN (" + placeholders + ")");
            update->bind(1, seconds);
            for (std::size_t i = 0; i < chunk.size(); ++i) update->bind(static_cast<int>(i + 2), chunk[i]);
            update->run();
        });
    });
}

void VantleDatabase::clearMissing(int64_t id) {
    dbQueue_->write([&](sql::Database& db) {
        db.execute("UPDATE games SET missing_since = NULL WHERE id = ?", {id});
        requireChanged(db, id);
    });
}

void VantleDatabase::updateGameArtwork(int64_t id, const std::optional<std::string>& path,
                                       const std::optional<std::string>& source) {
    dbQueue_->write([&](sql::Database& db) {
        db.execute("UPDATE games SET artwork_path = ?, artwork_source = ? WHERE id = ?",
                   {path, path ? sql::Value(source) : sql::Value(), id});
        requireChanged(db, id);
    });
}

void VantleDatabase::updateLastFrame(int64_t id, const std::optional<std::string>& path) {
    dbQueue_->write([&](sql::Database& db) {
        db.execute("UPDATE games SET last_frame_path = ? WHERE id = ?", {path, id});
        requireChanged(db, id);
    });
}

void VantleDatabase::updateRecipe(int64_t id, std::optional<int64_t> recipeID) {
    dbQueue_->write([&](sql::Database& db) {
        db.execute("UPDATE games SET launch_recipe_id = ? WHERE id = ?", {recipeID, id});
        requireChanged(db, id);
    });
}

std::optional<Game> VantleDatabase::continueGame() {
    return dbQueue_->read(
        [](sql::Database& db) { return rows::readOne<rows::GameReader>(db, libraryQueries::continueGame); });
}

std::vector<Game> VantleDatabase::needsAttention() {
    return dbQueue_->read(
        [](sql::Database& db) { return rows::readAll<rows::GameReader>(db, libraryQueries::needsAttention); });
}

}  // namespace vantle
