// The library window worked with the keyboard alone, and read the way assistive technology reads
// it (through QAccessible), offscreen, over a real coordinator and library file.

#include <gtest/gtest.h>

#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>
#include <QPushButton>
#include <QScrollBar>
#include <QSplitter>
#include <QTest>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QWindow>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <tuple>
#include <utility>
#include <vector>

#include "../../support/ShownNotifications.hpp"
#include "App/AppShell.hpp"
#include "App/MainWindow.hpp"
#include "Design/NotifyingPreferences.hpp"
#include "Design/KeyboardFocus.hpp"
#include "Design/QtDesign.hpp"
#include "Library/BoxArtTile.hpp"
#include "Library/CoverWall.hpp"
#include "Library/GameInspector.hpp"
#include "Library/GameTable.hpp"
#include "Library/GamesPage.hpp"
#include "Library/HomeHeroCard.hpp"
#include "Library/HomePage.hpp"
#include "Library/HomeShelf.hpp"
#include "Library/InspectorWidthStrip.hpp"
#include "Library/LibrarySidebar.hpp"
#include "Library/LibraryButtons.hpp"
#include "Library/LibraryView.hpp"
#include "Library/LibraryWindowModel.hpp"
#include "Library/NoticePill.hpp"
#include "VantleController/SessionCoordinator.hpp"
#include "../WindowTestSupport.hpp"

using namespace vantle;
using namespace vantle::app;

namespace {

constexpr const char* serial = "RP5SIM0001";

// The widget with the keyboard, by its class and name, for a failure's message.
QString focusName() {
    QWidget* widget = QApplication::focusWidget();
    return widget ? QString::fromLatin1(widget->metaObject()->className()) + QLatin1Char('#') + widget->objectName()
                  : QStringLiteral("(none)");
}

class KeyboardWindow : public apptest::LibraryWindowFixture {
protected:
    KeyboardWindow() {
        windowSize_ = QSize(1100, 760);
        activeWindow_ = true;
    }
    // A Play held down through a render: it is still down with the keyboard on it, and its release
    // is the click that starts the play (refused here, which is enough to show it was clicked).
    void expectThePressGoesOn(QPushButton* play) {
        EXPECT_EQ(QApplication::focusWidget(), play) << "the keyboard went to " << focusName().toStdString();
        EXPECT_TRUE(play->isDown());
        QTest::mouseRelease(play, Qt::LeftButton);
        EXPECT_TRUE(QTest::qWaitFor([&] { return coordinator_->errorMessage().has_value(); }, 20000))
            << "the release started nothing";
    }

    // The handheld connected, the window up and the keyboard on the inspector's Play for `game`.
    void keyboardOnPlayWithTheHandheldIn(const Game& game, GameInspector*& inspector, QPointer<QPushButton>& play) {
        coordinator_->setADBStates({{serial, ADBDeviceStatus::device}});
        inspector = window().libraryView()->inspector();
        play = playWithTheKeyboardOn(game);
        ASSERT_TRUE(play);
    }

    // Contra and Tetris, the one at `played` played a moment ago (Home's hero, the inspector's game).
    std::vector<Game> contraAndTetrisWithOnePlayed(std::size_t played) {
        auto games = library({{"Contra", GameSystem::nes}, {"Tetris", GameSystem::gb}});
        coordinator_->ensureStore()->updateGamePlayState(*games[played].id, std::chrono::system_clock::now(),
                                                         GameStatus::active, 60);
        republish();
        return games;
    }
    // A key pressed and released where the keyboard focus is, as a person would.
    static void press(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        QWidget* target = QApplication::focusWidget();
        ASSERT_NE(target, nullptr) << "no widget has the keyboard focus";
        QTest::keyClick(target, key, modifiers);
    }
    // Ten SNES games on the handheld, the first three played in the last three hours: Home shows
    // a shelf of the played ones and one of the others.
    HomePage* playedAndUnplayedShelves() {
        std::vector<std::pair<std::string, GameSystem>> titles;
        for (int i = 0; i < 10; ++i) titles.emplace_back("Game " + std::to_string(10 + i), GameSystem::snes);
        const auto games = library(titles);
        auto store = coordinator_->ensureStore();
        const auto now = std::chrono::system_clock::now();
        for (int i = 0; i < 3; ++i) store->updateGamePlayState(*games[i].id, now - std::chrono::hours(i + 1), GameStatus::active, 60);
        republish();
        return window().libraryView()->homePage();
    }
    // All Games with `game` chosen, its inspector shown and the keyboard on its enabled "Play on
    // PC", which is returned (null if the inspector never showed it so).
    QPushButton* playWithTheKeyboardOn(const Game& game) {
        auto& w = window();
        w.model().setSidebarSelection(SidebarItem::allGames());
        coordinator_->setSelection({game.id});
        GameInspector* inspector = w.libraryView()->inspector();
        if (!QTest::qWaitFor([&] { return inspector->shownGame() && inspector->shownGame()->id == game.id; }, 60000)) {
            return nullptr;
        }
        apptest::settle();
        QPushButton* play = inspector->button(QStringLiteral("Play on PC"));
        if (!play || !play->isEnabled()) return nullptr;
        play->setFocus(Qt::TabFocusReason);
        return play;
    }
    std::set<int64_t> selection() const {
        std::set<int64_t> out;
        for (const auto& id : coordinator_->selection()) {
            if (id) out.insert(*id);
        }
        return out;
    }

};

struct Element {
    QString name, value, description;
    QStringList actions;
    QAccessible::State state;
    QAccessible::Role role = QAccessible::NoRole;
};

// What assistive technology reads of child `index` of `widget`.
Element readChild(QWidget* widget, int index) {
    Element out;
    QAccessibleInterface* view = QAccessible::queryAccessibleInterface(widget);
    if (!view) return out;
    QAccessibleInterface* child = view->child(index);
    if (!child) return out;
    out.name = child->text(QAccessible::Name);
    out.value = child->text(QAccessible::Value);
    out.description = child->text(QAccessible::Description);
    out.state = child->state();
    out.role = child->role();
    if (auto* actions = child->actionInterface()) out.actions = actions->actionNames();
    return out;
}

QStringList childNames(QWidget* widget) {
    QStringList out;
    QAccessibleInterface* view = QAccessible::queryAccessibleInterface(widget);
    for (int i = 0; view && i < view->childCount(); ++i) out << view->child(i)->text(QAccessible::Name);
    return out;
}

}  // namespace

TEST_F(KeyboardWindow, TheSidebarsArrowsTakeThePageAlongAndItsHeadersFoldFromTheKeyboard) {
    library({{"Contra", GameSystem::nes}, {"Tetris", GameSystem::gb}});
    auto& w = window();
    auto& m = w.model();
    LibrarySidebar* sidebar = w.libraryView()->sidebar();
    sidebar->setFocus(Qt::TabFocusReason);
    ASSERT_EQ(sidebar->rowTexts(), (QStringList{"Home", "Library", "All Games", "Systems", "GB", "NES"}));

    press(Qt::Key_Down);  // the Library header: the page stays
    EXPECT_EQ(m.sidebarSelection(), SidebarItem::home());
    press(Qt::Key_Down);
    EXPECT_EQ(m.sidebarSelection(), SidebarItem::allGames());
    EXPECT_EQ(w.libraryView()->currentPage(), w.libraryView()->gamesPage());
    EXPECT_EQ(w.windowTitle(), "All Games");
    press(Qt::Key_Down);  // the Systems header
    press(Qt::Key_Down);
    EXPECT_EQ(m.sidebarSelection(), SidebarItem::ofSystem(GameSystem::gb));
    press(Qt::Key_Down);
    EXPECT_EQ(m.sidebarSelection(), SidebarItem::ofSystem(GameSystem::nes));

    // Up to the Systems header; Space folds it, Return unfolds it, and the keyboard stays there.
    press(Qt::Key_Up);
    press(Qt::Key_Up);
    EXPECT_EQ(readChild(sidebar, 3).name, "Systems");
    EXPECT_TRUE(readChild(sidebar, 3).state.expandable);
    EXPECT_TRUE(readChild(sidebar, 3).state.expanded) << "the fold is a state, which the desktop's bridge carries";
    EXPECT_EQ(m.sidebarSelection(), SidebarItem::ofSystem(GameSystem::gb)) << "passing GB chose it";
    press(Qt::Key_Space);
    EXPECT_EQ(sidebar->rowTexts(), (QStringList{"Home", "Library", "All Games", "Systems"}));
    EXPECT_TRUE(readChild(sidebar, 3).state.expandable);
    EXPECT_FALSE(readChild(sidebar, 3).state.expanded);
    EXPECT_TRUE(readChild(sidebar, 3).state.collapsed);
    EXPECT_TRUE(readChild(sidebar, 3).state.focused);
    press(Qt::Key_Return);
    EXPECT_EQ(sidebar->rowTexts(), (QStringList{"Home", "Library", "All Games", "Systems", "GB", "NES"}));
    EXPECT_EQ(m.sidebarSelection(), SidebarItem::ofSystem(GameSystem::gb)) << "folding chose nothing";
    press(Qt::Key_Down);
    press(Qt::Key_Down);
    EXPECT_EQ(m.sidebarSelection(), SidebarItem::ofSystem(GameSystem::nes));

    // Opened elsewhere (the dock's devices page): no row is chosen, yet the keyboard coming back
    // stands on the first row (shown with the ring) without choosing it; Return chooses it.
    m.setSidebarSelection(SidebarItem::devices());
    w.libraryView()->inspectorWidthStrip()->setFocus(Qt::TabFocusReason);
    sidebar->setFocus(Qt::BacktabFocusReason);
    EXPECT_TRUE(readChild(sidebar, 0).state.focused);
    EXPECT_FALSE(readChild(sidebar, 0).state.selected);
    EXPECT_EQ(m.sidebarSelection(), SidebarItem::devices());
    press(Qt::Key_Return);
    EXPECT_EQ(m.sidebarSelection(), SidebarItem::home());

    // Read as a list of its rows; the chosen one selected.
    EXPECT_EQ(childNames(sidebar), (QStringList{"Home", "Library", "All Games", "Systems", "GB", "NES"}));
    EXPECT_TRUE(readChild(sidebar, 0).state.selected);
    EXPECT_EQ(readChild(sidebar, 2).value, "2") << "the count badge";
}

// A sync that changes only the sidebar's counts changes its rows in place: the row with the keyboard
// stays the object a screen reader was told of and says its new count. (Made anew at each change of
// the library, a sync's few changes in a second told the reader of rows gone before it could read
// them, and the keyboard's row was told again each time.) New rows (a new system) are rows made anew.
TEST_F(KeyboardWindow, TheSidebarsRowsStayTheSameObjectsWhileASyncChangesTheirCounts) {
    library({{"Contra", GameSystem::nes}});
    auto& w = window();
    LibrarySidebar* sidebar = w.libraryView()->sidebar();
    sidebar->setFocus(Qt::TabFocusReason);
    press(Qt::Key_Down);
    press(Qt::Key_Down);
    ASSERT_EQ(w.model().sidebarSelection(), SidebarItem::allGames());
    QAccessibleInterface* view = QAccessible::queryAccessibleInterface(sidebar);
    ASSERT_NE(view, nullptr);
    QAccessibleInterface* told = view->focusChild();
    ASSERT_NE(told, nullptr);
    ASSERT_EQ(told->text(QAccessible::Name), "All Games");
    const QAccessible::Id id = QAccessible::uniqueId(told);
    EXPECT_EQ(readChild(sidebar, 2).value, "1");

    library({{"Tetris", GameSystem::nes}});
    EXPECT_EQ(sidebar->rowTexts(), (QStringList{"Home", "Library", "All Games", "Systems", "NES"}));
    QAccessibleInterface* asked = QAccessible::accessibleInterface(id);
    ASSERT_NE(asked, nullptr) << "the row told of is gone";
    EXPECT_TRUE(asked->isValid());
    EXPECT_EQ(asked->text(QAccessible::Name), "All Games");
    EXPECT_TRUE(asked->state().focused);
    EXPECT_EQ(QAccessible::uniqueId(view->focusChild()), id);
    EXPECT_EQ(readChild(sidebar, 2).value, "2");
    EXPECT_EQ(readChild(sidebar, 4).value, "2") << "NES";

    library({{"Pokemon", GameSystem::gb}});
    EXPECT_EQ(sidebar->rowTexts(), (QStringList{"Home", "Library", "All Games", "Systems", "GB", "NES"}));
    QAccessibleInterface* now = view->focusChild();
    ASSERT_NE(now, nullptr);
    EXPECT_EQ(now->text(QAccessible::Name), "All Games");
    EXPECT_NE(QAccessible::uniqueId(now), id) << "rows that came are rows made anew";
    EXPECT_EQ(QAccessible::accessibleInterface(id), nullptr);
    EXPECT_EQ(readChild(sidebar, 2).value, "3");
    EXPECT_EQ(w.model().sidebarSelection(), SidebarItem::allGames());
}

// With the search open, the sidebar's arrows and Return change the page and the keyboard stays in
// the sidebar (a screen reader hears the row, which names the page); the field takes the keyboard
// only when the search is opened, or asked for again while open.
TEST_F(KeyboardWindow, WithTheSearchOpenTheSidebarKeepsTheKeyboardAsItChangesThePage) {
    library({{"Contra", GameSystem::nes}, {"Tetris", GameSystem::gb}});
    auto& w = window();
    auto& m = w.model();
    QLineEdit* field = w.searchField();
    LibrarySidebar* sidebar = w.libraryView()->sidebar();
    w.action(QStringLiteral("searchGames"))->trigger();
    ASSERT_TRUE(m.searchOpen());
    EXPECT_EQ(QApplication::focusWidget(), field) << "opening the search gives the field the keyboard";

    sidebar->setFocus(Qt::TabFocusReason);
    press(Qt::Key_Down);  // the Library header
    press(Qt::Key_Down);
    EXPECT_EQ(m.sidebarSelection(), SidebarItem::allGames());
    EXPECT_EQ(QApplication::focusWidget(), sidebar) << "Down to All Games threw the keyboard to "
                                                    << QApplication::focusWidget()->objectName().toStdString();
    press(Qt::Key_Up);
    press(Qt::Key_Up);
    press(Qt::Key_Return);
    EXPECT_EQ(m.sidebarSelection(), SidebarItem::home());
    EXPECT_EQ(QApplication::focusWidget(), sidebar);
    // A change of the window's settings while the search stays open leaves the keyboard alone.
    m.setLibraryStyle(LibraryStyle::list);
    QApplication::processEvents();
    EXPECT_EQ(QApplication::focusWidget(), sidebar);
    EXPECT_TRUE(m.searchOpen());

    // Ctrl+F with the search open takes the keyboard back to the field.
    press(Qt::Key_F, Qt::ControlModifier);
    EXPECT_EQ(QApplication::focusWidget(), field);
}

