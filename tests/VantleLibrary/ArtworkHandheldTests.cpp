// Artwork on the simulated handheld: the frontends' media folders and, on a rooted handheld,
// Daijishō's own database read with the real sqlite3 shell.
#include <gtest/gtest.h>

#include "SimulatedHandheld.hpp"
#include "VantleLibrary/ArtworkError.hpp"
#include "VantleLibrary/ArtworkFetcher.hpp"
#include "VantleLibrary/TitleCleaner.hpp"
#include "VantleSupport/Image.hpp"

using namespace vantle;
using namespace vantle::librarytest;

namespace {

// Only the display name, the ROM path and the system are set, and the rest of Game keeps its
// defaults. Those three are therefore all that the matching tests below can turn on.
Game game(std::string display, std::string rom, GameSystem system) {
    Game g;
    g.displayName = std::move(display);
    g.romPathOrURI = std::move(rom);
    g.system = system;
    return g;
}

class ArtworkHandheld : public SimulatedHandheld {
protected:
    // Takes a handheld path and writes the picture at its place on the host. The part before the
    // last slash is created as a folder first, so the path must contain a slash. A failed ASSERT
    // here leaves just this helper; the calling test goes on.
    void picture(const std::string& handheldPath, Image::Pixel colour = {10, 20, 30, 255}) {
        folder(handheldPath.substr(0, handheldPath.rfind('/')));
        ASSERT_TRUE(Image::filled(30, 42, colour).writePNG(hostPath(handheldPath)));
    }

    // The leading slash has to go: joining an fs::path with an absolute one discards the left
    // side, so "/data/x" would name the host's own /data instead of a place under fsRoot_. An
    // empty path makes substr throw.
    fs::path dataPath(const std::string& handheldPath) const { return fsRoot_ / handheldPath.substr(1); }

    // Every shell command line the handheld received since the last call.
    std::vector<std::string> shellLines() {
        // Keeps the part of a logged call from its quoted "shell" argument on, and leaves out
        // calls without one, such as pulls. Reading the log also empties it, so a test that wants
        // to look at a stretch of work drains it just before.
        std::vector<std::string> out;
        for (const auto& line : adbCalls()) {
            auto at = line.find("\"shell\"");
            if (at != std::string::npos) out.push_back(line.substr(at));
        }
        return out;
    }
};

}  // namespace

TEST(ArtworkFetcherParsing, FindOutputAndRoots) {
    // A trailing slash on the storage root must not change the folders searched, since callers
    // pass both forms.
    EXPECT_EQ(ArtworkFetcher::mediaRoots("/sdcard/"), ArtworkFetcher::mediaRoots("/sdcard"));
    EXPECT_EQ(ArtworkFetcher::mediaRoots("/sdcard")[6].depth, 6);
    // Six lines go in and three files come out. The \r is stripped and the upper-case PNG
    // extension accepted, while find's own message, the .txt file and "/r/gb/k/.png", whose stem
    // would be empty, are dropped.
    auto files = ArtworkFetcher::parseFind("/r", "/r/megadrive/covers/Sonic.PNG\r\n/r/top.png\nfind: stray message\n/r/a/b.txt\n/r/gb/x.jpg\n/r/gb/k/.png\n",
                                           ArtworkSource::esde);
    ASSERT_EQ(files.size(), 3u);
    EXPECT_EQ(files[0], (MediaFile{ArtworkSource::esde, "/r/megadrive/covers/Sonic.PNG", "megadrive", "covers", "Sonic"}));
    // The first folder below the root is the bucket and the next one the kind. "/r/top.png" has
    // neither, and "/r/gb/x.jpg" has the bucket "gb" but no kind.
    EXPECT_EQ(files[1].bucket, "");
    EXPECT_EQ(files[2].kind, "");
}

