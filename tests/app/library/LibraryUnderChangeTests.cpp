// The library window's lists while the library changes under the user's hand: a header click, a
// right-click menu left open while the list is republished (a sync, a refresh), the grouped list
// and the Home shelves rendered again. Real mouse events on the real main window (offscreen), a
// real coordinator and library file; the sanitizer build reports any widget used after its end.

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QHeaderView>
#include <QMenu>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <functional>

#include "App/MainWindow.hpp"
#include "Library/GameInspector.hpp"
#include "Library/GameTable.hpp"
#include "Library/GamesPage.hpp"
#include "Library/HomePage.hpp"
#include "Library/HomeShelf.hpp"
#include "Library/LibraryView.hpp"
#include "Library/LibraryWindowModel.hpp"
#include "VantleController/SessionCoordinator.hpp"
#include "../WindowTestSupport.hpp"

using namespace vantle;
using namespace vantle::app;

namespace {

class LibraryUnderChange : public apptest::LibraryWindowFixture {
protected:
    LibraryUnderChange() { windowSize_ = QSize(1300, 800); }
    // All Games as a list grouped by system.
    GamesPage* groupedList() {
        auto& w = window();
        auto& m = w.model();
        m.setSidebarSelection(SidebarItem::allGames());
        m.setLibraryStyle(LibraryStyle::list);
        m.setCoverGroup(CoverGroup::system);
        auto* page = w.libraryView()->gamesPage();
        EXPECT_TRUE(QTest::qWaitFor([&] { return page->sectionTableCount() >= 2; }, 60000));
        return page;
    }
    // A right-click on the viewport of `table` at `at` (viewport coordinates), as the window hands
    // it on: Qt gives the menu event to the viewport in its own coordinates.
    static void rightClick(GameTable* table, QPoint at) {
        QWidget* viewport = table->viewport();
        QTest::mouseMove(viewport, at);
        QContextMenuEvent event(QContextMenuEvent::Mouse, at, viewport->mapToGlobal(at));
        QApplication::sendEvent(viewport, &event);
    }
    // Runs `inMenu` once a popup menu is open (the menu may run its own event loop): a menu shown
    // by a right-click is acted on from there.
    static void whenMenuOpens(std::function<void(QMenu*)> inMenu, bool& done) {
        auto* poll = new QTimer;
        poll->setInterval(10);
        QObject::connect(poll, &QTimer::timeout, poll, [poll, inMenu, &done] {
            auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
            if (!menu) return;
            poll->stop();
            poll->deleteLater();
            inMenu(menu);
            done = true;
        });
        poll->start();
    }
    static QAction* item(QMenu* menu, const QString& text) {
        for (QAction* action : menu->actions()) {
            if (action->text() == text) return action;
        }
        return nullptr;
    }

};

}  // namespace

TEST_F(LibraryUnderChange, HeaderClicksOfEveryKindInEveryListStyleKeepTheTablesAndSort) {
    library({{"Contra", GameSystem::nes}, {"Tetris", GameSystem::gb}, {"Zelda", GameSystem::nes}});
    auto& w = window();
    auto& m = w.model();
    // The grouped list: a click on a column of another kind sorts every section by it, and the
    // clicked table (whose click is still being handled) stays.
    auto* page = groupedList();
    for (const auto kind : {GameTableModel::status, GameTableModel::lastPlayed, GameTableModel::title}) {
        const auto tables = page->sectionTables();
        ASSERT_EQ(tables.size(), 2u);
        QPointer<GameTable> clicked = tables.back();
        QHeaderView* header = clicked->horizontalHeader();
        const int column = clicked->rowsModel()->columnOf(kind);
        const QPoint at(header->sectionViewportPosition(column) + 8, header->height() / 2);
        QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, at);
        QApplication::processEvents();
        ASSERT_TRUE(clicked) << "the clicked table was deleted under its own click";
        EXPECT_EQ(page->sectionTables(), tables) << "the sections were made anew";
        const LibrarySort expected = kind == GameTableModel::status       ? LibrarySort::status
                                     : kind == GameTableModel::lastPlayed ? LibrarySort::lastPlayed
                                                                          : LibrarySort::title;
        EXPECT_EQ(m.librarySort(), expected);
        // The other sections take the sort with their lists, sorted off the main thread.
        EXPECT_TRUE(QTest::qWaitFor([&] {
            const auto now = page->sectionTables();
            return std::all_of(now.begin(), now.end(), [&](GameTable* table) { return table->sortKind() == expected; });
        }, 60000));
        EXPECT_EQ(page->sectionTables(), tables) << "the sections were made anew";
    }
    // The plain list and a system's list: the same clicks on the one table.
    for (const auto& selection : {SidebarItem::allGames(), SidebarItem::ofSystem(GameSystem::nes)}) {
        m.setCoverGroup(CoverGroup::together);
        m.setSidebarSelection(selection);
        QApplication::processEvents();
        QPointer<GameTable> table = page->table();
        ASSERT_TRUE(QTest::qWaitFor([&] { return table && table->rowsModel()->rowCount() > 0; }, 60000));
        for (const auto kind : {GameTableModel::status, GameTableModel::title}) {
            QHeaderView* header = table->horizontalHeader();
            const int column = table->rowsModel()->columnOf(kind);
            QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, QPoint(header->sectionViewportPosition(column) + 8, header->height() / 2));
            QApplication::processEvents();
            ASSERT_TRUE(table);
            EXPECT_EQ(table->sortKind(), kind == GameTableModel::status ? LibrarySort::status : LibrarySort::title);
        }
    }
}

