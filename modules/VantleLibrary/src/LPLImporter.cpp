/*
 * Turns the text of a RetroArch playlist into ScannedROM entries. parsePlaylist picks the JSON or
 * the six-line reader from the first character that is not white space, and both fill the same
 * LPLPlaylist. roms then drops the entries it does not want as games and works out title, system,
 * checksum and core for the rest. A playlist of neither form ends in a LibraryError, so a caller
 * gets either a full parse or an exception.
 */
#include "VantleLibrary/LPLImporter.hpp"

#include <array>
#include <utility>

#include <nlohmann/json.hpp>

#include "VantleLibrary/LibraryError.hpp"
#include "VantleLibrary/LibraryScanner.hpp"
#include "VantleLibrary/TitleCleaner.hpp"
#include "VantleSupport/Text.hpp"

namespace vantle::LPLImporter {

namespace {

using nlohmann::json;

const std::string notAPlaylist = R"(not a RetroArch playlist (expected an items array or an object with "items"))";

// The first keyword found in the name wins, so a longer name must stand before one it contains:
// "game boy advance" before "game boy", "playstation 2" before "playstation", "neo geo pocket"
// before "neo geo". Keywords are in lower case because system lowercases the name it searches.
constexpr std::array<std::pair<std::string_view, GameSystem>, 41> playlistKeywords{{
    {"game boy advance", GameSystem::gba},
    {"gameboy advance", GameSystem::gba},
    {"game boy color", GameSystem::gbc},
    {"gameboy color", GameSystem::gbc},
    {"super nintendo", GameSystem::snes},
    {"super famicom", GameSystem::snes},
    {"nintendo entertainment system", GameSystem::nes},
    {"mega drive", GameSystem::genesis},
    {"megadrive", GameSystem::genesis},
    {"genesis", GameSystem::genesis},
    {"playstation 2", GameSystem::ps2},
    {"playstation portable", GameSystem::psp},
    {"gamecube", GameSystem::gamecube},
    {"nintendo 64", GameSystem::n64},
    {"nintendo ds", GameSystem::nds},
    {"nintendo 3ds", GameSystem::threeds},
    {"nintendo switch", GameSystem::nintendoSwitch},
    {"nintendo wii", GameSystem::wii},
    {"master system", GameSystem::mastersystem},
    {"game gear", GameSystem::gamegear},
    {"mega-cd", GameSystem::segacd},
    {"sega cd", GameSystem::segacd},
    {"dreamcast", GameSystem::dreamcast},
    {"saturn", GameSystem::saturn},
    {"virtual boy", GameSystem::vb},
    {"wonderswan", GameSystem::wonderswan},
    {"neo geo pocket", GameSystem::ngp},
    {"atari - 2600", GameSystem::atari2600},
    {"atari 2600", GameSystem::atari2600},
    {"turbografx", GameSystem::tg16},
    {"pc engine", GameSystem::tg16},
    {"pc-engine", GameSystem::tg16},
    {"playstation", GameSystem::ps1},
    {"game boy", GameSystem::gb},
    {"gameboy", GameSystem::gb},
    {"wii", GameSystem::wii},
    {"psp", GameSystem::psp},
    {"msx", GameSystem::msx},
    {"neo geo", GameSystem::neogeo},
    {"fbneo", GameSystem::arcade},
    {"mame", GameSystem::arcade},
}};

// A text value, absent for a missing key or null; any other type fails the form.
std::optional<std::string> optionalText(const json& object, const char* key) {
    const auto it = object.find(key);
    if (it == object.end() || it->is_null()) return std::nullopt;
    // jsonForms catches this, so one field of the wrong type refuses the whole playlist rather
    // than one entry.
    if (!it->is_string()) throw std::invalid_argument(key);
    return it->get<std::string>();
}

LPLItem item(const json& entry) {
    if (!entry.is_object()) throw std::invalid_argument("entry");
    return LPLItem{optionalText(entry, "path").value_or(""), optionalText(entry, "label").value_or(""),
                   optionalText(entry, "core_path"), optionalText(entry, "core_name"),
                   optionalText(entry, "crc32"), optionalText(entry, "db_name")};
}

std::vector<LPLItem> items(const json& array) {
    if (!array.is_array()) throw std::invalid_argument("items");
    std::vector<LPLItem> out;
    out.reserve(array.size());
    for (const auto& entry : array) out.push_back(item(entry));
    return out;
}

std::optional<LPLPlaylist> jsonForms(std::string_view data) {
    // The last argument turns exceptions off, so broken JSON gives a discarded value;
    // parsePlaylist turns the resulting nullopt into its own error.
    const json document = json::parse(data.begin(), data.end(), nullptr, false);
    if (document.is_discarded()) return std::nullopt;
    try {
        if (document.is_object() && document.contains("items"))
            return LPLPlaylist{items(document.at("items")), optionalText(document, "default_core_path")};
    } catch (const std::exception&) {
        // Not this form of playlist: the next form is tried, and a file of neither form is refused below.
    }
    try {
        if (document.is_array()) return LPLPlaylist{items(document), std::nullopt};
    } catch (const std::exception&) {
        // Not this form either: the file is refused below as not a playlist.
    }
    throw LibraryError::playlistParseFailed(notAPlaylist);
}

// RetroArch's text playlists before JSON: six lines per entry. Empty lines are empty fields.
std::optional<LPLPlaylist> sixLineForm(std::string_view data) {
    if (data.empty() || data.find('\0') != std::string_view::npos) return std::nullopt;
    std::vector<std::string> lines;
    std::size_t start = 0;
    // A final newline ends the last line and adds no empty one, so a file counts the same with or
    // without it as long as its last field has text. An empty last field needs its own newline:
    // without it a twelve-line file counts as eleven and is refused.
    while (start < data.size()) {
        auto end = data.find('\n', start);
        if (end == std::string_view::npos) end = data.size();
        std::string line(data.substr(start, end - start));
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(std::move(line));
        start = end + 1;
    }
    if (lines.empty() || lines.size() % 6 != 0) return std::nullopt;
    auto optional = [](const std::string& s) { return s.empty() ? std::nullopt : std::optional<std::string>(s); };
    LPLPlaylist playlist;
    for (std::size_t i = 0; i < lines.size(); i += 6) {
        // A blank path here refuses the whole file, while the JSON form lets it through for roms
        // to skip.
        if (text::isBlank(lines[i])) return std::nullopt;
        playlist.items.push_back(LPLItem{lines[i], lines[i + 1], optional(lines[i + 2]), optional(lines[i + 3]),
                                         optional(lines[i + 4]), optional(lines[i + 5])});
    }
    return playlist;
}

bool isPlaceholderCore(const std::optional<std::string>& core) {
    return !core || text::isBlank(*core) || *core == "DETECT";
}

// Gives nullopt for a checksum that identifies nothing: absent, blank, "DETECT" or all zeros. Only
// the part before '|' is tested for zeros, so "00000000|crc" is dropped, while a usable value is
// returned whole, suffix included.
std::optional<std::string> usableChecksum(const std::optional<std::string>& crc) {
    if (!crc || text::isBlank(*crc) || *crc == "DETECT") return std::nullopt;
    const std::string digits = crc->substr(0, crc->find('|'));
    // An empty string also has no character other than '0', so the emptiness test keeps it from
    // counting as all zeros.
    if (!digits.empty() && digits.find_first_not_of('0') == std::string::npos) return std::nullopt;
    return crc;
}

std::string componentOf(std::string_view path) {
    const auto slash = path.find_last_of("/\\");
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// The title of an entry without a label: every entry of a playlist is content, so its file's last
// extension goes even when it is none of the ROM extensions ("Chuckie Egg (Europe).tzx").
std::string fallbackTitle(const std::string& path) {
    std::string name = TitleCleaner::lastComponent(path);
    const auto dot = name.rfind('.');
    // A dot in first place is not an extension, and cutting there would leave an empty name.
    // Extensions in strippedExtensions stay on for clean to deal with.
    if (dot != std::string::npos && dot > 0 && !TitleCleaner::strippedExtensions().contains(LibraryScanner::extensionOf(name)))
        name.erase(dot);
    return TitleCleaner::clean(name);
}

}  // namespace

LPLPlaylist parsePlaylist(std::string_view data) {
    std::size_t first = 0;
    while (first < data.size() && (data[first] == ' ' || data[first] == '\t' || data[first] == '\r' || data[first] == '\n'))
        ++first;
    // A file starting like JSON is read as JSON only: a broken JSON playlist is not six-line text.
    if (first < data.size() && (data[first] == '{' || data[first] == '[')) {
        // Only a syntax error comes back as nullopt; JSON of another shape has already thrown
        // inside jsonForms.
        if (auto playlist = jsonForms(data)) return *playlist;
        throw LibraryError::playlistParseFailed(notAPlaylist);
    }
    if (auto playlist = sixLineForm(data)) return *playlist;
    throw LibraryError::playlistParseFailed(notAPlaylist);
}

std::vector<LPLItem> parse(std::string_view data) { return parsePlaylist(data).items; }

std::optional<GameSystem> system(std::string_view filename) {
    const std::string name = text::lowercased(filename);
    for (const auto& [keyword, system] : playlistKeywords) {
        if (name.find(keyword) != std::string::npos) return system;
    }
    return std::nullopt;
}

// The entry's own core comes first, then the playlist's default; a placeholder counts as absent at
// both levels.
std::optional<std::string> effectiveCorePath(const LPLItem& item, const LPLPlaylist& playlist) {
    if (!isPlaceholderCore(item.corePath)) return item.corePath;
    if (!isPlaceholderCore(playlist.defaultCorePath)) return playlist.defaultCorePath;
    return std::nullopt;
}

std::vector<ScannedROM> roms(std::string_view data, std::string_view filename) {
    const auto playlistSystem = system(filename);
    const LPLPlaylist playlist = parsePlaylist(data);
    std::vector<ScannedROM> out;
    out.reserve(playlist.items.size());
    for (const auto& entry : playlist.items) {
        if (text::isBlank(entry.path)) continue;
        const std::string component = componentOf(entry.path);
        std::string ext = LibraryScanner::extensionOf(component);
        // An entry inside an archive has the form "pack.zip#game". After the last dot that leaves
        // "zip#game", which is cut to "zip"; "pack.zip#game.gba" already gives "gba".
        ext = ext.substr(0, ext.find('#'));
        const auto dot = component.rfind('.');
        const std::string stem = text::lowercased(dot == std::string::npos ? component : component.substr(0, dot));
        if (stem == "readme" || stem == "license" || stem == "changelog") continue;
        // An extension in this set is kept only if the playlist's name gives a system that accepts
        // disc images; the db_name plays no part in this test.
        if (LibraryScanner::excludedPlaylistExtensions().contains(ext) &&
            (!playlistSystem || !acceptsDiscImages(*playlistSystem)))
            continue;
        const std::string title = text::isBlank(entry.label) ? fallbackTitle(entry.path) : entry.label;
        // A history or favourites list names each entry's database instead.
        const auto entrySystem = playlistSystem ? playlistSystem : system(entry.dbName.value_or(""));
        // The last resort is the file itself, without folder names as hints. statPath removes the
        // member after '#', so "pack.zip#game.gba" is judged by the name "pack.zip" with extension
        // "gba".
        const GameSystem system =
            entrySystem ? *entrySystem
                        : LibraryScanner::inferSystem(componentOf(LibraryScanner::statPath(entry.path)), ext, {});
        out.push_back(ScannedROM{title, system, entry.path, std::nullopt, std::nullopt, Provenance::userProvided,
                                 usableChecksum(entry.crc32), effectiveCorePath(entry, playlist)});
    }
    return out;
}

}  // namespace vantle::LPLImporter
