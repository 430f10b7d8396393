// The library window's model over a real coordinator: a real SQLite library file in a temporary
// data folder, the search debounce and the notice pill's waits on manual timers, and the visible
// list's worker run by hand so that the order in which results arrive is the test's choice.

#include <gtest/gtest.h>

#include <QClipboard>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <limits>
#include <mutex>

#include "Library/LibraryWindowModel.hpp"
#include "VantleController/SessionCoordinator.hpp"
#include "VantleController/SessionRoads.hpp"
#include "SessionTestSupport.hpp"
#include "VantleSupport/Log.hpp"

using namespace vantle;
using namespace vantle::app;
using namespace std::chrono_literals;

namespace {

// Jobs the model sends off the main thread, run when the test says.
struct HandWorker {
    std::deque<std::function<void()>> jobs;
    std::function<void(std::function<void()>)> runner() {
        return [this](std::function<void()> job) { jobs.push_back(std::move(job)); };
    }
    void runAll() {
        while (!jobs.empty()) {
            auto job = std::move(jobs.front());
            jobs.pop_front();
            job();
        }
    }
};

// Plays are taken and recorded; nothing is launched.
class RecordingRoads final : public SessionRoads {
public:
    std::vector<std::string>* plays;
    explicit RecordingRoads(std::vector<std::string>* p) : plays(p) {}
    void play(const Game& game, std::stop_token) override { plays->push_back(game.displayName); }
    void pickUp(const Game&, int64_t, int64_t, std::stop_token) override {}
    void quitOnHandheld(const Game&, int64_t, int64_t, std::stop_token) override {}
    void requestQuit() override {}
    SessionManager::LeaveOutcome leaveOnDevice() override { return {SessionManager::LeaveOutcome::Kind::transferred, {}}; }
    void reattachStream() override {}
    void emergencyStop() override {}
};

class LibraryModel : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(data_.isValid());
        ::setenv("VANTLE_DATA_DIR", data_.path().toStdString().c_str(), 1);
        CoordinatorServices services;
        services.locateADB = []() -> std::optional<std::string> {
            const char* adb = std::getenv("VANTLE_SIM_ADB");
            if (!adb) return std::nullopt;
            return std::string(adb);
        };
        services.makeStreamDriver = [](const StreamDriverRequest&) {
            return std::make_shared<sessiontest::ScriptedStream>();
        };
        services.makeRoads = [this](const std::shared_ptr<SessionManager>&) {
            return std::make_shared<RecordingRoads>(&plays_);
        };
        coordinator_ = std::make_unique<SessionCoordinator>(coordinatorPrefs_, services);
    }
    void TearDown() override {
        model_.reset();
        coordinator_.reset();
        ::unsetenv("VANTLE_DATA_DIR");
    }

    LibraryWindowModel& model() {
        if (!model_) {
            LibraryWindowServices services;
            services.timers = timers_;
            services.runInBackground = worker_.runner();
            // The desktop's file manager, as the test has it: it records what it was asked to show.
            services.openFolder = [this](const std::filesystem::path& folder) {
                shownFolders_.push_back(folder);
                return fileManager_;
            };
            model_ = std::make_unique<LibraryWindowModel>(*coordinator_, prefs_, services);
        }
        return *model_;
    }

    // Stores a handheld and its games in the library file and publishes them.
    Device library(const std::vector<Game>& games) {
        auto store = coordinator_->ensureStore();
        const Device device = store->upsertDevice(Device{.serial = "RP5SIM0001", .displayName = "Retroid Pocket 5"});
        std::vector<Game> stored = games;
        for (auto& g : stored) g.deviceID = *device.id;
        store->upsertGames(stored);
        coordinator_->refresh();
        EXPECT_TRUE(QTest::qWaitFor([&] { return !coordinator_->refreshing(); }, 60000));
        return device;
    }

    // Runs the pending recomputes and waits for the published result.
    void settle() {
        const auto before = model().visibleRevision();
        const bool pending = !worker_.jobs.empty();
        worker_.runAll();
        if (pending) {
            ASSERT_TRUE(QTest::qWaitFor([&] { return model().visibleRevision() > before; }, 60000));
        }
    }

    std::vector<std::string> visibleTitles() {
        std::vector<std::string> out;
        for (const auto& g : model().visible()) out.push_back(g.displayName);
        return out;
    }

    QTemporaryDir data_;
    std::shared_ptr<InMemoryPreferences> prefs_ = std::make_shared<InMemoryPreferences>();
    std::shared_ptr<InMemoryPreferences> coordinatorPrefs_ = std::make_shared<InMemoryPreferences>();
    std::shared_ptr<ManualTimers> timers_ = std::make_shared<ManualTimers>();
    HandWorker worker_;
    std::vector<std::string> plays_;
    bool fileManager_ = true;  // whether a file manager takes a folder to show
    std::vector<std::filesystem::path> shownFolders_;
    std::unique_ptr<SessionCoordinator> coordinator_;
    std::unique_ptr<LibraryWindowModel> model_;
};

