/*
 * Reads a handheld's storage and brings its games into the store. sync walks the volumes, scans
 * each ROM folder through scanRomRoot and pulls RetroArch playlists through importRemotePlaylist,
 * collecting new game ids and a report of what failed or was skipped. One failed step does not end
 * the sync, but a cancellation passes through every level to the caller. The importing methods
 * need a device that already has an id, and they call libraryChanged once the store has been
 * updated.
 */
#include "VantleLibrary/HandheldLibrary.hpp"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <sstream>

#include "VantleADB/ADBError.hpp"
#include "VantleLibrary/HandheldPaths.hpp"
#include "VantleLibrary/LPLImporter.hpp"
#include "VantleLibrary/LibraryError.hpp"
#include "VantleLibrary/ScannedGameImporter.hpp"
#include "VantleStore/VantleDatabase.hpp"
#include "VantleSupport/Cancellation.hpp"
#include "VantleSupport/IgnoredFailure.hpp"
#include "VantleSupport/Text.hpp"

namespace vantle {

namespace fs = std::filesystem;

namespace {

RemoteFile internalStorage() { return RemoteFile{"Internal Storage", "/sdcard", true, 0, std::nullopt}; }

std::string randomUUID() {
    std::random_device device;
    std::mt19937_64 engine((static_cast<std::uint64_t>(device()) << 32) ^ device());
    std::uniform_int_distribution<int> hexDigit(0, 15);
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string out;
    for (int i = 0; i < 32; ++i) {
        if (i == 8 || i == 12 || i == 16 || i == 20) out += '-';
        int v = hexDigit(engine);
        // Positions 12 and 16 carry the fixed parts of a version 4 UUID: the digit 4, and a
        // variant digit from 8 to B. For example, 13 at position 16 becomes 8 | 1, which is 9.
        if (i == 12) v = 4;
        if (i == 16) v = 8 | (v & 3);
        out += digits[v];
    }
    return out;
}

// Removes a temporary path (a file, or a folder a pull made of it) when the scope ends.
struct TemporaryPath {
    fs::path path;
    ~TemporaryPath() {
        std::error_code ignored;
        fs::remove_all(path, ignored);
    }
};

std::string readRegularFile(const fs::path& path, const std::string& remotePath) {
    std::error_code error;
    // A pull can leave a folder at this path, and that must be reported as a failed pull rather
    // than read as an empty playlist.
    if (!fs::is_regular_file(path, error)) throw ADBError::pullFailed(remotePath, "not a file");
    std::ifstream in(path, std::ios::binary);
    if (!in) throw ADBError::pullFailed(remotePath, "the pulled copy cannot be read");
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

std::string lastComponent(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Tells a folder that does not exist from a real failure; errors of other types count as failures.
bool isPathNotFound(const std::exception& error) {
    const auto* adb = dynamic_cast<const ADBError*>(&error);
    return adb && adb->kind() == ADBError::Case::pathNotFound;
}

}  // namespace

HandheldLibrary::HandheldLibrary(ADBClientProtocol& client, VantleDatabase& store, const Clock& clock,
                                 fs::path temporaryFolder)
    : client_(&client), store_(store), clock_(clock), temporaryFolder_(std::move(temporaryFolder)) {}

// Without a client only work on the store and on playlist data already at hand is possible;
// handheld() throws for the rest.
HandheldLibrary::HandheldLibrary(VantleDatabase& store, const Clock& clock)
    : client_(nullptr), store_(store), clock_(clock), temporaryFolder_(std::filesystem::temp_directory_path()) {}

ADBClientProtocol& HandheldLibrary::handheld() {
    if (!client_) throw Error("This needs a connected handheld");
    return *client_;
}

// Returns at least one volume, with the internal storage first when it is recognised. Only a
// cancellation is passed on from the listing.
std::vector<RemoteFile> HandheldLibrary::listVolumes(std::stop_token stop) {
    throwIfCancelled(stop);
    std::vector<RemoteFile> listing;
    try {
        listing = handheld().listFiles("/storage", stop);
    } catch (const CancellationError&) {
        throw;
    } catch (const std::exception& error) {
        // /storage unread: the internal storage is still looked at below, as every handheld has it.
        logDropped("[library] ", "list the handheld's storage volumes", error);
        listing.clear();
    }
    std::vector<RemoteFile> volumes;
    bool haveInternal = false;
    for (const auto& entry : listing) {
        if (!entry.isDirectory) continue;
        // Both names stand for the internal storage, which is added once and at the front. A
        // listing of 1234-5678, emulated and self gives Internal Storage, then SD Card
        // (1234-5678).
        if (entry.name == "emulated" || entry.name == "self") {
            if (!haveInternal) volumes.insert(volumes.begin(), internalStorage());
            haveInternal = true;
            continue;
        }
        volumes.push_back(RemoteFile{"SD Card (" + entry.name + ")", entry.path, true, 0, std::nullopt});
    }
    if (volumes.empty()) volumes.push_back(internalStorage());
    return volumes;
}

std::vector<RemoteFile> HandheldLibrary::listDirectory(const std::string& path, std::stop_token stop) {
    throwIfCancelled(stop);
    return handheld().listFiles(path, stop);
}

// Imports the ROMs found under a root and then marks the root's stored games that were not seen as
// missing. That second step is why the set of seen paths has to be generous: a path left out of it
// by mistake would mark a present game as missing.
HandheldLibrary::ImportOutcome HandheldLibrary::scanRomRoot(const Device& device, const std::string& root,
                                                            std::stop_token stop) {
    if (!device.id) throw LibraryError::noDeviceSelected();
    FolderScan scan = LibraryScanner::scan(root, handheld(), scanDepth, stop);
    // A stopped scan must not get as far as markMissing, where games it did not reach would look
    // absent.
    throwIfCancelled(stop);

    const auto imported = ScannedGameImporter(store_).importROMs(scan.roms, *device.id);

    // What was seen, in every spelling; the games under folders that could not be listed count as
    // seen, since nothing is known about them.
    std::set<std::string> seen;
    for (const auto& rom : scan.roms) {
        for (auto& spelling : HandheldPaths::spellings(rom.romPath)) seen.insert(std::move(spelling));
    }
    if (!scan.failedFolders.empty()) {
        for (const auto& game : store_.games(*device.id)) {
            const std::string path = HandheldPaths::canonical(game.romPathOrURI);
            for (const auto& failed : scan.failedFolders) {
                const std::string folder = HandheldPaths::canonical(failed.path);
                // The added slash keeps a failed folder /sdcard/ROMs/GB from also covering
                // /sdcard/ROMs/GBA. Case is folded, so a difference in letter case does not hide a
                // match.
                if (text::startsWith(text::caseFolded(path), text::caseFolded(folder + "/"))) {
                    for (auto& spelling : HandheldPaths::spellings(game.romPathOrURI)) seen.insert(std::move(spelling));
                }
            }
        }
    }
    const WallTime now = clock_.now();
    // Stored paths may use another spelling of the same root, so each spelling is marked with the
    // same seen set and time.
    for (const auto& spelling : HandheldPaths::spellings(root)) store_.markMissing(*device.id, spelling, seen, now);

    if (libraryChanged) libraryChanged();
    return ImportOutcome{static_cast<int>(scan.roms.size()), imported.insertedIDs, std::move(scan.failedFolders)};
}

HandheldLibrary::ImportOutcome HandheldLibrary::importRemotePlaylist(const Device& device, const std::string& path,
                                                                     std::stop_token stop) {
    throwIfCancelled(stop);
    // Declared before the pull so that its destructor removes the copy on every way out, including
    // a failed or cancelled pull. The random name keeps parallel imports apart.
    const TemporaryPath temporary{temporaryFolder_ / ("vantle-lpl-" + randomUUID() + ".lpl")};
    handheld().pull(path, temporary.path.string(), stop);
    const std::string data = readRegularFile(temporary.path, path);
    return importPlaylist(device, data, lastComponent(path));
}

// Imports the listed games and notes which core the playlist names for each system. Trouble with
// those notes does not undo or fail the import.
HandheldLibrary::ImportOutcome HandheldLibrary::importPlaylist(const Device& device, std::string_view data,
                                                               const std::string& filename) {
    if (!device.id) throw LibraryError::noDeviceSelected();
    const auto roms = LPLImporter::roms(data, filename);
    const auto imported = ScannedGameImporter(store_).importROMs(roms, *device.id);

    // The newest observation per key: one that already says the same is not recorded again.
    std::map<std::string, std::pair<ConfigObservation, bool>> newest;
    bool haveNewest = false;
    std::set<std::pair<GameSystem, std::string>> recorded;
    const WallTime now = clock_.now();
    for (const auto& rom : roms) {
        if (!rom.playlistCorePath) continue;
        // A playlist with 300 snes entries that share one core gives one observation, not 300.
        if (!recorded.emplace(rom.system, *rom.playlistCorePath).second) continue;
        const std::string key = "playlist.core." + std::string(toStoredText(rom.system));
        try {
            // The stored observations are read at most once, and only if some entry names a core.
            if (!haveNewest) {
                for (const auto& observation : store_.configObservations(*device.id)) {
                    auto& slot = newest[observation.key];
                    // The later time wins, and equal times are settled by the higher id. The flag
                    // in the pair marks a slot that already holds a real observation.
                    if (!slot.second || slot.first.observedAt < observation.observedAt ||
                        (slot.first.observedAt == observation.observedAt && slot.first.id < observation.id))
                        slot = {observation, true};
                }
                haveNewest = true;
            }
        } catch (const std::exception&) {
            // A failed read is not repeated for each entry; the cores are then compared with
            // whatever was gathered, which may be nothing.
            haveNewest = true;
        }
        const auto known = newest.find(key);
        if (known != newest.end() && known->second.first.value == *rom.playlistCorePath) continue;
        try {
            store_.recordConfigObservation(ConfigObservation{std::nullopt, *device.id,
                                                             key,
                                                             *rom.playlistCorePath, now, Provenance::userProvided});
        } catch (const std::exception&) {
            // An observation is a hint; the import stands without it.
        }
    }
    if (libraryChanged) libraryChanged();
    return ImportOutcome{static_cast<int>(roms.size()), imported.insertedIDs, {}};
}

// Lists the places to look for playlists on a volume. The app-specific folders are added for
// /sdcard only; a card at /storage/1234-5678 gives just its own RetroArch/playlists folder.
std::vector<std::string> HandheldLibrary::playlistFolders(const std::string& volumePath) {
    std::vector<std::string> folders;
    if (volumePath == "/sdcard") {
        folders.push_back("/sdcard/RetroArch/playlists");
        for (const auto package : retroArchPackages)
            folders.push_back("/sdcard/Android/data/" + std::string(package) + "/files/playlists");
    }
    const std::string own = volumePath + "/RetroArch/playlists";
    // For /sdcard this path is already first in the list, and adding it again would import its
    // playlists twice.
    if (std::find(folders.begin(), folders.end(), own) == folders.end()) folders.push_back(own);
    return folders;
}

// Runs the whole import, volume by volume. A device without an id gives an empty result, while
// cancellation is thrown, so a caller then gets no partial report.
HandheldLibrary::SyncResult HandheldLibrary::sync(const Device& device, std::stop_token stop) {
    SyncResult result;
    auto& report = result.report;
    if (!device.id) return result;

    auto describe = [this](const std::exception& error) {
        return failureText ? failureText(error) : LibraryScanner::describe(error);
    };
    // Runs one step and turns its error into a report entry. False tells the caller to skip what
    // depends on the step; cancellation is rethrown so that it is not reported as an ordinary
    // failure.
    auto attempt = [&](auto&& body, LibrarySyncReport::Step step) -> bool {
        throwIfCancelled(stop);
        try {
            body();
            return true;
        } catch (const CancellationError&) {
            throw;
        } catch (const std::exception& error) {
            report.recordFailure(std::move(step), describe(error));
            return false;
        }
    };
    auto scanRoot = [&](const RemoteFile& root) {
        attempt(
            [&] {
                auto outcome = scanRomRoot(device, root.path, stop);
                report.recordScan(root.path, outcome.entries);
                result.newGameIDs.insert(outcome.newGameIDs.begin(), outcome.newGameIDs.end());
                // The scan as a whole succeeded, so its count stands and each folder that could
                // not be listed is reported separately.
                for (const auto& failed : outcome.failedFolders)
                    report.recordFailure(LibrarySyncReport::Step::scan(failed.path),
                                         describe(LibraryError::scanFailed(failed.path, failed.message)));
            },
            LibrarySyncReport::Step::scan(root.path));
    };

    const auto volumes = listVolumes(stop);
    for (const auto& volume : volumes) {
        std::vector<RemoteFile> listing;
        // Without the volume's listing there are no ROM roots to find, and its playlist folders
        // are skipped as well.
        if (!attempt([&] { listing = handheld().listFiles(volume.path, stop); },
                     LibrarySyncReport::Step::volumeRoot(volume.path)))
            continue;

        for (const auto& root : LibraryScanner::romRoots(listing)) scanRoot(root);
        // Some folders hold ROM roots one level further down, so these are listed too. A failure
        // here costs only that container.
        for (const auto& container : LibraryScanner::nestedRootContainers(listing)) {
            std::vector<RemoteFile> inner;
            if (!attempt([&] { inner = handheld().listFiles(container.path, stop); },
                         LibrarySyncReport::Step::nestedContainer(container.path)))
                continue;
            for (const auto& root : LibraryScanner::nestedRomRoots(inner, container)) scanRoot(root);
        }

        for (const auto& folder : playlistFolders(volume.path)) {
            throwIfCancelled(stop);
            std::vector<RemoteFile> entries;
            try {
                entries = handheld().listFiles(folder, stop);
            } catch (const CancellationError&) {
                throw;
            } catch (const std::exception& error) {
                // Most of the candidate folders need not exist on a given handheld, so an absent
                // one is a skip and not a failure.
                if (isPathNotFound(error)) {
                    report.recordSkip(LibrarySyncReport::Step::playlistDirectory(folder));
                } else {
                    report.recordFailure(LibrarySyncReport::Step::playlistDirectory(folder), describe(error));
                }
                continue;
            }
            for (const auto& entry : entries) {
                if (entry.isDirectory) continue;
                if (!text::endsWith(text::lowercased(entry.name), ".lpl")) continue;
                // Leaves out lists such as RetroArch's content_history.lpl, which record what was
                // played rather than a collection.
                if (entry.name.find("history") != std::string::npos) continue;
                // Each playlist is its own step, so a damaged one is reported and the next is
                // still imported.
                attempt(
                    [&] {
                        auto outcome = importRemotePlaylist(device, entry.path, stop);
                        report.recordPlaylist(entry.path, outcome.entries);
                        result.newGameIDs.insert(outcome.newGameIDs.begin(), outcome.newGameIDs.end());
                    },
                    LibrarySyncReport::Step::playlist(entry.path));
            }
        }
    }
    return result;
}

}  // namespace vantle