TEST_F(LibraryUnderChange, TheMenuActsOnTheRowRightClickedEvenItsTopEdge) {
    library({{"Contra", GameSystem::nes}, {"Tetris", GameSystem::nes}, {"Zelda", GameSystem::nes}});
    auto& w = window();
    w.model().setSidebarSelection(SidebarItem::allGames());
    w.model().setLibraryStyle(LibraryStyle::list);
    auto* table = w.libraryView()->gamesPage()->table();
    ASSERT_TRUE(QTest::qWaitFor([&] { return table->rowsModel()->rowCount() == 3 &&
                                             table->rowsModel()->rows().front().displayName == "Contra"; }, 60000));
    struct Case {
        int row;
        int y;  // from the row's top
        const char* path;
    };
    for (const Case& c : {Case{1, 17, "/roms/Tetris"}, Case{0, 2, "/roms/Contra"}, Case{2, 30, "/roms/Zelda"}}) {
        QGuiApplication::clipboard()->clear();
        const QRect rect = table->visualRect(table->rowsModel()->index(c.row, 0));
        bool done = false;
        whenMenuOpens([&](QMenu* menu) {
            item(menu, QStringLiteral("Copy Path"))->trigger();
            menu->close();
        }, done);
        rightClick(table, QPoint(rect.left() + 40, rect.top() + c.y));
        ASSERT_TRUE(QTest::qWaitFor([&] { return done; }, 60000)) << "no menu for row " << c.row;
        EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), c.path) << "row " << c.row;
    }
}

TEST_F(LibraryUnderChange, AGroupedTablesMenuOutlivesARepublishedListAndStillActs) {
    library({{"Contra", GameSystem::nes}, {"Tetris", GameSystem::gb}});
    auto* page = groupedList();
    // A sync ends while the menu is open (the list is republished with a game more), then a search
    // leaves one system; the menu's game is still the one right-clicked.
    for (const bool dropSection : {false, true}) {
        QGuiApplication::clipboard()->clear();
        auto* table = page->sectionTables().front();
        ASSERT_TRUE(QTest::qWaitFor([&] { return table->rowsModel()->rowCount() > 0; }, 60000));
        const QString expected = QStringLiteral("/roms/") + QString::fromStdString(table->rowsModel()->rows().front().displayName);
        const QRect rect = table->visualRect(table->rowsModel()->index(0, 0));
        bool done = false;
        whenMenuOpens([&](QMenu* menu) {
            if (dropSection) {
                // A search narrows the list to one system: the grouped list gives way to one table.
                window().model().setSearchOpen(true);
                window().model().setSearchText("Contra");
                ASSERT_TRUE(QTest::qWaitFor([&] { return page->sectionTableCount() == 0; }, 60000));
            } else {
                library({{"Metroid", GameSystem::nes}});
            }
            QApplication::processEvents();
            item(menu, QStringLiteral("Copy Path"))->trigger();
            menu->close();
        }, done);
        rightClick(table, rect.center());
        ASSERT_TRUE(QTest::qWaitFor([&] { return done; }, 60000));
        for (int i = 0; i < 5; ++i) QApplication::processEvents();
        EXPECT_EQ(QGuiApplication::clipboard()->text(), expected);
    }
}

