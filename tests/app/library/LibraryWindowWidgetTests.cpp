// The library window's widgets, offscreen, over a real coordinator and library file.

#include <gtest/gtest.h>

#include <cmath>

#include <QAccessible>
#include <QAction>
#include <QClipboard>
#include <QFile>
#include <QGuiApplication>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QSignalSpy>
#include <QPushButton>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QHeaderView>
#include <QDir>
#include <QPainter>
#include <QStackedWidget>

#include <cstdio>
#include <cstdlib>
#include <thread>

#include "App/MainWindow.hpp"
#include "Library/CoverCardArt.hpp"
#include "Library/CoverPacker.hpp"
#include "Library/CoverWall.hpp"
#include "Library/FittedCoverImage.hpp"
#include "Library/GameTable.hpp"
#include "Library/GameInspector.hpp"
#include "Library/GameTableIcons.hpp"
#include "Library/GamesPage.hpp"
#include "Library/HomePage.hpp"
#include "Library/LibrarySidebar.hpp"
#include "Library/LibraryPages.hpp"
#include "Library/LibraryView.hpp"
#include "Library/LibraryWindowModel.hpp"
#include "Library/NoticePill.hpp"
#include "Library/NoticeText.hpp"
#include "Library/PlaylistFile.hpp"
#include "VantleController/SessionCoordinator.hpp"
#include "VantleController/ShortError.hpp"
#include "../Contrast.hpp"
#include "../WindowTestSupport.hpp"
#include "VantleLibrary/ArtworkCache.hpp"

using namespace vantle;
using namespace vantle::app;

namespace {

using LibraryWindow = apptest::LibraryWindowFixture;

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

// Notices behind the front one come and go (a setup issue raised and cleared) while the person holds
// the front pill's button down: the pill looks the same, so its parts stay and the release still
// clicks. A new front notice takes the old parts off at once.
TEST_F(LibraryWindow, ThePillKeepsItsButtonsThroughChangesBehindTheFrontNotice) {
    auto& w = window();
    auto* pill = w.libraryView()->noticePill();
    coordinator_->setErrorMessage("Couldn't reach the handheld");
    ASSERT_TRUE(QTest::qWaitFor([&] { return pill->isVisible() && pill->shownKey() == "error|Couldn't reach the handheld"; }, 60000));
    QPointer<QToolButton> dismiss = pill->findChild<QToolButton*>(QStringLiteral("Dismiss"));
    QPointer<QLabel> message = pill->findChild<QLabel*>(QStringLiteral("message"));
    ASSERT_TRUE(dismiss);

    QSignalSpy changes(&w.model(), &LibraryWindowModel::noticesChanged);
    QTest::mousePress(dismiss, Qt::LeftButton);
    coordinator_->raiseIssue(SetupIssue::databaseUnavailable());
    coordinator_->clearIssue(SetupIssue::Family::database);
    coordinator_->raiseIssue(SetupIssue::databaseUnavailable());
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ASSERT_GE(changes.count(), 3);
    EXPECT_EQ(pill->shownKey(), "error|Couldn't reach the handheld");
    ASSERT_TRUE(dismiss) << "the button was deleted under the press";
    EXPECT_EQ(pill->findChild<QLabel*>(QStringLiteral("message")), message.data());
    EXPECT_TRUE(dismiss->isDown());
    QTest::mouseRelease(dismiss, Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !coordinator_->errorMessage().has_value(); }, 60000)) << "the click was lost";

    EXPECT_EQ(pill->shownKey().rfind("setup|", 0), 0u) << pill->shownKey();
    EXPECT_TRUE(pill->findChildren<QToolButton*>(QStringLiteral("Dismiss")).isEmpty());
    EXPECT_EQ(pill->findChildren<QLabel*>(QStringLiteral("message")).size(), 1);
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