// A search typed on the handheld's page, as a person types it into the field, goes to All Games,
// where its one match is listed, counted and said; Return, pressed before the typing's pause has
// passed, takes the keyboard from the field to that game.
TEST_F(KeyboardWindow, ASearchTypedOnTheHandheldsPageListsItsMatchAndReturnTakesTheKeyboardThere) {
    const auto games = library({{"Contra", GameSystem::nes}, {"Metroid", GameSystem::nes}, {"Tetris", GameSystem::gb}});
    auto& w = window();
    auto& m = w.model();
    m.setSidebarSelection(SidebarItem::ofDevice(*device_.id));
    apptest::settle();
    ShownNotifications shown;
    w.action(QStringLiteral("searchGames"))->trigger();
    QLineEdit* field = w.searchField();
    ASSERT_EQ(QApplication::focusWidget(), field);
    QTest::keyClicks(field, QStringLiteral("metr"));
    QTest::keyClick(field, Qt::Key_Return);
    EXPECT_EQ(m.sidebarSelection(), SidebarItem::allGames());
    EXPECT_EQ(m.appliedSearch(), "metr") << "Return applies the search without the typing's pause";
    CoverWall* wall = w.libraryView()->gamesPage()->wall();
    ASSERT_TRUE(QTest::qWaitFor([&] { return QApplication::focusWidget() == wall; }, 60000))
        << "the keyboard is on " << focusName().toStdString();
    EXPECT_EQ(m.visible().size(), 1u);
    EXPECT_EQ(m.statusCount(), "1 match");
    EXPECT_TRUE(coordinator_->selection().contains(games[1].id)) << "the keyboard's game is not the match";
    ASSERT_TRUE(QTest::qWaitFor([&] { return shown.names.contains(QStringLiteral("1 match")); }, 60000)) << shown.names.join(", ").toStdString();

    // A search that finds nothing leaves the keyboard in the field, where the person corrects it.
    field->setFocus(Qt::TabFocusReason);
    field->clear();
    QTest::keyClicks(field, QStringLiteral("zzz"));
    QTest::keyClick(field, Qt::Key_Return);
    ASSERT_TRUE(QTest::qWaitFor([&] { return m.visibleSearch() == "zzz" && !m.visiblePending(); }, 60000));
    apptest::settle();
    EXPECT_EQ(QApplication::focusWidget(), field);
    EXPECT_EQ(w.libraryView()->gamesPage()->emptyTitle(), QStringLiteral("No games match that search."));
}

TEST_F(KeyboardWindow, TheWallsCardsAreWalkedWithTheArrowsAndChosenWithReturnOrSpace) {
    std::vector<std::pair<std::string, GameSystem>> titles;
    for (int i = 0; i < 18; ++i) titles.emplace_back("Game " + std::to_string(10 + i), GameSystem::gba);
    const auto games = library(titles);
    auto& w = window();
    w.model().setSidebarSelection(SidebarItem::allGames());
    CoverWall* wall = w.libraryView()->gamesPage()->wall();
    ASSERT_TRUE(QTest::qWaitFor([&] { return wall->games().size() == 18 && wall->lineCount() >= 3; }, 60000));

    // Tab from the sidebar reaches the wall, on its first card.
    coordinator_->setSelection({});
    w.libraryView()->sidebar()->setFocus(Qt::TabFocusReason);
    press(Qt::Key_Tab);
    ASSERT_EQ(QApplication::focusWidget(), wall);
    const auto lines = apptest::wallLines(*wall);
    auto gameAt = [&](std::size_t line, std::size_t card) { return lines[line].cards[card].game; };
    ASSERT_EQ(wall->focusedGame(), gameAt(0, 0));
    EXPECT_TRUE(selection().empty()) << "arriving selects nothing";

    press(Qt::Key_Right);
    EXPECT_EQ(wall->focusedGame(), gameAt(0, 1));
    press(Qt::Key_Return);
    EXPECT_EQ(selection(), std::set<int64_t>{*wall->games()[gameAt(0, 1)].id});

    // Down: the card of the next row whose middle is nearest.
    const int middle = lines[0].cards[1].cover.center().x();
    press(Qt::Key_Down);
    std::size_t nearest = 0;
    for (std::size_t c = 1; c < lines[1].cards.size(); ++c) {
        if (std::abs(lines[1].cards[c].cover.center().x() - middle) <
            std::abs(lines[1].cards[nearest].cover.center().x() - middle)) {
            nearest = c;
        }
    }
    EXPECT_EQ(wall->focusedGame(), gameAt(1, nearest));
    press(Qt::Key_Space);
    EXPECT_EQ(selection(), std::set<int64_t>{*wall->games()[gameAt(1, nearest)].id});

    // Left from a row's first card goes on to the row above's last; End and Home reach the ends,
    // scrolling the wall so that the card is in view.
    press(Qt::Key_Home);
    EXPECT_EQ(wall->focusedGame(), gameAt(0, 0));
    press(Qt::Key_End);
    const auto& last = lines.back().cards.back();
    EXPECT_EQ(wall->focusedGame(), last.game);
    const int top = wall->verticalScrollBar()->value();
    EXPECT_GE(last.frame.top(), top);
    EXPECT_LE(last.frame.bottom(), top + wall->viewport()->height());
    press(Qt::Key_Up);
    press(Qt::Key_Home);
    press(Qt::Key_Down);
    const std::size_t firstOfSecond = gameAt(1, 0);
    EXPECT_EQ(wall->focusedGame(), firstOfSecond);
    press(Qt::Key_Left);
    EXPECT_EQ(wall->focusedGame(), lines[0].cards.back().game);

    // Tab leaves the wall for the inspector's side: the wall is one stop.
    press(Qt::Key_Tab);
    EXPECT_NE(QApplication::focusWidget(), wall);
    EXPECT_TRUE(QApplication::focusWidget() == w.libraryView()->inspectorWidthStrip() ||
                w.libraryView()->noticePill()->isAncestorOf(QApplication::focusWidget()))
        << QApplication::focusWidget()->metaObject()->className();
    (void)games;
}

TEST_F(KeyboardWindow, EachCoverIsOneElementWithItsLabelValueHintAndPlayWhileReachable) {
    const auto games = library({{"Contra", GameSystem::nes}, {"Tetris", GameSystem::gb}, {"Metroid", GameSystem::nes}});
    auto& w = window();
    w.model().setSidebarSelection(SidebarItem::allGames());
    CoverWall* wall = w.libraryView()->gamesPage()->wall();
    ASSERT_TRUE(QTest::qWaitFor([&] { return wall->games().size() == 3; }, 60000));
    coordinator_->setSelection({});
    QAccessibleInterface* view = QAccessible::queryAccessibleInterface(wall);
    ASSERT_NE(view, nullptr);
    ASSERT_EQ(view->childCount(), 3);

    // The handheld is not connected.
    QStringList names;
    for (int i = 0; i < 3; ++i) {
        const Element card = readChild(wall, i);
        names << card.name;
        EXPECT_EQ(card.role, QAccessible::Button);
        EXPECT_EQ(card.value, "Handheld offline");
        // Heard before the hint: the desktop's bridge carries no value text.
        EXPECT_EQ(card.description, "Handheld offline. Select to show game details");
        EXPECT_EQ(card.actions, QStringList{QAccessibleActionInterface::pressAction()}) << "no play while offline";
        EXPECT_FALSE(card.state.selected);
    }
    names.sort();
    EXPECT_EQ(names, (QStringList{"Contra, NES", "Metroid, NES", "Tetris, GB"}));

    // Plugged in: the value empties and the play action is offered; the elements follow at once.
    coordinator_->setADBStates({{serial, ADBDeviceStatus::device}});
    const Element online = readChild(wall, 0);
    EXPECT_EQ(online.value, "");
    EXPECT_EQ(online.actions, (QStringList{QAccessibleActionInterface::pressAction(), "Play on PC"}));

    // Pressing selects, and the element carries the selected state.
    view->child(2)->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_EQ(selection(), std::set<int64_t>{*wall->games()[wall->line(0).cards[2].game].id});
    EXPECT_TRUE(readChild(wall, 2).state.selected);

    // Grouped by system: each section's "Open" is a button among the covers.
    w.model().setCoverGroup(CoverGroup::system);
    ASSERT_TRUE(QTest::qWaitFor([&] { return view->childCount() == 5; }, 60000));
    EXPECT_EQ(childNames(wall), (QStringList{"Open", "Tetris, GB", "Open", "Contra, NES", "Metroid, NES"}));
    EXPECT_EQ(readChild(wall, 2).description, "Open NES");

    // The keyboard reaches each "Open" on its way up and down the sections.
    wall->setFocus(Qt::TabFocusReason);
    ASSERT_EQ(QApplication::focusWidget(), wall);
    press(Qt::Key_Home);
    EXPECT_TRUE(readChild(wall, 0).state.focused) << "the first section's Open";
    press(Qt::Key_Down);
    EXPECT_TRUE(readChild(wall, 1).state.focused) << "Tetris";
    press(Qt::Key_Down);
    EXPECT_TRUE(readChild(wall, 2).state.focused) << "the NES section's Open";
    EXPECT_FALSE(readChild(wall, 1).state.focused);
    press(Qt::Key_Down);
    EXPECT_TRUE(readChild(wall, 3).state.focused || readChild(wall, 4).state.focused) << "a NES cover";
    press(Qt::Key_Up);
    press(Qt::Key_Return);
    EXPECT_EQ(w.model().sidebarSelection(), SidebarItem::ofSystem(GameSystem::nes));
    w.model().setSidebarSelection(SidebarItem::allGames());
    ASSERT_TRUE(QTest::qWaitFor([&] { return view->childCount() == 5; }, 60000));
    view->child(0)->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_EQ(w.model().sidebarSelection(), SidebarItem::ofSystem(GameSystem::gb));
    (void)games;
}

// Shift+F10 and the Menu key open a cover's menu with its first item highlighted, so that Return
// chooses it (a menu opened by the pointer highlights nothing); on a wall grouped by system too.
TEST_F(KeyboardWindow, AMenuOpenedFromTheKeyboardHasItsFirstItemReady) {
    library({{"Contra", GameSystem::nes}, {"Tetris", GameSystem::gb}});
    auto& w = window();
    coordinator_->setADBStates({{serial, ADBDeviceStatus::device}});
    w.model().setSidebarSelection(SidebarItem::allGames());
    CoverWall* wall = w.libraryView()->gamesPage()->wall();
    ASSERT_TRUE(QTest::qWaitFor([&] { return wall->games().size() == 2; }, 60000));
    for (const CoverGroup group : {CoverGroup::together, CoverGroup::system}) {
        w.model().setCoverGroup(group);
        const auto headed = [&] {
            const auto lines = apptest::wallLines(*wall);
            return std::any_of(lines.begin(), lines.end(), [](const auto& line) { return line.header.has_value(); });
        };
        ASSERT_TRUE(QTest::qWaitFor([&] { return headed() == (group == CoverGroup::system); }, 60000)) << rawValue(group);
        for (const auto& [key, modifiers] : {std::pair{Qt::Key_F10, Qt::KeyboardModifiers(Qt::ShiftModifier)},
                                             std::pair{Qt::Key_Menu, Qt::KeyboardModifiers(Qt::NoModifier)}}) {
            const std::string what = std::string(rawValue(group)) + (key == Qt::Key_Menu ? ", the Menu key" : ", Shift+F10");
            wall->setFocus(Qt::TabFocusReason);
            QTest::keyClick(wall, key, modifiers);
            QMenu* menu = nullptr;
            ASSERT_TRUE(QTest::qWaitFor([&] { return (menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())); }, 60000))
                << what << ": no menu opened";
            ASSERT_NE(menu->activeAction(), nullptr) << what << ": no item is highlighted";
            EXPECT_EQ(menu->activeAction()->text(), "Play on PC") << what;
            EXPECT_EQ(menu->activeAction(), menu->actions().first()) << what;
            menu->close();
            QTest::qWait(0);
        }
    }
}

namespace {

// Presses `key` on `button`, whose menu runs its own event loop, and reads the menu from inside it
// once it is on screen and has a current item (or, with none, once `give up` event-loop turns
// have passed with it shown); `inside` runs there, before the menu is closed (unless `inside`
// chose an item). Returns the current item's text.
QString openedMenusCurrent(QToolButton* button, Qt::Key key, const std::function<void(QMenu*)>& inside = {}) {
    struct Seen {
        bool done = false;
        int turns = 0;
        QString current;
    } seen;
    auto* poll = new QTimer(button);
    QObject::connect(poll, &QTimer::timeout, button, [&, poll] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        if (!menu || !menu->isVisible()) return;
        if (!menu->activeAction() && ++seen.turns < 200) return;
        poll->stop();
        poll->deleteLater();
        if (menu->activeAction()) seen.current = menu->activeAction()->text();
        if (inside) inside(menu);
        if (menu->isVisible()) menu->close();
        seen.done = true;
    });
    poll->start(0);
    button->setFocus(Qt::TabFocusReason);
    QTest::keyClick(button, key);
    apptest::waitFor([&] { return seen.done; });
    apptest::settle();
    return seen.current;
}

}  // namespace

// The toolbar's Group, Filter and Sort opened from the keyboard open on the choice in force: it is
// current (highlighted, told to assistive technology as the focus, and kept by Return), as every
// menu opened from the keyboard has an item ready. A sort chosen so is confirmed, once.
TEST_F(KeyboardWindow, TheToolbarsChoiceMenusOpenFromTheKeyboardOnTheChoiceInForce) {
    library({{"Contra", GameSystem::nes}, {"Tetris", GameSystem::gb}});
    auto& w = window();
    w.model().setSidebarSelection(SidebarItem::allGames());
    w.model().setCoverGroup(CoverGroup::system);
    w.model().setLibraryFilter(LibraryFilter::played);
    w.model().setLibrarySort(LibrarySort::lastPlayed);
    apptest::settle();
    const struct {
        const char* button;
        Qt::Key key;
        QString current;
    } cases[] = {{"groupMenu", Qt::Key_Space, QStringLiteral("By System")},
                 {"filterMenu", Qt::Key_Space, QStringLiteral("Played")},
                 {"sortMenu", Qt::Key_Space, QStringLiteral("Last played")}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.button);
        auto* button = w.findChild<QToolButton*>(QString::fromLatin1(c.button));
        ASSERT_TRUE(button && button->isVisible());
        // (Made current by the menu's own setActiveAction(), which tells assistive technology of it
        // as the focus; the screen reader's road hears it on the bus.)
        EXPECT_EQ(openedMenusCurrent(button, c.key), c.current) << "opened with nothing current";
    }

    // Sort by key: Down from the choice in force and Return; the new order is said.
    ShownNotifications shown;
    auto* sort = w.findChild<QToolButton*>(QStringLiteral("sortMenu"));
    openedMenusCurrent(sort, Qt::Key_Space, [](QMenu* menu) {
        QTest::keyClick(menu, Qt::Key_Down);
        QTest::keyClick(menu, Qt::Key_Return);
    });
    shown.settle();
    EXPECT_EQ(w.model().librarySort(), LibrarySort::system);
    EXPECT_EQ(shown.names, QStringList{QStringLiteral("Sorted by system")});
}

TEST_F(KeyboardWindow, TheFocusRingIsDrawnAroundTheKeyboardsCardOnlyWhileTheWallHasTheFocus) {
    library({{"Contra", GameSystem::nes}, {"Tetris", GameSystem::gb}});
    auto& w = window();
    w.model().setSidebarSelection(SidebarItem::allGames());
    CoverWall* wall = w.libraryView()->gamesPage()->wall();
    ASSERT_TRUE(QTest::qWaitFor([&] { return wall->games().size() == 2; }, 60000));
    const QColor accent = wall->palette().color(QPalette::Active, QPalette::Highlight);
    auto ringPixels = [&] {
        const QImage shot = wall->viewport()->grab().toImage();
        const double ratio = shot.devicePixelRatio();
        const QRect frame = wall->line(0).cards[0].frame.translated(0, -wall->verticalScrollBar()->value());
        // Midway down the card's left side, inside the ring's 2-point line 4 points out.
        int hits = 0;
        for (int dx : {-4, -3}) {
            const QColor c = shot.pixelColor(QPoint(frame.left() + dx, frame.center().y()) * ratio);
            if (std::abs(c.red() - accent.red()) < 40 && std::abs(c.green() - accent.green()) < 40 &&
                std::abs(c.blue() - accent.blue()) < 40) {
                ++hits;
            }
        }
        return hits;
    };
    w.libraryView()->sidebar()->setFocus(Qt::TabFocusReason);
    EXPECT_EQ(ringPixels(), 0);
    press(Qt::Key_Tab);
    ASSERT_EQ(QApplication::focusWidget(), wall);
    EXPECT_GT(ringPixels(), 0);
    press(Qt::Key_Right);
    EXPECT_EQ(ringPixels(), 0) << "the ring moved on";
}

