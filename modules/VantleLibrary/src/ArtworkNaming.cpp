/*
 * Produces the names under which a game's art may be stored and the reduced form in which names
 * are compared. candidateStems gathers spellings from the ROM path, the archive member and the
 * display name; networkTitles adds regions to them, and libretroSanitized adapts a name to
 * thumbnail files. foldedStem removes differences of case, punctuation and numerals, and
 * pickBestStem leaves the choice to a StemCatalog. The tables are built on first use and never
 * change, so references to them stay valid.
 */
#include "VantleLibrary/ArtworkNaming.hpp"

#include <array>
#include <map>

#include "AsciiLower.hpp"
#include "VantleLibrary/LibraryScanner.hpp"
#include "VantleLibrary/StemCatalog.hpp"
#include "VantleLibrary/TitleCleaner.hpp"
#include "VantleSupport/Regex.hpp"
#include "VantleSupport/Text.hpp"

namespace vantle::ArtworkNaming {

namespace {

// The order within both lists counts: ArtworkFetcher::matches tries the names from first to last.
struct SystemNames {
    GameSystem system;
    std::vector<std::string> esde;
    std::vector<std::string> libretro;
};

const std::map<GameSystem, SystemNames>& systemNames() {
    static const std::map<GameSystem, SystemNames> table = [] {
        const std::vector<SystemNames> rows{
            {GameSystem::gb, {"gb"}, {"Nintendo - Game Boy"}},
            {GameSystem::gbc, {"gbc"}, {"Nintendo - Game Boy Color"}},
            {GameSystem::gba, {"gba"}, {"Nintendo - Game Boy Advance"}},
            {GameSystem::nes, {"nes", "famicom", "fds"}, {"Nintendo - Nintendo Entertainment System", "Nintendo - Famicom Disk System"}},
            {GameSystem::snes, {"snes", "sfc"}, {"Nintendo - Super Nintendo Entertainment System", "Nintendo - Sufami Turbo"}},
            {GameSystem::genesis, {"megadrive", "genesis", "md"}, {"Sega - Mega Drive - Genesis", "Sega - Genesis"}},
            {GameSystem::mastersystem, {"mastersystem", "ms", "sms"}, {"Sega - Master System - Mark III"}},
            {GameSystem::gamegear, {"gamegear", "gg"}, {"Sega - Game Gear"}},
            {GameSystem::segacd, {"segacd", "megacd"}, {"Sega - Mega-CD - Sega CD"}},
            {GameSystem::saturn, {"saturn"}, {"Sega - Saturn"}},
            {GameSystem::dreamcast, {"dreamcast", "dc"}, {"Sega - Dreamcast"}},
            {GameSystem::n64, {"n64"}, {"Nintendo - Nintendo 64"}},
            {GameSystem::gamecube, {"gc", "gamecube", "ngc"}, {"Nintendo - GameCube"}},
            {GameSystem::wii, {"wii"}, {"Nintendo - Wii"}},
            {GameSystem::nds, {"nds", "ds"}, {"Nintendo - Nintendo DS"}},
            {GameSystem::threeds, {"3ds", "n3ds"}, {"Nintendo - Nintendo 3DS"}},
            {GameSystem::nintendoSwitch, {"switch", "ns"}, {"Nintendo - Nintendo Switch"}},
            {GameSystem::ps1, {"psx", "ps1", "playstation"}, {"Sony - PlayStation"}},
            {GameSystem::ps2, {"ps2"}, {"Sony - PlayStation 2"}},
            {GameSystem::psp, {"psp"}, {"Sony - PlayStation Portable"}},
            {GameSystem::tg16, {"tg16", "pcengine", "pce"}, {"NEC - PC Engine - TurboGrafx 16"}},
            {GameSystem::vb, {"vb", "virtualboy"}, {"Nintendo - Virtual Boy"}},
            {GameSystem::wonderswan, {"wonderswan", "wsc", "ws"}, {"Bandai - WonderSwan Color", "Bandai - WonderSwan"}},
            {GameSystem::ngp, {"ngp", "ngpc"}, {"SNK - Neo Geo Pocket Color"}},
            {GameSystem::atari2600, {"atari2600", "2600"}, {"Atari - 2600"}},
            {GameSystem::msx, {"msx"}, {"Microsoft - MSX"}},
            {GameSystem::dos, {"dos", "pc"}, {"DOS"}},
            {GameSystem::neogeo, {"neogeo"}, {"SNK - Neo Geo"}},
            {GameSystem::arcade, {"fbneo", "arcade", "mame", "cps1", "cps2", "cps3", "naomi", "atomiswave"}, {"FBNeo - Arcade Games", "MAME"}},
            {GameSystem::unknown, {}, {}},
        };
        std::map<GameSystem, SystemNames> out;
        // emplace keeps the first row of a system, so a second row for it would have no effect;
        // further names belong in the existing row.
        for (const auto& row : rows) out.emplace(row.system, row);
        return out;
    }();
    return table;
}

// Falls back to the row for unknown, whose lists are empty, so callers simply find nothing to try.
// That row has to stay in the table, or at would throw here.
const SystemNames& namesOf(GameSystem system) {
    const auto& table = systemNames();
    auto it = table.find(system);
    return it != table.end() ? it->second : table.at(GameSystem::unknown);
}

std::string lastPathComponent(std::string_view path) {
    auto slash = path.rfind('/');
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// Repeats until the last ending is no ROM extension: "Game.gba.zip" loses "zip", then "gba". In
// "Dr. Mario" the text after the dot is " Mario", so the name stays whole. A dot in first place
// ends the loop, so ".zip" is not reduced to nothing.
std::string withoutRomExtensions(std::string name) {
    const auto& extensions = romExtensionSet();
    for (;;) {
        auto dot = name.rfind('.');
        if (dot == std::string::npos || dot == 0) return name;
        if (!extensions.count(asciiLower(std::string_view(name).substr(dot + 1)))) return name;
        name.erase(dot);
    }
}

// Compares bytes, which lets it remove a multi-byte character whole. The text to erase must not be
// empty: an empty one would match everywhere without advancing, and the loop would not end.
std::string erasedAll(std::string_view s, std::string_view what) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size();) {
        if (s.substr(i, what.size()) == what) {
            i += what.size();
        } else {
            out.push_back(s[i]);
            ++i;
        }
    }
    return out;
}

}  // namespace