// The stream server's notice names the folders it looks in; wrapped at any width the pill may have,
// no folder is broken across two lines after one of its "/" ("/" at a line's end, "usr/share/" on the
// next). The text stays as written: assistive technology reads it, and Copy takes it, with nothing
// added (no invisible characters).
TEST_F(LibraryWindow, TheStreamServerNoticeWrapsWithoutBreakingAPath) {
    auto& w = window();
    auto* pill = w.libraryView()->noticePill();
    coordinator_->clearIssue(SetupIssue::Family::adb);
    coordinator_->raiseIssue(SetupIssue::streamServerMissing());
    ASSERT_TRUE(QTest::qWaitFor([&] { return pill->isVisible() && pill->shownKey() == "setup|streamServerMissing"; }, 60000));
    auto* message = dynamic_cast<NoticeText*>(pill->findChild<QLabel*>("message"));
    ASSERT_NE(message, nullptr);
    const QString written = QString::fromStdString(SetupIssue::streamServerMissing().recovery(useLegacyScrcpy()).message);
    const QString folders = QStringLiteral("resources/ beside Vantle, Vantle's data folder, /usr/local/share/scrcpy/ and /usr/share/scrcpy/");
    ASSERT_TRUE(written.contains(folders));

    // What a screen reader reads and what Copy puts on the clipboard: the text as written.
    EXPECT_EQ(message->text(), written);
    QAccessibleInterface* said = QAccessible::queryAccessibleInterface(message);
    ASSERT_NE(said, nullptr);
    EXPECT_EQ(said->text(QAccessible::Name), written);
    QAction* copy = message->findChild<QAction*>(QStringLiteral("copyMessage"));
    ASSERT_NE(copy, nullptr);
    ASSERT_TRUE(message->actions().contains(copy)) << "Copy is not in the text's right-click menu";
    QGuiApplication::clipboard()->clear();
    copy->trigger();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), written);

    // The lines drawn, at the pill's width and at every width it may have: all of the text, no path
    // broken after a "/".
    std::vector<int> widths{message->contentsRect().width()};
    for (int width = 120; width <= 460; ++width) widths.push_back(width);
    for (const int width : widths) {
        const QStringList lines = message->lines(width);
        EXPECT_EQ(lines.join(QString()), written) << "at " << width << " px";
        for (qsizetype i = 0; i + 1 < lines.size(); ++i) {
            ASSERT_FALSE(lines[i].endsWith(QLatin1Char('/'))) << "at " << width << " px a line ends in \""
                                                             << qPrintable(lines[i]) << "\"";
        }
    }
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
    for (const auto& line : apptest::wallLines(wall)) headers += line.header.has_value();
    EXPECT_EQ(headers, 2);
    // A narrow wall still packs at 160.
    wall.resize(150, 700);
    QApplication::processEvents();
    EXPECT_EQ(wall.packingWidth(), 160);
}

// Whether the cards fit the height decides the vertical scroll bar, and the bar decides the width
// the cards are packed at. At every width from the narrowest to 1600 px, with 1 to 200 games of
// several cover shapes, a resize packs once and settles: the bar is not flipped back and forth by
// packs for a viewport that has just lost or gained it.
TEST_F(LibraryWindow, EveryWidthSettlesTheWallAfterOnePack) {
    const GameSystem systems[] = {GameSystem::nes, GameSystem::gba, GameSystem::snes, GameSystem::ps1, GameSystem::gb,
                                  GameSystem::n64, GameSystem::genesis};
    std::vector<std::pair<std::string, GameSystem>> titles;
    for (int i = 0; i < 200; ++i) titles.emplace_back("Game " + std::to_string(i), systems[i % std::size(systems)]);
    library(titles);
    const auto stored = coordinator_->libraryGames();
    ASSERT_EQ(stored.size(), 200u);
    QWidget host;
    host.resize(1700, 700);
    host.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&host, 60000));
    CoverWall wall(coordinator_.get(), &host);
    wall.show();
    // Runs what each resize posted, one round at a time (a round runs only what was posted before
    // it): a wall that flips its bar posts another round for ever; the limit ends that.
    const auto packsToSettle = [&] {
        const int before = wall.repackCount();
        for (int round = 0; round < 8; ++round) {
            const int was = wall.repackCount();
            QCoreApplication::sendPostedEvents();
            if (wall.repackCount() == was && round > 0) break;
        }
        return wall.repackCount() - before;
    };
    struct Case {
        std::size_t games;
        int height;
        CoverGroup group;
    };
    const std::vector<Case> cases = {{1, 540, CoverGroup::together},  {3, 300, CoverGroup::together},
                                     {8, 540, CoverGroup::together},  {21, 540, CoverGroup::system},
                                     {55, 540, CoverGroup::together}, {200, 700, CoverGroup::together}};
    int flipsFound = 0;  // widths where the cards fit beside the bar or without it but not both
    for (const auto& c : cases) {
        wall.setGeometry(0, 0, 1600, c.height);
        wall.setGames(std::vector<Game>(stored.begin(), stored.begin() + static_cast<std::ptrdiff_t>(c.games)), c.group);
        packsToSettle();
        for (int width = 100; width <= 1600; ++width) {
            const int wasWidth = wall.width();
            wall.setGeometry(0, 0, width, c.height);
            const int packs = packsToSettle();
            ASSERT_LE(packs, wall.width() == wasWidth ? 0 : 1) << c.games << " games at " << width << "x" << c.height;
            // Settled: the bar is shown exactly when the cards overflow, and they are packed for the
            // viewport they are in.
            const bool bar = wall.verticalScrollBar()->isVisible();
            ASSERT_EQ(wall.packingWidth(), std::max(160, wall.viewport()->width() - 40)) << c.games << " games at " << width;
            if (!bar) ASSERT_LE(wall.contentHeight(), wall.viewport()->height()) << c.games << " games at " << width;
            if (bar && wall.contentHeight() <= wall.viewport()->height()) ++flipsFound;
        }
    }
    std::printf("%d widths where the cards fit only beside the bar\n", flipsFound);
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

namespace {

// Writes a cover of one colour and returns its path.
std::string writeCover(const QString& folder, const QString& name, QSize size, QColor colour) {
    QImage image(size, QImage::Format_RGB32);
    image.fill(colour);
    const QString path = QDir(folder).filePath(name);
    EXPECT_TRUE(image.save(path));
    return path.toStdString();
}

bool near(QColor a, QColor b, int tolerance = 12) {
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
           std::abs(a.blue() - b.blue()) <= tolerance;
}

}  // namespace

