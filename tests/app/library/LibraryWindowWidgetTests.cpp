// The library window's widgets, offscreen, over a real coordinator and library file.

#include <gtest/gtest.h>

#include <QAction>
#include <QClipboard>
#include <QFile>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QHeaderView>

#include <cstdlib>

#include "App/MainWindow.hpp"
#include "Library/CoverWall.hpp"
#include "Library/GameTable.hpp"
#include "Library/GamesPage.hpp"
#include "Library/LibrarySidebar.hpp"
#include "Library/LibraryView.hpp"
#include "Library/LibraryWindowModel.hpp"
#include "Library/NoticePill.hpp"
#include "Library/PlaylistFile.hpp"
#include "VantleController/SessionCoordinator.hpp"

using namespace vantle;
using namespace vantle::app;

namespace {

class LibraryWindow : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(data_.isValid());
        ::setenv("VANTLE_DATA_DIR", data_.path().toStdString().c_str(), 1);
        // No adb on this PC: the window's start-up probe always finds the same adb issue.
        CoordinatorServices services;
        services.locateADB = []() -> std::optional<std::string> { return std::nullopt; };
        coordinator_ = std::make_unique<SessionCoordinator>(std::make_shared<InMemoryPreferences>(), services);
    }
    void TearDown() override {
        window_.reset();
        coordinator_.reset();
        ::unsetenv("VANTLE_DATA_DIR");
    }
    MainWindow& window() {
        if (!window_) {
            window_ = std::make_unique<MainWindow>(coordinator_.get(), nullptr, prefs_);
            window_->show();
            EXPECT_TRUE(QTest::qWaitForWindowExposed(window_.get(), 60000));
        }
        return *window_;
    }
    void library(const std::vector<std::pair<std::string, GameSystem>>& titles) {
        auto store = coordinator_->ensureStore();
        const Device device = store->upsertDevice(Device{.serial = "RP5SIM0001", .displayName = "Retroid Pocket 5"});
        std::vector<Game> games;
        for (const auto& [title, system] : titles) {
            games.push_back(Game{.deviceID = *device.id, .displayName = title, .system = system, .romPathOrURI = "/roms/" + title});
        }
        store->upsertGames(games);
        coordinator_->refresh();
        ASSERT_TRUE(QTest::qWaitFor([&] { return !coordinator_->refreshing(); }, 60000));
    }

    QTemporaryDir data_;
    std::shared_ptr<InMemoryPreferences> prefs_ = std::make_shared<InMemoryPreferences>();
    std::unique_ptr<SessionCoordinator> coordinator_;
    std::unique_ptr<MainWindow> window_;
};

}  // namespace

TEST_F(LibraryWindow, ShowsOneNoticePillAtATimeWithItsTextAndActions) {
    auto& w = window();
    auto* pill = w.libraryView()->noticePill();
    coordinator_->raiseIssue(SetupIssue::adbMissing());
    coordinator_->raiseIssue(SetupIssue::databaseUnavailable());
    ASSERT_TRUE(QTest::qWaitFor([&] { return pill->isVisible(); }, 60000));
    EXPECT_EQ(pill->shownKey(), "setup|adbMissing");
    auto* message = pill->findChild<QLabel*>("message");
    ASSERT_NE(message, nullptr);
    EXPECT_EQ(message->text(), "adb not found — install Android platform-tools, then Retry.");
    EXPECT_GE(pill->height(), message->sizeHint().height() + 24);
    EXPECT_LE(pill->width(), 460);
    auto* copy = pill->findChild<QPushButton*>("Copy Install Command");
    ASSERT_NE(copy, nullptr);
    copy->click();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "sudo apt install adb");  // copied, never run
    ASSERT_NE(pill->findChild<QPushButton*>("Retry"), nullptr);

    coordinator_->clearIssue(SetupIssue::Family::adb);
    EXPECT_EQ(pill->shownKey(), "setup|databaseUnavailable");
    EXPECT_NE(pill->findChild<QPushButton*>("Reveal Data Folder"), nullptr);
    coordinator_->clearIssue(SetupIssue::Family::database);
    EXPECT_NE(pill->shownKey(), "setup|databaseUnavailable");

    // An error comes before every setup issue and stays until it is dismissed.
    coordinator_->setErrorMessage("Couldn't reach the handheld");
    EXPECT_EQ(pill->shownKey(), "error|Couldn't reach the handheld");
    auto* dismiss = pill->findChild<QToolButton*>("Dismiss");
    ASSERT_NE(dismiss, nullptr);
    dismiss->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !coordinator_->errorMessage().has_value(); }, 60000));
    EXPECT_NE(pill->shownKey(), "error|Couldn't reach the handheld");
}

