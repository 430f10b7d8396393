/*
 * Walks a folder on an Android device through ADB and turns its files into ScannedROM entries.
 * scan starts a Walk at the root; the Walk recurses folder by folder, carries the names of the
 * folders above it and collects ROMs and failures in one result. inferSystem weighs each file's
 * extension against those folder names. A root that cannot be listed fails the scan, while a
 * subfolder that cannot is recorded and passed over. The root finders only filter listings the
 * caller already has.
 */
#include "VantleLibrary/LibraryScanner.hpp"

#include <algorithm>
#include <array>
#include <map>
#include <utility>

#include "AsciiLower.hpp"
#include "VantleADB/ADBError.hpp"
#include "VantleLibrary/LibraryError.hpp"
#include "VantleLibrary/TitleCleaner.hpp"
#include "VantleSupport/Cancellation.hpp"
#include "VantleSupport/Text.hpp"

namespace vantle::LibraryScanner {

namespace {

// Folder keywords, first match wins. Short keywords without a space match a whole name only.
constexpr std::array<std::pair<std::string_view, GameSystem>, 75> folderKeywords{{
    {"game boy advance", GameSystem::gba},
    {"gameboy advance", GameSystem::gba},
    {"gba", GameSystem::gba},
    {"game boy color", GameSystem::gbc},
    {"gameboy color", GameSystem::gbc},
    {"gbc", GameSystem::gbc},
    {"super nintendo", GameSystem::snes},
    {"super famicom", GameSystem::snes},
    {"snes", GameSystem::snes},
    {"mega drive", GameSystem::genesis},
    {"megadrive", GameSystem::genesis},
    {"genesis", GameSystem::genesis},
    {"md", GameSystem::genesis},
    {"ngpc", GameSystem::ngp},
    {"ngp", GameSystem::ngp},
    {"gamecube", GameSystem::gamecube},
    {"game cube", GameSystem::gamecube},
    {"ngc", GameSystem::gamecube},
    {"nintendo 64", GameSystem::n64},
    {"n64", GameSystem::n64},
    {"3ds", GameSystem::threeds},
    {"n3ds", GameSystem::threeds},
    {"nds", GameSystem::nds},
    {"playstation 2", GameSystem::ps2},
    {"ps2", GameSystem::ps2},
    {"playstation portable", GameSystem::psp},
    {"psp", GameSystem::psp},
    {"playstation", GameSystem::ps1},
    {"psx", GameSystem::ps1},
    {"ps1", GameSystem::ps1},
    {"ps", GameSystem::ps1},
    {"wii", GameSystem::wii},
    {"dreamcast", GameSystem::dreamcast},
    {"segacd", GameSystem::segacd},
    {"mega-cd", GameSystem::segacd},
    {"megacd", GameSystem::segacd},
    {"saturn", GameSystem::saturn},
    {"mastersystem", GameSystem::mastersystem},
    {"master system", GameSystem::mastersystem},
    {"sms", GameSystem::mastersystem},
    {"gamegear", GameSystem::gamegear},
    {"game gear", GameSystem::gamegear},
    {"switch", GameSystem::nintendoSwitch},
    {"fbneo", GameSystem::arcade},
    {"cps1", GameSystem::arcade},
    {"cps2", GameSystem::arcade},
    {"cps3", GameSystem::arcade},
    {"naomi", GameSystem::arcade},
    {"atomiswave", GameSystem::arcade},
    {"arcade", GameSystem::arcade},
    {"neogeo", GameSystem::neogeo},
    {"atari2600", GameSystem::atari2600},
    {"2600", GameSystem::atari2600},
    {"wonderswan", GameSystem::wonderswan},
    {"wsc", GameSystem::wonderswan},
    {"virtualboy", GameSystem::vb},
    {"virtual boy", GameSystem::vb},
    {"tg16", GameSystem::tg16},
    {"pcengine", GameSystem::tg16},
    {"pce", GameSystem::tg16},
    {"msx", GameSystem::msx},
    {"nintendo entertainment system", GameSystem::nes},
    {"nes", GameSystem::nes},
    {"game boy", GameSystem::gb},
    {"gameboy", GameSystem::gb},
    {"gb", GameSystem::gb},
    {"gc", GameSystem::gamecube},
    {"ds", GameSystem::nds},
    {"dc", GameSystem::dreamcast},
    {"gg", GameSystem::gamegear},
    {"ms", GameSystem::mastersystem},
    {"ns", GameSystem::nintendoSwitch},
    {"vb", GameSystem::vb},
    {"ws", GameSystem::wonderswan},
    {"dos", GameSystem::dos},
}};

const std::set<std::string> romRootNames{"roms", "games", "retropie"};
const std::map<std::string, std::set<std::string>> nestedRoots{{"es-de", {"roms"}}};

// Applies to folders as well as files, so a folder named "readme" is not entered.
bool isSkippedName(std::string_view name) {
    const auto dot = name.rfind('.');
    const std::string stem = asciiLower(dot == std::string_view::npos ? name : name.substr(0, dot));
    return stem == "readme" || stem == "license" || stem == "changelog";
}

std::string stemOf(std::string_view name) {
    const auto dot = name.rfind('.');
    return std::string(dot == std::string_view::npos ? name : name.substr(0, dot));
}

// Title of a disc image without its disc number, for matching discs to their ".m3u".
std::string discSetTitle(std::string_view name) {
    static const std::string marker = " (Disc ";
    std::string title = TitleCleaner::clean(name);
    const auto at = title.find(marker);
    // Everything from the marker on goes, so the titles "Game (Disc 1)" and "Game (Disc 2)" both
    // come down to the "game" of a "Game.m3u".
    if (at != std::string::npos) title.erase(at);
    return text::caseFolded(title);
}

// State of one scan. ancestors runs from the root's name to the folder being listed, and each
// level removes the name it added.
struct Walk {
    ADBClientProtocol& client;
    int maxDepth;
    std::stop_token stop;
    FolderScan result;

