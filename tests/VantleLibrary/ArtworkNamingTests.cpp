/*
 * Checks how a game becomes file names to look for, and how one name is picked from a list of
 * pictures. The ROM path and the shown title give candidate stems, or wider titles with region
 * tags for the network, which are then sanitized the way the thumbnail repository names its files.
 * Names are compared in a folded form, and the matcher moves from exact matches to looser ones. It
 * is reached through pickBestStem and through StemCatalog, which must agree. Two tests read files
 * under VANTLE_FIXTURES_DIR; none shares state with another or needs a particular order.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "VantleLibrary/ArtworkNaming.hpp"
#include "VantleLibrary/ArtworkSource.hpp"
#include "VantleLibrary/StemCatalog.hpp"

// Its own namespace: in a unity build this file shares a compilation with the suite's others.
namespace artwork_naming_tests {

using namespace vantle;
namespace AN = vantle::ArtworkNaming;

namespace {

// The system defaults to gba for cases in which it does not affect the names.
Game game(std::string display, std::string rom, GameSystem system = GameSystem::gba) {
    Game g;
    g.displayName = std::move(display);
    g.romPathOrURI = std::move(rom);
    g.system = system;
    return g;
}

using Strings = std::vector<std::string>;

}  // namespace

TEST(ArtworkNaming, SourcesKeepTheirStoredTexts) {
    EXPECT_EQ(toStoredText(ArtworkSource::daijishou), "Daijish\xC5\x8D");
    // The library stores these texts with a game's artwork, so one that no longer converts back
    // would leave existing rows without a known source. The lookup is case-sensitive, as "es-de"
    // shows.
    for (auto source : allArtworkSources) EXPECT_EQ(artworkSourceFromStoredText(toStoredText(source)), source);
    EXPECT_FALSE(artworkSourceFromStoredText("es-de"));
    EXPECT_FALSE(artworkSourceFromStoredText(""));
}

TEST(ArtworkNaming, RomAndArchiveStems) {
    EXPECT_EQ(AN::romStem("/sdcard/roms/gba/Metroid (USA).gba"), "Metroid (USA)");
    // Two extensions go here, the archive's and then the ROM's. In "Game.v1.2" the ".2" is no
    // known extension and stays, since cutting at any last dot would damage the title.
    EXPECT_EQ(AN::romStem("/sdcard/roms/gba/Game (USA).gba.zip"), "Game (USA)");
    EXPECT_EQ(AN::romStem("/sdcard/roms/Game.v1.2"), "Game.v1.2");
    // Before the "#" stands the archive and after it the member; romStem uses the first and
    // archiveMemberStem the second. An empty member gives nullopt, not an empty stem.
    EXPECT_EQ(AN::romStem("pack.zip#Game.nes"), "pack");
    EXPECT_EQ(AN::archiveMemberStem("pack.zip#Game.nes"), "Game");
    EXPECT_EQ(AN::archiveMemberStem("pack.zip#"), std::nullopt);
    EXPECT_EQ(AN::archiveMemberStem("/x/Game.nes"), std::nullopt);
    // The URI is not decoded: "%2F" is not a slash, so the whole document id up to the extension
    // remains. Decoding is left to ArtworkFetcher::filePath.
    EXPECT_EQ(AN::romStem("content://com.android.externalstorage.documents/document/primary%3ARoms%2FTetris.gb"),
              "primary%3ARoms%2FTetris");
}

TEST(ArtworkNaming, CandidateStemsInOrderWithoutCaseDuplicates) {
    // The ROM stem comes first and the shown title second. Then both follow with "II" written as
    // 2, and last the title without its leading "The". The order matters, as earlier stems are
    // preferred.
    EXPECT_EQ(AN::candidateStems(game("The Legend of Zelda II", "/sdcard/roms/nes/Zelda II.nes", GameSystem::nes)),
              (Strings{"Zelda II", "The Legend of Zelda II", "Zelda 2", "The Legend of Zelda 2", "Legend of Zelda II"}));
    auto stems = AN::candidateStems(game("Link's Awakening", "/r/links awakening.gb"));
    // "Links Awakening" (the apostrophe dropped) equals the ROM stem ignoring case and is left out.
    EXPECT_EQ(stems, (Strings{"links awakening", "Link's Awakening"}));
}

TEST(ArtworkNaming, NetworkTitlesWidenOnlyPlainNames) {
    // ROM stem and title are equal here and give one entry, followed by the four region forms. A
    // name that already has a tag gets no second one.
    EXPECT_EQ(AN::networkTitles(game("Tetris", "/r/Tetris.gb")),
              (Strings{"Tetris", "Tetris (USA)", "Tetris (Japan)", "Tetris (Europe)", "Tetris (World)"}));
    auto titles = AN::networkTitles(game("Tetris (USA)", "/r/Tetris (USA).gb"));
    EXPECT_EQ(titles.front(), "Tetris (USA)");
    EXPECT_EQ(std::count(titles.begin(), titles.end(), "Tetris (USA) (USA)"), 0);
}

// The thumbnail repository's rule: &*/:"<>?\| become "_", and the backtick its older README named.
TEST(ArtworkNaming, LibretroSanitizedFollowsTheThumbnailReadme) {
    std::ifstream readme(std::string(VANTLE_FIXTURES_DIR) + "/real/github-tree/libretro-thumbnails-README.md");
    std::string all((std::istreambuf_iterator<char>(readme)), {});
    auto at = all.find("replaced with _");
    ASSERT_NE(at, std::string::npos);
    // Finds the code block after the sentence, skips the rest of the line that opens it, and takes
    // the next line without its indentation.
    auto fence = all.find("```", at);
    auto line = all.substr(all.find('\n', fence) + 1);
    line = line.substr(0, line.find('\n'));
    line.erase(0, line.find_first_not_of(' '));
    // Without this check a changed README could hand the loop an empty line, and it would pass
    // having tested nothing.
    ASSERT_EQ(line, "&*/:\"<>?\\|");
    for (char c : line) EXPECT_EQ(AN::libretroSanitized(std::string("a") + c + "b"), "a_b") << c;
    EXPECT_EQ(AN::libretroSanitized("Tom`s"), "Tom_s");
    EXPECT_EQ(AN::libretroSanitized("Sonic & Knuckles (World)"), "Sonic _ Knuckles (World)");
    EXPECT_EQ(AN::libretroSanitized("Net@Select: Horse Racing"), "Net@Select_ Horse Racing");
    // Other punctuation has to stay as it is, because the result must equal a file name on the
    // server exactly.
    EXPECT_EQ(AN::libretroSanitized("A-b.c_d~(e)[f]'g!h, #%"), "A-b.c_d~(e)[f]'g!h, #%");
}