TEST_F(KeyboardWindow, AnOfflineCoversPlaceholderIsDimmedLikeItsArt) {
    library({{"Contra", GameSystem::nes}});
    auto& w = window();
    w.model().setSidebarSelection(SidebarItem::allGames());
    CoverWall* wall = w.libraryView()->gamesPage()->wall();
    ASSERT_TRUE(QTest::qWaitFor([&] { return wall->games().size() == 1; }, 60000));
    // How far the placeholder's inside (fill and "No artwork") stands out from the page.
    auto contrast = [&] {
        const QImage shot = wall->viewport()->grab().toImage();
        const double ratio = shot.devicePixelRatio();
        const QRect cover = wall->line(0).cards[0].cover.translated(0, -wall->verticalScrollBar()->value());
        const QColor page = shot.pixelColor(QPoint(4, 4) * ratio);
        long sum = 0;
        for (int y = cover.top() + 10; y < cover.bottom() - 10; ++y) {
            for (int x = cover.left() + 10; x < cover.right() - 10; ++x) {
                const QColor c = shot.pixelColor(QPoint(x, y) * ratio);
                sum += std::abs(c.red() - page.red()) + std::abs(c.green() - page.green()) + std::abs(c.blue() - page.blue());
            }
        }
        return sum;
    };
    const long offline = contrast();
    coordinator_->setADBStates({{serial, ADBDeviceStatus::device}});
    const long online = contrast();
    ASSERT_GT(online, 0);
    EXPECT_LT(offline, online * 0.85) << "offline " << offline << ", online " << online;
}

TEST_F(KeyboardWindow, HomeShelvesAreWalkedAcrossShelvesAndReadAsCovers) {
    HomePage* home = playedAndUnplayedShelves();
    ASSERT_TRUE(QTest::qWaitFor([&] { return home->shelves().size() == 2; }, 60000));
    HomeShelf* played = home->shelves()[0];
    HomeShelf* unplayed = home->shelves()[1];

    played->coversView()->setFocus(Qt::TabFocusReason);
    ASSERT_EQ(QApplication::focusWidget(), played->coversView());
    EXPECT_EQ(played->focusedCover(), 0u);
    press(Qt::Key_Right);
    EXPECT_EQ(played->focusedCover(), 1u);
    press(Qt::Key_Return);
    ASSERT_EQ(selection().size(), 1u);
    const int64_t chosen = *selection().begin();
    EXPECT_EQ(played->games()[1].id, chosen);

    // Down from the last row goes on into the next shelf.
    press(Qt::Key_Down);
    EXPECT_EQ(QApplication::focusWidget(), unplayed->coversView());
    ASSERT_TRUE(unplayed->focusedCover().has_value());
    press(Qt::Key_Space);
    EXPECT_EQ(selection(), std::set<int64_t>{*unplayed->games()[*unplayed->focusedCover()].id});
    press(Qt::Key_Up);
    EXPECT_EQ(QApplication::focusWidget(), played->coversView());

    // Read as covers, with the shelf's title as the group's name.
    QAccessibleInterface* view = QAccessible::queryAccessibleInterface(played->coversView());
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->text(QAccessible::Name), played->title());
    ASSERT_EQ(view->childCount(), static_cast<int>(played->games().size()));
    const Element first = readChild(played->coversView(), 0);
    EXPECT_EQ(first.name, QString::fromStdString(played->games()[0].displayName) + ", SNES");
    EXPECT_EQ(first.value, "Handheld offline");
    EXPECT_EQ(first.description, "Handheld offline. Select to show game details");
    EXPECT_FALSE(first.actions.contains("Play on PC"));
    coordinator_->setADBStates({{serial, ADBDeviceStatus::device}});
    EXPECT_EQ(readChild(played->coversView(), 0).value, "");
    EXPECT_TRUE(readChild(played->coversView(), 0).actions.contains("Play on PC"));
    EXPECT_TRUE(readChild(played->coversView(), 1).state.focused);
}

TEST_F(KeyboardWindow, AShelfsKeyboardCoverStaysOnItsGameWhenTheShelvesAreMadeAgain) {
    HomePage* home = playedAndUnplayedShelves();
    ASSERT_TRUE(QTest::qWaitFor([&] { return home->shelves().size() == 2; }, 60000));
    const auto focusedGame = [](HomeShelf* shelf) -> std::optional<int64_t> {
        const auto at = shelf->focusedCover();
        if (!at || *at >= shelf->games().size()) return std::nullopt;
        return shelf->games()[*at].id;
    };

    // The unplayed shelf's last cover has the keyboard; three other games are played on the
    // handheld and leave that shelf, which is handed a shorter list: the keyboard stays on its game.
    HomeShelf* unplayed = home->shelves()[1];
    const std::size_t count = unplayed->games().size();
    ASSERT_GE(count, 5u);
    // The keyboard comes up into the shelf's bottom row at its far end: its last cover.
    unplayed->enterCovers(false, 1e6);
    ASSERT_EQ(unplayed->focusedCover(), count - 1);
    const int64_t kept = *unplayed->games()[count - 1].id;
    auto store = coordinator_->ensureStore();
    const auto now = std::chrono::system_clock::now();
    for (std::size_t i = 0; i < 3; ++i) {
        store->updateGamePlayState(*unplayed->games()[i].id, now - std::chrono::minutes(10 + i), GameStatus::active, 60);
    }
    republish();
    ASSERT_TRUE(QTest::qWaitFor([&] { return home->shelves().size() == 2 && home->shelves()[1]->games().size() == count - 3; }, 60000));
    unplayed = home->shelves()[1];
    EXPECT_EQ(focusedGame(unplayed), kept);
    EXPECT_EQ(unplayed->focusedCover(), count - 4);
}

// A screen reader told that the keyboard is on a cover asks that cover, a moment later, what it is.
// The page renders again meanwhile for many reasons (a selection, the library published again after
// a game's quit, a cover's ratio learnt): while the shelf shows the same games, the cover it was
// told of is still there and still says its name.
TEST_F(KeyboardWindow, TheCoverAScreenReaderWasToldOfStillSaysItsNameAfterTheShelvesRenderAgain) {
    HomePage* home = playedAndUnplayedShelves();
    ASSERT_TRUE(QTest::qWaitFor([&] { return home->shelves().size() == 2; }, 60000));
    HomeShelf* unplayed = home->shelves()[1];
    unplayed->enterCovers(true, 0);
    ASSERT_EQ(QApplication::focusWidget(), unplayed->coversView());
    QAccessibleInterface* view = QAccessible::queryAccessibleInterface(unplayed->coversView());
    ASSERT_NE(view, nullptr);
    QAccessibleInterface* told = view->focusChild();
    ASSERT_NE(told, nullptr);
    const QAccessible::Id id = QAccessible::uniqueId(told);
    const QString name = told->text(QAccessible::Name);
    ASSERT_FALSE(name.isEmpty());
    const std::vector<Game> shown = unplayed->games().toVector();

    // The same games rendered again: the library published afresh, the page asked to render.
    republish();
    home->selectionChanged();
    apptest::settle();
    ASSERT_EQ(home->shelves().size(), 2u);
    ASSERT_EQ(home->shelves()[1], unplayed);
    ASSERT_EQ(unplayed->games().toVector(), shown);
    QAccessibleInterface* asked = QAccessible::accessibleInterface(id);
    ASSERT_NE(asked, nullptr) << "the cover told of is gone";
    EXPECT_TRUE(asked->isValid());
    EXPECT_EQ(asked->text(QAccessible::Name), name);
    EXPECT_TRUE(asked->state().focused);
    EXPECT_EQ(QAccessible::uniqueId(view->focusChild()), id);

    // Other games on the shelf are other covers: the old one says it is gone.
    auto store = coordinator_->ensureStore();
    store->updateGamePlayState(*unplayed->games()[0].id, std::chrono::system_clock::now() - std::chrono::minutes(5),
                               GameStatus::active, 60);
    republish();
    ASSERT_TRUE(QTest::qWaitFor([&] { return home->shelves().size() == 2 && home->shelves()[1]->games().size() == shown.size() - 1; },
                                60000));
    QAccessibleInterface* now = view->focusChild();
    ASSERT_NE(now, nullptr);
    EXPECT_NE(QAccessible::uniqueId(now), id);
    EXPECT_EQ(QAccessible::accessibleInterface(id), nullptr);
}

// The keyboard on a shelf that leaves the page (its last game played elsewhere) goes on from the
// shelf's place, to the stop after it, as Tab would have taken it: not back to the window's first
// stop, which would leave a screen reader's walk of the page short of all that follows the shelf.
TEST_F(KeyboardWindow, TheKeyboardOnAShelfThatLeavesThePageGoesOnFromTheShelfsPlace) {
    HomePage* home = playedAndUnplayedShelves();
    ASSERT_TRUE(QTest::qWaitFor([&] { return home->shelves().size() == 2; }, 60000));
    auto& w = window();
    HomeShelf* unplayed = home->shelves()[1];
    const auto before = w.paneOrder()->tabStops();
    const auto at = std::find(before.begin(), before.end(), unplayed->coversView());
    ASSERT_NE(at, before.end());
    ASSERT_NE(std::next(at), before.end());
    QWidget* after = *std::next(at);
    ASSERT_NE(after, before.front());
    unplayed->enterCovers(true, 0);
    ASSERT_EQ(QApplication::focusWidget(), unplayed->coversView());

    // Every unplayed game is played on the handheld: the shelf leaves Home.
    auto store = coordinator_->ensureStore();
    const auto now = std::chrono::system_clock::now();
    int minutes = 10;
    for (const Game& game : unplayed->games().toVector()) {
        store->updateGamePlayState(*game.id, now - std::chrono::minutes(minutes++), GameStatus::active, 60);
    }
    republish();
    ASSERT_TRUE(QTest::qWaitFor([&] { return home->shelves().size() == 1; }, 60000));
    apptest::settle();
    EXPECT_EQ(QApplication::focusWidget(), after)
        << "the keyboard went to " << (QApplication::focusWidget() ? QApplication::focusWidget()->metaObject()->className() : "nothing")
        << " " << (QApplication::focusWidget() ? QApplication::focusWidget()->objectName().toStdString() : "");
}

TEST_F(KeyboardWindow, TheInspectorsWidthIsOneAdjustableElementStepping20WithinItsLimits) {
    library({{"Contra", GameSystem::nes}});
    auto& w = window();
    LibraryView* view = w.libraryView();
    InspectorWidthStrip* strip = view->inspectorWidthStrip();
    ASSERT_NE(strip, nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return strip->isVisible(); }, 60000));
    // It straddles the divider, and Tab reaches it just before the inspector.
    const QPoint column = view->inspectorColumn()->mapTo(view, QPoint(0, 0));
    EXPECT_EQ(strip->geometry().left(), column.x() - 4);
    EXPECT_EQ(strip->width(), 8);
    EXPECT_EQ(strip->height(), view->inspectorColumn()->height());
    QWidget* next = strip->nextInFocusChain();
    while (next && !(next->focusPolicy() & Qt::TabFocus)) next = next->nextInFocusChain();
    ASSERT_NE(next, nullptr);
    EXPECT_TRUE(view->inspectorColumn()->isAncestorOf(next)) << next->metaObject()->className();

    QAccessibleInterface* element = QAccessible::queryAccessibleInterface(strip);
    ASSERT_NE(element, nullptr);
    EXPECT_EQ(element->text(QAccessible::Name), "Game details width");
    EXPECT_EQ(element->text(QAccessible::Value), "300 points");
    EXPECT_EQ(element->childCount(), 0);
    ASSERT_NE(element->valueInterface(), nullptr);
    EXPECT_EQ(element->valueInterface()->minimumValue().toInt(), 280);
    EXPECT_EQ(element->valueInterface()->maximumValue().toInt(), 480);

    // Three increments from 300 store 320, 340, 360; the column follows.
    strip->setFocus(Qt::TabFocusReason);
    press(Qt::Key_Left);
    EXPECT_EQ(prefs_->doubleValue("inspectorWidth"), 320.0);
    press(Qt::Key_Up);
    EXPECT_EQ(prefs_->doubleValue("inspectorWidth"), 340.0);
    element->actionInterface()->doAction(QAccessibleActionInterface::increaseAction());
    EXPECT_EQ(prefs_->doubleValue("inspectorWidth"), 360.0);
    EXPECT_EQ(element->text(QAccessible::Value), "360 points");
    EXPECT_EQ(view->splitter()->sizes().at(2), 360);
    for (int i = 0; i < 8; ++i) element->actionInterface()->doAction(QAccessibleActionInterface::increaseAction());
    EXPECT_EQ(prefs_->doubleValue("inspectorWidth"), 480.0) << "at most 480";
    EXPECT_EQ(element->text(QAccessible::Value), "480 points");
    press(Qt::Key_Right);
    EXPECT_EQ(prefs_->doubleValue("inspectorWidth"), 460.0);
    for (int i = 0; i < 12; ++i) press(Qt::Key_Down);
    EXPECT_EQ(prefs_->doubleValue("inspectorWidth"), 280.0) << "at least 280";
    element->actionInterface()->doAction(QAccessibleActionInterface::showMenuAction());
    EXPECT_EQ(prefs_->doubleValue("inspectorWidth"), 280.0) << "other adjustments do nothing";
}

TEST_F(KeyboardWindow, TheHerosCoverIsAButtonThatTheKeyboardSelects) {
    const auto games = contraAndTetrisWithOnePlayed(1);
    auto& w = window();
    HomePage* home = w.libraryView()->homePage();
    ASSERT_TRUE(QTest::qWaitFor([&] { return home->heroCard() && home->heroCard()->game().displayName == "Tetris"; }, 60000));
    QWidget* cover = home->heroCard()->tile();
    coordinator_->setSelection({});
    QAccessibleInterface* element = QAccessible::queryAccessibleInterface(cover);
    ASSERT_NE(element, nullptr);
    EXPECT_EQ(element->role(), QAccessible::Button);
    EXPECT_EQ(element->text(QAccessible::Name), "Show details for Tetris");
    EXPECT_FALSE(element->state().selected);

    cover->setFocus(Qt::TabFocusReason);
    ASSERT_EQ(QApplication::focusWidget(), cover);
    press(Qt::Key_Space);
    EXPECT_EQ(selection(), std::set<int64_t>{*games[1].id});
    EXPECT_TRUE(element->state().selected);
    coordinator_->setSelection({});
    press(Qt::Key_Return);
    EXPECT_EQ(selection(), std::set<int64_t>{*games[1].id});
}