Game titled(const std::string& title, GameSystem system = GameSystem::nes) {
    return Game{.displayName = title, .system = system, .romPathOrURI = "/sdcard/Roms/" + title};
}

}  // namespace

TEST_F(LibraryModel, AFreshWindowStartsOnHomeAndStoredNonsenseReadsAsDefaults) {
    {
        auto& m = model();
        EXPECT_EQ(m.sidebarSelection(), SidebarItem::home());
        EXPECT_TRUE(m.libraryExpanded());
        EXPECT_TRUE(m.systemsExpanded());
        EXPECT_EQ(m.libraryStyle(), LibraryStyle::covers);
        EXPECT_EQ(m.coverGroup(), CoverGroup::together);
        EXPECT_EQ(m.libraryFilter(), LibraryFilter::all);
        EXPECT_EQ(m.librarySort(), LibrarySort::title);
        EXPECT_EQ(m.columns().inspectorWidth, 300);
        EXPECT_EQ(m.detailTitle(), "Home");
        m.setLibraryExpanded(false);
        m.setLibrarySort(LibrarySort::status);
    }
    model_.reset();
    EXPECT_FALSE(model().libraryExpanded());
    EXPECT_EQ(model().librarySort(), LibrarySort::status);

    model_.reset();
    prefs_->setText("libraryFilter", "everything");
    prefs_->setText("libraryStyle", "grid");
    prefs_->setText("librarySort", "Title");
    prefs_->setDouble("inspectorWidth", std::numeric_limits<double>::quiet_NaN());
    EXPECT_EQ(model().libraryFilter(), LibraryFilter::all);
    EXPECT_EQ(model().libraryStyle(), LibraryStyle::covers);
    EXPECT_EQ(model().librarySort(), LibrarySort::title);
    EXPECT_EQ(model().columns().inspectorWidth, 300);
    EXPECT_EQ(model().columns().clampedInspectorWidth(), 300);
}

