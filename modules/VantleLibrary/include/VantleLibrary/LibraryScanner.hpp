#pragma once

#include <cstdint>
#include <exception>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "VantleADB/ADBClientProtocol.hpp"
#include "VantleADB/RemoteFile.hpp"
#include "VantleLibrary/ScannedROM.hpp"
#include "VantleModels/GameSystem.hpp"

namespace vantle {

// A folder scan's result: the ROMs found, in path order, and the folders below the root that
// could not be listed (their games are unknown, not gone).
struct FolderScan {
    struct FailedFolder {
        std::string path;
        std::string message;
        bool operator==(const FailedFolder&) const = default;
    };
    std::vector<ScannedROM> roms;
    std::vector<FailedFolder> failedFolders;
    // Folders listed, the root included: exactly one listing each.
    std::size_t listings = 0;
};

// Turns folder trees on a handheld into ROM candidates and decides game systems from names.
// Stateless: every operation may be called from any thread.
namespace LibraryScanner {

const std::set<std::string>& romExtensionSet();
const std::set<std::string>& discImageExtensions();
const std::set<std::string>& ambiguousExtensions();
const std::set<std::string>& excludedPlaylistExtensions();

// Walks `root` depth first, one listing per folder, down to `maxDepth` folder levels below it.
// Skips hidden entries and readme/license/changelog names, keeps files with a ROM extension whose
// system is known or, for disc images, accepts discs. Within one folder, the tracks of a ".cue"
// (its ".bin" files) and the discs an ".m3u" names by title are not games of their own.
// The root's own listing failing throws LibraryError::scanFailed (with the root and the adb
// error's text); a failing listing below the root is recorded in `failedFolders` and the rest of
// the tree still comes in. `stop` is checked before every listing (CancellationError).
FolderScan scan(const std::string& root, ADBClientProtocol& client, int maxDepth, std::stop_token stop = {});

// The part of a ROM path before the first "#" (the archive itself for an archive member).
std::string statPath(std::string_view romPath);

// The folder entries of a volume listing named like a ROM root ("roms", "games", "retropie").
std::vector<RemoteFile> romRoots(const std::vector<RemoteFile>& volumeListing);
// The folder entries of a volume listing that are frontend folders holding ROM roots ("es-de").
std::vector<RemoteFile> nestedRootContainers(const std::vector<RemoteFile>& volumeListing);
// The ROM roots inside one such container's listing.
std::vector<RemoteFile> nestedRomRoots(const std::vector<RemoteFile>& containerListing, const RemoteFile& container);

// The system of a file from its (lower-case) extension, a zip's inner extension and the names of
// the folders above it (nearest last).
GameSystem inferSystem(std::string_view filename, std::string_view extension, const std::vector<std::string>& ancestors);
// The system the nearest folder naming one names.
std::optional<GameSystem> systemFromDirectory(const std::vector<std::string>& ancestors);

// One line of user text for an error (an adb error's own text, a library error's text).
std::string describe(const std::exception& error);

// The lower-cased text after the last "." of a name; empty when it has none.
std::string extensionOf(std::string_view name);

}  // namespace LibraryScanner

}  // namespace vantle