TEST_F(LibraryWindow, ThePagesStartBelowTheNoticePillInsteadOfUnderIt) {
    auto& w = window();
    auto* pill = w.libraryView()->noticePill();
    auto* column = pill->parentWidget();
    auto* detail = column->findChild<QStackedWidget*>(QString(), Qt::FindDirectChildrenOnly);
    ASSERT_NE(detail, nullptr);
    coordinator_->setErrorMessage("Couldn't reach the handheld");
    ASSERT_TRUE(QTest::qWaitFor([&] { return pill->isVisible() && pill->shownKey() == "error|Couldn't reach the handheld"; }, 60000));
    EXPECT_EQ(pill->reservedHeight(), 8 + pill->height() + 8);
    ASSERT_TRUE(QTest::qWaitFor([&] { return detail->y() == pill->reservedHeight(); }, 60000));
    // Once its entrance is over, the pill sits 8 from the top and ends above the page.
    ASSERT_TRUE(QTest::qWaitFor([&] { return pill->y() == 8; }, 60000));
    EXPECT_LT(pill->geometry().bottom(), detail->geometry().top());

    // Without notices the page starts at the top of the column again (the start-up probe may still
    // show its adb notice: then the page starts below that pill).
    coordinator_->setErrorMessage(std::nullopt);
    coordinator_->clearIssue(SetupIssue::Family::adb);
    ASSERT_TRUE(QTest::qWaitFor([&] {
        if (pill->shownKey() == "error|Couldn't reach the handheld") return false;
        return pill->isVisible() ? detail->y() == pill->reservedHeight() : detail->y() == 0;
    }, 60000));
}

// A notice comes while the window is made narrower: the pill slides in and ends centred in the
// column as it is now, not where the wider column put it (under the inspector).
TEST_F(LibraryWindow, ANoticeShownWhileTheWindowNarrowsEndsCentredInTheNarrowColumn) {
    auto& w = window();
    w.resize(1300, 800);
    auto* pill = w.libraryView()->noticePill();
    QWidget* column = pill->parentWidget();
    ASSERT_TRUE(QTest::qWaitFor([&] { return column->width() > 700; }, 60000));
    coordinator_->setErrorMessage("Couldn't reach the handheld");
    ASSERT_TRUE(pill->isVisible());
    // At once, during the pill's entrance.
    w.resize(w.minimumWidth(), 800);
    ASSERT_TRUE(QTest::qWaitFor([&] { return column->width() < 500; }, 60000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return pill->y() == 8; }, 60000)) << "the entrance did not end";
    for (int i = 0; i < 5; ++i) QApplication::processEvents();
    EXPECT_EQ(pill->width(), std::min(460, column->width() - 24));
    EXPECT_EQ(pill->x(), (column->width() - pill->width()) / 2)
        << "a pill " << pill->width() << " wide in a column " << column->width() << " wide";
    EXPECT_TRUE(column->rect().contains(pill->geometry()));
}

TEST(CoverCardArt, TheCardsArtIsRoundedDimmedBorderedAndFilledBeyondTheCover) {
    QImage cover(100, 100, QImage::Format_RGB32);
    cover.fill(QColor(200, 40, 40));
    const long madeOnMain = FittedCoverImage::backdropsMadeOnMainThread();
    // A square cover in a tall card: bands above and below, filled with the cover's blur.
    std::thread worker([&] {
        const QImage art = CoverCardArt::render(cover, QSize(80, 120), 2.0, {1.0, QColor(0, 0, 0, 26)});
        ASSERT_EQ(art.size(), QSize(160, 240)) << "the card's size at its pixel ratio";
        EXPECT_EQ(art.devicePixelRatio(), 2.0);
        EXPECT_EQ(art.pixelColor(0, 0).alpha(), 0) << "the corner is rounded off";
        EXPECT_TRUE(near(art.pixelColor(80, 120), QColor(200, 40, 40), 2)) << "the cover, fitted";
        const QColor band = art.pixelColor(80, 10);
        EXPECT_EQ(band.alpha(), 255);
        EXPECT_LT(band.red(), 200) << "the darkened enlargement";
        EXPECT_GT(band.red(), band.green());

        const QImage dimmed = CoverCardArt::render(cover, QSize(80, 120), 1.0, {0.72, QColor(0, 0, 0, 0)});
        EXPECT_NEAR(dimmed.pixelColor(40, 60).alpha(), 184, 2) << "dimmed to 0.72";
        EXPECT_TRUE(CoverCardArt::render(QImage(), QSize(80, 120), 1.0, {}).isNull());
    });
    worker.join();
    EXPECT_EQ(FittedCoverImage::backdropsMadeOnMainThread(), madeOnMain);
}