// The hero's Play on PC held down while what the hero shows changes under it (the window made
// narrow or wide enough that the hero lays out the other way, the desktop turned dark): the hero
// updates in place, so the button is the one pressed, the release is the click that starts the
// play, and the keyboard stays on it.
TEST_F(KeyboardWindow, APressOnTheHerosPlayOutlivesARenderThatChangesTheHero) {
    const auto games = contraAndTetrisWithOnePlayed(1);
    coordinator_->setADBStates({{serial, ADBDeviceStatus::device}});
    auto& w = window();
    HomePage* home = w.libraryView()->homePage();
    ASSERT_TRUE(QTest::qWaitFor([&] { return home->heroCard() && home->heroCard()->game().displayName == "Tetris"; }, 60000));
    HomeHeroCard* hero = home->heroCard();
    struct Case {
        const char* name;
        std::function<void()> change;
        std::function<void()> undo;
    };
    const bool compact = hero->compact();
    const QSize size = w.size();
    const Case cases[] = {
        {"the hero lays out the other way", [&] { w.resize(compact ? QSize(1700, size.height()) : QSize(560, size.height())); },
         [&] { w.resize(size); }},
        {"the desktop turns dark", [] { QtAppearanceApplier().setAppearance(std::nullopt, true); },
         [] { QtAppearanceApplier().setAppearance(std::nullopt, false); }},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.name);
        coordinator_->setErrorMessage(std::nullopt);
        apptest::settle();
        QPointer<QPushButton> play = hero->primaryButton();
        ASSERT_TRUE(play && play->isEnabled() && play->text() == QStringLiteral("Play on PC"));
        const QString before = apptest::accessibleNames(hero).join(QChar('|')) + hero->palette().color(QPalette::Window).name();
        const bool wasCompact = hero->compact();
        play->setFocus(Qt::TabFocusReason);
        QTest::mousePress(play, Qt::LeftButton);
        ASSERT_TRUE(play->isDown());
        each.change();
        ASSERT_TRUE(QTest::qWaitFor([&] {
            return hero->compact() != wasCompact ||
                   apptest::accessibleNames(hero).join(QChar('|')) + hero->palette().color(QPalette::Window).name() != before;
        }, 60000)) << "the hero did not change";
        apptest::settle();
        ASSERT_TRUE(play) << "the pressed button was deleted";
        EXPECT_EQ(hero->primaryButton(), play.data()) << "the hero made its button anew";
        expectThePressGoesOn(play);
        each.undo();
        apptest::settle();
    }
}

// The inspector renders in place: a sync that ends while its Play has the keyboard leaves the
// keyboard on Play; Return presses it; the refusal is a notice that assistive technology hears,
// read as a notification, and the keyboard is still on Play.
TEST_F(KeyboardWindow, TheInspectorKeepsTheKeyboardThroughASyncAndARefusedPlayThatIsAnnounced) {
    const auto games = library({{"Contra", GameSystem::nes}, {"Tetris", GameSystem::gb}});
    coordinator_->setADBStates({{serial, ADBDeviceStatus::device}});
    auto& w = window();
    GameInspector* inspector = w.libraryView()->inspector();
    QPushButton* play = playWithTheKeyboardOn(games[0]);
    ASSERT_TRUE(play);

    for (int sync = 0; sync < 2; ++sync) {
        republish();
        apptest::settle();
        ASSERT_TRUE(inspector->isAncestorOf(QApplication::focusWidget())) << "the focus went to " << focusName().toStdString();
        EXPECT_EQ(QApplication::focusWidget(), inspector->button(QStringLiteral("Play on PC")));
    }

    NoticePill* pill = w.libraryView()->noticePill();
    const auto played = [&] {
        const auto& notices = w.model().notices();
        return std::any_of(notices.begin(), notices.end(), [](const LibraryNotice& notice) {
            return notice.kind == LibraryNotice::Kind::error || notice.kind == LibraryNotice::Kind::launch;
        });
    };
    ASSERT_FALSE(played());
    // Every announcement while the notice comes and its page is shown again: what a screen reader
    // speaks.
    auto shown = std::make_unique<ShownNotifications>();
    press(Qt::Key_Return);
    ASSERT_TRUE(QTest::qWaitFor(played, 60000)) << "Return did not press Play on PC";
    ASSERT_TRUE(QTest::qWaitFor([&] { return pill->isVisible() && !pill->shownKey().empty(); }, 60000));
    apptest::settle();
    EXPECT_TRUE(inspector->isAncestorOf(QApplication::focusWidget())) << "the focus went to " << focusName().toStdString();
    EXPECT_EQ(QApplication::focusWidget(), inspector->button(QStringLiteral("Play on PC")));
    QAccessibleInterface* notice = QAccessible::queryAccessibleInterface(pill);
    ASSERT_NE(notice, nullptr);
    EXPECT_FALSE(notice->text(QAccessible::Name).isEmpty());
    EXPECT_FALSE(notice->state().invisible);
    // Said through the window's notification (a screen reader speaks it as it shows).
    QWidget* announcer = nullptr;
    for (auto* child : w.findChildren<QWidget*>()) {
        QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(child);
        if (iface && iface->role() == QAccessible::Notification) announcer = child;
    }
    ASSERT_NE(announcer, nullptr);
    EXPECT_FALSE(announcer->accessibleName().isEmpty());
    EXPECT_TRUE(notice->text(QAccessible::Name).contains(announcer->accessibleName())) << announcer->accessibleName().toStdString();
    // The column around the pill goes and comes back (another page, the window shown again):
    // the notice is not said again.
    pill->parentWidget()->hide();
    pill->parentWidget()->show();
    apptest::settle();
    EXPECT_EQ(shown->names.count(announcer->accessibleName()), 1) << shown->names.join(" | ").toStdString();
}

// A session that goes through its steps within a moment ("Preparing …", "Launching …", "Docked —
// …") is said once, with its last words, when they have settled: a screen reader that fetches the
// words after the burst would otherwise say the last ones once per step. Words asked for again
// while they wait, or right after they were said, are not said again; the next outcome is.
TEST_F(KeyboardWindow, ASessionsStepsPublishedInABurstAreSaidOnceWithTheLastWords) {
    ShownNotifications shown;  // before the window, so that nothing it says is timed otherwise
    library({{"Contra", GameSystem::nes}});
    auto& w = window();
    apptest::settle();
    shown.settle();  // what the window says as it comes (its adb notice)
    QWidget* focused = QApplication::focusWidget();
    shown.names.clear();
    shown.hold();
    coordinator_->setSessionGame(coordinator_->libraryGames().front());
    for (const SessionState& step : {SessionState::preflighting(), SessionState::launching(), SessionState::streaming()}) {
        coordinator_->setState(step);
        apptest::settle();  // each step reaches the notice pill, which asks for its words
    }
    auto* pill = w.findChild<NoticePill*>();
    ASSERT_NE(pill, nullptr);
    ASSERT_TRUE(pill->accessibleName().contains(QStringLiteral("Docked"))) << pill->accessibleName().toStdString();
    // The same words asked for again while they wait, or after others of the burst, are one outcome.
    Announcer::say(&w, QStringLiteral("Docked — Contra"));
    Announcer::say(&w, QStringLiteral("Launching Contra…"));
    Announcer::say(&w, QStringLiteral("Docked — Contra"));
    EXPECT_TRUE(shown.names.isEmpty()) << "said before the words settled: " << shown.names.join(" | ").toStdString();
    shown.release();
    EXPECT_EQ(shown.names, QStringList{"Docked — Contra"});
    // So are they asked for again right after they were said.
    Announcer::say(&w, QStringLiteral("Docked — Contra"));
    apptest::settle();
    EXPECT_EQ(shown.names, QStringList{"Docked — Contra"});
    // The session's end is a new outcome, said once.
    coordinator_->setState(SessionState::exiting());
    apptest::settle();
    shown.settle();
    EXPECT_EQ(shown.names, (QStringList{"Docked — Contra", "Quitting Contra…"}));
    EXPECT_EQ(QApplication::focusWidget(), focused) << "an announcement moved the keyboard";
}

// A session's step stays listed while a brief notice stands in front of it for its moment (a
// launch's or a quit's): when it comes back to the front it is the same step, said once, not again.
TEST_F(KeyboardWindow, ASessionsStepThatComesBackFromBehindABriefNoticeIsNotSaidAgain) {
    ShownNotifications shown;
    library({{"Contra", GameSystem::nes}});
    auto& w = window();
    apptest::settle();
    shown.settle();
    shown.names.clear();
    auto* pill = w.findChild<NoticePill*>();
    ASSERT_NE(pill, nullptr);
    coordinator_->setSessionGame(coordinator_->libraryGames().front());
    coordinator_->setState(SessionState::preflighting());
    apptest::settle();
    shown.settle();
    coordinator_->setQuitNotice("Tetris closed");
    apptest::settle();
    shown.settle();
    ASSERT_EQ(pill->shownKey().rfind("quit|", 0), 0u) << pill->shownKey();
    coordinator_->setQuitNotice(std::nullopt);
    apptest::settle();
    shown.settle();
    ASSERT_EQ(pill->shownKey(), "session|Preparing Contra\u2026");
    EXPECT_EQ(shown.names, (QStringList{"Preparing Contra\u2026", "Tetris closed"}));
    // The next step is new.
    coordinator_->setState(SessionState::launching());
    apptest::settle();
    shown.settle();
    EXPECT_EQ(shown.names, (QStringList{"Preparing Contra\u2026", "Tetris closed", "Launching Contra\u2026"}));
}

// Where a failed play's game is comes after its failure, in the same notice: the failure is said
// once, then only where the game is. A game left running on the handheld is offered to be played
// here or quit there, the handheld named as the person knows it; either choice takes the notice away
// and goes to the coordinator (here, with no handheld connected, it refuses with its own words). A
// game that is not running is said so, with nothing offered.
TEST_F(KeyboardWindow, AFailedPlaysNoticeSaysWhereItsGameIsOnceAndOffersWhatCanBeDone) {
    using Where = SessionCoordinator::LaunchWhereabouts::Where;
    ShownNotifications shown;
    const auto games = library({{"Contra", GameSystem::nes}});
    auto& w = window();
    apptest::settle();
    shown.settle();
    auto* pill = w.findChild<NoticePill*>();
    ASSERT_NE(pill, nullptr);
    QWidget* focused = QApplication::focusWidget();
    struct Case {
        const char* name;
        Where where;
        std::string whereabouts;
        bool offers;
    };
    const Case cases[] = {
        {"running", Where::running,
         "Contra is still running on Retroid Pocket 5: play it on this PC, or quit it there with its saves backed up.",
         true},
        {"not running", Where::notRunning, "Contra isn't running on Retroid Pocket 5.", false},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.name);
        shown.names.clear();
        const std::string failure = "Couldn't start Contra on the PC: the handheld didn't answer in time. Vantle left "
                                    "the handheld and the game as they are. Check the handheld's cable or Wi-Fi "
                                    "connection, then try again.";
        coordinator_->setErrorMessage(failure);
        apptest::settle();
        shown.settle();
        coordinator_->setLaunchWhereabouts(SessionCoordinator::LaunchWhereabouts{
            *games[0].id, 1, each.where, "Retroid Pocket 5", each.whereabouts, failure});
        apptest::settle();
        shown.settle();
        EXPECT_EQ(pill->shownKey(), "error|" + failure + " " + each.whereabouts);
        EXPECT_EQ(shown.names, (QStringList{QString::fromStdString(failure), QString::fromStdString(each.whereabouts)}));
        EXPECT_TRUE(pill->accessibleName().contains(QString::fromStdString(each.whereabouts)))
            << pill->accessibleName().toStdString();
        auto* play = pill->findChild<QPushButton*>(QStringLiteral("Play on PC"));
        auto* quit = pill->findChild<QPushButton*>(QStringLiteral("Quit on Retroid Pocket 5"));
        EXPECT_EQ(QApplication::focusWidget(), focused) << "the notice moved the keyboard";
        if (!each.offers) {
            EXPECT_EQ(play, nullptr);
            EXPECT_EQ(quit, nullptr);
            coordinator_->setErrorMessage(std::nullopt);
            EXPECT_FALSE(coordinator_->launchWhereabouts()) << "where the game was outlived its failure";
            continue;
        }
        ASSERT_NE(play, nullptr);
        ASSERT_NE(quit, nullptr);
        EXPECT_TRUE(play->isVisible() && quit->isVisible());
        EXPECT_TRUE(quit->toolTip().contains(QStringLiteral("backs up its saves"))) << quit->toolTip().toStdString();
        quit->click();
        ASSERT_TRUE(QTest::qWaitFor([&] { return coordinator_->errorMessage() != failure; }, 60000));
        EXPECT_EQ(coordinator_->errorMessage(),
                  "A known game must be running on the connected handheld before Vantle can quit it there.");
        EXPECT_FALSE(coordinator_->launchWhereabouts());
        // The same failure again, then Play on PC.
        coordinator_->setErrorMessage(failure);
        coordinator_->setLaunchWhereabouts(SessionCoordinator::LaunchWhereabouts{
            *games[0].id, 1, each.where, "Retroid Pocket 5", each.whereabouts, failure});
        apptest::settle();
        play = pill->findChild<QPushButton*>(QStringLiteral("Play on PC"));
        ASSERT_NE(play, nullptr);
        play->click();
        ASSERT_TRUE(QTest::qWaitFor([&] { return coordinator_->errorMessage() != failure; }, 60000));
        EXPECT_EQ(coordinator_->errorMessage(),
                  "A known game must be running on the connected handheld before Vantle can play it on the PC.");
        coordinator_->setErrorMessage(std::nullopt);
        apptest::settle();
        shown.settle();
    }
}

// Beside a failed play's notice the inspector agrees with what the look at the handheld found:
// once the look has answered (the game running there, not running, or no answer), nothing in the
// window still says the handheld is being checked, as assistive technology reads the window; the
// notice says where the game is. The checking comes back with nothing answered once the failure
// is gone (the handheld's own probe never answered here).
TEST_F(KeyboardWindow, TheInspectorBesideAFailedPlaysNoticeAgreesWithWhatTheLookFound) {
    using Where = SessionCoordinator::LaunchWhereabouts::Where;
    const auto games = library({{"Contra", GameSystem::nes}});
    coordinator_->setADBStates({{"RP5SIM0001", ADBDeviceStatus::device}});
    auto& w = window();
    w.model().setSidebarSelection(SidebarItem::allGames());
    coordinator_->setSelection({games[0].id});
    const QString checking = QStringLiteral("Checking Retroid Pocket 5\u2026");
    const auto reads = [&] { return apptest::accessibleNames(&w); };
    ASSERT_TRUE(QTest::qWaitFor([&] { return reads().contains(checking); }, 60000))
        << "before any answer the window reads " << reads().join(QStringLiteral(" | ")).toStdString();
    const std::string failure = "Couldn't start Contra on the PC: the handheld didn't answer in time. Vantle left the "
                                "handheld and the game as they are. Check the handheld's cable or Wi-Fi connection, "
                                "then try again.";
    const std::pair<Where, std::string> found[] = {
        {Where::running,
         "Contra is still running on Retroid Pocket 5: play it on this PC, or quit it there with its saves backed up."},
        {Where::notRunning, "Contra isn't running on Retroid Pocket 5."},
        {Where::unknown, "Vantle couldn't tell whether Contra is still running on Retroid Pocket 5."},
    };
    for (const auto& [where, text] : found) {
        SCOPED_TRACE(text);
        coordinator_->setErrorMessage(failure);
        coordinator_->setLaunchWhereabouts(
            SessionCoordinator::LaunchWhereabouts{*games[0].id, *device_.id, where, "Retroid Pocket 5", text, failure});
        const QString said = QString::fromStdString(text);
        const auto noticeSays = [&] {
            const auto names = reads();
            return std::any_of(names.begin(), names.end(), [&](const QString& name) { return name.contains(said); });
        };
        EXPECT_TRUE(QTest::qWaitFor(noticeSays, 60000)) << reads().join(QStringLiteral(" | ")).toStdString();
        apptest::settle();
        EXPECT_FALSE(reads().contains(checking)) << reads().join(QStringLiteral(" | ")).toStdString();
        EXPECT_FALSE(coordinator_->handheldsBeingChecked().contains(*device_.id));
        coordinator_->setErrorMessage(std::nullopt);
        EXPECT_TRUE(QTest::qWaitFor([&] { return reads().contains(checking); }, 60000))
            << reads().join(QStringLiteral(" | ")).toStdString();
    }
}