TEST_F(LibraryWindow, RoutesSelectionsToTheirPagesAndTitles) {
    library({{"Contra", GameSystem::nes}, {"Tetris", GameSystem::gb}});
    auto& w = window();
    auto& m = w.model();
    EXPECT_EQ(w.windowTitle(), "Home");
    EXPECT_EQ(w.libraryView()->sidebar()->rowTexts(),
              (QStringList{"Home", "Library", "All Games", "Systems", "GB", "NES"}));
    m.setSidebarSelection(SidebarItem::allGames());
    EXPECT_EQ(w.windowTitle(), "All Games");
    EXPECT_EQ(w.libraryView()->currentPage(), w.libraryView()->gamesPage());
    ASSERT_TRUE(QTest::qWaitFor([&] { return w.libraryView()->gamesPage()->wall()->games().size() == 2; }, 60000));
    EXPECT_TRUE(w.action("styleCovers")->isVisible());
    EXPECT_TRUE(w.findChild<QToolButton*>("groupMenu")->isVisible());
    EXPECT_EQ(w.findChild<QToolButton*>("filterMenu")->toolTip(), "Filter: All");
    m.setLibrarySort(LibrarySort::lastPlayed);
    EXPECT_EQ(w.findChild<QToolButton*>("sortMenu")->toolTip(), "Sort by last played");

    m.setSidebarSelection(SidebarItem::ofSystem(GameSystem::gb));
    EXPECT_TRUE(QTest::qWaitFor([&] { return !w.findChild<QToolButton*>("groupMenu")->isVisible(); }, 60000));
    EXPECT_TRUE(w.findChild<QToolButton*>("filterMenu")->isVisible());

    m.openDevice(4242);
    EXPECT_EQ(w.windowTitle(), "Device");
    EXPECT_EQ(w.libraryView()->currentPage()->objectName(), "deviceGone");
    EXPECT_FALSE(w.action("styleCovers")->isVisible());
    EXPECT_EQ(w.libraryView()->statusCountText(), "0 games");

    // Folding a section hides its rows and is remembered.
    m.setLibraryExpanded(false);
    EXPECT_EQ(w.libraryView()->sidebar()->rowTexts(), (QStringList{"Home", "Library", "Systems", "GB", "NES"}));
    EXPECT_EQ(prefs_->boolValue("app.vantle.sidebar.libraryExpanded"), false);
}

TEST_F(LibraryWindow, SlashOpensTheSearchOutsideTextFieldsOnly) {
    auto& w = window();
    w.activateWindow();
    w.libraryView()->sidebar()->setFocus();
    QTest::keyClick(w.libraryView()->sidebar(), Qt::Key_Slash, Qt::NoModifier);
    EXPECT_TRUE(w.model().searchOpen());
    EXPECT_FALSE(w.action("searchButton")->isVisible());
    w.searchField()->setFocus();
    QTest::keyClicks(w.searchField(), "a/b");
    EXPECT_EQ(w.searchField()->text(), "a/b");  // typed into the field as usual
    w.model().setSearchOpen(false);
    EXPECT_EQ(w.searchField()->text(), "");
    w.libraryView()->sidebar()->setFocus();
    QTest::keyClick(w.libraryView()->sidebar(), Qt::Key_Slash, Qt::ControlModifier);
    EXPECT_FALSE(w.model().searchOpen());
}

TEST_F(LibraryWindow, EmergencyStopDefaultsToCancel) {
    window();
    bool checked = false;
    QTimer::singleShot(0, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        ASSERT_NE(box, nullptr);
        EXPECT_EQ(box->text().left(33), "Force-stops the emulator on the h");
        ASSERT_NE(box->defaultButton(), nullptr);
        EXPECT_EQ(box->defaultButton()->text(), "Cancel");
        checked = true;
        QTest::keyClick(box, Qt::Key_Escape);
    });
    coordinator_->setConfirmEmergencyStop(true);  // what the engine's request does while a session is armed
    EXPECT_TRUE(checked);
    EXPECT_FALSE(coordinator_->confirmEmergencyStop());
    EXPECT_FALSE(coordinator_->sessionManager());  // nothing was stopped: no engine was even made
}