TEST_F(LibraryWindow, TheWallCopiesCardArtMadeOnWorkersAndAsksNoMoreForAFileWithoutAPicture) {
    ArtworkCache::markUIThread(std::this_thread::get_id());
    const long refused = ArtworkCache::decodesRefusedOnUIThread();
    const long madeOnMain = FittedCoverImage::backdropsMadeOnMainThread();
    library({{"Contra", GameSystem::nes}, {"Metroid", GameSystem::nes}, {"Tetris", GameSystem::gb}});
    coordinator_->setADBStates({{"RP5SIM0001", ADBDeviceStatus::device}});
    auto games = coordinator_->libraryGames();
    ASSERT_EQ(games.size(), 3u);
    const std::vector<QColor> colours{QColor(210, 30, 30), QColor(30, 160, 40)};
    games[0].artworkPath = writeCover(data_.path(), "contra.png", QSize(120, 170), colours[0]);
    games[1].artworkPath = writeCover(data_.path(), "metroid.jpg", QSize(150, 150), colours[1]);
    const QString broken = QDir(data_.path()).filePath("tetris.png");
    QFile file(broken);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("not a picture");
    file.close();
    games[2].artworkPath = broken.toStdString();

    CoverWall wall(coordinator_.get());
    wall.resize(900, 600);
    wall.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&wall, 60000));
    wall.setGames(games, CoverGroup::together);
    ASSERT_TRUE(QTest::qWaitFor([&] { return wall.repackCount() >= 2; }, 60000)) << "the ratios are read";
    ASSERT_GT(wall.lineCount(), 0u);
    std::map<std::size_t, QRect> covers;
    for (const auto& card : wall.line(0).cards) covers[card.game] = card.cover;
    ASSERT_EQ(covers.size(), 3u);
    auto centre = [&](std::size_t game) {
        const QImage shot = wall.viewport()->grab().toImage();
        const double ratio = shot.devicePixelRatio();
        const QPoint p = covers[game].center();
        return shot.pixelColor(static_cast<int>(p.x() * ratio), static_cast<int>(p.y() * ratio));
    };
    // The first paints show placeholders; the art arrives from the workers and is painted.
    ASSERT_TRUE(QTest::qWaitFor([&] {
        return wall.preparingArtCount() == 0 && near(centre(0), colours[0]) && near(centre(1), colours[1]);
    }, 60000));
    EXPECT_FALSE(near(centre(2), colours[0]) || near(centre(2), colours[1])) << "the placeholder for a file that is no picture";

    // Painting again copies the art made before and asks for nothing.
    const int prepared = wall.preparedArtCount();
    wall.viewport()->repaint();
    EXPECT_EQ(wall.preparingArtCount(), 0u) << "the file without a picture is not asked for again";
    EXPECT_EQ(wall.preparedArtCount(), prepared);
    EXPECT_EQ(ArtworkCache::decodesRefusedOnUIThread(), refused) << "no decode on the UI thread";
    EXPECT_EQ(FittedCoverImage::backdropsMadeOnMainThread(), madeOnMain) << "no blur on the UI thread";
}

// The list is shown while the covers' ratios are still being read: the wall, hidden, repacks when
// they come, and the cards it will show first have their art made at their new sizes then. Shown
// again, it paints that art at once and asks for none (not the old art scaled, then the new).
TEST_F(LibraryWindow, AWallRepackedWhileHiddenHasItsFirstCardsArtReadyWhenShownAgain) {
    library({{"Contra", GameSystem::nes}, {"Metroid", GameSystem::nes}, {"Tetris", GameSystem::gb}});
    coordinator_->setADBStates({{"RP5SIM0001", ADBDeviceStatus::device}});
    auto games = coordinator_->libraryGames();
    ASSERT_EQ(games.size(), 3u);
    const std::vector<QColor> colours{QColor(210, 30, 30), QColor(30, 160, 40), QColor(40, 40, 200)};
    // Wide covers, far from the ratio a system's covers are guessed to have before theirs is read;
    // the three in one row.
    games[0].artworkPath = writeCover(data_.path(), "contra.png", QSize(210, 150), colours[0]);
    games[1].artworkPath = writeCover(data_.path(), "metroid.png", QSize(196, 140), colours[1]);
    games[2].artworkPath = writeCover(data_.path(), "tetris.png", QSize(224, 160), colours[2]);

    CoverWall wall(coordinator_.get());
    wall.resize(900, 600);
    wall.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&wall, 60000));
    wall.setGames(games, CoverGroup::together);
    const int guessed = wall.repackCount();
    std::map<std::size_t, QSize> before;
    for (const auto& card : wall.line(0).cards) before[card.game] = card.cover.size();
    wall.viewport()->repaint();  // painted with the guessed ratios, as when the list is chosen at once
    wall.hide();
    ASSERT_TRUE(QTest::qWaitFor([&] { return wall.repackCount() > guessed; }, 60000)) << "the ratios are read";
    ASSERT_GT(wall.lineCount(), 0u);
    std::map<std::size_t, QRect> covers;
    for (const auto& card : wall.line(0).cards) covers[card.game] = card.cover;
    ASSERT_EQ(covers.size(), 3u);
    ASSERT_NE(covers[0].size(), before[0]) << "the read ratios change the cards' sizes";
    ASSERT_TRUE(QTest::qWaitFor([&] { return wall.preparingArtCount() == 0; }, 60000));
    const int prepared = wall.preparedArtCount();
    EXPECT_GE(prepared, 3) << "the hidden wall had its cards' art made at their new sizes";

    wall.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&wall, 60000));
    const QImage shot = wall.viewport()->grab().toImage();
    EXPECT_EQ(wall.preparingArtCount(), 0u) << "the first paint found every card's art at its size";
    EXPECT_EQ(wall.preparedArtCount(), prepared);
    const double ratio = shot.devicePixelRatio();
    for (std::size_t game = 0; game < colours.size(); ++game) {
        const QPoint p = covers[game].center();
        EXPECT_TRUE(near(shot.pixelColor(static_cast<int>(p.x() * ratio), static_cast<int>(p.y() * ratio)), colours[game]))
            << "game " << game;
    }
}

