#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <stop_token>
#include <string>

#include "VantleSupport/Error.hpp"

namespace vantle {

class Preferences;

// Where the official stream server file is downloaded from and the SHA-256 it must have: the
// preferences `urlPreference` and `digestPreference` when set (a test's or a demo's loopback
// server), else the published file of the pinned scrcpy release.
struct StreamServerSource {
    static constexpr const char* urlPreference = "vantle.stream.serverDownloadURL";
    static constexpr const char* digestPreference = "vantle.stream.serverDownloadSHA256";
    static constexpr const char* officialURL =
        "https://github.com/Genymobile/scrcpy/releases/download/v4.1/scrcpy-server-v4.1";
    static constexpr const char* officialDigest = "deacb991ed2509715160ffdc7907e47b4160eb30d1566217e9047fd5b8850cae";

    std::string url = officialURL;
    std::string digest = officialDigest;  // lower-case hex

    static StreamServerSource fromPreferences(const Preferences* preferences);
    // "github.com": the host the person is told of.
    std::string host() const;
};

// A download of the server file that ended without installing it, in the person's words with what
// to do ("…. Nothing was kept."), and the short reason for the log.
class StreamServerDownloadError : public Error {
public:
    enum class Case { noDownloadLibrary, offline, refused, cut, unavailable, notOfficial, disk, cancelled };
    StreamServerDownloadError(Case c, const std::string& text, std::string detail)
        : Error(text), case_(c), detail_(std::move(detail)) {}
    Case kind() const { return case_; }
    const std::string& detail() const { return detail_; }

private:
    Case case_;
    std::string detail_;
};

// Fetches the stream server file and installs it in Vantle's data folder, whole and checked or not
// at all: the bytes go to a temporary file in the folder, which is read back and must have the
// source's SHA-256, is made readable by all and writable by its owner only, flushed to the disk and
// then renamed into place. Any failure, Cancel included, deletes the temporary file and leaves an
// earlier installed file as it was; a temporary file a killed Vantle left behind is deleted by the
// next start or download (removeStaleParts). Blocks: run it off the main thread.
class StreamServerDownload {
public:
    // The installed file's place: "scrcpy-server" in the data folder.
    static std::filesystem::path installedPath();

    struct Progress {
        std::uint64_t received = 0;
        std::uint64_t total = 0;  // 0 while the size is not known
    };

    // Returns the SHA-256 of the installed file. `progress` is called on this thread as bytes
    // arrive. `stop` cancels (StreamServerDownloadError::Case::cancelled). Throws
    // StreamServerDownloadError.
    static std::string run(const StreamServerSource& source, const std::function<void(const Progress&)>& progress,
                           std::stop_token stop);

    // Deletes the temporary files of downloads that ended without cleaning up (Vantle killed while
    // the file came) from the data folder: only files named as this download names them, regular,
    // of this user, and only while no download runs (each holds the folder's shared lock while it
    // runs; this takes it exclusively, or leaves everything as it is). `run` does it first too.
    // Returns how many it deleted.
    static int removeStaleParts();

    // Records `digest` as the stream's pinned server digest unless another is pinned already;
    // whether it is (now) the pinned one.
    static bool pin(Preferences& preferences, const std::string& digest);
};

}  // namespace vantle
