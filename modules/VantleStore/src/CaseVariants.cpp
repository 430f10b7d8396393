#include "CaseVariants.hpp"

#include <algorithm>
#include <unordered_map>

#include "VantleSupport/Text.hpp"
#include "VantleSupport/TextScan.hpp"

namespace vantle {

namespace {

// Length of the well-formed UTF-8 sequence that starts at `at`, or 0 for a malformed byte.
std::size_t sequenceLength(std::string_view text, std::size_t at) {
    const auto lead = static_cast<unsigned char>(text[at]);
    const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    if (at + length > text.size() || !text::isValidUTF8(text.substr(at, length))) return 0;
    return length;
}

}  // namespace

std::string foldedPath(std::string_view path) {
    // Plain ASCII, as nearly every handheld path is: full lower-casing changes A to Z only.
    if (std::all_of(path.begin(), path.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
        std::string folded(path);
        for (char& c : folded) {
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        }
        return folded;
    }
    if (text::isValidUTF8(path)) return text::lowercased(path);
    // Lower-casing the whole text would read every malformed byte as U+FFFD, so that names
    // differing only in such bytes became one game. The well-formed stretches are lower-cased and
    // the malformed bytes kept as they are.
    std::string folded;
    std::size_t runStart = 0;
    std::size_t at = 0;
    while (at < path.size()) {
        const std::size_t length = sequenceLength(path, at);
        if (length > 0) {
            at += length;
            continue;
        }
        folded += text::lowercased(path.substr(runStart, at - runStart));
        folded += path[at];
        runStart = ++at;
    }
    folded += text::lowercased(path.substr(runStart));
    return folded;
}

void mergePlayState(sql::Database& db, std::int64_t winner, std::int64_t loser) {
    db.execute(R"(UPDATE games SET
  launch_recipe_id = COALESCE(launch_recipe_id, (SELECT launch_recipe_id FROM games WHERE id = :loser)),
  fingerprint = COALESCE(fingerprint, (SELECT fingerprint FROM games WHERE id = :loser)),
  last_played_at = COALESCE(last_played_at, (SELECT last_played_at FROM games WHERE id = :loser)),
  last_frame_path = COALESCE(last_frame_path, (SELECT last_frame_path FROM games WHERE id = :loser)),
  total_play_seconds = MAX(COALESCE(total_play_seconds, 0),
                           COALESCE((SELECT total_play_seconds FROM games WHERE id = :loser), 0))
WHERE id = :winner)",
               sql::NamedArguments{{":winner", winner}, {":loser", loser}});
}

void foldGameInto(sql::Database& db, std::int64_t winner, std::int64_t loser) {
    mergePlayState(db, winner, loser);
    db.execute("UPDATE sessions SET game_id = ? WHERE game_id = ?", {winner, loser});
    db.execute("UPDATE play_events SET game_id = ? WHERE game_id = ?", {winner, loser});
    db.execute("UPDATE save_backups SET game_id = ? WHERE game_id = ?", {winner, loser});
    db.execute("UPDATE OR IGNORE shelf_items SET game_id = ? WHERE game_id = ?", {winner, loser});
    // Stands in for the cascade, which does not fire while foreign keys are off in a migration.
    db.execute("DELETE FROM shelf_items WHERE game_id = ?", {loser});
    db.execute("DELETE FROM games WHERE id = ?", {loser});
}

std::vector<std::pair<std::int64_t, std::int64_t>> caseVariantTwins(sql::Database& db, std::int64_t winnerDevice,
                                                                    std::int64_t loserDevice) {
    std::unordered_map<std::string, std::int64_t> exactPaths;
    std::unordered_map<std::string, std::int64_t> foldedPaths;
    db.forEach("SELECT id, rom_path_or_uri FROM games WHERE device_id = ? ORDER BY id", {winnerDevice},
               [&](const sql::Statement& row) {
                   exactPaths.try_emplace(row.text(1), row.int64(0));
                   foldedPaths.try_emplace(foldedPath(row.textView(1)), row.int64(0));
               });
    std::vector<std::pair<std::int64_t, std::int64_t>> twins;
    if (exactPaths.empty()) return twins;
    db.forEach("SELECT id, rom_path_or_uri FROM games WHERE device_id = ? ORDER BY id", {loserDevice},
               [&](const sql::Statement& row) {
                   // The same path exactly is the twin; otherwise the winner's case variant.
                   if (auto exact = exactPaths.find(row.text(1)); exact != exactPaths.end()) {
                       twins.emplace_back(row.int64(0), exact->second);
                   } else if (auto folded = foldedPaths.find(foldedPath(row.textView(1)));
                              folded != foldedPaths.end()) {
                       twins.emplace_back(row.int64(0), folded->second);
                   }
               });
    return twins;
}

}  // namespace vantle