TEST(ArtworkNaming, SystemTables) {
    // The lists are in order of preference, so moving an entry changes which folder's picture wins
    // when several have one.
    EXPECT_EQ(AN::esdeSystemDirs(GameSystem::genesis), (Strings{"megadrive", "genesis", "md"}));
    EXPECT_EQ(AN::libretroPlaylists(GameSystem::genesis), (Strings{"Sega - Mega Drive - Genesis", "Sega - Genesis"}));
    EXPECT_TRUE(AN::esdeSystemDirs(GameSystem::unknown).empty());
    EXPECT_TRUE(AN::libretroPlaylists(GameSystem::unknown).empty());
    // Adding a system to allGameSystems without giving it folders and playlists fails here.
    for (auto system : allGameSystems) {
        if (system == GameSystem::unknown) continue;
        EXPECT_FALSE(AN::esdeSystemDirs(system).empty()) << displayName(system);
        EXPECT_FALSE(AN::libretroPlaylists(system).empty()) << displayName(system);
    }
    EXPECT_TRUE(AN::romExtensionSet().count("zip"));
    EXPECT_TRUE(AN::romExtensionSet().count("gba"));
}

TEST(ArtworkNaming, FoldedForms) {
    // The leading "The" goes but the inner "A" stays, the colon disappears, and the apostrophe is
    // removed without leaving a space. Roman numerals become digits and region tags are dropped.
    EXPECT_EQ(AN::foldedStem("The Legend of Zelda: A Link's Awakening"), "legend of zelda a links awakening");
    EXPECT_EQ(AN::foldedStem("Final Fantasy III"), "final fantasy 3");
    EXPECT_EQ(AN::foldedStem("Street Fighter II Turbo (USA)"), "street fighter 2 turbo");
    EXPECT_EQ(AN::foldedStem("Pok\xC3\xA9mon \xE2\x80\x93 Emerald"), "pok\xC3\xA9mon emerald");
    // A name made of punctuation folds to nothing. The matcher must treat that as no query, or it
    // would equal any other empty form.
    EXPECT_EQ(AN::foldedStem("!!!"), "");
}

struct PickCase {
    const char* name;
    Strings queries;
    Strings stems;
    // True when the stems are the whole catalogue. Only then does being the single stem with a
    // given prefix or word mean anything; in a partial list the rival may simply be absent.
    bool complete;
    std::optional<std::string> expected;
};

