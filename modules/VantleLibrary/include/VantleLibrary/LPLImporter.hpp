#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "VantleLibrary/ScannedROM.hpp"
#include "VantleModels/GameSystem.hpp"

namespace vantle {

// One entry of a RetroArch playlist, as written.
struct LPLItem {
    std::string path;   // empty when absent
    std::string label;  // empty when absent
    std::optional<std::string> corePath;
    std::optional<std::string> coreName;
    std::optional<std::string> crc32;
    std::optional<std::string> dbName;

    bool operator==(const LPLItem&) const = default;
};

struct LPLPlaylist {
    std::vector<LPLItem> items;
    std::optional<std::string> defaultCorePath;

    bool operator==(const LPLPlaylist&) const = default;
};

// Reads RetroArch playlists: the JSON form (an object with "items", any version, extra keys
// ignored), a bare JSON array of entries, and the old text form of six lines per entry (path,
// label, core path, core name, checksum, database name). Stateless.
namespace LPLImporter {

// Throws LibraryError::playlistParseFailed when the bytes are none of the three forms.
LPLPlaylist parsePlaylist(std::string_view data);
std::vector<LPLItem> parse(std::string_view data);

// The system a playlist's file name names ("Sony - PlayStation 2.lpl" → ps2), or none.
std::optional<GameSystem> system(std::string_view playlistFilename);

// The core an entry runs with: its own core path unless empty or RetroArch's "DETECT"
// placeholder, else the playlist's default core under the same rule; none otherwise.
std::optional<std::string> effectiveCorePath(const LPLItem& item, const LPLPlaylist& playlist);

// The playlist's entries as ROM candidates, in entry order. Entries without a path, with a
// readme/license/changelog name, or that are disc images where the playlist names no system
// accepting discs, are dropped. Without a system in the file name, the entry's database name
// ("db_name" of history lists) names it, else its extension. A blank label falls back to the cleaned file name; an empty,
// "DETECT" or all-zero checksum counts as none.
std::vector<ScannedROM> roms(std::string_view data, std::string_view playlistFilename);

}  // namespace LPLImporter

}  // namespace vantle
