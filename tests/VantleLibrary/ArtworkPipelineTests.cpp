// A whole artwork run: the simulated handheld's media folders, a rooted handheld's Daijishō
// database, and a loopback thumbnail server, with the real library store.
#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "SimulatedHandheld.hpp"
#include "ThumbnailServer.hpp"
#include "VantleLibrary/ArtworkMissCache.hpp"
#include "VantleLibrary/ArtworkPipeline.hpp"
#include "VantleSupport/Clock.hpp"
#include "VantleSupport/HttpClient.hpp"
#include "VantleSupport/Image.hpp"

using namespace vantle;
using namespace vantle::librarytest;
using vantle::testsupport::ThumbnailServer;

namespace {

// Gives each test its own handheld, library, server folder and clock. Runs within a test share
// them, so what an earlier run remembered is there for the next.
class ArtworkRun : public SimulatedHandheld {
protected:
    void SetUp() override {
        SimulatedHandheld::SetUp();
        // The base class sets up the handheld and the library first. If the server has no port,
        // this fatal failure in SetUp makes gtest skip the test body.
        ASSERT_GT(server_.port(), 0);
    }

    // Takes a host path, so callers turn handheld paths into host ones first. The default 30 by 42
    // is an upright cover; tests about shape pass their own size.
    void picture(const fs::path& file, int w = 30, int h = 42) {
        fs::create_directories(file.parent_path());
        ASSERT_TRUE(Image::filled(w, h, {9, 9, 9, 255}).writePNG(file));
    }

    Game addGame(const std::string& name, const std::string& rom, GameSystem system) {
        Game g;
        g.deviceID = *device_.id;
        g.displayName = name;
        g.romPathOrURI = rom;
        g.system = system;
        // Returns the store's copy because it carries the id, which names the game's artwork file.
        return store_->upsertGames({g}).front();
    }

    // A snapshot taken from the store, so it has to be read again after a run. Titles are the keys
    // and must be unique within a test. Looking up an unknown title with [] gives an empty Game,
    // which would pass a check that there is no artwork.
    std::map<std::string, Game> gamesByName() {
        std::map<std::string, Game> out;
        for (auto& g : store_->games(*device_.id)) out[g.displayName] = g;
        return out;
    }

    // Counts one line of the log per request. Before the first request there may be no log; the
    // stream then fails to open and the count is 0.
    int serverRequests() {
        std::ifstream in(serverRoot_.path() / "requests.log");
        int n = 0;
        for (std::string line; std::getline(in, line);) ++n;
        return n;
    }

    // Does one run as the app would, with a new HttpClient each time. What a later run still knows
    // therefore comes from the library or from files under home_, not from the request. syncNow
    // asks again for remembered misses, and network false leaves just the handheld's own sources.
    ArtworkRunResult runOnce(bool syncNow = false, bool network = true) {
        HttpClient http(true);
        // One loopback server plays both services: pictures lie in folders named after the
        // playlists, and the listings lie in "trees". Plain HTTP has to be allowed explicitly for
        // it.
        ArtworkRunRequest request{.store = *store_,
                                  .deviceID = *device_.id,
                                  .client = *client_,
                                  .volumePaths = {"/sdcard"},
                                  .artworkDirectory = home_.path() / "Vantle" / "Artwork",
                                  .networkEnabled = network,
                                  .endpoints = {.thumbnailsBaseURL = server_.base(), .treeBaseURL = server_.base(), .allowLoopbackHTTP = true},
                                  .http = http,
                                  .clock = clock_,
                                  .syncNow = syncNow,
                                  .stop = {}};
        return ArtworkPipeline::run(request);
    }

    // Declared before server_, which takes its path on construction. Members are destroyed in
    // reverse order, so the server goes before its folder does.
    TempFolder serverRoot_;
    ThumbnailServer server_{serverRoot_.path()};
    ManualClock clock_;
};

}  // namespace

