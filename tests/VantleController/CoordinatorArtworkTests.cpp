// The coordinator's artwork half over a real database file, the simulated handheld and a loopback
// thumbnail server: Sync Now fetches the art and the library shows it; requests during a run fold
// into one more run, and Sync Now waits for both.

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "../VantleLibrary/ThumbnailServer.hpp"
#include "CoordinatorTestSupport.hpp"
#include "EventLoopWait.hpp"
#include "SessionTestSupport.hpp"
#include "VantleADB/ADBLocator.hpp"
#include "VantleController/SessionCoordinator.hpp"
#include "VantleLibrary/LibretroThumbnails.hpp"
#include "VantleLibrary/SyncNowText.hpp"
#include "VantleSupport/Image.hpp"

namespace vantle {
namespace {

namespace fs = std::filesystem;
using controllertest::adbFromOverrideOnly;
using controllertest::ScopedEnv;
using controllertest::waitFor;
using sessiontest::SimulatedHandheld;
using testsupport::TempDir;
using testsupport::ThumbnailServer;

std::string png(int width, int height) {
    auto bytes = Image::filled(width, height, {200, 40, 40, 255}).encodedPNG();
    return bytes ? std::string(bytes->begin(), bytes->end()) : std::string();
}

class CoordinatorArtwork : public SimulatedHandheld {
protected:
    void SetUp() override {
        SimulatedHandheld::SetUp();
        if (HasFatalFailure()) return;
        ASSERT_GT(server_.port(), 0);
        dataEnv_.emplace("VANTLE_DATA_DIR", (data_.path() / "Vantle").string());
        adbEnv_.emplace("VANTLE_ADB_PATH", adbPath_);
        // Box art comes from the loopback server only; images wait for the test's word.
        preferences_->setText(LibretroEndpoints::thumbnailsKey, server_.base() + "/hold");
        preferences_->setText(LibretroEndpoints::treeKey, server_.base());
        CoordinatorServices services;
        services.locateADB = adbFromOverrideOnly;
        services.temporaryFolder = pulls_.path();
        services.artworkLoopbackHTTP = true;
        coordinator_ = std::make_unique<SessionCoordinator>(preferences_, services);
        device_ = coordinator_->ensureStore()->upsertDevice(
            Device{.serial = sessiontest::simSerial, .displayName = "Test Handheld"});
    }
    void TearDown() override { coordinator_.reset(); }