// The wall reads its covers' ratios once for each library it is handed rows of: a search or a sort
// (rows of the same library) reads nothing again, and the rows of a library published while the
// first one's ratios are being read get their own ratios once that read ends.
TEST_F(LibraryWindow, TheWallReadsTheRatiosOfEachLibraryItIsHandedRowsOf) {
    library({{"Contra", GameSystem::nes}, {"Metroid", GameSystem::nes}, {"Tetris", GameSystem::gb}});
    auto games = coordinator_->libraryGames();
    ASSERT_EQ(games.size(), 3u);
    games[0].artworkPath = writeCover(data_.path(), "contra-tall.png", QSize(100, 200), QColor(200, 40, 40));
    games[1].artworkPath = writeCover(data_.path(), "metroid-square.png", QSize(150, 150), QColor(40, 200, 40));
    const auto first = std::make_shared<const std::vector<Game>>(games);
    // The next library: Contra's cover replaced by a wide one at another path.
    games[0].artworkPath = writeCover(data_.path(), "contra-wide.png", QSize(300, 100), QColor(40, 40, 200));
    const auto second = std::make_shared<const std::vector<Game>>(games);

    CoverWall wall(coordinator_.get());
    wall.resize(900, 600);
    wall.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&wall, 60000));
    auto coverOf = [&](std::size_t game) -> std::optional<QRect> {
        for (const auto& line : apptest::wallLines(wall)) {
            for (const auto& card : line.cards) {
                if (card.game == game) return card.cover;
            }
        }
        return std::nullopt;
    };
    auto ratioOf = [&](std::size_t game) {
        const auto cover = coverOf(game);
        return cover ? static_cast<double>(cover->width()) / cover->height() : 0.0;
    };
    // Both lists are handed over before the first read can answer.
    wall.setGames(GameList(first), CoverGroup::together);
    wall.setGames(GameList(second, std::make_shared<const GameList::Rows>(GameList::Rows{2, 1, 0})), CoverGroup::together);
    ASSERT_TRUE(QTest::qWaitFor([&] { return wall.aspects().contains(*second->front().artworkPath); }, 60000))
        << "the second library's covers are read after the first's";
    QApplication::processEvents();
    EXPECT_NEAR(ratioOf(2), 3.0, 0.1) << "Contra's wide cover, last in these rows";
    EXPECT_NEAR(ratioOf(1), 1.0, 0.1);
    EXPECT_DOUBLE_EQ(wall.aspects().at(*first->front().artworkPath), 0.5);

    // Rows of the same library in another order (a sort) keep the ratios and are laid out at once.
    const int packed = wall.repackCount();
    wall.setGames(GameList(second, std::make_shared<const GameList::Rows>(GameList::Rows{0, 1})), CoverGroup::together);
    EXPECT_EQ(wall.repackCount(), packed + 1);
    EXPECT_NEAR(ratioOf(0), 3.0, 0.1);
    EXPECT_NEAR(ratioOf(1), 1.0, 0.1);
}