TEST_F(ArtworkRun, EachSourceInOrderThenTheNetworkAndMissesAreRemembered) {
    control({"set", deviceName, "/rooted", "true"});
    // Handheld media folder.
    picture(hostPath("/sdcard/ES-DE/downloaded_media/megadrive/covers/Sonic the Hedgehog (USA).png"));
    // Daijishō's private preview, reachable only through its database.
    const fs::path data = fsRoot_ / "data/data/com.magneticchen.daijishou";
    picture(data / "files/media/7/box_art.png", 40, 40);
    fs::create_directories(data / "databases");
    // The URI decodes to /sdcard/Roms/md/Streets.md, the ROM path given to "Streets of Rage"
    // below. The row is joined to the game by that path and not by a title.
    const auto made = runner_->run("/usr/bin/sqlite3", {(data / "databases/Daijishou.db").string(),
        "CREATE TABLE PlayableItemEntity(id INTEGER, preview_media_path TEXT, uri TEXT);"
        "INSERT INTO PlayableItemEntity VALUES(7, '/data/data/com.magneticchen.daijishou/files/media/7', "
        "'content://x/document/primary%3ARoms%2Fmd%2FStreets.md');"}, 60);
    ASSERT_EQ(made.exitCode, 0) << made.stderrText;
    // The thumbnail server: one title by name, one only through the system's listing.
    picture(serverRoot_.path() / "Sega - Mega Drive - Genesis" / "Named_Boxarts" / "Sonic _ Knuckles (World).png");
    // The game is called "Castlevania Bloodlines" without the dash, so asking for its title by
    // name misses. The listing supplies the real file name.
    picture(serverRoot_.path() / "Sega - Mega Drive - Genesis" / "Named_Boxarts" / "Castlevania - Bloodlines (USA).png");
    fs::create_directories(serverRoot_.path() / "trees");
    // The listing's file name is the playlist's with underscores for spaces.
    std::ofstream(serverRoot_.path() / "trees" / "Sega_-_Mega_Drive_-_Genesis.json")
        << R"({"tree":[{"path":"Named_Boxarts/Castlevania - Bloodlines (USA).png"},{"path":"Named_Boxarts/Sonic _ Knuckles (World).png"}],"truncated":false})";

    addGame("Sonic the Hedgehog", "/sdcard/Roms/md/Sonic.md", GameSystem::genesis);
    addGame("Streets of Rage", "/sdcard/Roms/md/Streets.md", GameSystem::genesis);
    addGame("Sonic & Knuckles", "/sdcard/Roms/md/sk.md", GameSystem::genesis);
    addGame("Castlevania Bloodlines", "/sdcard/Roms/md/cv.md", GameSystem::genesis);
    addGame("Nothing Anywhere", "/sdcard/Roms/md/none.md", GameSystem::genesis);

    auto result = runOnce();
    EXPECT_TRUE(result.changed);
    // Four of the five games get art: one from a media folder, one through the database and two
    // from the server. "Nothing Anywhere" is the one left to be remembered as a miss.
    EXPECT_EQ(result.fromHandheld, 1);
    EXPECT_EQ(result.fromDaijishou, 1);
    EXPECT_EQ(result.fromNetwork, 2);
    EXPECT_FALSE(result.rateLimited);
    auto games = gamesByName();
    const fs::path art = home_.path() / "Vantle" / "Artwork";
    EXPECT_EQ(games["Sonic the Hedgehog"].artworkSource, "ES-DE");
    EXPECT_EQ(games["Streets of Rage"].artworkSource, "Daijish\xC5\x8D");
    EXPECT_EQ(games["Sonic & Knuckles"].artworkSource, "libretro-thumbnails");
    EXPECT_EQ(games["Castlevania Bloodlines"].artworkPath, (art / (std::to_string(*games["Castlevania Bloodlines"].id) + ".png")).string());
    EXPECT_FALSE(games["Nothing Anywhere"].artworkPath);
    for (auto& [name, g] : games) {
        if (g.artworkPath) {
            EXPECT_TRUE(Image::read(*g.artworkPath)) << name;
        }
    }
    // Only the artwork files, nothing staged or partial, here or on the handheld.
    EXPECT_EQ(std::distance(fs::directory_iterator(art), fs::directory_iterator()), 4);
    EXPECT_FALSE(fs::exists(fsRoot_ / "data/local/tmp/vantle-art-stage.bin"));

    // The game nobody has art for is not asked for again the next run, only on Sync Now.
    const int before = serverRequests();
    auto second = runOnce();
    EXPECT_FALSE(second.changed);
    EXPECT_EQ(second.skippedAsRecentMiss, 1);
    EXPECT_EQ(serverRequests(), before);
    runOnce(true);
    EXPECT_GT(serverRequests(), before);

    // A day later the miss is retried without Sync Now.
    const int afterSyncNow = serverRequests();
    // 25 hours is clearly past the day for which a miss holds. The manual clock moves there
    // without waiting.
    clock_.advance(std::chrono::hours(25));
    EXPECT_EQ(runOnce().skippedAsRecentMiss, 0);
    EXPECT_GT(serverRequests(), afterSyncNow);
}