    void folder(const std::string& path, int depth, std::vector<std::string>& ancestors, bool isRoot) {
        throwIfCancelled(stop);
        std::vector<RemoteFile> entries;
        try {
            entries = client.listFiles(path, stop);
            ++result.listings;
        } catch (const CancellationError&) {
            // A cancel must leave the whole walk and not be recorded as a failed folder.
            throw;
        } catch (const std::exception& error) {
            ++result.listings;
            if (isRoot) throw;
            result.failedFolders.push_back({path, describe(error)});
            return;
        }

        // What belongs to a multi-file disc set in this folder.
        std::set<std::string> cueStems;
        std::set<std::string> playlistTitles;
        // A pass of its own, because a listing may put "Game.bin" before the "Game.cue" that
        // claims it.
        for (const auto& entry : entries) {
            if (entry.isDirectory) continue;
            const std::string ext = extensionOf(entry.name);
            if (ext == "cue") cueStems.insert(text::caseFolded(stemOf(entry.name)));
            if (ext == "m3u") playlistTitles.insert(discSetTitle(entry.name));
        }

        for (const auto& entry : entries) {
            if (entry.name.empty() || entry.name.front() == '.') continue;
            if (isSkippedName(entry.name)) continue;
            if (entry.isDirectory) {
                // The root has depth 0, so a maxDepth of 0 reads the root alone and 2 goes two
                // levels below it.
                if (depth < maxDepth) {
                    ancestors.push_back(entry.name);
                    folder(entry.path, depth + 1, ancestors, false);
                    ancestors.pop_back();
                }
                continue;
            }
            const std::string ext = extensionOf(entry.name);
            if (!romExtensionSet().contains(ext)) continue;
            const GameSystem system = inferSystem(entry.name, ext, ancestors);
            const bool disc = discImageExtensions().contains(ext);
            if (disc && !acceptsDiscImages(system)) continue;
            if (isTrackOfCue(entry.name, ext, cueStems)) continue;
            // The playlist stands for its discs. It is exempt itself, since its own title is in
            // playlistTitles and would remove it.
            if (disc && ext != "m3u" && playlistTitles.contains(discSetTitle(entry.name))) continue;
            result.roms.push_back(ScannedROM{TitleCleaner::clean(entry.name), system, entry.path, entry.sizeBytes,
                                             entry.modifiedAt, Provenance::observed, std::nullopt, std::nullopt});
        }
    }