// The wall keeps where its rows go and lays a row's cards out when they are asked for. Every
// line's cards, asked for one line at a time, are those a whole pack of the same games gives: the
// packer's rows of each section in order (every game once), each cover the size the packer gives
// it, the cards placed from the padding with the gap after each card's text, the text as wide as a
// ragged row lends it, the line as high as its covers and their two lines of text. The card of
// each game, the card under each cover's middle and the elements assistive technology reads are
// those cards too. On a wall of one section and on one by system, at two widths.
TEST_F(LibraryWindow, TheCardsLaidOutWhenAskedAreThoseOfAWholePack) {
    const GameSystem systems[] = {GameSystem::nes, GameSystem::gb, GameSystem::gba, GameSystem::snes, GameSystem::genesis};
    std::vector<Game> games;
    for (int i = 0; i < 160; ++i) {
        // Some titles longer than any cover, so that ragged rows lend their room.
        std::string title = "Game " + std::to_string(i);
        if (i % 7 == 3) title += " and the Very Long Subtitle That Never Fits Beneath One Cover";
        games.push_back(Game{.deviceID = 1, .displayName = title, .system = systems[(i * 3 + i / 11) % 5],
                             .romPathOrURI = "/roms/" + std::to_string(i)});
    }
    // Covers of odd shapes on some games: the wall reads their ratios and packs again.
    const std::string wide = writeCover(data_.path(), "wide.png", QSize(300, 100), QColor(40, 40, 200));
    const std::string tall = writeCover(data_.path(), "tall.png", QSize(60, 240), QColor(200, 40, 40));
    for (std::size_t i = 0; i < games.size(); i += 9) games[i].artworkPath = i % 2 ? wide : tall;

    CoverWall wall(coordinator_.get());
    wall.resize(900, 600);
    wall.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&wall, 60000));
    wall.setGames(games, CoverGroup::together);
    ASSERT_TRUE(QTest::qWaitFor([&] { return wall.aspects().size() == 2; }, 60000)) << "the ratios are read";
    QApplication::processEvents();

    QFont titleFont = wall.font(), captionFont = wall.font();
    titleFont.setPointSizeF(12);
    captionFont.setPointSizeF(10.5);
    const QFontMetricsF title(titleFont), caption(captionFont);
    constexpr int padding = 20, rowSpacing = 18, textHeight = 6 + 16 + 6 + 14;

    auto check = [&](const std::string& what) {
        SCOPED_TRACE(what);
        const int width = wall.packingWidth();
        const auto grouped = LibraryPages::systemSections(games);
        std::vector<std::pair<std::optional<GameSystem>, std::vector<std::size_t>>> parts;
        if (wall.lineCount() > 0 && wall.line(0).header) {
            for (const auto& [system, members] : grouped) parts.emplace_back(system, members);
        } else {
            std::vector<std::size_t> all(games.size());
            for (std::size_t i = 0; i < all.size(); ++i) all[i] = i;
            parts.emplace_back(std::nullopt, all);
        }
        std::size_t l = 0;
        int element = 0;
        for (const auto& part : parts) {
            const std::optional<GameSystem>& header = part.first;
            const std::vector<std::size_t>& members = part.second;
            if (header) {
                ASSERT_LT(l, wall.lineCount());
                EXPECT_EQ(wall.line(l).header, header);
                EXPECT_EQ(wall.paintedElement(element).description.toStdString(),
                          "Open " + std::string(displayName(*header)));
                ++l;
                ++element;
            }
            std::vector<double> ratios;
            for (std::size_t m : members) ratios.push_back(CoverPacker::coverAspect(games[m], wall.aspects()));
            bool firstRow = true;
            for (const auto& layout : CoverPacker::layoutRatios(ratios, width)) {
                const auto row = CoverPacker::measureRatios(ratios, layout, width, !layout.tail);
                // Each text lent the whole points that hold it.
                const auto room = CoverPacker::textWidths(row, [&](std::size_t i) {
                    const Game& game = games[members[row[i].index]];
                    return static_cast<int>(std::ceil(
                        std::max(title.horizontalAdvance(QString::fromStdString(game.displayName)),
                                 caption.horizontalAdvance(QString::fromStdString(std::string(displayName(game.system)))))));
                }, width);
                ASSERT_LT(l, wall.lineCount());
                const CoverWall::Line line = wall.line(l);
                EXPECT_FALSE(line.header);
                if (!firstRow) {
                    const CoverWall::Line above = wall.line(l - 1);
                    EXPECT_EQ(line.top, above.top + above.height + rowSpacing) << "line " << l;
                }
                firstRow = false;
                EXPECT_EQ(line.height, row.front().height + textHeight) << "line " << l;
                ASSERT_EQ(line.cards.size(), row.size()) << "line " << l;
                int x = padding;
                for (std::size_t c = 0; c < row.size(); ++c) {
                    const CoverWall::Card& card = line.cards[c];
                    EXPECT_EQ(card.game, members[row[c].index]) << "line " << l << " card " << c;
                    EXPECT_EQ(card.cover, QRect(x, line.top, row[c].width, row[c].height)) << "line " << l << " card " << c;
                    EXPECT_EQ(card.textWidth, room[c]) << "line " << l << " card " << c;
                    EXPECT_EQ(card.frame, QRect(x, line.top, room[c], line.height)) << "line " << l << " card " << c;
                    x += room[c] + static_cast<int>(CoverPacker::gap);
                    const auto of = wall.cardOf(card.game);
                    ASSERT_TRUE(of.has_value()) << "game " << card.game;
                    EXPECT_EQ(of->frame, card.frame) << "game " << card.game;
                    const PaintedElement e = wall.paintedElement(element++);
                    const Game& game = games[card.game];
                    EXPECT_EQ(e.name.toStdString(), game.displayName + ", " + std::string(displayName(game.system)));
                    EXPECT_EQ(e.rect.size(), card.frame.size());
                    // The card under the middle of its cover, once scrolled into view.
                    wall.verticalScrollBar()->setValue(std::max(0, line.top - 100));
                    const QPoint middle = card.cover.center() - QPoint(0, wall.verticalScrollBar()->value());
                    if (wall.viewport()->rect().contains(middle)) EXPECT_EQ(wall.cardAt(middle), card.game);
                }
                ++l;
            }
        }
        EXPECT_EQ(l, wall.lineCount()) << "no line beyond the pack's";
        EXPECT_EQ(element, wall.paintedCount());
        EXPECT_FALSE(wall.cardOf(games.size()).has_value());
    };
    check("together at 900");
    wall.resize(640, 600);
    QApplication::processEvents();
    check("together at 640");
    wall.setGames(games, CoverGroup::system);
    ASSERT_TRUE(wall.lineCount() > 0 && wall.line(0).header);
    check("by system at 640");
    wall.resize(1100, 600);
    QApplication::processEvents();
    check("by system at 1100");
}

