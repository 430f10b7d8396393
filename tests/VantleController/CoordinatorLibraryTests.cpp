// The coordinator's library half over a real database file and the simulated handheld: the
// refresh and what it publishes, Sync Now with its progress, notices and dates, the shared library
// sync, engine exclusions, browsing and manual import, and the continuity answers.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <algorithm>
#include <cstdlib>
#include <fstream>

#include "CoordinatorTestSupport.hpp"
#include "EventLoopWait.hpp"
#include "SessionTestSupport.hpp"
#include "VantleADB/ADBError.hpp"
#include "VantleADB/ADBLocator.hpp"
#include "VantleController/SessionCoordinator.hpp"
#include "VantleLibrary/SyncNowText.hpp"
#include "VantleNativeStream/StreamServerDownload.hpp"
#include "VantleNativeStream/StreamServerFile.hpp"
#include "VantleStream/ScrcpyEncoderGate.hpp"

namespace vantle {
namespace {

namespace fs = std::filesystem;
using controllertest::adbFromOverrideOnly;
using controllertest::count;
using controllertest::ScopedEnv;
using controllertest::waitFor;
using sessiontest::SimulatedHandheld;
using testsupport::TempDir;

// Returns the text of one playlist from the "real/playlists" folder below VANTLE_FIXTURES_DIR, a
// path fixed when the tests are built.
std::string fixture(const std::string& name) {
    return testsupport::readFile(fs::path(VANTLE_FIXTURES_DIR) / "real" / "playlists" / name);
}

// Builds playlist text in the JSON form, one item per path. The comma goes in front of each item
// but the first, so no trailing comma can break the JSON, and an empty list gives "items": [].
// Paths are pasted in unescaped and so must hold no quote or backslash.
std::string gbaPlaylist(const std::vector<std::string>& paths) {
    std::string items;
    for (const auto& path : paths) {
        if (!items.empty()) items += ",";
        items += R"({"path": ")" + path +
                 R"(", "label": "", "core_path": "DETECT", "core_name": "DETECT", "crc32": "00000000|crc"})";
    }
    return R"({"version": "1.5", "default_core_path": "", "label_display_mode": 0, "items": [)" + items + "]}";
}

// Gives each test a simulated handheld, a data folder of its own and a coordinator over both. The
// handheld is stored up front, so device_ carries a database id and tests may dereference
// *device_.id. A test that needs a second Vantle, or one in another environment, calls make()
// again.
class CoordinatorLibrary : public SimulatedHandheld {
protected:
    void SetUp() override {
        SimulatedHandheld::SetUp();
        // A fatal failure in the base SetUp only returns from that function, so it has to be
        // checked here before anything uses the simulator.
        if (HasFatalFailure()) return;
        // The environment is set before make(), so the coordinator and the store it opens find the
        // temporary folder and the simulated adb rather than those of the PC.
        dataEnv_.emplace("VANTLE_DATA_DIR", (data_.path() / "Vantle").string());
        adbEnv_.emplace("VANTLE_ADB_PATH", adbPath_);
        // The artwork a Sync Now asks for comes from the handheld only (the artwork tests cover the network).
        networkEnv_.emplace("VANTLE_ARTWORK_NETWORK", "0");
        coordinator_ = make();
        // The row handed back is kept, not the one passed in, because it has the id the store gave
        // it.
        device_ = coordinator_->ensureStore()->upsertDevice(
            Device{.serial = sessiontest::simSerial, .displayName = "Test Handheld"});
    }
    // The coordinator goes first, while its folders and environment variables are still in place;
    // the members themselves are destroyed only after this.
    void TearDown() override { coordinator_.reset(); }

    // Builds a coordinator like the one in SetUp. Each one shares preferences_, so a second one
    // stands for a later run that finds what the first stored there, and each puts its temporary
    // files in pulls_, where a test can look for leftovers.
    std::unique_ptr<SessionCoordinator> make() {
        CoordinatorServices services;
        services.locateADB = adbFromOverrideOnly;
        services.temporaryFolder = pulls_.path();
        return std::make_unique<SessionCoordinator>(preferences_, services);
    }

    // Starts a refresh and waits for it to end. The ASSERT returns from this helper only, so after
    // a timeout the calling test still goes on to its own checks.
    void refreshed(SessionCoordinator& c) {
        c.refresh();
        ASSERT_TRUE(waitFor([&] { return !c.refreshing(); }));
    }
    // `limitMs` only ends a hung test: a large library on a busy machine takes minutes.
    void synced(SessionCoordinator& c, const Device& device, int limitMs = 60000) {
        // The device needs an id, since the wait below asks by id. The wait ends for a failed sync
        // as well as a good one, so callers look at syncNotice() to tell them apart.
        c.syncNow(device);
        ASSERT_TRUE(waitFor([&] { return !c.isSyncing(*device.id); }, limitMs));
    }
    // The name the coordinator shows for the handheld, which may depend on the model it
    // identifies. Expected notices are built from it instead of from the stored "Test Handheld".
    std::string name(SessionCoordinator& c) { return device_.resolvedName(c.identifyDevice(device_)); }
    // Counts the listings of exactly this folder, with or without a trailing slash. The closing
    // quote in the pattern keeps subfolders out: '/storage/emulated' does not count for
    // "/storage". Reading adbCommands() also empties the record, so a second call sees only what
    // came after the first.
    int listings(const std::string& folder) {
        int n = 0;
        for (const auto& command : adbCommands()) {
            const std::string line = command.dump();
            if (line.find("ls -lab '" + folder + "'") != std::string::npos ||
                line.find("ls -lab '" + folder + "/'") != std::string::npos)
                ++n;
        }
        return n;
    }

    // Declared first and therefore destroyed last: the folders outlive the environment variables
    // that name them and the coordinator that works in them.
    TempDir data_, pulls_;
    std::optional<ScopedEnv> dataEnv_, adbEnv_, networkEnv_;
    // Held in memory and shared by every coordinator make() builds, so stored values pass from one
    // to the next without touching the PC's own settings.
    std::shared_ptr<InMemoryPreferences> preferences_ = std::make_shared<InMemoryPreferences>();
    std::unique_ptr<SessionCoordinator> coordinator_;
    Device device_;
};