// WebP box art on the handheld is taken; an image that does not decode gives way to the game's
// next one, and is not pulled again until a Sync Now.
TEST_F(ArtworkRun, WebPArtIsTakenAndAnUndecodableImageGivesWayAndIsNotPulledAgain) {
    const std::string media = "/sdcard/ES-DE/downloaded_media/megadrive/";
    const fs::path webp = fs::path(VANTLE_FIXTURES_DIR) / "images" / "box-art.webp";
    fs::create_directories(hostPath(media + "covers"));
    fs::copy_file(webp, hostPath(media + "covers/Sonic the Hedgehog (USA).webp"));
    // The name matches the game, so this file is found and pulled; it fails only when it is
    // decoded.
    put(media + "covers/Streets of Rage (USA).png", "not a picture");
    picture(hostPath(media + "3dboxes/Streets of Rage (USA).png"));
    // Ecco has no second picture, so after the failed decode it must end with no art at all.
    put(media + "covers/Ecco the Dolphin (USA).png", "not a picture either");
    addGame("Sonic the Hedgehog", "/sdcard/Roms/md/Sonic.md", GameSystem::genesis);
    addGame("Streets of Rage", "/sdcard/Roms/md/Streets.md", GameSystem::genesis);
    addGame("Ecco the Dolphin", "/sdcard/Roms/md/Ecco.md", GameSystem::genesis);
    // Reading the log empties it, so each call counts the pulls since the previous read and can be
    // made once per run. The bool adds 1 for a pull line that names the game and 0 for any other.
    auto pullsOf = [&](const std::string& name) {
        int pulls = 0;
        for (const auto& line : adbCalls()) pulls += line.find("\"pull\"") != std::string::npos && line.find(name) != std::string::npos;
        return pulls;
    };
    adbCalls();

    // With the network off, a count of 2 has to come from the handheld: Sonic's WebP and the 3D
    // box for Streets of Rage.
    const auto result = runOnce(false, false);
    EXPECT_EQ(result.fromHandheld, 2);
    auto games = gamesByName();
    ASSERT_TRUE(games["Sonic the Hedgehog"].artworkPath);
    // The file keeps its own format and extension; it is not converted to PNG.
    EXPECT_EQ(fs::path(*games["Sonic the Hedgehog"].artworkPath).extension(), ".webp");
    EXPECT_TRUE(Image::read(*games["Sonic the Hedgehog"].artworkPath)) << "WebP decodes";
    ASSERT_TRUE(games["Streets of Rage"].artworkPath) << "the 3D box stands in for the damaged cover";
    EXPECT_TRUE(Image::read(*games["Streets of Rage"].artworkPath));
    EXPECT_EQ(games["Streets of Rage"].artworkSource, "ES-DE");
    EXPECT_FALSE(games["Ecco the Dolphin"].artworkPath);

    // The next run leaves the file it could not decode on the handheld; Sync Now tries it again.
    EXPECT_EQ(pullsOf("Ecco the Dolphin"), 1);
    // The library still has no art for Ecco, so without the remembered failure this run would pull
    // the same damaged file again.
    runOnce(false, false);
    EXPECT_EQ(pullsOf("Ecco the Dolphin"), 0);
    runOnce(true, false);
    EXPECT_EQ(pullsOf("Ecco the Dolphin"), 1);
    const fs::path art = home_.path() / "Vantle" / "Artwork";
    // rfind with position 0 looks at the start of the name alone, so npos means that it does not
    // begin with a dot, as a temporary file's would.
    for (const auto& entry : fs::directory_iterator(art))
        EXPECT_EQ(entry.path().filename().string().rfind(".", 0), std::string::npos) << "left behind: " << entry.path();
}