TEST(ArtworkNaming, MatcherTiers) {
    // For "Zelda Ocarina of Time" three stems share the ending "Ocarina of Time". One adds "Legend
    // of" and "Big", one lacks "Zelda", and "Zelda - The Ocarina of Time" adds just an article, so
    // it wins. A shared ending is not enough by itself: "Warriors of Might and Magic" finds
    // neither of the other two games.
    const std::vector<PickCase> cases{
        {"exact wins over everything", {"Tetris"}, {"Tetris (USA)", "tetris"}, false, "tetris"},
        {"regular before beta", {"Sonic"}, {"Sonic (USA) (Beta)", "Sonic (USA)"}, false, "Sonic (USA)"},
        {"trailing words", {"Zelda - A Link to the Past"}, {"Zelda", "The Legend of Zelda - A Link to the Past (USA)"}, false,
         "The Legend of Zelda - A Link to the Past (USA)"},
        {"shared ending", {"Zelda Ocarina of Time"}, {"The Legend of Zelda - The Ocarina of Time"}, false,
         "The Legend of Zelda - The Ocarina of Time"},
        {"last word differs", {"Street Fighter II Turbo"}, {"Street Fighter II"}, false, std::nullopt},
        {"fewer other words win", {"Zelda Ocarina of Time"}, {"Legend of Zelda Big - The Ocarina of Time", "Zelda - The Ocarina of Time", "A Ocarina of Time"}, false,
         "Zelda - The Ocarina of Time"},
        {"prefix needs complete catalogue", {"Castlevania Aria"}, {"Castlevania - Aria of Sorrow (USA)"}, false, std::nullopt},
        {"unique prefix", {"Castlevania Aria"}, {"Castlevania - Aria of Sorrow (USA)", "Castlevania - Harmony of Dissonance (USA)"}, true,
         "Castlevania - Aria of Sorrow (USA)"},
        {"prefix drops demos", {"Castlevania Aria"}, {"Castlevania - Aria of Sorrow (USA) (Demo)", "Castlevania - Aria of Sorrow (USA)"}, true,
         "Castlevania - Aria of Sorrow (USA)"},
        {"distinctive word", {"nightmare"}, {"A Nightmare on Elm Street (USA)", "Tetris"}, true, "A Nightmare on Elm Street (USA)"},
        {"stop word picks nothing", {"fantasy"}, {"Fantasy Zone (USA)", "Tetris"}, true, std::nullopt},
        {"short word picks nothing", {"star"}, {"Star Fox (USA)", "Tetris"}, true, std::nullopt},
        {"shared word picks nothing", {"nightmare"}, {"Nightmare Creatures", "Nightmare Busters"}, true, std::nullopt},
        // Two games sharing "... of Might and Magic": the right one or none, never the other.
        {"might and magic right one", {"Crusaders of Might and Magic"},
         {"Heroes of Might and Magic (USA)", "Crusaders of Might and Magic (USA)"}, true, "Crusaders of Might and Magic (USA)"},
        {"might and magic ambiguous", {"Warriors of Might and Magic"},
         {"Heroes of Might and Magic (USA)", "Crusaders of Might and Magic (USA)"}, false, std::nullopt},
        {"might and magic ambiguous complete", {"Warriors of Might and Magic"},
         {"Heroes of Might and Magic (USA)", "Crusaders of Might and Magic (USA)"}, true, std::nullopt},
        {"only punctuation", {"!!!", "..."}, {"Tetris"}, true, std::nullopt},
        {"no stems", {"Tetris"}, {}, true, std::nullopt},
        {"no queries", {}, {"Tetris"}, true, std::nullopt},
    };
    for (const auto& c : cases) {
        // Both routes get the same input and the same expected answer, so a rule changed in one of
        // them shows up at once.
        EXPECT_EQ(AN::pickBestStem(c.queries, c.stems, c.complete), c.expected) << c.name;
        StemCatalog catalog(c.stems);
        EXPECT_EQ(catalog.pickBest(c.queries, c.complete), c.expected) << c.name << " (catalogue)";
    }
}

TEST(ArtworkNaming, MatcherFindsRealThumbnailNames) {
    std::ifstream list(std::string(VANTLE_FIXTURES_DIR) + "/real/github-tree/libretro-thumbnails-atomiswave-named_boxarts-paths.txt");
    Strings stems;
    for (std::string line; std::getline(list, line);) {
        // Without a slash rfind gives npos, and adding one wraps to 0, so the whole line is kept.
        // The last dot ends the stem, which leaves dots inside a title alone.
        auto name = line.substr(line.rfind('/') + 1);
        stems.push_back(name.substr(0, name.rfind('.')));
    }
    // A fixture that cannot be opened yields no lines, and this reports that instead of a puzzling
    // failed match.
    ASSERT_GT(stems.size(), 30u);
    StemCatalog catalog(stems);
    auto titles = AN::networkTitles(game("Net@Select: Salaryman Kintaro", "/r/salaryman.zip", GameSystem::arcade));
    Strings sanitized;
    // The catalogue holds names as the repository writes them, with "_" for the colon, so the
    // queries must go through the same replacement before they are compared.
    for (auto& t : titles) sanitized.push_back(AN::libretroSanitized(t));
    EXPECT_EQ(catalog.pickBest(sanitized, true), "Net@Select_ Salaryman Kintaro");
    EXPECT_EQ(catalog.pickBest(AN::candidateStems(game("King of Fighters XI", "/r/kof11.zip", GameSystem::arcade)), true),
              "The King of Fighters XI");
    EXPECT_EQ(catalog.pickBest({"Rumble Fish"}, true), "The Rumble Fish");
}

}  // namespace artwork_naming_tests