TEST_F(CoordinatorLibrary, ARefreshPublishesEachChangeOnceAndNothingWhenNothingChanged) {
    auto& c = *coordinator_;
    auto database = c.store();
    Game gba{.deviceID = *device_.id, .displayName = "Golden Sun", .system = GameSystem::gba,
             .romPathOrURI = "/storage/emulated/0/roms/gba/Golden Sun.gba"};
    Game snes{.deviceID = *device_.id, .displayName = "Illusion of Gaia", .system = GameSystem::snes,
              .romPathOrURI = "/storage/emulated/0/roms/snes/Gaia.sfc"};
    // The games go straight into the store, before the counters are connected, so the first
    // refresh is what brings them to the coordinator.
    database->upsertGames({gba, snes});

    // Pairs a signal's counter with a name, so that a failure inside the loops below says which
    // signal it was.
    struct Watched {
        const char* name;
        std::shared_ptr<int> n;
    };
    const std::vector<Watched> watched{
        {"games", count(c, &SessionCoordinator::gamesChanged)},
        {"libraryGames", count(c, &SessionCoordinator::libraryGamesChanged)},
        {"librarySystemCounts", count(c, &SessionCoordinator::librarySystemCountsChanged)},
        {"libraryCountsByDevice", count(c, &SessionCoordinator::libraryCountsByDeviceChanged)},
        {"catalogCountsByDevice", count(c, &SessionCoordinator::catalogCountsByDeviceChanged)},
        {"devices", count(c, &SessionCoordinator::devicesChanged)},
        {"recipes", count(c, &SessionCoordinator::recipesChanged)},
        {"recipeNames", count(c, &SessionCoordinator::recipeNamesChanged)},
        {"gamesMissingArtwork", count(c, &SessionCoordinator::gamesMissingArtworkChanged)},
        {"catalogLoadState", count(c, &SessionCoordinator::catalogLoadStateChanged)},
    };
    // Kept apart from the watched list because the expected number differs: these two must stay at
    // 0, while the others reach 1.
    auto issues = count(c, &SessionCoordinator::issuesChanged);
    auto errors = count(c, &SessionCoordinator::errorMessageChanged);

    refreshed(c);
    EXPECT_EQ(c.catalogLoadState(), SessionCoordinator::CatalogLoadState::ready);
    ASSERT_EQ(c.games().size(), 2u);
    EXPECT_EQ(c.libraryGames(), c.games());
    EXPECT_EQ(c.librarySystemCounts(), (std::vector<SystemCount>{{GameSystem::gba, 1}, {GameSystem::snes, 1}}));
    // The size here is the number of systems counted for the handheld, gba and snes, and not the
    // number of games.
    EXPECT_EQ(c.catalogCountsByDevice().at(*device_.id).size(), 2u);
    EXPECT_EQ(c.devices().size(), 1u);
    EXPECT_EQ(c.recipeNames().size(), c.recipes().size());
    EXPECT_FALSE(c.recipes().empty());
    for (const auto& w : watched) EXPECT_EQ(*w.n, 1) << w.name;

    // Three refreshes in a row: the newest publishes, and with nothing changed nobody hears of it.
    c.refresh();
    c.refresh();
    refreshed(c);
    for (const auto& w : watched) EXPECT_EQ(*w.n, 1) << w.name;
    EXPECT_EQ(*issues, 0);
    EXPECT_EQ(*errors, 0);

    // A session's game is the game to continue, whatever the database says.
    c.setSessionGame(c.games().back());
    refreshed(c);
    EXPECT_EQ(c.continueGame(), c.games().back());

    // The idle state of a session asks for a refresh, which the library half answers.
    database->upsertGames({Game{.deviceID = *device_.id, .displayName = "Third", .system = GameSystem::nes,
                                .romPathOrURI = "/storage/emulated/0/roms/nes/Third.nes"}});
    // The signal is emitted by hand, so no session is needed to show that the library half is
    // connected to it. The third game appearing proves that a refresh ran.
    emit c.libraryRefreshRequested();
    ASSERT_TRUE(waitFor([&] { return c.games().size() == 3u; }));
}

// A plain file stands where the data folder should be, so the database cannot be created until the
// file is removed. The variable is set before the coordinator is made and outlives it, being
// declared earlier in the same scope.
TEST_F(CoordinatorLibrary, ADatabaseThatCannotOpenFailsTheCatalogUntilItOpens) {
    const fs::path folder = data_.path() / "Other";
    ScopedEnv data("VANTLE_DATA_DIR", folder.string());
    testsupport::writeFile(folder, "a file where the data folder belongs");
    auto c = make();
    c->setErrorMessage("earlier notice");
    c->refresh();
    // Checked without a wait: the failure is already published when refresh() returns.
    EXPECT_EQ(c->catalogLoadState(), SessionCoordinator::CatalogLoadState::failed);
    // The failure is told as a setup issue and must not overwrite a notice that is already
    // showing.
    EXPECT_EQ(c->errorMessage(), "earlier notice");
    EXPECT_EQ(c->issues(), std::vector<SetupIssue>{SetupIssue::databaseUnavailable()});

    // Only the obstacle is removed. It is reprobe() that has to open the database, load the
    // catalogue and clear the issue.
    fs::remove(folder);
    c->reprobe(SetupIssue::databaseUnavailable());
    ASSERT_TRUE(waitFor([&] { return c->catalogLoadState() == SessionCoordinator::CatalogLoadState::ready; }));
    EXPECT_TRUE(c->issues().empty());
}