const std::set<std::string>& romExtensionSet() {
    static const std::set<std::string> set = [] {
        // The extensions of all systems are merged, so a name is stripped the same way whichever
        // system the game belongs to. "zip" is added by hand to be there whatever the systems
        // list.
        std::set<std::string> out{"zip"};
        for (GameSystem system : allGameSystems) {
            for (auto& extension : romExtensions(system)) out.insert(asciiLower(extension));
        }
        return out;
    }();
    return set;
}

const std::set<std::string>& imageExtensions() {
    static const std::set<std::string> set{"png", "jpg", "jpeg", "webp"};
    return set;
}

// All in lower case, as are the words of a folded stem, so the two can be compared directly.
const std::set<std::string>& stopTokens() {
    static const std::set<std::string> set{
        "the",   "and",     "for",      "of",        "to",      "in",      "on",      "a",
        "an",    "world",   "story",    "super",     "dragon",  "final",   "legend",  "quest",
        "saga",  "wars",    "force",    "star",      "fantasy", "magic",   "adventure", "special",
        "version", "edition", "complete", "english", "japan",   "usa",     "europe"};
    return set;
}

std::string_view libretroForbiddenCharacters() { return "&*/:\"<>?\\|`"; }

std::string romStem(std::string_view romPath) {
    return withoutRomExtensions(lastPathComponent(LibraryScanner::statPath(romPath)));
}