TEST_F(LibraryModel, TypingAppliesOnceAfterThePauseAndClearingAppliesAtOnce) {
    library({titled("Zelda"), titled("Zelda II"), titled("Metroid")});
    auto& m = model();
    settle();
    m.setSearchText("z");
    EXPECT_EQ(m.sidebarSelection(), SidebarItem::allGames());  // a search leaves Home at once
    settle();
    EXPECT_EQ(visibleTitles(), (std::vector<std::string>{"Metroid", "Zelda", "Zelda II"}));
    const auto revision = m.visibleRevision();

    m.setSearchText("ze");
    timers_->advance(150ms);
    m.setSearchText(" zel ");
    timers_->advance(199ms);
    EXPECT_TRUE(worker_.jobs.empty());  // nothing applied yet
    timers_->advance(1ms);
    EXPECT_EQ(m.appliedSearch(), "zel");
    ASSERT_EQ(worker_.jobs.size(), 1u);
    settle();
    EXPECT_EQ(m.visibleRevision(), revision + 1);
    EXPECT_EQ(visibleTitles(), (std::vector<std::string>{"Zelda", "Zelda II"}));
    EXPECT_EQ(m.statusCount(), "2 matches");

    // The same query again does not recompute.
    m.setSearchText("zel");
    timers_->advance(200ms);
    EXPECT_TRUE(worker_.jobs.empty());

    // Clearing applies at once, and a submission still waiting is dropped.
    m.setSearchText("met");
    timers_->advance(100ms);
    m.setSearchText("   ");
    EXPECT_EQ(m.appliedSearch(), "");
    settle();
    timers_->advance(500ms);
    EXPECT_TRUE(worker_.jobs.empty());
    EXPECT_EQ(visibleTitles().size(), 3u);
    EXPECT_EQ(m.statusCount(), "3 games");

    // Closing the search empties the text.
    m.setSearchOpen(true);
    m.setSearchText("x");
    m.setSearchOpen(false);
    EXPECT_EQ(m.searchText(), "");
}