TEST_F(LibraryWindow, TheTitleCellShowsTheGamesIconOnceLoadedAndThePlaceholderUntilThen) {
    ArtworkCache::markUIThread(std::this_thread::get_id());
    const long refused = ArtworkCache::decodesRefusedOnUIThread();
    library({{"Alpha", GameSystem::nes}, {"Beta", GameSystem::gb}});
    coordinator_->setADBStates({{"RP5SIM0001", ADBDeviceStatus::device}});
    auto games = coordinator_->libraryGames();
    ASSERT_EQ(games.size(), 2u);
    const QColor red(220, 20, 20);
    games[0].artworkPath = writeCover(data_.path(), "alpha.png", QSize(60, 80), red);

    GameTable table(coordinator_.get(), true);
    table.resize(640, 240);
    table.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&table, 60000));
    table.setGames(games);
    ASSERT_TRUE(QTest::qWaitFor([&] { return table.rowsModel()->rows().size() == 2 &&
                                             table.rowsModel()->rows().front().displayName == "Alpha"; }, 60000));
    auto* icons = table.icons();
    ASSERT_TRUE(QTest::qWaitFor([&] {
        return icons->icon(table.rowsModel()->rows()[0]).ready && icons->icon(table.rowsModel()->rows()[1]).ready;
    }, 60000));
    EXPECT_FALSE(icons->icon(table.rowsModel()->rows()[0]).image.isNull());
    EXPECT_TRUE(icons->icon(table.rowsModel()->rows()[0]).isCoverArt);
    EXPECT_TRUE(icons->icon(table.rowsModel()->rows()[1]).image.isNull()) << "no picture: the system's name";

    const QImage shot = table.viewport()->grab().toImage();
    const double ratio = shot.devicePixelRatio();
    auto iconCentre = [&](int row) {
        const QRect cell = table.visualRect(table.rowsModel()->index(row, 0));
        const QPoint p(cell.left() + 6 + 14, cell.center().y());
        return shot.pixelColor(static_cast<int>(p.x() * ratio), static_cast<int>(p.y() * ratio));
    };
    EXPECT_TRUE(near(iconCentre(0), red, 20)) << "Alpha's box art";
    EXPECT_FALSE(near(iconCentre(1), red, 60)) << "Beta's placeholder";
    EXPECT_EQ(ArtworkCache::decodesRefusedOnUIThread(), refused) << "no decode on the UI thread";
}

TEST_F(LibraryWindow, BesideHomeTheInspectorShowsTheHerosGameThroughRefreshesAndHandheldChanges) {
    // The window is open on Home before there is anything to feature.
    auto& w = window();
    auto* home = w.libraryView()->homePage();
    auto* inspector = w.libraryView()->inspector();
    ASSERT_TRUE(QTest::qWaitFor([&] { return home->pageKind() == HomeModel::PageKind::noHandheld; }, 60000));
    EXPECT_FALSE(inspector->shownGame());

    library({{"Contra", GameSystem::nes}, {"Tetris", GameSystem::gb}, {"Zelda", GameSystem::nes}});
    ASSERT_TRUE(QTest::qWaitFor([&] { return home->pageKind() == HomeModel::PageKind::nothingToContinue; }, 60000));
    auto store = coordinator_->ensureStore();
    std::map<std::string, Game> byName;
    for (const auto& game : coordinator_->games()) byName[game.displayName] = game;
    // Played and then finished: no game to continue, the most recently played one is the hero.
    const auto now = std::chrono::system_clock::now();
    store->updateGamePlayState(*byName["Tetris"].id, now - std::chrono::hours(1), GameStatus::finished, 60);
    store->updateGamePlayState(*byName["Contra"].id, now - std::chrono::hours(2), GameStatus::dropped, 60);
    coordinator_->refresh();
    auto heroAndInspectorAgree = [&] {
        return home->featured() && inspector->shownGame() && inspector->shownGame()->id == home->featured()->id;
    };
    ASSERT_TRUE(QTest::qWaitFor([&] { return home->pageKind() == HomeModel::PageKind::normal; }, 60000));
    EXPECT_EQ(home->featured()->displayName, "Tetris");
    ASSERT_TRUE(QTest::qWaitFor(heroAndInspectorAgree, 60000)) << "once the hero appears";
    EXPECT_EQ(coordinator_->selection(), (SessionCoordinator::GameSelection{byName["Tetris"].id})) << "the hero is selected";

    // The selection names a game the library no longer holds (another handheld's, a rescan's), or none.
    coordinator_->setSelection({int64_t{9999}});
    ASSERT_TRUE(QTest::qWaitFor(heroAndInspectorAgree, 60000)) << "a stale selection";
    coordinator_->setSelection({});
    ASSERT_TRUE(QTest::qWaitFor(heroAndInspectorAgree, 60000)) << "no selection";

    // A library refresh with a new hero, and the handheld coming and going.
    store->updateGamePlayState(*byName["Zelda"].id, now, GameStatus::finished, 60);
    coordinator_->refresh();
    ASSERT_TRUE(QTest::qWaitFor([&] { return home->featured() && home->featured()->displayName == "Zelda"; }, 60000));
    ASSERT_TRUE(QTest::qWaitFor(heroAndInspectorAgree, 60000)) << "after a refresh";
    coordinator_->setADBStates({{"RP5SIM0001", ADBDeviceStatus::device}});
    coordinator_->setADBStates({});
    ASSERT_TRUE(QTest::qWaitFor(heroAndInspectorAgree, 60000)) << "after the handheld went";

    // Another page and back: the inspector follows that page, then the hero again.
    w.model().setSidebarSelection(SidebarItem::allGames());
    ASSERT_TRUE(QTest::qWaitFor([&] { return inspector->shownGame().has_value(); }, 60000));
    w.model().setSidebarSelection(SidebarItem::home());
    ASSERT_TRUE(QTest::qWaitFor(heroAndInspectorAgree, 60000)) << "back on Home";
}