TEST_F(CoordinatorLibrary, SyncNowPullsTheLibraryRecordsTheDateAndRemembersNewGames) {
    auto& c = *coordinator_;
    // The files are put below /sdcard while the playlist names the two gba games below
    // /storage/emulated/0. The same storage seen by two paths must not give a game twice, which
    // the list of exactly three titles below checks.
    put("/sdcard/roms/gba/Golden Sun (USA, Europe).gba", "rom");
    put("/sdcard/roms/gba/Mother 3.gba", "rom");
    put("/sdcard/roms/SNES/Illusion of Gaia (USA).sfc", "rom");
    put("/sdcard/RetroArch/playlists/Nintendo - Game Boy Advance.lpl",
        gbaPlaylist({"/storage/emulated/0/roms/gba/Golden Sun (USA, Europe).gba",
                     "/storage/emulated/0/roms/gba/Mother 3.gba"}));
    // A history in the old six-line format lies beside the JSON playlist. The sync has to get
    // through it without a notice and without a fourth title.
    put("/sdcard/RetroArch/playlists/content_history.lpl", fixture("old-6line-linux-content_history.lpl"));
    refreshed(c);

    auto progress = count(c, &SessionCoordinator::syncProgressChanged);
    // The counter is shared because the lambda stays connected for as long as the coordinator
    // lives, which is longer than this test's body.
    auto artwork = std::make_shared<int>(0);
    QObject::connect(&c, &SessionCoordinator::artworkRequested, &c, [&, artwork](qint64 id) {
        EXPECT_EQ(id, *device_.id);
        ++*artwork;
    });
    c.syncNow(device_);
    // The progress is there as soon as syncNow() returns, before the worker has reported anything,
    // so the views can show it at once.
    ASSERT_TRUE(c.syncProgress());
    EXPECT_EQ(c.syncProgress()->message, "Pulling library from " + name(c) + "…");
    EXPECT_EQ(c.syncProgress()->phase, SessionCoordinator::SyncProgress::Phase::scan);
    c.syncNow(device_);  // ignored while the first runs
    // One change for two calls shows that the second call did not restart or republish the
    // progress.
    EXPECT_EQ(*progress, 1);
    ASSERT_TRUE(waitFor([&] { return !c.isSyncing(*device_.id); }));

    EXPECT_EQ(c.syncProgress(), std::nullopt);
    EXPECT_EQ(c.syncNotice(), std::nullopt);
    // The date is recorded only now, at the end of a sync that finished without a notice.
    ASSERT_TRUE(c.lastSyncedAt().contains(*device_.id));
    EXPECT_EQ(LastSynced::load(*preferences_), c.lastSyncedAt()) << "the date kept is the date stored";
    std::vector<std::string> titles;
    // The library was empty before, so the ids of all three games must equal the set of newly
    // synced ones.
    std::set<int64_t> ids;
    for (const auto& game : c.games()) {
        titles.push_back(game.displayName);
        ids.insert(*game.id);
    }
    std::sort(titles.begin(), titles.end());
    EXPECT_EQ(titles, (std::vector<std::string>{"Golden Sun", "Illusion of Gaia", "Mother 3"}));
    EXPECT_EQ(c.newlySyncedGameIDs(), ids);
    // At least one request is asked for, not an exact number; each one must carry this handheld's
    // id.
    EXPECT_GE(*artwork, 1);
    // The middle of the text holds a date that varies, so only its start and its end are compared.
    // rfind with position 0 is a test for a prefix.
    EXPECT_EQ(c.lastSyncedHelp(device_).rfind("Last synced ", 0), 0u) << c.lastSyncedHelp(device_);
    EXPECT_TRUE(c.lastSyncedHelp(device_).ends_with(" · 3 games")) << c.lastSyncedHelp(device_);
    // A device without an id has neither games nor a date, and the lookup must cope with that.
    EXPECT_EQ(c.lastSyncedHelp(Device{.serial = "other"}), "0 games · never synced from this PC");

    // A second sync with nothing changed publishes no game and adds no new one.
    auto games = count(c, &SessionCoordinator::gamesChanged);
    auto fresh = count(c, &SessionCoordinator::newlySyncedGameIDsChanged);
    synced(c, device_);
    EXPECT_EQ(*games, 0);
    EXPECT_EQ(*fresh, 0);

    // A later run finds the date where this one left it.
    auto later = make();
    EXPECT_EQ(later->lastSyncedAt(), c.lastSyncedAt());
}

TEST_F(CoordinatorLibrary, TwoCallersShareOneSyncAndAHandheldWithoutIdIsNotRead) {
    auto& c = *coordinator_;
    put("/sdcard/roms/nes/Zelda.nes", "rom");
    // Reading the record empties it, so the listings counted below belong to the syncs of this
    // test and not to SetUp.
    adbCommands();
    std::vector<LibrarySyncReport> reports;
    c.runLibrarySync(device_, [&](const std::optional<LibrarySyncReport>& r) {
        ASSERT_TRUE(r);
        reports.push_back(*r);
    });
    // Called while the first sync is still running. The second caller joins it and is answered
    // with the same report, which the single listing of /storage confirms.
    c.runLibrarySync(device_, [&](const std::optional<LibrarySyncReport>& r) {
        ASSERT_TRUE(r);
        reports.push_back(*r);
    });
    ASSERT_TRUE(waitFor([&] { return reports.size() == 2; }));
    EXPECT_EQ(reports[0], reports[1]);
    EXPECT_EQ(reports[0].completedSteps, 1);
    EXPECT_EQ(reports[0].outcome(), LibrarySyncReport::Outcome::success);
    EXPECT_EQ(listings("/storage"), 1) << "one pass over the handheld";

    // This device has a serial but no id. The callback is called before runLibrarySync() returns,
    // which is why the third report is asserted without a wait.
    c.runLibrarySync(Device{.serial = sessiontest::simSerial}, [&](const std::optional<LibrarySyncReport>& r) {
        ASSERT_TRUE(r);
        reports.push_back(*r);
    });
    ASSERT_EQ(reports.size(), 3u);
    // A report with default values, as no step was taken.
    EXPECT_EQ(reports[2], LibrarySyncReport{});
    // The earlier listings() call emptied the record, so 0 means that nothing was read for the
    // device without an id.
    EXPECT_EQ(listings("/storage"), 0);
}

