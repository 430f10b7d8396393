#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "VantleADB/RemoteFile.hpp"

namespace vantle::app {

// The state of the folder scan sheet without a display: where the browse stands on the handheld
// (the volume list, or one folder), what the last listing held, and the texts of the last scan or
// import. The sheet shows this and asks the coordinator for listings, scans and imports.
//
// Names come from the handheld and are outside input. They are only ever shown as plain text; a
// name holding a NUL, a line feed or a carriage return is not listed at all (no command may carry
// it, so no row offers it); paths travel to the coordinator, whose handheld commands quote them.
class ScanBrowserModel {
public:
    std::optional<std::string> path;  // the folder shown; none: the volume list
    std::vector<RemoteFile> volumes;
    std::vector<RemoteFile> entries;  // the listing of `path`
    bool loaded = false;              // false while a listing is being fetched
    bool working = false;             // true while a scan or an import runs
    std::optional<std::string> error;
    std::optional<std::string> outcome;

    // Visible folders (hidden ones left out) and playlist files (".lpl" in any letter case,
    // hidden ones included), each sorted by name: case-insensitive, locale-aware, stable.
    std::vector<RemoteFile> directories() const;
    std::vector<RemoteFile> playlists() const;
    // The other visible files, counted but not listed.
    int fileCount() const;
    // "1 file", "7 files"; empty for none.
    std::string fileCountText() const;
    bool isEmptyFolder() const;
    bool isVolumeRoot() const { return isVolumeRoot(path); }
    // What "Scan This Folder" and the location show.
    std::string location() const { return path.value_or("Storage"); }

    // A volume, "/sdcard", "/", "/storage", or a folder directly under "/storage/".
    static bool isVolumeRoot(const std::optional<std::string>& path);
    // One level up: "/sdcard/ROMs/gba" → "/sdcard/ROMs", "/sdcard/ROMs/" → "/sdcard", "/x" → "/".
    static std::string parentPath(std::string_view path);
    // Whether a name may be listed: no NUL, line feed or carriage return.
    static bool isListableName(std::string_view name);
    static std::string scanOutcome(const std::string& path, int count);
    static std::string importOutcome(const std::string& playlistName);
    static void sortByName(std::vector<RemoteFile>& files);

    static constexpr std::string_view description =
        "Pick a folder to scan, or tap into one. Games of every system Vantle knows are picked up, disc "
        "images included — other files are skipped.";
};

}  // namespace vantle::app