TEST_F(ArtworkRun, RateLimitingIsNotRememberedAsNoArt) {
    fs::create_directories(serverRoot_.path() / "trees");
    // Makes the server answer 403 for the Game Boy listing, which the run has to report as rate
    // limiting.
    std::ofstream(serverRoot_.path() / "trees" / "Nintendo_-_Game_Boy.status") << "403";
    addGame("Tetris", "/sdcard/Roms/gb/Tetris.gb", GameSystem::gb);
    auto result = runOnce();
    EXPECT_TRUE(result.rateLimited);
    EXPECT_FALSE(result.changed);
    // A refused request does not show that no art exists. If it were stored as a miss, Tetris
    // would be left out for a day although nobody had looked.
    EXPECT_EQ(runOnce().skippedAsRecentMiss, 0);
}

// Covers both decisions of an upgrade: which art is a candidate at all, by source, system and
// shape, and whether the downloaded box art is enough narrower to replace it.
TEST_F(ArtworkRun, SquareDaijishouArtIsUpgradedOnlyWhenTheBoxArtIsNarrower) {
    const fs::path art = home_.path() / "Vantle" / "Artwork";
    const fs::path boxarts = serverRoot_.path() / "Sega - Mega Drive - Genesis" / "Named_Boxarts";
    struct Case {
        const char* title;
        GameSystem system;
        const char* source;
        int width, height;        // the art in place
        int boxWidth, boxHeight;  // the server's box art
        bool upgraded;
    };
    // Shapes are compared as width divided by height. Bonanza Bros goes from 1.00 to 0.95, just
    // enough, while Columns at 0.98 gains only 0.02. Ecco at 0.87 already counts as tall and is
    // not tried, but Flicky at 0.88 is. Golden Axe and Herzog Zwei have other sources, and the
    // last two belong to systems left out of upgrading.
    const std::vector<Case> cases{
        {"Altered Beast", GameSystem::genesis, "Daijish\xC5\x8D", 133, 100, 71, 100, true},
        {"Bonanza Bros", GameSystem::genesis, "Daijish\xC5\x8D", 100, 100, 95, 100, true},   // narrower by exactly 0.05
        {"Columns", GameSystem::genesis, "Daijish\xC5\x8D", 100, 100, 98, 100, false},       // narrower by too little
        {"Decap Attack", GameSystem::genesis, "Daijish\xC5\x8D", 100, 100, 140, 100, false}, // wider
        {"Ecco the Dolphin", GameSystem::genesis, "Daijish\xC5\x8D", 87, 100, 50, 100, false}, // already tall
        {"Flicky", GameSystem::genesis, "Daijish\xC5\x8D", 88, 100, 50, 100, true},
        {"Golden Axe", GameSystem::genesis, "ES-DE", 133, 100, 71, 100, false},
        {"Herzog Zwei", GameSystem::genesis, "RetroArch", 100, 100, 71, 100, false},
        {"Kirby Tilt", GameSystem::gba, "Daijish\xC5\x8D", 100, 100, 71, 100, false},
        {"Mario Kart DS", GameSystem::nds, "Daijish\xC5\x8D", 100, 100, 71, 100, false},
    };
    std::string tree;
    std::map<std::string, std::int64_t> ids;
    for (const auto& c : cases) {
        auto game = addGame(c.title, std::string("/sdcard/Roms/x/") + c.title + ".bin", c.system);
        const fs::path file = art / (std::to_string(*game.id) + ".png");
        picture(file, c.width, c.height);
        // Records the picture as an earlier run would have. The source text matters as much as the
        // file, since it decides whether the art may be replaced.
        store_->updateGameArtwork(*game.id, file.string(), std::string(c.source));
        ids[c.title] = *game.id;
        picture(boxarts / (std::string(c.title) + " (USA).png"), c.boxWidth, c.boxHeight);
        // Builds the listing's entries by hand, with a comma before each one except the first, so
        // that the result is valid JSON.
        tree += std::string(tree.empty() ? "" : ",") + R"({"path":"Named_Boxarts/)" + c.title + R"( (USA).png"})";
    }
    fs::create_directories(serverRoot_.path() / "trees");
    std::ofstream(serverRoot_.path() / "trees" / "Sega_-_Mega_Drive_-_Genesis.json") << R"({"tree":[)" << tree << R"(],"truncated":false})";
    // Drained here so that the later check for an empty log covers just the two runs.
    adbCalls();

    // Without network artwork nothing is asked for and nothing changes.
    auto offline = runOnce(false, false);
    EXPECT_FALSE(offline.changed);
    EXPECT_EQ(serverRequests(), 0);

    auto result = runOnce();
    EXPECT_TRUE(result.changed);
    // Upgraded are Altered Beast, Bonanza Bros and Flicky; rejected after download are Columns and
    // Decap Attack. The other five are not candidates and count in neither.
    EXPECT_EQ(result.upgrade.upgraded, 3);
    EXPECT_EQ(result.upgrade.rejected, 2);
    EXPECT_TRUE(adbCalls().empty()) << "every game has its art: the handheld is not asked";
    auto games = gamesByName();
    for (const auto& c : cases) {
        const auto& game = games[c.title];
        const std::string id = std::to_string(ids[c.title]);
        if (c.upgraded) {
            EXPECT_EQ(game.artworkSource, "libretro-thumbnails") << c.title;
            // The new art gets a name of its own, "<id>.libretro.png", beside the old "<id>.png".
            // The stored path and the files on disk therefore have to change together, which the
            // next checks confirm.
            EXPECT_EQ(game.artworkPath, (art / (id + ".libretro.png")).string()) << c.title;
            EXPECT_FALSE(fs::exists(art / (id + ".png"))) << c.title << ": the replaced file is gone";
            auto image = Image::read(art / (id + ".libretro.png"));
            ASSERT_TRUE(image) << c.title;
            EXPECT_EQ(image->width(), c.boxWidth) << c.title;
        } else {
            EXPECT_EQ(game.artworkSource, c.source) << c.title;
            EXPECT_EQ(game.artworkPath, (art / (id + ".png")).string()) << c.title;
            EXPECT_TRUE(fs::exists(art / (id + ".png"))) << c.title;
            EXPECT_FALSE(fs::exists(art / (id + ".libretro.png"))) << c.title << ": no rejected download is left";
        }
    }
    // Only the candidates were asked for: never the frontends' covers, nor the six square systems.
    for (const char* title : {"Ecco", "Golden", "Herzog", "Kirby", "Mario"})
        EXPECT_EQ(testsupport::requestCount(serverRoot_.path(), title), 0) << title;
    EXPECT_EQ(testsupport::requestCount(serverRoot_.path(), "Game_Boy"), 0);

    // The rejected two are not downloaded again on the next run, only on Sync Now or a day later.
    const int before = serverRequests();
    // A rejection is remembered like a miss. Otherwise Columns and Decap Attack, still square
    // Daijishō art, would be downloaded and turned down on each run.
    auto again = runOnce();
    EXPECT_FALSE(again.changed);
    EXPECT_EQ(again.upgrade.skippedAsRecentRejection, 2);
    EXPECT_EQ(serverRequests(), before);
    auto syncNow = runOnce(true);
    EXPECT_EQ(syncNow.upgrade.rejected, 2);
    // The first download came with the first run, so a count above 1 shows that Sync Now fetched
    // the picture again.
    EXPECT_GT(testsupport::requestCount(serverRoot_.path(), "Named_Boxarts/Columns"), 1);
    clock_.advance(std::chrono::hours(25));
    EXPECT_EQ(runOnce().upgrade.rejected, 2);

    // Art changed in place is judged by its new shape: the aspect is read again for the new file.
    const auto columns = ids["Columns"];
    // Columns now measures 1.50 against the server's 0.98, far more than the 0.05 needed. The path
    // stays the same, so an aspect remembered by path alone would still be 1.00 and the upgrade
    // would be turned down again.
    picture(art / (std::to_string(columns) + ".png"), 150, 100);
    // The rejection from the last run has to expire first, or Columns would be skipped before its
    // shape is looked at.
    clock_.advance(std::chrono::hours(25));
    auto reshaped = runOnce();
    EXPECT_EQ(reshaped.upgrade.upgraded, 1);
    EXPECT_EQ(gamesByName()["Columns"].artworkSource, "libretro-thumbnails");
}