TEST(ArtworkFetcherParsing, DaijishouRowsAndDocumentURIs) {
    // The part after "/document/" is percent-decoded and split at its colon:
    // "primary%3ARoms%2Fgba%2FMetroid.gba" becomes "primary" and "Roms/gba/Metroid.gba", and
    // "primary" stands for /sdcard.
    EXPECT_EQ(ArtworkFetcher::filePath("content://com.android.externalstorage.documents/tree/primary%3ARoms/document/primary%3ARoms%2Fgba%2FMetroid.gba"),
              "/sdcard/Roms/gba/Metroid.gba");
    // A volume other than "primary" is a card mounted under /storage by its own id.
    EXPECT_EQ(ArtworkFetcher::filePath("content://x/tree/a/document/1A2B-3C4D%3AGames%2FDoom.zip"), "/storage/1A2B-3C4D/Games/Doom.zip");
    // With two "/document/" parts the last one counts, so "old" is ignored.
    EXPECT_EQ(ArtworkFetcher::filePath("content://x/document/primary%3Aold/document/primary%3Anew.gba"), "/sdcard/new.gba");
    // No path comes back when nothing follows the colon, when there is no colon, when the text is
    // not a content URI, or when an escape such as "%zz" is broken.
    EXPECT_EQ(ArtworkFetcher::filePath("content://x/document/primary%3A"), std::nullopt);
    EXPECT_EQ(ArtworkFetcher::filePath("content://x/document/nocolon"), std::nullopt);
    EXPECT_EQ(ArtworkFetcher::filePath("/sdcard/Roms/x.gba"), std::nullopt);
    EXPECT_EQ(ArtworkFetcher::filePath("content://x/document/primary%3Abad%zz"), std::nullopt);
    // A row holds the id, the preview folder and the ROM's URI. Row 13 has a blank folder and row
    // 14 lacks the URI, so both are skipped. Row 15's trailing slash is dropped, giving
    // "/m/box_art.png" without a doubled slash.
    auto table = ArtworkFetcher::parseDaijishouDump(
        "12|/storage/emulated/0/Daijisho/media/12|content://a/document/primary%3ARoms%2Fx.gba\r\n"
        "13| \t|content://a/document/primary%3ARoms%2Fy.gba\n14|/m\n15|/m/|content://a/document/primary%3Az.gba\n");
    EXPECT_EQ(table, (std::map<std::string, std::string>{{"/sdcard/Roms/x.gba", "/storage/emulated/0/Daijisho/media/12/box_art.png"},
                                                         {"/sdcard/z.gba", "/m/box_art.png"}}));
    // Refused are relative paths, places outside the storage and frontend folders, "..", and
    // characters that a shell could act on even inside some forms of quoting.
    for (const char* bad : {"relative/box_art.png", "/system/etc/hosts", "/sdcard/../data/x", "/sdcard/a;reboot", "/sdcard/$(id)",
                            "/sdcard/`id`", "/sdcard/a\"b", "/sdcard/a\\b", "/sdcard/a\nb", "/sdcard/a|b", "/sdcard/*"})
        EXPECT_FALSE(ArtworkFetcher::isSafeHandheldPath(bad)) << bad;
    // Apostrophes, brackets, ampersands, spaces and UTF-8 bytes occur in real game titles and must
    // pass. Whatever builds a command from such a path therefore still has to quote it.
    for (const char* good : {"/sdcard/Daijisho/media/Link's (Awakening) & more/box_art.png",
                             "/data/data/com.magneticchen.daijishou/files/media/12/box_art.png", "/storage/1A2B-3C4D/Pok\xC3\xA9mon/box_art.png"})
        EXPECT_TRUE(ArtworkFetcher::isSafeHandheldPath(good)) << good;
}