// A Play on PC that the handheld refuses after a moment (its emulator already runs a game) keeps
// the keyboard where the person pressed it: while the session prepares, Play waits with the
// keyboard on it (a press does nothing meanwhile) instead of sending the keyboard along the Tab
// chain to the toolbar, and it is Play again once the refusal is told.
TEST_F(KeyboardWindow, APlayRefusedWhileTheSessionPreparesKeepsTheKeyboardOnPlay) {
    const auto games = library({{"Contra", GameSystem::nes}, {"Tetris", GameSystem::gb}});
    coordinator_->setADBStates({{serial, ADBDeviceStatus::device}});
    auto& w = window();
    GameInspector* inspector = w.libraryView()->inspector();
    QPushButton* play = playWithTheKeyboardOn(games[0]);
    ASSERT_TRUE(play);

    // What the coordinator publishes of a play whose preflight finds the emulator running.
    coordinator_->setPendingGame(games[0]);
    coordinator_->setState(SessionState::preflighting());
    apptest::settle();
    EXPECT_EQ(QApplication::focusWidget(), inspector->button(QStringLiteral("Play on PC")))
        << "while the session prepares the focus went to " << focusName().toStdString();
    press(Qt::Key_Space);  // a press meanwhile starts nothing
    apptest::settle();
    EXPECT_EQ(coordinator_->errorMessage(), std::nullopt) << *coordinator_->errorMessage();
    coordinator_->setState(SessionState::failed("Close RetroArch on the handheld first"));
    coordinator_->setPendingGame(std::nullopt);
    coordinator_->setErrorMessage("Close RetroArch on the handheld first");
    coordinator_->setState(SessionState::idle());
    apptest::settle();
    QPushButton* again = inspector->button(QStringLiteral("Play on PC"));
    ASSERT_TRUE(again);
    EXPECT_TRUE(again->isEnabled());
    EXPECT_EQ(QApplication::focusWidget(), again) << "after the refusal the focus is on " << focusName().toStdString();
    // (The handheld, never asked here what it runs, is still being checked.)
    EXPECT_EQ(again->toolTip(), QStringLiteral("Checking Retroid Pocket 5\u2026 If Contra is running there, Play moves it to "
                                               "this PC instead of starting it again."));
}

namespace {

// The inspector's play control on screen (the part of the column that holds Play).
QWidget* playControl(GameInspector* inspector) {
    for (auto* part : inspector->findChildren<QWidget*>(QStringLiteral("inspectorControl"))) {
        if (part->isVisible()) return part;
    }
    return nullptr;
}

// The play control's shown buttons, in order.
std::vector<QPushButton*> controlButtons(GameInspector* inspector) {
    std::vector<QPushButton*> out;
    if (QWidget* control = playControl(inspector)) {
        for (auto* button : control->findChildren<QPushButton*>()) {
            if (button->isVisible()) out.push_back(button);
        }
    }
    return out;
}

// What assistive technology reads of the play control: each shown button as "name — description",
// with " (off)" when it is unavailable.
QStringList controlReads(GameInspector* inspector) {
    QStringList out;
    QAccessibleInterface* control = QAccessible::queryAccessibleInterface(playControl(inspector));
    for (int i = 0; control && i < control->childCount(); ++i) {
        QAccessibleInterface* child = control->child(i);
        if (child->state().invisible || child->role() != QAccessible::Button) continue;
        out << child->text(QAccessible::Name) + QStringLiteral(" \u2014 ") + child->text(QAccessible::Description) +
                   (child->state().disabled ? QStringLiteral(" (off)") : QString());
    }
    return out;
}

}  // namespace

// The inspector's play control is made once and follows its game and handheld in place: checking
// the handheld, the game running there, playing here (two buttons), the session over, a failed
// play whose game was looked for, a session preparing, the handheld offline and gone. Each state's
// buttons are the same widgets, the keyboard stays on the one it is on (on the first when its own
// goes), and a screen reader reads each state's names and help.
TEST_F(KeyboardWindow, TheInspectorsPlayControlKeepsItsButtonsAndTheKeyboardThroughEveryState) {
    using Where = SessionCoordinator::LaunchWhereabouts::Where;
    const auto games = library({{"Contra", GameSystem::nes}, {"Tetris", GameSystem::gb}});
    GameInspector* inspector = nullptr;
    QPointer<QPushButton> play;
    ASSERT_NO_FATAL_FAILURE(keyboardOnPlayWithTheHandheldIn(games[0], inspector, play));
    const Game contra = games[0];
    const std::string failure = "Couldn't start Contra on the PC: the handheld didn't answer in time. Vantle left the "
                                "handheld and the game as they are. Check the handheld's cable or Wi-Fi connection, "
                                "then try again.";
    const QString checking = QStringLiteral("Play on PC \u2014 Checking Retroid Pocket 5\u2026 If Contra is running there, "
                                            "Play moves it to this PC instead of starting it again.");
    QPointer<QPushButton> quit;
    struct Case {
        const char* name;
        std::function<void()> change;
        QStringList reads;
        bool keyboardOnQuitFirst = false;
    };
    const Case cases[] = {
        {"the handheld is being checked", [] {}, {checking}},
        {"the game runs on the handheld",
         [&] {
             coordinator_->setRunningGameObservations(
                 {{*device_.id, ContinuitySnapshot{.deviceID = *device_.id, .gameID = contra.id,
                                                   .residence = GameResidence::physicalDisplay,
                                                   .liveness = GameLiveness::alive, .taskID = 42, .pid = 4242,
                                                   .displayID = 0}}});
         },
         {QStringLiteral("Play on PC \u2014 Move the running game to the PC without restarting it")}},
        {"the game plays here",
         [&] {
             coordinator_->setRunningGameObservations({});
             coordinator_->setSessionGame(contra);
             coordinator_->setState(SessionState::streaming());
         },
         {QStringLiteral("Return to Handheld \u2014 "), QStringLiteral("Quit Session \u2014 ")}},
        {"the session is over, the keyboard on Quit Session",
         [&] {
             coordinator_->setState(SessionState::idle());
             coordinator_->setSessionGame(std::nullopt);
         },
         {checking}, true},
        {"a failed play's game was looked for",
         [&] {
             coordinator_->setErrorMessage(failure);
             coordinator_->setLaunchWhereabouts(SessionCoordinator::LaunchWhereabouts{
                 *contra.id, *device_.id, Where::notRunning, "Retroid Pocket 5", "Contra isn't running on Retroid Pocket 5.",
                 failure});
         },
         {QStringLiteral("Play on PC \u2014 Play Contra on this PC")}},
        {"a session prepares",
         [&] {
             coordinator_->setErrorMessage(std::nullopt);
             coordinator_->setPendingGame(contra);
             coordinator_->setState(SessionState::preflighting());
         },
         {QStringLiteral("Play on PC \u2014 A session is already running")}},
        {"the handheld is offline",
         [&] {
             coordinator_->setState(SessionState::idle());
             coordinator_->setPendingGame(std::nullopt);
             coordinator_->setADBStates({{serial, ADBDeviceStatus::offline}});
         },
         {QStringLiteral("Play on PC \u2014 Reconnect the handheld to play")}},
        {"no handheld is connected", [&] { coordinator_->setADBStates({}); },
         {QStringLiteral("Play on PC \u2014 Reconnect the handheld to play")}},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.name);
        if (each.keyboardOnQuitFirst) {
            ASSERT_TRUE(quit);
            quit->setFocus(Qt::TabFocusReason);
            ASSERT_EQ(QApplication::focusWidget(), quit.data());
        }
        each.change();
        ASSERT_TRUE(QTest::qWaitFor([&] { return controlReads(inspector) == each.reads; }, 60000))
            << "a screen reader reads " << controlReads(inspector).join(QStringLiteral(" | ")).toStdString();
        apptest::settle();
        EXPECT_EQ(controlReads(inspector), each.reads);
        const auto buttons = controlButtons(inspector);
        ASSERT_EQ(buttons.size(), static_cast<std::size_t>(each.reads.size()));
        ASSERT_TRUE(play) << "the first button was deleted";
        EXPECT_EQ(buttons.front(), play.data()) << "the control made its first button anew";
        if (buttons.size() == 2) {
            if (!quit) quit = buttons[1];
            EXPECT_EQ(buttons[1], quit.data()) << "the control made its second button anew";
        }
        EXPECT_EQ(QApplication::focusWidget(), play.data()) << "the keyboard went to " << focusName().toStdString();
    }
}

// Play goes unavailable with the keyboard on it (the handheld gone): it keeps the keyboard and waits,
// a screen reader reading why; once the keyboard has left, it is off and read so, and a click does
// nothing. The handheld back, it is on again, the same button.
TEST_F(KeyboardWindow, APlayThatWaitedWithTheKeyboardIsOffOnceTheKeyboardLeaves) {
    const auto games = library({{"Contra", GameSystem::nes}, {"Tetris", GameSystem::gb}});
    GameInspector* inspector = nullptr;
    QPointer<QPushButton> play;
    ASSERT_NO_FATAL_FAILURE(keyboardOnPlayWithTheHandheldIn(games[0], inspector, play));
    const QStringList checking{QStringLiteral("Play on PC \u2014 Checking Retroid Pocket 5\u2026 If Contra is running "
                                              "there, Play moves it to this PC instead of starting it again.")};
    ASSERT_EQ(controlReads(inspector), checking);

    coordinator_->setADBStates({});
    const QStringList waits{QStringLiteral("Play on PC \u2014 Reconnect the handheld to play")};
    EXPECT_TRUE(QTest::qWaitFor([&] { return controlReads(inspector) == waits; }, 60000))
        << "a screen reader reads " << controlReads(inspector).join(QStringLiteral(" | ")).toStdString();
    EXPECT_EQ(QApplication::focusWidget(), play.data()) << "the keyboard went to " << focusName().toStdString();

    press(Qt::Key_Tab);
    ASSERT_NE(QApplication::focusWidget(), play.data());
    apptest::settle();
    EXPECT_EQ(controlReads(inspector), QStringList{QStringLiteral("Play on PC \u2014 Reconnect the handheld to play (off)")});
    QTest::mouseClick(play, Qt::LeftButton);
    apptest::settle();
    EXPECT_EQ(coordinator_->errorMessage(), std::nullopt) << "Play, off, started a play";

    coordinator_->setADBStates({{serial, ADBDeviceStatus::device}});
    ASSERT_TRUE(QTest::qWaitFor([&] { return controlReads(inspector) == checking; }, 60000))
        << controlReads(inspector).join(QStringLiteral(" | ")).toStdString();
    ASSERT_TRUE(play);
    EXPECT_EQ(controlButtons(inspector), std::vector<QPushButton*>{play.data()});
}

// The play control's kept buttons wear the desktop's colours as a new one would: the accent Play
// after the desktop turned dark and the application's own look came back, and the bordered Play
// beside Home (the hero's game), once accented, after the desktop turned dark.
TEST_F(KeyboardWindow, TheInspectorsKeptPlayTakesTheDesktopsColours) {
    const auto games = contraAndTetrisWithOnePlayed(0);
    coordinator_->setADBStates({{serial, ADBDeviceStatus::device}});
    auto& w = window();
    GameInspector* inspector = w.libraryView()->inspector();
    QPointer<QPushButton> play = playWithTheKeyboardOn(games[0]);
    ASSERT_TRUE(play);
    QWidget* control = playControl(inspector);
    ASSERT_TRUE(control);
    w.libraryView()->inspectorWidthStrip()->setFocus(Qt::TabFocusReason);  // no focus ring on Play
    const QString style = QApplication::style()->name();
    const QPalette palette = QApplication::palette();
    const auto accented = [&] {
        return !play->styleSheet().isEmpty() &&
               play->styleSheet().contains(control->palette().color(QPalette::Highlight).name());
    };
    // Drawn as a bordered button made now beside it is: the same fill and border (the pixels along
    // the middle of each side, inside its rounded corners).
    const auto bordered = [&] {
        if (!play->styleSheet().isEmpty()) return false;
        QPushButton fresh(play->text(), control);
        applyBorderedStyle(&fresh);
        fresh.setGeometry(play->geometry());
        fresh.show();
        const QImage want = fresh.grab().toImage();
        const QImage got = play->grab().toImage();
        const auto edges = [](const QImage& image) {
            const int w = image.width(), h = image.height();
            QStringList out;
            for (const QPoint at : {QPoint(1, h / 2), QPoint(3, h / 2), QPoint(w / 2, 1), QPoint(w / 2, 3),
                                    QPoint(w - 2, h / 2), QPoint(w / 2, h - 2)}) {
                out << QColor(image.pixel(at)).name();
            }
            return out;
        };
        if (edges(want) != edges(got)) {
            ADD_FAILURE() << "a new button's edges " << edges(want).join(' ').toStdString() << ", Play's "
                          << edges(got).join(' ').toStdString();
            return false;
        }
        return true;
    };
    ASSERT_TRUE(accented()) << play->styleSheet().toStdString();

    // In System on a light desktop; then beside Home, where the hero's game's Play is bordered (the
    // same button); the desktop turns dark.
    QtAppearanceApplier().setAppearance(std::nullopt, false);
    apptest::settle();
    EXPECT_TRUE(accented()) << "System: " << play->styleSheet().toStdString();
    w.model().setSidebarSelection(SidebarItem::home());
    coordinator_->setSelection({games[0].id});
    ASSERT_TRUE(QTest::qWaitFor([&] { return play && play->isVisible() && play->styleSheet().isEmpty(); }, 60000));
    EXPECT_TRUE(bordered());
    const QColor light = control->palette().color(QPalette::Button);
    QtAppearanceApplier().setAppearance(std::nullopt, true);
    ASSERT_TRUE(QTest::qWaitFor([&] { return control->palette().color(QPalette::Button) != light; }, 20000));
    apptest::settle();
    EXPECT_TRUE(bordered()) << "dark: the bordered Play is drawn otherwise than a new one";

    // Accented again away from Home; the application's own look comes back.
    w.model().setSidebarSelection(SidebarItem::allGames());
    coordinator_->setSelection({games[0].id});
    ASSERT_TRUE(QTest::qWaitFor([&] { return play && play->isVisible() && !play->styleSheet().isEmpty(); }, 60000));
    EXPECT_TRUE(accented()) << "dark: " << play->styleSheet().toStdString();
    QApplication::setStyle(style);
    QApplication::setPalette(palette);
    apptest::settle();
    EXPECT_TRUE(accented()) << "the look back: " << play->styleSheet().toStdString();
}