TEST_F(CoordinatorLibrary, FailedAndIncompleteSyncsSayWhyAndKeepTheDate) {
    auto& c = *coordinator_;
    // One good folder and an unreadable playlist: incomplete.
    put("/sdcard/roms/gba/Golden Sun.gba", "rom");
    // The text is not valid JSON, so this playlist fails while the folder beside it can still be
    // read. That makes the sync incomplete and not failed.
    put("/sdcard/RetroArch/playlists/Nintendo - Game Boy Advance.lpl", "{ not a playlist");
    synced(c, device_);
    ASSERT_TRUE(c.syncNotice());
    EXPECT_FALSE(c.syncNotice()->failed);
    EXPECT_EQ(c.syncNotice()->message.rfind("Sync of " + name(c) + " is incomplete — Playlist unreadable: ", 0), 0u)
        << c.syncNotice()->message;
    EXPECT_TRUE(c.syncNotice()->message.ends_with(". Sync again to finish.")) << c.syncNotice()->message;
    // An incomplete sync leaves no date, so the handheld does not look up to date while part of
    // its library is unread.
    EXPECT_FALSE(c.lastSyncedAt().contains(*device_.id));
    EXPECT_EQ(c.syncProgress(), std::nullopt);

    // The notice goes at the start of the next Sync Now; without adb nothing can be read.
    ScopedEnv noAdb("VANTLE_ADB_PATH", std::nullopt);
    auto other = make();
    synced(*other, device_);
    ASSERT_TRUE(other->syncNotice());
    // Nothing at all could be read, which sets failed and changes the wording from "is incomplete"
    // to "Couldn't sync".
    EXPECT_TRUE(other->syncNotice()->failed);
    EXPECT_EQ(other->syncNotice()->message, "Couldn't sync " + name(*other) + " — " +
                                                std::string(ADBError::adbNotFound().what()) +
                                                ". Check the connection and try again.");
    EXPECT_FALSE(other->lastSyncedAt().contains(*device_.id));
}

TEST_F(CoordinatorLibrary, AnExcludedSystemLeavesTheLibraryAtOnceAndIsStored) {
    auto& c = *coordinator_;
    c.store()->upsertGames({Game{.deviceID = *device_.id, .displayName = "A", .system = GameSystem::gba,
                                 .romPathOrURI = "/storage/emulated/0/roms/gba/A.gba"},
                            Game{.deviceID = *device_.id, .displayName = "B", .system = GameSystem::nes,
                                 .romPathOrURI = "/storage/emulated/0/roms/nes/B.nes"}});
    refreshed(c);
    // Connected after the first refresh, so it counts only what exclusions do. It must still be 0
    // once gba has been taken out and put back.
    auto catalog = count(c, &SessionCoordinator::catalogCountsByDeviceChanged);

    c.setEngine(GameSystem::gba, false, device_);
    // The exclusion holds in memory as soon as setEngine() returns. The filtered library and the
    // write to the store come later, so each of them is waited for.
    EXPECT_EQ(c.excludedEngines(), (DeviceEngineFilter::Exclusions{{*device_.id, {GameSystem::gba}}}));
    ASSERT_TRUE(waitFor([&] { return c.libraryGames().size() == 1u; }));
    EXPECT_EQ(c.libraryGames().front().displayName, "B");
    EXPECT_EQ(c.librarySystemCounts(), (std::vector<SystemCount>{{GameSystem::nes, 1}}));
    // The catalogue still counts both systems, so an excluded one can be offered for inclusion
    // again.
    EXPECT_EQ(c.catalogCountsByDevice().at(*device_.id).size(), 2u) << "the catalogue counts before exclusion";
    ASSERT_TRUE(waitFor([&] { return c.store()->excludedEngines() == c.excludedEngines(); }));

    // Including it again leaves no empty entry, in memory and on disk; a refresh keeps it so.
    c.setEngine(GameSystem::gba, true, device_);
    // The handheld's entry goes with its last excluded system. An empty set left under its id
    // would make this comparison and the one with the store fail.
    EXPECT_TRUE(c.excludedEngines().empty());
    ASSERT_TRUE(waitFor([&] { return c.libraryGames().size() == 2u && c.store()->excludedEngines().empty(); }));
    refreshed(c);
    EXPECT_TRUE(c.excludedEngines().empty());
    EXPECT_EQ(*catalog, 0);

    // An exclusion made while a refresh reads is what the refresh publishes.
    c.refresh();
    // There is no wait between refresh() and this call. If the refresh published the exclusions it
    // had read earlier, the nes game would come back and the wait below would time out.
    c.setEngine(GameSystem::nes, false, device_);
    ASSERT_TRUE(waitFor([&] { return !c.refreshing() && c.libraryGames().size() == 1u; }));
    EXPECT_EQ(c.excludedEngines(), (DeviceEngineFilter::Exclusions{{*device_.id, {GameSystem::nes}}}));
    EXPECT_EQ(c.libraryGames().front().displayName, "A");
    c.setEngine(GameSystem::nes, true, device_);
    ASSERT_TRUE(waitFor([&] { return c.libraryGames().size() == 2u && c.store()->excludedEngines().empty(); }));

    // A handheld the store does not know: the write fails and the change is undone with a notice.
    c.setEngine(GameSystem::nes, false, Device{.id = 4242, .serial = "gone"});
    EXPECT_EQ(c.excludedEngines().size(), 1u);
    ASSERT_TRUE(waitFor([&] { return c.excludedEngines().empty() && c.errorMessage(); }));
    // The games belong to device_, so an exclusion for another handheld neither hides them while
    // it lasts nor after it is undone.
    EXPECT_EQ(c.libraryGames().size(), 2u);
}

