#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "VantleModels/GameSystem.hpp"

namespace vantle {

class Preferences;

// Where libretro box art is asked for. Both addresses come from the settings; the defaults are
// the public servers. Plain-HTTP addresses are accepted only on loopback and only when
// `allowLoopbackHTTP` is set (tests with a local server).
struct LibretroEndpoints {
    static constexpr const char* thumbnailsKey = "artwork.libretro.thumbnailsBaseURL";
    static constexpr const char* treeKey = "artwork.libretro.treeBaseURL";

    std::string thumbnailsBaseURL = "https://thumbnails.libretro.com";
    std::string treeBaseURL = "https://api.github.com";
    bool allowLoopbackHTTP = false;

    // The defaults with any address the settings hold (a trailing "/" is dropped).
    static LibretroEndpoints fromPreferences(const Preferences& preferences);
};

// The box-art names of a repository listing, and whether the listing says it is incomplete.
struct LibretroTreeListing {
    std::vector<std::string> names;
    bool truncated = false;
    bool valid = false;  // the body was a listing at all
};

// Addresses and listings of the libretro thumbnail server. Pure.
namespace LibretroThumbnails {

// The system's repository: its first playlist name with spaces as "_" ("Nintendo_-_Game_Boy").
std::optional<std::string> githubRepo(GameSystem system);
// The path of the system's repository listing on the tree endpoint.
std::optional<std::string> treePath(GameSystem system);
// The "Named_Boxarts/*.png" names of a repository-tree answer (order and duplicates kept) and its
// "truncated" flag.
LibretroTreeListing parseGitHubTree(std::string_view json);
// The address of a title's box art: base, "/", playlist, "/Named_Boxarts/", title, ".png", the
// playlist and the sanitized title percent-encoded (only letters, digits and -._~()[]'! stay).
std::optional<std::string> boxartURL(std::string_view baseURL, GameSystem system, std::string_view title);
// Percent-encoding of the thumbnail server.
std::string percentEncoded(std::string_view text);

}  // namespace LibretroThumbnails

}  // namespace vantle
