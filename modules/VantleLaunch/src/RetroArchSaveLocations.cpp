// Where RetroArch keeps a game's save file (.srm) and save states, depending on its save-sorting
// settings, and which save-state slots are occupied.

#include <set>

#include "PathComponent.hpp"
#include "VantleADB/ADBClientProtocol.hpp"
#include "VantleLaunch/CoreMatrix.hpp"
#include "VantleLaunch/RetroArchAdapter.hpp"
#include "VantleLaunch/RetroArchConfig.hpp"
#include "VantleSupport/Cancellation.hpp"
#include "VantleSupport/Text.hpp"

namespace vantle {
namespace {

constexpr std::string_view saveExtension = "srm";

// Strips the last extension and no more: "Game v1.1.sfc" gives "Game v1.1". A name whose sole dot
// comes first, such as ".hidden", is kept whole.
std::string withoutExtension(const std::string& name) {
    const auto dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) return name;
    return name.substr(0, dot);
}

// Adds a slash unless the directory already ends in one, so the root "/" does not produce
// "//name".
std::string joined(std::string_view directory, std::string_view name) {
    if (!directory.empty() && directory.back() == '/') return std::string(directory) + std::string(name);
    return std::string(directory) + "/" + std::string(name);
}

}  // namespace

// Splits at the first '#' that directly follows an archive extension, ignoring case, so a '#' in a
// folder or title is passed over. "/r/A#1.ZIP#b.sfc" gives the archive "/r/A#1.ZIP" and the member
// "b.sfc". A path with no such '#' comes back whole as the archive, with no member.
RetroArchAdapter::ArchiveSplit RetroArchAdapter::archiveSplit(std::string_view path) {
    for (auto hash = path.find('#'); hash != std::string_view::npos; hash = path.find('#', hash + 1)) {
        const std::string before = text::lowercased(path.substr(0, hash));
        for (const std::string_view extension : {".zip", ".7z", ".apk", ".zst"}) {
            if (!text::endsWith(before, extension)) continue;
            ArchiveSplit split{std::string(path.substr(0, hash)), std::nullopt};
            // A '#' at the very end names nothing, so the member stays unset and callers use the
            // archive's own name.
            if (hash + 1 < path.size()) split.member = std::string(path.substr(hash + 1));
            return split;
        }
    }
    return {std::string(path), std::nullopt};
}