    static bool isTrackOfCue(const std::string& name, const std::string& ext, const std::set<std::string>& cueStems) {
        if (ext != "bin" || cueStems.empty()) return false;
        const std::string stem = text::caseFolded(stemOf(name));
        if (cueStems.contains(stem)) return true;
        for (const auto& cue : cueStems) {
            // With "game.cue" present, "game (track 01).bin" is a track of it and "game 2.bin" is
            // not. Both sides are case-folded, hence the lower-case "track".
            if (text::startsWith(stem, cue + " (track")) return true;
        }
        return false;
    }
};

}  // namespace

const std::set<std::string>& romExtensionSet() { return TitleCleaner::strippedExtensions(); }

// Leaves out "bin", which can be a cartridge dump as well as a track; isTrackOfCue deals with the
// tracks.
const std::set<std::string>& discImageExtensions() {
    static const std::set<std::string> set{"iso", "chd", "cue",  "cso", "gdi", "cdi", "rvz", "wbfs", "gcm",
                                           "gcz", "ciso", "tgc", "mds", "m3u", "pbp", "wia", "wad"};
    return set;
}

const std::set<std::string>& ambiguousExtensions() {
    static const std::set<std::string> set{"bin", "zip", "gz"};
    return set;
}

// Tested by the playlist import and not the same as discImageExtensions: it has "img" and "nrg",
// for example, but not "rvz" or "wbfs".
const std::set<std::string>& excludedPlaylistExtensions() {
    static const std::set<std::string> set{"cue", "iso", "chd", "m3u", "ccd", "img", "ecm", "pbp", "mds", "nrg"};
    return set;
}

// Gives the text after the last dot in lower case, without the dot; no dot or a final dot gives an
// empty string.
std::string extensionOf(std::string_view name) {
    const auto dot = name.rfind('.');
    if (dot == std::string_view::npos) return {};
    return asciiLower(name.substr(dot + 1));
}

FolderScan scan(const std::string& root, ADBClientProtocol& client, int maxDepth, std::stop_token stop) {
    // The search starts before a trailing slash, so "/sdcard/ROMs/" gives "ROMs/", which the loop
    // below trims to "ROMs".
    const auto slash = root.find_last_of('/', root.size() > 1 && root.back() == '/' ? root.size() - 2 : root.npos);
    std::string rootName = slash == std::string::npos ? root : root.substr(slash + 1);
    while (!rootName.empty() && rootName.back() == '/') rootName.pop_back();
    // The root's own name takes part, so files directly in a scanned "gba" folder still get a
    // folder hint.
    std::vector<std::string> ancestors{rootName};
    Walk walk{client, maxDepth, stop, {}};
    try {
        walk.folder(root, 0, ancestors, true);
    } catch (const LibraryError&) {
        throw;
    } catch (const CancellationError&) {
        throw;
    } catch (const std::exception& error) {
        // Listing errors of the root arrive here; those of subfolders were recorded by the Walk.
        throw LibraryError::scanFailed(root, describe(error));
    }
    std::stable_sort(walk.result.roms.begin(), walk.result.roms.end(),
                     [](const ScannedROM& a, const ScannedROM& b) { return a.romPath < b.romPath; });
    // A member of a local is not moved implicitly on return, so without std::move the whole result
    // would be copied.
    return std::move(walk.result);
}

// Gives the file to look up on the device for a path into an archive: leading '#' characters are
// skipped and the text ends at the next one, so "/roms/pack.zip#game.gba" gives "/roms/pack.zip".
std::string statPath(std::string_view romPath) {
    std::size_t start = 0;
    while (start < romPath.size() && romPath[start] == '#') ++start;
    const auto hash = romPath.find('#', start);
    return std::string(romPath.substr(start, hash == std::string_view::npos ? romPath.npos : hash - start));
}

std::vector<RemoteFile> romRoots(const std::vector<RemoteFile>& listing) {
    std::vector<RemoteFile> out;
    for (const auto& entry : listing) {
        if (entry.isDirectory && romRootNames.contains(asciiLower(entry.name))) out.push_back(entry);
    }
    return out;
}

// First of two steps: each container found here must be listed by the caller, and that listing
// goes to nestedRomRoots together with the container.
std::vector<RemoteFile> nestedRootContainers(const std::vector<RemoteFile>& listing) {
    std::vector<RemoteFile> out;
    for (const auto& entry : listing) {
        if (entry.isDirectory && nestedRoots.contains(asciiLower(entry.name))) out.push_back(entry);
    }
    return out;
}

std::vector<RemoteFile> nestedRomRoots(const std::vector<RemoteFile>& listing, const RemoteFile& container) {
    std::vector<RemoteFile> out;
    const auto names = nestedRoots.find(asciiLower(container.name));
    if (names == nestedRoots.end()) return out;
    for (const auto& entry : listing) {
        if (entry.isDirectory && names->second.contains(asciiLower(entry.name))) out.push_back(entry);
    }
    return out;
}

std::optional<GameSystem> systemFromDirectory(const std::vector<std::string>& ancestors) {
    // Goes from the innermost folder outwards, so in "snes/gba" the "gba" decides.
    for (auto it = ancestors.rbegin(); it != ancestors.rend(); ++it) {
        const std::string name = text::lowercased(*it);
        for (const auto& [keyword, system] : folderKeywords) {
            // Without this rule "ds" would be found in "sounds". Keywords of four characters or
            // more match anywhere, so "2600" is found in "atari 2600".
            const bool whole = keyword.size() < 4 && keyword.find(' ') == std::string_view::npos;
            if (whole ? name == keyword : name.find(keyword) != std::string::npos) return system;
        }
    }
    return std::nullopt;
}

GameSystem inferSystem(std::string_view filename, std::string_view extension, const std::vector<std::string>& ancestors) {
    std::string ext(extension);
    if (ext == "zip") {
        const auto dot = filename.rfind('.');
        // A zip is judged by the extension inside its name: "Tetris.gb.zip" gives "gb", while
        // "Tetris.zip" gives an empty one.
        ext = dot == std::string_view::npos ? std::string() : extensionOf(filename.substr(0, dot));
    }
    const GameSystem byExtension = inferGameSystem(ext);
    const auto byFolder = systemFromDirectory(ancestors);
    // The folder only helps out when the extension is unknown or ambiguous, so a ".gba" file in a
    // "snes" folder keeps the system of its extension.
    if (byFolder && (byExtension == GameSystem::unknown || ambiguousExtensions().contains(ext))) return *byFolder;
    return byExtension;
}

// An empty message is replaced so that a recorded failure has a reason to show.
std::string describe(const std::exception& error) {
    const std::string text = error.what();
    return text.empty() ? std::string("unknown error") : text;
}

}  // namespace vantle::LibraryScanner