// Play on PC held down in the inspector while what it shows changes under it (the desktop turned
// dark, the game found running on the handheld): the control updates in place, so the button is
// the one pressed, the keyboard stays on it, and the release is the click that does what the button
// says now.
TEST_F(KeyboardWindow, APressOnTheInspectorsPlayOutlivesARenderThatChangesIt) {
    const auto games = library({{"Contra", GameSystem::nes}, {"Tetris", GameSystem::gb}});
    coordinator_->setADBStates({{serial, ADBDeviceStatus::device}});
    auto& w = window();
    GameInspector* inspector = w.libraryView()->inspector();
    struct Case {
        const char* name;
        std::function<void()> change;
        std::function<bool()> changed;
        std::function<void()> undo;
    };
    const QColor light = inspector->palette().color(QPalette::Window);
    const Case cases[] = {
        {"the desktop turns dark", [] { QtAppearanceApplier().setAppearance(std::nullopt, true); },
         [&] { return inspector->palette().color(QPalette::Window) != light; },
         [] { QtAppearanceApplier().setAppearance(std::nullopt, false); }},
        {"the game is found running on the handheld",
         [&] {
             coordinator_->setRunningGameObservations(
                 {{*device_.id, ContinuitySnapshot{.deviceID = *device_.id, .gameID = games[0].id,
                                                   .residence = GameResidence::physicalDisplay,
                                                   .liveness = GameLiveness::alive, .taskID = 42, .pid = 4242,
                                                   .displayID = 0}}});
         },
         [&] {
             return controlReads(inspector) ==
                    QStringList{QStringLiteral("Play on PC \u2014 Move the running game to the PC without restarting it")};
         },
         [&] { coordinator_->setRunningGameObservations({}); }},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.name);
        coordinator_->setErrorMessage(std::nullopt);
        QPointer<QPushButton> play = playWithTheKeyboardOn(games[0]);
        ASSERT_TRUE(play);
        QTest::mousePress(play, Qt::LeftButton);
        ASSERT_TRUE(play->isDown());
        each.change();
        ASSERT_TRUE(QTest::qWaitFor(each.changed, 60000)) << "the inspector did not change";
        apptest::settle();
        ASSERT_TRUE(play) << "the pressed button was deleted";
        EXPECT_EQ(controlButtons(inspector), std::vector<QPushButton*>{play.data()}) << "the control made Play anew";
        expectThePressGoesOn(play);
        each.undo();
        apptest::settle();
    }
}

// A republish (the end of every sync, and of every quit) keeps the wall's keyboard cover on its
// game, wherever the game now stands: Return selects it.
// The outcomes the main window shows only by what it draws are said, once each, wherever the
// keyboard is: a handheld that connects (and comes back), the count of a search's matches as its
// list is shown, a handheld forgotten.
TEST_F(KeyboardWindow, HandheldOutcomesAndTheSearchCountAreSaidOnceEach) {
    library({{"Contra", GameSystem::nes}, {"Metroid", GameSystem::nes}, {"Tetris", GameSystem::gb}});
    auto& w = window();
    apptest::settle();
    auto shown = std::make_unique<ShownNotifications>();
    const auto said = [&] { return shown->names; };
    coordinator_->setADBStates({{serial, ADBDeviceStatus::device}});
    apptest::settle();
    EXPECT_EQ(said(), QStringList{"Retroid Pocket 5 connected"});
    coordinator_->setADBStates({{serial, ADBDeviceStatus::device}});  // the same again: nothing new
    coordinator_->setADBStates({});
    coordinator_->setADBStates({{serial, ADBDeviceStatus::device}});  // it comes back
    apptest::settle();
    EXPECT_EQ(said(), (QStringList{"Retroid Pocket 5 connected", "Retroid Pocket 5 connected"}));

    shown->names.clear();
    QWidget* focused = QApplication::focusWidget();
    w.model().setSearchText("tr");  // as typed in the search field
    ASSERT_TRUE(QTest::qWaitFor([&] { return !said().isEmpty(); }, 60000))
        << "the search's count was never said: applied " << w.model().appliedSearch() << ", shown for "
        << w.model().visibleSearch() << ", count " << w.model().statusCount();
    apptest::settle();
    EXPECT_EQ(said(), QStringList{"3 matches"});
    w.model().setSearchText("tri");  // Tetris alone
    ASSERT_TRUE(QTest::qWaitFor([&] { return said().size() == 2; }, 60000));
    apptest::settle();
    EXPECT_EQ(said(), (QStringList{"3 matches", "1 match"}));
    EXPECT_EQ(QApplication::focusWidget(), focused) << "an announcement moved the keyboard";

    shown->names.clear();
    coordinator_->ensureStore()->deleteDevice(*device_.id);
    republish();
    apptest::settle();
    EXPECT_EQ(said(), QStringList{"Retroid Pocket 5 forgotten"});
}

// A handheld that connects while a sheet holds the keyboard (the connect sheet, whose last step is
// that connection, and which closes a moment later) is said once the sheet has closed, and once.
TEST_F(KeyboardWindow, AHandheldThatConnectsWhileASheetIsOpenIsSaidOnceTheSheetHasClosed) {
    library({{"Contra", GameSystem::nes}});
    auto& w = window();
    apptest::settle();
    ShownNotifications shown;
    // What is said of the handheld: a setup notice of this PC (no adb here) may be said meanwhile.
    const auto ofTheHandheld = [&shown] { return shown.names.filter(QStringLiteral("Retroid Pocket 5")); };
    auto* sheet = new QDialog(&w);
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    sheet->setModal(true);
    sheet->show();
    ASSERT_EQ(QApplication::activeModalWidget(), sheet);
    coordinator_->setADBStates({{serial, ADBDeviceStatus::device}});
    apptest::settle();
    shown.settle();
    EXPECT_TRUE(ofTheHandheld().isEmpty()) << "said while the sheet was open: " << shown.names.join(" | ").toStdString();
    sheet->accept();
    apptest::settle();
    shown.settle();
    EXPECT_EQ(ofTheHandheld(), QStringList{"Retroid Pocket 5 connected"});
    coordinator_->setADBStates({{serial, ADBDeviceStatus::device}});
    apptest::settle();
    shown.settle();
    EXPECT_EQ(ofTheHandheld(), QStringList{"Retroid Pocket 5 connected"});
}

TEST_F(KeyboardWindow, TheWallKeepsTheKeyboardsCoverThroughARepublish) {
    library({{"Contra", GameSystem::nes}, {"Metroid", GameSystem::nes}, {"Tetris", GameSystem::gb}});
    auto& w = window();
    w.model().setSidebarSelection(SidebarItem::allGames());
    CoverWall* wall = w.libraryView()->gamesPage()->wall();
    ASSERT_TRUE(QTest::qWaitFor([&] { return wall->games().size() == 3; }, 60000));
    coordinator_->setSelection({});
    wall->setFocus(Qt::TabFocusReason);
    press(Qt::Key_Right);
    press(Qt::Key_Right);
    ASSERT_TRUE(wall->focusedGame());
    const auto kept = wall->games()[*wall->focusedGame()].id;

    // A sync brings two games that sort before it.
    library({{"Asteroids", GameSystem::nes}, {"Batman", GameSystem::gb}});
    ASSERT_TRUE(QTest::qWaitFor([&] { return wall->games().size() == 5; }, 60000));
    ASSERT_TRUE(wall->focusedGame()) << "the wall forgot its keyboard cover";
    EXPECT_EQ(wall->games()[*wall->focusedGame()].id, kept);
    press(Qt::Key_Return);
    EXPECT_EQ(selection(), std::set<int64_t>{*kept});
    EXPECT_EQ(QApplication::focusWidget(), wall);
}

// The view buttons of the toolbar are Tab stops, with shortcuts that the View menu lists; Return
// presses them as Space does; the list lets Tab go on; assistive technology's Toggle switches the
// view.
TEST_F(KeyboardWindow, TheListIsReachedFromTheKeyboardAndTabLeavesIt) {
    library({{"Contra", GameSystem::nes}, {"Metroid", GameSystem::nes}, {"Tetris", GameSystem::gb}});
    auto& w = window();
    w.model().setSidebarSelection(SidebarItem::allGames());
    GamesPage* page = w.libraryView()->gamesPage();
    ASSERT_TRUE(QTest::qWaitFor([&] { return page->wall()->games().size() == 3; }, 60000));
    QWidget* coversButton = w.libraryToolbar()->widgetForAction(w.action(QStringLiteral("styleCovers")));
    QWidget* listButton = w.libraryToolbar()->widgetForAction(w.action(QStringLiteral("styleList")));
    ASSERT_TRUE(coversButton && listButton);

    // Shift+Tab from the sidebar goes back into the toolbar, onto the view buttons.
    w.libraryView()->sidebar()->setFocus(Qt::TabFocusReason);
    for (int i = 0; i < 12 && QApplication::focusWidget() != listButton; ++i) press(Qt::Key_Backtab);
    ASSERT_EQ(QApplication::focusWidget(), listButton) << "at " << focusName().toStdString();
    press(Qt::Key_Return);
    EXPECT_EQ(w.model().libraryStyle(), LibraryStyle::list);
    press(Qt::Key_Backtab);
    ASSERT_EQ(QApplication::focusWidget(), coversButton);
    press(Qt::Key_Enter);
    EXPECT_EQ(w.model().libraryStyle(), LibraryStyle::covers);

    // The shortcuts, as the View menu lists them.
    QStringList listed;
    for (QAction* a : w.viewMenu()->actions()) {
        if (!a->isSeparator()) listed << a->text() + QLatin1Char(' ') + a->shortcut().toString();
    }
    EXPECT_EQ(listed, (QStringList{"Sidebar F9", "Covers Ctrl+1", "List Ctrl+2"}));
    press(Qt::Key_2, Qt::ControlModifier);
    EXPECT_EQ(w.model().libraryStyle(), LibraryStyle::list);
    press(Qt::Key_1, Qt::ControlModifier);
    EXPECT_EQ(w.model().libraryStyle(), LibraryStyle::covers);

    // Assistive technology's Toggle on List shows the list.
    QAccessibleInterface* element = QAccessible::queryAccessibleInterface(listButton);
    ASSERT_TRUE(element && element->actionInterface());
    element->actionInterface()->doAction(QAccessibleActionInterface::toggleAction());
    EXPECT_EQ(w.model().libraryStyle(), LibraryStyle::list);
    ASSERT_TRUE(QTest::qWaitFor([&] { return page->table()->isVisible(); }, 60000));

    // In the list the arrows move among the rows and Tab goes on to the next pane.
    page->table()->setFocus(Qt::TabFocusReason);
    press(Qt::Key_Down);
    ASSERT_EQ(QApplication::focusWidget(), page->table());
    press(Qt::Key_Tab);
    EXPECT_NE(QApplication::focusWidget(), page->table()) << "Tab stays in the list";
    EXPECT_FALSE(page->table()->isAncestorOf(QApplication::focusWidget()));
}

// Tab walks the window as it reads: toolbar, sidebar, content, inspector, dock, and round again;
// F6 and Shift+F6 go from pane to pane.
TEST_F(KeyboardWindow, TabFollowsTheScreenAndF6MovesBetweenThePanes) {
    const auto games = library({{"Contra", GameSystem::nes}, {"Tetris", GameSystem::gb}});
    coordinator_->setADBStates({{serial, ADBDeviceStatus::device}});
    auto& w = window();
    w.model().setSidebarSelection(SidebarItem::allGames());
    coordinator_->setSelection({games[0].id});
    LibraryView* view = w.libraryView();
    ASSERT_TRUE(QTest::qWaitFor([&] { return view->inspector()->button(QStringLiteral("Play on PC")) != nullptr; }, 60000));
    apptest::settle();
    const auto paneOf = [&](QWidget* widget) {
        const std::vector<std::vector<QWidget*>> panes = {{w.libraryToolbar()},
                                                          {view->sidebar()},
                                                          {view->contentColumn()},
                                                          {view->inspectorWidthStrip(), view->inspector()},
                                                          {view->dock()}};
        for (std::size_t i = 0; i < panes.size(); ++i) {
            for (QWidget* part : panes[i]) {
                if (part == widget || part->isAncestorOf(widget)) return static_cast<int>(i);
            }
        }
        return static_cast<int>(panes.size());
    };
    const char* const names[] = {"toolbar", "sidebar", "content", "inspector", "dock", "elsewhere"};

    // Once round the window from the toolbar's first stop.
    QWidget* first = w.libraryToolbar()->widgetForAction(w.action(QStringLiteral("toggleSidebar")));
    ASSERT_TRUE(first);
    first->setFocus(Qt::TabFocusReason);
    std::vector<int> order{paneOf(first)};
    QStringList walked{focusName()};
    for (int i = 0; i < 60; ++i) {
        press(Qt::Key_Tab);
        if (QApplication::focusWidget() == first) break;
        order.push_back(paneOf(QApplication::focusWidget()));
        walked << focusName();
    }
    ASSERT_EQ(QApplication::focusWidget(), first) << "Tab did not come round: " << walked.join(", ").toStdString();
    EXPECT_TRUE(std::is_sorted(order.begin(), order.end())) << walked.join(", ").toStdString();
    for (int pane = 0; pane < 4; ++pane) {
        EXPECT_NE(std::find(order.begin(), order.end(), pane), order.end()) << "no stop in the " << names[pane];
    }
    EXPECT_NE(QApplication::focusWidget(), nullptr);

    // F6 from the sidebar: the content, the inspector; Shift+F6 back.
    view->sidebar()->setFocus(Qt::TabFocusReason);
    press(Qt::Key_F6);
    EXPECT_STREQ(names[paneOf(QApplication::focusWidget())], "content");
    press(Qt::Key_F6);
    EXPECT_STREQ(names[paneOf(QApplication::focusWidget())], "inspector");
    press(Qt::Key_F6, Qt::ShiftModifier);
    EXPECT_STREQ(names[paneOf(QApplication::focusWidget())], "content");
    press(Qt::Key_F6, Qt::ShiftModifier);
    EXPECT_EQ(QApplication::focusWidget(), view->sidebar());
}

// The accent "Play on PC" shows where the keyboard is: a ring around its outside, which its own
// fill cannot hide; a click's focus draws none.
TEST_F(KeyboardWindow, TheAccentPlayButtonWearsTheFocusRingWhenTheKeyboardIsOnIt) {
    const auto games = library({{"Contra", GameSystem::nes}});
    coordinator_->setADBStates({{serial, ADBDeviceStatus::device}});
    auto& w = window();
    w.model().setSidebarSelection(SidebarItem::allGames());
    coordinator_->setSelection({games[0].id});
    GameInspector* inspector = w.libraryView()->inspector();
    ASSERT_TRUE(QTest::qWaitFor([&] { return inspector->button(QStringLiteral("Play on PC")) != nullptr; }, 60000));
    apptest::settle();
    QPushButton* play = inspector->button(QStringLiteral("Play on PC"));
    w.libraryView()->inspectorWidthStrip()->setFocus(Qt::TabFocusReason);
    press(Qt::Key_Tab);
    ASSERT_EQ(QApplication::focusWidget(), play);
    const auto halo = [&]() -> QWidget* {
        for (QWidget* widget : w.findChildren<QWidget*>(QStringLiteral("focusHalo"))) {
            if (widget->isVisible()) return widget;
        }
        return nullptr;
    };
    QWidget* ring = halo();
    ASSERT_NE(ring, nullptr) << "no ring around the focused Play";
    const QRect around(ring->mapTo(&w, QPoint(0, 0)), ring->size());
    const QRect button(play->mapTo(&w, QPoint(0, 0)), play->size());
    EXPECT_TRUE(around.contains(button) && around != button);

    // A click on the sidebar takes the focus there: no ring.
    QTest::mouseClick(w.libraryView()->sidebar()->viewport(), Qt::LeftButton, {}, QPoint(20, 10));
    apptest::settle();
    EXPECT_EQ(halo(), nullptr);
}

