/*
 * Finds pictures for games on a handheld through its adb shell. index lists the media folders of
 * each volume and files every image by source, folder and name; matches then looks up a game's
 * candidate names there, in order of preference, without touching the device. A second route needs
 * root: daijishouBoxArts reads box-art paths from the launcher's database, and pullViaSu copies
 * such a file to a staging place from which an ordinary pull can fetch it.
 */
#include "VantleLibrary/ArtworkFetcher.hpp"

#include <algorithm>

#include <array>

#include "AsciiLower.hpp"
#include "VantleADB/ADBClientProtocol.hpp"
#include "VantleADB/ShellQuoting.hpp"
#include "VantleLibrary/ArtworkError.hpp"
#include "VantleLibrary/ArtworkNaming.hpp"
#include "VantleSupport/Cancellation.hpp"
#include "VantleSupport/Log.hpp"
#include "VantleSupport/Text.hpp"
#include "VantleSupport/TextScan.hpp"

namespace vantle {

namespace {

// Drops every carriage return and keeps the piece after the last newline even when empty: "a\r\n"
// gives "a" and "". Callers must tolerate empty lines.
std::vector<std::string> lines(const std::string& output) {
    std::vector<std::string> out;
    std::string line;
    for (char c : output) {
        if (c == '\n') {
            out.push_back(std::move(line));
            line.clear();
        } else if (c != '\r') {
            line.push_back(c);
        }
    }
    out.push_back(std::move(line));
    return out;
}

// Takes whatever follows the last dot, even across a slash: "x.d/cover" gives "d/cover", which
// equals no image extension.
std::string extensionOf(const std::string& name) {
    auto dot = name.rfind('.');
    return dot == std::string::npos ? std::string{} : asciiLower(std::string_view(name).substr(dot + 1));
}

int percentValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Strict: a "%" without two hex digits after it makes the whole text invalid instead of being
// copied. "a%2Fb" gives "a/b", "a%2" gives none.
std::optional<std::string> percentDecoded(std::string_view s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '%') {
            out.push_back(s[i]);
            continue;
        }
        if (i + 2 >= s.size()) return std::nullopt;
        int hi = percentValue(s[i + 1]), lo = percentValue(s[i + 2]);
        if (hi < 0 || lo < 0) return std::nullopt;
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
    }
    return out;
}

// Runs a root command line; the command is one argument of `su -c`, quoted for the adb shell.
std::string asRoot(ADBClientProtocol& client, const std::string& command, std::stop_token stop) {
    // The shell started by su parses the command a second time, so a path inside it needs quoting
    // of its own before it gets here, as in pullViaSu.
    return client.shell("su -c " + shell::quoted(command, "root command"), stop);
}

}  // namespace

// One trailing slash is dropped, so "/storage/X/" and "/storage/X" give the same folders. The last
// number is the depth for find: 3 reaches system/kind/file, the layout matches expects for ES-DE
// and RetroArch, while the deeper Daijishō trees are searched by name alone.
std::vector<ArtworkFetcher::MediaRoot> ArtworkFetcher::mediaRoots(const std::string& volumePath) {
    std::string volume = volumePath;
    if (!volume.empty() && volume.back() == '/') volume.pop_back();
    return {
        {volume + "/ES-DE/downloaded_media", ArtworkSource::esde, 3},
        {volume + "/Android/data/org.es_de.frontend/files/downloaded_media", ArtworkSource::esde, 3},
        {volume + "/RetroArch/thumbnails", ArtworkSource::retroarch, 3},
        {volume + "/Android/data/com.retroarch.aarch64/files/thumbnails", ArtworkSource::retroarch, 3},
        {volume + "/Android/data/com.retroarch/files/thumbnails", ArtworkSource::retroarch, 3},
        {volume + "/Android/data/com.retroarch.ra32/files/thumbnails", ArtworkSource::retroarch, 3},
        {volume + "/Android/data/com.magneticchen.daijishou/files", ArtworkSource::daijishou, 6},
        {volume + "/Daijisho", ArtworkSource::daijishou, 6},
    };
}

// With root "/r", "/r/SNES/Covers/Zelda.png" becomes bucket "snes", kind "covers" and stem
// "Zelda". Folder names are lowered because the look-ups in matches use lower case; the stem and
// the path keep their spelling. A file directly in the root has neither bucket nor kind, one a
// single folder down has no kind.
std::vector<MediaFile> ArtworkFetcher::parseFind(const std::string& root, const std::string& output, ArtworkSource source) {
    const std::string prefix = !root.empty() && root.back() == '/' ? root : root + "/";
    std::vector<MediaFile> files;
    for (auto& line : lines(output)) {
        // Lines that are not paths below the root, such as a message or the empty last line, are
        // skipped.
        if (line.compare(0, prefix.size(), prefix) != 0) continue;
        if (!ArtworkNaming::imageExtensions().count(extensionOf(line))) continue;
        auto pieces = text::split(std::string_view(line).substr(prefix.size()), '/');
        if (pieces.empty()) continue;
        auto name = pieces.back();
        // The extension test has passed, so the last dot lies in this name. A file called just
        // ".png" has an empty stem and is dropped.
        auto stem = name.substr(0, name.rfind('.'));
        if (stem.empty()) continue;
        MediaFile file{.source = source, .path = line, .bucket = {}, .kind = {}, .stem = stem};
        if (pieces.size() >= 2) {
            file.bucket = text::lowercased(pieces[0]);
            if (pieces.size() >= 3) file.kind = text::lowercased(pieces[1]);
        }
        files.push_back(std::move(file));
    }
    return files;
}