// The search looks for games: typed on a page that lists none it leaves for All Games, where its
// matches are listed and counted; on a page of games it stays. Submitted (Return), the text is
// applied without the typing's pause.
TEST_F(LibraryModel, ASearchTypedOnAPageWithoutGamesGoesToAllGamesAndASubmittedOneAppliesAtOnce) {
    const Device handheld = library({titled("Cave Runner"), titled("Tetris", GameSystem::gb), titled("Zelda")});
    auto& m = model();
    settle();
    const struct {
        const char* what;
        SidebarItem page;
        SidebarItem after;
    } cases[] = {
        {"Home", SidebarItem::home(), SidebarItem::allGames()},
        {"a handheld's page", SidebarItem::ofDevice(*handheld.id), SidebarItem::allGames()},
        {"the devices", SidebarItem::devices(), SidebarItem::allGames()},
        {"a system", SidebarItem::ofSystem(GameSystem::gb), SidebarItem::ofSystem(GameSystem::gb)},
        {"Needs Attention", SidebarItem::needsAttention(), SidebarItem::needsAttention()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        m.setSearchText("");
        m.setSidebarSelection(c.page);
        settle();
        m.setSearchText("   ");
        EXPECT_EQ(m.sidebarSelection(), c.page) << "an empty search leaves nothing";
        m.setSearchText("cave");
        EXPECT_EQ(m.sidebarSelection(), c.after);
    }

    m.setSidebarSelection(SidebarItem::ofDevice(*handheld.id));
    m.setSearchText("");
    settle();
    m.setSearchText("cave");
    timers_->advance(200ms);  // the typing's pause
    settle();
    EXPECT_EQ(m.sidebarSelection(), SidebarItem::allGames());
    EXPECT_EQ(visibleTitles(), std::vector<std::string>{"Cave Runner"});
    EXPECT_EQ(m.statusCount(), "1 match");

    // Return while the typing's pause still runs: the text applies now, and the pause answers nothing.
    m.setSearchText("zel");
    EXPECT_EQ(m.appliedSearch(), "cave");
    m.submitSearch();
    EXPECT_EQ(m.appliedSearch(), "zel");
    settle();
    EXPECT_EQ(visibleTitles(), std::vector<std::string>{"Zelda"});
    const auto revision = m.visibleRevision();
    timers_->advance(500ms);
    EXPECT_TRUE(worker_.jobs.empty());
    EXPECT_EQ(m.visibleRevision(), revision);
}

TEST_F(LibraryModel, ALateResultNeverLandsOverANewerOne) {
    library({titled("Contra"), titled("Tetris", GameSystem::gb)});
    auto& m = model();
    m.setSidebarSelection(SidebarItem::allGames());
    ASSERT_EQ(worker_.jobs.size(), 1u);
    m.setSidebarSelection(SidebarItem::ofSystem(GameSystem::gb));
    ASSERT_EQ(worker_.jobs.size(), 2u);
    // The newer request finishes first, then the older one.
    auto older = std::move(worker_.jobs.front());
    worker_.jobs.pop_front();
    worker_.runAll();
    ASSERT_TRUE(QTest::qWaitFor([&] { return m.visibleRevision() == 1; }, 60000));
    older();
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    EXPECT_EQ(m.visibleRevision(), 1);
    EXPECT_EQ(visibleTitles(), (std::vector<std::string>{"Tetris"}));
    EXPECT_EQ(m.detailTitle(), "GB");
}

TEST_F(LibraryModel, AListOnItsWayIsNeverCountedAsEmpty) {
    library({titled("Contra"), titled("Tetris", GameSystem::gb), titled("Zelda")});
    auto& m = model();
    settle();
    ASSERT_TRUE(m.visible().empty());  // Home lists no games
    // From the request to its result the list is on its way: its empty list says nothing of the
    // view, and the count claims no number.
    m.setSidebarSelection(SidebarItem::allGames());
    EXPECT_TRUE(m.visiblePending());
    EXPECT_EQ(m.statusCount(), "");
    settle();
    EXPECT_FALSE(m.visiblePending());
    EXPECT_EQ(m.statusCount(), "3 games");
    // A list already shown keeps its count while the next one is made; a request overtaken by a
    // newer one leaves the list on its way until the newer one lands.
    m.setSidebarSelection(SidebarItem::ofSystem(GameSystem::gb));
    m.setLibraryFilter(LibraryFilter::unplayed);
    EXPECT_TRUE(m.visiblePending());
    EXPECT_EQ(m.statusCount(), "3 games");
    auto older = std::move(worker_.jobs.front());
    worker_.jobs.pop_front();
    older();
    QCoreApplication::processEvents();
    EXPECT_TRUE(m.visiblePending());
    settle();
    EXPECT_FALSE(m.visiblePending());
    EXPECT_EQ(visibleTitles(), (std::vector<std::string>{"Tetris"}));
    EXPECT_EQ(m.statusCount(), "1 game");
    // A filter that leaves nothing: once its list is made, the view is empty and says so.
    m.setLibraryFilter(LibraryFilter::played);
    EXPECT_EQ(m.statusCount(), "1 game");
    settle();
    EXPECT_EQ(m.statusCount(), "0 games");
}

TEST_F(LibraryModel, LaunchAndQuitNoticesClearThemselvesErrorsStay) {
    library({titled("Contra")});
    auto& m = model();
    const Game contra = coordinator_->libraryGames().front();

    m.launch(contra);
    ASSERT_FALSE(m.notices().empty());
    EXPECT_EQ(m.notices().front().key(), "launch|Launching Contra on Retroid Pocket 5");
    timers_->advance(2999ms);
    EXPECT_TRUE(m.launchFlash());
    timers_->advance(1ms);
    EXPECT_FALSE(m.launchFlash());

    coordinator_->setQuitNotice("Contra quit. Saves backed up.");
    ASSERT_EQ(m.notices().front().kind, LibraryNotice::Kind::quit);
    timers_->advance(4999ms);
    EXPECT_TRUE(coordinator_->quitNotice());
    timers_->advance(1ms);
    EXPECT_FALSE(coordinator_->quitNotice());

    coordinator_->setErrorMessage("Couldn't reach the handheld");
    timers_->advance(60s);
    ASSERT_FALSE(m.notices().empty());
    EXPECT_EQ(m.notices().front().key(), "error|Couldn't reach the handheld");
}

// The engine says the game closed while the quit still ends its stream, then backs its saves up:
// until the session has ended the pill says the quit goes on, and the game's closing then has its
// whole time on screen.
TEST_F(LibraryModel, AGameClosedIsSaidOnlyOnceItsQuitHasEnded) {
    library({titled("Contra")});
    auto& m = model();
    coordinator_->setState(SessionState::exiting());
    coordinator_->setQuitNotice("Contra closed");
    for (const auto& phase : {SessionState::exiting(), SessionState::backingUp()}) {
        coordinator_->setState(phase);
        timers_->advance(10s);
        ASSERT_FALSE(m.notices().empty());
        EXPECT_EQ(m.notices().front().kind, LibraryNotice::Kind::session) << m.notices().front().key();
        EXPECT_TRUE(coordinator_->quitNotice()) << "the closing's time ran out behind the quit";
    }
    coordinator_->setState(SessionState::finished());
    ASSERT_FALSE(m.notices().empty());
    EXPECT_EQ(m.notices().front().key(), "quit|Contra closed");
    timers_->advance(5s);
    EXPECT_FALSE(coordinator_->quitNotice());
}

TEST_F(LibraryModel, ARefusedPlayShowsItsErrorNotALaunchNotice) {
    library({titled("Contra")});
    auto& m = model();
    const Game contra = coordinator_->libraryGames().front();
    coordinator_->setState(SessionState::launching());
    m.launch(contra);
    EXPECT_FALSE(m.launchFlash());
    ASSERT_FALSE(m.notices().empty());
    EXPECT_EQ(m.notices().front().kind, LibraryNotice::Kind::session);  // "Launching …" of the running session
    ASSERT_TRUE(coordinator_->errorMessage());
    bool errorListed = false;
    for (const auto& notice : m.notices()) errorListed |= notice.kind == LibraryNotice::Kind::error;
    EXPECT_TRUE(errorListed);
}

// A play taken, then refused (the handheld turns out to run a game): its "Launching…" ends with the
// refusal, which is in front at once. An error while the play still goes on (a refresh that failed,
// another play refused) leaves the launch's notice where it was.
TEST_F(LibraryModel, ALaunchNoticeEndsWithItsPlaysFailureNotWithAnotherError) {
    library({titled("Contra")});
    auto& m = model();
    const Game contra = coordinator_->libraryGames().front();
    m.launch(contra);
    ASSERT_TRUE(m.launchFlash());

    coordinator_->setState(SessionState::launching());
    coordinator_->setErrorMessage("Library database unavailable.");
    EXPECT_TRUE(m.launchFlash()) << "an error while the play goes on ended its notice";
    coordinator_->setErrorMessage(std::nullopt);
    EXPECT_TRUE(m.launchFlash());

    // The play over: refused.
    ASSERT_TRUE(QTest::qWaitFor([&] { return coordinator_->playInFlight() == 0; }, 60000));
    EXPECT_TRUE(m.launchFlash());
    coordinator_->setState(SessionState::failed("A game is already running on the handheld."));
    coordinator_->setErrorMessage("A game is already running on the handheld.");
    EXPECT_FALSE(m.launchFlash()) << "the refused play still says it is launching";
    ASSERT_FALSE(m.notices().empty());
    EXPECT_EQ(m.notices().front().kind, LibraryNotice::Kind::error);
}

TEST_F(LibraryModel, AQueuedLaunchNoticeWaitsItsThreeSecondsFromTheFront) {
    library({titled("Contra")});
    auto& m = model();
    const Game contra = coordinator_->libraryGames().front();
    coordinator_->setQuitNotice("Earlier game quit.");
    m.launch(contra);
    ASSERT_EQ(m.notices().front().kind, LibraryNotice::Kind::quit);
    timers_->advance(5000ms);  // the quit notice goes; the launch notice is now in front
    ASSERT_FALSE(m.notices().empty());
    EXPECT_EQ(m.notices().front().kind, LibraryNotice::Kind::launch);
    timers_->advance(2999ms);
    EXPECT_TRUE(m.launchFlash());
    timers_->advance(1ms);
    EXPECT_FALSE(m.launchFlash());
}

TEST_F(LibraryModel, SyncShortcutSyncsOnlyAConnectedHandheld) {
    const Device device = library({titled("Contra")});
    auto& m = model();
    m.syncConnectedDevice();
    EXPECT_FALSE(coordinator_->isSyncing(*device.id));  // stored but not listed by adb
    EXPECT_EQ(m.connectedDevice(), device);
    EXPECT_EQ(m.statusMeta(), "Retroid Pocket 5");
    m.openDevice(*device.id);
    EXPECT_EQ(m.detailTitle(), "Retroid Pocket 5");
    m.openDevice(77);
    EXPECT_EQ(m.detailTitle(), "Device");
    EXPECT_EQ(m.statusCount(), "0 games");
}

// What a setup notice's action buttons do, and each failure said in the person's words with what to
// do: the command copied (never run), the data folder made and shown, no file manager to show it, a
// file where the folder is to be made, the stream server's dialog asked for.
TEST_F(LibraryModel, SetupActionsDoTheirWorkAndSayWhyWhenTheyCannot) {
    using Action = SetupIssue::RecoveryAction;
    const std::filesystem::path root = data_.path().toStdString();
    const struct {
        const char* name;
        Action action;
        std::filesystem::path dataFolder;  // where Vantle's data folder is to be
        bool fileManager;
        std::vector<std::filesystem::path> shown;  // what the file manager was asked to show
        std::string clipboard;                     // what the clipboard holds afterwards
        std::optional<std::string> error;          // what the error notice says
    } cases[] = {
        {"copy", Action{Action::Kind::copyInstallCommand, "sudo apt install adb"}, root, true, {}, "sudo apt install adb",
         std::nullopt},
        {"reveal a missing folder", Action{Action::Kind::revealDataFolder, {}}, root / "share" / "Vantle", true,
         {root / "share" / "Vantle"}, "", std::nullopt},
        {"no file manager", Action{Action::Kind::revealDataFolder, {}}, root, false, {root}, "",
         "No file manager opened Vantle's data folder. Open " + root.string() + " from your file manager or a terminal."},
        {"a file in the way", Action{Action::Kind::revealDataFolder, {}}, root / "blocked" / "Vantle", true, {}, "",
         "Vantle's data folder " + (root / "blocked" / "Vantle").string() + " couldn't be made. " +
             (root / "blocked").string() +
             " is a file where a folder is needed. Move it aside, then choose Reveal Data Folder again."},
    };
    std::ofstream(root / "blocked") << "not a folder";
    // What could not be made is also written to the log, with the system's reason, as a line of its own.
    std::mutex loggedMutex;
    std::vector<std::string> logged;
    setLogSink([&](std::string_view line) {
        std::lock_guard lock(loggedMutex);
        logged.emplace_back(line);
    });
    int serverAsked = 0;
    QObject::connect(&model(), &LibraryWindowModel::streamServerWanted, &model(), [&] { ++serverAsked; });
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ::setenv("VANTLE_DATA_DIR", c.dataFolder.c_str(), 1);
        fileManager_ = c.fileManager;
        shownFolders_.clear();
        coordinator_->setErrorMessage(std::nullopt);
        QGuiApplication::clipboard()->clear();
        model().runSetupAction(c.action);
        EXPECT_EQ(shownFolders_, c.shown);
        EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), c.clipboard);
        EXPECT_EQ(coordinator_->errorMessage(), c.error);
        if (!c.shown.empty()) EXPECT_TRUE(std::filesystem::is_directory(c.dataFolder));
    }
    setLogSink({});
    const std::string notMade = "[app] the data folder " + (root / "blocked" / "Vantle").string() + " could not be made: ";
    EXPECT_EQ(std::count_if(logged.begin(), logged.end(), [&](const std::string& line) { return line.starts_with(notMade); }), 1)
        << testing::PrintToString(logged);
    EXPECT_EQ(serverAsked, 0);
    model().runSetupAction(Action{Action::Kind::getStreamServer, {}});
    EXPECT_EQ(serverAsked, 1);
    ::setenv("VANTLE_DATA_DIR", data_.path().toStdString().c_str(), 1);
}
