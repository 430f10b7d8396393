/*
 * Checks artwork downloading and the box-art catalogue against a loopback server that serves a
 * temporary folder. The fixture puts pictures and listings into root_, the code under test asks
 * the server for them, and the results land in out_; requests() then tells from the server's log
 * what was really asked for. That log is how the tests tell a disk answer from a network one and a
 * refused redirect from a followed one. The plain tests need no server: they cover which addresses
 * are accepted, how box-art addresses are spelled and how GitHub listings are read.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "SimulatedHandheld.hpp"
#include "ThumbnailServer.hpp"
#include "VantleLibrary/ArtworkError.hpp"
#include "VantleLibrary/LibretroBoxartCatalog.hpp"
#include "VantleLibrary/LibretroThumbnails.hpp"
#include "VantleLibrary/RemoteArtworkFetcher.hpp"
#include "VantleSupport/HttpClient.hpp"
#include "VantleSupport/Image.hpp"
#include "VantleSupport/Preferences.hpp"

using namespace vantle;
namespace fs = std::filesystem;

namespace {

std::string slurp(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), {});
}

// Folders on the way are created first, as ofstream will not do it. The temporary stream closes at
// the end of the statement, so the server or the catalogue finds the full contents.
void writeFile(const fs::path& file, const std::string& contents) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << contents;
}

class ArtworkDownload : public ::testing::Test {
protected:
    // A failed ASSERT here keeps the test body from running, so a server without a port does not
    // show up as a string of download errors.
    void SetUp() override {
        ASSERT_GT(server_.port(), 0) << "the loopback server did not start";
        fs::create_directories(root_.path() / "files");
        ASSERT_TRUE(Image::filled(40, 56, {200, 30, 30, 255}).writePNG(root_.path() / "files" / "ok.png"));
        // Begins with the genuine eight-byte PNG signature, so a look at the first bytes would
        // pass it; the text after it has to fail when decoded.
        writeFile(root_.path() / "files" / "broken.png", std::string("\x89PNG\r\n\x1a\n", 8) + "not really a picture");
    }

    // Reads the log afresh, so a call gives the requests up to that moment, one per line, and an
    // empty list while there is no log.
    std::vector<std::string> requests() {
        std::vector<std::string> lines;
        std::ifstream in(root_.path() / "requests.log");
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }

    librarytest::TempFolder root_;
    librarytest::TempFolder out_;
    // Declared after root_ because it is built from that folder's path; members are destroyed in
    // reverse order, so the server goes before the folder it serves.
    testsupport::ThumbnailServer server_{root_.path()};
    HttpClient http_{true};
};

}  // namespace

TEST(HttpClientPolicy, OnlyHttpsOrConfiguredLoopback) {
    HttpClient strict;
    HttpClient loopback(true);
    EXPECT_TRUE(strict.accepts("https://thumbnails.libretro.com/x.png"));
    EXPECT_FALSE(strict.accepts("http://127.0.0.1:8000/x.png"));
    EXPECT_TRUE(loopback.accepts("http://127.0.0.1:8000/x.png"));
    EXPECT_TRUE(loopback.accepts("http://localhost:8000/x.png"));
    EXPECT_FALSE(loopback.accepts("http://example.com/x.png"));
    // Begins like the loopback address but names another host, so the whole host has to be
    // compared and not its start.
    EXPECT_FALSE(loopback.accepts("http://127.0.0.1.example.com/x.png"));
    EXPECT_FALSE(loopback.accepts("file:///etc/passwd"));
    EXPECT_FALSE(loopback.accepts("ftp://127.0.0.1/x.png"));
    EXPECT_FALSE(loopback.accepts("not a url"));
    HttpRequest request;
    request.url = "http://127.0.0.1:1/x.png";
    EXPECT_THROW(strict.get(request), HttpError);
}

// Every answer that is not a good picture ends in an error, the earlier file stays as it was and
// nothing else is left in the folder.
TEST_F(ArtworkDownload, OnlyGoodPicturesReplaceTheFile) {
    RemoteArtworkFetcher fetcher(http_);
    const fs::path destination = out_.path() / "art" / "12.png";
    writeFile(destination, "earlier art");
    struct Case {
        const char* path;
        ArtworkError::Case expected;
        std::chrono::milliseconds timeout;
    };
    // 403 and 429 both count as rate limiting, while 404 and 500 are plain bad responses. /big
    // gets 60 s so that the size limit ends it and not the clock, which would be reported as
    // transport, as /stall shows with 300 ms.
    const std::vector<Case> cases{
        {"/status/404", ArtworkError::Case::badResponse, std::chrono::seconds(20)},
        {"/status/500", ArtworkError::Case::badResponse, std::chrono::seconds(20)},
        {"/status/403", ArtworkError::Case::rateLimited, std::chrono::seconds(20)},
        {"/status/429", ArtworkError::Case::rateLimited, std::chrono::seconds(20)},
        {"/html", ArtworkError::Case::notAnImage, std::chrono::seconds(20)},
        {"/files/broken.png", ArtworkError::Case::notAnImage, std::chrono::seconds(20)},
        {"/big", ArtworkError::Case::tooLarge, std::chrono::seconds(60)},
        {"/redirect-plain", ArtworkError::Case::transport, std::chrono::seconds(20)},
        // The server stalls for 20 s; the request's own limit ends it.
        {"/stall", ArtworkError::Case::transport, std::chrono::milliseconds(300)},
    };
    for (const auto& c : cases) {
        try {
            fetcher.download(server_.base() + c.path, destination, c.timeout);
            ADD_FAILURE() << c.path << " was accepted";
        } catch (const ArtworkError& e) {
            EXPECT_EQ(e.kind(), c.expected) << c.path << ": " << e.what();
        }
        EXPECT_EQ(slurp(destination), "earlier art") << c.path;
        // One entry means just 12.png: a partial download left beside it would make two.
        EXPECT_EQ(std::distance(fs::directory_iterator(destination.parent_path()), fs::directory_iterator()), 1) << c.path;
    }
    // The plain-HTTP redirect target was never asked for: the refusal came before the hop.
    for (const auto& line : requests()) EXPECT_EQ(line.find("artwork.example.invalid"), std::string::npos);

    auto done = fetcher.download(server_.base() + "/redirect-to/files/ok.png", destination);
    EXPECT_EQ(done.width, 40);
    EXPECT_EQ(done.height, 56);
    auto image = Image::read(destination);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->width(), 40);
    EXPECT_EQ(std::distance(fs::directory_iterator(destination.parent_path()), fs::directory_iterator()), 1);
}

TEST(LibretroThumbnails, Addresses) {
    const std::string base = "https://thumbnails.example";
    // The ampersand becomes an underscore, as libretro names its files, before the rest is
    // percent-encoded: spaces turn into %20 while parentheses stay.
    EXPECT_EQ(LibretroThumbnails::boxartURL(base, GameSystem::genesis, "Sonic & Knuckles (World)"),
              base + "/Sega%20-%20Mega%20Drive%20-%20Genesis/Named_Boxarts/Sonic%20_%20Knuckles%20(World).png");
    EXPECT_EQ(LibretroThumbnails::boxartURL(base, GameSystem::gba, "Metroid Fusion (USA)"),
              base + "/Nintendo%20-%20Game%20Boy%20Advance/Named_Boxarts/Metroid%20Fusion%20(USA).png");
    EXPECT_EQ(LibretroThumbnails::boxartURL(base, GameSystem::gba, "Mario, Luigi's #1 [!] ~x~"),
              base + "/Nintendo%20-%20Game%20Boy%20Advance/Named_Boxarts/Mario%2C%20Luigi's%20%231%20[!]%20~x~.png");
    EXPECT_EQ(LibretroThumbnails::boxartURL(base, GameSystem::gba, "//"), base + "/Nintendo%20-%20Game%20Boy%20Advance/Named_Boxarts/__.png");
    // Slashes become underscores too, so a title stays one file name and cannot climb out of the
    // box-art folder.
    EXPECT_EQ(LibretroThumbnails::boxartURL(base, GameSystem::gba, "../../etc"),
              base + "/Nintendo%20-%20Game%20Boy%20Advance/Named_Boxarts/.._.._etc.png");
    EXPECT_EQ(LibretroThumbnails::boxartURL(base, GameSystem::gba, ""), std::nullopt);
    EXPECT_EQ(LibretroThumbnails::boxartURL(base, GameSystem::unknown, "Tetris"), std::nullopt);
    EXPECT_EQ(LibretroThumbnails::githubRepo(GameSystem::gb), "Nintendo_-_Game_Boy");
    EXPECT_EQ(LibretroThumbnails::githubRepo(GameSystem::unknown), std::nullopt);

    InMemoryPreferences preferences;
    EXPECT_EQ(LibretroEndpoints::fromPreferences(preferences).thumbnailsBaseURL, "https://thumbnails.libretro.com");
    preferences.setText(LibretroEndpoints::treeKey, "https://mirror.example/api/");
    EXPECT_EQ(LibretroEndpoints::fromPreferences(preferences).treeBaseURL, "https://mirror.example/api");
}

TEST(LibretroThumbnails, TreeListings) {
    // Two of the seven entries count. The folder name must match in case while the extension need
    // not, so Logo.PNG stays and named_boxarts is left out; an entry of the wrong type is passed
    // over without spoiling the listing.
    auto listing = LibretroThumbnails::parseGitHubTree(R"({"tree":[
        {"path":"Named_Boxarts/Tetris (USA).png","type":"blob"},
        {"path":"Named_Boxarts/Logo.PNG","type":"blob"},
        {"path":"named_boxarts/x.png","type":"blob"},
        {"path":"Named_Titles/Tetris (USA).png","type":"blob"},
        {"path":"Named_Boxarts","type":"tree"},
        {"path":7}, "odd"], "truncated": true})");
    EXPECT_TRUE(listing.valid);
    EXPECT_TRUE(listing.truncated);
    EXPECT_EQ(listing.names, (std::vector<std::string>{"Tetris (USA)", "Logo"}));
    EXPECT_FALSE(LibretroThumbnails::parseGitHubTree("<html>").valid);
    EXPECT_FALSE(LibretroThumbnails::parseGitHubTree(R"({"tree":{}})").valid);
    for (const char* real : {"pygithub-recursive-2012.json", "pygithub-tree-2026.json"}) {
        auto parsed = LibretroThumbnails::parseGitHubTree(slurp(std::string(VANTLE_FIXTURES_DIR) + "/real/github-tree/" + real));
        EXPECT_TRUE(parsed.valid) << real;
        EXPECT_FALSE(parsed.truncated) << real;
        EXPECT_TRUE(parsed.names.empty()) << real;  // a code repository: no box art folder
    }
}

TEST_F(ArtworkDownload, CatalogueFromNetworkThenDiskAndAgainWhenOld) {
    const std::string repo = "Nintendo_-_Game_Boy_Advance";
    writeFile(root_.path() / "trees" / (repo + ".json"),
              R"({"sha":"x","tree":[{"path":"Named_Boxarts/Metroid Fusion (USA).png","type":"blob"},
                  {"path":"Named_Boxarts/Castlevania - Aria of Sorrow (USA).png","type":"blob"}],"truncated":false})");
    LibretroEndpoints endpoints{.thumbnailsBaseURL = server_.base(), .treeBaseURL = server_.base(), .allowLoopbackHTTP = true};
    const fs::path cache = out_.path() / "BoxartIndex";
    auto clockNow = fs::file_time_type::clock::now();
    LibretroBoxartCatalog::Options options;
    // Captures clockNow by reference, so moving that variable ages the stored list without
    // waiting. It belongs to the filesystem clock, in which file write times are measured.
    options.now = [&clockNow] { return clockNow; };

    LibretroBoxartCatalog first(cache, endpoints, http_, options);
    auto answer = first.stems(GameSystem::gba);
    EXPECT_EQ(answer.status, LibretroBoxartCatalog::Status::ok);
    EXPECT_EQ(answer.catalog->size(), 2u);
    EXPECT_EQ(slurp(cache / "gba.txt"), "Metroid Fusion (USA)\nCastlevania - Aria of Sorrow (USA)");
    EXPECT_EQ(answer.catalog->pickBest({"Castlevania Aria"}, true), "Castlevania - Aria of Sorrow (USA)");
    ASSERT_EQ(requests().size(), 1u);
    // recursive=1 matters: without it GitHub lists the top level and not the files inside
    // Named_Boxarts.
    EXPECT_EQ(requests()[0], "/repos/libretro-thumbnails/" + repo + "/git/trees/master?recursive=1\tVantleArtwork/1.0\tapplication/vnd.github+json");
    EXPECT_EQ(first.stems(GameSystem::gba).catalog, answer.catalog);  // folded once per run

    // A new object has nothing in memory, so an answer without a second request must come from
    // gba.txt.
    LibretroBoxartCatalog second(cache, endpoints, http_, options);
    EXPECT_EQ(second.stems(GameSystem::gba).catalog->size(), 2u);
    EXPECT_EQ(requests().size(), 1u);  // from the disk

    // Eight days on, the stored list is too old, so the network is asked again and the new single
    // name replaces both earlier ones on disk. The entry without a type is accepted.
    clockNow += std::chrono::hours(24 * 8);
    writeFile(root_.path() / "trees" / (repo + ".json"), R"({"tree":[{"path":"Named_Boxarts/Zero Mission (USA).png"}]})");
    LibretroBoxartCatalog third(cache, endpoints, http_, options);
    EXPECT_EQ(third.stems(GameSystem::gba).catalog->size(), 1u);
    EXPECT_EQ(requests().size(), 2u);
    EXPECT_EQ(slurp(cache / "gba.txt"), "Zero Mission (USA)");
}

TEST_F(ArtworkDownload, CatalogueFailuresAreReportedAndNotStored) {
    LibretroEndpoints endpoints{.thumbnailsBaseURL = server_.base(), .treeBaseURL = server_.base(), .allowLoopbackHTTP = true};
    const fs::path cache = out_.path() / "BoxartIndex";
    writeFile(root_.path() / "trees" / "Nintendo_-_Game_Boy.status", "403");
    // A cut-off listing is still handed out for use but not stored, or the names it lacks would be
    // taken for absent until the file aged.
    writeFile(root_.path() / "trees" / "Nintendo_-_Game_Boy_Color.json",
              R"({"tree":[{"path":"Named_Boxarts/Part (USA).png"}],"truncated":true})");
    writeFile(root_.path() / "trees" / "Nintendo_-_Nintendo_Entertainment_System.json", "<html>busy</html>");
    writeFile(cache / "snes.txt", "a\n\nb\n");
    writeFile(cache / "n64.txt", "");

    LibretroBoxartCatalog catalog(cache, endpoints, http_);
    EXPECT_EQ(catalog.stems(GameSystem::gb).status, LibretroBoxartCatalog::Status::rateLimited);
    auto truncated = catalog.stems(GameSystem::gbc);
    EXPECT_EQ(truncated.status, LibretroBoxartCatalog::Status::truncated);
    EXPECT_EQ(truncated.catalog->size(), 1u);
    EXPECT_EQ(catalog.stems(GameSystem::nes).status, LibretroBoxartCatalog::Status::unavailable);
    // No repository belongs to this system, so the answer comes without a request, which the count
    // at the end relies on.
    EXPECT_EQ(catalog.stems(GameSystem::unknown).status, LibretroBoxartCatalog::Status::unavailable);
    EXPECT_FALSE(fs::exists(cache / "gb.txt"));
    EXPECT_FALSE(fs::exists(cache / "gbc.txt"));
    EXPECT_FALSE(fs::exists(cache / "nes.txt"));

    auto snes = catalog.stems(GameSystem::snes);
    ASSERT_EQ(snes.catalog->size(), 2u);
    EXPECT_EQ(snes.catalog->entries()[0].raw, "a");
    EXPECT_EQ(snes.catalog->entries()[1].raw, "b");
    // An empty file counts as missing: the network is asked (and answers 404 here).
    EXPECT_EQ(catalog.stems(GameSystem::n64).status, LibretroBoxartCatalog::Status::unavailable);
    // Game Boy, Game Boy Color, NES and N64 asked once each; SNES came from disk and the unknown
    // system asked nothing.
    EXPECT_EQ(requests().size(), 4u);
}