TEST_F(ArtworkRun, HostileNamesOnARootedHandheldGetTheirArtAndRunNothing) {
    control({"set", deviceName, "/rooted", "true"});
    // A cover whose name would run commands if it ever reached a shell unquoted.
    const std::string hostile = "Bad $(touch pwned) `touch pwned2` 'q' & more";
    picture(hostPath("/sdcard/ES-DE/downloaded_media/megadrive/covers/" + hostile + ".png"));
    // Daijishō's database: a preview folder with quotes and an ampersand, and rows that try to
    // break out of the copy command or to reach outside the frontend's folders.
    const fs::path data = fsRoot_ / "data/data/com.magneticchen.daijishou";
    const std::string media = "/data/data/com.magneticchen.daijishou/files/media";
    picture(data / "files/media/Link's (Awakening) & more/box_art.png", 40, 40);
    // This picture exists, so the folder that row 4 starts from is real and its refusal cannot be
    // put down to a missing directory.
    picture(data / "files/media/9/box_art.png", 40, 40);
    fs::create_directories(data / "databases");
    // Row 1 is an honest folder with awkward characters. Row 2 tries to close the shell's quote,
    // row 3 uses command substitution, and row 4 begins in the allowed media folder but climbs out
    // to /etc, which a check of the beginning alone would let through.
    const std::string sql =
        "CREATE TABLE PlayableItemEntity(id INTEGER, preview_media_path TEXT, uri TEXT);"
        "INSERT INTO PlayableItemEntity VALUES(1, '" + media + "/Link''s (Awakening) & more', "
        "'content://x/document/primary%3ARoms%2Fmd%2FLink.md');"
        "INSERT INTO PlayableItemEntity VALUES(2, '/sdcard/x''; touch /sdcard/pwned3; ''', "
        "'content://x/document/primary%3ARoms%2Fmd%2FEvil.md');"
        "INSERT INTO PlayableItemEntity VALUES(3, '/sdcard/$(touch /sdcard/pwned4)', "
        "'content://x/document/primary%3ARoms%2Fmd%2FEvil2.md');"
        "INSERT INTO PlayableItemEntity VALUES(4, '" + media + "/9/../../../../../../etc', "
        "'content://x/document/primary%3ARoms%2Fmd%2FEvil3.md');";
    const auto made = runner_->run("/usr/bin/sqlite3", {(data / "databases/Daijishou.db").string(), sql}, 60);
    ASSERT_EQ(made.exitCode, 0) << made.stderrText;

    addGame(hostile, "/sdcard/Roms/md/" + hostile + ".md", GameSystem::genesis);
    // No media folder has a picture for "Link", so its art can come only through the database row.
    addGame("Link", "/sdcard/Roms/md/Link.md", GameSystem::genesis);
    // The three Evil games have the ROM paths named in rows 2 to 4. They would get art if their
    // folders were accepted, so having none shows that the rows were dropped.
    addGame("Evil", "/sdcard/Roms/md/Evil.md", GameSystem::genesis);
    addGame("Evil Two", "/sdcard/Roms/md/Evil2.md", GameSystem::genesis);
    addGame("Evil Three", "/sdcard/Roms/md/Evil3.md", GameSystem::genesis);
    adbCalls();

    auto result = runOnce(false, false);
    EXPECT_EQ(result.fromHandheld, 1);
    EXPECT_EQ(result.fromDaijishou, 1);
    auto games = gamesByName();
    for (const auto& name : {hostile, std::string("Link")}) {
        ASSERT_TRUE(games[name].artworkPath) << name;
        EXPECT_TRUE(Image::read(*games[name].artworkPath)) << name;
    }
    for (const char* name : {"Evil", "Evil Two", "Evil Three"}) EXPECT_FALSE(games[name].artworkPath) << name;

    // Nothing ran that was not meant to: no marker anywhere, and only the run's own commands.
    for (const auto& root : {fsRoot_, home_.path()}) {
        for (const auto& entry : fs::recursive_directory_iterator(root)) {
            EXPECT_NE(entry.path().filename().string().rfind("pwned", 0), 0u) << entry.path();
        }
    }
    for (const auto& line : adbCalls()) {
        // Pulls and other calls are passed over, since they may rightly carry the hostile name as
        // an argument. What matters is what reached the handheld's shell.
        if (line.find("\"shell\"") == std::string::npos) continue;
        const bool expected = line.find("find '/sdcard/") != std::string::npos ||
                              line.find("sqlite3 -readonly") != std::string::npos ||
                              line.find("cp -- ") != std::string::npos ||
                              line.find("rm -f /data/local/tmp/vantle-art-stage.bin") != std::string::npos;
        EXPECT_TRUE(expected) << line;
    }
    EXPECT_FALSE(fs::exists(fsRoot_ / "data/local/tmp/vantle-art-stage.bin"));
    const fs::path art = home_.path() / "Vantle" / "Artwork";
    // Two entries, one for the hostile title and one for Link.
    EXPECT_EQ(std::distance(fs::directory_iterator(art), fs::directory_iterator()), 2) << "no staged or partial file";
}