std::vector<MediaFile> ArtworkFetcher::probe(const MediaRoot& root, ADBClientProtocol& client, std::stop_token stop) const {
    std::string output;
    try {
        output = client.shell("find " + shell::quoted(root.path, "media folder") + " -maxdepth " + std::to_string(root.depth) +
                                  " -type f \\( -iname '*.png' -o -iname '*.jpg' -o -iname '*.jpeg' -o -iname '*.webp' \\) 2>/dev/null",
                              stop);
    } catch (const CancellationError&) {
        throw;
    } catch (const std::exception&) {
        // A folder that cannot be listed counts as empty, so the other roots are still searched;
        // cancellation passes through, so a stopped scan is not mistaken for one that found
        // nothing.
        return {};
    }
    return parseFind(root.path, output, root.source);
}

MediaIndex ArtworkFetcher::index(ADBClientProtocol& client, const std::vector<std::string>& volumePaths, std::stop_token stop) const {
    MediaIndex index;
    for (const auto& volume : volumePaths) {
        for (const auto& root : mediaRoots(volume)) {
            // One shell command per root, eight for each volume, run one after the other.
            for (auto& file : probe(root, client, stop)) index.add(std::move(file));
        }
    }
    return index;
}

std::optional<ArtworkMatch> ArtworkFetcher::match(const Game& game, const MediaIndex& index) {
    auto all = matches(game, index);
    if (all.empty()) return std::nullopt;
    return all.front();
}

// The result is ordered best first, and match relies on that by taking the front. ES-DE comes
// before Daijishō and Daijishō before RetroArch; within a source the kind outranks the folder, so
// a cover in the system's second folder beats a 3D box in its first.
std::vector<ArtworkMatch> ArtworkFetcher::matches(const Game& game, const MediaIndex& index) {
    std::vector<ArtworkMatch> found;
    if (index.size() == 0) return found;  // a handheld without media folders: no names to make
    auto stems = ArtworkNaming::candidateStems(game);
    if (stems.empty()) return found;
    auto add = [&](const std::optional<MediaFile>& hit, ArtworkSource source) {
        if (!hit) return;
        ArtworkMatch match{hit->path, source};
        // Different kinds or folders may lead to the same file; it keeps its earliest, best place.
        if (std::find(found.begin(), found.end(), match) == found.end()) found.push_back(std::move(match));
    };
    for (const char* kind : {"covers", "3dboxes", "titlescreens"}) {
        for (const auto& dir : ArtworkNaming::esdeSystemDirs(game.system))
            add(index.lookup(ArtworkSource::esde, dir, {kind}, stems), ArtworkSource::esde);
    }
    add(index.lookupStem(ArtworkSource::daijishou, stems), ArtworkSource::daijishou);
    // RetroArch thumbnails replace some characters by "_", so "Sonic & Knuckles" is also sought as
    // "Sonic _ Knuckles". The plain spellings stay ahead.
    auto widened = stems;
    for (const auto& stem : stems) ArtworkNaming::appendUnique(widened, ArtworkNaming::libretroSanitized(stem));
    for (const char* kind : {"named_boxarts", "named_titles"}) {
        // The playlist name is lowered to equal the bucket parseFind stored: "Sega - Saturn" is
        // looked up as "sega - saturn".
        for (const auto& playlist : ArtworkNaming::libretroPlaylists(game.system))
            add(index.lookup(ArtworkSource::retroarch, text::lowercased(playlist), {kind}, widened),
                ArtworkSource::retroarch);
    }
    return found;
}

// Decides which paths may enter a root command: one of the fixed roots in front, at most 4096
// bytes, only the characters admitted below, and no "." or ".." piece. Quotes are admitted, so
// callers still have to quote the path.
bool ArtworkFetcher::isSafeHandheldPath(const std::string& path) {
    static const std::array<std::string_view, 5> roots{"/sdcard/", "/storage/", "/data/data/com.magneticchen.daijishou/",
                                                       "/data/user/0/com.magneticchen.daijishou/", "/data/media/0/"};
    bool underRoot = false;
    // Each root ends in a slash, so "/sdcardX/a" does not pass for "/sdcard/".
    for (auto root : roots) underRoot = underRoot || path.compare(0, root.size(), root) == 0;
    if (!underRoot || path.size() > 4096) return false;
    // Read as unsigned, since where char is signed the bytes of UTF-8 letters would be negative
    // and miss the 0x80 test. Control characters, "$", ";" and backticks are refused.
    for (unsigned char c : path) {
        if (c >= 0x80) continue;  // UTF-8 of letters in game names; the quoting keeps them inert
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) continue;
        if (std::string_view(" /._-()[]{},'!&+@#~%=").find(static_cast<char>(c)) != std::string_view::npos) continue;
        return false;
    }
    // Without this "/sdcard/../data/x" would pass the root test and still lead elsewhere. Whole
    // pieces are compared, so "a..b.png" is accepted.
    for (const auto& piece : text::split(path, '/')) {
        if (piece == "." || piece == "..") return false;
    }
    return true;
}