// Takes what follows the first "#", then its last path component: "pack.zip#roms/Game.nes" gives
// "Game". Without a "#", or when nothing but white space is left, there is no member name.
std::optional<std::string> archiveMemberStem(std::string_view romPath) {
    auto hash = romPath.find('#');
    if (hash == std::string_view::npos) return std::nullopt;
    auto stem = text::trimmed(withoutRomExtensions(lastPathComponent(romPath.substr(hash + 1))));
    if (stem.empty()) return std::nullopt;
    return stem;
}

// The list is in order of preference, so a repeated name keeps its first place and first spelling:
// after "Tetris", " tetris " adds nothing. Blank names are ignored.
void appendUnique(std::vector<std::string>& list, std::string_view name) {
    auto trimmed = text::trimmed(name);
    if (trimmed.empty()) return;
    for (const auto& existing : list) {
        if (text::equalsIgnoringCase(existing, trimmed)) return;
    }
    list.push_back(std::move(trimmed));
}

// Builds the list in three rounds, from the most literal to the loosest: names as given, cleaned
// titles, then variants without apostrophes, with the other numeral style or without a leading
// "The". Callers try them in this order, so an exact file name wins over a guess.
std::vector<std::string> candidateStems(const Game& game) {
    // The word boundaries keep "II" from matching inside "III" and "2" inside "2000".
    static const Regex two(R"(\bII\b)", {.caseInsensitive = true});
    static const Regex twoDigit(R"(\b2\b)", {.caseInsensitive = true});
    static const Regex three(R"(\bIII\b)", {.caseInsensitive = true});
    static const Regex threeDigit(R"(\b3\b)", {.caseInsensitive = true});

    std::vector<std::string> list;
    appendUnique(list, romStem(game.romPathOrURI));
    if (auto member = archiveMemberStem(game.romPathOrURI)) appendUnique(list, *member);
    appendUnique(list, game.displayName);
    // A copy, because appending to the list while walking it could invalidate the iterators.
    const auto named = list;
    for (const auto& name : named) {
        const auto title = TitleCleaner::clean(name);
        appendUnique(list, title);
        // The discs of a game share its art.
        appendUnique(list, TitleCleaner::withoutDiscTag(title));
    }
    // Copied again, which also limits the variants to one change per rule and name: "The Foo II"
    // adds "The Foo 2" and "Foo II", but not "Foo 2".
    const auto cleaned = list;
    for (const auto& name : cleaned) {
        appendUnique(list, erasedAll(name, "'"));
        appendUnique(list, erasedAll(name, "\xE2\x80\x99"));
        appendUnique(list, two.replaceAll(name, "2"));
        appendUnique(list, twoDigit.replaceAll(name, "II"));
        appendUnique(list, three.replaceAll(name, "3"));
        appendUnique(list, threeDigit.replaceAll(name, "III"));
        auto trimmed = text::trimmed(name);
        if (trimmed.size() >= 4 && asciiLower(std::string_view(trimmed).substr(0, 4)) == "the ")
            appendUnique(list, std::string_view(trimmed).substr(4));
    }
    return list;
}

// A stem without groups is followed by its four regional forms: "Tetris", "Tetris (USA)", "Tetris
// (Japan)" and so on.
std::vector<std::string> networkTitles(const Game& game) {
    static const std::array<std::string_view, 4> regions{"(USA)", "(Japan)", "(Europe)", "(World)"};
    std::vector<std::string> out;
    for (const auto& stem : candidateStems(game)) {
        appendUnique(out, stem);
        // A name that already has a bracketed group is used only as it stands, since it may name
        // its region: "Tetris (Japan)" must not become "Tetris (Japan) (USA)".
        if (stem.find_first_of("([{") != std::string::npos) continue;
        for (auto region : regions) appendUnique(out, stem + " " + std::string(region));
    }
    return out;
}

