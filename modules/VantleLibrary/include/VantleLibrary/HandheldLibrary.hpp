#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <set>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "VantleADB/ADBClientProtocol.hpp"
#include "VantleADB/RemoteFile.hpp"
#include "VantleLibrary/LibraryScanner.hpp"
#include "VantleLibrary/LibrarySyncReport.hpp"
#include "VantleModels/Records.hpp"
#include "VantleSupport/Clock.hpp"

namespace vantle {

class VantleDatabase;

// The library work on one handheld: its storage volumes, browsing a folder, scanning a ROM folder
// into the library, importing a RetroArch playlist from the handheld or from bytes, and the whole
// library sync. Every operation blocks on adb and on the store: run it on a worker thread, never
// on the main thread. One object serves one handheld (its adb client); operations on one object
// may run on several threads at once (each keeps its own temporary file). `stop` is checked
// before every adb call and ends the operation with CancellationError; what was written before
// stays written.
//
// `libraryChanged` (when set) runs on the calling thread after every scan or import that wrote
// to the store, so that the owner refreshes the published library and asks for artwork.
class HandheldLibrary {
public:
    // The playlist folders RetroArch keeps inside its application folder, per package.
    static constexpr std::string_view retroArchPackages[] = {"com.retroarch.aarch64", "com.retroarch",
                                                              "com.retroarch.ra32"};
    static constexpr int scanDepth = 4;

    struct ImportOutcome {
        int entries = 0;                      // candidates found, unknown systems included
        std::set<std::int64_t> newGameIDs;    // games that were not in the library before
        // Folders below a scanned root that could not be listed; their games were not touched.
        std::vector<FolderScan::FailedFolder> failedFolders;
    };
    struct SyncResult {
        LibrarySyncReport report;
        std::set<std::int64_t> newGameIDs;
    };

    HandheldLibrary(ADBClientProtocol& client, VantleDatabase& store, const Clock& clock = SystemClock::shared(),
                    std::filesystem::path temporaryFolder = std::filesystem::temp_directory_path());
    // Without a handheld: only importPlaylist (bytes already on this PC) can run; the operations
    // that read the handheld throw.
    explicit HandheldLibrary(VantleDatabase& store, const Clock& clock = SystemClock::shared());

    std::function<void()> libraryChanged;
    // The one-line text of a failed sync step in the report; the error's own message when unset.
    std::function<std::string(const std::exception&)> failureText;

    // Internal storage ("Internal Storage", /sdcard) first, then each SD card under /storage
    // ("SD Card (" + name + ")"). A /storage that cannot be listed gives internal storage alone.
    // Throws only CancellationError.
    std::vector<RemoteFile> listVolumes(std::stop_token stop = {});
    // One folder as the handheld lists it; adb errors are thrown.
    std::vector<RemoteFile> listDirectory(const std::string& path, std::stop_token stop = {});

    // Scans a ROM folder (four levels deep) into the library and marks missing the games under it
    // that are gone (in every spelling of the folder). Folders below it that cannot be listed are
    // reported and their games are not marked. Throws LibraryError (root not listable, no stored
    // handheld) and the store's errors.
    ImportOutcome scanRomRoot(const Device& device, const std::string& root, std::stop_token stop = {});
    // Pulls one playlist file into a temporary file (removed afterwards, whatever happens) and
    // imports it.
    ImportOutcome importRemotePlaylist(const Device& device, const std::string& path, std::stop_token stop = {});
    // Imports playlist bytes; `filename` names the playlist's system. Records which core the
    // playlist names per system as configuration observations (a failed record is ignored).
    ImportOutcome importPlaylist(const Device& device, std::string_view data, const std::string& filename);

    // Everything found on the handheld in one pass: per volume, the ROM roots, the ROM roots inside
    // frontend folders, and RetroArch's playlist folders. Every step's failure is recorded in the
    // report; nothing is thrown but CancellationError. A device without id gives an empty report
    // and no adb traffic.
    SyncResult sync(const Device& device, std::stop_token stop = {});

    // The playlist folders read on a volume, each once.
    static std::vector<std::string> playlistFolders(const std::string& volumePath);

private:
    ADBClientProtocol& handheld();

    ADBClientProtocol* client_;
    VantleDatabase& store_;
    const Clock& clock_;
    std::filesystem::path temporaryFolder_;
};

}  // namespace vantle