TEST_F(ArtworkHandheld, MediaFoldersGiveEachGameItsArtInOrder) {
    const std::string esde = "/sdcard/ES-DE/downloaded_media";
    const std::string ra = "/sdcard/RetroArch/thumbnails/Sega - Mega Drive - Genesis";
    picture(esde + "/megadrive/covers/Sonic the Hedgehog (USA).png");
    picture(esde + "/genesis/3dboxes/Sonic the Hedgehog 2 (World).png");
    picture(esde + "/md/covers/Sonic the Hedgehog 2 (World).png");
    picture(esde + "/gba/titlescreens/Bad $(touch pwned) `id` 'q'.png");
    picture(esde + "/loose.png");
    picture(ra + "/Named_Boxarts/Sonic _ Knuckles (World).png");
    picture(ra + "/Named_Titles/Sonic the Hedgehog (USA).png");
    // Indexed, but its stem is "box_art", which says nothing about the game. That is why Streets
    // of Rage 2 has no match in the cases below.
    picture("/sdcard/Daijisho/media/Streets of Rage 2/box_art.png");
    put(esde + "/megadrive/covers/notes.txt", "x");

    ArtworkFetcher fetcher;
    auto index = fetcher.index(*client_, {"/sdcard"});
    // loose.png is counted here although it lies in no system folder; notes.txt is not. With an
    // empty bucket, loose.png belongs to no system, so the game called "loose" still finds
    // nothing.
    EXPECT_EQ(index.files(ArtworkSource::esde).size(), 5u);
    EXPECT_EQ(index.files(ArtworkSource::retroarch).size(), 2u);
    EXPECT_EQ(index.files(ArtworkSource::daijishou).size(), 1u);

    struct Case {
        Game game;
        std::optional<ArtworkMatch> expected;
    };
    const std::vector<Case> cases{
        {game("Sonic the Hedgehog", "/sdcard/Roms/md/Sonic.md", GameSystem::genesis),
         ArtworkMatch{esde + "/megadrive/covers/Sonic the Hedgehog (USA).png", ArtworkSource::esde}},
        // A cover in the system's third folder beats a 3D box in its second.
        {game("Sonic the Hedgehog 2", "/sdcard/Roms/md/s2.md", GameSystem::genesis),
         ArtworkMatch{esde + "/md/covers/Sonic the Hedgehog 2 (World).png", ArtworkSource::esde}},
        {game("Sonic & Knuckles", "/sdcard/Roms/md/sk.md", GameSystem::genesis),
         ArtworkMatch{ra + "/Named_Boxarts/Sonic _ Knuckles (World).png", ArtworkSource::retroarch}},
        {game("Streets of Rage 2", "/sdcard/Roms/md/sor2.md", GameSystem::genesis), std::nullopt},
        {game("Bad $(touch pwned) `id` 'q'", "/sdcard/Roms/gba/bad.gba", GameSystem::gba),
         ArtworkMatch{esde + "/gba/titlescreens/Bad $(touch pwned) `id` 'q'.png", ArtworkSource::esde}},
        {game("loose", "/sdcard/Roms/gba/loose.gba", GameSystem::gba), std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(ArtworkFetcher::match(c.game, index), c.expected) << c.game.displayName;

    // The Daijishō folder's file matches a game by its folder-free stem only when the stem fits.
    picture("/sdcard/Daijisho/media/Streets of Rage 2.png");
    // An index is a snapshot of the folders, so the picture just added needs a new one.
    auto again = fetcher.index(*client_, {"/sdcard/"});
    EXPECT_EQ(ArtworkFetcher::match(game("Streets of Rage 2", "/sdcard/Roms/md/sor2.md", GameSystem::genesis), again)->source,
              ArtworkSource::daijishou);

    // Entry 4 is the title holding shell syntax. Its name has to survive both the find output and
    // the pull unchanged.
    auto hostile = ArtworkFetcher::match(cases[4].game, index);
    ASSERT_TRUE(hostile);
    client_->pull(hostile->remotePath, (home_.path() / "pulled.png").string());
    EXPECT_TRUE(Image::read(home_.path() / "pulled.png"));
    EXPECT_FALSE(fs::exists(hostPath("/sdcard/pwned")));
    // The log was not drained earlier in this test, so both index runs and the pull are covered.
    // The opening quote in the searched text shows that the folder reached the shell quoted.
    for (const auto& line : shellLines()) EXPECT_NE(line.find("find '/sdcard"), std::string::npos) << line;
}

// The title keeps "(Disc N)" so that the discs can be told apart, but every disc finds the
// game's one cover in each frontend's media folder.
TEST_F(ArtworkHandheld, EachDiscOfAGameFindsItsSingleCover) {
    const std::string esde = "/sdcard/ES-DE/downloaded_media";
    const std::string ra = "/sdcard/RetroArch/thumbnails/Sony - PlayStation";
    picture(esde + "/psx/covers/Final Fantasy VII (USA).png");
    picture(ra + "/Named_Boxarts/Metal Gear Solid (USA).png");
    auto index = ArtworkFetcher().index(*client_, {"/sdcard"});
    // In the Metal Gear Solid ROM name a revision follows the disc tag, so the tag is not at the
    // end. Final Fantasy VIII has no picture here and must not take VII's, which differs by one
    // letter.
    const std::vector<std::pair<Game, std::optional<ArtworkMatch>>> cases{
        {game("Final Fantasy VII (Disc 1)", "/sdcard/Roms/psx/Final Fantasy VII (USA) (Disc 1).chd", GameSystem::ps1),
         ArtworkMatch{esde + "/psx/covers/Final Fantasy VII (USA).png", ArtworkSource::esde}},
        {game("Final Fantasy VII (Disc 3)", "/sdcard/Roms/psx/Final Fantasy VII (USA) (Disc 3).chd", GameSystem::ps1),
         ArtworkMatch{esde + "/psx/covers/Final Fantasy VII (USA).png", ArtworkSource::esde}},
        {game("Metal Gear Solid (Disc 2)", "/sdcard/Roms/psx/Metal Gear Solid (USA) (Disc 2) (Rev 1).chd", GameSystem::ps1),
         ArtworkMatch{ra + "/Named_Boxarts/Metal Gear Solid (USA).png", ArtworkSource::retroarch}},
        {game("Final Fantasy VIII (Disc 1)", "/sdcard/Roms/psx/Final Fantasy VIII (USA) (Disc 1).chd", GameSystem::ps1),
         std::nullopt},
    };
    for (const auto& [g, expected] : cases) EXPECT_EQ(ArtworkFetcher::match(g, index), expected) << g.romPathOrURI;
    EXPECT_EQ(TitleCleaner::clean("Final Fantasy VII (USA) (Disc 1).chd"), "Final Fantasy VII (Disc 1)")
        << "the shown title keeps its disc";
}

TEST_F(ArtworkHandheld, RootedDaijishouDatabaseGivesArtAndRunsNothingElse) {
    control({"set", deviceName, "/rooted", "true"});
    const std::string dbPath = "/data/data/com.magneticchen.daijishou/databases/Daijishou.db";
    fs::create_directories(dataPath(dbPath).parent_path());
    const std::string media = "/data/data/com.magneticchen.daijishou/files/media";
    fs::create_directories(dataPath(media + "/12"));
    fs::create_directories(dataPath(media + "/Link's (Awakening) & more"));
    ASSERT_TRUE(Image::filled(20, 20, {1, 2, 3, 255}).writePNG(dataPath(media + "/12/box_art.png")));
    ASSERT_TRUE(Image::filled(24, 20, {4, 5, 6, 255}).writePNG(dataPath(media + "/Link's (Awakening) & more/box_art.png")));
    // A doubled quote is SQL's escape for a single one, so row 13 stores "Link's" and row 14
    // stores a quote that tries to end the shell's own. Rows 14 to 16 carry well-formed URIs, so
    // that their folder is the one reason to drop them.
    const std::string sql =
        "CREATE TABLE PlayableItemEntity(id INTEGER, preview_media_path TEXT, uri TEXT);"
        "INSERT INTO PlayableItemEntity VALUES(12, '" + media + "/12', 'content://x/document/primary%3ARoms%2Fgba%2FMetroid.gba');"
        "INSERT INTO PlayableItemEntity VALUES(13, '" + media + "/Link''s (Awakening) & more', 'content://x/document/primary%3ARoms%2Fgb%2FLink.gb');"
        "INSERT INTO PlayableItemEntity VALUES(14, '/sdcard/x''; touch /sdcard/pwned; ''', 'content://x/document/primary%3ARoms%2Fa.gba');"
        "INSERT INTO PlayableItemEntity VALUES(15, '/sdcard/$(touch /sdcard/pwned2)', 'content://x/document/primary%3ARoms%2Fb.gba');"
        "INSERT INTO PlayableItemEntity VALUES(16, '/etc', 'content://x/document/primary%3ARoms%2Fc.gba');";
    const auto made = runner_->run("/usr/bin/sqlite3", {dataPath(dbPath).string(), sql}, 60);
    ASSERT_EQ(made.exitCode, 0) << made.stderrText;
    // Empties the call log, so that the check of commands at the end sees nothing from the setup.
    adbCalls();

    ArtworkFetcher fetcher;
    auto table = fetcher.daijishouBoxArts(*client_);
    EXPECT_EQ(table, (std::map<std::string, std::string>{
                         {"/sdcard/Roms/gba/Metroid.gba", media + "/12/box_art.png"},
                         {"/sdcard/Roms/gb/Link.gb", media + "/Link's (Awakening) & more/box_art.png"}}));
    for (const auto& [rom, art] : table) {
        // The length of the ROM path serves as the file name: 28 for Metroid and 23 for Link.
        // Another row whose path has one of these lengths would overwrite that picture.
        const auto local = home_.path() / (std::to_string(rom.size()) + ".png");
        fetcher.pullViaSu(*client_, art, local.string());
        EXPECT_TRUE(Image::read(local)) << art;
    }
    // Expects ArtworkError in particular, because the path itself must be refused; a copy that
    // merely failed on the handheld would not prove that.
    EXPECT_THROW(fetcher.pullViaSu(*client_, "/sdcard/$(touch /sdcard/pwned3)", (home_.path() / "x.png").string()), ArtworkError);
    // A missing file: the copy fails, and the staging file is still removed.
    EXPECT_ANY_THROW(fetcher.pullViaSu(*client_, media + "/99/box_art.png", (home_.path() / "y.png").string()));

    for (const char* marker : {"/sdcard/pwned", "/sdcard/pwned2", "/sdcard/pwned3"}) EXPECT_FALSE(fs::exists(hostPath(marker))) << marker;
    EXPECT_FALSE(fs::exists(dataPath(ArtworkFetcher::stagingFile)));
    EXPECT_FALSE(fs::exists(hostPath("/sdcard/vantle-daiji.sql")));
    for (const auto& line : shellLines()) {
        // The read-only flag keeps the frontend's database unchanged, and "--" ends cp's options,
        // so that a path cannot be taken for one. Any new command in this flow has to be added
        // here.
        bool expected = line.find("sqlite3 -readonly") != std::string::npos || line.find("cp -- ") != std::string::npos ||
                        line.find("rm -f /data/local/tmp/vantle-art-stage.bin") != std::string::npos;
        EXPECT_TRUE(expected) << line;
    }
}

TEST_F(ArtworkHandheld, WithoutRootTheTableIsEmpty) {
    ArtworkFetcher fetcher;
    // Without root the table comes back empty instead of throwing, so a run can carry on with
    // other sources. The direct pull does throw, as its caller asked for one particular file.
    EXPECT_TRUE(fetcher.daijishouBoxArts(*client_).empty());
    EXPECT_ANY_THROW(fetcher.pullViaSu(*client_, "/sdcard/a/box_art.png", (home_.path() / "z.png").string()));
    EXPECT_FALSE(fs::exists(dataPath(ArtworkFetcher::stagingFile)));
}