namespace {

// Keys taken as Qt's AT-SPI bridge takes them while an assistive technology listens: each key
// pressed or released (the original, spontaneous) is held from its window, and once the registry
// has answered for it a copy, made as the bridge makes it (not spontaneous), is posted to the same
// window, in the order the keys came.
class BridgeHoldingKeys final : public QObject {
public:
    BridgeHoldingKeys() { qApp->installEventFilter(this); }
    ~BridgeHoldingKeys() override { qApp->removeEventFilter(this); }

    // The registry keeps the key held last (a screen reader's own command): no copy of it comes.
    void keepLast() {
        if (!held_.empty()) held_.pop_back();
    }

    // The registry answers for every key held so far: their copies arrive.
    void answer() {
        auto held = std::move(held_);
        held_.clear();
        for (auto& [window, copy] : held) {
            if (window) QCoreApplication::postEvent(window, copy.release());
        }
        QCoreApplication::processEvents();
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (!event->spontaneous() || (event->type() != QEvent::KeyPress && event->type() != QEvent::KeyRelease)) return false;
        const auto* key = static_cast<const QKeyEvent*>(event);
        held_.emplace_back(watched, std::make_unique<QKeyEvent>(key->type(), key->key(), key->modifiers(), key->nativeScanCode(),
                                                                key->nativeVirtualKey(), key->nativeModifiers(), key->text(),
                                                                key->isAutoRepeat(), key->count()));
        return true;
    }

private:
    std::vector<std::pair<QPointer<QObject>, std::unique_ptr<QKeyEvent>>> held_;
};

}  // namespace

// Alt pressed and let go alone puts the keyboard on the menu bar's first menu, as F10 and Alt with a
// menu's letter open a menu, alike with no assistive technology listening and while Qt's AT-SPI
// bridge holds each key until the registry answers: at once (before the next key comes) or late
// (after the last key of the gesture, as on a loaded machine or with a screen reader that listens
// to keys). The keys come from the window system to the window, as a person's do. A key the registry
// keeps (no copy of it comes) leaves the gestures after it as they are.
TEST_F(KeyboardWindow, AltAloneReachesTheMenuBarAlsoWhileAScreenReaderHoldsTheKeys) {
    auto& w = window();
    AppShell shell(coordinator_.get(), std::make_shared<NotifyingPreferences>(prefs_), &w);
    shell.start();
    QMenuBar* bar = w.menuBar();
    ASSERT_FALSE(bar->actions().isEmpty());
    QAction* first = bar->actions().first();
    ASSERT_EQ(first->text(), QStringLiteral("&Vantle"));
    QWindow* native = w.windowHandle();
    ASSERT_NE(native, nullptr);

    struct Key {
        QEvent::Type type;
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;  // held before the key, as the window system tells them
        QString text;
        bool kept = false;  // by the registry, while a bridge holds the keys
    };
    const Key altDown{QEvent::KeyPress, Qt::Key_Alt, Qt::NoModifier, {}};
    const Key altUp{QEvent::KeyRelease, Qt::Key_Alt, Qt::AltModifier, {}};
    Key keptAltDown = altDown;
    keptAltDown.kept = true;
    const Key f10Down{QEvent::KeyPress, Qt::Key_F10, Qt::NoModifier, {}};
    const Key f10Up{QEvent::KeyRelease, Qt::Key_F10, Qt::NoModifier, {}};
    const Key escapeDown{QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier, {}};
    const Key escapeUp{QEvent::KeyRelease, Qt::Key_Escape, Qt::NoModifier, {}};
    enum class Ends { onTheMenuBar, inTheWindow, inTheFirstMenu };
    struct Gesture {
        const char* what;
        std::vector<Key> keys;
        Ends ends;
    };
    const Gesture gestures[] = {
        {"Alt alone", {altDown, altUp}, Ends::onTheMenuBar},
        {"Alt alone twice", {altDown, altUp, altDown, altUp}, Ends::inTheWindow},
        {"Alt alone, then Escape", {altDown, altUp, escapeDown, escapeUp}, Ends::inTheWindow},
        {"Alt+V",
         {altDown, {QEvent::KeyPress, Qt::Key_V, Qt::AltModifier, QStringLiteral("v")},
          {QEvent::KeyRelease, Qt::Key_V, Qt::AltModifier, QStringLiteral("v")}, altUp},
         Ends::inTheFirstMenu},
        {"F10, then Alt alone in the open menu", {f10Down, f10Up, altDown, altUp}, Ends::inTheWindow},
        {"F10, Escape, then Alt alone", {f10Down, f10Up, escapeDown, escapeUp, altDown, altUp}, Ends::inTheWindow},
        {"Alt alone with its press kept by the registry, Escape, then F10 and Alt alone in the open menu",
         {keptAltDown, altUp, escapeDown, escapeUp, f10Down, f10Up, altDown, altUp},
         Ends::inTheWindow},
    };
    enum class Bridge { none, answersAtOnce, answersLate };
    for (const Bridge bridge : {Bridge::none, Bridge::answersAtOnce, Bridge::answersLate}) {
        for (const Gesture& gesture : gestures) {
            SCOPED_TRACE(std::string(gesture.what) + (bridge == Bridge::none            ? ", no bridge"
                                                      : bridge == Bridge::answersAtOnce ? ", the bridge answering at once"
                                                                                        : ", the bridge answering late"));
            if (!w.isActiveWindow()) {
                w.activateWindow();
                ASSERT_TRUE(QTest::qWaitForWindowActive(&w, 60000));
            }
            w.libraryView()->sidebar()->setFocus(Qt::TabFocusReason);
            apptest::settle();
            ASSERT_EQ(QApplication::focusWidget(), w.libraryView()->sidebar());
            std::unique_ptr<BridgeHoldingKeys> holding;
            if (bridge != Bridge::none) holding = std::make_unique<BridgeHoldingKeys>();
            for (const Key& key : gesture.keys) {
                qt_handleKeyEvent(native, key.type, key.key, key.modifiers, key.text);
                if (holding && key.kept) holding->keepLast();
                if (bridge == Bridge::answersAtOnce) holding->answer();
                apptest::settle();  // keys come one after another, as a person's do
            }
            if (holding) holding->answer();
            holding.reset();
            apptest::settle();

            QWidget* popup = QApplication::activePopupWidget();
            switch (gesture.ends) {
            case Ends::onTheMenuBar:
                EXPECT_EQ(popup, nullptr);
                EXPECT_EQ(QApplication::focusWidget(), bar) << "the keyboard is on " << focusName().toStdString();
                EXPECT_EQ(bar->activeAction(), first);
                break;
            case Ends::inTheWindow:
                EXPECT_EQ(popup, nullptr);
                EXPECT_EQ(QApplication::focusWidget(), w.libraryView()->sidebar())
                    << "the keyboard is on " << focusName().toStdString();
                EXPECT_EQ(bar->activeAction(), nullptr);
                break;
            case Ends::inTheFirstMenu:
                EXPECT_EQ(popup, first->menu()) << "the Vantle menu is not open";
                break;
            }
            // Back to the window for the next gesture.
            if (QWidget* open = QApplication::activePopupWidget()) open->close();
            apptest::settle();
            if (QApplication::focusWidget() == bar) QTest::keyClick(bar, Qt::Key_Escape);
            apptest::settle();
        }
    }
}

// Alt pressed and let go alone shows where the keyboard went: the menu bar's first menu is drawn
// highlighted in the accent colour, as an open menu's is, until Escape takes the keyboard back.
TEST_F(KeyboardWindow, AltAloneHighlightsTheMenuBarsFirstMenuOnScreen) {
    auto& w = window();
    AppShell shell(coordinator_.get(), std::make_shared<NotifyingPreferences>(prefs_), &w);
    shell.start();
    QMenuBar* bar = w.menuBar();
    ASSERT_FALSE(bar->actions().isEmpty());
    QAction* first = bar->actions().first();
    w.libraryView()->sidebar()->setFocus(Qt::TabFocusReason);
    apptest::settle();
    const QColor accent = bar->palette().color(QPalette::Highlight);
    const auto accentPixels = [&] {
        const QImage shot = bar->grab(bar->actionGeometry(first)).toImage().convertToFormat(QImage::Format_RGB32);
        int count = 0;
        for (int y = 0; y < shot.height(); ++y) {
            for (int x = 0; x < shot.width(); ++x) count += QColor(shot.pixel(x, y)) == accent;
        }
        return count;
    };
    EXPECT_EQ(accentPixels(), 0) << "the first menu is highlighted before Alt";
    qt_handleKeyEvent(w.windowHandle(), QEvent::KeyPress, Qt::Key_Alt, Qt::NoModifier, {});
    apptest::settle();
    qt_handleKeyEvent(w.windowHandle(), QEvent::KeyRelease, Qt::Key_Alt, Qt::AltModifier, {});
    apptest::settle();
    ASSERT_EQ(QApplication::focusWidget(), bar) << "the keyboard is on " << focusName().toStdString();
    ASSERT_EQ(bar->activeAction(), first);
    const QRect item = bar->actionGeometry(first);
    EXPECT_GT(accentPixels(), item.width() * item.height() / 2) << "the menu the keyboard is on is not highlighted";
    QTest::keyClick(bar, Qt::Key_Escape);
    apptest::settle();
    EXPECT_EQ(accentPixels(), 0) << "the highlight stays after Escape";
}

// Alt and a menu's letter opens that menu: each menu of the menu bar has a letter no other has.
TEST_F(KeyboardWindow, EachMenuOfTheMenuBarHasALetterOfItsOwn) {
    auto& w = window();
    AppShell shell(coordinator_.get(), std::make_shared<NotifyingPreferences>(prefs_), &w);
    shell.start();
    QStringList titles;
    std::map<int, QString> letters;
    for (QAction* menu : w.menuBar()->actions()) {
        if (menu->isSeparator()) continue;
        titles << menu->text();
        const QKeySequence key = QKeySequence::mnemonic(menu->text());
        EXPECT_FALSE(key.isEmpty()) << "no letter for " << menu->text().toStdString();
        if (key.isEmpty()) continue;
        const auto [at, fresh] = letters.emplace(key[0].toCombined(), menu->text());
        EXPECT_TRUE(fresh) << menu->text().toStdString() << " and " << at->second.toStdString() << " share "
                           << key.toString().toStdString();
    }
    EXPECT_GE(titles.size(), 4) << titles.join(QStringLiteral(", ")).toStdString();
}

// Right and Left in an open menu of the menu bar go to the next and the previous menu, opened with
// its first item highlighted, however the first menu was opened (F10, a click, Alt and its letter).
// The window's keyboard is never handed to its control while a menu is open (assistive technology
// is told of each such hand-over and reads the control over the menu); Escape, twice, leaves the
// menus and gives the keyboard back to the control it came from.
TEST_F(KeyboardWindow, MovingBetweenOpenMenusNeverHandsTheKeyboardToTheWindowsControl) {
    auto& w = window();
    AppShell shell(coordinator_.get(), std::make_shared<NotifyingPreferences>(prefs_), &w);
    shell.start();
    QMenuBar* bar = w.menuBar();
    std::vector<QAction*> menus;
    for (QAction* menu : bar->actions()) {
        if (menu->isVisible() && menu->menu()) menus.push_back(menu);
    }
    ASSERT_GE(menus.size(), 3u);
    QWidget* control = w.libraryView()->sidebar();
    // Each hand-over of the window's keyboard: to what, and whether a menu was open then.
    struct HandedOver {
        QPointer<QObject> to;
        QString name;
        bool menuOpen;
    };
    std::vector<HandedOver> handed;
    QObject listening;
    QObject::connect(w.windowHandle(), &QWindow::focusObjectChanged, &listening, [&](QObject* now) {
        handed.push_back({now, now ? QString::fromLatin1(now->metaObject()->className()) : QStringLiteral("(none)"),
                          QApplication::activePopupWidget() != nullptr});
    });

    enum class Opener { f10, click, altAndLetter };
    for (const Opener opener : {Opener::f10, Opener::click, Opener::altAndLetter}) {
        SCOPED_TRACE(opener == Opener::f10 ? "opened with F10" : opener == Opener::click ? "opened by a click" : "opened with Alt+V");
        control->setFocus(Qt::TabFocusReason);
        apptest::settle();
        ASSERT_EQ(QApplication::focusWidget(), control) << "the keyboard is on " << focusName().toStdString();
        handed.clear();
        switch (opener) {
        case Opener::f10: press(Qt::Key_F10); break;
        case Opener::click: QTest::mouseClick(bar, Qt::LeftButton, {}, bar->actionGeometry(menus.front()).center()); break;
        case Opener::altAndLetter: press(Qt::Key_V, Qt::AltModifier); break;
        }
        apptest::settle();
        ASSERT_EQ(QApplication::activePopupWidget(), menus.front()->menu()) << "the first menu did not open";
        // Right four times (round the bar to the first menu again), then Left twice.
        std::size_t at = 0;
        for (const Qt::Key key : {Qt::Key_Right, Qt::Key_Right, Qt::Key_Right, Qt::Key_Right, Qt::Key_Left, Qt::Key_Left}) {
            at = (key == Qt::Key_Right ? at + 1 : at + menus.size() - 1) % menus.size();
            QTest::keyClick(QApplication::activePopupWidget(), key);
            apptest::settle();
            SCOPED_TRACE(std::string(key == Qt::Key_Right ? "Right" : "Left") + " to " + menus[at]->text().toStdString());
            QMenu* next = menus[at]->menu();
            ASSERT_EQ(QApplication::activePopupWidget(), next) << "the menu did not change";
            EXPECT_EQ(bar->activeAction(), menus[at]);
            const auto items = next->actions();
            const auto first = std::find_if(items.begin(), items.end(), [](const QAction* item) {
                return !item->isSeparator() && item->isVisible() && item->isEnabled();
            });
            if (first != items.end()) EXPECT_EQ(next->activeAction(), *first) << "its first item is not highlighted";
        }
        QStringList whileOpen;
        for (const HandedOver& over : handed) {
            // The bar itself takes the keyboard while Alt's letter opens a menu (assistive technology
            // is not told of it): the menus are what is read.
            if (over.menuOpen && !qobject_cast<QMenuBar*>(over.to) && !qobject_cast<QMenu*>(over.to)) whileOpen << over.name;
        }
        EXPECT_TRUE(whileOpen.isEmpty()) << "while a menu was open the keyboard was handed to "
                                         << whileOpen.join(QStringLiteral(", ")).toStdString();
        // Escape closes the menu (the keyboard is on its title in the bar), Escape again leaves the bar.
        handed.clear();
        QTest::keyClick(QApplication::activePopupWidget(), Qt::Key_Escape);
        apptest::settle();
        EXPECT_EQ(QApplication::activePopupWidget(), nullptr);
        EXPECT_EQ(QApplication::focusWidget(), bar) << "the keyboard is on " << focusName().toStdString();
        QTest::keyClick(bar, Qt::Key_Escape);
        apptest::settle();
        EXPECT_EQ(QApplication::focusWidget(), control) << "the keyboard is on " << focusName().toStdString();
        EXPECT_TRUE(!handed.empty() && handed.back().to == control) << "the control was not handed the keyboard back";
    }
}