// Two handhelds' artwork runs each hold the misses file they read at their start; each save keeps
// what the other saved meanwhile, and saves at the same moment never share a temporary file.
TEST(ArtworkMisses, RunsSavingTheSameFileKeepEachOthersMisses) {
    TempFolder folder;
    const fs::path file = folder.path() / "ArtworkMisses.json";
    ManualClock clock;
    // Both caches are built before either saves, so neither has the other's miss in memory. The
    // second save must combine its own with what is on disk by then.
    ArtworkMissCache first(file, clock);
    ArtworkMissCache second(file, clock);
    first.recordMiss(1);
    second.recordMiss(2);
    first.save();
    second.save();
    // Read into a new object, so the answer comes from the file and not from what the writers
    // still hold.
    ArtworkMissCache read(file, clock);
    EXPECT_TRUE(read.recentlyMissed(1)) << "the second run's save dropped the first run's miss";
    EXPECT_TRUE(read.recentlyMissed(2));

    // A miss found again meanwhile by another run stays cleared where this run cleared it.
    ArtworkMissCache clearing(file, clock);
    // Combining with the file must not bring back what was cleared: the disk still lists game 1
    // when this save starts. Game 2 was not touched here and has to stay.
    clearing.clear(1);
    clearing.save();
    EXPECT_FALSE(ArtworkMissCache(file, clock).recentlyMissed(1));
    EXPECT_TRUE(ArtworkMissCache(file, clock).recentlyMissed(2));

    // Many runs at once: every miss is kept and no temporary file is left.
    std::vector<std::thread> runs;
    // Sixteen threads, ids 10 to 25, each with its own cache on the same file. The id is captured
    // by value because the loop variable changes while the threads run; the file and the clock are
    // captured by reference and outlive the joins below.
    for (int id = 10; id < 26; ++id) {
        runs.emplace_back([&, id] {
            ArtworkMissCache cache(file, clock);
            cache.recordMiss(id);
            cache.save();
        });
    }
    for (auto& run : runs) run.join();
    ArtworkMissCache all(file, clock);
    for (int id = 10; id < 26; ++id) EXPECT_TRUE(all.recentlyMissed(id)) << id;
    // One entry means just the JSON file, with no temporary or other helper file beside it.
    EXPECT_EQ(std::distance(fs::directory_iterator(folder.path()), fs::directory_iterator()), 1);
}