TEST_F(LibraryWindow, AnOversizedOrNonUTF8PlaylistBecomesAnErrorNotice) {
    auto& w = window();
    const Device device{.id = 1, .serial = "RP5SIM0001", .displayName = "Retroid Pocket 5"};
    const QString big = data_.filePath("big.lpl");
    {
        QFile file(big);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.resize(static_cast<qint64>(PlaylistFile::maxBytes) + 1);
    }
    w.importPlaylistFile(big, device);
    ASSERT_TRUE(QTest::qWaitFor([&] { return coordinator_->errorMessage().has_value(); }, 60000));
    EXPECT_EQ(*coordinator_->errorMessage(), "Playlist unreadable: the file is larger than 8 MiB.");

    coordinator_->setErrorMessage(std::nullopt);
    const QString latin1 = data_.filePath("latin1.lpl");
    {
        QFile file(latin1);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("{\"items\": [{\"label\": \"Pok\xE9mon\"}]}");
    }
    w.importPlaylistFile(latin1, device);
    ASSERT_TRUE(QTest::qWaitFor([&] { return coordinator_->errorMessage().has_value(); }, 60000));
    EXPECT_EQ(*coordinator_->errorMessage(), "Playlist unreadable: the file is not UTF-8 text.");

    // A file that is gone is ignored, as a cancelled choice.
    coordinator_->setErrorMessage(std::nullopt);
    w.importPlaylistFile(data_.filePath("gone.lpl"), device);
    QTest::qWait(0);
    EXPECT_TRUE(PlaylistFile::isValidUTF8("Pokémon ✓"));
    EXPECT_FALSE(PlaylistFile::isValidUTF8("\xC0\xAF"));  // an overlong "/"
    EXPECT_FALSE(PlaylistFile::isValidUTF8("\xED\xA0\x80"));  // a surrogate
}

TEST_F(LibraryWindow, TheWallRepacksOnlyForWidthGamesOrGrouping) {
    library({{"Contra", GameSystem::nes}, {"Tetris", GameSystem::gb}, {"Zelda", GameSystem::nes}});
    CoverWall wall(coordinator_.get());
    wall.resize(900, 600);
    wall.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&wall, 60000));
    const auto games = coordinator_->libraryGames();
    wall.setGames(games, CoverGroup::together);
    const int packed = wall.repackCount();
    wall.setGames(games, CoverGroup::together);  // the same games: nothing to do
    wall.resize(900, 700);                       // taller only: the rows stay
    QApplication::processEvents();
    EXPECT_EQ(wall.repackCount(), packed);
    wall.resize(700, 700);
    QApplication::processEvents();
    EXPECT_EQ(wall.repackCount(), packed + 1);
    EXPECT_EQ(wall.packingWidth(), wall.viewport()->width() - 40);
    wall.setGames(games, CoverGroup::system);
    EXPECT_EQ(wall.repackCount(), packed + 2);
    // Two systems: a header line per section.
    int headers = 0;
    for (const auto& line : wall.lines()) headers += line.header.has_value();
    EXPECT_EQ(headers, 2);
    // A narrow wall still packs at 160.
    wall.resize(150, 700);
    QApplication::processEvents();
    EXPECT_EQ(wall.packingWidth(), 160);
}

TEST_F(LibraryWindow, TheTableSortAndTheStoredSortFollowEachOther) {
    library({{"Contra", GameSystem::nes}, {"Tetris", GameSystem::gb}, {"Zelda", GameSystem::nes}});
    GameTable table(coordinator_.get(), true);
    std::optional<LibrarySort> stored;
    table.setOnSortChanged([&](LibrarySort sort) { stored = sort; });
    table.setGames(coordinator_->libraryGames());
    ASSERT_TRUE(QTest::qWaitFor([&] { return table.rowsModel()->rowCount() == 3; }, 60000));
    const int statusColumn = table.rowsModel()->columnOf(GameTableModel::status);
    emit table.horizontalHeader()->sectionClicked(statusColumn);
    EXPECT_EQ(stored, LibrarySort::status);
    stored.reset();
    emit table.horizontalHeader()->sectionClicked(statusColumn);  // reversed: the stored kind stays
    EXPECT_FALSE(stored);
    EXPECT_TRUE(table.sortReversed());
    table.setSort(LibrarySort::status);  // already the first key: the reversal stays
    EXPECT_TRUE(table.sortReversed());
    table.setSort(LibrarySort::title);
    EXPECT_FALSE(table.sortReversed());
    EXPECT_EQ(table.sortKind(), LibrarySort::title);
    ASSERT_TRUE(QTest::qWaitFor([&] { return table.rowsModel()->rows().front().displayName == "Contra"; }, 60000));
    EXPECT_EQ(table.rowsModel()->data(table.rowsModel()->index(0, table.rowsModel()->columnOf(GameTableModel::lastPlayed)),
                                      Qt::DisplayRole).toString(), "—");
}