    std::optional<Game> libraryGame(const std::string& name) {
        for (const auto& game : coordinator_->libraryGames()) {
            if (game.displayName == name) return game;
        }
        return std::nullopt;
    }
    int commandsContaining(const std::vector<nlohmann::json>& commands, const std::string& text) {
        int n = 0;
        for (const auto& command : commands) n += command.dump().find(text) != std::string::npos ? 1 : 0;
        return n;
    }
    TempDir data_, pulls_, serverRoot_;
    ThumbnailServer server_{serverRoot_.path()};
    std::optional<ScopedEnv> dataEnv_, adbEnv_;
    std::shared_ptr<InMemoryPreferences> preferences_ = std::make_shared<InMemoryPreferences>();
    std::unique_ptr<SessionCoordinator> coordinator_;
    Device device_;
};

TEST_F(CoordinatorArtwork, SyncNowFetchesTheArtAndTheLibraryShowsIt) {
    ScopedEnv offline("VANTLE_ARTWORK_NETWORK", "0");
    auto& c = *coordinator_;
    put("/sdcard/roms/gba/Golden Sun (USA, Europe).gba", "rom");
    put("/sdcard/roms/gba/Mother 3.gba", "rom");
    put("/sdcard/ES-DE/downloaded_media/gba/covers/Golden Sun (USA, Europe).png", png(30, 42));
    auto progress = std::make_shared<std::vector<std::string>>();
    QObject::connect(&c, &SessionCoordinator::syncProgressChanged, &c, [&c, progress] {
        if (c.syncProgress()) progress->push_back(c.syncProgress()->message);
    });

    c.syncNow(device_);
    ASSERT_TRUE(waitFor([&] { return !c.isSyncing(*device_.id); }));
    EXPECT_FALSE(c.isFetchingArtwork(*device_.id)) << "Sync Now ends with the artwork task";
    ASSERT_EQ(progress->size(), 2u);
    EXPECT_EQ(progress->back(), SyncNowText::fetchingArtwork);
    EXPECT_EQ(c.syncProgress(), std::nullopt);

    ASSERT_TRUE(waitFor([&] { return !c.refreshing(); }));
    auto golden = libraryGame("Golden Sun");
    ASSERT_TRUE(golden);
    ASSERT_TRUE(golden->artworkPath);
    EXPECT_EQ(golden->artworkSource, "ES-DE");
    EXPECT_EQ(fs::path(*golden->artworkPath).parent_path(), SessionCoordinator::artworkDirectory());
    auto image = Image::read(*golden->artworkPath);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->width(), 30);
    // The game without art anywhere stays on the list of games missing art; the network was not asked.
    std::vector<std::string> missing;
    for (const auto& game : c.gamesMissingArtwork()) missing.push_back(game.displayName);
    EXPECT_EQ(missing, std::vector<std::string>{"Mother 3"});
    EXPECT_EQ(testsupport::requestCount(serverRoot_.path()), 0);
}

TEST_F(CoordinatorArtwork, RequestsDuringARunFoldIntoOneMoreAndSyncNowWaitsForBoth) {
    auto& c = *coordinator_;
    put("/sdcard/roms/gba/Golden Sun (USA, Europe).gba", "rom");
    put("/sdcard/roms/gba/Nothing Anywhere.gba", "rom");
    const fs::path boxarts = serverRoot_.path() / "Nintendo - Game Boy Advance" / "Named_Boxarts";
    fs::create_directories(boxarts);
    std::ofstream(boxarts / "Golden Sun (USA, Europe).png", std::ios::binary) << png(40, 56);
    fs::create_directories(serverRoot_.path() / "trees");
    std::ofstream(serverRoot_.path() / "trees" / "Nintendo_-_Game_Boy_Advance.json")
        << R"({"tree":[{"path":"Named_Boxarts/Golden Sun (USA, Europe).png"}],"truncated":false})";
    adbCommands();

    c.syncNow(device_);
    // The Sync Now's artwork run is held at its first image request.
    ASSERT_TRUE(waitFor([&] { return testsupport::requestCount(serverRoot_.path(), "/hold/") > 0; }, 300000));
    ASSERT_TRUE(c.syncProgress());
    EXPECT_EQ(c.syncProgress()->phase, SessionCoordinator::SyncProgress::Phase::artwork);
    EXPECT_EQ(c.syncProgress()->message, SyncNowText::fetchingArtwork);
    EXPECT_TRUE(c.isFetchingArtwork(*device_.id));
    // The library window, an import and the device link all ask while it runs.
    for (int i = 0; i < 3; ++i) emit c.artworkRequested(*device_.id);
    c.pullArtwork(device_);
    c.pullArtwork(Device{.serial = "no id"});  // ignored
    c.syncNow(device_);  // ignored: one Sync Now per handheld
    EXPECT_TRUE(c.isSyncing(*device_.id));

    std::ofstream(serverRoot_.path() / "release") << "go";
    ASSERT_TRUE(waitFor([&] { return !c.isSyncing(*device_.id); }, 300000));
    EXPECT_FALSE(c.isFetchingArtwork(*device_.id));
    EXPECT_EQ(c.syncProgress(), std::nullopt);

    // Two runs: the held one and exactly one more. Each asked Daijishō's database once, because
    // a game without art remained after the media folders.
    EXPECT_EQ(commandsContaining(adbCommands(), "sqlite3 -readonly"), 2);

    ASSERT_TRUE(waitFor([&] { return !c.refreshing(); }));
    auto golden = libraryGame("Golden Sun");
    ASSERT_TRUE(golden);
    ASSERT_TRUE(golden->artworkPath);
    EXPECT_EQ(golden->artworkSource, "libretro-thumbnails");
    auto image = Image::read(*golden->artworkPath);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->height(), 56);
    auto nothing = libraryGame("Nothing Anywhere");
    ASSERT_TRUE(nothing);
    EXPECT_FALSE(nothing->artworkPath);
}

TEST_F(CoordinatorArtwork, WithEveryGamesArtInPlaceTheHandheldIsNotAsked) {
    ScopedEnv offline("VANTLE_ARTWORK_NETWORK", "0");
    auto& c = *coordinator_;
    auto store = c.ensureStore();
    auto game = store->upsertGames({Game{.deviceID = *device_.id, .displayName = "Golden Sun", .system = GameSystem::gba,
                                         .romPathOrURI = "/sdcard/roms/gba/Golden Sun.gba"}})
                    .front();
    const fs::path file = SessionCoordinator::artworkDirectory() / (std::to_string(*game.id) + ".png");
    fs::create_directories(file.parent_path());
    ASSERT_TRUE(Image::filled(30, 42, {1, 2, 3, 255}).writePNG(file));
    store->updateGameArtwork(*game.id, file.string(), std::string("ES-DE"));
    adbCommands();

    c.pullArtwork(device_);
    EXPECT_TRUE(c.isFetchingArtwork(*device_.id));
    ASSERT_TRUE(waitFor([&] { return !c.isFetchingArtwork(*device_.id); }));
    EXPECT_EQ(commandsContaining(adbCommands(), "shell"), 0);
    EXPECT_FALSE(c.refreshing()) << "nothing changed, nothing is published";
}

TEST_F(CoordinatorArtwork, ARequestWithoutAHandheldServiceEndsAtOnce) {
    // adb cannot be found: the run has nothing to work with and the task ends in the same step.
    adbEnv_.emplace("VANTLE_ADB_PATH", (data_.path() / "no-adb").string());
    auto& c = *coordinator_;
    c.pullArtwork(device_);
    EXPECT_FALSE(c.isFetchingArtwork(*device_.id));
    EXPECT_EQ(testsupport::requestCount(serverRoot_.path()), 0);
}

}  // namespace
}  // namespace vantle
