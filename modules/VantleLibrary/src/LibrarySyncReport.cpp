/*
 * Tallies a library sync as it runs and condenses it into one outcome; finished scans and
 * playlists raise the counters, while failures are kept in the order they came.
 */
#include "VantleLibrary/LibrarySyncReport.hpp"

namespace vantle {

void LibrarySyncReport::recordScan(const std::string&, int games) {
    ++completedSteps;
    gamesImported += games;
}

void LibrarySyncReport::recordPlaylist(const std::string&, int games) {
    ++completedSteps;
    gamesImported += games;
    ++playlistsImported;
}

void LibrarySyncReport::recordFailure(Step step, std::string message) {
    failures.push_back(Failure{std::move(step), std::move(message)});
}

void LibrarySyncReport::recordSkip(const Step&) { ++skipped; }

LibrarySyncReport::Outcome LibrarySyncReport::outcome() const {
    // Skips play no part here: a run with skips and no failures is a success, while three finished
    // steps and one failure give partial.
    if (failures.empty()) return Outcome::success;
    if (completedSteps < 1) return Outcome::failure;
    return Outcome::partial;
}

std::optional<std::string> LibrarySyncReport::firstFailure() const {
    if (failures.empty()) return std::nullopt;
    return failures.front().message;
}

}  // namespace vantle