// A system's page is headed by the system's name, above its games, as covers and as a list, and
// assistive technology hears it as a heading; the pages of several systems have no such heading.
TEST_F(LibraryWindow, ASystemsPageIsHeadedByItsName) {
    library({{"Contra", GameSystem::nes}, {"Tetris", GameSystem::gb}, {"Kirby", GameSystem::gb}});
    auto& w = window();
    auto& m = w.model();
    GamesPage* page = w.libraryView()->gamesPage();
    const auto heading = [&]() -> QLabel* {
        for (QLabel* label : page->findChildren<QLabel*>()) {
            QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(label);
            if (label->isVisible() && iface && iface->role() == QAccessible::Heading) return label;
        }
        return nullptr;
    };
    for (const LibraryStyle style : {LibraryStyle::covers, LibraryStyle::list}) {
        SCOPED_TRACE(style == LibraryStyle::covers ? "covers" : "list");
        m.setLibraryStyle(style);
        m.setSidebarSelection(SidebarItem::ofSystem(GameSystem::gb));
        QLabel* label = nullptr;
        ASSERT_TRUE(QTest::qWaitFor([&] { return (label = heading()) != nullptr; }, 60000)) << "no heading on GB's page";
        EXPECT_EQ(label->text(), "GB");
        EXPECT_EQ(QAccessible::queryAccessibleInterface(label)->text(QAccessible::Name), "GB");
        QWidget* games = style == LibraryStyle::covers ? static_cast<QWidget*>(page->wall()) : page->table();
        ASSERT_TRUE(QTest::qWaitFor([&] { return games->isVisible(); }, 60000));
        EXPECT_LE(label->mapTo(page, QPoint(0, label->height())).y(), games->mapTo(page, QPoint(0, 0)).y())
            << "the heading is not above the games";
        m.setSidebarSelection(SidebarItem::ofSystem(GameSystem::nes));
        ASSERT_TRUE(QTest::qWaitFor([&] { return heading() && heading()->text() == "NES"; }, 60000));
        m.setSidebarSelection(SidebarItem::allGames());
        ASSERT_TRUE(QTest::qWaitFor([&] { return heading() == nullptr; }, 60000)) << "All Games has a system's heading";
    }
}

// The sidebar's selected row is filled with the accent from its start to its end, under its count,
// and the count is drawn on the fill in the selected row's text colour.
TEST_F(LibraryWindow, TheSidebarsSelectionRunsUnderItsCount) {
    // One game: the count is "1", whose upright stroke is drawn at the text's full colour.
    library({{"Contra", GameSystem::nes}});
    auto& w = window();
    w.model().setSidebarSelection(SidebarItem::allGames());
    LibrarySidebar* sidebar = w.libraryView()->sidebar();
    QModelIndex row;
    for (int i = 0; i < sidebar->model()->rowCount(); ++i) {
        if (sidebar->model()->index(i, 0).data().toString() == QStringLiteral("All Games")) row = sidebar->model()->index(i, 0);
    }
    ASSERT_TRUE(row.isValid());
    ASSERT_TRUE(QTest::qWaitFor([&] { return sidebar->selectionModel()->isSelected(row); }, 60000));
    apptest::settle();
    const QImage shot = sidebar->viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32);
    const QRect box = sidebar->visualRect(row);
    const QRgb accent = sidebar->palette().color(QPalette::Active, QPalette::Highlight).rgb();
    const QRgb ink = sidebar->palette().color(QPalette::Active, QPalette::HighlightedText).rgb();
    // The row's last 30 px inside the keyboard's ring: mostly the accent, and the count's strokes
    // on it in the selected text's colour (its strongest pixel near that colour: a thin stroke is
    // smoothed).
    int fill = 0, pixels = 0;
    double strongest = 1;
    for (int y = box.top() + 5; y <= box.bottom() - 5; ++y) {
        for (int x = box.right() - 30; x <= box.right() - 6; ++x) {
            const QRgb c = shot.pixel(x, y) | 0xff000000u;
            ++pixels;
            if (c == (accent | 0xff000000u)) ++fill;
            strongest = std::max(strongest, apptest::contrast(c, accent));
        }
    }
    EXPECT_GT(fill, pixels / 2) << "the row's end is not filled with the accent";
    EXPECT_GE(strongest, 0.85 * apptest::contrast(ink, accent))
        << "the count stands out " << strongest << ":1 from the accent, its text colour " << apptest::contrast(ink, accent) << ":1";
}