TEST_F(CoordinatorLibrary, TheLibraryIsTheGamesListItselfWhileNothingIsExcludedAndAListHandedOutStaysAsItWas) {
    auto& c = *coordinator_;
    // Makes a game of the stored handheld whose path differs by title only, so each title stands
    // for a separate game.
    auto game = [&](const char* title, GameSystem system) {
        return Game{.deviceID = *device_.id, .displayName = title, .system = system,
                    .romPathOrURI = std::string("/storage/emulated/0/roms/") + title};
    };
    c.store()->upsertGames({game("A", GameSystem::gba), game("B", GameSystem::nes)});
    refreshed(c);
    ASSERT_EQ(c.games().size(), 2u);
    // One list for both (a big library is not held twice), and the same list for every reader.
    EXPECT_EQ(c.sharedLibraryGames(), c.sharedGames());
    EXPECT_EQ(c.sharedGames(), c.sharedGames());
    // games() refers into the shared list and makes no copy. Code that needs the list beyond the
    // next refresh should hold sharedGames() instead.
    EXPECT_EQ(&c.games(), c.sharedGames().get());

    // A reader keeps the list it was given: a change replaces the coordinator's list, never edits it.
    const auto kept = c.sharedGames();
    c.store()->upsertGames({game("C", GameSystem::nes)});
    refreshed(c);
    ASSERT_EQ(c.games().size(), 3u);
    // The kept list still has A and B after C was published, so a reader may go on using it while
    // the coordinator moves to a new one.
    EXPECT_EQ(kept->size(), 2u);
    EXPECT_NE(c.sharedGames(), kept);
    EXPECT_EQ(c.sharedLibraryGames(), c.sharedGames());

    // An excluded system gives the library a list of its own; included again, they are one again.
    const auto whole = c.sharedLibraryGames();
    c.setEngine(GameSystem::gba, false, device_);
    ASSERT_TRUE(waitFor([&] { return c.libraryGames().size() == 2u; }));
    // With gba excluded the library holds B and C, while games() keeps all 3, so the two can no
    // longer share one list.
    EXPECT_NE(c.sharedLibraryGames(), c.sharedGames());
    EXPECT_EQ(c.games().size(), 3u);
    EXPECT_EQ(whole->size(), 3u);
    c.setEngine(GameSystem::gba, true, device_);
    ASSERT_TRUE(waitFor([&] { return c.libraryGames().size() == 3u && c.store()->excludedEngines().empty(); }));
    // The pointers are equal again, so the filtered list was dropped in favour of the shared one
    // and not just refilled with the same games.
    EXPECT_EQ(c.sharedLibraryGames(), c.sharedGames());
    EXPECT_EQ(c.libraryGames(), c.games());
}

TEST_F(CoordinatorLibrary, BrowsingAndManualImport) {
    auto& c = *coordinator_;
    set("/sdCards", R"(["1234-ABCD"])");
    // This rom lies on the SD card, outside /sdcard/Games, so the scan of that folder below must
    // not count it.
    put("/storage/1234-ABCD/roms/snes/Illusion of Gaia (USA).sfc", "rom");
    put("/sdcard/Games/gba/Golden Sun (USA, Europe).gba", "rom");
    put("/sdcard/Games/gba/Mother 3 (Japan).gba", "rom");
    put("/sdcard/Playlists/Nintendo - Game Boy Advance.lpl",
        gbaPlaylist({"/sdcard/Games/gba/Golden Sun (USA, Europe).gba"}));

    // An optional tells "not answered yet" from "answered with an empty list", which a plain
    // vector could not do.
    std::optional<std::vector<RemoteFile>> volumes;
    c.listVolumes(device_, [&](const std::vector<RemoteFile>& v, const std::optional<std::string>&) { volumes = v; });
    ASSERT_TRUE(waitFor([&] { return volumes.has_value(); }));
    ASSERT_EQ(volumes->size(), 2u);
    EXPECT_EQ((*volumes)[0].name, "Internal Storage");
    EXPECT_EQ((*volumes)[1].name, "SD Card (1234-ABCD)");

    std::optional<std::vector<RemoteFile>> entries;
    std::optional<std::string> failure;
    c.listRemoteDirectory("/sdcard/Games/gba", device_, [&](const std::vector<RemoteFile>& e, const std::optional<std::string>& f) {
        entries = e;
        failure = f;
    });
    ASSERT_TRUE(waitFor([&] { return entries.has_value(); }));
    EXPECT_EQ(entries->size(), 2u);
    EXPECT_EQ(failure, std::nullopt);
    entries.reset();
    c.listRemoteDirectory("/sdcard/nowhere", device_, [&](const std::vector<RemoteFile>& e, const std::optional<std::string>& f) {
        entries = e;
        failure = f;
    });
    ASSERT_TRUE(waitFor([&] { return entries.has_value(); }));
    // A failed listing still calls back, with the reason in the second argument, so a view that
    // waits for the answer is not left hanging.
    EXPECT_TRUE(failure.has_value());

    std::optional<int> found;
    // The text is a marker for "not answered yet". A call that succeeds replaces it with
    // std::nullopt, so an old empty value cannot pass for a result.
    std::optional<std::string> error = "unset";
    auto counted = [&](std::optional<int> n, const std::optional<std::string>& f) {
        found = n;
        error = f;
    };
    c.setErrorMessage("old notice");
    c.scan("/sdcard/Games", device_, counted);
    EXPECT_EQ(c.errorMessage(), std::nullopt) << "every scan clears the notice";
    ASSERT_TRUE(waitFor([&] { return found.has_value() || !error.has_value(); }));
    EXPECT_EQ(found, 2);
    // The count reaches the callback before the library is sure to show the games, so the
    // published list has a wait of its own.
    ASSERT_TRUE(waitFor([&] { return c.games().size() == 2u; }));

    found.reset();
    error = "unset";
    c.importRemotePlaylist("/sdcard/Playlists/Nintendo - Game Boy Advance.lpl", device_, counted);
    ASSERT_TRUE(waitFor([&] { return found.has_value(); }));
    // The count is the playlist's one entry, although the game is already known. The library
    // therefore stays at 2 games.
    EXPECT_EQ(found, 1);
    EXPECT_EQ(error, std::nullopt);
    EXPECT_TRUE(fs::is_empty(pulls_.path())) << "the pulled playlist is removed";
    EXPECT_EQ(c.games().size(), 2u) << "the playlist names a game already in the library";

    // A playlist file on this PC, in the old six-line format.
    found.reset();
    // This call takes the playlist's text and its file name, where importRemotePlaylist() takes a
    // path on the handheld.
    c.importPlaylist(fixture("old-6line-linux-content_history.lpl"), "content_history.lpl", device_, counted);
    ASSERT_TRUE(waitFor([&] { return found.has_value(); }));
    EXPECT_GT(*found, 0);
    ASSERT_TRUE(waitFor([&] { return c.games().size() > 2u; }));

    // No stored handheld: nothing is read.
    found.reset();
    error.reset();
    c.importPlaylist("{}", "x.lpl", Device{.serial = "new"}, counted);
    // The refusal comes before importPlaylist() returns, so no wait is needed. The scan below is
    // refused in the same way, and found stays empty because neither call gives a count.
    EXPECT_EQ(error, "No handheld selected.");
    c.scan("/sdcard/Games", Device{.serial = "new"}, counted);
    EXPECT_EQ(error, "No handheld selected.");
    EXPECT_EQ(found, std::nullopt);
}