// Turns a document URI into a file path: an ending of "/document/primary%3AROMs%2FA.gba" decodes
// to "primary:ROMs/A.gba" and gives "/sdcard/ROMs/A.gba"; any other volume name goes under
// "/storage/". The marker is sought before decoding, so an encoded slash cannot form one. A broken
// escape, a missing colon or nothing after the colon gives none.
std::optional<std::string> ArtworkFetcher::filePath(const std::string& uri) {
    static const std::string marker = "/document/";
    auto at = uri.rfind(marker);
    if (at == std::string::npos) return std::nullopt;
    auto decoded = percentDecoded(std::string_view(uri).substr(at + marker.size()));
    if (!decoded) return std::nullopt;
    auto colon = decoded->find(':');
    if (colon == std::string::npos || colon + 1 >= decoded->size()) return std::nullopt;
    auto volume = decoded->substr(0, colon);
    auto relative = decoded->substr(colon + 1);
    return (volume == "primary" ? std::string("/sdcard") : "/storage/" + volume) + "/" + relative;
}

// Each row reads id|folder|uri, the column order of the query in daijishouBoxArts; changing one
// means changing the other. The result maps the ROM's path to "box_art.png" in that folder. Rows
// with too few columns, a blank folder or an unusable URI are skipped, and a later row for the
// same ROM replaces the earlier.
std::map<std::string, std::string> ArtworkFetcher::parseDaijishouDump(const std::string& output) {
    std::map<std::string, std::string> table;
    for (auto& line : lines(output)) {
        auto pieces = text::split(line, '|');
        if (pieces.size() < 3) continue;
        const std::string folder = text::trimmedHorizontal(pieces[1]);
        if (folder.empty()) continue;
        auto rom = filePath(pieces[2]);
        if (!rom) continue;
        table[*rom] = folder + (folder.back() == '/' ? "" : "/") + "box_art.png";
    }
    return table;
}

std::map<std::string, std::string> ArtworkFetcher::daijishouBoxArts(ADBClientProtocol& client, std::stop_token stop) const {
    // A fixed statement, opened read-only: nothing the handheld holds can change what runs.
    const std::string command = std::string("sqlite3 -readonly ") + daijishouDatabase +
                                " 'SELECT id, preview_media_path, uri FROM PlayableItemEntity;'";
    std::string output;
    try {
        output = asRoot(client, command, stop);
    } catch (const CancellationError&) {
        throw;
    } catch (const std::exception&) {
        // No root access or no database just means no box art from this route.
        return {};
    }
    std::map<std::string, std::string> table;
    for (auto& [rom, art] : parseDaijishouDump(output)) {
        if (isSafeHandheldPath(art)) {
            table.emplace(rom, art);
        } else {
            logLine("[artwork] ", "skipping a Daijishō box-art path with unsafe characters");
        }
    }
    return table;
}

// The copy is made as root because the source may be unreadable to the adb user; chmod 644 then
// lets the ordinary pull read it. Calls for one handheld must not overlap, since they share the
// staging file.
void ArtworkFetcher::pullViaSu(ADBClientProtocol& client, const std::string& remotePath, const std::string& localPath,
                               std::stop_token stop) const {
    if (!isSafeHandheldPath(remotePath))
        throw ArtworkError(ArtworkError::Case::unsafePath, "Refused an artwork path with unsafe characters");
    const std::string stage = stagingFile;
    // Set up before the copy, so the staging file is also removed when the copy or the pull
    // throws. The removal gets no stop token, so it runs after a cancellation too. It falls back
    // to root because root created the file, and it swallows failures because an exception leaving
    // a destructor would end the process.
    struct RemoveStage {
        ADBClientProtocol& client;
        const std::string& stage;
        ~RemoveStage() {
            try {
                client.shell("rm -f " + stage);
            } catch (const std::exception&) {
                try {
                    asRoot(client, "rm -f " + stage, {});
                } catch (const std::exception&) {
                    logLine("[artwork] ", "could not remove the staging file " + stage);
                }
            }
        }
    } cleanup{client, stage};
    asRoot(client, "cp -- " + shell::quoted(remotePath, "path") + " " + stage + " && chmod 644 " + stage, stop);
    client.pull(stage, localPath, stop);
}

}  // namespace vantle