// Replaces one character by one "_", so "A/B: C?" becomes "A_B_ C_". The forbidden characters are
// all ASCII, so working on bytes leaves UTF-8 letters intact.
std::string libretroSanitized(std::string_view title) {
    std::string out(title);
    for (char& c : out) {
        if (libretroForbiddenCharacters().find(c) != std::string_view::npos) c = '_';
    }
    return out;
}

const std::vector<std::string>& esdeSystemDirs(GameSystem system) { return namesOf(system).esde; }
const std::vector<std::string>& libretroPlaylists(GameSystem system) { return namesOf(system).libretro; }

// Splits at the space character only, and runs of spaces give no empty words; other white space
// has to be turned into spaces first, as foldedStem does.
std::vector<std::string> tokens(std::string_view s) {
    std::vector<std::string> out;
    std::size_t i = 0;
    while (i < s.size()) {
        auto space = s.find(' ', i);
        if (space == std::string_view::npos) space = s.size();
        if (space > i) out.emplace_back(s.substr(i, space - i));
        i = space + 1;
    }
    return out;
}

// Two names are taken as the same title when their folded forms are equal: "The Foo-Bar II (USA)"
// is cleaned to "The Foo-Bar II", lowered and split to "the foo bar ii", and ends as "foo bar 2".
// A name without letters or digits folds to an empty string.
std::string foldedStem(std::string_view name) {
    static const Regex nonWord(R"([^\p{L}\p{N}])");
    static const Regex whiteRun(R"(\s+)");
    // The title keeps its disc number; its art is the game's, whichever disc.
    auto s = TitleCleaner::withoutDiscTag(TitleCleaner::clean(name));
    // Apostrophes go before the other punctuation becomes spaces, so "Link's" folds to "links" and
    // not to the two words "link s".
    s = erasedAll(erasedAll(s, "'"), "\xE2\x80\x99");
    s = text::lowercased(nonWord.replaceAll(s, " "));
    s = whiteRun.replaceAll(s, " ");
    auto first = s.find_first_not_of(' ');
    if (first == std::string::npos) return {};
    s = s.substr(first, s.find_last_not_of(' ') - first + 1);
    // The space is part of the test, so a title that is only "the", or begins with "Theme", is
    // left alone.
    if (s.rfind("the ", 0) == 0) s.erase(0, 4);
    std::string out;
    for (auto& word : tokens(s)) {
        if (!out.empty()) out.push_back(' ');
        // Only the whole words "ii" and "iii" are turned into digits; "iv" and higher numerals
        // stay, so "IV" and "4" fold differently.
        out += word == "ii" ? "2" : word == "iii" ? "3" : word;
    }
    return out;
}

// Needs the raw name, because folding removes the groups it looks for. The markers are left open
// at the end to cover "(Demo 1)" and "(Prototype)", while the bracket keeps a title such as
// "Demon" from counting.
bool isMarkedVariant(std::string_view name) {
    auto lower = text::lowercased(name);
    for (std::string_view marker : {"(demo", "(beta", "(proto", "(sample"}) {
        if (lower.find(marker) != std::string::npos) return true;
    }
    return false;
}

// Counts equal words from the end: "x b c" and "y b c" share 2. It stops at the first difference,
// and an empty list gives 0.
int commonSuffixCount(const std::vector<std::string>& a, const std::vector<std::string>& b) {
    int n = 0;
    auto i = a.rbegin();
    auto j = b.rbegin();
    while (i != a.rend() && j != b.rend() && *i == *j) {
        ++n;
        ++i;
        ++j;
    }
    return n;
}

// Builds a whole catalogue for a single call. To match many games against one list, build a
// StemCatalog once and call its pickBest instead.
std::optional<std::string> pickBestStem(const std::vector<std::string>& queries,
                                        const std::vector<std::string>& fileStems, bool againstCompleteCatalog) {
    if (queries.empty() || fileStems.empty()) return std::nullopt;
    return StemCatalog(fileStems).pickBest(queries, againstCompleteCatalog);
}

}  // namespace vantle::ArtworkNaming