// Quitting while a worker waits on the handheld cancels its adb call: each worker ends there,
// and the coordinator's teardown goes on to its end (the exclusion writes handed in are kept).
TEST_F(CoordinatorLibrary, ClosingTheCoordinatorDuringEachHandheldWorkerEndsItCleanly) {
    // Each pair holds a label for the failure trace and the call that starts one kind of worker.
    // The first four pass an empty callback, so a worker must also cope with having nobody to
    // answer.
    const std::vector<std::pair<std::string, std::function<void(SessionCoordinator&, const Device&)>>> roads = {
        {"listVolumes", [](SessionCoordinator& c, const Device& d) { c.listVolumes(d, {}); }},
        {"listRemoteDirectory", [](SessionCoordinator& c, const Device& d) { c.listRemoteDirectory("/sdcard", d, {}); }},
        {"scan", [](SessionCoordinator& c, const Device& d) { c.scan("/sdcard/Games", d, {}); }},
        {"importRemotePlaylist",
         [](SessionCoordinator& c, const Device& d) { c.importRemotePlaylist("/sdcard/a.lpl", d, {}); }},
        {"syncNow", [](SessionCoordinator& c, const Device& d) { c.syncNow(d); }},
        {"automaticResumeAssessments",
         [](SessionCoordinator& c, const Device& d) { c.automaticResumeAssessments(d, [](auto&&...) {}); }},
        {"retroArchSavingSummary",
         [](SessionCoordinator& c, const Device& d) { c.retroArchSavingSummary(d, [](const std::string&) {}); }},
    };
    put("/sdcard/Games/gba/Golden Sun (USA, Europe).gba", "rom");
    // The fixture's own coordinator is closed first, so each round has just one coordinator on the
    // database and the simulator.
    coordinator_.reset();
    for (const auto& [name, start] : roads) {
        SCOPED_TRACE(name);
        set("/faults/slowMs", "30000");
        auto c = make();
        const Device device = c->ensureStore()->upsertDevice(Device{.serial = sessiontest::simSerial});
        // This exclusion is handed in just before the worker starts, so its write may still be
        // waiting when the coordinator closes. Each round uses the same handheld and system, so
        // the store holds one entry however many rounds have run.
        c->setEngine(GameSystem::nes, false, device);
        // Commands left from an earlier round would otherwise satisfy the wait below before this
        // round's worker had reached adb.
        adbCommands();  // cleared
        start(*c, device);
        // The worker is inside its adb call once the simulator received one for the handheld (on a
        // loaded machine the start of a simulated adb call alone can take many seconds).
        ASSERT_TRUE(waitFor([&] {
            // Each poll empties the record and sees only new commands. That is enough, because the
            // first one that names the handheld ends the wait.
            for (const auto& command : adbCommands()) {
                if (command.dump().find(sessiontest::simSerial) != std::string::npos) return true;
            }
            return false;
        }, 180000));
        // The adb call is held up for 30 seconds, so the worker is still inside it when the
        // coordinator is destroyed.
        c.reset();  // a worker escaping with its cancellation ends the whole process here
        set("/faults/slowMs", "0");
        auto reopened = make();
        EXPECT_EQ(reopened->ensureStore()->excludedEngines().size(), 1u) << "the teardown finished the exclusion write";
    }
}

TEST_F(CoordinatorLibrary, ContinuityAnswersAndTheSessionMenuLine) {
    auto& c = *coordinator_;
    refreshed(c);
    // None of the three handoff commands is accepted for this handheld. Each one still leaves a
    // receipt with the reason, so the user gets an answer.
    for (auto command : {ContinuityCommand::pickup, ContinuityCommand::leaveOnHandheld, ContinuityCommand::recover}) {
        c.requestContinuity(command, *device_.id);
        ASSERT_TRUE(c.continuityReceipt());
        EXPECT_FALSE(c.continuityReceipt()->accepted);
        EXPECT_EQ(c.continuityReceipt()->message,
                  "Live handoff is unavailable on this RG405V: moving a running game onto the PC has not passed the "
                  "device safety check.");
    }
    // The id 999 belongs to no stored handheld, which gives the general refusal and not the one
    // about the device.
    c.requestContinuity(ContinuityCommand::quitSession, 999);
    EXPECT_EQ(c.continuityReceipt()->message, "That isn't available for this handheld.");

    // Quitting is the only control that may be offered. The loop also accepts an empty list, as it
    // judges what is offered and not whether something is.
    for (const auto& control : c.continuityPicture(*device_.id).controls)
        EXPECT_EQ(control.command, ContinuityCommand::quitSession);

    const auto location = c.continuityPicture(std::nullopt).location;
    // The menu line follows the location's summary when there is one and falls back to a fixed
    // text, so the expected value is worked out in the same way.
    const std::string idle = location ? location->summary : "No active session";
    EXPECT_EQ(c.menuStatusLine(), idle);
    c.setState(SessionState::failed("the stream stopped"));
    const auto failed = c.continuityPicture(std::nullopt).location;
    // A location that has really been checked takes precedence over the failure text, so the
    // failure is expected only where there is no such location.
    if (!failed || failed->summary == DeviceOwnership::uncheckedSummary()) {
        EXPECT_EQ(c.menuStatusLine(), "Session failed: the stream stopped");
    }
    Game game{.id = 1, .deviceID = *device_.id, .displayName = "Golden Sun"};
    // The launching text takes its title from the pending game, so that is set before the state.
    c.setPendingGame(game);
    c.setState(SessionState::launching());
    EXPECT_EQ(c.menuStatusLine(), "Launching Golden Sun…");
}