// The same moves with the keyboard on the games list, whose cell is told as focused whenever the
// list gets the keyboard: while one menu gives way to the next, no moment without an open menu
// tells assistive technology of the list or its cell; only the menus are told, until Escape.
TEST_F(KeyboardWindow, MovingBetweenOpenMenusNeverTellsTheListOrItsCell) {
    const auto games = library({{"Contra", GameSystem::nes}, {"Metroid", GameSystem::nes}, {"Tetris", GameSystem::gb}});
    auto& w = window();
    AppShell shell(coordinator_.get(), std::make_shared<NotifyingPreferences>(prefs_), &w);
    shell.start();
    w.model().setSidebarSelection(SidebarItem::allGames());
    w.model().setLibraryStyle(LibraryStyle::list);
    GameTable* table = w.libraryView()->gamesPage()->table();
    ASSERT_TRUE(QTest::qWaitFor([&] { return table->isVisible() && table->rowsModel()->rows().size() == 3; }, 60000));
    coordinator_->setSelection({games[1].id});
    table->setFocus(Qt::TabFocusReason);
    apptest::settle();
    ASSERT_EQ(QApplication::focusWidget(), table);
    QMenuBar* bar = w.menuBar();
    std::size_t menus = 0;
    for (QAction* menu : bar->actions()) menus += menu->isVisible() && menu->menu() ? 1 : 0;
    ASSERT_GE(menus, 3u);
    // Each time the list gets the keyboard it tells assistive technology of itself and its cell
    // (its focus-in): counted as they reach it.
    struct FocusIns final : QObject {
        int count = 0;
        bool eventFilter(QObject*, QEvent* event) override {
            if (event->type() == QEvent::FocusIn) ++count;
            return false;
        }
    } focusIns;
    table->installEventFilter(&focusIns);
    press(Qt::Key_F10);
    apptest::settle();
    ASSERT_NE(QApplication::activePopupWidget(), nullptr) << "F10 opened no menu";
    for (const Qt::Key key : {Qt::Key_Right, Qt::Key_Right, Qt::Key_Right, Qt::Key_Right, Qt::Key_Left, Qt::Key_Left}) {
        QTest::keyClick(QApplication::activePopupWidget(), key);
        apptest::settle();
        ASSERT_NE(QApplication::activePopupWidget(), nullptr) << "no menu is open after a move";
    }
    EXPECT_EQ(focusIns.count, 0) << "the list was given the keyboard back " << focusIns.count << " times between the menus";
    // Escape gives the keyboard back: the list is told again.
    QTest::keyClick(QApplication::activePopupWidget(), Qt::Key_Escape);
    apptest::settle();
    if (QApplication::focusWidget() == bar) QTest::keyClick(bar, Qt::Key_Escape);
    apptest::settle();
    EXPECT_EQ(QApplication::focusWidget(), table) << "the keyboard is on " << focusName().toStdString();
    EXPECT_GE(focusIns.count, 1) << "the list was not given the keyboard back after Escape";
    table->removeEventFilter(&focusIns);
}

// The sidebar's headers fold with Left and unfold with Right, as a tree's do; the keyboard stays on
// the header and the page stays.
TEST_F(KeyboardWindow, TheSidebarsHeadersFoldWithLeftAndUnfoldWithRight) {
    library({{"Contra", GameSystem::nes}, {"Tetris", GameSystem::gb}});
    auto& w = window();
    auto& m = w.model();
    LibrarySidebar* sidebar = w.libraryView()->sidebar();
    sidebar->setFocus(Qt::TabFocusReason);
    const QStringList unfolded{"Home", "Library", "All Games", "Systems", "GB", "NES"};
    ASSERT_EQ(sidebar->rowTexts(), unfolded);
    press(Qt::Key_Down);  // the Library header
    ASSERT_EQ(readChild(sidebar, 1).name, "Library");
    struct Step {
        Qt::Key key;
        QStringList rows;
    };
    for (const Step& step : {Step{Qt::Key_Left, {"Home", "Library", "Systems", "GB", "NES"}},
                             Step{Qt::Key_Left, {"Home", "Library", "Systems", "GB", "NES"}},
                             Step{Qt::Key_Right, unfolded}, Step{Qt::Key_Right, unfolded}}) {
        SCOPED_TRACE(step.key == Qt::Key_Left ? "Left" : "Right");
        press(step.key);
        EXPECT_EQ(sidebar->rowTexts(), step.rows);
        EXPECT_EQ(readChild(sidebar, 1).state.expanded, step.rows == unfolded);
        EXPECT_TRUE(readChild(sidebar, 1).state.focused) << "the keyboard left the header";
        EXPECT_EQ(m.sidebarSelection(), SidebarItem::home());
    }
}

// Covers and List are one choice of two, heard as radio buttons (not check boxes), the chosen one
// checked; assistive technology's press or toggle chooses.
TEST_F(KeyboardWindow, CoversAndListAreHeardAsRadioButtons) {
    library({{"Contra", GameSystem::nes}});
    auto& w = window();
    auto& m = w.model();
    m.setSidebarSelection(SidebarItem::allGames());
    QApplication::processEvents();
    auto* toolbar = w.findChild<QToolBar*>(QStringLiteral("libraryToolbar"));
    ASSERT_TRUE(toolbar);
    const auto read = [&](const char* action) {
        return QAccessible::queryAccessibleInterface(toolbar->widgetForAction(w.findChild<QAction*>(QString::fromLatin1(action))));
    };
    QAccessibleInterface* covers = read("styleCovers");
    QAccessibleInterface* list = read("styleList");
    ASSERT_TRUE(covers && list);
    EXPECT_EQ(covers->role(), QAccessible::RadioButton);
    EXPECT_EQ(list->role(), QAccessible::RadioButton);
    EXPECT_EQ(covers->text(QAccessible::Name), "Covers");
    EXPECT_EQ(list->text(QAccessible::Name), "List");
    EXPECT_TRUE(covers->state().checked);
    EXPECT_FALSE(list->state().checked);
    for (const auto& [chosen, other, style] : {std::tuple{list, covers, LibraryStyle::list}, std::tuple{covers, list, LibraryStyle::covers}}) {
        ASSERT_TRUE(chosen->actionInterface());
        const QStringList actions = chosen->actionInterface()->actionNames();
        const QString action = actions.contains(QAccessibleActionInterface::toggleAction()) ? QAccessibleActionInterface::toggleAction()
                                                                                             : QAccessibleActionInterface::pressAction();
        chosen->actionInterface()->doAction(action);
        QApplication::processEvents();
        EXPECT_EQ(m.libraryStyle(), style);
        EXPECT_TRUE(chosen->state().checked);
        EXPECT_FALSE(other->state().checked);
    }
}

// The keyboard comes into the list on the selected game (chosen elsewhere: on the wall, in the
// inspector), not on the first row.
TEST_F(KeyboardWindow, TheListTakesTheKeyboardOnTheSelectedGame) {
    const auto games = library({{"Contra", GameSystem::nes}, {"Metroid", GameSystem::nes}, {"Tetris", GameSystem::gb}});
    auto& w = window();
    w.model().setSidebarSelection(SidebarItem::allGames());
    w.model().setLibraryStyle(LibraryStyle::list);
    GamesPage* page = w.libraryView()->gamesPage();
    GameTable* table = page->table();
    ASSERT_TRUE(QTest::qWaitFor([&] { return table->isVisible() && table->rowsModel()->rows().size() == 3; }, 60000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return table->rowsModel()->rows().front().displayName == "Contra"; }, 60000));
    coordinator_->setSelection({games[1].id});  // Metroid
    QApplication::processEvents();
    w.libraryView()->sidebar()->setFocus(Qt::TabFocusReason);
    table->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(table->currentIndex().isValid());
    EXPECT_EQ(table->rowsModel()->rows()[static_cast<std::size_t>(table->currentIndex().row())].displayName, "Metroid");
    press(Qt::Key_Down);
    EXPECT_EQ(coordinator_->selection(), SessionCoordinator::GameSelection{games[2].id}) << "Down goes on from the selected game";
}

namespace {

// All Games shown as a list, once its table holds `count` games: the table (null, the failure
// reported, when it never does).
GameTable* shownList(MainWindow& w, std::size_t count) {
    w.model().setSidebarSelection(SidebarItem::allGames());
    w.model().setLibraryStyle(LibraryStyle::list);
    GameTable* table = w.libraryView()->gamesPage()->table();
    const bool shown = QTest::qWaitFor([&] { return table->isVisible() && table->rowsModel()->rows().size() == count; }, 60000);
    EXPECT_TRUE(shown) << "the list never held " << count << " games";
    return shown ? table : nullptr;
}

}  // namespace

// The library published anew while the list has the keyboard (a session ends as the game window
// closes and the library is read again; a sync): the keyboard's game keeps its ring wherever its row
// went, and the next arrow moves on from it. The list that had lost the keyboard takes it back on
// that game.
TEST_F(KeyboardWindow, TheListKeepsTheKeyboardsGameAndItsRingThroughARepublish) {
    const auto games = library({{"Contra", GameSystem::nes}, {"Metroid", GameSystem::nes}, {"Tetris", GameSystem::gb}});
    auto& w = window();
    GameTable* table = shownList(w, 3);
    ASSERT_TRUE(table);
    coordinator_->setSelection({games[1].id});  // Metroid
    QApplication::processEvents();
    table->setFocus(Qt::TabFocusReason);
    const auto keyboardsGame = [&]() -> std::string {
        const QModelIndex current = table->currentIndex();
        if (!current.isValid()) return "(none)";
        return table->rowsModel()->rows()[static_cast<std::size_t>(current.row())].displayName;
    };
    ASSERT_EQ(keyboardsGame(), "Metroid");

    // Two games come before it: its row moves down by two.
    library({{"Asteroids", GameSystem::nes}, {"Bomberman", GameSystem::nes}});
    ASSERT_TRUE(QTest::qWaitFor([&] { return table->rowsModel()->rows().size() == 5; }, 60000));
    apptest::settle();
    EXPECT_EQ(keyboardsGame(), "Metroid") << "the republish dropped the keyboard's game";
    EXPECT_EQ(table->currentIndex().row(), 3);
    EXPECT_EQ(coordinator_->selection(), SessionCoordinator::GameSelection{games[1].id});
    press(Qt::Key_Down);
    EXPECT_EQ(coordinator_->selection(), SessionCoordinator::GameSelection{games[2].id}) << "Down goes on from Metroid";

    // The keyboard away (the game window has it) while the library is published anew: back in the
    // window, the list takes it on its game.
    press(Qt::Key_Up);
    w.libraryView()->sidebar()->setFocus(Qt::TabFocusReason);
    library({{"Castlevania", GameSystem::nes}});
    ASSERT_TRUE(QTest::qWaitFor([&] { return table->rowsModel()->rows().size() == 6; }, 60000));
    apptest::settle();
    table->setFocus(Qt::ActiveWindowFocusReason);
    EXPECT_EQ(keyboardsGame(), "Metroid");
}

// A click on a game of the list while the keyboard is elsewhere chooses the game under the pointer:
// the list, scrolled away from its selected game, is not scrolled back before the click lands.
TEST_F(KeyboardWindow, AClickOnTheListFromElsewhereChoosesTheGameUnderThePointer) {
    std::vector<std::pair<std::string, GameSystem>> titles;
    for (int i = 0; i < 60; ++i) titles.emplace_back("Game " + std::to_string(10 + i), GameSystem::gba);
    const auto games = library(titles);
    auto& w = window();
    w.model().setSidebarSelection(SidebarItem::allGames());
    w.model().setLibraryStyle(LibraryStyle::list);
    GameTable* table = w.libraryView()->gamesPage()->table();
    ASSERT_TRUE(QTest::qWaitFor([&] { return table->isVisible() && table->rowsModel()->rows().size() == 60; }, 60000));
    coordinator_->setSelection({games[0].id});
    QApplication::processEvents();
    // The keyboard was in the list and left it; the list is then scrolled to its end.
    table->setFocus(Qt::TabFocusReason);
    w.libraryView()->sidebar()->setFocus(Qt::TabFocusReason);
    QScrollBar* bar = table->verticalScrollBar();
    ASSERT_GT(bar->maximum(), 0) << "the list must be taller than its window";
    bar->setValue(bar->maximum());
    QApplication::processEvents();
    const QPoint at(table->viewport()->width() / 2, table->viewport()->height() / 2);
    const QModelIndex under = table->indexAt(at);
    ASSERT_TRUE(under.isValid());
    const auto expected = table->rowsModel()->rows()[static_cast<std::size_t>(under.row())];
    ASSERT_NE(expected.id, games[0].id);

    QTest::mouseClick(table->viewport(), Qt::LeftButton, Qt::NoModifier, at);
    EXPECT_EQ(QApplication::focusWidget(), table);
    EXPECT_EQ(bar->value(), bar->maximum()) << "the list was scrolled as the click brought the keyboard";
    EXPECT_EQ(coordinator_->selection(), SessionCoordinator::GameSelection{expected.id})
        << "the click did not choose " << expected.displayName;
}

// Assistive technology reads the list's current cell as focused: the list has one only while it has
// the keyboard, so no cell stays focused beside the control the keyboard moved to. The keyboard
// comes back onto the cell it left, or onto the game selected since.
TEST_F(KeyboardWindow, TheListsCellIsFocusedOnlyWhileTheListHasTheKeyboard) {
    const auto games = library({{"Contra", GameSystem::nes}, {"Metroid", GameSystem::nes}, {"Tetris", GameSystem::gb}});
    auto& w = window();
    GameTable* table = shownList(w, 3);
    ASSERT_TRUE(table);
    ASSERT_TRUE(QTest::qWaitFor([&] { return table->rowsModel()->rows().front().displayName == "Contra"; }, 60000));
    QAccessibleInterface* view = QAccessible::queryAccessibleInterface(table);
    ASSERT_TRUE(view && view->tableInterface());
    // The titles of the rows whose cells say they are focused.
    const auto focusedRows = [&] {
        QStringList rows;  // joined below, to read well in a failure
        QAccessibleTableInterface* cells = view->tableInterface();
        for (int row = 0; row < cells->rowCount(); ++row) {
            for (int column = 0; column < cells->columnCount(); ++column) {
                QAccessibleInterface* cell = cells->cellAt(row, column);
                if (cell && cell->state().focused) {
                    rows << QString::fromStdString(table->rowsModel()->rows()[static_cast<std::size_t>(row)].displayName);
                }
            }
        }
        return rows.join(QStringLiteral(", ")).toStdString();
    };
    coordinator_->setSelection({games[1].id});  // Metroid
    QApplication::processEvents();
    EXPECT_EQ(focusedRows(), "") << "the list does not have the keyboard yet";

    w.libraryView()->sidebar()->setFocus(Qt::TabFocusReason);
    table->setFocus(Qt::TabFocusReason);
    EXPECT_EQ(focusedRows(), "Metroid");
    press(Qt::Key_Tab);
    ASSERT_NE(QApplication::focusWidget(), table);
    EXPECT_EQ(focusedRows(), "") << "a cell stays focused after Tab left the list";
    press(Qt::Key_Backtab);
    ASSERT_EQ(QApplication::focusWidget(), table);
    EXPECT_EQ(focusedRows(), "Metroid") << "Shift+Tab comes back onto the cell the keyboard left";

    // A game chosen elsewhere while the keyboard is away is where it comes back.
    press(Qt::Key_Tab);
    coordinator_->setSelection({games[2].id});  // Tetris
    QApplication::processEvents();
    EXPECT_EQ(focusedRows(), "");
    table->setFocus(Qt::TabFocusReason);
    EXPECT_EQ(focusedRows(), "Tetris");
    press(Qt::Key_Up);
    EXPECT_EQ(coordinator_->selection(), SessionCoordinator::GameSelection{games[1].id}) << "Up goes on from the game chosen";
}