// Builds the paths where saves and states could lie without asking the handheld whether they
// exist. The order is content folder, save roots, then state roots; a path produced twice keeps
// its first position.
std::vector<std::string> RetroArchAdapter::savePathCandidates(const Game& game, const RetroArchConfig* config) const {
    const ArchiveSplit split = archiveSplit(game.romPathOrURI);
    // The member's name wins over the archive's: "/roms/snes/Pack.zip#Game.sfc" looks for
    // "Game.srm", while the folders below still come from the archive's path.
    const std::string contentName = withoutExtension(lastPathComponent(split.member ? *split.member : split.archive));

    std::optional<std::string> contentDirectory;
    std::optional<std::string> contentFolder;
    // A location that does not start with "/", such as a content URI, has no usable folder. Both
    // optionals then stay empty and the candidates that depend on them are skipped.
    if (text::startsWith(split.archive, "/")) {
        const auto slash = split.archive.rfind('/');
        contentDirectory = slash == 0 ? std::string("/") : split.archive.substr(0, slash);
        const std::string folder = lastPathComponent(*contentDirectory);
        if (!folder.empty()) contentFolder = folder;
    }
    // A selected core decides the folder names by itself; without one they are looked up by the
    // game's system.
    const std::vector<std::string> coreFolders = selectedCoreFileName_
                                                     ? CoreMatrix::saveSubdirectoryNames(*selectedCoreFileName_)
                                                     : CoreMatrix::saveSubdirectoryNames(game.system);

    std::vector<std::string> paths;
    auto addSave = [&](std::string_view directory) {
        paths.push_back(joined(directory, contentName + "." + std::string(saveExtension)));
    };
    auto addStates = [&](std::string_view directory) {
        for (const auto state : stateNames) paths.push_back(joined(directory, contentName + "." + std::string(state)));
    };

    // Without a configuration the sorting in use is unknown, so every variant is switched on and
    // the list is at its widest.
    const bool savesBesideContent = config ? config->savefilesInContentDir() : true;
    const bool statesBesideContent = config ? config->savestatesInContentDir() : true;
    const bool savesByContent = config ? config->sortSavefilesByContent() : true;
    const bool savesByCore = config ? config->sortSavefiles() : true;
    const bool statesByContent = config ? config->sortSavestatesByContent() : true;
    const bool statesByCore = config ? config->sortSavestates() : true;

    if (contentDirectory && savesBesideContent) addSave(*contentDirectory);
    if (contentDirectory && statesBesideContent) addStates(*contentDirectory);

    // A folder whose place is unknown contributes nothing: its files are not in the default folders.
    std::vector<std::string> saveRoots(defaultSaveRoots.begin(), defaultSaveRoots.end());
    // The order of these two tests counts: a configured directory replaces the defaults, and an
    // unknown one then empties the list whatever was set before.
    if (config) {
        if (auto directory = config->savefileDirectory()) saveRoots = {*directory};
        if (config->savefileDirectoryIsUnknown()) saveRoots.clear();
    }
    for (const auto& root : saveRoots) {
        addSave(root);
        if (savesByContent && contentFolder) addSave(joined(root, *contentFolder));
        if (savesByCore) {
            for (const auto& folder : coreFolders) addSave(joined(root, folder));
        }
    }
    std::vector<std::string> stateRoots(defaultStateRoots.begin(), defaultStateRoots.end());
    if (config) {
        if (auto directory = config->savestateDirectory()) stateRoots = {*directory};
        if (config->savestateDirectoryIsUnknown()) stateRoots.clear();
    }
    for (const auto& root : stateRoots) {
        addStates(root);
        if (statesByContent && contentFolder) addStates(joined(root, *contentFolder));
        if (statesByCore) {
            for (const auto& folder : coreFolders) addStates(joined(root, folder));
        }
    }

    std::vector<std::string> result;
    std::set<std::string> kept;
    for (auto& path : paths) {
        // The game's own file must not be offered as its save, which could happen when the content
        // itself has one of these extensions.
        if (path == game.romPathOrURI || path == split.archive) continue;
        // These are macOS folders, not places in a handheld's storage.
        if (text::startsWith(path, "/Users/") || text::startsWith(path, "/Library/") ||
            path.find("/Application Support/") != std::string::npos) {
            continue;
        }
        if (kept.insert(path).second) result.push_back(std::move(path));
    }
    return result;
}

// Element n of the result tells whether slot n is occupied, slot 0 being the plain ".state" file.
// The result has slotCount elements, or none when slotCount is zero or negative.
std::vector<bool> RetroArchAdapter::stateSlotsPresent(ADBClientProtocol& client, const Game& game,
                                                      const RetroArchConfig* config, int slotCount,
                                                      std::stop_token stop) const {
    if (slotCount <= 0) return {};
    std::vector<std::vector<std::string>> slots(static_cast<std::size_t>(slotCount));
    for (const auto& path : savePathCandidates(game, config)) {
        // The suffix must match to the end of the path, so ".state10" counts for neither slot 0
        // nor slot 1.
        if (text::endsWith(path, ".state")) slots[0].push_back(path);
        for (int n = 1; n < slotCount; ++n) {
            if (text::endsWith(path, ".state" + std::to_string(n))) slots[static_cast<std::size_t>(n)].push_back(path);
        }
    }
    // Flattening the slots lets a single status request cover every path; the answers are matched
    // back by path below.
    std::vector<std::string> listed;
    for (const auto& slot : slots) listed.insert(listed.end(), slot.begin(), slot.end());

    std::map<std::string, RemoteFileStat> found;
    if (!listed.empty()) {
        try {
            found = client.stats(listed, stop);
        } catch (const CancellationError&) {
            // Rethrown ahead of the broader handler, so that a stop is not reported as a set of
            // empty slots.
            throw;
        } catch (const std::exception&) {
            found.clear();  // an unanswered status request: every path counts as missing
        }
    }
    // A stop may also have surfaced as an ordinary failure above, so it is checked once more
    // before the slots are judged.
    throwIfCancelled(stop);
    std::vector<bool> present;
    for (const auto& slot : slots) {
        bool occupied = false;
        for (const auto& path : slot) {
            const auto it = found.find(path);
            occupied = occupied || (it != found.end() && it->second.exists);
        }
        present.push_back(occupied);
    }
    return present;
}

}  // namespace vantle
