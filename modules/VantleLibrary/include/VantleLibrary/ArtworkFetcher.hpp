#pragma once

#include <map>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "VantleLibrary/ArtworkSource.hpp"
#include "VantleLibrary/MediaIndex.hpp"
#include "VantleModels/Records.hpp"

namespace vantle {

class ADBClientProtocol;

// The image chosen for a game on the handheld.
struct ArtworkMatch {
    std::string remotePath;
    ArtworkSource source = ArtworkSource::esde;
    bool operator==(const ArtworkMatch&) const = default;
};

// The on-handheld half of artwork: listing the frontends' media folders into a MediaIndex and
// choosing a game's image from it, and, on rooted handhelds, reading Daijishō's own table of box
// art and copying a root-only file. Carries no state; every handheld command runs on the caller's
// thread, one after another. Nothing here throws except pullViaSu.
class ArtworkFetcher {
public:
    struct MediaRoot {
        std::string path;
        ArtworkSource source = ArtworkSource::esde;
        int depth = 3;
        bool operator==(const MediaRoot&) const = default;
    };

    // Daijishō's database and the handheld folder the root copy is staged in.
    static constexpr const char* daijishouDatabase = "/data/data/com.magneticchen.daijishou/databases/Daijishou.db";
    static constexpr const char* stagingFile = "/data/local/tmp/vantle-art-stage.bin";

    // The eight media roots of a volume (ES-DE, RetroArch thumbnails, Daijishō), in look-up order.
    static std::vector<MediaRoot> mediaRoots(const std::string& volumePath);
    // The images a `find` under `root` printed.
    static std::vector<MediaFile> parseFind(const std::string& root, const std::string& output, ArtworkSource source);
    // Lists one root on the handheld; a failing command (missing folder included) yields nothing.
    std::vector<MediaFile> probe(const MediaRoot& root, ADBClientProtocol& client, std::stop_token stop = {}) const;
    // Probes every root of every volume, one command at a time.
    MediaIndex index(ADBClientProtocol& client, const std::vector<std::string>& volumePaths, std::stop_token stop = {}) const;
    // The best image of a game: ES-DE (covers, 3D boxes, title screens), then Daijishō, then
    // RetroArch's box art and title thumbnails.
    static std::optional<ArtworkMatch> match(const Game& game, const MediaIndex& index);
    // Every image the look-up order finds for a game, best first, each once: what is tried when
    // a better one cannot be decoded.
    static std::vector<ArtworkMatch> matches(const Game& game, const MediaIndex& index);

    // Daijishō's table of ROM path to box-art path, read as root with a fixed read-only query.
    // Rows whose paths are not safe (see isSafeHandheldPath) are left out. Empty on any failure:
    // no root, no Daijishō, no sqlite3.
    std::map<std::string, std::string> daijishouBoxArts(ADBClientProtocol& client, std::stop_token stop = {}) const;
    // Copies a file only root can read to `localPath` through the staging file, which is removed
    // afterwards whatever happened. Throws ArtworkError::unsafePath for a path that is not
    // safe, and the adb error of the copy or the pull.
    void pullViaSu(ADBClientProtocol& client, const std::string& remotePath, const std::string& localPath,
                   std::stop_token stop = {}) const;

    static std::map<std::string, std::string> parseDaijishouDump(const std::string& output);
    // "/sdcard/…" or "/storage/<volume>/…" for an external-storage document URI, or none.
    static std::optional<std::string> filePath(const std::string& externalStorageURI);
    // A handheld path taken from a frontend's database is used only when it is absolute, lies
    // under shared storage (/sdcard, /storage) or Daijishō's own app folders, has no "." or ".."
    // component, and holds only letters, digits, spaces and the punctuation of game names
    // (no quotes other than "'", no "$", "`", "\", ";", "|", "<", ">", "*", "?", control characters).
    static bool isSafeHandheldPath(const std::string& path);
};

}  // namespace vantle