TEST_F(LibraryUnderChange, TheGroupedListKeepsColumnOrderScrollAndFocusAcrossRepublishes) {
    std::vector<std::pair<std::string, GameSystem>> games;
    for (int i = 0; i < 14; ++i) games.emplace_back("NES " + std::to_string(i), GameSystem::nes);
    for (int i = 0; i < 14; ++i) games.emplace_back("GB " + std::to_string(i), GameSystem::gb);
    library(games);
    auto* page = groupedList();
    auto tables = page->sectionTables();
    ASSERT_EQ(tables.size(), 2u);
    QPointer<GameTable> second = tables.back();
    // The user drags the Status column first, scrolls down to the second table and clicks into it.
    second->horizontalHeader()->setSectionsMovable(true);
    const int status = second->rowsModel()->columnOf(GameTableModel::status);
    second->horizontalHeader()->moveSection(status, 0);
    auto* scroll = page->findChild<QScrollArea*>(QStringLiteral("groupedList"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return scroll->verticalScrollBar()->maximum() > 0; }, 60000));
    scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum());
    const int scrolled = scroll->verticalScrollBar()->value();
    second->setFocus();
    ASSERT_TRUE(QTest::qWaitFor([&] { return second->hasFocus(); }, 60000));
    // Three syncs end, each publishing the list anew.
    for (int round = 0; round < 3; ++round) {
        library({{"Extra " + std::to_string(round), GameSystem::nes}});
        ASSERT_TRUE(second) << "the table was made anew";
        EXPECT_EQ(page->sectionTables(), tables);
        EXPECT_EQ(second->horizontalHeader()->visualIndex(status), 0);
        EXPECT_TRUE(second->hasFocus());
        EXPECT_GE(scroll->verticalScrollBar()->value(), scrolled - 1);
    }
    ASSERT_TRUE(QTest::qWaitFor([&] {
        return tables.front()->rowsModel()->rowCount() + tables.back()->rowsModel()->rowCount() == 31;
    }, 60000)) << "the tables did not take the new games";
}

TEST_F(LibraryUnderChange, AHomeShelfsMenuOutlivesTheShelvesMovingAndStillPlays) {
    library({{"Contra", GameSystem::nes}, {"Tetris", GameSystem::gb}, {"Zelda", GameSystem::nes}, {"Metroid", GameSystem::nes},
             {"Kirby", GameSystem::gb}, {"Mario", GameSystem::nes}});
    // One game played a while ago: the hero, and the unplayed ones on a shelf under it.
    for (const auto& game : coordinator_->libraryGames()) {
        if (game.displayName == "Contra") {
            coordinator_->ensureStore()->updateGamePlayState(*game.id, std::chrono::system_clock::now() - std::chrono::hours(3),
                                                             GameStatus::active, 60);
        }
    }
    republish();
    auto& w = window();
    w.model().setSidebarSelection(SidebarItem::home());
    auto* home = w.libraryView()->homePage();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !home->shelves().empty() && home->shelves().front()->isVisible(); }, 60000));
    QPointer<HomeShelf> shelf = home->shelves().front();
    const QString title = shelf->title();
    auto* covers = shelf->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly).back();
    ASSERT_GT(covers->width(), 20);
    bool done = false;
    whenMenuOpens([&](QMenu* menu) {
        // Meanwhile two games are played on the handheld: "Recently Played" comes above.
        auto store = coordinator_->ensureStore();
        const auto now = std::chrono::system_clock::now();
        int n = 0;
        for (const auto& game : coordinator_->libraryGames()) {
            if (game.id && (game.displayName == "Tetris" || game.displayName == "Zelda")) {
                store->updateGamePlayState(*game.id, now - std::chrono::minutes(++n), GameStatus::active, 60);
            }
        }
        republish();
        QApplication::processEvents();
        ASSERT_GE(home->shelves().size(), 2u);
        ASSERT_NE(home->shelves().front()->title(), title);
        item(menu, QStringLiteral("Play on PC"))->trigger();
        menu->close();
    }, done);
    const QPoint at(20, 20);
    QContextMenuEvent event(QContextMenuEvent::Mouse, at, covers->mapToGlobal(at));
    QApplication::sendEvent(covers, &event);
    ASSERT_TRUE(QTest::qWaitFor([&] { return done; }, 60000));
    for (int i = 0; i < 5; ++i) QApplication::processEvents();
    EXPECT_TRUE(shelf) << "the shelf that moved down was made anew";
}