TEST_F(CoordinatorLibrary, TheModelComesFromTheDeviceAndItsIdentityProperties) {
    // Without the manifest no model can be matched and the checks below would fail for a reason
    // that is not the coordinator's.
    if (DeviceManifest::shared().entries().empty()) GTEST_SKIP() << "no device manifest among the resources";
    auto& c = *coordinator_;
    // This handheld is not in the store. It is identified from the fields given here and from the
    // properties set below, and the fields alone are not enough.
    Device device{.id = 7, .serial = "0123456789", .displayName = "Handheld"};
    EXPECT_EQ(c.identifyDevice(device), std::nullopt);
    auto identities = count(c, &SessionCoordinator::identityPropsChanged);
    c.setIdentityProps({{7, {{"ro.product.model", "Retroid Pocket 2S"}}}});
    // The same properties are set twice on purpose: the second call changes nothing and must not
    // signal.
    c.setIdentityProps({{7, {{"ro.product.model", "Retroid Pocket 2S"}}}});
    EXPECT_EQ(*identities, 1);
    const auto match = c.identifyDevice(device);
    ASSERT_TRUE(match);
    EXPECT_EQ(match->entry.id, "retroid-pocket-2s");
    // The properties are kept by device id. Those of handheld 7 must not give handheld 8 a model,
    // although both have the same display name.
    EXPECT_EQ(c.identifyDevice(Device{.id = 8, .serial = "x", .displayName = "Handheld"}), std::nullopt);
}

TEST_F(CoordinatorLibrary, ThePCsCompanionIdIsMadeOnceAndKept) {
    const std::string first = coordinator_->companionMacID();
    // 36 characters is the length of a UUID in text form without braces: 32 hex digits and 4
    // hyphens. The next line requires capitals, since converting to upper case must change
    // nothing.
    EXPECT_EQ(first.size(), 36u);
    EXPECT_EQ(QString::fromStdString(first).toUpper().toStdString(), first);
    EXPECT_EQ(preferences_->text("companionMacID"), first);
    EXPECT_EQ(coordinator_->companionMacID(), first);
    // A new coordinator over the same preferences reads the stored id and does not make another.
    EXPECT_EQ(make()->companionMacID(), first);
}

TEST_F(CoordinatorLibrary, LookupsForTheLibraryViews) {
    auto& c = *coordinator_;
    refreshed(c);
    Game game{.id = 1, .deviceID = *device_.id, .displayName = "A"};
    // The game has no recipe yet, so the text says that the player is settled at launch.
    EXPECT_EQ(c.recipeName(game), "Handheld player · checked on launch");
    ASSERT_FALSE(c.recipes().empty());
    for (const auto& recipe : c.recipes()) {
        game.launchRecipeID = recipe.id;
        // An inferred recipe is shown with the same words as none at all. Its name appears only
        // when the recipe has another provenance.
        EXPECT_EQ(c.recipeName(game),
                  recipe.provenance == Provenance::inferred ? "Handheld player · checked on launch" : recipe.name);
    }
    // The pair is the handheld's serial and its boot id. Without a game both are empty, and until
    // the boot id is known only the second one is.
    EXPECT_EQ(c.artworkScope(std::nullopt), std::make_pair(std::string(), std::string()));
    EXPECT_EQ(c.artworkScope(game), std::make_pair(std::string(sessiontest::simSerial), std::string()));
    c.setBootIDs({{sessiontest::simSerial, "boot-1"}});
    EXPECT_EQ(c.artworkScope(game), std::make_pair(std::string(sessiontest::simSerial), std::string("boot-1")));
}

}  // namespace
}  // namespace vantle

namespace vantle {
namespace {

// A large library synced through the coordinator while the main thread keeps a heartbeat: the
// longest gap between beats (publication included) is recorded, not judged; speed is the
// benchmarks' business. What is judged: everything arrives, and a second sync with nothing
// changed publishes nothing and writes nothing.
TEST_F(CoordinatorLibrary, ALargeLibrarySyncsOffTheMainThreadAndASecondSyncChangesNothing) {
    // Large enough for many folders and long playlists; the 5,000-game figures come from the
    // library sync benchmark, so this stays inside a sanitizer build's per-test limit on two cores.
    constexpr int folders = 30, roms = 2500, entries = 1000;
    // The ten extensions stand for ten systems, one for each, which the count of systems after the
    // first sync relies on.
    const char* const extensions[] = {"gba", "sfc", "nes", "md", "gb", "gbc", "n64", "sms", "gg", "pce"};
    for (int i = 0; i < roms; ++i) {
        // The folder decides the extension, so each folder holds one system. Rom 37 goes to folder
        // 37 % 30 = 7 with extension 7 % 10 = 7, giving "/sdcard/roms/set7/Game 37 (USA).sms".
        const int f = i % folders;
        put("/sdcard/roms/set" + std::to_string(f) + "/Game " + std::to_string(i) + " (USA)." +
                extensions[f % std::size(extensions)],
            "rom");
    }
    const char* names[] = {"Nintendo - Game Boy Advance.lpl", "Nintendo - Game Boy.lpl", "Sega - Mega Drive - Genesis.lpl"};
    for (int p = 0; p < 3; ++p) {
        std::vector<std::string> paths;
        // These files are never put on the handheld, so the entries can reach the library through
        // the playlists only. The playlist number in the path keeps "Entry 0" of one list apart
        // from "Entry 0" of the next.
        for (int i = 0; i < entries; ++i)
            paths.push_back("/storage/emulated/0/Playlisted/" + std::to_string(p) + "/Entry " + std::to_string(i) + ".zip");
        put(std::string("/sdcard/RetroArch/playlists/") + names[p], gbaPlaylist(paths));
    }
    auto& c = *coordinator_;
    refreshed(c);

    QElapsedTimer clock;
    qint64 last = 0, longest = 0;
    QTimer heartbeat;
    // Runs on the main thread's event loop, so a beat that comes late shows how long that thread
    // was busy with something else.
    QObject::connect(&heartbeat, &QTimer::timeout, [&] {
        const qint64 now = clock.elapsed();
        longest = std::max(longest, now - last);
        last = now;
    });
    clock.start();
    heartbeat.start(5);
    // The limit is 30 minutes, 1,800,000 ms.
    synced(c, device_, 30 * 60 * 1000);
    RecordProperty("firstSyncLongestMainThreadGapMs", std::to_string(longest));
    EXPECT_EQ(c.syncNotice(), std::nullopt);
    // 2500 roms and 3 playlists of 1000 entries give 5500 games, none of them merged or lost.
    EXPECT_EQ(c.games().size(), static_cast<std::size_t>(roms + 3 * entries));
    EXPECT_EQ(c.newlySyncedGameIDs().size(), c.games().size());
    // The three playlists belong to systems that the roms already cover, so the number stays at
    // ten.
    EXPECT_EQ(c.librarySystemCounts().size(), std::size(extensions));

    auto games = count(c, &SessionCoordinator::gamesChanged);
    auto library = count(c, &SessionCoordinator::libraryGamesChanged);
    const auto changes = [&] {
        // SQLite's total_changes() counts the rows inserted, updated or deleted since this
        // connection was opened. The same figure before and after means that the second sync wrote
        // no row through it. If the query gives no value, -1 stands in.
        return c.store()->dbQueue().read([](auto& db) { return db.int64("SELECT total_changes()").value_or(-1); });
    };
    const auto written = changes();
    longest = 0;
    // The last beat is moved up to now, so the time spent on the checks since the first sync does
    // not count as a gap of the second.
    last = clock.elapsed();
    synced(c, device_, 30 * 60 * 1000);
    RecordProperty("secondSyncLongestMainThreadGapMs", std::to_string(longest));
    EXPECT_EQ(*games, 0);
    EXPECT_EQ(*library, 0);
    EXPECT_EQ(changes(), written);
}

}  // namespace
}  // namespace vantle

