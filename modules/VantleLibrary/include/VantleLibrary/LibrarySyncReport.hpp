#pragma once

#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace vantle {

// What one library sync of one handheld did: steps completed, games and playlists counted, steps
// skipped and the steps that failed with their user texts. A plain value owned by one sync.
struct LibrarySyncReport {
    struct Step {
        enum class Kind { volumeRoot, nestedContainer, scan, playlistDirectory, playlist, volumes };
        Kind kind = Kind::volumes;
        std::string path;  // empty for volumes

        static Step volumeRoot(std::string p) { return {Kind::volumeRoot, std::move(p)}; }
        static Step nestedContainer(std::string p) { return {Kind::nestedContainer, std::move(p)}; }
        static Step scan(std::string p) { return {Kind::scan, std::move(p)}; }
        static Step playlistDirectory(std::string p) { return {Kind::playlistDirectory, std::move(p)}; }
        static Step playlist(std::string p) { return {Kind::playlist, std::move(p)}; }
        static Step volumes() { return {Kind::volumes, {}}; }
        bool operator==(const Step&) const = default;
    };
    struct Failure {
        Step step;
        std::string message;
        bool operator==(const Failure&) const = default;
    };
    enum class Outcome { success, partial, failure };

    int completedSteps = 0;
    int gamesImported = 0;
    int playlistsImported = 0;
    int skipped = 0;
    std::vector<Failure> failures;

    void recordScan(const std::string& root, int games);
    void recordPlaylist(const std::string& path, int games);
    void recordFailure(Step step, std::string message);
    void recordSkip(const Step& step);

    // success without failures; failure when something failed and nothing completed; else partial.
    Outcome outcome() const;
    std::optional<std::string> firstFailure() const;

    bool operator==(const LibrarySyncReport&) const = default;
};

}  // namespace vantle