// The handheld's last game is on an engine excluded while Home is shown: Home passes over it to the
// game played before it, and the inspector beside shows the same game; the engine included again
// brings the continue game back to both columns.
TEST_F(LibraryUnderChange, HomeBehindAnotherPageKeepsItsShelvesUntilItComesBackWithTheLibraryAsItIsThen) {
    library({{"Star Hopper", GameSystem::nes}, {"Moon Garden", GameSystem::snes}, {"Cave Runner", GameSystem::nes}});
    const auto now = std::chrono::system_clock::now();
    auto play = [&](const char* title, std::chrono::system_clock::time_point at) {
        for (const auto& game : coordinator_->libraryGames()) {
            if (game.displayName == title) coordinator_->ensureStore()->updateGamePlayState(*game.id, at, GameStatus::active, 600);
        }
        republish();
    };
    play("Star Hopper", now - std::chrono::hours(3));
    auto& w = window();
    w.model().setSidebarSelection(SidebarItem::home());
    HomePage* home = w.libraryView()->homePage();
    auto shelfTitles = [&] {
        std::vector<std::string> titles;
        for (HomeShelf* shelf : home->shelves()) {
            std::string line = shelf->title().toStdString() + ":";
            for (const auto& game : shelf->games()) line += " " + game.displayName;
            titles.push_back(line);
        }
        return titles;
    };
    auto features = [&](const std::string& title) {
        return home->pageKind() == HomeModel::PageKind::normal && home->featured() && home->featured()->displayName == title;
    };
    ASSERT_TRUE(QTest::qWaitFor([&] { return home->isVisible() && features("Star Hopper"); }, 60000));
    const auto before = shelfTitles();
    ASSERT_EQ(before.size(), 1u);
    ASSERT_EQ(before.front().rfind("Unplayed picks:", 0), 0u) << before.front();

    // All Games shows: a game played meanwhile changes what Home features, not its hidden shelves.
    w.model().setSidebarSelection(SidebarItem::allGames());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !home->isVisible(); }, 60000));
    play("Moon Garden", now - std::chrono::hours(1));
    // What Home features is worked out by the render the change asked for: that render has run.
    ASSERT_TRUE(QTest::qWaitFor([&] { return features("Moon Garden"); }, 60000));
    EXPECT_EQ(shelfTitles(), before);

    // Back on Home: the hero and shelves of the library as it is now.
    w.model().setSidebarSelection(SidebarItem::home());
    ASSERT_TRUE(QTest::qWaitFor([&] { return home->isVisible() && shelfTitles() != before; }, 60000));
    EXPECT_TRUE(features("Moon Garden"));
    EXPECT_EQ(shelfTitles(), (std::vector<std::string>{"Recently Played: Star Hopper", "Unplayed picks: Cave Runner"}))
        << "Moon Garden, played and featured, is on neither shelf";
}

TEST_F(LibraryUnderChange, HomeAndTheInspectorPassOverAContinueGameWhoseEngineIsExcluded) {
    library({{"Star Hopper", GameSystem::nes}, {"Moon Garden", GameSystem::snes}, {"Cave Runner", GameSystem::nes}});
    const auto now = std::chrono::system_clock::now();
    for (const auto& game : coordinator_->libraryGames()) {
        if (game.displayName == "Star Hopper") {
            coordinator_->ensureStore()->updateGamePlayState(*game.id, now - std::chrono::hours(3), GameStatus::active, 600);
        } else if (game.displayName == "Moon Garden") {
            coordinator_->ensureStore()->updateGamePlayState(*game.id, now - std::chrono::hours(1), GameStatus::active, 600);
        }
    }
    republish();
    ASSERT_TRUE(coordinator_->continueGame());
    ASSERT_EQ(coordinator_->continueGame()->displayName, "Moon Garden");
    auto& w = window();
    w.model().setSidebarSelection(SidebarItem::home());
    HomePage* home = w.libraryView()->homePage();
    GameInspector* inspector = w.libraryView()->inspector();
    const auto bothShow = [&](const std::string& title) {
        return QTest::qWaitFor([&] {
            return home->isVisible() && home->pageKind() == HomeModel::PageKind::normal && home->featured() &&
                   home->featured()->displayName == title && inspector->shownGame() &&
                   inspector->shownGame()->displayName == title;
        }, 60000);
    };
    ASSERT_TRUE(bothShow("Moon Garden"));

    struct Step {
        const char* what;
        GameSystem system;
        bool included;
        const char* shown;
    };
    const Step steps[] = {
        {"the continue game's engine excluded: the game played before it", GameSystem::snes, false, "Star Hopper"},
        {"the engine included again: the continue game", GameSystem::snes, true, "Moon Garden"},
        {"excluded once more", GameSystem::snes, false, "Star Hopper"},
    };
    for (const Step& step : steps) {
        coordinator_->setEngine(step.system, step.included, device_);
        EXPECT_TRUE(bothShow(step.shown))
            << step.what << "; Home shows "
            << (home->featured() ? home->featured()->displayName : std::string(home->pageKind() == HomeModel::PageKind::normal ? "?" : "an empty state"))
            << ", the inspector " << (inspector->shownGame() ? inspector->shownGame()->displayName : std::string("nothing"));
        ASSERT_TRUE(coordinator_->continueGame());
        EXPECT_EQ(coordinator_->continueGame()->displayName, "Moon Garden") << "the library's continue game stays";
    }

    // Meanwhile a sync brings the handheld's newer play of an included game: it is the one to continue.
    for (const auto& game : coordinator_->games()) {
        if (game.displayName == "Cave Runner") {
            coordinator_->ensureStore()->updateGamePlayState(*game.id, std::chrono::system_clock::now(), GameStatus::active, 60);
        }
    }
    republish();
    EXPECT_TRUE(bothShow("Cave Runner"));
}