namespace vantle {
namespace {

// A server file whose version a handheld's server named when it refused it is known by its content
// from then on: the probe shows the version notice for it before the next Play, and a file of other
// content clears it.
TEST_F(CoordinatorLibrary, AServerFileAHandheldRefusedIsShownAsOfItsVersionBeforeTheNextPlay) {
    const fs::path server = data_.path() / "scrcpy-server";
    testsupport::writeFile(server, "a server file of another version\n");
    fs::permissions(server, fs::perms::owner_read | fs::perms::owner_write);
    ScopedEnv chosen("VANTLE_SCRCPY_SERVER", server.string());
    auto& c = *coordinator_;
    c.ensureADB();
    c.probeStreamServer();
    EXPECT_TRUE(waitFor([&] { return c.issues().empty(); }));

    // Stands for the refusal by a handheld: the version is noted under the digest of the file's
    // present content, which the next probe finds again.
    StreamServerFile::noteVersion(server, StreamServerFile::checkedDigest(server, nullptr), "4.0");
    c.probeStreamServer();
    EXPECT_TRUE(waitFor([&] { return c.issues() == std::vector<SetupIssue>{SetupIssue::streamServerMismatch("4.0", server.string())}; }));

    // The path stays the same and only the content changes. Its digest no longer matches the noted
    // one, so the notice must go.
    testsupport::writeFile(server, "the right server file\n");
    c.reprobe(SetupIssue::streamServerMismatch("4.0", server.string()));
    EXPECT_TRUE(waitFor([&] { return c.issues().empty(); }));
}

// A stream server download ended by a killed Vantle left its temporary file in the data folder:
// the next start's checks delete it, and only it.
TEST_F(CoordinatorLibrary, TheStartDeletesWhatAKilledStreamServerDownloadLeft) {
    const fs::path folder = StreamServerDownload::installedPath().parent_path();
    fs::create_directories(folder);
    // The name has the form of a download's temporary file, with a leading dot and a ".part-"
    // ending, beside the place where the finished file is installed.
    const fs::path left = folder / ".scrcpy-server.part-Xk29Qa";
    testsupport::writeFile(left, "the first half of a server file");
    // The installed file lies in the same folder and shares part of its name, so a clean-up that
    // matched too broadly would delete it too.
    testsupport::writeFile(folder / "scrcpy-server", "an installed server file");
    auto& c = *coordinator_;
    c.probeTools();
    EXPECT_TRUE(waitFor([&] { return !fs::exists(left); }));
    EXPECT_TRUE(fs::exists(folder / "scrcpy-server"));
}

// With the scrcpy program as the driver, the probe asks the program for its version: an older
// one shows the version notice, the pinned one clears it, and none at all shows the missing one.
TEST_F(CoordinatorLibrary, TheScrcpyProgramIsProbedForItsVersion) {
    ScopedEnv driver("VANTLE_STREAM_DRIVER", std::string("scrcpy"));
    // The search path holds only the temporary folder, so a scrcpy installed on the PC cannot be
    // found. The scripts below still run, since they name /bin/sh in full and echo is built into
    // the shell.
    ScopedEnv path("PATH", data_.path().string());
    const fs::path program = data_.path() / "scrcpy";
    ScopedEnv chosen("VANTLE_SCRCPY_PATH", program.string());
    auto& c = *coordinator_;
    c.ensureADB();
    // Compares the whole list of issues, so any further notice beside the expected one makes the
    // wait run out.
    const auto settle = [&](const std::vector<SetupIssue>& expected) {
        return waitFor([&] { return c.issues() == expected; });
    };
    c.probeStreamServer();
    EXPECT_TRUE(settle({SetupIssue::streamServerMissing()}));

    testsupport::writeFile(program, "#!/bin/sh\necho 'scrcpy 2.0 <https://example.invalid>'\n");
    // The probe runs the file as a program, so it needs the execute permission that a newly
    // written file lacks.
    fs::permissions(program, fs::perms::owner_all);
    c.reprobe(SetupIssue::streamServerMissing());
    // Only the kind is compared here, which leaves the version and path the notice carries out of
    // this check.
    const auto found = waitFor([&] {
        return !c.issues().empty() && c.issues().front().kind == SetupIssue::Kind::streamServerMismatch;
    });
    EXPECT_TRUE(found);

    // The version comes from the pin itself, so this stays true when the pin moves. Rewriting the
    // file keeps its permissions, and it need not be made executable again.
    testsupport::writeFile(program, std::string("#!/bin/sh\necho 'scrcpy ") + ScrcpyPin::expectedVersion + "'\n");
    c.probeStreamServer();
    EXPECT_TRUE(settle({}));
}

}  // namespace
}  // namespace vantle
